// SPDX-License-Identifier: BSD-3-Clause
// The distance of an extra channel (VogEncoderSetExtraChannelDistance)
// decides how that channel is coded, whatever the colour's distance: 0 keeps
// it exact, a larger one loses more and writes less, -1 follows the colour.
// Grey and colour images, VarDCT and modular frames.
#include <vog/encode.h>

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

constexpr uint32_t kXsize = 64, kYsize = 48;

// Interleaved samples with a textured alpha (channels 2 or 4): a ramp with
// noise, so that lossy coding of it shows.
std::vector<uint8_t> Pixels(uint32_t channels) {
  // The picture supplies the colour samples; the loop below then overwrites just the last channel
  // of each pixel.
  std::vector<uint8_t> out = MakePicture(Picture::kPhoto, kXsize, kYsize, channels);
  for (uint32_t y = 0; y < kYsize; ++y) {
    for (uint32_t x = 0; x < kXsize; ++x) {
      const uint32_t noise = PictureHash(x, y, 7) & 31;
      // The last of the interleaved channels is the alpha: with 4 channels, pixel (1, 0) has it at
      // index (0 * 64 + 1) * 4 + 3 = 7. The ramp reaches 63 + 47 = 110 and the noise adds at most
      // 31, so the largest value is 141 and the clamp to 255 has no effect at this image size.
      out[(size_t{y} * kXsize + x) * channels + channels - 1] =
          static_cast<uint8_t>(std::min<uint32_t>(255, (x + y) + noise));
    }
  }
  return out;
}

struct Coded {
  std::vector<uint8_t> file;
  // The largest absolute difference over the alpha samples, so a single wrong sample is enough to
  // make it nonzero.
  int alpha_error = 0;
  double colour_psnr = 0;
};

// Encodes one picture with separate distances for colour and alpha, decodes it in the same pixel
// format and measures the two parts apart. Failed calls are recorded with EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value.
Coded EncodeAndDecode(uint32_t channels, bool modular, float distance, float ec_distance) {
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(kXsize, kYsize);
  // Two interleaved channels mean grey plus alpha, four mean RGB plus alpha; the colour encoding
  // below has to make the same choice.
  info.num_color_channels = channels == 2 ? 1 : 3;
  info.num_extra_channels = 1;
  info.alpha_bits = 8;
  EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogColorEncoding colour;
  VogColorEncodingSetToSRGB(&colour, channels == 2 ? VOG_TRUE : VOG_FALSE);
  EXPECT_EQ(VogEncoderSetColorEncoding(enc.get(), &colour), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  EXPECT_EQ(VogEncoderSetFrameDistance(settings, distance), VOG_ENCODER_SUCCESS);
  if (modular) {
    EXPECT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_MODULAR, 1),
              VOG_ENCODER_SUCCESS);
  }
  EXPECT_EQ(VogEncoderSetExtraChannelDistance(settings, 0, ec_distance), VOG_ENCODER_SUCCESS);
  const std::vector<uint8_t> pixels = Pixels(channels);
  const VogPixelFormat format = {channels, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  EXPECT_EQ(VogEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()),
            VOG_ENCODER_SUCCESS);
  VogEncoderCloseInput(enc.get());
  Coded coded;
  EXPECT_EQ(PullAll(enc.get(), &coded.file), VOG_ENCODER_SUCCESS);
  PixelDecodeOptions options;
  options.format = format;
  const PixelDecodeResult result = DecodePixels(coded.file, options);
  EXPECT_EQ(result.events.back(), VOG_DECODER_OK);
  // Without this early return a missing or short frame would be indexed out of range below. The
  // caller then gets the file with zero errors measured, but the test has already been marked as
  // failed.
  if (result.frames.size() != 1 || result.frames[0].pixels.size() != pixels.size()) {
    ADD_FAILURE() << "no frame";
    return coded;
  }
  const std::vector<uint8_t>& decoded = result.frames[0].pixels;
  // Starting at the last channel and stepping by whole pixels visits the alpha samples alone: 3,
  // 7, 11 and so on for four channels.
  for (size_t i = channels - 1; i < pixels.size(); i += channels) {
    coded.alpha_error = std::max(coded.alpha_error, std::abs(int(pixels[i]) - int(decoded[i])));
  }
  coded.colour_psnr = Psnr(pixels, decoded, channels, channels - 1);
  return coded;
}

struct DistanceCase {
  const char* name;
  uint32_t channels;
  bool modular;
  float distance;
};

class ExtraChannelDistanceTest : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(ExtraChannelDistanceTest, TheChannelsOwnDistanceDecides) {
  const DistanceCase& t = GetParam();
  const Coded exact = EncodeAndDecode(t.channels, t.modular, t.distance, 0.0f);
  const Coded lossy = EncodeAndDecode(t.channels, t.modular, t.distance, 4.0f);
  const Coded lossier = EncodeAndDecode(t.channels, t.modular, t.distance, 12.0f);
  const Coded follows = EncodeAndDecode(t.channels, t.modular, t.distance, -1.0f);
  EXPECT_EQ(exact.alpha_error, 0) << "distance 0 is lossless";
  EXPECT_GT(lossy.alpha_error, 0);
  EXPECT_LT(lossy.file.size(), exact.file.size());
  EXPECT_LT(lossier.file.size(), lossy.file.size());
  // Equality is allowed here because the measure is a maximum, which two distances can share; the
  // file sizes above have to shrink strictly.
  EXPECT_GE(lossier.alpha_error, lossy.alpha_error);
  // The colour is coded the same way whatever the alpha's distance.
  EXPECT_NEAR(lossy.colour_psnr, exact.colour_psnr, 0.5);
  // -1: the colour's distance.
  const Coded same = EncodeAndDecode(t.channels, t.modular, t.distance, t.distance);
  // The whole files are compared, so -1 has to give exactly the bytes that passing 1.5 for both
  // distances gives.
  EXPECT_EQ(follows.file, same.file);
}

const DistanceCase kCases[] = {
    {"vardct_colour", 4, false, 1.5f},
    {"vardct_grey", 2, false, 1.5f},
    {"modular_colour", 4, true, 1.5f},
    {"modular_grey", 2, true, 1.5f},
};

INSTANTIATE_TEST_SUITE_P(Frames, ExtraChannelDistanceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DistanceCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace testing
}  // namespace vog
