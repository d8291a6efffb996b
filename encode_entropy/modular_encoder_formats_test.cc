// SPDX-License-Identifier: BSD-3-Clause
// Sample formats and options of the modular encoder, each round-tripped
// exactly: every integer bit depth, 16- and 32-bit floats, extra channels
// with their own formats, and the transform, predictor and tree options.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <string>

#include "encode_entropy/modular_stream_encoder.h"
#include "testing/modular_frame_codec.h"
#include "testing/modular_test_content.h"

namespace vog {
namespace {

using testing::LosslessModularParams;
using testing::MakeModularImage;
using testing::MakeTestContent;
using testing::ModularFrameSpec;
using testing::ModularRoundTrip;
using testing::RoundTripModularFrame;
using testing::SameSamples;
using testing::TestContent;

void ExpectRoundTrip(const ModularFrameSpec& shape, const ModularImage& image,
                     const ModularParams& params, bool single_section = false) {
  ModularRoundTrip trip;
  ASSERT_TRUE(RoundTripModularFrame(shape, image, params, nullptr, &trip, single_section).ok());
  EXPECT_TRUE(SameSamples(trip.decoded, image));
  if (single_section) {
    // The reader stops inside the last byte: nothing written goes unread.
    EXPECT_LT(trip.bits_left, 8u);
  }
}

TEST(ModularEncoderFormatsTest, EveryIntegerBitDepth) {
  for (uint32_t bits = 1; bits <= 16; ++bits) {
    SCOPED_TRACE(bits);
    ModularFrameSpec shape;
    shape.xsize = 37;
    shape.ysize = 23;
    shape.bits = bits;
    shape.grey = bits % 2 == 0;
    const size_t channels = shape.grey ? 1 : 3;
    const TestContent content = bits % 3 == 0 ? TestContent::kNoise : TestContent::kPhoto;
    const ModularImage image = MakeTestContent(content, shape.xsize, shape.ysize, channels, bits, bits);
    // Cycle through the efforts so every tier meets small and large depths.
    ExpectRoundTrip(shape, image, LosslessModularParams(1 + bits % 10));
  }
}

// Half-float bit patterns that are awkward to convert: zeros, the smallest
// and largest subnormals, the smallest normal (2^-15, exponent field 1 at
// the re-biasing edge), one, the largest finite value, negatives.
TEST(ModularEncoderFormatsTest, HalfFloatsSurviveExactly) {
  const uint16_t kSpecial[] = {0x0000, 0x8000, 0x0001, 0x03FF, 0x0400, 0x0200, 0x3C00,
                               0x7BFF, 0xFBFF, 0xBC00, 0x3555, 0x0401, 0x8001};
  ModularFrameSpec shape;
  shape.xsize = 40;
  shape.ysize = 20;
  shape.bits = 16;
  shape.float_samples = true;
  shape.exponent_bits = 5;
  ModularImage image = MakeModularImage({{40, 20}, {40, 20}, {40, 20}}, 16);
  std::mt19937 rng(3);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < shape.ysize; ++y) {
      for (size_t x = 0; x < shape.xsize; ++x) {
        uint16_t v = kSpecial[(x + y * 3 + c) % (sizeof(kSpecial) / sizeof(kSpecial[0]))];
        // Finite, non-NaN patterns only (exponent field below 31).
        if (x % 4 == 3) v = static_cast<uint16_t>(rng() % 0x7C00 | (rng() & 0x8000));
        image.channels[c].Row(y)[x] = v;
      }
    }
  }
  for (int effort : {2, 7, 9}) {
    SCOPED_TRACE(effort);
    ExpectRoundTrip(shape, image, LosslessModularParams(effort));
  }
}

