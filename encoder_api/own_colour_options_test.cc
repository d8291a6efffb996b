// SPDX-License-Identifier: BSD-3-Clause
// Lossy coding in the image's own colours under the option combinations
// that once wrote wrong pictures: each file decodes to the picture's size,
// close to the input (45 dB at distance 0.1), with its alpha exact.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <vog/encode.h>

#include "encoder_api/encoder_test_helpers.h"
#include "testing/pixel_decode.h"

namespace vog {
namespace testing {
namespace {

struct OptionCase {
  const char* name;
  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
  uint32_t channels;
  uint32_t bits;  // 8 or 16
  int effort;
  float distance;
  std::vector<std::pair<int32_t, int64_t>> options;
  // Least PSNR of the colour channels, in dB.
  double min_psnr;
};

void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }

constexpr uint32_t kXsize = 70, kYsize = 50;

bool HasAlpha(const OptionCase& c) { return c.channels == 2 || c.channels == 4; }

// Values in 0..1, interleaved: smooth colour with fine texture, and an alpha
// that never reaches 0 (so that no pixel is invisible and every colour
// sample counts).
std::vector<double> Values(const OptionCase& c) {
  const uint32_t colour = HasAlpha(c) ? c.channels - 1 : c.channels;
  std::vector<double> out(size_t{kXsize} * kYsize * c.channels);
  for (uint32_t y = 0; y < kYsize; ++y) {
    for (uint32_t x = 0; x < kXsize; ++x) {
      const double t = (((x * 73856093u) ^ (y * 19349663u)) >> 7 & 255) / 255.0 - 0.5;
      const double rgb[3] = {0.45 + 0.3 * sin(x / 9.0) * cos(y / 13.0) + 0.04 * t,
                             0.5 + 0.25 * cos((x + y) / 17.0) + 0.03 * t,
                             0.35 + 0.2 * sin(y / 6.0) + 0.05 * t};
      double* p = &out[(size_t{y} * kXsize + x) * c.channels];
      if (colour == 1) {
        p[0] = 0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2];
      } else {
        for (size_t i = 0; i < 3; ++i) p[i] = rgb[i];
      }
      if (HasAlpha(c)) p[colour] = ((x * 3 + y * 5) % 240 + 16) / 255.0;
    }
  }
  return out;
}

std::vector<uint8_t> Samples(const OptionCase& c, const std::vector<double>& values) {
  const uint32_t max_value = (1u << c.bits) - 1;
  std::vector<uint8_t> out(values.size() * (c.bits / 8));
  for (size_t i = 0; i < values.size(); ++i) {
    const uint32_t v = static_cast<uint32_t>(lround(values[i] * max_value));
    if (c.bits == 16) {
      const uint16_t s = static_cast<uint16_t>(v);
      memcpy(&out[2 * i], &s, 2);
    } else {
      out[i] = static_cast<uint8_t>(v);
    }
  }
  return out;
}

VogPixelFormat Format(const OptionCase& c) {
  return {c.channels, c.bits == 16 ? VOG_DATA_TYPE_UINT16 : VOG_DATA_TYPE_UINT8,
          VOG_ENDIAN_NATIVE, 0};
}

// The file of the case's picture in its own colours; empty, with a test
// failure, when a call fails.
Bytes Encode(const OptionCase& c, const std::vector<uint8_t>& samples) {
  EncoderPtr enc = NewEncoder();
  if (enc == nullptr) return {};
  VogBasicInfo info = BasicInfo(kXsize, kYsize);
  info.bits_per_sample = c.bits;
  info.num_color_channels = c.channels <= 2 ? 1 : 3;
  info.uses_stored_profile = VOG_TRUE;
  if (HasAlpha(c)) {
    info.num_extra_channels = 1;
    info.alpha_bits = c.bits;
  }
  EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogColorEncoding colour;
  VogColorEncodingSetToSRGB(&colour, c.channels <= 2 ? VOG_TRUE : VOG_FALSE);
  EXPECT_EQ(VogEncoderSetColorEncoding(enc.get(), &colour), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, c.effort),
            VOG_ENCODER_SUCCESS);
  EXPECT_EQ(VogEncoderSetFrameDistance(settings, c.distance), VOG_ENCODER_SUCCESS);
  for (const auto& [id, value] : c.options) {
    EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, id, value), VOG_ENCODER_SUCCESS) << id;
  }
  const VogPixelFormat format = Format(c);
  if (VogEncoderAddImageFrame(settings, &format, samples.data(), samples.size()) !=
      VOG_ENCODER_SUCCESS) {
    ADD_FAILURE() << "frame refused, error " << VogEncoderGetError(enc.get());
    return {};
  }
  VogEncoderCloseInput(enc.get());
  Bytes file;
  if (PullAll(enc.get(), &file) != VOG_ENCODER_SUCCESS) {
    ADD_FAILURE() << "encoding failed, error " << VogEncoderGetError(enc.get());
    return {};
  }
  return file;
}

class OwnColourOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OwnColourOptionsTest, DecodesCloseWithExactAlpha) {
  const OptionCase& c = GetParam();
  const std::vector<double> values = Values(c);
  const std::vector<uint8_t> samples = Samples(c, values);
  const Bytes file = Encode(c, samples);
  ASSERT_FALSE(file.empty());
  PixelDecodeOptions options;
  options.format = Format(c);
  const PixelDecodeResult result = DecodePixels(file, options);
  ASSERT_FALSE(result.events.empty());
  ASSERT_EQ(result.events.back(), VOG_DECODER_OK);
  EXPECT_EQ(result.info.xsize, kXsize);
  EXPECT_EQ(result.info.ysize, kYsize);
  ASSERT_EQ(result.frames.size(), 1u);
  const Bytes& pixels = result.frames[0].pixels;
  ASSERT_EQ(pixels.size(), samples.size());
  const uint32_t colour = HasAlpha(c) ? c.channels - 1 : c.channels;
  const double max_value = (1u << c.bits) - 1;
  double sum = 0;
  size_t wrong_alpha = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    uint32_t got, want;
    if (c.bits == 16) {
      uint16_t g, w;
      memcpy(&g, &pixels[2 * i], 2);
      memcpy(&w, &samples[2 * i], 2);
      got = g, want = w;
    } else {
      got = pixels[i], want = samples[i];
    }
    if (i % c.channels < colour) {
      const double e = (double(got) - double(want)) / max_value;
      sum += e * e;
    } else {
      wrong_alpha += got != want;
    }
  }
  const double n = double{kXsize} * kYsize * colour;
  const double psnr = sum == 0 ? 99 : 10 * log10(n / sum);
  EXPECT_GE(psnr, c.min_psnr) << file.size() << " bytes";
  EXPECT_EQ(wrong_alpha, 0u);
}

std::vector<OptionCase> Cases() {
  const int32_t kDc = VOG_OPTION_PROGRESSIVE_DC, kModular = VOG_OPTION_MODULAR;
  const int32_t kTransform = VOG_OPTION_COLOUR_TRANSFORM;
  return {
      // A grey image's YCbCr frame has its picture in Y, channel 1: its DC
      // frames code all three channels, not the first alone (Cb, 0).
      {"GreyDcFrame", 1, 8, 7, 0.1f, {{kDc, 1}}, 45},
      {"GreyTwoDcFrames", 1, 8, 3, 0.1f, {{kDc, 2}}, 45},
      {"Grey16DcFrame", 1, 16, 7, 0.1f, {{kDc, 1}}, 45},
      {"GreyAlphaTwoDcFrames", 2, 8, 7, 1.0f, {{kDc, 2}}, 40},
      {"GreyNoTransformDcFrame", 1, 8, 7, 0.1f, {{kDc, 1}, {kTransform, 1}}, 45},
      {"RgbTwoDcFrames", 3, 8, 7, 0.1f, {{kDc, 2}}, 45},
      // A grey image's modular frame has one colour channel: the alpha
      // after it takes its own (exact) step, not the colour's.
      {"GreyAlphaModular", 2, 8, 7, 1.0f, {{kModular, 1}}, 38},
      {"GreyAlpha16ModularResponsive", 2, 16, 3, 1.0f, {{kModular, 1}, {VOG_OPTION_RESPONSIVE, 1}},
       38},
  };
}

std::string CaseName(const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, OwnColourOptionsTest, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace testing
}  // namespace vog
