// SPDX-License-Identifier: BSD-3-Clause
// Float rows to caller sample types, one kernel per SIMD target, with the
// plain-loop twin used as the test oracle.
#include "render/pixel_conversion.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/pixel_conversion.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Up to eight samples at a time (one lane on the scalar target); the dither
// table repeats each row so that an 8-lane load from any phase stays inside
// it.
using FloatTag = hn::CappedTag<float, 8>;

// The sample scaled to [0, max_value], dithered and clamped, before rounding.
template <class D>
HWY_INLINE hn::Vec<D> ScaledLanes(D d, hn::Vec<D> v, hn::Vec<D> max_v, const float* dither,
                                  size_t phase) {
  // NaN becomes 0 before any arithmetic: min and max differ across targets
  // on NaN.
  v = hn::IfThenElseZero(hn::Eq(v, v), v);
  v = hn::Mul(v, max_v);
  if (dither != nullptr) v = hn::Add(v, hn::LoadU(d, dither + (phase & 7)));
  return hn::Min(hn::Max(v, hn::Zero(d)), max_v);
}

template <class D>
HWY_INLINE hn::Vec<hn::RebindToSigned<D>> QuantizeLanes(D d, hn::Vec<D> v, hn::Vec<D> max_v,
                                                        const float* dither, size_t phase) {
  // Rounds to nearest, ties to even.
  return hn::NearestInt(ScaledLanes(d, v, max_v, dither, phase));
}

// The code of a sample up to 255 in the low byte of a lane: for 0 <= v <
// 2^23, v + 2^23 is 2^23 plus v rounded to nearest, ties to even (2^23 is
// even), so its low mantissa bits are the code NearestInt gives; the bits
// above are the exponent's, which shifts of a byte or more push out.
template <class D>
HWY_INLINE hn::Vec<hn::RebindToUnsigned<D>> CodeInLowByte(D d, hn::Vec<D> v, hn::Vec<D> max_v,
                                                          const float* dither, size_t phase) {
  return hn::BitCast(hn::RebindToUnsigned<D>(),
                     hn::Add(ScaledLanes(d, v, max_v, dither, phase), hn::Set(d, 8388608.0f)));
}

// Byte shuffles within 128-bit blocks (not on the one-lane target) and
// lanes whose low byte comes first in memory.
#undef VOG_CODES_IN_LANES
#if HWY_TARGET != HWY_SCALAR && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VOG_CODES_IN_LANES 1
#else
#define VOG_CODES_IN_LANES 0
#endif

#if VOG_CODES_IN_LANES
// Codes of at most 255 (max_value <= 255) of 3 or 4 channels, whole vectors
// of FloatTag from i = 0 on while they fit: each pixel's codes go into one
// 32-bit lane, bytes in channel order; RGB pixels lose their fourth byte in
// a byte shuffle within each 128-bit block, whose 12 bytes are stored with
// one 16-byte store (the 4 bytes past them are written again by the next
// vector, so the loop stops 2 pixels short of `count`). The position where
// it stopped.
static size_t ConvertInterleaveCodes(const float* const* rows, size_t num_channels, size_t count,
                                     float max_value, const float* dither, size_t dither_phase,
                                     uint8_t* out) {
  const FloatTag d;
  const hn::RebindToUnsigned<FloatTag> du;
  const hn::Repartition<uint8_t, FloatTag> du8;
  const size_t lanes = hn::Lanes(d);
  if (lanes != 4 && lanes != 8) return 0;
  const auto max_v = hn::Set(d, max_value);
  const auto low_byte = hn::Set(du, 0xFFu);
  auto code = [&](size_t c, size_t i) {
    return CodeInLowByte(d, hn::LoadU(d, rows[c] + i), max_v, dither, dither_phase + i);
  };
  size_t i = 0;
  if (num_channels == 4) {
    for (; i + lanes <= count; i += lanes) {
      const auto pixels =
          hn::Or(hn::Or(hn::And(code(0, i), low_byte), hn::ShiftLeft<8>(code(1, i))),
                 hn::Or(hn::ShiftLeft<16>(code(2, i)), hn::ShiftLeft<24>(code(3, i))));
      hn::StoreU(pixels, du, reinterpret_cast<uint32_t*>(out + 4 * i));
    }
    return i;
  }
  alignas(16) static constexpr uint8_t kDropFourthBytes[16] = {0, 1, 2,  4,  5,  6,  8,  9,
                                                              10, 12, 13, 14, 15, 15, 15, 15};
  const auto drop = hn::LoadDup128(du8, kDropFourthBytes);
  for (; i + lanes + 2 <= count; i += lanes) {
    const auto pixels = hn::Or(hn::And(code(0, i), low_byte),
                               hn::Or(hn::ShiftLeft<8>(code(1, i)), hn::ShiftLeft<16>(code(2, i))));
    const auto packed = hn::TableLookupBytes(hn::BitCast(du8, pixels), drop);
    uint8_t* to = out + 3 * i;
    if (lanes == 4) {
      hn::StoreU(packed, du8, to);
    } else {
      const hn::Half<decltype(du8)> dh;
      hn::StoreU(hn::LowerHalf(dh, packed), dh, to);
      hn::StoreU(hn::UpperHalf(dh, packed), dh, to + 12);
    }
  }
  return i;
}
#endif