TEST(ModularEncoderFormatsTest, SingleFloatsKeepTheirBits) {
  ModularFrameSpec shape;
  shape.xsize = 24;
  shape.ysize = 24;
  shape.bits = 32;
  shape.float_samples = true;
  shape.exponent_bits = 8;
  shape.grey = true;
  ModularImage image = MakeModularImage({{24, 24}}, 32);
  std::mt19937 rng(9);
  const float kValues[] = {0.0f, -0.0f, 1.0f, -2.5f, 1e-40f, 3.4e38f, 0.1f};
  for (size_t y = 0; y < 24; ++y) {
    for (size_t x = 0; x < 24; ++x) {
      float f = (x + y) % 3 == 0 ? kValues[(x * y) % 7]
                                 : std::uniform_real_distribution<float>(-4, 4)(rng);
      memcpy(&image.channels[0].Row(y)[x], &f, 4);
    }
  }
  ExpectRoundTrip(shape, image, LosslessModularParams(7));
  ExpectRoundTrip(shape, image, LosslessModularParams(3));
}

// Alpha, depth and a selection mask with formats of their own, next to
// 8-bit colour: each extra channel gets its own range and may be larger
// than the colour bit depth.
TEST(ModularEncoderFormatsTest, ExtraChannelsWithTheirOwnFormats) {
  ModularFrameSpec shape;
  shape.xsize = 150;
  shape.ysize = 70;
  shape.bits = 8;
  shape.group_size_shift = 0;
  shape.extra_channels = {{8, 0}, {16, 0}, {1, 0}, {16, 5}};
  ModularImage image = MakeTestContent(TestContent::kPhoto, shape.xsize, shape.ysize, 7, 8, 5);
  const ModularImage deep = MakeTestContent(TestContent::kPhoto, shape.xsize, shape.ysize, 1, 16, 6);
  for (size_t y = 0; y < shape.ysize; ++y) {
    for (size_t x = 0; x < shape.xsize; ++x) {
      image.channels[4].Row(y)[x] = deep.channels[0].Row(y)[x];
      image.channels[5].Row(y)[x] = (x / 10 + y / 10) % 2;
      // Half floats between 0 and 1 (exponent fields 0 to 14).
      image.channels[6].Row(y)[x] = static_cast<int32_t>((x * 131 + y * 17) % 0x3C00);
    }
  }
  for (int effort : {1, 4, 7}) {
    SCOPED_TRACE(effort);
    ExpectRoundTrip(shape, image, LosslessModularParams(effort));
  }
}

struct OptionCase {
  const char* name;
  void (*apply)(ModularParams*);
};

// Options that switch transforms, predictors, tree shapes and entropy
// coding choices on and off.
const OptionCase kOptionCases[] = {
    {"no_palettes", [](ModularParams* p) {
       p->palette_colours = 0;
       p->channel_palette_global_percent = 0;
       p->channel_palette_group_percent = 0;
     }},
    {"unordered_palette", [](ModularParams* p) { p->palette_colours = -1024; }},
    {"no_colour_transform", [](ModularParams* p) { p->lossless_colour_transform = 0; }},
    {"rct_1", [](ModularParams* p) { p->lossless_colour_transform = 1; }},
    {"rct_13", [](ModularParams* p) { p->lossless_colour_transform = 13; }},
    {"rct_26", [](ModularParams* p) { p->lossless_colour_transform = 26; }},
    {"rct_41", [](ModularParams* p) { p->lossless_colour_transform = 41; }},
    {"squeeze", [](ModularParams* p) { p->responsive = 1; }},
    {"squeeze_slow", [](ModularParams* p) {
       p->responsive = 1;
       p->speed_tier = 1;
     }},
    {"predictor_zero", [](ModularParams* p) { p->modular_settings.predictor = 0; }},
    {"predictor_select", [](ModularParams* p) { p->modular_settings.predictor = 4; }},
    {"predictor_weighted", [](ModularParams* p) { p->modular_settings.predictor = 6; }},
    {"predictor_average_all", [](ModularParams* p) { p->modular_settings.predictor = 13; }},
    {"every_predictor", [](ModularParams* p) { p->modular_settings.predictor = 15; }},
    {"previous_channels_fast", [](ModularParams* p) {
       p->modular_settings.max_previous_channels = 2;
     }},
    {"previous_channels_slow", [](ModularParams* p) {
       p->modular_settings.max_previous_channels = 3;
       p->speed_tier = 1;
     }},
    {"all_samples", [](ModularParams* p) { p->modular_settings.tree_learning_fraction = 1; }},
    {"decoding_speed_1", [](ModularParams* p) { p->decoding_speed = 1; }},
    {"decoding_speed_2", [](ModularParams* p) { p->decoding_speed = 2; }},
    {"decoding_speed_3_squeeze", [](ModularParams* p) {
       p->decoding_speed = 3;
       p->responsive = 1;
     }},
    {"decoding_speed_4", [](ModularParams* p) { p->decoding_speed = 4; }},
    {"no_global_tree", [](ModularParams* p) { p->responsive = 0; }},
    {"permuted_channels", [](ModularParams* p) { p->channel_start = 2; }},
    {"group_palettes_slow", [](ModularParams* p) { p->speed_tier = 2; }},
};

