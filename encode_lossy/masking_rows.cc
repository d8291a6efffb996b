// SPDX-License-Identifier: BSD-3-Clause
// Masking row kernels: contrast, pre-erosion value and pixel mask per pixel,
// and the gamma sum per pixel; per-target versions and plain-loop twins.
#include "encode_lossy/masking_rows.h"

#include <float.h>
#include <math.h>

#include "encode_lossy/initial_quant_field.h"

#undef HWY_TARGET_INCLUDE
// Turns rows of pixels into masking values: the contrast of a pixel against its four neighbours
// yields a pre-erosion value and a mask, and a second kernel sums two reciprocal gamma ratios per
// pixel. Both rest on the same ratio of polynomials and replace results that are not finite or not
// numbers, so that a bad pixel does not spread. The vector loops have no tail, so a length that is
// not a multiple of kMaskingRowGroup can make them read and write past it.
#define HWY_TARGET_INCLUDE "encode_lossy/masking_rows.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// At most 8 lanes, so that a group of 8 is whole vectors on every target.
using MaskingTag = hn::CappedTag<float, kMaskingRowGroup>;

template <class D, class V>
HWY_INLINE V GammaRatio(D d, V v) {
  const V zero = hn::Zero(d);
  // Negative v counts as 0; NaN stays NaN.
  v = hn::IfThenElse(hn::Lt(v, zero), zero, v);
  const V v2 = hn::Mul(v, v);
  const V num = hn::Add(hn::Mul(hn::Mul(hn::Set(d, 157.18648f), v2), v), hn::Set(d, 5.4044867f));
  const V den = hn::Add(hn::Mul(hn::Set(d, 119.90658f), v2), hn::Set(d, 0.01f));
  // For huge v both polynomials overflow and the quotient is NaN, which the callers have to catch.
  return hn::Div(num, den);
}

static void MaskingRow(const float* HWY_RESTRICT up, const float* HWY_RESTRICT mid,
                       const float* HWY_RESTRICT down, size_t n, float* HWY_RESTRICT pre_erosion,
                       float* HWY_RESTRICT mask) {
  const MaskingTag d;
  using V = hn::Vec<MaskingTag>;
  const V quarter = hn::Set(d, 0.25f);
  const V cap = hn::Set(d, 0.2f);
  const V largest = hn::Set(d, FLT_MAX);
  const V zero = hn::Zero(d);
  for (size_t i = 0; i < n; i += hn::Lanes(d)) {
    // `mid` starts one pixel further left than `up` and `down`: output i has its centre at mid[i +
    // 1] and its side neighbours at mid[i] and mid[i + 2]. So `mid` needs two more readable values
    // than the other rows.
    const V y = hn::LoadU(d, mid + i + 1);
    const V around = hn::Add(hn::Add(hn::LoadU(d, up + i), hn::LoadU(d, down + i)),
                             hn::Add(hn::LoadU(d, mid + i), hn::LoadU(d, mid + i + 2)));
    const V contrast = hn::Mul(hn::Sub(y, hn::Mul(quarter, around)),
                               GammaRatio(d, hn::Add(y, hn::Set(d, 0.019f))));
    const V c2 = hn::Mul(contrast, contrast);
    // Limits the pre-erosion value to about 5.24 (flat area) up to 170.7. A NaN fails the
    // comparison and takes the cap.
    const V capped = hn::IfThenElse(hn::Lt(c2, cap), c2, cap);
    hn::StoreU(hn::Sqrt(hn::Add(hn::Mul(hn::Set(d, 145487.34f), capped), hn::Set(d, 27.505836f))),
               d, pre_erosion + i);
    const V a = hn::Abs(contrast);
    // False for infinity and for NaN alike; such pixels get a mask of 0.
    const auto finite = hn::Le(a, largest);
    // Only finite values reach the logarithm, whose integer steps assume
    // them.
    const V safe = hn::IfThenElseZero(finite, a);
    // A flat area gives 1 / 0.01 = 100, a contrast of 1 gives about 1.42.
    const V m = hn::Div(hn::Set(d, 1.0f), hn::Add(hn::Log1p(d, safe), hn::Set(d, 0.01f)));
    hn::StoreU(hn::IfThenElse(finite, m, zero), d, mask + i);
  }
}

static void GammaRow(const float* HWY_RESTRICT luma, const float* HWY_RESTRICT x, size_t n,
                     float* HWY_RESTRICT gamma) {
  const MaskingTag d;
  using V = hn::Vec<MaskingTag>;
  const V one = hn::Set(d, 1.0f);
  const auto inverse = [&](V v) {
    const V g = GammaRatio(d, v);
    // Only NaN differs from itself, so a NaN ratio contributes 0 to the sum.
    return hn::IfThenElseZero(hn::Eq(g, g), hn::Div(one, g));
  };
  for (size_t i = 0; i < n; i += hn::Lanes(d)) {
    const V shifted = hn::Add(hn::LoadU(d, luma + i), hn::Set(d, 0.16f));
    const V xv = hn::LoadU(d, x + i);
    // With luma and x both 0, each term is the reciprocal of the ratio at 0.16, about 0.509, and
    // the sum about 1.018. The sign of x does not matter, as it merely swaps the terms.
    hn::StoreU(hn::Add(inverse(hn::Sub(shifted, xv)), inverse(hn::Add(shifted, xv))), d,
               gamma + i);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(MaskingRow);
HWY_EXPORT(GammaRow);

void MaskingRow(const float* up, const float* mid, const float* down, size_t n,
                float* pre_erosion, float* mask) {
  HWY_DYNAMIC_DISPATCH(MaskingRow)(up, mid, down, n, pre_erosion, mask);
}

void GammaRow(const float* luma, const float* x, size_t n, float* gamma) {
  HWY_DYNAMIC_DISPATCH(GammaRow)(luma, x, n, gamma);
}

void MaskingRowScalar(const float* up, const float* mid, const float* down, size_t n,
                      float* pre_erosion, float* mask) {
  for (size_t i = 0; i < n; ++i) {
    const float y = mid[i + 1];
    // The neighbours are added in the same pairs as in the vector kernel, since another order
    // could round differently.
    const float mean = 0.25f * ((up[i] + down[i]) + (mid[i] + mid[i + 2]));
    const float contrast = (y - mean) * GammaDerivativeRatio(y + 0.019f);
    const float c2 = contrast * contrast;
    pre_erosion[i] = sqrtf(145487.34f * (c2 < 0.2f ? c2 : 0.2f) + 27.505836f);
    const float a = fabsf(contrast);
    mask[i] = a <= FLT_MAX ? 1.0f / (log1pf(a) + 0.01f) : 0.0f;
  }
}

void GammaRowScalar(const float* luma, const float* x, size_t n, float* gamma) {
  const auto inverse = [](float v) {
    const float g = GammaDerivativeRatio(v);
    return g == g ? 1.0f / g : 0.0f;
  };
  for (size_t i = 0; i < n; ++i) {
    const float shifted = luma[i] + 0.16f;
    gamma[i] = inverse(shifted - x[i]) + inverse(shifted + x[i]);
  }
}

}  // namespace vog
#endif  // HWY_ONCE
