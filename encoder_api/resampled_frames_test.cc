// SPDX-License-Identifier: BSD-3-Clause
// Frames and extra channels coded at a quarter or an eighth of their size:
// the image header carries the encoder's 4× and 8× kernels (or the caller's),
// the decoder enlarges the frames back to their size close to a smooth
// input, and a flat picture stays flat.
#include <vog/encode.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/bit_reader.h"
#include "core/fields.h"
#include "core/image_headers.h"
#include "encode_lossy/upsampling_weights.h"
#include "testing/lossy_encode_helpers.h"

namespace vog {
namespace testing {
namespace {

constexpr uint32_t kXsize = 136, kYsize = 100;

// Smooth colour (periods of 100 pixels and more), with a linear alpha ramp
// as the fourth channel.
std::vector<uint8_t> SmoothPicture(uint32_t channels, bool flat) {
  std::vector<uint8_t> out(size_t{kXsize} * kYsize * channels);
  for (uint32_t y = 0; y < kYsize; ++y) {
    for (uint32_t x = 0; x < kXsize; ++x) {
      const double v[4] = {
          0.5 + 0.3 * sin(x / 23.0) * cos(y / 19.0), 0.45 + 0.25 * cos((x + 2.0 * y) / 31.0),
          0.4 + 0.2 * sin((x - y) / 27.0), 0.1 + 0.8 * (x + y) / double(kXsize + kYsize)};
      const double flat_value[4] = {0.3, 0.6, 0.8, 0.5};
      for (uint32_t c = 0; c < channels; ++c) {
        const double s = flat ? flat_value[c] : v[c];
        out[(size_t{y} * kXsize + x) * channels + c] = static_cast<uint8_t>(s * 255 + 0.5);
      }
    }
  }
  return out;
}

struct ResampledCase {
  const char* name;
  // Modular frames coded exactly at their small size.
  bool modular_lossless = false;
  int64_t resampling = 1;
  int64_t ec_resampling = -1;
  bool alpha = false;
  bool flat = false;
  int64_t progressive_dc = -1;
  // Least colour PSNR; largest alpha error.
  double min_psnr = 30;
  int max_alpha_error = 3;
};

std::vector<uint8_t> Encode(const ResampledCase& t, int64_t mode4 = -2) {
  EncoderPtr enc = NewEncoder();
  const uint32_t channels = t.alpha ? 4 : 3;
  VogBasicInfo info = BasicInfo(kXsize, kYsize);
  info.num_extra_channels = t.alpha ? 1 : 0;
  info.alpha_bits = t.alpha ? 8 : 0;
  info.uses_stored_profile = t.modular_lossless ? VOG_TRUE : VOG_FALSE;
  EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogColorEncoding colour;
  VogColorEncodingSetToSRGB(&colour, VOG_FALSE);
  EXPECT_EQ(VogEncoderSetColorEncoding(enc.get(), &colour), VOG_ENCODER_SUCCESS);
  if (mode4 != -2) {
    EXPECT_EQ(VogEncoderSetUpsamplingMode(enc.get(), 4, mode4), VOG_ENCODER_SUCCESS);
  }
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  if (t.modular_lossless) {
    // Modular at distance 0: the small frame's samples are coded exactly.
    // Lossless settings refuse resampling, which would not give back the
    // input's samples.
    EXPECT_EQ(VogEncoderSetFrameDistance(settings, 0.0f), VOG_ENCODER_SUCCESS);
    EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_MODULAR, 1),
              VOG_ENCODER_SUCCESS);
  }
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_RESAMPLING, t.resampling),
            VOG_ENCODER_SUCCESS);
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EXTRA_CHANNEL_RESAMPLING,
                                             t.ec_resampling),
            VOG_ENCODER_SUCCESS);
  EXPECT_EQ(
      VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_PROGRESSIVE_DC, t.progressive_dc),
      VOG_ENCODER_SUCCESS);
  const std::vector<uint8_t> pixels = SmoothPicture(channels, t.flat);
  const VogPixelFormat format = {channels, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  EXPECT_EQ(VogEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()),
            VOG_ENCODER_SUCCESS);
  VogEncoderCloseInput(enc.get());
  std::vector<uint8_t> file;
  EXPECT_EQ(PullAll(enc.get(), &file), VOG_ENCODER_SUCCESS) << VogEncoderGetError(enc.get());
  return file;
}

// The custom transform data of a bare codestream, read by the decoder's
// header reader.
bool ReadTransformData(const std::vector<uint8_t>& file, CustomTransformData* out) {
  if (file.size() < 2 || file[0] != 0xFF || file[1] != 0x0A) return false;
  BitReader reader(file.data(), file.size());
  reader.SkipBits(16);
  CodestreamMetadata md;
  bool ok = ReadBundle(&reader, &md.size).ok() && ReadBundle(&reader, &md.image_metadata).ok();
  out->xyb_encoded = md.image_metadata.xyb_encoded;
  ok = ok && ReadBundle(&reader, out).ok();
  return reader.Close().ok() && ok;
}

