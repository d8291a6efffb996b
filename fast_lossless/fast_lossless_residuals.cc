// SPDX-License-Identifier: BSD-3-Clause
// Clamped-gradient residuals of the fast lossless encoder, one SIMD target
// per build of this file, with the scalar twin that the tests hold it to.
#include "fast_lossless/fast_lossless_residuals.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fast_lossless/fast_lossless_residuals.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "core/zigzag.h"
#include "decode/predictors.h"

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

static void FastLosslessResiduals(const int32_t* HWY_RESTRICT row,
                                  const int32_t* HWY_RESTRICT left,
                                  const int32_t* HWY_RESTRICT top,
                                  const int32_t* HWY_RESTRICT top_left, size_t n,
                                  uint32_t* HWY_RESTRICT out) {
  const hn::ScalableTag<int32_t> d;
  const hn::RebindToUnsigned<decltype(d)> du;
  const size_t lanes = hn::Lanes(d);
  size_t x = 0;
  for (; x + lanes <= n; x += lanes) {
    const auto w = hn::LoadU(d, left + x);
    const auto nn = hn::LoadU(d, top + x);
    const auto nw = hn::LoadU(d, top_left + x);
    // The gradient n + w - nw limited to [min(n, w), max(n, w)].
    const auto gradient = hn::Sub(hn::Add(nn, w), nw);
    const auto prediction = hn::Min(hn::Max(nn, w), hn::Max(hn::Min(nn, w), gradient));
    const auto r = hn::Sub(hn::LoadU(d, row + x), prediction);
    const auto packed = hn::Xor(hn::ShiftLeft<1>(r), hn::ShiftRight<31>(r));
    hn::StoreU(hn::BitCast(du, packed), du, out + x);
  }
  // The last samples one by one: nothing past n is read.
  for (; x < n; ++x) {
    out[x] = PackSigned(row[x] - ClampedGradient(top[x], left[x], top_left[x]));
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(FastLosslessResiduals);

void FastLosslessResiduals(const int32_t* row, const int32_t* left, const int32_t* top,
                           const int32_t* top_left, size_t n, uint32_t* out) {
  HWY_DYNAMIC_DISPATCH(FastLosslessResiduals)(row, left, top, top_left, n, out);
}

void FastLosslessResidualsScalar(const int32_t* row, const int32_t* left, const int32_t* top,
                                 const int32_t* top_left, size_t n, uint32_t* out) {
  for (size_t x = 0; x < n; ++x) {
    out[x] = PackSigned(row[x] - ClampedGradient(top[x], left[x], top_left[x]));
  }
}

}  // namespace vog
#endif  // HWY_ONCE
