// SPDX-License-Identifier: BSD-3-Clause
// Layer check fixture: core code that reaches up into decode/.
#include "core/same_name.h"
#include "decode/entropy_code.h"
