// SPDX-License-Identifier: BSD-3-Clause
// The inverse transform of every transform type, from a varblock's
// coefficients to its pixels, and the lowest-frequency coefficients of a
// varblock computed from its DC samples.
#ifndef DECODE_VARBLOCK_TRANSFORM_H_
#define DECODE_VARBLOCK_TRANSFORM_H_

#include <stddef.h>
#include <stdint.h>

#include "decode/afv_corner.h"
#include "decode/dct.h"

namespace vog {

// Scratch floats that TransformToPixels and LowestFrequenciesFromDc need
// for any type: the largest two-dimensional DCT.
inline constexpr size_t kVarblockScratchFloats = DctScratchFloats(256, 256);

// Resampling scales of an n-point DC grid (n = 1, 2, 4, 8, 16, 32): the
// ratio between a lowest-frequency coefficient and the DCT of the DC
// samples at frequency x.
const float* LowestFrequencyScales(size_t n);

// Inverse transform of one channel of a varblock of `type`: coefficients in
// the varblock layout (overwritten) into 8 x covered-height rows of 8 x
// covered-width pixels.
void TransformToPixels(uint8_t type, float* coefficients, StridedBlock pixels, float* scratch);

// Fills the lowest-frequency corner of a varblock's coefficients (row
// length 8 x max(covered width, height)) from its covered-height x
// covered-width DC samples.
void LowestFrequenciesFromDc(uint8_t type, const float* dc, size_t dc_stride,
                             float* coefficients, float* scratch);

}  // namespace vog

#endif  // DECODE_VARBLOCK_TRANSFORM_H_
