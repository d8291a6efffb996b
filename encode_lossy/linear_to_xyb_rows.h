// SPDX-License-Identifier: BSD-3-Clause
// Row kernels of the forward XYB transform: linear or sRGB-encoded RGB
// samples to X, Y and B, and the loops that run them over an image.
#ifndef ENCODE_LOSSY_LINEAR_TO_XYB_ROWS_H_
#define ENCODE_LOSSY_LINEAR_TO_XYB_ROWS_H_

#include <stddef.h>

#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/status.h"

namespace vog {

// The constants of one conversion, in 12 groups of 4 equal floats (one
// group per SIMD broadcast): groups 0..8 the absorbance matrix row-major,
// each entry times intensity target / 255; groups 9, 10 and 11 the negated
// cube root of the absorbance bias, subtracted from the roots of L, M, S.
struct PremultipliedAbsorbance {
  float values[12 * 4];
};
void ComputePremultipliedAbsorbance(float intensity_target, PremultipliedAbsorbance* out);

// The LMS mixes a conversion takes to the cube root lie in
// [kMinCubeRootInput, kMaxCubeRootInput] or are 0. Negative mixes become 0
// (so −0 becomes +0), as do NaN mixes and positive ones below the minimum,
// whose roots (under 1e-8) the estimate below cannot reach without its
// fourth powers overflowing; mixes above the maximum (infinity too) are
// clamped to it. Both bounds keep every step of the root in normal floats.
inline constexpr float kMinCubeRootInput = 0x1p-80f;
inline constexpr float kMaxCubeRootInput = 0x1p80f;
// sRGB-encoded magnitudes above this are decoded as this value: the
// rational curve's fourth powers would overflow past about 4e9 and give
// NaN for a finite sample.
inline constexpr float kMaxSrgbEncodedInput = 0x1p30f;

// In place on `count` samples of the rows r, g, b: linear RGB (times the
// intensity target / 255 folded into `p`) becomes X, Y, B. Any count and
// any alignment; nothing outside the `count` samples is read or written.
void LinearRgbToXybRow(const PremultipliedAbsorbance& p, float* r, float* g, float* b,
                       size_t count);
// The same for sRGB-encoded samples, decoded by the rational
// approximation of SrgbToLinearApproxScalar.
void SrgbToXybRow(const PremultipliedAbsorbance& p, float* r, float* g, float* b, size_t count);
// SrgbToXybRow that also stores the decoded linear samples in lr, lg, lb
// (which must not overlap the input rows).
void SrgbToXybAndLinearRow(const PremultipliedAbsorbance& p, float* r, float* g, float* b,
                           float* lr, float* lg, float* lb, size_t count);

// Plain-loop twins, the test oracles.
void LinearRgbToXybRowScalar(const PremultipliedAbsorbance& p, float* r, float* g, float* b,
                             size_t count);
void SrgbToXybRowScalar(const PremultipliedAbsorbance& p, float* r, float* g, float* b,
                        size_t count);
void SrgbToXybAndLinearRowScalar(const PremultipliedAbsorbance& p, float* r, float* g, float* b,
                                 float* lr, float* lg, float* lb, size_t count);

// One sample of the kernels' steps, plain. x^(1/3) + add for x = 0 or x in
// the range above: an estimate of x^(−1/3) from the exponent bits, four
// Newton steps, then r²·x.
float CubeRootAndAddScalar(float x, float add);
// The sRGB transfer curve decoded by a rational approximation (within
// 3e-7 of the exact curve on [0, 1]); odd, so negative samples give the
// negated value of their magnitude. NaN stays NaN.
float SrgbToLinearApproxScalar(float v);

// The image runners, one task per row on the runner: LinearRgbToXybRows
// and SrgbToXybRows in place, SrgbToXybAndLinearRows with the decoded
// samples into `linear` (of the image's size). Fail on planes that are not
// float or not of the image's size.
Status LinearRgbToXybRows(const PremultipliedAbsorbance& p, const ParallelRunnerHandle& runner,
                          ThreePlaneImage* image);
Status SrgbToXybRows(const PremultipliedAbsorbance& p, const ParallelRunnerHandle& runner,
                     ThreePlaneImage* image);
Status SrgbToXybAndLinearRows(const PremultipliedAbsorbance& p, const ParallelRunnerHandle& runner,
                              ThreePlaneImage* image, ThreePlaneImage* linear);

}  // namespace vog

#endif  // ENCODE_LOSSY_LINEAR_TO_XYB_ROWS_H_
