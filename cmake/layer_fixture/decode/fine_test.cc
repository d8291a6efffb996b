// SPDX-License-Identifier: BSD-3-Clause
// Layer check fixture: a test may use the shared test helpers.
#include "decode/fine.h"
#include "testing/bundle_bits.h"
