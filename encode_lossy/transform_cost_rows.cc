// SPDX-License-Identifier: BSD-3-Clause
// Transform cost loops: full-width vectors for the quantization (each
// coefficient on its own), four-lane vectors for the error powers (the
// lanes are the sum's own lanes), and the plain loops.
#include "encode_lossy/transform_cost_rows.h"

#include <math.h>

// Once, although every target's pass includes this file again.
#ifndef ENCODE_LOSSY_TRANSFORM_COST_ROWS_SHARED_
#define ENCODE_LOSSY_TRANSFORM_COST_ROWS_SHARED_
namespace vog {
namespace {

// Adding and subtracting 1.5 × 2^23 rounds half to even in the default
// rounding mode for |v| < 2^22; larger values are integers already and NaN
// stays NaN.
constexpr float kRoundingMagic = 12582912.0f;
constexpr float kRoundingLimit = 4194304.0f;

inline float RoundToEven(float v) {
  return fabsf(v) < kRoundingLimit ? (v + kRoundingMagic) - kRoundingMagic : v;
}

inline void AddPowersOfRows(const float* pixels, size_t pixel_stride, const float* mask,
                            size_t mask_stride, size_t rows, size_t groups, float lanes[4]) {
  for (size_t y = 0; y < rows; ++y) {
    const float* p = pixels + y * pixel_stride;
    const float* m = mask + y * mask_stride;
    for (size_t i = 0; i < 4 * groups; ++i) {
      const float d = fabsf(m[i]) * p[i];
      const float d2 = d * d, d4 = d2 * d2;
      lanes[i % 4] += d4 * d4;
    }
  }
}

}  // namespace
}  // namespace vog
#endif  // ENCODE_LOSSY_TRANSFORM_COST_ROWS_SHARED_

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "encode_lossy/transform_cost_rows.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

static uint64_t QuantizeForCost(const float* HWY_RESTRICT chroma, const float* HWY_RESTRICT luma,
                                float factor, const float* HWY_RESTRICT inverse_weights,
                                const float* HWY_RESTRICT weights, float quant, size_t n,
                                float* HWY_RESTRICT error, float* HWY_RESTRICT roots) {
  // At most 16 lanes: n is a multiple of 64, so whole vectors.
  const hn::CappedTag<float, 16> d;
  using V = hn::Vec<decltype(d)>;
  const V factor_v = hn::Set(d, factor);
  const V quant_v = hn::Set(d, quant);
  const V magic = hn::Set(d, kRoundingMagic);
  const V limit = hn::Set(d, kRoundingLimit);
  const V zero = hn::Zero(d);
  uint64_t non_zeros = 0;
  size_t k = 0;
  for (; k + hn::Lanes(d) <= n; k += hn::Lanes(d)) {
    const V v = hn::Mul(hn::Sub(hn::LoadU(d, chroma + k), hn::Mul(hn::LoadU(d, luma + k), factor_v)),
                        hn::Mul(hn::LoadU(d, inverse_weights + k), quant_v));
    const V r = hn::IfThenElse(hn::Lt(hn::Abs(v), limit), hn::Sub(hn::Add(v, magic), magic), v);
    hn::StoreU(hn::Mul(hn::LoadU(d, weights + k), hn::Sub(v, r)), d, error + k);
    hn::StoreU(hn::Sqrt(hn::Abs(r)), d, roots + k);
    // Not (r == 0), so that NaN counts on every target.
    non_zeros += hn::CountTrue(d, hn::Not(hn::Eq(r, zero)));
  }
  // The last samples, fewer than a vector, as the scalar twin does them.
  return non_zeros + QuantizeForCostScalar(chroma + k, luma + k, factor, inverse_weights + k,
                                           weights + k, quant, n - k, error + k, roots + k);
}

static void AddMaskedErrorPowers(const float* HWY_RESTRICT pixels, size_t pixel_stride,
                                 const float* HWY_RESTRICT mask, size_t mask_stride, size_t rows,
                                 size_t groups, float* HWY_RESTRICT lanes) {
#if HWY_TARGET != HWY_SCALAR
  const hn::CappedTag<float, 4> d;
  if (hn::Lanes(d) == 4) {
    using V = hn::Vec<decltype(d)>;
    V sum = hn::LoadU(d, lanes);
    for (size_t y = 0; y < rows; ++y) {
      const float* p = pixels + y * pixel_stride;
      const float* m = mask + y * mask_stride;
      for (size_t g = 0; g < groups; ++g) {
        const V e = hn::Mul(hn::Abs(hn::LoadU(d, m + 4 * g)), hn::LoadU(d, p + 4 * g));
        const V e2 = hn::Mul(e, e);
        const V e4 = hn::Mul(e2, e2);
        sum = hn::Add(sum, hn::Mul(e4, e4));
      }
    }
    hn::StoreU(sum, d, lanes);
    return;
  }
#endif
  AddPowersOfRows(pixels, pixel_stride, mask, mask_stride, rows, groups, lanes);
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(QuantizeForCost);
HWY_EXPORT(AddMaskedErrorPowers);

uint64_t QuantizeForCost(const float* chroma, const float* luma, float factor,
                         const float* inverse_weights, const float* weights, float quant,
                         size_t n, float* error, float* roots) {
  return HWY_DYNAMIC_DISPATCH(QuantizeForCost)(chroma, luma, factor, inverse_weights, weights,
                                               quant, n, error, roots);
}

uint64_t QuantizeForCostScalar(const float* chroma, const float* luma, float factor,
                               const float* inverse_weights, const float* weights, float quant,
                               size_t n, float* error, float* roots) {
  uint64_t non_zeros = 0;
  for (size_t k = 0; k < n; ++k) {
    const float v = (chroma[k] - luma[k] * factor) * (inverse_weights[k] * quant);
    const float r = RoundToEven(v);
    error[k] = weights[k] * (v - r);
    roots[k] = sqrtf(fabsf(r));
    non_zeros += r != 0.0f;
  }
  return non_zeros;
}

void AddMaskedErrorPowers(const float* pixels, size_t pixel_stride, const float* mask,
                          size_t mask_stride, size_t rows, size_t groups, float lanes[4]) {
  HWY_DYNAMIC_DISPATCH(AddMaskedErrorPowers)(pixels, pixel_stride, mask, mask_stride, rows,
                                             groups, lanes);
}

void AddMaskedErrorPowersScalar(const float* pixels, size_t pixel_stride, const float* mask,
                                size_t mask_stride, size_t rows, size_t groups, float lanes[4]) {
  AddPowersOfRows(pixels, pixel_stride, mask, mask_stride, rows, groups, lanes);
}

}  // namespace vog
#endif  // HWY_ONCE
