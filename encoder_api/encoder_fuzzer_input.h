// SPDX-License-Identifier: BSD-3-Clause
// The input of the encoder fuzz target: a header of settings (picture,
// coding, frame options) and the bytes the samples are drawn from, with
// the samples each channel must decode to when the frame is lossless.
#ifndef ENCODER_API_ENCODER_FUZZER_INPUT_H_
#define ENCODER_API_ENCODER_FUZZER_INPUT_H_

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <vog/encode.h>

namespace vog {
namespace testing {

// Settings of one fuzz input, read from its first kHeaderSize bytes (the
// layout is the table in Fields below); Header() writes them back, so that
// seeds are written as settings.
struct EncoderFuzzCase {
  static constexpr size_t kHeaderSize = 14;
  // An option the input leaves at the encoder's default (not set at all).
  static constexpr int64_t kLeave = INT64_MIN;
  // A few thousand pixels, in any shape up to frames wide enough to be
  // coded one DC group at a time.
  static constexpr uint64_t kMaxPixels = 4096;
  static constexpr uint32_t kMaxSide = 4096;

  uint32_t xsize = 1, ysize = 1;
  // Picture: sample type (0 uint8, 1 uint16, 2 float16, 3 float32), grey,
  // an alpha channel (interleaved, or in a buffer of its own), up to three
  // more extra channels (types from kExtraTypes), premultiplied alpha.
  uint32_t type = 0;
  bool grey = false, alpha = false, alpha_own_buffer = false, premultiplied = false;
  uint32_t num_other_extra = 0;
  uint32_t extra_types[3] = {0, 0, 0};
  // Bit depth (see ColourDepth), read from the codestream's depth rather
  // than the type's range, extra-channel depth (see ExtraDepth), samples
  // taken as the bytes give them (any value, NaN included) rather than
  // values the depth can hold, big-endian buffers.
  uint32_t depth_index = 7;
  bool from_codestream = false;
  uint32_t extra_depth = 0;
  bool raw_samples = false, big_endian = false;
  // Coding.
  bool lossless = false;
  uint32_t distance_step = 5;
  uint32_t effort_code = 6;
  bool container = false, use_runner = false, xyb = false;
  uint32_t simd_target = 0;
  // Frame options, as their codes (see the tables in Fields).
  uint32_t decoding_speed = 7, modular = 0, gaborish = 0, epf = 0, resampling = 0,
           ec_resampling = 0, keep_invisible = 0, photon_noise = 0, noise = 0, patches = 0,
           dots = 0, progressive_dc = 0, responsive = 0, two_pass_ac = 0, three_pass_ac = 0,
           centre_first = 0, predictor = 0, buffering = 0, small_groups = 0;

  static constexpr VogExtraChannelType kExtraTypes[4] = {
      VOG_EXTRA_CHANNEL_DEPTH, VOG_EXTRA_CHANNEL_SPOT_COLOR, VOG_EXTRA_CHANNEL_ALPHA,
      VOG_EXTRA_CHANNEL_SELECTION_MASK};

  // The code of 0 in the tri-state fields (see TriState).
  static constexpr uint32_t kTriStateOff = 2;

  int Effort() const { return 1 + static_cast<int>(effort_code % 9); }
  // 0.1 to 25 in steps of 0.2.
  float Distance() const {
    return std::min(25.0f, 0.1f + 0.2f * static_cast<float>(distance_step));
  }
  float PhotonNoise() const {
    static constexpr float kIso[8] = {0, 0, 100, 800, 1600, 12800, 1e5f, 1e9f};
    return kIso[photon_noise & 7];
  }
  // -1, 0 or 1, or left.
  static int64_t TriState(uint32_t code) { return code == 0 ? kLeave : int64_t{code} - 2; }
  static int64_t Resampling(uint32_t code) {
    static constexpr int64_t kFactors[8] = {kLeave, -1, 1, 2, 4, 8, kLeave, kLeave};
    return kFactors[code & 7];
  }
  int64_t DecodingSpeed() const { return decoding_speed <= 4 ? decoding_speed : kLeave; }
  int64_t Epf() const { return epf == 0 || epf > 5 ? kLeave : int64_t{epf} - 2; }
  int64_t ProgressiveDc() const {
    return progressive_dc == 0 ? kLeave : int64_t{progressive_dc} - 1;
  }
  int64_t Predictor() const { return predictor == 0 ? kLeave : int64_t{predictor} - 1; }
  int64_t Buffering() const {
    static constexpr int64_t kValues[4] = {kLeave, 0, 2, 3};
    return kValues[buffering & 3];
  }
  int64_t Flag(uint32_t on) const { return on != 0 ? 1 : kLeave; }

