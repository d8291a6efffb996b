// SPDX-License-Identifier: BSD-3-Clause
// YCbCr rows to 8-bit pixels, one kernel per SIMD target. Its oracle is the
// chain of kernels it fuses (the vertical chroma upsampling, the YCbCr stage
// and the output conversion), which it must match byte for byte.
#include "render/ycbcr_to_bytes.h"

#include <string.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/ycbcr_to_bytes.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "core/sizeless_vectors.h"

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Up to eight pixels at a time: a DitherRow repeats its eight offsets once,
// so eight consecutive ones from any phase are one load.
using FloatTag = hn::CappedTag<float, 8>;

// 0.75 times the centre rounded, plus the neighbour's quarter: the chroma
// upsampling's Mix.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V MixChroma(D d, V centre, V neighbour) {
  return hn::MulAdd(hn::Set(d, 0.25f), neighbour, hn::Mul(hn::Set(d, 0.75f), centre));
}

// The output stage's 8-bit quantization of one vector (QuantizeLanes): the
// same clamped value, rounded to the nearest integer, ties to even, by
// adding 2^23, where floats are integers apart. The level is the low byte of
// the sum's bits, whose upper bytes are those of 2^23 (0x4B000000): shifts
// by 8 or more move them out, and the other users mask them off.
template <class D>
HWY_INLINE hn::Vec<hn::RebindToSigned<D>> QuantizeLevel(D d, hn::Vec<D> v, hn::Vec<D> dither) {
  const auto max_v = hn::Set(d, 255.0f);
  v = hn::IfThenElseZero(hn::Eq(v, v), v);
  v = hn::Mul(v, max_v);
  v = hn::Add(v, dither);
  v = hn::Min(hn::Max(v, hn::Zero(d)), max_v);
  return hn::BitCast(hn::RebindToSigned<D>(), hn::Add(v, hn::Set(d, 8388608.0f)));
}

template <class VI>
HWY_INLINE VI LowByte(VI level) {
  return hn::And(level, hn::Set(hn::DFromV<VI>(), 0xFF));
}

// The levels of pixels i … i + Lanes(d) − 1, channel by channel (R, G, B
// and the opaque alpha; G and B only for `kColour`).
template <bool kMix, bool kColour, class D, class VI = hn::Vec<hn::RebindToSigned<D>>>
HWY_INLINE void PixelLevels(D d, const float* cb, const float* y, const float* cr,
                            const float* cb_mix, const float* cr_mix, size_t i,
                            hn::Vec<D> dither, VI* r, VI* g, VI* b, VI* a) {
  auto vcb = hn::LoadU(d, cb + i);
  auto vcr = hn::LoadU(d, cr + i);
  if (kMix) {
    vcb = MixChroma(d, vcb, hn::LoadU(d, cb_mix + i));
    vcr = MixChroma(d, vcr, hn::LoadU(d, cr_mix + i));
  }
  // YCbCrToRgbRows.
  const auto c = hn::Add(hn::LoadU(d, y + i), hn::Set(d, 0.5019608f));
  *r = QuantizeLevel(d, hn::MulAdd(hn::Set(d, 1.402f), vcr, c), dither);
  *a = QuantizeLevel(d, hn::Set(d, 1.0f), dither);
  if (!kColour) return;
  *g = QuantizeLevel(
      d, hn::MulAdd(hn::Set(d, -0.71413624f), vcr, hn::MulAdd(hn::Set(d, -0.34413627f), vcb, c)),
      dither);
  *b = QuantizeLevel(d, hn::MulAdd(hn::Set(d, 1.772f), vcb, c), dither);
}

// Pixels i … i + Lanes(d) − 1 stored interleaved, exactly their bytes.
template <bool kMix, class D>
HWY_INLINE void PixelsToBytes(D d, const float* cb, const float* y, const float* cr,
                              const float* cb_mix, const float* cr_mix, size_t i,
                              hn::Vec<D> dither, size_t num_channels, uint8_t* out) {
  const hn::Rebind<uint8_t, D> du8;
  hn::Vec<hn::RebindToSigned<D>> r, g, b, a;
  uint8_t* o = out + num_channels * i;
  if (num_channels < 3) {
    PixelLevels<kMix, false>(d, cb, y, cr, cb_mix, cr_mix, i, dither, &r, &g, &b, &a);
    if (num_channels == 1) {
      hn::StoreU(hn::DemoteTo(du8, LowByte(r)), du8, o);
    } else {
      hn::StoreInterleaved2(hn::DemoteTo(du8, LowByte(r)), hn::DemoteTo(du8, LowByte(a)), du8, o);
    }
    return;
  }
  PixelLevels<kMix, true>(d, cb, y, cr, cb_mix, cr_mix, i, dither, &r, &g, &b, &a);
  const auto r8 = hn::DemoteTo(du8, LowByte(r));
  const auto g8 = hn::DemoteTo(du8, LowByte(g));
  const auto b8 = hn::DemoteTo(du8, LowByte(b));
  if (num_channels == 3) {
    hn::StoreInterleaved3(r8, g8, b8, du8, o);
  } else {
    hn::StoreInterleaved4(r8, g8, b8, hn::DemoteTo(du8, LowByte(a)), du8, o);
  }
}

