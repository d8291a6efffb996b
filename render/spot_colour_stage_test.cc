// SPDX-License-Identifier: BSD-3-Clause
// Spot colours: coverage and solidity against hand-computed mixes, no
// clamping, and two inks applied one over the other through a pipeline.
#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "core/allocator.h"
#include "render/stage_factories.h"
#include "testing/stage_pipeline.h"

namespace vog {
namespace {

// One `colour` fills all three colour channels and one `coverage` fills both extra channels. The
// stage keeps a pointer to `ink`, so a case must outlive the stage made from it, as the constant
// table does.
struct SpotCase {
  const char* name;
  float colour, coverage;
  float ink[4];  // red, green, blue, solidity
  float expected[3];
};

// V = t·k + (1 − t)·V with t = solidity × coverage.
const SpotCase kCases[] = {
    {"no coverage", 0.3f, 0.0f, {1.0f, 0.5f, 0.0f, 1.0f}, {0.3f, 0.3f, 0.3f}},
    {"full ink", 0.3f, 1.0f, {1.0f, 0.5f, 0.0f, 1.0f}, {1.0f, 0.5f, 0.0f}},
    {"transparent ink", 0.3f, 1.0f, {1.0f, 0.5f, 0.0f, 0.0f}, {0.3f, 0.3f, 0.3f}},
    {"half", 0.2f, 0.5f, {1.0f, 0.6f, 0.0f, 1.0f}, {0.6f, 0.4f, 0.1f}},
    // Coverage above 1 extrapolates past the ink.
    {"extrapolated", 0.0f, 2.0f, {1.0f, 0.0f, 0.5f, 1.0f}, {2.0f, 0.0f, 1.0f}},
};

TEST(SpotColourStageTest, MixesByCoverageAndSolidity) {
  for (const SpotCase& test : kCases) {
    SCOPED_TRACE(test.name);
    // Extra channel 1 is pipeline channel 3 + 1 = 4, so channel 3, also an extra channel, must be
    // reported as ignored.
    StageOrStatus made = CreateSpotColourStage(1, test.ink);
    ASSERT_TRUE(made.ok());
    RenderStage& stage = *made.value();
    EXPECT_STREQ("Spot", stage.GetName());
    EXPECT_EQ(CHANNEL_IN_PLACE, stage.ChannelMode(0));
    EXPECT_EQ(CHANNEL_IGNORED, stage.ChannelMode(3));
    EXPECT_EQ(CHANNEL_INPUT_ONLY, stage.ChannelMode(4));
    EXPECT_EQ(CHANNEL_IGNORED, stage.ChannelMode(5));
    std::vector<float> planes[5];
    float* rows[5];
    for (size_t c = 0; c < 5; ++c) {
      // Pixel 0 of a row sits at kRowXOffset. Eight samples follow from there although three are
      // processed, which leaves room to check the one just past the end.
      planes[c].assign(kRowXOffset + 8, c < 3 ? test.colour : test.coverage);
      rows[c] = planes[c].data();
    }
    ASSERT_TRUE(stage.ProcessRow(StageRows(rows, 1), StageRows(), 0, 3, 0, 0, 0).ok());
    for (size_t c = 0; c < 3; ++c) {
      for (size_t x = 0; x < 3; ++x) {
        EXPECT_NEAR(test.expected[c], planes[c][kRowXOffset + x], 1e-6) << c;
      }
      // Nothing beyond the row is touched.
      EXPECT_EQ(test.colour, planes[c][kRowXOffset + 3]);
    }
    // The coverage channel is input and must come out unchanged.
    EXPECT_EQ(test.coverage, planes[4][kRowXOffset]);
  }
  EXPECT_FALSE(CreateSpotColourStage(0, nullptr).ok());
}

// The second ink goes over the result of the first.
TEST(SpotColourStageTest, TwoInksInChannelOrder) {
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  // Both ink arrays are declared ahead of the stages because the stages read them through pointers
  // while rendering.
  const float first[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  const float second[4] = {0.0f, 0.0f, 1.0f, 0.5f};
  std::vector<std::unique_ptr<RenderStage>> stages;
  for (size_t i = 0; i < 2; ++i) {
    StageOrStatus made = CreateSpotColourStage(i, i == 0 ? first : second);
    ASSERT_TRUE(made.ok());
    stages.push_back(std::move(made).value());
  }
  const size_t width = 40, height = 3;
  testing::StagePlanes input(5, std::vector<float>(width * height, 0.2f));
  for (size_t i = 0; i < width * height; ++i) {
    // The first ink's coverage cycles through 0, 0.25, 0.5 and 0.75. The second ink has full
    // coverage, so its mix is its solidity, 0.5.
    input[3][i] = (i % 4) / 4.0f;
    input[4][i] = 1.0f;
  }
  const testing::StageRender out = testing::RenderStages(
      &memory, std::move(stages), 5, testing::StageTestGrid(width, height), input, 1, false);
  ASSERT_TRUE(out.status.ok());
  for (size_t i = 0; i < width * height; ++i) {
    // The inks do not commute. With t1 = 0.5, a pixel of 0.2 becomes (0.6, 0.1, 0.1) and then
    // (0.3, 0.05, 0.55); in the opposite order it would end as (0.55, 0.05, 0.3).
    const float t1 = input[3][i];
    float rgb[3] = {0.2f, 0.2f, 0.2f};
    for (size_t c = 0; c < 3; ++c) rgb[c] = fmaf(t1, first[c], (1 - t1) * rgb[c]);
    for (size_t c = 0; c < 3; ++c) rgb[c] = fmaf(0.5f, second[c], 0.5f * rgb[c]);
    for (size_t c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(rgb[c], out.samples[c][i]) << i;
  }
}

}  // namespace
}  // namespace vog