  // Colour depth (bits, exponent bits): for integer types 1 to 16 bits; for
  // float types integer depths, then float formats (the last, with one
  // exponent bit, cannot be coded).
  void ColourDepth(uint32_t* bits, uint32_t* exponent_bits) const {
    static constexpr uint32_t kIntegerBits[8] = {8, 10, 12, 16, 1, 5, 14, 9};
    static constexpr uint32_t kFloat[8][2] = {{32, 8}, {16, 5}, {24, 8}, {16, 8},
                                              {20, 6}, {12, 4}, {32, 6}, {16, 1}};
    const uint32_t d = depth_index & 15;
    if (type < 2) {
      *bits = 1 + d;
      *exponent_bits = 0;
    } else if (d < 8) {
      *bits = kIntegerBits[d];
      *exponent_bits = 0;
    } else {
      *bits = kFloat[d - 8][0];
      *exponent_bits = kFloat[d - 8][1];
    }
  }
  // Extra-channel depth: the colour's, 8 bits, 1 bit, or 16 bits (half
  // floats for float types).
  void ExtraDepth(uint32_t* bits, uint32_t* exponent_bits) const {
    switch (extra_depth & 3) {
      case 0:
        ColourDepth(bits, exponent_bits);
        return;
      case 1:
        *bits = 8;
        *exponent_bits = 0;
        return;
      case 2:
        *bits = 1;
        *exponent_bits = 0;
        return;
      default:
        *bits = 16;
        *exponent_bits = type < 2 ? 0 : 5;
        return;
    }
  }

  // Reads the settings; false when the input is too short for them.
  bool Parse(const uint8_t* data, size_t size) {
    if (size < kHeaderSize) return false;
    uint8_t header[kHeaderSize];
    memcpy(header, data, kHeaderSize);
    Fields(header, [](uint8_t* byte, int shift, int bits, uint32_t* value) {
      *value = (*byte >> shift) & ((1u << bits) - 1);
    });
    // Sizes from 16-bit fields: 12 bits shifted right by the top 3, so
    // that small pictures (short runs) are common and any width up to
    // kMaxSide is reached, then a height that keeps the picture within
    // kMaxPixels.
    const auto side = [](uint32_t field) { return (field & 0xFFF) >> (field >> 13); };
    xsize = 1 + side(data[0] | (uint32_t{data[1]} << 8));
    const uint32_t max_height =
        static_cast<uint32_t>(std::min<uint64_t>(kMaxSide, kMaxPixels / xsize));
    ysize = 1 + side(data[2] | (uint32_t{data[3]} << 8)) % max_height;
    return true;
  }

  // The header bytes that Parse reads back as these settings.
  std::vector<uint8_t> Header() const {
    std::vector<uint8_t> header(kHeaderSize, 0);
    EncoderFuzzCase copy = *this;
    copy.Fields(header.data(), [](uint8_t* byte, int shift, int bits, uint32_t* value) {
      *byte = static_cast<uint8_t>(*byte | ((*value & ((1u << bits) - 1)) << shift));
    });
    header[0] = static_cast<uint8_t>(xsize - 1);
    header[1] = static_cast<uint8_t>((xsize - 1) >> 8);
    header[2] = static_cast<uint8_t>(ysize - 1);
    header[3] = static_cast<uint8_t>((ysize - 1) >> 8);
    return header;
  }

