// SPDX-License-Identifier: BSD-3-Clause
// Layer check fixture: a render stage that reaches up into frame decoding.
#include "decode/fine.h"
#include "frame_decode/frame_decoder.h"
