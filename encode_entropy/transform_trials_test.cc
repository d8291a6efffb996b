// SPDX-License-Identifier: BSD-3-Clause
// Transform trials: the gradient cost estimate worked by hand, trials that
// keep or undo a transform, palette trials and the bit depth they leave,
// and the weighted-predictor parameter sets.
#include "encode_entropy/transform_trials.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "testing/modular_test_content.h"
#include "testing/modular_test_image.h"

namespace vog {
namespace {

using testing::CloneImage;
using testing::FillRandom;
using testing::MakeModularImage;
using testing::SameSamples;

TEST(EstimateTransformCostTest, WorkedByHand) {
  ModularImage flat = MakeModularImage({{4, 4}});
  for (size_t y = 0; y < 4; ++y) std::fill(flat.channels[0].Row(y), flat.channels[0].Row(y) + 4, 9);
  // The first pixel predicts 0: residual 9, folded 18, token 4 * 4 +
  // (2 >> 2) = 16 with 2 raw bits. The other 15 predict 9 exactly. All lie
  // in the flat-range context: -15 log2(15/16) - log2(1/16) bits, plus 2.
  const float flat_cost = EstimateTransformCost(flat);
  EXPECT_NEAR(1 * 4 + 15 * 0.0931 + 2, flat_cost, 0.05);

  ModularImage pair = MakeModularImage({{2, 1}});
  pair.channels[0].Row(0)[0] = 0;
  pair.channels[0].Row(0)[1] = 100;
  // Residual 0 (token 0), then 100 (u 200: n 7, token 4 * 7 + (72 >> 5) = 30,
  // 5 raw bits), both in the flat-range context: 2 bits + 5 raw bits.
  EXPECT_NEAR(7.0f, EstimateTransformCost(pair), 1e-3);
}

TEST(TryTransformTest, SlowTiersUndoTransformsThatCostMore) {
  // Independent noise: a colour transform only adds bits.
  ModularImage image = MakeModularImage({{32, 32}, {32, 32}, {32, 32}});
  std::mt19937 rng(1);
  for (ModularChannel& channel : image.channels) FillRandom(&channel, 0, 255, &rng);
  const ModularImage original = CloneImage(image);
  ModularParams params;
  params.speed_tier = 1;
  ModularTransform rct = ModularTransform::Construct(ModularTransformKind::kRct);
  rct.rct_type = 6;
  const float cost = EstimateTransformCost(image);
  EXPECT_FALSE(TryTransform(&image, rct, params, WeightedPredictorHeader(), nullptr, false, cost));
  EXPECT_TRUE(image.transforms.empty());
  EXPECT_TRUE(SameSamples(image, original));
  // Faster tiers keep what applies.
  params.speed_tier = 3;
  EXPECT_TRUE(TryTransform(&image, rct, params, WeightedPredictorHeader(), nullptr, false, cost));
  EXPECT_EQ(1u, image.transforms.size());
}

// A channel palette of k values leaves indices 0 .. k - 1, which need the
// bits of k - 1: 4 values need 2 bits, 5 values need 3.
TEST(TryGlobalTransformsTest, ChannelPalettesLowerTheBitDepth) {
  for (int32_t values : {4, 5}) {
    SCOPED_TRACE(values);
    ModularImage image = MakeModularImage({{64, 64}}, 12);
    for (size_t y = 0; y < 64; ++y) {
      for (size_t x = 0; x < 64; ++x) image.channels[0].Row(y)[x] = 1000 * ((x + y) % values);
    }
    ModularParams params;
    params.speed_tier = 3;
    params.palette_colours = 0;
    int32_t max_bit_depth = 13;
    TryGlobalTransforms(&image, &max_bit_depth, params, nullptr, 100.0f);
    ASSERT_EQ(1u, image.transforms.size());
    EXPECT_EQ(values == 4 ? 2 : 3, max_bit_depth);
    // The palette channel lists the values.
    EXPECT_EQ(static_cast<uint64_t>(values), image.channels[0].w);
  }
}

// The plan caps each channel's palette and says which channels took one:
// channel 1 with its 4 values under a cap of 3 keeps its samples.
TEST(TryGlobalTransformsTest, ThePlanCapsAndReportsEachChannelsPalette) {
  ModularImage image = MakeModularImage({{64, 64}, {64, 64}, {64, 64}}, 12);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 64; ++y) {
      for (size_t x = 0; x < 64; ++x) image.channels[c].Row(y)[x] = 1000 * ((x + y + c) % 4);
    }
  }
  ModularParams params;
  params.speed_tier = 3;
  params.palette_colours = 0;
  int32_t max_bit_depth = 13;
  ChannelPalettePlan plan;
  plan.most_entries = {4, 3};
  TryGlobalTransforms(&image, &max_bit_depth, params, nullptr, 100.0f, &plan);
  EXPECT_EQ((std::vector<bool>{true, false, true}), plan.taken);
  ASSERT_EQ(2u, image.transforms.size());
  EXPECT_EQ(2u, image.nb_meta_channels);
  // Channel 1, after the two palette channels and channel 0's indices.
  EXPECT_EQ(1000 * ((5 + 1) % 4), image.channels[3].Row(0)[5]);
  EXPECT_EQ(13, max_bit_depth);
}

TEST(TryGlobalTransformsTest, FewColoursTakeOnePaletteForAllChannels) {
  ModularImage image =
      testing::MakeTestContent(testing::TestContent::kFewColours, 40, 40, 3, 8, 2);
  ModularParams params;
  params.speed_tier = 3;
  int32_t max_bit_depth = 9;
  TryGlobalTransforms(&image, &max_bit_depth, params, nullptr, 0.0f);
  ASSERT_EQ(1u, image.transforms.size());
  EXPECT_EQ(ModularTransformKind::kPalette, image.transforms[0].kind);
  EXPECT_EQ(3u, image.transforms[0].num_c);
  EXPECT_EQ(2u, image.channels.size());
}

TEST(WeightedPredictorPresetTest, Table) {
  const WeightedPredictorHeader preset1 = WeightedPredictorPreset(1);
  EXPECT_EQ(8u, preset1.p1);
  EXPECT_EQ(23u, preset1.p3d);
  EXPECT_EQ(11u, preset1.w[3]);
  EXPECT_FALSE(preset1.all_default);
  const WeightedPredictorHeader preset0 = WeightedPredictorPreset(0);
  EXPECT_EQ(16u, preset0.p1);
  EXPECT_EQ(10u, WeightedPredictorPreset(7).p1);  // sets above 4 give set 4
}

TEST(BitsForMaxValueTest, BitsTheValuesNeed) {
  EXPECT_EQ(0, BitsForMaxValue(0));
  EXPECT_EQ(1, BitsForMaxValue(1));
  EXPECT_EQ(2, BitsForMaxValue(3));
  EXPECT_EQ(3, BitsForMaxValue(4));
  EXPECT_EQ(16, BitsForMaxValue(65535));
}

}  // namespace
}  // namespace vog
