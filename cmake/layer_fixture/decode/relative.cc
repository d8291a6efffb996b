// SPDX-License-Identifier: BSD-3-Clause
// Layer check fixture: an include written relative to its own folder.
#include "fine.h"
