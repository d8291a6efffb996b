// SPDX-License-Identifier: BSD-3-Clause
// Forward transforms of every transform type, from a varblock's pixels to
// its coefficients in the decoder's layout, and the DC samples of a
// varblock from its lowest-frequency coefficients: the exact inverses of
// the decoder's TransformToPixels and LowestFrequenciesFromDc.
#ifndef ENCODE_LOSSY_FORWARD_BLOCK_TRANSFORM_H_
#define ENCODE_LOSSY_FORWARD_BLOCK_TRANSFORM_H_

#include <stddef.h>
#include <stdint.h>

#include "decode/varblock_transform.h"

namespace vog {

// Scratch of kVarblockScratchFloats floats serves any type.
void ForwardBlockTransform(uint8_t type, const float* pixels, size_t stride,
                           float* coefficients, float* scratch);

// Writes covered-height rows of covered-width DC samples (row stride
// `dc_stride`) from the lowest-frequency corner of `coefficients`.
void DcFromLowestFrequencies(uint8_t type, const float* coefficients, float* dc,
                             size_t dc_stride, float* scratch);

}  // namespace vog

#endif  // ENCODE_LOSSY_FORWARD_BLOCK_TRANSFORM_H_
