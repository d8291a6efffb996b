// SPDX-License-Identifier: BSD-3-Clause
// Lossless round trips of whole frames through the modular stream encoder
// and the decoder's stream functions, read in the frame decoder's order.
#include "encode_entropy/modular_stream_encoder.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/modular_frame_codec.h"
#include "testing/modular_test_content.h"

namespace vog {
namespace {

using testing::LosslessModularParams;
using testing::MakeTestContent;
using testing::ModularFrameSpec;
using testing::ModularRoundTrip;
using testing::RoundTripModularFrame;
using testing::SameSamples;
using testing::TestContent;

struct RoundTripCase {
  const char* name;
  int effort;
  TestContent content;
  size_t xsize, ysize;
  size_t colour_channels;  // 1 grey, 3 RGB
  size_t extra_channels;
  uint32_t bits;
};

// Every effort on the kinds of content that take different transforms:
// photos (colour transforms, learned trees), screens and few colours
// (palettes), noise (nothing helps). Sizes cross group borders.
constexpr RoundTripCase kCases[] = {
    {"photo_e1", 1, TestContent::kPhoto, 70, 50, 3, 0, 8},
    {"screen_e2", 2, TestContent::kScreenshot, 64, 64, 3, 1, 8},
    {"photo_e3", 3, TestContent::kPhoto, 300, 140, 3, 0, 10},
    {"few_e4", 4, TestContent::kFewColours, 90, 33, 3, 1, 8},
    {"photo_e5", 5, TestContent::kPhoto, 64, 64, 1, 0, 16},
    {"screen_e6", 6, TestContent::kScreenshot, 130, 70, 3, 0, 8},
    {"photo_e7", 7, TestContent::kPhoto, 260, 257, 3, 1, 12},
    {"noise_e7", 7, TestContent::kNoise, 40, 40, 3, 0, 8},
    {"few_e8", 8, TestContent::kFewColours, 64, 64, 1, 1, 8},
    {"photo_e9", 9, TestContent::kPhoto, 64, 80, 3, 0, 8},
    {"screen_e10", 10, TestContent::kScreenshot, 48, 48, 3, 1, 8},
    {"noise_e10", 10, TestContent::kNoise, 33, 17, 1, 0, 16},
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class ModularRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ModularRoundTripTest, DecodesExactly) {
  const RoundTripCase& c = GetParam();
  ModularFrameSpec shape;
  shape.xsize = c.xsize;
  shape.ysize = c.ysize;
  shape.bits = c.bits;
  shape.grey = c.colour_channels == 1;
  shape.extra_channels.assign(c.extra_channels, {c.bits, 0});
  shape.group_size_shift = 0;  // 128-pixel groups: several groups per frame
  const ModularImage image = MakeTestContent(c.content, c.xsize, c.ysize,
                                             c.colour_channels + c.extra_channels, c.bits, 7);
  ModularRoundTrip trip;
  ASSERT_TRUE(RoundTripModularFrame(shape, image, LosslessModularParams(c.effort), nullptr, &trip).ok());
  EXPECT_TRUE(SameSamples(trip.decoded, image));
  if (c.content != TestContent::kNoise) {
    EXPECT_LT(trip.bytes * 8, c.xsize * c.ysize * image.channels.size() * c.bits)
        << "compressed to " << trip.bytes << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Efforts, ModularRoundTripTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vog
