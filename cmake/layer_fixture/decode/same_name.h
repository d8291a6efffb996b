// SPDX-License-Identifier: BSD-3-Clause
// Layer check fixture: the second file of that name.
#include "core/same_name.h"
