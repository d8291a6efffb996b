// SPDX-License-Identifier: BSD-3-Clause
// The quantisation steps of lossy modular frames are each channel's own: the
// colour comes back at the error its distance asks for whatever extra
// channels the image has (and whichever of them take channel palettes),
// extra channels coded exactly stay exact, and a lossy extra channel keeps
// the meaning of its samples. Grey and RGB, 8 and 16 bits, own colours and
// XYB.
#include <vog/encode.h>

#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/lossy_encode_helpers.h"

namespace vog {
namespace testing {
namespace {

constexpr uint32_t kSize = 64;
constexpr uint32_t kMax = 65535;

// What the extra channels hold. An alpha ramp and an alpha of three levels
// both take channel palettes when coded exactly.
enum class Extras { kNone, kAlphaRamp, kAlphaLevels, kAlphaAndDepth };

struct Picture16 {
  uint32_t colour = 1;
  uint32_t bits = 16;
  Extras extras = Extras::kNone;
  // Blue (RGB) holds three levels only.
  bool few_blues = false;
  // The colour is one grey: what is coded is the extra channels.
  bool flat_colour = false;
};

struct Request {
  Picture16 picture;
  bool xyb = false;
  bool modular = true;
  float distance = 1.0f;
  // Of the last extra channel; the others are exact.
  float last_extra_distance = 0.0f;
};

struct Planes {
  // Interleaved colour (and alpha) samples.
  std::vector<uint16_t> interleaved;
  // Extra channels after alpha, one plane each.
  std::vector<std::vector<uint16_t>> others;
};

uint32_t Channels(const Picture16& p) {
  return p.colour + (p.extras == Extras::kNone || p.extras == Extras::kAlphaAndDepth ? 0 : 1) +
         (p.extras == Extras::kAlphaAndDepth ? 1 : 0);
}

// Samples at 16 bits; pictures of fewer bits hold multiples of the unit that
// maps their range onto it.
Planes MakePlanes(const Picture16& p, uint32_t depth_planes) {
  const uint32_t unit = kMax / ((1u << p.bits) - 1);
  const std::vector<uint8_t> photo =
      MakePicture(::vog::testing::Picture::kPhoto, kSize, kSize, p.colour);
  const uint32_t channels = Channels(p);
  const bool alpha = p.extras != Extras::kNone;
  Planes planes;
  planes.interleaved.resize(size_t{kSize} * kSize * channels);
  planes.others.assign(depth_planes, std::vector<uint16_t>(size_t{kSize} * kSize));
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const size_t i = size_t{y} * kSize + x;
      for (uint32_t c = 0; c < p.colour; ++c) {
        double v = photo[i * p.colour + c] * 257.0;
        if (p.few_blues && c == 2) v = ((x / 20 + y / 20) % 3) * 32767.5;
        if (p.flat_colour) v = 32767.5;
        // Texture below 8 bits, for the 16-bit pictures.
        if (p.bits > 8 && !p.flat_colour) v += ((PictureHash(x, y, c + 5) & 15) - 7.5) * 3;
        v = std::min<double>(kMax, std::max(0.0, v));
        planes.interleaved[i * channels + c] = static_cast<uint16_t>(lround(v / unit) * unit);
      }
      if (alpha) {
        const uint32_t a = p.extras == Extras::kAlphaLevels
                               ? (1 + (x / 16 + y / 16) % 3) * (kMax / 3)
                               : (x + y) * kMax / (2 * kSize);
        planes.interleaved[i * channels + p.colour] = static_cast<uint16_t>(a / unit * unit);
      }
      for (uint32_t e = 0; e < depth_planes; ++e) {
        const uint32_t d = (x * 7 + y * 3 + e * 100) * kMax / (kSize * 10 + 300);
        planes.others[e][i] = static_cast<uint16_t>(d / unit * unit);
      }
    }
  }
  return planes;
}

struct Coded {
  size_t bytes = 0;
  double colour_psnr = 0;
  // Largest error of each extra channel, in 16-bit units.
  std::vector<int> extra_errors;
};

// Encodes and decodes `r` at effort 7 with `depth_planes` extra channels
// after alpha (depth maps).
Coded EncodeAndDecode(const Request& r, uint32_t depth_planes = 0) {
  const Picture16& p = r.picture;
  const bool alpha = p.extras != Extras::kNone && p.extras != Extras::kAlphaAndDepth;
  if (p.extras == Extras::kAlphaAndDepth) depth_planes = std::max(depth_planes, 1u);
  const bool first_is_alpha = alpha || p.extras == Extras::kAlphaAndDepth;
  Picture16 interleaved_picture = p;
  if (p.extras == Extras::kAlphaAndDepth) interleaved_picture.extras = Extras::kAlphaRamp;
  const Planes planes = MakePlanes(interleaved_picture, depth_planes);
  const uint32_t channels = Channels(interleaved_picture);
  const uint32_t extra_count = (first_is_alpha ? 1 : 0) + depth_planes;

  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(kSize, kSize);
  info.bits_per_sample = p.bits;
  info.num_color_channels = p.colour;
  info.num_extra_channels = extra_count;
  info.alpha_bits = first_is_alpha ? p.bits : 0;
  info.uses_stored_profile = r.xyb ? VOG_FALSE : VOG_TRUE;
  EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  for (uint32_t e = first_is_alpha ? 1 : 0; e < extra_count; ++e) {
    VogExtraChannelInfo extra;
    VogEncoderInitExtraChannelInfo(VOG_EXTRA_CHANNEL_DEPTH, &extra);
    extra.bits_per_sample = p.bits;
    EXPECT_EQ(VogEncoderSetExtraChannelInfo(enc.get(), e, &extra), VOG_ENCODER_SUCCESS);
  }
  VogColorEncoding colour;
  VogColorEncodingSetToSRGB(&colour, p.colour == 1 ? VOG_TRUE : VOG_FALSE);
  EXPECT_EQ(VogEncoderSetColorEncoding(enc.get(), &colour), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, 7), VOG_ENCODER_SUCCESS);
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_MODULAR, r.modular ? 1 : 0),
            VOG_ENCODER_SUCCESS);
  EXPECT_EQ(VogEncoderSetFrameDistance(settings, r.distance), VOG_ENCODER_SUCCESS);
  if (extra_count > 0) {
    EXPECT_EQ(VogEncoderSetExtraChannelDistance(settings, extra_count - 1, r.last_extra_distance),
              VOG_ENCODER_SUCCESS);
  }
  const VogPixelFormat format = {channels, VOG_DATA_TYPE_UINT16, VOG_ENDIAN_NATIVE, 0};
  const VogPixelFormat plane_format = {1, VOG_DATA_TYPE_UINT16, VOG_ENDIAN_NATIVE, 0};
  EXPECT_EQ(VogEncoderAddImageFrame(settings, &format, planes.interleaved.data(),
                                    planes.interleaved.size() * 2),
            VOG_ENCODER_SUCCESS);
  for (uint32_t e = 0; e < depth_planes; ++e) {
    EXPECT_EQ(VogEncoderSetExtraChannelBuffer(settings, &plane_format, planes.others[e].data(),
                                              planes.others[e].size() * 2,
                                              (first_is_alpha ? 1 : 0) + e),
              VOG_ENCODER_SUCCESS);
  }
  VogEncoderCloseInput(enc.get());
  std::vector<uint8_t> file;
  EXPECT_EQ(PullAll(enc.get(), &file), VOG_ENCODER_SUCCESS);

  Coded coded;
  coded.bytes = file.size();
  PixelDecodeOptions options;
  options.format = format;
  options.extra_buffers = extra_count > 0;
  options.extra_format = plane_format;
  const PixelDecodeResult result = DecodePixels(file, options);
  if (result.frames.size() != 1 || result.frames[0].extra_channels.size() != extra_count) {
    ADD_FAILURE() << "no frame with " << extra_count << " extra channels";
    return coded;
  }
  const DecodedFrame& frame = result.frames[0];
  auto plane = [](const std::vector<uint8_t>& bytes) {
    return reinterpret_cast<const uint16_t*>(bytes.data());
  };
  const uint16_t* decoded = plane(frame.pixels);
  const size_t pixels = size_t{kSize} * kSize;
  double sum = 0;
  for (size_t i = 0; i < pixels; ++i) {
    for (uint32_t c = 0; c < p.colour; ++c) {
      const double e = double(decoded[i * channels + c]) - planes.interleaved[i * channels + c];
      sum += e * e;
    }
  }
  coded.colour_psnr =
      sum == 0 ? 99 : 10 * log10(double(kMax) * kMax * double(pixels * p.colour) / sum);
  for (uint32_t e = 0; e < extra_count; ++e) {
    const uint16_t* out = plane(frame.extra_channels[e]);
    int worst = 0;
    for (size_t i = 0; i < pixels; ++i) {
      const int in = first_is_alpha && e == 0
                         ? planes.interleaved[i * channels + p.colour]
                         : planes.others[e - (first_is_alpha ? 1 : 0)][i];
      worst = std::max(worst, abs(int(out[i]) - in));
    }
    coded.extra_errors.push_back(worst);
  }
  return coded;
}

