// SPDX-License-Identifier: BSD-3-Clause
// Chroma upsampling: kernels on every target against the plain loops, the
// hand-worked step edge, and whole 4:2:0, 4:2:2 and 4:4:0 frames through both
// pipelines against a direct upsampling with mirrored edges.
#include "render/chroma_upsampling_stage.h"

#include <math.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "core/allocator.h"
#include "render/stage_factories.h"
#include "testing/stage_pipeline.h"

namespace vog {
namespace {

// The product with 0.25 is exact, so fused or not the sum rounds once: every
// target matches bit for bit.
TEST(ChromaUpsamplingTest, EveryTargetMatchesScalar) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  // Each pass limits dispatch to one target, so the public kernels run that target's code while
  // the scalar twins stay the common reference.
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    // Counts must be multiples of 4, because the kernels write whole steps and the outputs below
    // have no slack; with four lanes these are 1, 2 and 9 steps.
    for (size_t count : {4, 8, 36}) {
      std::vector<float> rows[3];
      for (auto& row : rows) {
        // The two extra samples are the horizontal kernel's padding: it gets data() + 1 and reads
        // one sample before and one after its count. The vertical kernel has no horizontal
        // neighbours and starts at data().
        row.resize(count + 2);
        for (float& v : row) v = dist(rng);
      }
      std::vector<float> out(2 * count), expected(2 * count);
      UpsampleChromaHorizontally(rows[0].data() + 1, count, out.data());
      UpsampleChromaHorizontallyScalar(rows[0].data() + 1, count, expected.data());
      EXPECT_EQ(expected, out);
      std::vector<float> top(count), bottom(count), top_s(count), bottom_s(count);
      UpsampleChromaVertically(rows[0].data(), rows[1].data(), rows[2].data(), count, top.data(),
                               bottom.data());
      UpsampleChromaVerticallyScalar(rows[0].data(), rows[1].data(), rows[2].data(), count,
                                     top_s.data(), bottom_s.data());
      EXPECT_EQ(top_s, top);
      EXPECT_EQ(bottom_s, bottom);
    }
  }
  // Zero lifts the override, so later tests in the same process dispatch by the real CPU again.
  hwy::SetSupportedTargetsForTest(0);
}

// A step from 0 (columns up to 3) to 1 (from column 4) gives output columns
// 6..9 = 0, 0.25, 0.75, 1; a constant row stays constant.
TEST(ChromaUpsamplingTest, StepAndConstantRows) {
  // Eight input columns plus one padding sample on each side; column x sits at in[x + 1].
  std::vector<float> in(10, 0.0f);
  for (size_t x = 5; x < 10; ++x) in[x] = 1.0f;  // in[1 + x] for input column x
  // The fill of -1 lies outside what inputs of 0 and 1 can blend to, so an output left unwritten
  // cannot pass for a result.
  std::vector<float> out(16, -1.0f);
  UpsampleChromaHorizontally(in.data() + 1, 8, out.data());
  EXPECT_EQ(0.0f, out[6]);
  // Output 7 is the right half of column 3: 0.75 * 0 + 0.25 * 1. Output 8, the left half of column
  // 4, mirrors it: 0.75 * 1 + 0.25 * 0.
  EXPECT_EQ(0.25f, out[7]);
  EXPECT_EQ(0.75f, out[8]);
  EXPECT_EQ(1.0f, out[9]);
  const std::vector<float> constant(6, 0.3f);
  std::vector<float> top(4), bottom(4);
  UpsampleChromaVertically(constant.data(), constant.data(), constant.data(), 4, top.data(),
                           bottom.data());
  for (size_t x = 0; x < 4; ++x) {
    EXPECT_EQ(0.3f, top[x]);
    EXPECT_EQ(0.3f, bottom[x]);
  }
}

// The border and shift of 1 must sit on the doubled axis only: the stage reads one neighbour on
// each side there and doubles the size, while the other axis passes unchanged. Channels other than
// the one given at creation are ignored.
TEST(ChromaUpsamplingTest, StageGeometry) {
  StageOrStatus h = CreateChromaUpsamplingStage(2, true);
  StageOrStatus v = CreateChromaUpsamplingStage(1, false);
  ASSERT_TRUE(h.ok() && v.ok());
  EXPECT_STREQ("HChromaUps", h.value()->GetName());
  EXPECT_STREQ("VChromaUps", v.value()->GetName());
  EXPECT_EQ(1u, h.value()->border_x());
  EXPECT_EQ(0u, h.value()->border_y());
  EXPECT_EQ(1u, h.value()->shift_x());
  EXPECT_EQ(0u, h.value()->shift_y());
  EXPECT_EQ(0u, v.value()->border_x());
  EXPECT_EQ(1u, v.value()->border_y());
  EXPECT_EQ(0u, v.value()->shift_x());
  EXPECT_EQ(1u, v.value()->shift_y());
  EXPECT_EQ(CHANNEL_IN_OUT, h.value()->ChannelMode(2));
  EXPECT_EQ(CHANNEL_IGNORED, h.value()->ChannelMode(1));
  EXPECT_EQ(CHANNEL_IN_OUT, v.value()->ChannelMode(1));
}

