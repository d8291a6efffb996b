// SPDX-License-Identifier: BSD-3-Clause
// Packed prediction residuals of a row of the fast lossless encoder, a
// vector of samples at a time.
#ifndef FAST_LOSSLESS_FAST_LOSSLESS_RESIDUALS_H_
#define FAST_LOSSLESS_FAST_LOSSLESS_RESIDUALS_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// out[x] = PackSigned(row[x] - ClampedGradient(top[x], left[x], top_left[x]))
// for x in [0, n): the residual of the clamped-gradient prediction, folded
// to 0, 1, 2, ... for 0, -1, 1, .... Reads and writes exactly n entries of
// each array. The samples must be below 2^29 in magnitude (the encoder's
// are below 2^18), so that the gradient needs no wider arithmetic.
void FastLosslessResiduals(const int32_t* row, const int32_t* left, const int32_t* top,
                           const int32_t* top_left, size_t n, uint32_t* out);
void FastLosslessResidualsScalar(const int32_t* row, const int32_t* left, const int32_t* top,
                                 const int32_t* top_left, size_t n, uint32_t* out);

}  // namespace vog

#endif  // FAST_LOSSLESS_FAST_LOSSLESS_RESIDUALS_H_