class ResampledFramesTest : public ::testing::TestWithParam<ResampledCase> {};

TEST_P(ResampledFramesTest, DecodesToFullSizeCloseToTheInput) {
  const ResampledCase& t = GetParam();
  const std::vector<uint8_t> file = Encode(t);
  ASSERT_FALSE(file.empty());
  const uint32_t channels = t.alpha ? 4 : 3;
  PixelDecodeOptions options;
  options.format = {channels, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  const PixelDecodeResult result = DecodePixels(file, options);
  ASSERT_EQ(result.events.back(), VOG_DECODER_OK);
  ASSERT_EQ(result.frames.size(), 1u);
  EXPECT_EQ(result.info.xsize, kXsize);
  EXPECT_EQ(result.info.ysize, kYsize);
  const std::vector<uint8_t> pixels = SmoothPicture(channels, t.flat);
  const std::vector<uint8_t>& decoded = result.frames[0].pixels;
  ASSERT_EQ(decoded.size(), pixels.size());
  if (t.flat) {
    // Lossless modular frames come back exactly flat. Lossy ones are read
    // as floats (their 8-bit output is dithered) and stay within two and a
    // half 8-bit steps of the input: the lossy coding of this flat picture
    // unresampled varies as much.
    if (t.modular_lossless) {
      EXPECT_EQ(decoded, pixels);
      return;
    }
    options.format.data_type = VOG_DATA_TYPE_FLOAT32;
    const PixelDecodeResult floats = DecodePixels(file, options);
    ASSERT_EQ(floats.events.back(), VOG_DECODER_OK);
    const std::vector<uint8_t>& bytes = floats.frames[0].pixels;
    ASSERT_EQ(bytes.size(), pixels.size() * 4);
    std::vector<float> values(pixels.size());
    memcpy(values.data(), bytes.data(), bytes.size());
    for (size_t i = 0; i < values.size(); ++i) {
      ASSERT_NEAR(values[i] * 255.0f, pixels[i], 2.5f) << "channel " << i % channels;
    }
    return;
  }
  EXPECT_GE(Psnr(pixels, decoded, channels, 3), t.min_psnr);
  if (t.alpha) {
    // Inside, the kernel rebuilds the ramp; at the edges the decoder
    // mirrors the small image, which bends the ramp over the outer half
    // input pixel (4 pixels at 8×).
    const int64_t ec = t.ec_resampling == -1 ? t.resampling : t.ec_resampling;
    const uint32_t margin = static_cast<uint32_t>(ec) / 2 + 1;
    int worst = 0, worst_inside = 0;
    for (uint32_t y = 0; y < kYsize; ++y) {
      for (uint32_t x = 0; x < kXsize; ++x) {
        const size_t i = (size_t{y} * kXsize + x) * 4 + 3;
        const int e = std::abs(int(pixels[i]) - int(decoded[i]));
        worst = std::max(worst, e);
        const bool inside = x >= margin && y >= margin && x + margin < kXsize &&
                            y + margin < kYsize - kYsize % ec;
        if (inside) worst_inside = std::max(worst_inside, e);
      }
    }
    EXPECT_LE(worst_inside, t.max_alpha_error);
    EXPECT_LE(worst, t.max_alpha_error + static_cast<int>(ec));
  }
}

// The kernels a file needs are in its header, and only those.
TEST_P(ResampledFramesTest, HeaderCarriesTheKernelsOfItsFactors) {
  const ResampledCase& t = GetParam();
  const std::vector<uint8_t> file = Encode(t);
  CustomTransformData read;
  ASSERT_TRUE(ReadTransformData(file, &read));
  const int64_t ec = t.ec_resampling == -1 ? t.resampling : t.ec_resampling;
  uint32_t mask = 0;
  for (int64_t f : {t.resampling, t.alpha ? ec : int64_t{1}}) {
    if (f == 4 || f == 8) mask |= static_cast<uint32_t>(f / 2);
  }
  EXPECT_EQ(read.custom_weights_mask, mask);
  CustomTransformData expected;
  for (uint32_t f : {4u, 8u}) ASSERT_TRUE(RequireUpsamplingWeights(f, &expected).ok());
  if (mask & 2) {
    for (size_t i = 0; i < kUpsampling4Weights; ++i) {
      ASSERT_EQ(read.upsampling4_weights[i], expected.upsampling4_weights[i]) << i;
    }
  }
  if (mask & 4) {
    for (size_t i = 0; i < kUpsampling8Weights; ++i) {
      ASSERT_EQ(read.upsampling8_weights[i], expected.upsampling8_weights[i]) << i;
    }
  }
}

ResampledCase Case(const char* name, bool modular_lossless, int64_t resampling,
                   int64_t ec_resampling, bool alpha, double min_psnr = 30) {
  ResampledCase t;
  t.name = name;
  t.modular_lossless = modular_lossless;
  t.resampling = resampling;
  t.ec_resampling = ec_resampling;
  t.alpha = alpha;
  t.min_psnr = min_psnr;
  return t;
}

std::vector<ResampledCase> Cases() {
  std::vector<ResampledCase> all;
  all.push_back(Case("vardct_4", false, 4, -1, false, 35));
  all.push_back(Case("vardct_8_alpha_8", false, 8, -1, true, 31));
  all.push_back(Case("vardct_2_alpha_4", false, 2, 4, true, 39));
  all.push_back(Case("vardct_1_alpha_8", false, 1, 8, true, 43));
  all.push_back(Case("modular_4_alpha_4", true, 4, -1, true, 44));
  all.push_back(Case("modular_8_alpha_8", true, 8, 8, true, 39));
  all.push_back(Case("modular_1_alpha_4", true, 1, 4, true, 60));
  ResampledCase flat = Case("vardct_flat_8", false, 8, -1, true);
  flat.flat = true;
  all.push_back(flat);
  flat = Case("modular_flat_8", true, 8, -1, true);
  flat.flat = true;
  all.push_back(flat);
  flat = Case("modular_flat_4", true, 4, 8, true);
  flat.flat = true;
  all.push_back(flat);
  return all;
}

INSTANTIATE_TEST_SUITE_P(Factors, ResampledFramesTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ResampledCase>& info) {
                           return std::string(info.param.name);
                         });