// Doubling along one axis with the edge sample repeated beyond the image.
std::vector<float> Double(const std::vector<float>& in, size_t w, size_t h, bool horizontal,
                          size_t out_size) {
  // Only the doubled axis takes out_size, which may be odd: 167 columns could give 334, but 333
  // are asked for and the last is never computed.
  const size_t ow = horizontal ? out_size : w, oh = horizontal ? h : out_size;
  std::vector<float> out(ow * oh);
  // Coordinates are signed so that the neighbour at -1 clamps to 0 instead of wrapping around.
  auto at = [&](int64_t x, int64_t y) {
    x = std::min<int64_t>(std::max<int64_t>(x, 0), w - 1);
    y = std::min<int64_t>(std::max<int64_t>(y, 0), h - 1);
    return in[y * w + x];
  };
  for (size_t y = 0; y < oh; ++y) {
    for (size_t x = 0; x < ow; ++x) {
      const int64_t sx = horizontal ? x / 2 : x, sy = horizontal ? y : y / 2;
      // Odd outputs lean on the next sample, even ones on the previous. Output 7 takes sample 3
      // with neighbour 4, output 8 takes sample 4 with neighbour 3.
      const int64_t phase = ((horizontal ? x : y) & 1) ? 1 : -1;
      const float neighbour = horizontal ? at(sx + phase, sy) : at(sx, sy + phase);
      // The same rounding steps as the kernels, a rounded 0.75 product and then one fused add,
      // which the bit-exact comparison of frames relies on.
      out[y * ow + x] = fmaf(0.25f, neighbour, 0.75f * at(sx, sy));
    }
  }
  return out;
}

// The flags tell which axes of channels 0 and 2 are stored at half size, and so which stages a
// case needs.
struct SubsamplingCase {
  const char* name;
  bool horizontal, vertical;
};

// Channels 0 and 2 subsampled, channel 1 at full size: the stages for each
// subsampled direction (horizontal first) bring them to full size, bit for
// bit as the direct computation, whatever the pipeline, group order and
// thread count.
TEST(ChromaUpsamplingTest, FramesMatchDirectUpsampling) {
  const SubsamplingCase cases[] = {{"420", true, true}, {"422", true, false}, {"440", false, true}};
  // Both sizes are odd, so the halved planes round up, to 167 by 139, and the doubled result is
  // cut by one sample.
  const size_t width = 333, height = 277;
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  for (const SubsamplingCase& test : cases) {
    SCOPED_TRACE(test.name);
    const size_t cw = test.horizontal ? (width + 1) / 2 : width;
    const size_t ch = test.vertical ? (height + 1) / 2 : height;
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    testing::StagePlanes input(3);
    for (size_t c = 0; c < 3; ++c) {
      input[c].resize(c == 1 ? width * height : cw * ch);
      for (float& v : input[c]) v = dist(rng);
    }
    std::vector<float> expected[3];
    // No stage handles channel 1, so it has to come out exactly as it went in.
    expected[1] = input[1];
    for (size_t c : {0, 2}) {
      std::vector<float> plane = input[c];
      // The row length of the plane at this point: the vertical pass must index with the widened
      // rows once the horizontal pass has run.
      size_t w = cw;
      if (test.horizontal) {
        plane = Double(plane, cw, ch, true, width);
        w = width;
      }
      if (test.vertical) plane = Double(plane, w, ch, false, height);
      expected[c] = plane;
    }
    for (bool full_frame : {false, true}) {
      for (size_t threads : {1, 3}) {
        SCOPED_TRACE(::testing::Message() << "full frame " << full_frame << " threads " << threads);
        // Built anew for each run, since RenderStages takes the stages over by move.
        std::vector<std::unique_ptr<RenderStage>> stages;
        for (size_t c : {0, 2}) {
          // Horizontal before vertical, as in the expected planes; each pass rounds, so the other
          // order could differ in the last bits.
          for (bool horizontal : {true, false}) {
            if (horizontal ? !test.horizontal : !test.vertical) continue;
            StageOrStatus stage = CreateChromaUpsamplingStage(c, horizontal);
            ASSERT_TRUE(stage.ok());
            stages.push_back(std::move(stage).value());
          }
        }
        const FrameGrid grid =
            testing::StageTestGrid(width, height, 0, test.horizontal, test.vertical);
        std::vector<size_t> order;
        // Groups are listed from last to first, so the result cannot lean on ascending order.
        // Testing g before the decrement ends the loop at 0 without unsigned wraparound.
        for (size_t g = grid.num_groups; g-- > 0;) order.push_back(g);
        const testing::StageRender out = testing::RenderStages(&memory, std::move(stages), 3, grid,
                                                               input, threads, full_frame, order);
        ASSERT_TRUE(out.status.ok());
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(expected[c], out.samples[c]) << "channel " << c;
      }
    }
  }
}

}  // namespace
}  // namespace vog