#if HWY_TARGET != HWY_SCALAR && !VOG_SIZELESS_VECTORS(HWY_TARGET)
// Pixels i … i + Lanes(d) − 1 of three or four channels, for vectors of one
// or two 128-bit blocks: each pixel's levels in the bytes of one 32-bit lane,
// then per block the four pixels' 12 bytes (RGB) gathered at its start. A
// block's 16-byte store writes 4 bytes past its pixels, which the next store
// overwrites: the caller leaves at least two pixels after these.
template <bool kMix, class D>
HWY_INLINE void PackedPixelsToBytes(D d, const float* cb, const float* y, const float* cr,
                                    const float* cb_mix, const float* cr_mix, size_t i,
                                    hn::Vec<D> dither, size_t num_channels, uint8_t* out) {
  const hn::RebindToSigned<D> di;
  hn::Vec<decltype(di)> r, g, b, a;
  PixelLevels<kMix, true>(d, cb, y, cr, cb_mix, cr_mix, i, dither, &r, &g, &b, &a);
  // R in the low byte (its upper bytes are dropped by the gather, or
  // replaced below), G and B shifted clear of 2^23's bits.
  auto pixels = hn::Or(hn::Or(r, hn::ShiftLeft<8>(g)), hn::ShiftLeft<16>(b));
  const hn::Repartition<uint8_t, decltype(di)> du8;
  if (num_channels == 4) {
    pixels = hn::Or(hn::And(pixels, hn::Set(di, 0xFFFFFF)), hn::ShiftLeft<24>(a));
    hn::StoreU(hn::BitCast(du8, pixels), du8, out + 4 * i);
    return;
  }
  alignas(16) static constexpr uint8_t kGather[16] = {0, 1, 2,  4,  5,  6,  8,  9,
                                                      10, 12, 13, 14, 15, 15, 15, 15};
  const auto packed = hn::TableLookupBytes(hn::BitCast(du8, pixels), hn::LoadDup128(du8, kGather));
  uint8_t* o = out + 3 * i;
  if (hn::Lanes(d) == 4) {
    hn::StoreU(packed, du8, o);
  } else {
    const hn::Half<decltype(du8)> dh;
    hn::StoreU(hn::LowerHalf(dh, packed), dh, o);
    hn::StoreU(hn::UpperHalf(dh, packed), dh, o + 12);
  }
}
#endif

template <bool kMix>
HWY_INLINE void RowToBytes(const float* cb, const float* y, const float* cr, const float* cb_mix,
                           const float* cr_mix, size_t count, const ByteDither& dither,
                           size_t num_channels, uint8_t* out) {
  const FloatTag d;
  const size_t lanes = hn::Lanes(d);
  auto dither_at = [&](size_t i) HWY_ATTR {
    return dither.per_pixel ? hn::LoadU(d, dither.values + i)
                            : hn::LoadU(d, dither.values + ((dither.phase + i) & 7));
  };
  size_t i = 0;
#if HWY_TARGET != HWY_SCALAR && !VOG_SIZELESS_VECTORS(HWY_TARGET)
  if (num_channels >= 3 && (lanes == 4 || lanes == 8)) {
    // Two pixels more than a vector left: the stores' 4 extra bytes land on
    // pixels this call writes next.
    for (; i + lanes + 2 <= count; i += lanes) {
      PackedPixelsToBytes<kMix>(d, cb, y, cr, cb_mix, cr_mix, i, dither_at(i), num_channels,
                                out);
    }
  }
#endif
  for (; i + lanes <= count; i += lanes) {
    PixelsToBytes<kMix>(d, cb, y, cr, cb_mix, cr_mix, i, dither_at(i), num_channels, out);
  }
  if (i == count) return;
  // The tail goes through padded copies, so that nothing past `count` is
  // read or written.
  const size_t rest = count - i;
  HWY_ALIGN float rows[6][8] = {};
  const float* from[6] = {cb, y, cr, cb_mix, cr_mix, dither.values};
  for (size_t k = 0; k < 5; ++k) {
    if (from[k] != nullptr) memcpy(rows[k], from[k] + i, rest * sizeof(float));
  }
  hn::Vec<decltype(d)> tail_dither;
  if (dither.per_pixel) {
    memcpy(rows[5], dither.values + i, rest * sizeof(float));
    tail_dither = hn::Load(d, rows[5]);
  } else {
    tail_dither = dither_at(i);
  }
  HWY_ALIGN uint8_t bytes[32];
  PixelsToBytes<kMix>(d, rows[0], rows[1], rows[2], rows[3], rows[4], 0, tail_dither,
                      num_channels, bytes);
  memcpy(out + num_channels * i, bytes, rest * num_channels);
}

static void YCbCrToBytes(const float* cb, const float* y, const float* cr, const float* cb_mix,
                         const float* cr_mix, size_t count, const ByteDither& dither,
                         size_t num_channels, uint8_t* out) {
  if (cb_mix != nullptr) {
    RowToBytes<true>(cb, y, cr, cb_mix, cr_mix, count, dither, num_channels, out);
  } else {
    RowToBytes<false>(cb, y, cr, nullptr, nullptr, count, dither, num_channels, out);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(YCbCrToBytes);

void YCbCrToBytes(const float* cb, const float* y, const float* cr, const float* cb_mix,
                  const float* cr_mix, size_t count, const ByteDither& dither,
                  size_t num_channels, uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(YCbCrToBytes)(cb, y, cr, cb_mix, cr_mix, count, dither, num_channels, out);
}

}  // namespace vog
#endif  // HWY_ONCE
