// SPDX-License-Identifier: BSD-3-Clause
// The per-coefficient and per-pixel loops of the transform cost estimate:
// one kernel per SIMD target, each with a plain-loop twin that gives the
// same bits.
#ifndef ENCODE_LOSSY_TRANSFORM_COST_ROWS_H_
#define ENCODE_LOSSY_TRANSFORM_COST_ROWS_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// For every coefficient k < n (n a multiple of 64): v = (chroma[k] −
// luma[k] × factor) × (inverse_weights[k] × quant), r = v rounded half to
// even; error[k] = weights[k] × (v − r) and roots[k] = sqrt(|r|). Returns
// the number of r that are not 0 (NaN counts).
uint64_t QuantizeForCost(const float* chroma, const float* luma, float factor,
                         const float* inverse_weights, const float* weights, float quant,
                         size_t n, float* error, float* roots);
uint64_t QuantizeForCostScalar(const float* chroma, const float* luma, float factor,
                               const float* inverse_weights, const float* weights, float quant,
                               size_t n, float* error, float* roots);

// For rows y < rows and pixels x < 4 × groups of them, lane j of `lanes`
// gains (|mask[y][x]| × pixels[y][x])^8 for x ≡ j mod 4, row by row and left
// to right within each lane (so every target adds in the same order).
void AddMaskedErrorPowers(const float* pixels, size_t pixel_stride, const float* mask,
                          size_t mask_stride, size_t rows, size_t groups, float lanes[4]);
void AddMaskedErrorPowersScalar(const float* pixels, size_t pixel_stride, const float* mask,
                                size_t mask_stride, size_t rows, size_t groups, float lanes[4]);

}  // namespace vog

#endif  // ENCODE_LOSSY_TRANSFORM_COST_ROWS_H_