template <class D>
HWY_INLINE hn::Vec<hn::RebindToSigned<D>> HalfBits(D d, hn::Vec<D> v) {
  const hn::RebindToSigned<D> di;
  const auto bits = hn::BitCast(di, v);
  const auto sign = hn::And(hn::ShiftRight<16>(bits), hn::Set(di, 0x8000));
  const auto abs = hn::And(bits, hn::Set(di, 0x7FFFFFFF));
  // Normal halves: rebias the exponent (127 → 15) and round the 13 dropped
  // mantissa bits to nearest even; a carry moves into the exponent.
  const auto lsb = hn::And(hn::ShiftRight<13>(abs), hn::Set(di, 1));
  const auto normal = hn::ShiftRight<13>(
      hn::Add(hn::Sub(abs, hn::Set(di, 0x38000000)), hn::Add(hn::Set(di, 0xFFF), lsb)));
  // Subnormal halves: adding 0.5 leaves the value rounded (to nearest even)
  // to a multiple of 2^-24 in the low mantissa bits.
  const auto shifted = hn::Add(hn::BitCast(d, abs), hn::Set(d, 0.5f));
  const auto subnormal = hn::Sub(hn::BitCast(di, shifted), hn::Set(di, 0x3F000000));
  auto h = hn::IfThenElse(hn::Lt(abs, hn::Set(di, 0x38800000)), subnormal, normal);
  // 65520 and above round up to infinity; NaN stays a quiet NaN.
  h = hn::IfThenElse(hn::Gt(abs, hn::Set(di, 0x477FEFFF)), hn::Set(di, 0x7C00), h);
  h = hn::IfThenElse(hn::Gt(abs, hn::Set(di, 0x7F800000)), hn::Set(di, 0x7E00), h);
  (void)d;
  return hn::Or(h, sign);
}

// Converts whole vectors from `in` to `out`; i is the position of the first
// sample (for the dither phase).
template <class D>
HWY_INLINE void ConvertVector(D d, const float* in, size_t i, VogDataType type, float max_value,
                              const float* dither, size_t phase, uint8_t* out) {
  const hn::Rebind<uint8_t, D> du8;
  const hn::Rebind<uint16_t, D> du16;
  const auto v = hn::LoadU(d, in);
  switch (type) {
    case VOG_DATA_TYPE_FLOAT32:
      hn::StoreU(v, d, reinterpret_cast<float*>(out) + i);
      break;
    case VOG_DATA_TYPE_UINT8: {
      const auto q = QuantizeLanes(d, v, hn::Set(d, max_value), dither, phase + i);
      hn::StoreU(hn::DemoteTo(du8, q), du8, out + i);
      break;
    }
    case VOG_DATA_TYPE_UINT16: {
      const auto q = QuantizeLanes(d, v, hn::Set(d, max_value), dither, phase + i);
      hn::StoreU(hn::DemoteTo(du16, q), du16, reinterpret_cast<uint16_t*>(out) + i);
      break;
    }
    case VOG_DATA_TYPE_FLOAT16:
      hn::StoreU(hn::DemoteTo(du16, HalfBits(d, v)), du16, reinterpret_cast<uint16_t*>(out) + i);
      break;
    default:
      break;
  }
}

