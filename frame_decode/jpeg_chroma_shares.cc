// SPDX-License-Identifier: BSD-3-Clause
// The integer chroma from luma of JPEG frames on vectors: exact integer
// arithmetic carried in doubles, one kernel per SIMD target.
#include <stdint.h>

#include "frame_decode/jpeg_block_writer.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "frame_decode/jpeg_chroma_shares.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// With |luma| < 2^20 and |share| < 2^31 (JpegChromaShares keeps its shares
// below 2^28) the product stays below 2^51, so every step is exact in a
// double: the product, + 1024, × 2^-11, floor, + the block's value, the
// clamp to 32 bits. Blocks with larger luma values take the 64-bit loop.
static void AddJpegChromaShares(const int64_t shares[64], const int32_t luma[64],
                                int32_t block[64]) {
  // luma + 2^20 below 2^21 as unsigned, or the 64-bit loop.
  const hn::CappedTag<uint32_t, 16> du;
  const hn::RebindToSigned<decltype(du)> ds;
  auto outside = hn::Zero(du);
  for (size_t i = 0; i < 64; i += hn::Lanes(du)) {
    const auto lifted = hn::Add(hn::BitCast(du, hn::LoadU(ds, luma + i)), hn::Set(du, 1u << 20));
    outside = hn::Or(outside, hn::ShiftRight<21>(lifted));
  }
  if (!hn::AllTrue(du, hn::Eq(outside, hn::Zero(du)))) {
    return AddJpegChromaSharesScalar(shares, luma, block);
  }
  const hn::CappedTag<double, 8> dd;
  const hn::Rebind<int32_t, decltype(dd)> di;
  const hn::Rebind<int64_t, decltype(dd)> dl;
  const auto half = hn::Set(dd, 1024.0);
  const auto scale = hn::Set(dd, 1.0 / 2048);
  const auto lowest = hn::Set(dd, static_cast<double>(INT32_MIN));
  const auto highest = hn::Set(dd, static_cast<double>(INT32_MAX));
  for (size_t i = 0; i < 64; i += hn::Lanes(dd)) {
    const auto product = hn::Mul(hn::PromoteTo(dd, hn::LoadU(di, luma + i)),
                                 hn::ConvertTo(dd, hn::LoadU(dl, shares + i)));
    const auto share = hn::Floor(hn::Mul(hn::Add(product, half), scale));
    const auto sum = hn::Add(hn::PromoteTo(dd, hn::LoadU(di, block + i)), share);
    hn::StoreU(hn::DemoteTo(di, hn::Min(hn::Max(sum, lowest), highest)), di, block + i);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(AddJpegChromaShares);

void AddJpegChromaShares(const int64_t shares[64], const int32_t luma[64], int32_t block[64]) {
  HWY_DYNAMIC_DISPATCH(AddJpegChromaShares)(shares, luma, block);
}

}  // namespace vog
#endif  // HWY_ONCE
