// SPDX-License-Identifier: BSD-3-Clause
// Gabor-like smoothing: normalised weights, an impulse spreading into its
// 3×3 neighbourhood, copies and constants, every target against the plain
// loop, and a frame through both pipelines against a direct 3×3 filter.
#include "render/gabor_smoothing_stage.h"

#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "core/frame_header.h"
#include "core/allocator.h"
#include "render/stage_factories.h"
#include "testing/stage_pipeline.h"

namespace vog {
namespace {

// Checks the colour smoothing at three levels: the weights alone, the row kernel on small
// hand-made rows, and the stage inside a rendered frame. The kernel tests build rows with an extra
// column on each side and pass pointers moved on by one, so that column −1 is a real sample. The
// helper here gives the three colour channels the same pair of weights, while the frame test takes
// the header's defaults channel by channel. Expected values come from the weights, the plain-loop
// twin or a direct filter written out in the test.
RestorationFilter FilterWith(float e1, float e2) {
  RestorationFilter filter;
  filter.gab = true;
  filter.gab_x_weight1 = filter.gab_y_weight1 = filter.gab_b_weight1 = e1;
  filter.gab_x_weight2 = filter.gab_y_weight2 = filter.gab_b_weight2 = e2;
  return filter;
}

// With weights 0.25 and 0.125 the divisor is 4·0.375 + 1 = 2.5, so the centre is 0.4. Two zero
// weights must give exactly 1, 0 and 0, a filter that copies its input.
TEST(GaborSmoothingTest, WeightsAreNormalised) {
  // The default weights of the frame header.
  const RestorationFilter defaults;
  EXPECT_TRUE(defaults.gab);
  const GaborWeights w = GaborWeightsOf(defaults.gab_x_weight1, defaults.gab_x_weight2);
  EXPECT_NEAR(1.0f, w.centre + 4 * w.edge + 4 * w.corner, 1e-6);
  EXPECT_FLOAT_EQ(1.0f / (4 * (0.25f + 0.125f) + 1), GaborWeightsOf(0.25f, 0.125f).centre);
  const GaborWeights copy = GaborWeightsOf(0, 0);
  EXPECT_EQ(1.0f, copy.centre);
  EXPECT_EQ(0.0f, copy.edge);
  EXPECT_EQ(0.0f, copy.corner);
}

// A cleared flag is no error: the factory returns an ok status holding a null stage, so a caller
// has to test the pointer as well as the status.
TEST(GaborSmoothingTest, NoStageWithoutTheFlag) {
  RestorationFilter filter = FilterWith(0.1f, 0.05f);
  filter.gab = false;
  StageOrStatus none = CreateGaborSmoothingStage(filter);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(nullptr, none.value());
  StageOrStatus made = CreateGaborSmoothingStage(FilterWith(0.1f, 0.05f));
  ASSERT_TRUE(made.ok());
  EXPECT_STREQ("Gab", made.value()->GetName());
  EXPECT_EQ(1u, made.value()->border_x());
  EXPECT_EQ(1u, made.value()->border_y());
  EXPECT_EQ(CHANNEL_IN_OUT, made.value()->ChannelMode(2));
  EXPECT_EQ(CHANNEL_IGNORED, made.value()->ChannelMode(3));
}

// A single 1.0 among zeros spreads into n, e1·n and e2·n around it.
TEST(GaborSmoothingTest, ImpulseSpreadsIntoTheWeights) {
  // The divisor is 4·(0.2 + 0.1) + 1 = 2.2, so the centre is about 0.4545, an edge 0.0909 and a
  // corner 0.0455.
  const GaborWeights w = GaborWeightsOf(0.2f, 0.1f);
  std::vector<float> rows[5];
  for (auto& row : rows) row.assign(16, 0.0f);
  rows[2][6] = 1.0f;  // column 5 of the middle row, rows hold column −1 at 0
  // Only the three middle rows have a row both above and below. The output starts at −1, which no
  // expected sample equals, so a column the kernel skipped would show.
  for (size_t y = 1; y < 4; ++y) {
    std::vector<float> out(12, -1.0f);
    GaborSmoothRow(rows[y - 1].data() + 1, rows[y].data() + 1, rows[y + 1].data() + 1, 12, w,
                   out.data());
    for (int x = 0; x < 12; ++x) {
      const int dx = std::abs(x - 5), dy = std::abs(static_cast<int>(y) - 2);
      float expected = 0.0f;
      if (dx <= 1 && dy <= 1) expected = dx + dy == 0 ? w.centre : dx + dy == 1 ? w.edge : w.corner;
      // Exact comparison works because at most one term of each sum is nonzero, so adding the
      // terms rounds nothing.
      EXPECT_EQ(expected, out[x]) << "row " << y << " column " << x;
    }
  }
}

TEST(GaborSmoothingTest, EveryTargetMatchesScalar) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  const GaborWeights w = GaborWeightsOf(0.115169525f, 0.061248592f);
  // Each pass limits Highway's dispatch to one target, so GaborSmoothRow runs that target's code;
  // the 0 after the loop lifts the limit for later tests.
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    // The kernel needs multiples of 4. Since 4 and 12 are not multiples of 8, targets with wider
    // vectors must also cope with a part of a vector.
    for (size_t count : {4, 12, 40}) {
      std::vector<float> rows[3];
      for (auto& row : rows) {
        row.resize(count + 2);
        for (float& v : row) v = dist(rng);
      }
      std::vector<float> out(count), expected(count);
      GaborSmoothRow(rows[0].data() + 1, rows[1].data() + 1, rows[2].data() + 1, count, w,
                     out.data());
      GaborSmoothRowScalar(rows[0].data() + 1, rows[1].data() + 1, rows[2].data() + 1, count, w,
                           expected.data());
      // Without fused multiply-adds the two weighted sums round apart.
      for (size_t x = 0; x < count; ++x) ASSERT_NEAR(expected[x], out[x], 1e-6f) << x;
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// A frame of several groups: constant channels stay constant (within the
// rounding of weights that sum to 1) and the rest equals a direct 3×3
// filter with the edge sample repeated, for both pipelines.
TEST(GaborSmoothingTest, FrameMatchesDirectFilter) {
  const size_t width = 300, height = 140;
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  const RestorationFilter filter;  // default weights
  testing::StagePlanes input(4);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  for (size_t c = 0; c < 4; ++c) {
    input[c].resize(width * height);
    for (float& v : input[c]) v = c == 1 ? 0.625f : dist(rng);
  }
  const float e1[3] = {filter.gab_x_weight1, filter.gab_y_weight1, filter.gab_b_weight1};
  const float e2[3] = {filter.gab_x_weight2, filter.gab_y_weight2, filter.gab_b_weight2};
  for (bool full_frame : {false, true}) {
    std::vector<std::unique_ptr<RenderStage>> stages;
    // Made afresh for each pipeline, because the list of stages is moved into RenderStages.
    StageOrStatus made = CreateGaborSmoothingStage(filter);
    ASSERT_TRUE(made.ok());
    stages.push_back(std::move(made).value());
    const testing::StageRender out =
        testing::RenderStages(&memory, std::move(stages), 4,
                              testing::StageTestGrid(width, height, 0), input, 2, full_frame);
    ASSERT_TRUE(out.status.ok());
    EXPECT_EQ(input[3], out.samples[3]);  // extra channel untouched
    for (size_t c = 0; c < 3; ++c) {
      const GaborWeights w = GaborWeightsOf(e1[c], e2[c]);
      auto at = [&](int64_t x, int64_t y) {
        // Signed coordinates let x − 1 at column 0 become −1 and be clamped to 0 instead of
        // wrapping round.
        x = std::min<int64_t>(std::max<int64_t>(x, 0), width - 1);
        y = std::min<int64_t>(std::max<int64_t>(y, 0), height - 1);
        return input[c][y * width + x];
      };
      for (int64_t y = 0; y < static_cast<int64_t>(height); ++y) {
        for (int64_t x = 0; x < static_cast<int64_t>(width); ++x) {
          const float edges = (at(x - 1, y) + at(x + 1, y)) + (at(x, y - 1) + at(x, y + 1));
          const float corners =
              (at(x - 1, y - 1) + at(x + 1, y - 1)) + (at(x - 1, y + 1) + at(x + 1, y + 1));
          // Same order as the row kernel: the centre product, then the edge and corner sums as
          // fused multiply-adds, which keeps rounding differences within the tolerance.
          const float expected = fmaf(w.corner, corners, fmaf(w.edge, edges, w.centre * at(x, y)));
          const float actual = out.samples[c][y * width + x];
          ASSERT_NEAR(expected, actual, 1e-6f) << c << " " << x << "," << y;
          if (c == 1) {
            // Compared with 0.625 itself, so weights that do not sum to 1 fail here even when the
            // reference filter uses the same ones.
            ASSERT_NEAR(0.625f, actual, 1e-6f);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vog
