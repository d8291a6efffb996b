// SPDX-License-Identifier: BSD-3-Clause
// Every numbered frame option: the values it accepts, where they are stored,
// and the exact code of each refusal.
#include "encoder_api/frame_options.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace vog {
namespace {

// Tests the option setters with a table and a handful of scenarios. Cases() describes every
// integer option id by the values it accepts and refuses, and the table test feeds these through
// Apply into a Stored, then reads the field back with the row's reader. Apply's default context
// has no expert options, no XYB and no written headers, so the table describes that state only.
// The remaining tests cover what a row cannot express: unknown ids, results that depend on the
// context, the second Brotli target, float values and the quality curve.
constexpr int32_t k128 = VOG_ENCODER_ERROR_NOT_SUPPORTED;
constexpr int32_t k129 = VOG_ENCODER_ERROR_API_USAGE;
constexpr int32_t kNoCode = kRefusedWithoutCode;

// Holds everything an integer option can write to, so that one object shows all effects of a call.
// The flag starts false and the Brotli value at -1, which makes a write of true or 9 visible.
struct Stored {
  CompressionParams params;
  bool frame_index = false;
  int32_t encoder_brotli_effort = -1;
};

using Reader = std::function<int64_t(const Stored&)>;

// The lists run in order against one Stored, accepted values first. Each refusal is therefore
// checked against the field as the last accepted value left it.
struct OptionCase {
  int64_t id;
  Reader read;
  // (value, what `read` must give afterwards)
  std::vector<std::pair<int64_t, int64_t>> accepted;
  // (value, refusal code)
  std::vector<std::pair<int64_t, int32_t>> refused;
};

int32_t Apply(Stored* s, int64_t id, int64_t value, OptionContext context = {}) {
  // The targets are filled by position, so the order here must follow the members of
  // OptionTargets.
  return SetIntegerOption(context, id, value,
                          {&s->params, &s->frame_index, &s->encoder_brotli_effort});
}

// Tri-state options accept exactly -1, 0 and 1 and refuse with 129.
OptionCase TriState(int64_t id, Reader read) {
  // With -1 applied last, the field is not at 1 when 2 is refused, so a setter that clamped 2 to 1
  // would be noticed.
  return {id, read, {{0, 0}, {1, 1}, {-1, -1}}, {{2, k129}, {-2, k129}}};
}
// Options whose field is on for 1 only.
OptionCase OnForOne(int64_t id, Reader read) {
  // 1 goes first so that the flag is on when 0 has to clear it.
  return {id, read, {{1, 1}, {0, 0}, {-1, 0}}, {{2, k129}, {-2, k129}}};
}
// Options whose field is on unless the value is 0 (default on).
OptionCase OnUnlessZero(int64_t id, Reader read) {
  // 0 is listed twice on purpose: the flag is off before -1 and off again before 1, so each of
  // them has to switch it on by itself.
  return {id, read, {{0, 0}, {-1, 1}, {0, 0}, {1, 1}}, {{2, k129}, {-2, k129}}};
}

// The member path is pasted in as text, so nested fields work too. The cast turns a flag into 0 or
// 1 and drops the fraction of a float; exact float values are compared in the FloatOptions test.
#define FIELD(expr) [](const Stored& s) -> int64_t { return static_cast<int64_t>(s.expr); }

// The rows may stand in any order, but ids 0 to 39 need exactly one each. A new option needs a row
// here and a higher count in the test that walks the table.
std::vector<OptionCase> Cases() {
  // The extremes catch a setter that narrows before it tests: the smallest int64_t cut to 32 bits
  // is 0, which the centre options would accept.
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  return {
      // Effort e is stored as speed tier 10 - e; 0 and 11 are unsupported.
      {VOG_OPTION_EFFORT, FIELD(params.speed_tier),
       {{1, 9}, {10, 0}, {7, 3}},
       {{0, k128}, {11, k128}, {-1, k128}, {kMax, k128}}},
      {VOG_OPTION_DECODING_SPEED, FIELD(params.decoding_speed),
       {{4, 4}, {0, 0}},
       {{5, k128}, {-1, k128}}},
      {VOG_OPTION_RESAMPLING, FIELD(params.resampling),
       {{1, 1}, {2, 2}, {4, 4}, {8, 8}, {-1, -1}},
       {{0, k129}, {3, k129}, {16, k129}, {-2, k129}}},
      {VOG_OPTION_EXTRA_CHANNEL_RESAMPLING, FIELD(params.ec_resampling),
       {{2, 2}, {4, 4}, {8, 8}, {-1, -1}},
       {{0, k129}, {6, k129}}},
      // Out-of-range values fail without recording a code.
      {VOG_OPTION_ALREADY_DOWNSAMPLED, FIELD(params.already_downsampled),
       {{1, 1}, {0, 0}},
       {{-1, kNoCode}, {2, kNoCode}}},
      // Float options through the integer setter.
      {VOG_OPTION_PHOTON_NOISE, FIELD(params.photon_noise_iso), {}, {{0, k128}, {1, k128}}},
      {VOG_OPTION_CHANNEL_PALETTE_GLOBAL_PERCENT, FIELD(params.channel_palette_global_percent),
       {}, {{50, k128}}},
      {VOG_OPTION_CHANNEL_PALETTE_GROUP_PERCENT, FIELD(params.channel_palette_group_percent),
       {}, {{50, k128}}},
      {VOG_OPTION_TREE_LEARNING_PERCENT, FIELD(params.modular_settings.tree_learning_fraction),
       {}, {{50, k128}}},
      TriState(VOG_OPTION_NOISE, FIELD(params.noise)),
      TriState(VOG_OPTION_DOTS, FIELD(params.dots)),
      TriState(VOG_OPTION_PATCHES, FIELD(params.patches)),
      {VOG_OPTION_EPF, FIELD(params.epf_iterations),
       {{3, 3}, {0, 0}, {-1, -1}},
       {{4, k129}, {-2, k129}}},
      TriState(VOG_OPTION_GABORISH, FIELD(params.gaborish)),
      OnForOne(VOG_OPTION_MODULAR, FIELD(params.modular)),
      TriState(VOG_OPTION_KEEP_INVISIBLE, FIELD(params.keep_invisible)),
      OnForOne(VOG_OPTION_CENTRE_FIRST_GROUP_ORDER, FIELD(params.centre_first)),
      {VOG_OPTION_GROUP_ORDER_CENTRE_X, FIELD(params.centre_x),
       {{0, 0}, {int64_t{1} << 40, int64_t{1} << 40}, {-1, -1}},
       {{-2, k129}, {kMin, k129}}},
      {VOG_OPTION_GROUP_ORDER_CENTRE_Y, FIELD(params.centre_y),
       {{7, 7}, {kMax, kMax}, {-1, -1}},
       {{-2, k129}}},
      {VOG_OPTION_RESPONSIVE, FIELD(params.responsive),
       {{1, 1}, {0, 0}, {-1, -1}},
       {{2, k129}, {-2, k129}}},
      TriState(VOG_OPTION_THREE_PASS_AC, FIELD(params.progressive_ac)),
      TriState(VOG_OPTION_TWO_PASS_AC, FIELD(params.quantized_progressive_ac)),
      {VOG_OPTION_PROGRESSIVE_DC, FIELD(params.progressive_dc),
       {{2, 2}, {0, 0}, {-1, -1}},
       {{3, k129}, {-2, k129}}},
      // -1 selects 1024 colours; 70913 is the largest palette.
      {VOG_OPTION_PALETTE_COLOURS, FIELD(params.palette_colours),
       {{70913, 70913}, {0, 0}, {-1, 1024}},
       {{70914, k129}, {-2, k129}}},
      OnForOne(VOG_OPTION_LOSSY_PALETTE, FIELD(params.lossy_palette)),
      // -1 selects XYB (0).
      {VOG_OPTION_COLOUR_TRANSFORM, FIELD(params.colour_transform),
       {{2, 2}, {1, 1}, {-1, 0}},
       {{3, k129}, {-2, k129}}},
      {VOG_OPTION_LOSSLESS_COLOUR_TRANSFORM, FIELD(params.lossless_colour_transform),
       {{41, 41}, {0, 0}, {-1, -1}},
       {{42, k129}, {-2, k129}}},
      {VOG_OPTION_MODULAR_GROUP_SIZE, FIELD(params.modular_group_size_shift),
       {{3, 3}, {0, 0}, {-1, -1}},
       {{4, k129}, {-2, k129}}},
      {VOG_OPTION_MODULAR_PREDICTOR, FIELD(params.modular_settings.predictor),
       {{15, 15}, {0, 0}, {-1, -1}},
       {{16, k129}, {-2, k129}}},
      // -1 selects 0 previous channels.
      {VOG_OPTION_PREVIOUS_CHANNEL_PROPERTIES, FIELD(params.modular_settings.max_previous_channels),
       {{11, 11}, {-1, 0}},
       {{12, k129}, {-2, k129}}},
      OnUnlessZero(VOG_OPTION_JPEG_CHROMA_FROM_LUMA, FIELD(params.jpeg_chroma_from_luma)),
      // 0 marks the frame as well as 1; refusals are 128.
      {VOG_OPTION_FRAME_INDEX, FIELD(frame_index), {{0, 1}}, {{-1, k128}, {2, k128}}},
      {VOG_OPTION_BROTLI_EFFORT, FIELD(params.brotli_effort),
       {{11, 11}, {0, 0}, {-1, -1}},
       {{12, k129}, {-2, k129}}},
      OnUnlessZero(VOG_OPTION_COMPRESS_BOXES, FIELD(params.compress_boxes)),
      {VOG_OPTION_BUFFERING, FIELD(params.buffering),
       {{3, 3}, {0, 0}, {-1, -1}},
       {{4, k128}, {-2, k128}}},
      OnUnlessZero(VOG_OPTION_KEEP_EXIF, FIELD(params.keep_exif)),
      OnUnlessZero(VOG_OPTION_KEEP_XMP, FIELD(params.keep_xmp)),
      OnUnlessZero(VOG_OPTION_KEEP_JUMBF, FIELD(params.keep_jumbf)),
      {VOG_OPTION_FULL_IMAGE_HEURISTICS, FIELD(params.full_image_heuristics),
       {{0, 0}, {1, 1}},
       {{-1, k128}, {2, k128}}},
      {VOG_OPTION_PERCEPTUAL_TOOLS_OFF, FIELD(params.perceptual_tools_off),
       {{1, 1}, {0, 0}},
       {{-1, k128}, {2, k128}}},
  };
}

TEST(FrameOptionsTest, EveryOptionAcceptsItsValuesAndRefusesWithItsCode) {
  std::vector<OptionCase> cases = Cases();
  // Once sorted, each id must equal its index, which exposes a missing id and a duplicate alike,
  // even when the total is right.
  std::sort(cases.begin(), cases.end(),
            [](const OptionCase& a, const OptionCase& b) { return a.id < b.id; });
  ASSERT_EQ(cases.size(), 40u) << "one row per option id";
  for (size_t i = 0; i < cases.size(); ++i) {
    const OptionCase& c = cases[i];
    ASSERT_EQ(c.id, static_cast<int64_t>(i)) << "one row for every id";
    // One object serves all values of an option, and a new one is made for the next option, so no
    // write carries over between rows.
    Stored s;
    for (const auto& [value, expected] : c.accepted) {
      // Names the option and value in any failure below, since the line number is the same for
      // every row.
      SCOPED_TRACE(::testing::Message() << "option " << c.id << " = " << value);
      EXPECT_EQ(Apply(&s, c.id, value), 0);
      EXPECT_EQ(c.read(s), expected);
    }
    for (const auto& [value, code] : c.refused) {
      SCOPED_TRACE(::testing::Message() << "option " << c.id << " = " << value);
      // Taken anew before each refusal. For the float ids, which accept nothing through this
      // setter, it is the field's default.
      const int64_t before = c.read(s);
      EXPECT_EQ(Apply(&s, c.id, value), code);
      EXPECT_EQ(c.read(s), before) << "a refusal changes nothing";
    }
  }
}

TEST(FrameOptionsTest, UnknownAndNegativeIdsAreUnsupported) {
  for (int64_t id : {int64_t{40}, int64_t{1000}, int64_t{-1}, int64_t{-40},
                     std::numeric_limits<int64_t>::min()}) {
    SCOPED_TRACE(id);
    Stored s;
    // 0 and -1 are values that many options take, so the refusal must come from the id. The same
    // holds for 1.0 below, which every float option accepts.
    EXPECT_EQ(Apply(&s, id, 0), k128);
    EXPECT_EQ(Apply(&s, id, -1), k128);
    EXPECT_EQ(SetFloatOption(id, 1.0f, &s.params), k128);
  }
}

TEST(FrameOptionsTest, EffortElevenNeedsExpertOptions) {
  Stored s;
  EXPECT_EQ(Apply(&s, VOG_OPTION_EFFORT, 11), k128);
  // The tier is still the default 3, which corresponds to effort 10 - 3 = 7.
  EXPECT_EQ(s.params.speed_tier, 3);
  OptionContext expert;
  expert.allow_expert_options = true;
  EXPECT_EQ(Apply(&s, VOG_OPTION_EFFORT, 11, expert), 0);
  // 10 - 11 = -1: the expert effort is the one that takes the tier below zero.
  EXPECT_EQ(s.params.speed_tier, -1);
  // Expert options raise the upper bound by one and change nothing else, so 12 and 0 stay refused.
  EXPECT_EQ(Apply(&s, VOG_OPTION_EFFORT, 12, expert), k128);
  EXPECT_EQ(Apply(&s, VOG_OPTION_EFFORT, 0, expert), k128);
}

TEST(FrameOptionsTest, BrotliEffortAlsoSetsTheEncodersValue) {
  Stored s;
  EXPECT_EQ(Apply(&s, VOG_OPTION_BROTLI_EFFORT, 9), 0);
  EXPECT_EQ(s.params.brotli_effort, 9);
  EXPECT_EQ(s.encoder_brotli_effort, 9);
  // 12 is just above the limit of 11 and is turned away before either copy is written, so the
  // encoder's value must still be 9.
  EXPECT_EQ(Apply(&s, VOG_OPTION_BROTLI_EFFORT, 12), k129);
  EXPECT_EQ(s.encoder_brotli_effort, 9);
}

TEST(FrameOptionsTest, PerceptualToolsOffIsStoredButRefusedForXyb) {
  OptionContext xyb;
  xyb.xyb_requested = true;
  Stored s;
  EXPECT_EQ(Apply(&s, VOG_OPTION_PERCEPTUAL_TOOLS_OFF, 1, xyb), k129);
  // Here an error code does not mean an unchanged field: the store comes before the XYB test.
  EXPECT_TRUE(s.params.perceptual_tools_off);
  // Writing 0 is accepted for an XYB image, which is how a caller takes the stored value back.
  EXPECT_EQ(Apply(&s, VOG_OPTION_PERCEPTUAL_TOOLS_OFF, 0, xyb), 0);
  EXPECT_FALSE(s.params.perceptual_tools_off);
  // The range test runs before the XYB test, hence NOT_SUPPORTED here and API_USAGE above.
  EXPECT_EQ(Apply(&s, VOG_OPTION_PERCEPTUAL_TOOLS_OFF, 2, xyb), k128);
}

TEST(FrameOptionsTest, FloatOptions) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    int64_t id;
    float value;
    int32_t result;
    float stored;  // the field after the call
  };
  // Each percentage starts at 50 (set first) so that a default shows.
  const Case cases[] = {
      // Any amount of noise from 0 up; NaN is refused like a negative one.
      {VOG_OPTION_PHOTON_NOISE, 400.0f, 0, 400.0f},
      {VOG_OPTION_PHOTON_NOISE, 0.0f, 0, 0.0f},
      {VOG_OPTION_PHOTON_NOISE, -1.0f, kNoCode, 50.0f},
      {VOG_OPTION_PHOTON_NOISE, nan, kNoCode, 50.0f},
      {VOG_OPTION_CHANNEL_PALETTE_GLOBAL_PERCENT, -1.0f, 0, 95.0f},
      {VOG_OPTION_CHANNEL_PALETTE_GLOBAL_PERCENT, -0.7f, 0, 95.0f},
      {VOG_OPTION_CHANNEL_PALETTE_GLOBAL_PERCENT, -0.4f, 0, -0.4f},
      {VOG_OPTION_CHANNEL_PALETTE_GLOBAL_PERCENT, 100.0f, 0, 100.0f},
      {VOG_OPTION_CHANNEL_PALETTE_GLOBAL_PERCENT, 100.5f, k129, 50.0f},
      {VOG_OPTION_CHANNEL_PALETTE_GLOBAL_PERCENT, -1.5f, k129, 50.0f},
      {VOG_OPTION_CHANNEL_PALETTE_GLOBAL_PERCENT, nan, k129, 50.0f},
      {VOG_OPTION_CHANNEL_PALETTE_GROUP_PERCENT, -0.7f, 0, 80.0f},
      {VOG_OPTION_CHANNEL_PALETTE_GROUP_PERCENT, 0.0f, 0, 0.0f},
      {VOG_OPTION_CHANNEL_PALETTE_GROUP_PERCENT, 101.0f, k129, 50.0f},
      // The tree-learning percentage is stored as a fraction.
      {VOG_OPTION_TREE_LEARNING_PERCENT, 25.0f, 0, 0.25f},
      {VOG_OPTION_TREE_LEARNING_PERCENT, -0.7f, 0, 0.5f},
      {VOG_OPTION_TREE_LEARNING_PERCENT, -1.5f, k129, 50.0f},
      {VOG_OPTION_TREE_LEARNING_PERCENT, nan, k129, 50.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "float option " << c.id << " = " << c.value);
    CompressionParams p;
    // Picks the field that belongs to the id. The final branch stands for tree learning, so a
    // further float option needs a branch of its own, or the wrong field would be preset and
    // compared.
    float* field = c.id == VOG_OPTION_PHOTON_NOISE ? &p.photon_noise_iso
                   : c.id == VOG_OPTION_CHANNEL_PALETTE_GLOBAL_PERCENT
                       ? &p.channel_palette_global_percent
                   : c.id == VOG_OPTION_CHANNEL_PALETTE_GROUP_PERCENT
                       ? &p.channel_palette_group_percent
                       : &p.modular_settings.tree_learning_fraction;
    *field = 50.0f;
    EXPECT_EQ(SetFloatOption(c.id, c.value, &p), c.result);
    // Tolerates a few units in the last place, as the tree-learning value goes through a
    // multiplication by 0.01f.
    EXPECT_FLOAT_EQ(*field, c.stored);
  }
  CompressionParams p;
  // These are all integer options. 4, 6, 22 and 29 sit directly beside the float ids 5, 20, 21 and
  // 28, and 0 and 39 are the two ends of the id range.
  for (int64_t id : {0, 4, 6, 22, 29, 39}) EXPECT_EQ(SetFloatOption(id, 1.0f, &p), k128) << id;
}

TEST(FrameOptionsTest, DistanceFromQuality) {
  struct Case {
    float quality;
    float distance;
  };
  // 30 and 29 lie on either side of the change of formula. 120 must give 0, where the linear
  // formula would give 0.1 - 20 * 0.09 = -1.7.
  const Case cases[] = {
      {100.0f, 0.0f}, {120.0f, 0.0f},
      // 0.1 + (100 - q) * 0.09 from 30 up.
      {90.0f, 1.0f}, {50.0f, 4.6f}, {30.0f, 6.4f},
      // Below 30: 0.017666... q^2 - 1.15 q + 25.
      {29.0f, 6.5076667f}, {10.0f, 15.266667f}, {0.0f, 25.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(DistanceFromQuality(c.quality), c.distance) << "quality " << c.quality;
  }
}

}  // namespace
}  // namespace vog