class ModularOptionTest : public ::testing::TestWithParam<OptionCase> {};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

TEST_P(ModularOptionTest, RoundTripsExactly) {
  ModularFrameSpec shape;
  shape.xsize = 140;
  shape.ysize = 40;
  shape.group_size_shift = 0;
  shape.extra_channels = {{8, 0}};
  for (TestContent content : {TestContent::kPhoto, TestContent::kScreenshot}) {
    const ModularImage image = MakeTestContent(content, shape.xsize, shape.ysize, 4, 8, 11);
    ModularParams params = LosslessModularParams(7);
    GetParam().apply(&params);
    ExpectRoundTrip(shape, image, params);
  }
}

INSTANTIATE_TEST_SUITE_P(Options, ModularOptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) {
                           return std::string(info.param.name);
                         });

// A frame of one group and one pass is one section: the global section,
// the DC group and the group follow each other without padding, so the
// encoder must write exactly the bits the reader takes, also for streams
// that have channels but code none of them.
TEST(ModularEncoderFormatsTest, SingleSectionHoldsExactlyWhatIsRead) {
  ModularFrameSpec shape;
  shape.xsize = 50;
  shape.ysize = 40;
  shape.extra_channels = {{8, 0}};
  const ModularImage image = MakeTestContent(TestContent::kPhoto, 50, 40, 4, 8, 2);
  for (int effort = 1; effort <= 10; ++effort) {
    SCOPED_TRACE(effort);
    ExpectRoundTrip(shape, image, LosslessModularParams(effort), true);
    ModularParams local = LosslessModularParams(effort);
    local.responsive = 0;  // streams carry their own trees
    ExpectRoundTrip(shape, image, local, true);
  }
}

// Several passes split the squeezed channels by their shifts.
TEST(ModularEncoderFormatsTest, SqueezedChannelsSpreadOverPasses) {
  ModularFrameSpec shape;
  shape.xsize = 300;
  shape.ysize = 200;
  shape.group_size_shift = 0;
  shape.num_passes = 2;
  const ModularImage image = MakeTestContent(TestContent::kPhoto, 300, 200, 3, 8, 4);
  ModularParams params = LosslessModularParams(7);
  params.responsive = 1;
  ExpectRoundTrip(shape, image, params);
}

}  // namespace
}  // namespace vog

namespace vog {
namespace {

// Lossy modular coding quantises the squeezed channels; the decoder gets
// an image close to the original in fewer bytes.
TEST(ModularEncoderFormatsTest, LossyCodingStaysCloseInFewerBytes) {
  ModularFrameSpec shape;
  shape.xsize = 96;
  shape.ysize = 64;
  const ModularImage image = MakeTestContent(TestContent::kPhoto, 96, 64, 3, 8, 12);
  ModularRoundTrip lossless, lossy;
  ASSERT_TRUE(RoundTripModularFrame(shape, image, LosslessModularParams(7), nullptr, &lossless).ok());
  ModularParams params = LosslessModularParams(7);
  params.distance = 1.0f;
  ASSERT_TRUE(RoundTripModularFrame(shape, image, params, nullptr, &lossy).ok());
  EXPECT_LT(lossy.bytes, lossless.bytes);
  double error = 0;
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < shape.ysize; ++y) {
      for (size_t x = 0; x < shape.xsize; ++x) {
        error += std::abs(lossy.decoded.channels[c].Row(y)[x] - image.channels[c].Row(y)[x]);
      }
    }
  }
  EXPECT_LT(error / (3.0 * shape.xsize * shape.ysize), 6.0);
}

}  // namespace
}  // namespace vog