struct StepCase {
  const char* name;
  bool xyb;
  uint32_t colour;
  uint32_t bits;
  Extras extras;
};

class LossyModularStepsTest : public ::testing::TestWithParam<StepCase> {};

// With its extra channels coded exactly, the picture's colour is coded as it
// is without them: the same error within 0.5 dB, falling as the distance
// does, in about the bytes of the colour alone and of the extra channels
// alone (measured beside a flat colour). The extra channels come back exact.
TEST_P(LossyModularStepsTest, ColourStepsIgnoreTheExtraChannels) {
  const StepCase& t = GetParam();
  Request flat;
  flat.picture = {t.colour, t.bits, Extras::kNone, false, true};
  flat.xyb = t.xyb;
  const size_t flat_bytes = EncodeAndDecode(flat).bytes;
  flat.picture.extras = t.extras;
  const size_t extras_bytes = EncodeAndDecode(flat).bytes - flat_bytes;
  double previous_psnr = 1e9;
  for (float distance : {0.5f, 1.0f, 3.0f}) {
    SCOPED_TRACE(distance);
    Request without;
    without.picture = {t.colour, t.bits, Extras::kNone};
    without.xyb = t.xyb;
    without.distance = distance;
    Request with = without;
    with.picture.extras = t.extras;
    const Coded alone = EncodeAndDecode(without);
    const Coded coded = EncodeAndDecode(with);
    EXPECT_NEAR(coded.colour_psnr, alone.colour_psnr, 0.5);
    EXPECT_LT(coded.colour_psnr, previous_psnr);
    EXPECT_LT(coded.bytes, (alone.bytes + extras_bytes) * 5 / 4 + 64);
    for (size_t e = 0; e < coded.extra_errors.size(); ++e) {
      EXPECT_EQ(coded.extra_errors[e], 0) << "extra channel " << e;
    }
    previous_psnr = coded.colour_psnr;
  }
}

