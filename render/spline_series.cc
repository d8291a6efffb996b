// SPDX-License-Identifier: BSD-3-Clause
// Evaluating the cosine series of splines: the kernel per SIMD target and
// the plain loops it must match bit for bit.
#include "render/spline_series.h"

#include <math.h>

#include <algorithm>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/spline_series.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "render/exact_mul_add-inl.h"

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// π/32 × i in single precision, as the plain loop computes it.
struct SeriesAngles {
  HWY_ALIGN float a[kSplineDctSize];
  SeriesAngles() {
    for (size_t i = 0; i < kSplineDctSize; ++i) a[i] = static_cast<float>(i) * 0.09817477f;
  }
};

template <class D, class V>
HWY_INLINE V FastCosVector(D d, V x) {
  const V two_pi = hn::Set(d, 6.2831855f);
  // Separate multiply and subtract: the plain loop does not fuse them.
  V r = hn::Sub(x, hn::Mul(hn::Floor(hn::Mul(x, hn::Set(d, 0.15915494f))), two_pi));
  const V mirrored = hn::Sub(two_pi, r);
  r = hn::IfThenElse(hn::Lt(mirrored, r), mirrored, r);
  const auto upper = hn::Ge(r, hn::Set(d, 1.5707964f));
  const V h = hn::Mul(hn::IfThenElse(upper, hn::Sub(hn::Set(d, 3.1415927f), r), r),
                      hn::Set(d, 0.25f));
  const V s2 = hn::Mul(h, h);
  const V s4 = hn::Mul(s2, s2);
  const V p = ExactMulAdd(d, hn::Set(d, 0.06960438f), s4,
                          ExactMulAdd(d, hn::Set(d, -0.8408737f), s2, hn::Set(d, 1.6817927f)));
  const V c1 = ExactMulAdd(d, p, p, hn::Set(d, -1.4142135f));
  const V c2 = ExactMulAdd(d, c1, c1, hn::Set(d, -1.0f));
  return hn::IfThenElse(upper, hn::Neg(c2), c2);
}

static void SplineSeriesAt(const float* const series[4], float t, float out[4]) {
  static const SeriesAngles angles;
  const hn::CappedTag<float, 8> d;
  HWY_ALIGN float cosines[kSplineDctSize];
  for (size_t i = 0; i < kSplineDctSize; i += hn::Lanes(d)) {
    hn::Store(FastCosVector(d, hn::Mul(hn::Load(d, angles.a + i), hn::Set(d, t))), d,
              cosines + i);
  }
  // Lane k of four sums terms k, k + 4, … in order: the plain loop's four
  // partial sums.
  const hn::CappedTag<float, 4> d4;
  HWY_ALIGN float sums[4];
  for (size_t k = 0; k < 4; ++k) {
    auto acc = hn::Zero(d4);
    for (size_t i = 0; i < kSplineDctSize; i += 4) {
      const auto term = hn::Mul(hn::LoadU(d4, series[k] + i), hn::Load(d4, cosines + i));
      acc = ExactMulAdd(d4, term, hn::Set(d4, 1.41421356f), acc);
    }
    if (hn::Lanes(d4) == 4) {
      hn::Store(acc, d4, sums);
      out[k] = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    } else {
      // Targets with fewer lanes sum the four parts one by one.
      float parts[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (size_t i = 0; i < kSplineDctSize; ++i) {
        parts[i % 4] = fmaf(series[k][i] * cosines[i], 1.41421356f, parts[i % 4]);
      }
      out[k] = (parts[0] + parts[1]) + (parts[2] + parts[3]);
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {
HWY_EXPORT(SplineSeriesAt);

void SplineSeriesAt(const float* const series[4], float t, float out[4]) {
  HWY_DYNAMIC_DISPATCH(SplineSeriesAt)(series, t, out);
}

float SplineFastCos(float x) {
  constexpr float kTwoPi = 6.2831855f;
  constexpr float kHalfPi = 1.5707964f;
  float r = x - floorf(x * 0.15915494f) * kTwoPi;
  r = std::min(r, kTwoPi - r);
  const bool upper = r >= kHalfPi;
  const float h = (upper ? 3.1415927f - r : r) * 0.25f;
  const float s2 = h * h;
  const float s4 = s2 * s2;
  const float p = fmaf(0.06960438f, s4, fmaf(-0.8408737f, s2, 1.6817927f));
  const float c1 = fmaf(p, p, -1.4142135f);
  const float c2 = fmaf(c1, c1, -1.0f);
  return upper ? -c2 : c2;
}

float SplineContinuousIdct(const float series[kSplineDctSize], float t) {
  // π/32 × i in single precision.
  constexpr float kStep = 0.09817477f;
  constexpr float kSqrt2 = 1.41421356f;
  float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (size_t i = 0; i < kSplineDctSize; ++i) {
    const float term = series[i] * SplineFastCos(static_cast<float>(i) * kStep * t);
    sums[i % 4] = fmaf(term, kSqrt2, sums[i % 4]);
  }
  return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

void SplineSeriesAtScalar(const float* const series[4], float t, float out[4]) {
  for (size_t k = 0; k < 4; ++k) out[k] = SplineContinuousIdct(series[k], t);
}

}  // namespace vog
#endif  // HWY_ONCE
