// SPDX-License-Identifier: BSD-3-Clause
// Storing a rebuilt JPEG block on vectors: the range check of its AC
// values, the saturation to 16 bits and, for blocks still in the varblock
// layout, the transposition into JPEG's natural order, one kernel per SIMD
// target.
#include <stdint.h>

#include "frame_decode/jpeg_block_writer.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "frame_decode/jpeg_block_store.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// False when a value other than position 0 lies outside ±kMaxJpegCoefficient
// (out is then untouched). Otherwise out holds the 64 values saturated to
// 16 bits, transposed when `transpose` is set, position 0 included (the
// caller replaces it).
static bool StoreJpegValues(const int32_t block[64], bool transpose, int16_t out[64]) {
#if HWY_TARGET == HWY_SCALAR
  int32_t values[64];
  for (size_t i = 0; i < 64; ++i) values[i] = block[transpose ? (i % 8) * 8 + i / 8 : i];
  for (size_t i = 1; i < 64; ++i) {
    if (values[i] < -kMaxJpegCoefficient || values[i] > kMaxJpegCoefficient) return false;
  }
  for (size_t i = 0; i < 64; ++i) {
    out[i] = static_cast<int16_t>(values[i] < -32768 ? -32768 : values[i] > 32767 ? 32767
                                                                                 : values[i]);
  }
  return true;
#else
  // The range first, on the widest vectors: the least and greatest value,
  // position 0 counted as 0.
  const hn::CappedTag<int32_t, 16> dw;
  const size_t nw = hn::Lanes(dw);
  auto first = hn::IfThenZeroElse(hn::FirstN(dw, 1), hn::LoadU(dw, block));
  auto least = first, greatest = first;
  HWY_UNROLL(16)
  for (size_t i = nw; i < 64; i += nw) {
    const auto v = hn::LoadU(dw, block + i);
    least = hn::Min(least, v);
    greatest = hn::Max(greatest, v);
  }
  if (hn::GetLane(hn::MinOfLanes(dw, least)) < -kMaxJpegCoefficient ||
      hn::GetLane(hn::MaxOfLanes(dw, greatest)) > kMaxJpegCoefficient) {
    return false;
  }
  // Four lanes of 32 bits: the 4 × 4 tiles of the transposition.
  const hn::Full128<int32_t> d;
  const hn::Rebind<int16_t, decltype(d)> d16;
  if (!transpose) {
    HWY_UNROLL(16)
    for (size_t i = 0; i < 64; i += 4) {
      hn::StoreU(hn::DemoteTo(d16, hn::LoadU(d, block + i)), d16, out + i);
    }
    return true;
  }
  HWY_UNROLL(2)
  for (size_t r0 = 0; r0 < 8; r0 += 4) {
    HWY_UNROLL(2)
    for (size_t c0 = 0; c0 < 8; c0 += 4) {
      const int32_t* src = block + 8 * r0 + c0;
      const auto a = hn::LoadU(d, src);
      const auto b = hn::LoadU(d, src + 8);
      const auto c = hn::LoadU(d, src + 16);
      const auto e = hn::LoadU(d, src + 24);
      const auto ab_low = hn::InterleaveLower(d, a, b);
      const auto ce_low = hn::InterleaveLower(d, c, e);
      const auto ab_high = hn::InterleaveUpper(d, a, b);
      const auto ce_high = hn::InterleaveUpper(d, c, e);
      int16_t* dst = out + 8 * c0 + r0;
      hn::StoreU(hn::DemoteTo(d16, hn::ConcatLowerLower(d, ce_low, ab_low)), d16, dst);
      hn::StoreU(hn::DemoteTo(d16, hn::ConcatUpperUpper(d, ce_low, ab_low)), d16, dst + 8);
      hn::StoreU(hn::DemoteTo(d16, hn::ConcatLowerLower(d, ce_high, ab_high)), d16, dst + 16);
      hn::StoreU(hn::DemoteTo(d16, hn::ConcatUpperUpper(d, ce_high, ab_high)), d16, dst + 24);
    }
  }
  return true;
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(StoreJpegValues);

bool StoreJpegValues(const int32_t block[64], bool transpose, int16_t out[64]) {
  return HWY_DYNAMIC_DISPATCH(StoreJpegValues)(block, transpose, out);
}

}  // namespace vog
#endif  // HWY_ONCE
