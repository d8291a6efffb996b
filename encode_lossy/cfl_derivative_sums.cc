// SPDX-License-Identifier: BSD-3-Clause
// Derivative sums of the robust chroma-from-luma search: four-lane vectors
// on every SIMD target (the lanes are the sums' own lanes), and the plain
// loop.
#include "encode_lossy/cfl_derivative_sums.h"

#include <math.h>

// Once, although every target's pass includes this file again.
#ifndef ENCODE_LOSSY_CFL_DERIVATIVE_SUMS_SHARED_
#define ENCODE_LOSSY_CFL_DERIVATIVE_SUMS_SHARED_
namespace vog {
namespace {

constexpr float kInverseColourFactor = 0.011904762f;
constexpr float kTwoThirds = 2.0f / 3.0f;

inline float SumLanes(const float lanes[4]) {
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// Pairs [begin, n) into lane i mod 4 of `lanes`, one at a time.
inline void AddPairs(const float* m, const float* s, size_t begin, size_t n, float base,
                     const float t[3], float lanes[3][4]) {
  for (size_t i = begin; i < n; ++i) {
    const float a = m[i] * kInverseColourFactor;
    const float b = base * m[i] - s[i];
    if (fabsf(a * t[0] + b) >= 100.0f) continue;
    for (size_t k = 0; k < 3; ++k) {
      const float v = a * t[k] + b;
      const float sign = v < 0.0f ? -1.0f : 1.0f;
      lanes[k][i % 4] += kTwoThirds * a * (fabsf(v) + 1.0f) * sign;
    }
  }
}

}  // namespace
}  // namespace vog
#endif  // ENCODE_LOSSY_CFL_DERIVATIVE_SUMS_SHARED_

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "encode_lossy/cfl_derivative_sums.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>


HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

static void CflDerivativeSums(const float* HWY_RESTRICT m, const float* HWY_RESTRICT s, size_t n,
                              float base, float x, float* HWY_RESTRICT sums) {
  const float t[3] = {x, x + 100.0f, x - 100.0f};
  float lanes[3][4] = {};
  size_t vectors_end = 0;
#if HWY_TARGET != HWY_SCALAR
  // Four lanes whatever the target's width: lane j holds pairs i ≡ j mod 4.
  const hn::CappedTag<float, 4> d;
  using V = hn::Vec<decltype(d)>;
  if (hn::Lanes(d) == 4) {
    const V inverse_factor = hn::Set(d, kInverseColourFactor);
    const V base_v = hn::Set(d, base);
    const V limit = hn::Set(d, 100.0f);
    const V zero = hn::Zero(d);
    const V one = hn::Set(d, 1.0f);
    const V minus_one = hn::Set(d, -1.0f);
    const V two_thirds = hn::Set(d, kTwoThirds);
    // One named vector per trial value rather than arrays, which SVE's
    // sizeless vectors cannot form.
    const V t0 = hn::Set(d, t[0]), t1 = hn::Set(d, t[1]), t2 = hn::Set(d, t[2]);
    V acc0 = zero, acc1 = zero, acc2 = zero;
    vectors_end = n & ~size_t{3};
    for (size_t i = 0; i < vectors_end; i += 4) {
      const V mv = hn::LoadU(d, m + i);
      const V a = hn::Mul(mv, inverse_factor);
      const V b = hn::Sub(hn::Mul(base_v, mv), hn::LoadU(d, s + i));
      // Not (|r| >= 100): NaN residuals are kept, as the plain loop keeps them.
      const auto kept = hn::Not(hn::Ge(hn::Abs(hn::Add(hn::Mul(a, t0), b)), limit));
      const V scaled = hn::Mul(two_thirds, a);
      auto accumulate = [&](const V& tk, V& acc) HWY_ATTR {
        const V v = hn::Add(hn::Mul(a, tk), b);
        const V sign = hn::IfThenElse(hn::Lt(v, zero), minus_one, one);
        const V term = hn::Mul(hn::Mul(scaled, hn::Add(hn::Abs(v), one)), sign);
        // Skipped pairs leave the lane as it is (not even + 0).
        acc = hn::IfThenElse(kept, hn::Add(acc, term), acc);
      };
      accumulate(t0, acc0);
      accumulate(t1, acc1);
      accumulate(t2, acc2);
    }
    hn::StoreU(acc0, d, lanes[0]);
    hn::StoreU(acc1, d, lanes[1]);
    hn::StoreU(acc2, d, lanes[2]);
  }
#endif
  AddPairs(m, s, vectors_end, n, base, t, lanes);
  for (size_t k = 0; k < 3; ++k) sums[k] = SumLanes(lanes[k]);
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(CflDerivativeSums);

void CflDerivativeSums(const float* m, const float* s, size_t n, float base, float x,
                       float sums[3]) {
  HWY_DYNAMIC_DISPATCH(CflDerivativeSums)(m, s, n, base, x, sums);
}

void CflDerivativeSumsScalar(const float* m, const float* s, size_t n, float base, float x,
                             float sums[3]) {
  const float t[3] = {x, x + 100.0f, x - 100.0f};
  float lanes[3][4] = {};
  AddPairs(m, s, 0, n, base, t, lanes);
  for (size_t k = 0; k < 3; ++k) sums[k] = SumLanes(lanes[k]);
}

}  // namespace vog
#endif  // HWY_ONCE
