// SPDX-License-Identifier: BSD-3-Clause
// Layer check fixture: library code that uses a test helper.
#include "testing/bundle_bits.h"
