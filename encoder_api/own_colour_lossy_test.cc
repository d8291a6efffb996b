// SPDX-License-Identifier: BSD-3-Clause
// Lossy coding of images in their own colours (no XYB): the pictures come
// back close to the input at small distances and no closer as the distance
// grows, at every effort, in YCbCr (the default) and without a transform.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <vog/encode.h>

#include "testing/lossy_encode_helpers.h"
#include "testing/read_file.h"

namespace vog {
namespace {

using ::vog::testing::DecodeToBytes;
using ::vog::testing::EncodeLossy;
using ::vog::testing::LossyRequest;
using ::vog::testing::MakePicture;
using ::vog::testing::Picture;
using ::vog::testing::Psnr;

struct OwnColourPicture {
  const char* name;
  uint32_t xsize, ysize, channels;
  std::vector<uint8_t> pixels;
};

// An 8 × 1 grey picture of flat runs that once decoded 10 dB or more away
// from itself at any distance.
OwnColourPicture Fixture() {
  const std::vector<uint8_t> file =
      testing::ReadFileBytes(testing::FixturePath("own_colours_grey_8x1.pgm"));
  const std::string header = "P5\n8 1\n255\n";
  EXPECT_EQ(file.size(), header.size() + 8);
  EXPECT_EQ(std::string(file.begin(), file.begin() + header.size()), header);
  return {"grey runs 8x1", 8, 1, 1, std::vector<uint8_t>(file.end() - 8, file.end())};
}

std::vector<OwnColourPicture> Pictures() {
  return {Fixture(),
          {"grey 40x24", 40, 24, 1, MakePicture(Picture::kPhoto, 40, 24, 1)},
          {"rgb 40x24", 40, 24, 3, MakePicture(Picture::kPhoto, 40, 24, 3)},
          {"rgb edges 32x16", 32, 16, 3, MakePicture(Picture::kEdges, 32, 16, 3)},
          {"rgb 120x1", 120, 1, 3, MakePicture(Picture::kPhoto, 120, 1, 3)}};
}

// PSNR of `picture` coded at `effort` and `distance` (0 when it fails).
double OwnColourPsnr(const OwnColourPicture& picture, int effort, float distance,
                     std::vector<std::pair<int32_t, int64_t>> options = {},
                     std::vector<uint8_t>* file = nullptr) {
  LossyRequest request;
  request.xsize = picture.xsize;
  request.ysize = picture.ysize;
  request.channels = picture.channels;
  request.pixels = picture.pixels;
  request.effort = effort;
  request.distance = distance;
  request.options = std::move(options);
  request.own_colours = true;
  std::vector<uint8_t> bytes;
  if (!EncodeLossy(request, &bytes)) return 0;
  const double psnr = Psnr(picture.pixels, DecodeToBytes(bytes, picture.channels), picture.channels,
                           picture.channels);
  if (file != nullptr) *file = std::move(bytes);
  return psnr;
}

TEST(OwnColourLossyTest, CloseAtSmallDistancesAndNoCloserAsTheDistanceGrows) {
  const float kDistances[] = {0.1f, 0.5f, 1.0f, 2.0f, 4.0f};
  for (const OwnColourPicture& picture : Pictures()) {
    for (int effort = 1; effort <= 10; ++effort) {
      std::string row;
      double previous = 0;
      for (float distance : kDistances) {
        const double psnr = OwnColourPsnr(picture, effort, distance);
        row += " " + std::to_string(psnr);
        if (distance == kDistances[0]) {
          EXPECT_GE(psnr, 45.0) << picture.name << " effort " << effort;
        } else {
          // A little slack: the heuristics change their choices with the
          // distance, and a choice may gain a few hundredths of a dB.
          EXPECT_LE(psnr, previous + 0.1) << picture.name << " effort " << effort << ":" << row;
        }
        previous = psnr;
      }
    }
  }
}

TEST(OwnColourLossyTest, YCbCrUnlessNoTransformIsAsked) {
  const OwnColourPicture picture = Pictures()[2];
  std::vector<uint8_t> by_default, ycbcr, none, modular, modular_none;
  const double psnr_default = OwnColourPsnr(picture, 7, 1.0f, {}, &by_default);
  OwnColourPsnr(picture, 7, 1.0f, {{VOG_OPTION_COLOUR_TRANSFORM, 2}}, &ycbcr);
  const double psnr_none =
      OwnColourPsnr(picture, 7, 1.0f, {{VOG_OPTION_COLOUR_TRANSFORM, 1}}, &none);
  EXPECT_EQ(by_default, ycbcr);
  EXPECT_NE(ycbcr, none);
  EXPECT_GE(psnr_default, 36.0);
  EXPECT_GE(psnr_none, 36.0);
  // Modular frames code the colours as they are whatever was asked.
  OwnColourPsnr(picture, 7, 1.0f, {{VOG_OPTION_MODULAR, 1}, {VOG_OPTION_COLOUR_TRANSFORM, 2}},
                &modular);
  OwnColourPsnr(picture, 7, 1.0f, {{VOG_OPTION_MODULAR, 1}, {VOG_OPTION_COLOUR_TRANSFORM, 1}},
                &modular_none);
  EXPECT_FALSE(modular.empty());
  EXPECT_EQ(modular, modular_none);
}

TEST(OwnColourLossyTest, FrameFeaturesComeAsCloseAsInXyb) {
  struct Case {
    const char* name;
    uint32_t channels;
    std::vector<std::pair<int32_t, int64_t>> options;
  };
  const Case cases[] = {
      {"plain", 3, {}},
      {"no transform", 3, {{VOG_OPTION_COLOUR_TRANSFORM, 1}}},
      {"alpha", 4, {}},
      {"grey and alpha", 2, {}},
      {"DC frame", 3, {{VOG_OPTION_PROGRESSIVE_DC, 1}}},
      {"resampled", 3, {{VOG_OPTION_RESAMPLING, 2}}},
      {"patches", 3, {{VOG_OPTION_PATCHES, 1}}},
      {"filters", 3, {{VOG_OPTION_EPF, 3}, {VOG_OPTION_GABORISH, 1}}},
  };
  for (const Case& c : cases) {
    for (int effort : {3, 7}) {
      const std::vector<uint8_t> pixels = MakePicture(Picture::kPhoto, 64, 48, c.channels);
      const size_t colour = c.channels <= 2 ? 1 : 3;
      double psnr[2], alpha_psnr[2];
      for (bool own : {false, true}) {
        LossyRequest request;
        request.xsize = 64;
        request.ysize = 48;
        request.channels = c.channels;
        request.pixels = pixels;
        request.effort = effort;
        request.options = c.options;
        request.own_colours = own;
        std::vector<uint8_t> file;
        ASSERT_TRUE(EncodeLossy(request, &file)) << c.name;
        const std::vector<uint8_t> decoded = DecodeToBytes(file, c.channels);
        psnr[own] = Psnr(pixels, decoded, c.channels, colour);
        // Alpha alone: the samples after the colour ones.
        alpha_psnr[own] = colour == c.channels
                              ? 99
                              : Psnr(std::vector<uint8_t>(pixels.begin() + colour, pixels.end()),
                                     std::vector<uint8_t>(decoded.begin() + colour, decoded.end()),
                                     c.channels, 1);
      }
      EXPECT_GE(psnr[1], psnr[0] - 0.5) << c.name << " effort " << effort;
      EXPECT_GE(alpha_psnr[1], alpha_psnr[0] - 0.5) << c.name << " effort " << effort;
    }
  }
}

// The standard deviation of channel 1 of a file decoded to floats.
double DecodedDeviation(const std::vector<uint8_t>& file, uint32_t channels) {
  testing::PixelDecodeOptions options;
  options.format = {channels, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  const testing::PixelDecodeResult result = testing::DecodePixels(file, options);
  if (result.frames.empty()) return -1;
  const std::vector<uint8_t>& bytes = result.frames[0].pixels;
  double sum = 0, squares = 0;
  const size_t n = bytes.size() / sizeof(float) / channels;
  for (size_t i = 1; i < n * channels; i += channels) {
    float v;
    memcpy(&v, &bytes[i * sizeof(float)], sizeof(float));
    sum += v;
    squares += double{v} * v;
  }
  const double mean = sum / static_cast<double>(n);
  return sqrt(squares / static_cast<double>(n) - mean * mean);
}

// Photon noise is a curve over XYB intensities, which a decoder reads at the
// sum of a frame's first two channels: a frame in its own colours codes the
// curve at the levels it is read at there, so that flat greys get the grain
// they get in XYB (a YCbCr frame reads every grey up to the middle at one
// entry: darker ones get the middle's grain; in a frame without a
// transform the grain of green and blue is right, red's stronger). The ISO
// is high enough that the curve's 10-bit fields hold its values to a few
// percent.
TEST(OwnColourLossyTest, PhotonNoiseAsStrongAsInXyb) {
  struct Case {
    uint8_t level;
    int64_t transform;  // VOG_OPTION_COLOUR_TRANSFORM
  };
  const Case cases[] = {{77, 2}, {128, 2}, {230, 2}, {26, 1}, {128, 1}, {230, 1}};
  for (const Case& c : cases) {
    double deviation[2];
    for (bool own : {false, true}) {
      LossyRequest request;
      request.xsize = request.ysize = 128;
      request.pixels.assign(size_t{128} * 128 * 3, c.level);
      request.own_colours = own;
      request.photon_noise_iso = 300000;
      request.options = {{VOG_OPTION_COLOUR_TRANSFORM, own ? c.transform : 0}};
      std::vector<uint8_t> file;
      ASSERT_TRUE(EncodeLossy(request, &file));
      deviation[own] = DecodedDeviation(file, 3);
    }
    SCOPED_TRACE(std::to_string(c.level) + " transform " + std::to_string(c.transform));
    EXPECT_GT(deviation[0], 0.002);
    EXPECT_NEAR(deviation[1], deviation[0], 0.15 * deviation[0]);
  }
}

}  // namespace
}  // namespace vog
