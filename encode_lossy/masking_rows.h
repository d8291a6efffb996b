// SPDX-License-Identifier: BSD-3-Clause
// Per-row kernels of the masking estimate behind the initial quant field:
// the local contrast of each pixel with its pre-erosion value and its
// pixel-level mask, and the per-pixel gamma sum of the block terms. One
// kernel per SIMD target, with plain-loop twins.
#ifndef ENCODE_LOSSY_MASKING_ROWS_H_
#define ENCODE_LOSSY_MASKING_ROWS_H_

#include <stddef.h>

namespace vog {

// Every kernel reads and writes whole groups of 8 values: n must be a
// multiple of 8.
inline constexpr size_t kMaskingRowGroup = 8;

// For each pixel i < n, with Y = mid[i + 1] and its neighbours mid[i],
// mid[i + 2], up[i] and down[i] (so `mid` holds n + 2 values), the contrast
// d = (Y − 0.25 (up + down + left + right)) × GammaDerivativeRatio(Y + 0.019):
//   pre_erosion[i] = sqrt(145487.34 × min(d², 0.2) + 27.505836), where a NaN
//                    d² takes the cap 0.2;
//   mask[i] = 1 / (log(1 + |d|) + 0.01), and 0 where |d| is infinite or NaN.
// Both outputs are finite for any input.
void MaskingRow(const float* up, const float* mid, const float* down, size_t n,
                float* pre_erosion, float* mask);
void MaskingRowScalar(const float* up, const float* mid, const float* down, size_t n,
                      float* pre_erosion, float* mask);

// For each pixel i < n: gamma[i] = r(luma[i] + 0.16 − x[i]) +
// r(luma[i] + 0.16 + x[i]), where r(v) = 1 / GammaDerivativeRatio(v), and 0
// where the ratio is NaN. In [0, 2.5] for any input.
void GammaRow(const float* luma, const float* x, size_t n, float* gamma);
void GammaRowScalar(const float* luma, const float* x, size_t n, float* gamma);

}  // namespace vog

#endif  // ENCODE_LOSSY_MASKING_ROWS_H_
