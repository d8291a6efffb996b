// SPDX-License-Identifier: BSD-3-Clause
// Upsampling tests: weight expansion, every SIMD target against the plain
// loop, hand-made kernels, clamping and the factory's choices.
#include "render/upsampling_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <hwy/highway.h>
#include <hwy/targets.h>

#include "render/stage_factories.h"
#include "testing/upsampling_rows.h"

namespace vog {
namespace {

using testing::OutRows;
using testing::Rows5;

// Draws seeded random weights, expands packed weight triangles into kernels and runs short padded
// rows through the upsamplers. One test forces each compiled SIMD target in turn and holds it to
// the scalar loop. Others use weights whose result is known beforehand: a copy of the centre
// sample, or output bounded by the neighbourhood. The last goes through the factory instead, where
// success, a null stage and refusal are three separate outcomes.
std::vector<float> RandomWeights(size_t count, std::mt19937* rng) {
  std::uniform_real_distribution<float> dist(-0.2f, 0.4f);
  std::vector<float> w(count);
  for (float& v : w) v = dist(*rng);
  return w;
}

TEST(UpsamplingStageTest, EveryTargetMatchesScalar) {
  std::mt19937 rng(11);
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    // This override is process-wide, so the reset to 0 after the loop is needed to give later
    // tests normal dispatch again.
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (size_t log2 = 1; log2 <= 3; ++log2) {
      // A symmetric matrix of side n = 5·f/2 packs into n(n + 1)/2 weights: 15, 55 and 210 for
      // factors 2, 4 and 8.
      const size_t counts[] = {kUpsampling2Weights, kUpsampling4Weights, kUpsampling8Weights};
      const std::vector<float> weights = RandomWeights(counts[log2 - 1], &rng);
      UpsamplingKernels kernels;
      ExpandUpsamplingWeights(weights.data(), log2, &kernels);
      const size_t f = size_t{1} << log2;
      // Widths on both sides of 4 and 8 exercise whole vectors as well as leftover columns at
      // common lane counts.
      for (size_t xsize : {1, 3, 4, 5, 8, 13}) {
        Rows5 in(xsize);
        std::uniform_real_distribution<float> dist(-1.0f, 2.0f);
        for (auto& row : in.data) {
          for (float& v : row) v = dist(rng);
        }
        OutRows simd(f, xsize), plain(f, xsize);
        UpsampleRow(kernels, in.pointers, xsize, simd.pointers);
        UpsampleRowScalar(kernels, in.pointers, xsize, plain.pointers);
        for (size_t py = 0; py < f; ++py) {
          for (size_t x = 0; x < f * xsize; ++x) {
            // Targets without fused multiply-add round each product.
            EXPECT_NEAR(simd.data[py][x], plain.data[py][x], 1e-5f) << py << "," << x;
          }
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

TEST(UpsamplingStageTest, CentreWeightCopiesEachSample) {
  // W[2][2] is w[9] of the 2× triangle (row 2 starts at 2·5 − 3).
  std::vector<float> weights(kUpsampling2Weights, 0.0f);
  weights[9] = 1.0f;
  UpsamplingKernels kernels;
  ExpandUpsamplingWeights(weights.data(), 1, &kernels);
  Rows5 in(6);
  for (size_t x = 0; x < 10; ++x) in.data[2][x] = static_cast<float>(x);
  OutRows out(2, 6);
  UpsampleRow(kernels, in.pointers, 6, out.pointers);
  for (size_t py = 0; py < 2; ++py) {
    // The other 24 products are zero and the centre lies inside its own clamping range, so
    // equality is exact: output 7 equals input 3.
    for (size_t x = 0; x < 12; ++x) EXPECT_EQ(out.data[py][x], in.pointers[2][x / 2]) << x;
  }
}

TEST(UpsamplingStageTest, DefaultWeightsKeepConstantsAndNeverOvershoot) {
  UpsamplingKernels kernels;
  ExpandUpsamplingWeights(DefaultUpsampling2Weights(), 1, &kernels);
  float sum = 0;
  // Factor 2 has the single phase pair (0, 0), so its kernel is the first 25 weights; a sum of 1
  // keeps flat areas unchanged.
  for (size_t i = 0; i < 25; ++i) sum += kernels.weights[i];
  EXPECT_NEAR(sum, 1.0f, 1e-5f);
  // An isolated bright sample in a dark area.
  Rows5 in(9);
  in.data[2][4 + 4] = 1.0f;
  OutRows out(2, 9);
  UpsampleRow(kernels, in.pointers, 9, out.pointers);
  for (size_t py = 0; py < 2; ++py) {
    for (float v : out.data[py]) {
      EXPECT_LE(v, 1.0f);
      EXPECT_GE(v, 0.0f);
    }
  }
}

TEST(UpsamplingStageTest, FactoryChoices) {
  // Exponents 0 and 4 succeed with a null stage, so callers must test the pointer as well as the
  // status.
  CustomTransformData defaults;
  auto none0 = CreateUpsamplingStage(defaults, 0, 0);
  ASSERT_TRUE(none0.ok());
  EXPECT_EQ(none0.value(), nullptr);
  auto none4 = CreateUpsamplingStage(defaults, 0, 4);
  ASSERT_TRUE(none4.ok());
  EXPECT_EQ(none4.value(), nullptr);
  // The default 4× and 8× weights are not in this build: refused, not guessed.
  EXPECT_FALSE(CreateUpsamplingStage(defaults, 0, 2).ok());
  CustomTransformData coded;
  // Bit 1 stands for the 4× weights, which lets through the exponent 2 just refused.
  coded.custom_weights_mask = 2;
  auto four = CreateUpsamplingStage(coded, 1, 2);
  ASSERT_TRUE(four.ok());
  ASSERT_NE(four.value(), nullptr);
  EXPECT_EQ(four.value()->shift_x(), 2u);
  EXPECT_EQ(four.value()->ChannelMode(1), CHANNEL_IN_OUT);
  EXPECT_EQ(four.value()->ChannelMode(0), CHANNEL_IGNORED);

  auto two = CreateUpsamplingStage(defaults, 0, 1);
  ASSERT_TRUE(two.ok());
  Rows5 in(4);
  OutRows out(2, 4);
  std::vector<float*> input_rows(5), output_rows(2);
  // Stage rows carry column 0 at kRowXOffset, so the pointers are moved back by that much; input
  // column 0 is data element 4.
  for (size_t r = 0; r < 5; ++r) input_rows[r] = in.data[r].data() + 4 - kRowXOffset;
  for (size_t r = 0; r < 2; ++r) output_rows[r] = out.data[r].data() - kRowXOffset;
  EXPECT_FALSE(two.value()
                   ->ProcessRow(StageRows(input_rows.data(), 5), StageRows(output_rows.data(), 2),
                                /*xextra=*/1, 4, 0, 0, 0)
                   .ok());
}

}  // namespace
}  // namespace vog
