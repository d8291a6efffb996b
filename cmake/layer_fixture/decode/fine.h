// SPDX-License-Identifier: BSD-3-Clause
// Layer check fixture: a header of decode/ code that keeps to its layer.
#include "core/status.h"
