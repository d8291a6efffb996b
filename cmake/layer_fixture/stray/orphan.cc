// SPDX-License-Identifier: BSD-3-Clause
// Layer check fixture: code in a folder the layer table does not know.
#include "core/status.h"