 private:
  // The layout: each field's byte, shift and width, visited in one order
  // for reading and writing. Bytes 0 to 3 hold the sizes.
  template <typename Visit>
  void Fields(uint8_t* bytes, Visit visit) {
    uint32_t flags[12];
    const auto field = [&](int byte, int shift, int bits, uint32_t* value) {
      visit(&bytes[byte], shift, bits, value);
    };
    const auto flag = [&](int byte, int shift, bool* value, uint32_t* scratch) {
      *scratch = *value ? 1 : 0;
      visit(&bytes[byte], shift, 1, scratch);
      *value = *scratch != 0;
    };
    field(4, 0, 2, &type);
    flag(4, 2, &grey, &flags[0]);
    flag(4, 3, &alpha, &flags[1]);
    flag(4, 4, &alpha_own_buffer, &flags[2]);
    field(4, 5, 2, &num_other_extra);
    flag(4, 7, &premultiplied, &flags[3]);
    field(5, 0, 4, &depth_index);
    flag(5, 4, &from_codestream, &flags[4]);
    field(5, 5, 2, &extra_depth);
    flag(5, 7, &raw_samples, &flags[5]);
    field(6, 0, 7, &distance_step);
    flag(6, 7, &lossless, &flags[6]);
    field(7, 0, 4, &effort_code);
    field(7, 4, 3, &decoding_speed);
    flag(7, 7, &container, &flags[7]);
    field(8, 0, 2, &modular);
    field(8, 2, 2, &gaborish);
    field(8, 4, 3, &epf);
    flag(8, 7, &use_runner, &flags[8]);
    field(9, 0, 3, &resampling);
    field(9, 3, 3, &ec_resampling);
    field(9, 6, 2, &keep_invisible);
    field(10, 0, 3, &photon_noise);
    field(10, 3, 2, &noise);
    field(10, 5, 2, &patches);
    field(10, 7, 1, &dots);
    field(11, 0, 2, &progressive_dc);
    field(11, 2, 2, &responsive);
    field(11, 4, 1, &two_pass_ac);
    field(11, 5, 1, &three_pass_ac);
    field(11, 6, 1, &centre_first);
    flag(11, 7, &xyb, &flags[9]);
    field(12, 0, 4, &predictor);
    field(12, 4, 2, &buffering);
    flag(12, 6, &big_endian, &flags[10]);
    field(12, 7, 1, &small_groups);
    for (int i = 0; i < 3; ++i) field(13, 2 * i, 2, &extra_types[i]);
    field(13, 6, 2, &simd_target);
  }
};

// Half-float bits of `v` (to nearest), and the value of half-float bits
// (infinities and NaN as such).
inline uint16_t HalfBits(float v) {
  uint32_t f;
  memcpy(&f, &v, 4);
  const uint16_t sign = static_cast<uint16_t>((f >> 16) & 0x8000);
  const double a = fabs(static_cast<double>(v));
  if (!(a < 65520.0)) return static_cast<uint16_t>(sign | (a != a ? 0x7E00 : 0x7C00));
  if (a < ldexp(1.0, -14)) return static_cast<uint16_t>(sign | lround(a * ldexp(1.0, 24)));
  int e;
  const double m = frexp(a, &e);  // a = m × 2^e, m in [0.5, 1)
  long mantissa = lround((2 * m - 1) * 1024);
  if (mantissa == 1024) {
    mantissa = 0;
    ++e;
  }
  return static_cast<uint16_t>(sign | ((e - 1 + 15) << 10) | mantissa);
}

inline float HalfValue(uint16_t h) {
  const int exponent = (h >> 10) & 31;
  const int mantissa = h & 1023;
  double a;
  if (exponent == 31) {
    a = mantissa == 0 ? INFINITY : NAN;
  } else if (exponent == 0) {
    a = ldexp(mantissa, -24);
  } else {
    a = ldexp(1024 + mantissa, exponent - 25);
  }
  return static_cast<float>((h & 0x8000) != 0 ? -a : a);
}

inline uint32_t FloatBits(float v) {
  uint32_t bits;
  memcpy(&bits, &v, 4);
  return bits;
}

// Whether finite `v` is a value of the float format of `bits` bits with
// `exponent_bits` exponent bits (IEEE-like: bias 2^(e-1) - 1, subnormals,
// the top exponent reserved).
inline bool FitsFloatFormat(float v, uint32_t bits, uint32_t exponent_bits) {
  if (!isfinite(v)) return false;
  if (v == 0.0f) return true;
  const int mantissa_bits = static_cast<int>(bits) - static_cast<int>(exponent_bits) - 1;
  if (exponent_bits < 2 || mantissa_bits < 1) return false;
  const int bias = (1 << (exponent_bits - 1)) - 1;
  int e;
  frexp(fabs(static_cast<double>(v)), &e);
  --e;  // |v| = 1.f × 2^e
  if (e > bias) return false;
  // The smallest step at v's exponent (subnormals share the lowest one).
  const int step = std::max(e, 1 - bias) - mantissa_bits;
  const double scaled = ldexp(fabs(static_cast<double>(v)), -step);
  return scaled == floor(scaled);
}

// The bytes the samples are drawn from, taken in turn and from the start
// again when they run out (zeros when there are none).
class SampleBytes {
 public:
  SampleBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Next() {
    if (size_ == 0) return 0;
    const uint8_t b = data_[pos_];
    pos_ = pos_ + 1 == size_ ? 0 : pos_ + 1;
    return b;
  }
  // `bits` bits (1 to 32) from the next whole bytes, least significant first.
  uint32_t Take(uint32_t bits) {
    uint64_t v = 0;
    for (uint32_t i = 0; i * 8 < bits; ++i) v |= uint64_t{Next()} << (8 * i);
    return static_cast<uint32_t>(bits >= 32 ? v : v & ((uint64_t{1} << bits) - 1));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// One channel as the decoder must give it back: the samples of a decoded
// buffer from `offset` in steps of `step`, each the integer the input held
// (integer types), its level (float input of an integer depth) or its
// float bits (float depths); only samples marked `checked` count.
struct ExpectedChannel {
  size_t offset = 0, step = 1;
  uint32_t bits = 8, exponent_bits = 0;
  std::vector<uint32_t> code;
  std::vector<uint8_t> checked;
  // Input samples of exactly 0 (for alpha channels: invisible pixels).
  std::vector<uint8_t> zero;

  bool Matches(const std::vector<uint8_t>& buffer, const VogPixelFormat& format) const {
    const size_t sample_bytes = format.data_type == VOG_DATA_TYPE_UINT8    ? 1
                                : format.data_type == VOG_DATA_TYPE_UINT16 ? 2
                                                                           : 4;
    if (buffer.size() < code.size() * step * sample_bytes) return false;
    for (size_t i = 0; i < code.size(); ++i) {
      if (!checked[i]) continue;
      const uint8_t* p = buffer.data() + (i * step + offset) * sample_bytes;
      uint32_t got;
      if (sample_bytes == 1) {
        got = p[0];
      } else if (sample_bytes == 2) {
        uint16_t v;
        memcpy(&v, p, 2);
        got = v;
      } else {
        float v;
        memcpy(&v, p, 4);
        if (exponent_bits != 0) {
          got = FloatBits(v);
        } else {
          const double level = static_cast<double>(v) * ((uint64_t{1} << bits) - 1);
          if (!(level >= -0.5 && level < 4294967295.0)) return false;
          got = static_cast<uint32_t>(llround(level));
        }
      }
      if (got != code[i]) return false;
    }
    return true;
  }
};

// How the samples of one channel are given and held.
struct ChannelSampling {
  uint32_t type = 0;  // as EncoderFuzzCase::type
  uint32_t bits = 8, exponent_bits = 0;
  bool from_codestream = false, raw = false, big_endian = false;
  // Integer samples read at the type's range come back as the levels they
  // are coded as (the decoder's output at the codestream's depth).
  bool expect_levels = false;
};

// Draws one sample of `channel` from `in` into `out` (the buffer's bytes) and
// appends what it must decode to to `expected`.
inline void DrawSample(const ChannelSampling& channel, SampleBytes* in, uint8_t* out,
                       ExpectedChannel* expected) {
  const uint32_t b = std::min<uint32_t>(channel.bits, 31);
  const uint64_t levels = (uint64_t{1} << b) - 1;
  uint32_t code = 0;
  bool checked = false;
  bool zero = false;
  size_t size;
  uint32_t stored;
  if (channel.type < 2) {
    // Integer samples of `type_bits`, maximum `max`.
    const uint32_t type_bits = channel.type == 0 ? 8 : 16;
    const uint64_t max = (uint64_t{1} << type_bits) - 1;
    uint64_t s;
    if (channel.raw || channel.exponent_bits != 0) {
      s = in->Take(type_bits);
    } else {
      const uint64_t k = in->Take(b);
      // On the depth's grid of the type's range, unless the depth is
      // finer than the type.
      s = channel.from_codestream || b >= type_bits ? k & max : (2 * k * max + levels) / (2 * levels);
    }
    code = static_cast<uint32_t>(s);
    if (channel.expect_levels && !channel.from_codestream) {
      code = static_cast<uint32_t>((2 * s * levels + max) / (2 * max));
    }
    if (channel.exponent_bits == 0) {
      if (channel.from_codestream) {
        checked = s <= levels;
      } else if (b >= type_bits) {
        checked = true;
      } else {
        // Only samples on the depth's grid can come back exactly.
        const uint64_t k = (2 * s * levels + max) / (2 * max);
        checked = (2 * k * max + levels) / (2 * levels) == s;
      }
    }
    zero = s == 0;
    size = type_bits / 8;
    stored = static_cast<uint32_t>(s);
  } else {
    float v;
    if (channel.raw) {
      if (channel.type == 2) {
        v = HalfValue(static_cast<uint16_t>(in->Take(16)));
      } else {
        const uint32_t f = in->Take(32);
        memcpy(&v, &f, 4);
      }
    } else if (channel.exponent_bits == 0) {
      v = static_cast<float>(static_cast<double>(in->Take(b)) / static_cast<double>(levels));
    } else {
      // A value of both the depth's format and the type's: the narrower
      // exponent and mantissa of the two.
      const uint32_t type_exponent = channel.type == 2 ? 5 : 8;
      const uint32_t type_mantissa = channel.type == 2 ? 10 : 23;
      const uint32_t e = std::max<uint32_t>(1, std::min(channel.exponent_bits, type_exponent));
      const int m_signed = static_cast<int>(channel.bits) - static_cast<int>(channel.exponent_bits) - 1;
      const uint32_t m =
          std::min<uint32_t>(type_mantissa, static_cast<uint32_t>(std::max(m_signed, 1)));
      const uint32_t fields = in->Take(1 + e + m);
      const uint32_t mantissa = fields & ((1u << m) - 1);
      uint32_t exponent = (fields >> m) & ((1u << e) - 1);
      if (exponent == (1u << e) - 1) --exponent;  // finite values only
      const int bias = (1 << (e - 1)) - 1;
      double a = exponent == 0 ? ldexp(mantissa, 1 - bias - static_cast<int>(m))
                               : ldexp((uint64_t{1} << m) + mantissa,
                                       static_cast<int>(exponent) - bias - static_cast<int>(m));
      if (((fields >> (m + e)) & 1) != 0) a = -a;
      v = static_cast<float>(a);
    }
    if (channel.type == 2) v = HalfValue(HalfBits(v));
    if (channel.exponent_bits == 0) {
      const double level = static_cast<double>(v) * static_cast<double>(levels);
      const double nearest = floor(level + 0.5);
      checked = isfinite(v) && level >= 0 && level <= static_cast<double>(levels) &&
                fabs(level - nearest) < 0.25;
      code = checked ? static_cast<uint32_t>(nearest) : 0;
    } else {
      checked = FitsFloatFormat(v, channel.bits, channel.exponent_bits);
      code = FloatBits(v);
    }
    zero = v == 0.0f;
    size = channel.type == 2 ? 2 : 4;
    stored = channel.type == 2 ? HalfBits(v) : FloatBits(v);
  }
  for (size_t i = 0; i < size; ++i) {
    out[channel.big_endian ? size - 1 - i : i] = static_cast<uint8_t>(stored >> (8 * i));
  }
  expected->code.push_back(code);
  expected->checked.push_back(checked ? 1 : 0);
  expected->zero.push_back(zero ? 1 : 0);
}

// One extra channel of the picture: how it is described, its buffer
// (unless it is the interleaved alpha) and what it must decode to.
struct FuzzChannel {
  VogExtraChannelInfo info = {};
  bool in_colour_buffer = false;
  std::vector<uint8_t> input;
  ExpectedChannel expected;
};

// The picture of one fuzz input, and what the decoder must give back.
struct FuzzPicture {
  VogBasicInfo info = {};
  VogPixelFormat format = {}, extra_format = {};
  std::vector<uint8_t> colour;
  // One per channel of `format`, interleaved alpha included.
  std::vector<ExpectedChannel> colour_expected;
  std::vector<FuzzChannel> extra;
  // The decoder's output formats: the input's channels and integer type,
  // float32 for float input; the bit depth read as the input's was (but
  // see LevelsAreOutputLevels).
  VogPixelFormat output_format = {}, output_extra_format = {};
  VogBitDepth output_depth = {VOG_BIT_DEPTH_FROM_PIXEL_FORMAT, 0, 0};

  // Whether integer samples coded at `bits` are values of their type's
  // range: the levels of 1, 2, 4 and 8 bits are values of both ranges
  // (2^bits - 1 divides 255), and 16 bits hold 8-bit samples as multiples
  // of 257. Other levels lie between two values, where the decoder's
  // conversion need not
  // take them to the nearest: it dithers 8-bit outputs by up to half a
  // step, and computes in single precision, which may leave a level of
  // many bits on the wrong side of a half 16-bit step. Samples read at the
  // type's range from pictures of such depths are compared elsewhere:
  // 8-bit ones at 8 bits in 16-bit buffers (no dither, and every level
  // that comes back to 8 bits is well clear of a half), 16-bit ones as
  // the levels they are coded as, at the codestream's depth.
  static bool LevelsAreOutputLevels(uint32_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
  }

  static FuzzPicture Make(const EncoderFuzzCase& c, const uint8_t* data, size_t size) {
    FuzzPicture p;
    VogEncoderInitBasicInfo(&p.info);
    p.info.xsize = c.xsize;
    p.info.ysize = c.ysize;
    ChannelSampling colour;
    colour.type = c.type;
    colour.from_codestream = c.from_codestream;
    colour.raw = c.raw_samples;
    colour.big_endian = c.big_endian;
    c.ColourDepth(&colour.bits, &colour.exponent_bits);
    ChannelSampling extra = colour;
    c.ExtraDepth(&extra.bits, &extra.exponent_bits);
    p.info.bits_per_sample = colour.bits;
    p.info.exponent_bits_per_sample = colour.exponent_bits;
    p.info.num_color_channels = c.grey ? 1 : 3;
    p.info.uses_stored_profile = c.lossless || !c.xyb ? 1 : 0;
    const uint32_t num_extra = (c.alpha ? 1 : 0) + c.num_other_extra;
    p.info.num_extra_channels = num_extra;
    if (c.alpha) {
      p.info.alpha_bits = extra.bits;
      p.info.alpha_exponent_bits = extra.exponent_bits;
      p.info.alpha_premultiplied = c.premultiplied ? 1 : 0;
    }
    static constexpr VogDataType kTypes[4] = {VOG_DATA_TYPE_UINT8, VOG_DATA_TYPE_UINT16,
                                              VOG_DATA_TYPE_FLOAT16, VOG_DATA_TYPE_FLOAT32};
    const VogEndianness endianness = c.big_endian ? VOG_ENDIAN_BIG : VOG_ENDIAN_NATIVE;
    const bool interleaved_alpha = c.alpha && !c.alpha_own_buffer;
    const uint32_t channels = p.info.num_color_channels + (interleaved_alpha ? 1 : 0);
    p.format = {channels, kTypes[c.type], endianness, 0};
    p.extra_format = {1, kTypes[c.type], endianness, 0};
    const VogDataType out_type = c.type < 2 ? kTypes[c.type] : VOG_DATA_TYPE_FLOAT32;
    p.output_format = {channels, out_type, VOG_ENDIAN_NATIVE, 0};
    p.output_extra_format = {1, out_type, VOG_ENDIAN_NATIVE, 0};
    if (c.from_codestream && c.type < 2) p.output_depth.type = VOG_BIT_DEPTH_FROM_CODESTREAM;
    if (c.type < 2 && !c.from_codestream &&
        !(LevelsAreOutputLevels(colour.bits) &&
          (num_extra == 0 || LevelsAreOutputLevels(extra.bits)))) {
      if (c.type == 0) {
        p.output_format.data_type = VOG_DATA_TYPE_UINT16;
        p.output_extra_format.data_type = VOG_DATA_TYPE_UINT16;
        p.output_depth = {VOG_BIT_DEPTH_CUSTOM, 8, 0};
      } else {
        p.output_depth.type = VOG_BIT_DEPTH_FROM_CODESTREAM;
        colour.expect_levels = extra.expect_levels = true;
      }
    }

    for (uint32_t i = 0; i < num_extra; ++i) {
      FuzzChannel channel;
      const VogExtraChannelType kind =
          c.alpha && i == 0
              ? VOG_EXTRA_CHANNEL_ALPHA
              : EncoderFuzzCase::kExtraTypes[c.extra_types[i - (c.alpha ? 1 : 0)] & 3];
      VogEncoderInitExtraChannelInfo(kind, &channel.info);
      channel.info.bits_per_sample = extra.bits;
      channel.info.exponent_bits_per_sample = extra.exponent_bits;
      if (kind == VOG_EXTRA_CHANNEL_ALPHA)
        channel.info.alpha_premultiplied = p.info.alpha_premultiplied;
      channel.in_colour_buffer = interleaved_alpha && i == 0;
      channel.expected.bits = extra.bits;
      channel.expected.exponent_bits = extra.exponent_bits;
      p.extra.push_back(std::move(channel));
    }

    SampleBytes in(data, size);
    const size_t pixels = size_t{c.xsize} * c.ysize;
    const size_t sample_bytes = c.type == 0 ? 1 : c.type == 3 ? 4 : 2;
    p.colour.resize(pixels * channels * sample_bytes);
    p.colour_expected.resize(channels);
    for (uint32_t ch = 0; ch < channels; ++ch) {
      ExpectedChannel& e = p.colour_expected[ch];
      const bool is_alpha = ch == p.info.num_color_channels;
      e.offset = ch;
      e.step = channels;
      e.bits = is_alpha ? extra.bits : colour.bits;
      e.exponent_bits = is_alpha ? extra.exponent_bits : colour.exponent_bits;
    }
    for (size_t i = 0; i < pixels; ++i) {
      for (uint32_t ch = 0; ch < channels; ++ch) {
        const bool is_alpha = ch == p.info.num_color_channels;
        DrawSample(is_alpha ? extra : colour, &in,
                   p.colour.data() + (i * channels + ch) * sample_bytes, &p.colour_expected[ch]);
      }
    }
    for (FuzzChannel& channel : p.extra) {
      if (channel.in_colour_buffer) {
        // The interleaved alpha comes back in its own buffer as well.
        channel.expected = p.colour_expected[p.info.num_color_channels];
        channel.expected.offset = 0;
        channel.expected.step = 1;
        continue;
      }
      channel.input.resize(pixels * sample_bytes);
      for (size_t i = 0; i < pixels; ++i) {
        DrawSample(extra, &in, channel.input.data() + i * sample_bytes, &channel.expected);
      }
    }
    // Asked not to keep the colour of invisible pixels, the encoder may
    // change it where the first alpha channel is 0.
    if (EncoderFuzzCase::TriState(c.keep_invisible) == 0) {
      for (const FuzzChannel& channel : p.extra) {
        if (channel.info.type != VOG_EXTRA_CHANNEL_ALPHA) continue;
        for (uint32_t ch = 0; ch < p.info.num_color_channels; ++ch) {
          for (size_t i = 0; i < pixels; ++i) {
            if (channel.expected.zero[i]) p.colour_expected[ch].checked[i] = 0;
          }
        }
        break;
      }
    }
    return p;
  }
};

}  // namespace testing
}  // namespace vog

#endif  // ENCODER_API_ENCODER_FUZZER_INPUT_H_