const StepCase kCases[] = {
    {"own_grey16_alpha_ramp", false, 1, 16, Extras::kAlphaRamp},
    {"own_grey16_alpha_levels", false, 1, 16, Extras::kAlphaLevels},
    {"own_grey8_alpha_levels", false, 1, 8, Extras::kAlphaLevels},
    {"own_rgb16_alpha_ramp", false, 3, 16, Extras::kAlphaRamp},
    {"own_rgb8_alpha_levels", false, 3, 8, Extras::kAlphaLevels},
    {"own_grey8_alpha_depth", false, 1, 8, Extras::kAlphaAndDepth},
    {"own_grey16_alpha_depth", false, 1, 16, Extras::kAlphaAndDepth},
    {"own_rgb16_alpha_depth", false, 3, 16, Extras::kAlphaAndDepth},
    {"xyb_grey16_alpha_levels", true, 1, 16, Extras::kAlphaLevels},
    {"xyb_rgb8_alpha_depth", true, 3, 8, Extras::kAlphaAndDepth},
};

INSTANTIATE_TEST_SUITE_P(Pictures, LossyModularStepsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                           return std::string(info.param.name);
                         });

// A colour channel of few values (blue in three levels) does not make the
// others lossless, nor is it coded as indices quantised into other values:
// the error falls with the distance and stays moderate at the largest.
TEST(LossyModularStepsTest, AColourChannelOfFewValuesKeepsTheDistance) {
  for (uint32_t bits : {8u, 16u}) {
    SCOPED_TRACE(bits);
    double previous_psnr = 1e9;
    for (float distance : {0.5f, 1.0f, 3.0f}) {
      SCOPED_TRACE(distance);
      Request r;
      r.picture = {3, bits, Extras::kNone, true};
      r.distance = distance;
      const Coded coded = EncodeAndDecode(r);
      EXPECT_LT(coded.colour_psnr, previous_psnr);
      EXPECT_GT(coded.colour_psnr, 28.0);
      previous_psnr = coded.colour_psnr;
    }
  }
}

// A lossy alpha that takes a channel palette when exact keeps the meaning of
// its samples at its own distance: its error is a few levels, not a jump to
// another palette entry, and the colour does not change with it.
TEST(LossyModularStepsTest, ALossyAlphaOfFewValuesStaysClose) {
  for (Extras extras : {Extras::kAlphaRamp, Extras::kAlphaLevels}) {
    for (uint32_t bits : {8u, 16u}) {
      SCOPED_TRACE(::testing::Message() << "bits " << bits << " levels "
                                      << (extras == Extras::kAlphaLevels));
      Request r;
      r.picture = {1, bits, extras};
      r.distance = 1.0f;
      r.last_extra_distance = 2.0f;
      const Coded lossy = EncodeAndDecode(r);
      r.last_extra_distance = 0.0f;
      const Coded exact = EncodeAndDecode(r);
      ASSERT_EQ(lossy.extra_errors.size(), 1u);
      EXPECT_LT(lossy.extra_errors[0], 2048);
      EXPECT_NEAR(lossy.colour_psnr, exact.colour_psnr, 0.5);
    }
  }
}

// The squeeze of three or more extra channels beside a VarDCT colour ends
// with the residuals of extra channels 1 and 2; an exact one stays exact
// when another is lossy.
TEST(LossyModularStepsTest, ExactExtraChannelsOfVarDctFramesStayExact) {
  for (bool xyb : {true, false}) {
    SCOPED_TRACE(xyb);
    Request r;
    r.picture = {3, 8, Extras::kNone};
    r.xyb = xyb;
    r.modular = false;
    r.last_extra_distance = 2.0f;
    const Coded coded = EncodeAndDecode(r, 3);
    ASSERT_EQ(coded.extra_errors.size(), 3u);
    EXPECT_EQ(coded.extra_errors[0], 0);
    EXPECT_EQ(coded.extra_errors[1], 0);
    EXPECT_GT(coded.extra_errors[2], 0);
  }
}

}  // namespace
}  // namespace testing
}  // namespace vog