static void ConvertSamples(const float* in, size_t count, VogDataType type, float max_value,
                    const float* dither, size_t dither_phase, void* out) {
  const FloatTag d;
  const size_t lanes = hn::Lanes(d);
  uint8_t* bytes = static_cast<uint8_t*>(out);
  size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    ConvertVector(d, in + i, i, type, max_value, dither, dither_phase, bytes);
  }
  if (i == count) return;
  // The tail goes through a padded copy, so neither side is touched past
  // `count`.
  HWY_ALIGN float tail_in[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  HWY_ALIGN uint8_t tail_out[32];
  const size_t rest = count - i;
  memcpy(tail_in, in + i, rest * sizeof(float));
  const size_t size = BytesPerSample(type);
  ConvertVector(d, tail_in, 0, type, max_value, dither, dither_phase + i, tail_out);
  memcpy(bytes + i * size, tail_out, rest * size);
}

// One byte per sample, 3 or 4 channels: whole vectors through the
// interleaving stores, the rest one pixel at a time.
static void InterleaveBytes(const uint8_t* const* channels, size_t num_channels, size_t count,
                            uint8_t* out) {
  const hn::ScalableTag<uint8_t> d;
  const size_t lanes = hn::Lanes(d);
  size_t i = 0;
  if (num_channels == 3) {
    for (; i + lanes <= count; i += lanes) {
      hn::StoreInterleaved3(hn::LoadU(d, channels[0] + i), hn::LoadU(d, channels[1] + i),
                            hn::LoadU(d, channels[2] + i), d, out + 3 * i);
    }
  } else {
    for (; i + lanes <= count; i += lanes) {
      hn::StoreInterleaved4(hn::LoadU(d, channels[0] + i), hn::LoadU(d, channels[1] + i),
                            hn::LoadU(d, channels[2] + i), hn::LoadU(d, channels[3] + i), d,
                            out + 4 * i);
    }
  }
  for (; i < count; ++i) {
    for (size_t c = 0; c < num_channels; ++c) out[i * num_channels + c] = channels[c][i];
  }
}

// Quantizes and interleaves whole vectors of 3 or 4 channels; i is the
// position of the first sample (for the dither phase).
template <class D>
HWY_INLINE void ConvertInterleaveVector(D d, const float* const* rows, size_t num_channels,
                                        size_t i, hn::Vec<D> max_v, const float* dither,
                                        size_t phase, uint8_t* out) {
  const hn::Rebind<uint8_t, D> du8;
  auto channel = [&](size_t c) {
    return hn::DemoteTo(du8, QuantizeLanes(d, hn::LoadU(d, rows[c] + i), max_v, dither, phase + i));
  };
  if (num_channels == 3) {
    hn::StoreInterleaved3(channel(0), channel(1), channel(2), du8, out + 3 * i);
  } else {
    hn::StoreInterleaved4(channel(0), channel(1), channel(2), channel(3), du8, out + 4 * i);
  }
}