// A kernel the caller chose for 4× stays; the encoder adds none over it.
TEST(ResampledFramesCallerKernelTest, KeepsTheCallersNearestNeighbourKernel) {
  ResampledCase t = Case("nearest", true, 4, -1, false);
  const std::vector<uint8_t> file = Encode(t, /*mode4=*/0);
  CustomTransformData read;
  ASSERT_TRUE(ReadTransformData(file, &read));
  EXPECT_EQ(read.custom_weights_mask, 2u);
  for (size_t i = 0; i < kUpsampling4Weights; ++i) {
    const bool one = i == 19 || i == 24 || i == 49;
    EXPECT_EQ(read.upsampling4_weights[i], one ? 1.0f : 0.0f) << i;
  }
  PixelDecodeOptions options;
  options.format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  const PixelDecodeResult result = DecodePixels(file, options);
  ASSERT_EQ(result.events.back(), VOG_DECODER_OK);
  // Nearest neighbour: each 4 × 4 block is one value.
  const std::vector<uint8_t>& decoded = result.frames[0].pixels;
  for (uint32_t y = 0; y < kYsize; ++y) {
    for (uint32_t x = 0; x < kXsize; ++x) {
      for (size_t c = 0; c < 3; ++c) {
        ASSERT_EQ(decoded[(size_t{y} * kXsize + x) * 3 + c],
                  decoded[(size_t{y / 4 * 4} * kXsize + x / 4 * 4) * 3 + c]);
      }
    }
  }
}

// DC frames need every channel at full size: a frame whose extra channels
// alone are resampled goes without them, as a frame whose colour is
// resampled does, rather than failing when it is encoded.
TEST(ResampledFramesCallerKernelTest, ProgressiveDcGivesWayToResampledExtraChannels) {
  for (int64_t resampling : {1, 2}) {
    SCOPED_TRACE(resampling);
    ResampledCase plain = Case("plain", false, resampling, 4, true);
    ResampledCase progressive = plain;
    progressive.progressive_dc = 1;
    const std::vector<uint8_t> file = Encode(progressive);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file, Encode(plain));
  }
}

// Once the header is out without a 4× kernel, no later frame may ask for 4.
TEST(ResampledFramesCallerKernelTest, RefusesFactorFourAfterTheHeaderWentOutWithoutIt) {
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(64, 64);
  info.have_animation = VOG_TRUE;
  info.animation.tps_numerator = 10;
  info.animation.tps_denominator = 1;
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogColorEncoding colour;
  VogColorEncodingSetToSRGB(&colour, VOG_FALSE);
  ASSERT_EQ(VogEncoderSetColorEncoding(enc.get(), &colour), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* first = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  const std::vector<uint8_t> pixels = MakePicture(Picture::kPhoto, 64, 64, 3);
  const VogPixelFormat format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  ASSERT_EQ(VogEncoderAddImageFrame(first, &format, pixels.data(), pixels.size()),
            VOG_ENCODER_SUCCESS);
  std::vector<uint8_t> out(4096);
  uint8_t* next = out.data();
  size_t avail = out.size();
  // The first frame's output writes the header.
  const VogEncoderStatus status = VogEncoderProcessOutput(enc.get(), &next, &avail);
  ASSERT_TRUE(status == VOG_ENCODER_SUCCESS || status == VOG_ENCODER_NEED_MORE_OUTPUT);
  VogEncoderFrameSettings* later = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(later, VOG_OPTION_RESAMPLING, 4),
            VOG_ENCODER_ERROR);
  EXPECT_EQ(VogEncoderGetError(enc.get()), VOG_ENCODER_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(later, VOG_OPTION_RESAMPLING, 2),
            VOG_ENCODER_SUCCESS);
}

}  // namespace
}  // namespace testing
}  // namespace vog
