// SPDX-License-Identifier: BSD-3-Clause
// Layer check fixture: a header whose file name decode/ uses again.
#include <stdint.h>
