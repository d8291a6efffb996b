// SPDX-License-Identifier: BSD-3-Clause
// Layer check fixture: decode/ code that keeps to its layer.
#include <hwy/highway.h>
#include <stdint.h>
#include <vog/decode.h>

#include "core/bit_reader.h"
#include "decode/fine.h"