static void ConvertInterleaveBytes(const float* const* rows, size_t num_channels, size_t count,
                                   float max_value, const float* dither, size_t dither_phase,
                                   uint8_t* out) {
  size_t i = 0;
#if VOG_CODES_IN_LANES
  if (max_value <= 255.0f) {
    i = ConvertInterleaveCodes(rows, num_channels, count, max_value, dither, dither_phase, out);
  }
#endif
  // Sixteen pixels at a time where vectors hold 16 floats: a full vector of
  // bytes per channel for the interleaving store. The dither offsets repeat
  // every 8 pixels, so one 16-entry copy at this row's phase serves every
  // step (the same offset per pixel as the 8-lane loop takes).
  const hn::CappedTag<float, 16> dw;
  if (hn::Lanes(dw) == 16 && count >= 16) {
    HWY_ALIGN float wide_dither[16];
    const float* wide = nullptr;
    if (dither != nullptr) {
      for (size_t j = 0; j < 16; ++j) wide_dither[j] = dither[(dither_phase + j) & 7];
      wide = wide_dither;
    }
    const auto max_w = hn::Set(dw, max_value);
    for (; i + 16 <= count; i += 16) {
      ConvertInterleaveVector(dw, rows, num_channels, i, max_w, wide, 0, out);
    }
  }
  const FloatTag d;
  const size_t lanes = hn::Lanes(d);
  const auto max_v = hn::Set(d, max_value);
  for (; i + lanes <= count; i += lanes) {
    ConvertInterleaveVector(d, rows, num_channels, i, max_v, dither, dither_phase, out);
  }
  if (i == count) return;
  // The tail goes through padded copies, so neither side is touched past
  // `count` pixels.
  HWY_ALIGN float tail_in[4][8] = {};
  HWY_ALIGN uint8_t tail_out[32];
  const float* tail_rows[4];
  const size_t rest = count - i;
  for (size_t c = 0; c < num_channels; ++c) {
    memcpy(tail_in[c], rows[c] + i, rest * sizeof(float));
    tail_rows[c] = tail_in[c];
  }
  ConvertInterleaveVector(d, tail_rows, num_channels, 0, max_v, dither, dither_phase + i,
                          tail_out);
  memcpy(out + i * num_channels, tail_out, rest * num_channels);
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {
namespace {

// Ordered-dither matrix.
constexpr uint8_t kDitherMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

struct DitherTable {
  DitherTable() {
    for (size_t r = 0; r < 8; ++r) {
      for (size_t c = 0; c < 16; ++c) {
        rows[r][c] = (kDitherMatrix[r][c & 7] + 0.5f) / 64.0f - 0.5f;
      }
    }
  }
  float rows[8][16];
};

// Binary16 bits of a float, by exact scaling in double precision.
uint16_t HalfFromFloatScalar(float value) {
  uint32_t bits;
  memcpy(&bits, &value, 4);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
  if (isnan(value)) return sign | 0x7E00;
  if (isinf(value)) return sign | 0x7C00;
  const double a = fabs(static_cast<double>(value));
  if (a < ldexp(1.0, -14)) {
    // Subnormal (or zero): a multiple of 2^-24; 1024 units is the smallest
    // normal half.
    return sign | static_cast<uint16_t>(nearbyint(a * ldexp(1.0, 24)));
  }
  int exponent;
  const double fraction = frexp(a, &exponent);  // a = fraction × 2^exponent, fraction in [0.5, 1)
  double mantissa = nearbyint((fraction * 2.0 - 1.0) * 1024.0);
  int e = exponent - 1;
  if (mantissa == 1024.0) {
    mantissa = 0;
    ++e;
  }
  if (e > 15) return sign | 0x7C00;
  return sign | static_cast<uint16_t>(((e + 15) << 10) | static_cast<int>(mantissa));
}

}  // namespace

size_t BytesPerSample(VogDataType type) {
  switch (type) {
    case VOG_DATA_TYPE_FLOAT32: return 4;
    case VOG_DATA_TYPE_UINT8: return 1;
    case VOG_DATA_TYPE_UINT16:
    case VOG_DATA_TYPE_FLOAT16: return 2;
    default: return 0;
  }
}

const float* DitherRow(size_t y) {
  static const DitherTable table;
  return table.rows[y & 7];
}

HWY_EXPORT(ConvertSamples);

void ConvertSamples(const float* in, size_t count, VogDataType type, float max_value,
                    const float* dither, size_t dither_phase, void* out) {
  HWY_DYNAMIC_DISPATCH(ConvertSamples)(in, count, type, max_value, dither, dither_phase, out);
}

void ConvertSamplesScalar(const float* in, size_t count, VogDataType type, float max_value,
                          const float* dither, size_t dither_phase, void* out) {
  uint8_t* bytes = static_cast<uint8_t*>(out);
  for (size_t i = 0; i < count; ++i) {
    const float s = in[i];
    switch (type) {
      case VOG_DATA_TYPE_FLOAT32:
        memcpy(bytes + 4 * i, &s, 4);
        break;
      case VOG_DATA_TYPE_UINT8:
      case VOG_DATA_TYPE_UINT16: {
        float v = 0;  // a NaN sample gives 0
        if (!isnan(s)) {
          v = s * max_value;
          if (dither != nullptr) v += dither[(dither_phase + i) & 7];
          v = v < 0 ? 0 : v > max_value ? max_value : v;
        }
        const long q = lrintf(v);  // the default rounding: nearest, ties to even
        if (type == VOG_DATA_TYPE_UINT8) {
          bytes[i] = static_cast<uint8_t>(q);
        } else {
          const uint16_t q16 = static_cast<uint16_t>(q);
          memcpy(bytes + 2 * i, &q16, 2);
        }
        break;
      }
      case VOG_DATA_TYPE_FLOAT16: {
        const uint16_t h = HalfFromFloatScalar(s);
        memcpy(bytes + 2 * i, &h, 2);
        break;
      }
      default:
        break;
    }
  }
}

HWY_EXPORT(ConvertInterleaveBytes);

void ConvertInterleaveBytes(const float* const* rows, size_t num_channels, size_t count,
                            float max_value, const float* dither, size_t dither_phase,
                            uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(ConvertInterleaveBytes)(rows, num_channels, count, max_value, dither,
                                               dither_phase, out);
}

HWY_EXPORT(InterleaveBytes);

void InterleaveSamples(const uint8_t* const* channels, size_t num_channels, size_t count,
                       size_t bytes, uint8_t* out) {
  if (bytes == 1 && (num_channels == 3 || num_channels == 4)) {
    HWY_DYNAMIC_DISPATCH(InterleaveBytes)(channels, num_channels, count, out);
    return;
  }
  InterleaveSamplesScalar(channels, num_channels, count, bytes, out);
}

void InterleaveSamplesScalar(const uint8_t* const* channels, size_t num_channels, size_t count,
                             size_t bytes, uint8_t* out) {
  if (num_channels == 1) {
    memcpy(out, channels[0], count * bytes);
    return;
  }
  const size_t pixel = num_channels * bytes;
  for (size_t c = 0; c < num_channels; ++c) {
    const uint8_t* in = channels[c];
    uint8_t* o = out + c * bytes;
    switch (bytes) {
      case 1:
        for (size_t i = 0; i < count; ++i) o[i * pixel] = in[i];
        break;
      case 2:
        for (size_t i = 0; i < count; ++i) memcpy(o + i * pixel, in + 2 * i, 2);
        break;
      default:
        for (size_t i = 0; i < count; ++i) memcpy(o + i * pixel, in + 4 * i, 4);
        break;
    }
  }
}

void SwapSampleBytes(uint8_t* data, size_t count, size_t bytes) {
  if (bytes == 2) {
    for (size_t i = 0; i < count; ++i) std::swap(data[2 * i], data[2 * i + 1]);
  } else if (bytes == 4) {
    for (size_t i = 0; i < count; ++i) {
      std::swap(data[4 * i], data[4 * i + 3]);
      std::swap(data[4 * i + 1], data[4 * i + 2]);
    }
  }
}

}  // namespace vog
#endif  // HWY_ONCE
