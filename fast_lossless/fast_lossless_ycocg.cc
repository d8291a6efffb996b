// SPDX-License-Identifier: BSD-3-Clause
// Interleaved RGB bytes to YCoCg planes for the fast lossless encoder, one
// SIMD target per build of this file, with the scalar twin.
#include "fast_lossless/fast_lossless_ycocg.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fast_lossless/fast_lossless_ycocg.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef FAST_LOSSLESS_YCOCG_SHARED_
#define FAST_LOSSLESS_YCOCG_SHARED_
namespace vog {
namespace {

// One pixel, as every target's tail and the scalar twin compute it.
inline uint32_t YCoCgPixel(const uint8_t* p, int32_t* const* planes, size_t x) {
  const int32_t r = p[0], g = p[1], b = p[2];
  const int32_t co = r - b;
  const int32_t t = b + (co >> 1);
  const int32_t cg = g - t;
  planes[0][x] = t + (cg >> 1);
  planes[1][x] = co;
  planes[2][x] = cg;
  return uint32_t{p[0]} | p[1] | p[2];
}

}  // namespace
}  // namespace vog
#endif  // FAST_LOSSLESS_YCOCG_SHARED_

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

static uint32_t FastLosslessYCoCgRow(const uint8_t* HWY_RESTRICT rgb, size_t xs,
                                     int32_t* const* planes) {
  const hn::ScalableTag<int32_t> d;
  // As many bytes per channel as there are 32-bit lanes.
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const size_t lanes = hn::Lanes(d);
  int32_t* HWY_RESTRICT y_plane = planes[0];
  int32_t* HWY_RESTRICT co_plane = planes[1];
  int32_t* HWY_RESTRICT cg_plane = planes[2];
  auto seen = hn::Zero(d);
  size_t x = 0;
  for (; x + lanes <= xs; x += lanes) {
    hn::Vec<decltype(d8)> r8, g8, b8;
    hn::LoadInterleaved3(d8, rgb + 3 * x, r8, g8, b8);
    const auto r = hn::PromoteTo(d, r8);
    const auto g = hn::PromoteTo(d, g8);
    const auto b = hn::PromoteTo(d, b8);
    const auto co = hn::Sub(r, b);
    const auto t = hn::Add(b, hn::ShiftRight<1>(co));
    const auto cg = hn::Sub(g, t);
    hn::StoreU(hn::Add(t, hn::ShiftRight<1>(cg)), d, y_plane + x);
    hn::StoreU(co, d, co_plane + x);
    hn::StoreU(cg, d, cg_plane + x);
    seen = hn::Or(seen, hn::Or(r, hn::Or(g, b)));
  }
  HWY_ALIGN int32_t lanes_seen[hn::MaxLanes(d)];
  hn::Store(seen, d, lanes_seen);
  uint32_t all = 0;
  for (size_t i = 0; i < lanes; ++i) all |= static_cast<uint32_t>(lanes_seen[i]);
  for (; x < xs; ++x) all |= YCoCgPixel(rgb + 3 * x, planes, x);
  return all;
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(FastLosslessYCoCgRow);

uint32_t FastLosslessYCoCgRow(const uint8_t* rgb, size_t xs, int32_t* const* planes) {
  return HWY_DYNAMIC_DISPATCH(FastLosslessYCoCgRow)(rgb, xs, planes);
}

uint32_t FastLosslessYCoCgRowScalar(const uint8_t* rgb, size_t xs, int32_t* const* planes) {
  uint32_t all = 0;
  for (size_t x = 0; x < xs; ++x) all |= YCoCgPixel(rgb + 3 * x, planes, x);
  return all;
}

}  // namespace vog
#endif  // HWY_ONCE
