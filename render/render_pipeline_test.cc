// SPDX-License-Identifier: BSD-3-Clause
// Tests of the pipeline builder's validation and tables, the group-wise
// geometry, group delivery and failures, and the stage factory registry.
#include "render/render_pipeline.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/frame_grid.h"
#include "render/full_frame_pipeline.h"
#include "render/groupwise_pipeline.h"
#include "render/stage_factories.h"
#include "testing/counting_memory_manager.h"
#include "testing/render_test_stages.h"

namespace vog {
namespace {

using testing::CollectStage;
using testing::FailingStage;
using testing::TestFilterStage;
using testing::TestPointStage;

// Passes 0 as the third argument of Set, which gives groups of 128 samples: the 384 × 256 frame
// used below comes out as 3 × 2 groups, and a 300 × 100 frame as 3. The two chroma shifts default
// to 0 and the upsampling to 1.
FrameGrid Grid(size_t w, size_t h, uint32_t hshift = 0, uint32_t vshift = 0,
               uint32_t upsampling = 1) {
  FrameGrid grid;
  grid.Set(w, h, 0, hshift, vshift, /*is_modular=*/false, upsampling);
  return grid;
}

// Bit c of the mask selects channel c, so 2 is channel 1 alone and 7 is the first three channels.
// Borders are in samples at the stage's input; sx and sy are log2 factors, so 1 doubles the
// resolution and the default 0 leaves it as it is.
std::unique_ptr<RenderStage> Filter(uint64_t mask, size_t bx, size_t by, size_t sx = 0,
                                    size_t sy = 0) {
  return std::unique_ptr<RenderStage>(new TestFilterStage(mask, bx, by, sx, sy));
}
// Used below where a step without context or magnification is needed; the mask selects channels as
// in Filter.
std::unique_ptr<RenderStage> Point(uint64_t mask) {
  return std::unique_ptr<RenderStage>(new TestPointStage(mask));
}

// A stage whose PrepareForThreads fails, counting its calls.
class RefusingStage : public RenderStage {
 public:
  // Border and shift are all 0, so the stage passes the builder's check on the last stage, and the
  // refusal shows up in PrepareForThreads alone.
  explicit RefusingStage(int* calls) : RenderStage(0, 0, 0, 0), calls_(calls) {}
  RenderChannelMode ChannelMode(size_t) const override { return CHANNEL_INPUT_ONLY; }
  Status PrepareForThreads(size_t) override {
    ++*calls_;
    return STATUS_ERROR;
  }
  Status ProcessRow(const StageRows&, const StageRows&, size_t, size_t, size_t, size_t,
                    size_t) override {
    return STATUS_OK;
  }
  const char* GetName() const override { return "Refusing"; }

 private:
  // Points into the test, not owned: the pipeline owns the stage, so the count has to live outside
  // it to be read by the test.
  int* calls_;
};

// Runs both pipeline kinds, since the builder's checks have to hold whichever one it would create.
// The memory manager is declared before the builders and so outlives them, which lets the live
// count be read once they are gone.
TEST(RenderPipelineBuilderTest, RefusesNoStageAndAMagnifyingLastStage) {
  testing::CountingMemoryManager memory;
  for (bool full_frame : {false, true}) {
    RenderPipelineBuilder empty(memory.manager(), 3, full_frame);
    EXPECT_FALSE(empty.Finalize(Grid(64, 64)).ok());

    RenderPipelineBuilder builder(memory.manager(), 3, full_frame);
    // A null stage is refused and must leave the list empty; otherwise the two stages added next
    // would not be the whole list.
    EXPECT_FALSE(builder.AddStage(std::unique_ptr<RenderStage>()).ok());
    EXPECT_EQ(builder.num_stages(), 0u);
    ASSERT_TRUE(builder.AddStage(Point(7)).ok());
    // Doubles channel 1 horizontally. AddStage accepts it because another stage could still
    // follow; that it is the last one is known first in Finalize.
    ASSERT_TRUE(builder.AddStage(Filter(2, 1, 0, 1, 0)).ok());
    EXPECT_FALSE(builder.Finalize(Grid(64, 64)).ok());
    // The builder holds no stages afterwards, whatever the result.
    EXPECT_EQ(builder.num_stages(), 0u);
  }
  EXPECT_EQ(memory.num_live(), 0u);
}

// The tables are derived from the last stage back to the first: a magnifying stage raises the
// shift of its channel at its own input and at the stages before it, and halves, rounding up, the
// context needed after it before adding its own border.
TEST(RenderPipelineBuilderTest, ShiftsAndPaddingFollowTheMagnifyingStages) {
  testing::CountingMemoryManager memory;
  RenderPipelineBuilder builder(memory.manager(), 3, false);
  // Channel 1: a 2× horizontal stage only; channel 0: border 2 then 1;
  // channel 2: a 2× stage with border 1 followed by a border-2 stage.
  ASSERT_TRUE(builder.AddStage(Filter(2, 1, 0, 1, 0)).ok());
  ASSERT_TRUE(builder.AddStage(Filter(4, 1, 1, 1, 1)).ok());
  // Channels 0 and 2 share this stage, but each channel gets its own padding: channel 2 reaches it
  // already magnified, while channel 0 had full resolution from the start.
  ASSERT_TRUE(builder.AddStage(Filter(1 | 4, 2, 2)).ok());
  ASSERT_TRUE(builder.AddStage(Filter(1, 1, 1)).ok());
  ASSERT_TRUE(builder.AddStage(Point(7)).ok());
  auto made = builder.Finalize(Grid(512, 256, 1, 1));
  ASSERT_TRUE(made.ok());
  const RenderPipeline& p = *made.value();
  EXPECT_EQ(p.channel_shift(0, 1).x, 1u);
  EXPECT_EQ(p.channel_shift(0, 1).y, 0u);
  EXPECT_EQ(p.channel_shift(0, 2).x, 1u);
  EXPECT_EQ(p.channel_shift(0, 2).y, 1u);
  // No stage magnifies channel 0, so it is at output resolution from the first stage on.
  EXPECT_EQ(p.channel_shift(0, 0).x, 0u);
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(p.channel_shift(i, 1).x, 0u) << i;
    // Stage 1 magnifies channel 2, so the channel still has shift 1 at the input of stage 1 and
    // shift 0 from stage 2 on. Channel 1 is magnified by stage 0 and so has shift 0 one stage
    // earlier.
    EXPECT_EQ(p.channel_shift(i, 2).x, i >= 2 ? 0u : 1u) << i;
  }
  // Border 2 then 1 at shift 0: 3. A 2× stage (border 1) before a border-2
  // stage: ceil(2 / 2) + 1 = 2.
  EXPECT_EQ(p.stage_padding(0, 0).x, 3u);
  EXPECT_EQ(p.stage_padding(0, 0).y, 3u);
  EXPECT_EQ(p.stage_padding(0, 2).x, 2u);
  EXPECT_EQ(p.stage_padding(0, 2).y, 2u);
  // Channel 1 sees only its own stage: border 1 in x, nothing after it.
  EXPECT_EQ(p.stage_padding(0, 1).x, 1u);
  EXPECT_EQ(p.stage_padding(0, 1).y, 0u);
  // The last stage has no border and nothing follows it, so no context is left to ask for.
  EXPECT_EQ(p.stage_padding(4, 0).x, 0u);
}

// The worked geometry: no upsampling or subsampling, groups of 256, three
// channels; smoothing (border 1), three edge-preserving passes (3, 2, 1), a
// colour step in place and the writer.
TEST(GroupwiseRenderPipelineTest, WorkedGeometry) {
  testing::CountingMemoryManager memory;
  RenderPipelineBuilder builder(memory.manager(), 3, false);
  // The borders add up to the padding at the first stage: 1 + 3 + 2 + 1 = 7 for each of the three
  // channels.
  for (size_t border : {1, 3, 2, 1}) ASSERT_TRUE(builder.AddStage(Filter(7, border, border)).ok());
  ASSERT_TRUE(builder.AddStage(Point(7)).ok());
  ASSERT_TRUE(builder.AddStage(std::unique_ptr<RenderStage>(new CollectStage(3, 1000, 700))).ok());
  FrameGrid grid;
  // The third argument is 1 here, not the 0 that Grid passes, and doubles the group side from 128
  // to 256. A 1000 × 700 frame then has 4 × 3 groups.
  grid.Set(1000, 700, 1, 0, 0, false, 1);
  auto made = builder.Finalize(grid);
  ASSERT_TRUE(made.ok());
  auto* p = static_cast<GroupwiseRenderPipeline*>(made.value().get());
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(p->stage_padding(0, c).x, 7u);
    EXPECT_EQ(p->stage_padding(0, c).y, 7u);
  }
  // The padding of 7 is widened to 8 in x and stays 7 in y. The data border around a group's input
  // is twice that: 16 and 14.
  EXPECT_EQ(p->group_border().x, 8u);
  EXPECT_EQ(p->group_border().y, 7u);
  EXPECT_EQ(p->data_border_x(), 16u);
  EXPECT_EQ(p->data_border_y(), 14u);
  // Stages 0 to 3 have borders; from stage 4 on, the colour step and the writer need no
  // neighbouring rows or columns.
  EXPECT_EQ(p->first_trailing_stage(), 4u);
  // What the stages after stage i still need: after stage 0 that is 3 + 2 + 1 = 6, after stage 1
  // it is 2 + 1 = 3, after stage 2 it is 1, and from stage 3 on nothing.
  const int32_t padding[] = {6, 3, 1, 0, 0, 0};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(p->virtual_y_padding(i), padding[i]) << i;
    EXPECT_EQ(p->x_padding(i), padding[i]) << i;
  }
  // Strips of (bx, by) = (15, 14): 4 × 3 groups.
  EXPECT_EQ(p->saved_rows(0).xsize(), 1000u);
  // Three rows of groups have 3 − 1 = 2 boundaries between them, each with a strip of 14 rows on
  // both sides: 56 rows.
  EXPECT_EQ(p->saved_rows(0).ysize(), 2u * 2 * 14);
  // Column strips transposed: one row per strip column.
  EXPECT_EQ(p->saved_columns(0).xsize(), 704u);
  // Four columns of groups have 3 boundaries, each with 15 columns on both sides: 90 rows once
  // transposed. The row length is the frame height of 700 padded up to 704.
  EXPECT_EQ(p->saved_columns(0).ysize(), 2u * 3 * 15);

  ASSERT_TRUE(p->PrepareForThreads(2, false).ok());
  EXPECT_EQ(p->num_group_input_sets(), 2u);
  // A group of 256 with the data border on both sides: 256 + 2 × 16 = 288 wide and 256 + 2 × 14 =
  // 284 high.
  EXPECT_EQ(p->group_input_plane(1, 2).xsize(), 288u);
  EXPECT_EQ(p->group_input_plane(1, 2).ysize(), 284u);
  // Each ring holds the rows the next stage reads at once, 2 × border + 1, rounded up to a power
  // of two: borders 3, 2, 1 and 0 need 7, 5, 3 and 1 rows and get 8, 8, 4 and 1.
  const uint32_t rings[] = {8, 8, 4, 1};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(p->stage_buffer(1, 0, i).ysize(), rings[i]) << i;
    EXPECT_EQ(p->stage_buffer(1, 0, i).xsize(), 320u) << i;
  }
  // The colour step overwrites its input rows, so it has no output ring to allocate.
  EXPECT_FALSE(p->stage_buffer(0, 0, 4).HasStorage());
}

TEST(GroupwiseRenderPipelineTest, WithoutMagnifyingStagesThereIsNoBorder) {
  testing::CountingMemoryManager memory;
  RenderPipelineBuilder builder(memory.manager(), 2, false);
  ASSERT_TRUE(builder.AddStage(Point(3)).ok());
  ASSERT_TRUE(builder.AddStage(Point(1)).ok());
  auto made = builder.Finalize(Grid(300, 300));
  ASSERT_TRUE(made.ok());
  auto* p = static_cast<GroupwiseRenderPipeline*>(made.value().get());
  // With no border or magnification in the list, the trailing part starts at stage 0 and covers
  // the whole pipeline, so groups need nothing from their neighbours.
  EXPECT_EQ(p->first_trailing_stage(), 0u);
  EXPECT_EQ(p->group_border().x, 0u);
  EXPECT_EQ(p->group_border().y, 0u);
  EXPECT_EQ(p->data_border_x(), 0u);
  EXPECT_EQ(p->data_border_y(), 0u);
  EXPECT_EQ(p->virtual_y_padding(0), 0);
}

TEST(GroupwiseRenderPipelineTest, ChromaBordersStartOnWholeChromaSamples) {
  testing::CountingMemoryManager memory;
  RenderPipelineBuilder builder(memory.manager(), 3, false);
  // Channels 1 and 2 (masks 2 and 4) are each doubled by two stages, first in x and then in y, so
  // both shifts are 1 at the input of stage 0.
  for (uint64_t c : {2, 4}) {
    ASSERT_TRUE(builder.AddStage(Filter(c, 1, 0, 1, 0)).ok());
    ASSERT_TRUE(builder.AddStage(Filter(c, 0, 1, 0, 1)).ok());
  }
  ASSERT_TRUE(builder.AddStage(Filter(7, 1, 1)).ok());
  ASSERT_TRUE(builder.AddStage(Point(7)).ok());
  auto made = builder.Finalize(Grid(600, 400, 1, 1));
  ASSERT_TRUE(made.ok());
  auto* p = static_cast<GroupwiseRenderPipeline*>(made.value().get());
  EXPECT_EQ(p->channel_shift(0, 1).x, 1u);
  EXPECT_EQ(p->channel_shift(0, 1).y, 1u);
  // Borders count full-resolution samples, and a chroma sample covers two of them in each
  // direction. An odd border would start in the middle of a chroma sample.
  EXPECT_EQ(p->group_border().x % 2, 0u);
  EXPECT_EQ(p->group_border().y % 2, 0u);
  ASSERT_TRUE(p->PrepareForThreads(1, false).ok());
  // Half-size group inputs for the subsampled channels.
  EXPECT_EQ(p->group_input_plane(0, 1).xsize(), 64 + 2 * p->data_border_x());
  EXPECT_EQ(p->group_input_plane(0, 0).xsize(), 128 + 2 * p->data_border_x());
}

TEST(GroupwiseRenderPipelineTest, SingleGroupSavesNoStrips) {
  testing::CountingMemoryManager memory;
  RenderPipelineBuilder builder(memory.manager(), 3, false);
  ASSERT_TRUE(builder.AddStage(Filter(7, 2, 2)).ok());
  ASSERT_TRUE(builder.AddStage(Point(7)).ok());
  // 100 × 80 fits in one group of 128. Without a neighbour there is no boundary, so the strip
  // counts, which are multiples of the number of boundaries, come out as 0 and nothing is
  // allocated.
  auto made = builder.Finalize(Grid(100, 80));
  ASSERT_TRUE(made.ok());
  auto* p = static_cast<GroupwiseRenderPipeline*>(made.value().get());
  EXPECT_EQ(p->saved_rows(0).ysize(), 0u);
  EXPECT_EQ(p->saved_columns(0).ysize(), 0u);
  EXPECT_FALSE(p->saved_rows(0).HasStorage());
}

// Input sets only accumulate; ring buffers follow the latest thread count.
TEST(GroupwiseRenderPipelineTest, ThreadBuffersAfterByGroupKeepTheGroupSets) {
  testing::CountingMemoryManager memory;
  RenderPipelineBuilder builder(memory.manager(), 3, false);
  ASSERT_TRUE(builder.AddStage(Filter(7, 1, 1)).ok());
  ASSERT_TRUE(builder.AddStage(Point(7)).ok());
  auto made = builder.Finalize(Grid(384, 256));  // 3 × 2 groups
  ASSERT_TRUE(made.ok());
  auto* p = static_cast<GroupwiseRenderPipeline*>(made.value().get());
  // By group, the input sets follow the 6 groups, while the ring buffers follow the 2 threads.
  ASSERT_TRUE(p->PrepareForThreads(2, true).ok());
  EXPECT_EQ(p->num_group_input_sets(), 6u);
  EXPECT_EQ(p->num_stage_buffer_sets(), 2u);
  // Four threads would need 4 input sets, and the 6 already there are kept, as they may hold
  // samples between deliveries. The ring buffers grow from 2 to 4.
  ASSERT_TRUE(p->PrepareForThreads(4, false).ok());
  EXPECT_EQ(p->num_group_input_sets(), 6u);
  EXPECT_EQ(p->num_stage_buffer_sets(), 4u);
}

TEST(RenderPipelineTest, DoneRefusesHandlesWithoutPipelineOrGroup) {
  testing::CountingMemoryManager memory;
  for (bool full_frame : {false, true}) {
    RenderPipelineBuilder builder(memory.manager(), 1, full_frame);
    ASSERT_TRUE(builder.AddStage(Point(1)).ok());
    auto made = builder.Finalize(Grid(300, 100));  // 3 groups
    ASSERT_TRUE(made.ok());
    RenderPipeline& p = *made.value();
    ASSERT_TRUE(p.PrepareForThreads(1, false).ok());
    EXPECT_FALSE(PipelineGroupInput().Done().ok());
    // Valid groups are 0 to 2, so 3 is the first one out of range. GetInputBuffers still returns a
    // handle; the refusal comes from Done.
    EXPECT_FALSE(p.GetInputBuffers(3, 0).Done().ok());
    // A refused delivery must be turned down before it is counted, or the counters would claim a
    // group whose samples were not accepted.
    for (size_t g = 0; g < 3; ++g) EXPECT_EQ(p.group_done_count(g), 0u);
  }
}

// The full-frame pipeline renders once per complete pass. Counts are 32-bit:
// after 256 deliveries of every group the 256th pass still renders (an 8-bit
// count would have wrapped to 0 and never rendered again).
TEST(FullFrameRenderPipelineTest, RendersOncePerCompletePassPastTwoHundredFiftyFive) {
  testing::CountingMemoryManager memory;
  RenderPipelineBuilder builder(memory.manager(), 1, true);
  // The raw pointer is kept to read the results later. The builder and then the pipeline own the
  // stage, so it is valid while `made` lives.
  auto* collect = new CollectStage(1, 200, 140);
  ASSERT_TRUE(builder.AddStage(std::unique_ptr<RenderStage>(collect)).ok());
  auto made = builder.Finalize(Grid(200, 140));  // 2 × 2 groups
  ASSERT_TRUE(made.ok());
  auto* p = static_cast<FullFrameRenderPipeline*>(made.value().get());
  ASSERT_TRUE(p->PrepareForThreads(1, false).ok());
  // Delivers one group as a producer has to: fill the whole rectangle, offset by its x0 and y0
  // within the plane, then call Done.
  auto deliver = [&](size_t g) {
    PipelineGroupInput input = p->GetInputBuffers(g, 0);
    const GroupInputBuffer b = input.Buffer(0);
    for (size_t y = 0; y < b.rect.ysize; ++y) {
      for (size_t x = 0; x < b.rect.xsize; ++x) b.plane->Row<float>(b.rect.y0 + y)[b.rect.x0 + x] = 1;
    }
    // A fatal assertion inside a lambda leaves the lambda, not the test, so the deliveries after
    // it still run.
    ASSERT_TRUE(input.Done().ok());
  };
  for (size_t g : {0, 1, 2}) deliver(g);
  EXPECT_EQ(p->passes_rendered(), 0u);
  deliver(3);
  EXPECT_EQ(p->passes_rendered(), 1u);
  // A pass counts as complete when the slowest group has reached it. Group 2 is now at 2
  // deliveries and the others at 1, so nothing renders until groups 0, 1 and 3 follow.
  deliver(2);
  EXPECT_EQ(p->passes_rendered(), 1u);
  for (size_t g : {0, 1, 3}) deliver(g);
  EXPECT_EQ(p->passes_rendered(), 2u);
  // Two passes are done, so the 255 rounds from 3 to 257 end at 257, beyond the point where an
  // 8-bit counter would wrap.
  for (size_t pass = 3; pass <= 257; ++pass) {
    for (size_t g = 0; g < 4; ++g) deliver(g);
  }
  EXPECT_EQ(p->group_done_count(0), 257u);
  EXPECT_EQ(p->passes_rendered(), 257u);
  // The stage's own write counts are 8 bits wide and do wrap: 257 is compared as 1.
  EXPECT_EQ(collect->writes(0)[0], static_cast<uint8_t>(257));
}

TEST(RenderPipelineTest, FailingStagesStopRendering) {
  testing::CountingMemoryManager memory;
  for (bool full_frame : {false, true}) {
    SCOPED_TRACE(full_frame);
    // A row failure ends the group's rendering and comes back from Done.
    RenderPipelineBuilder builder(memory.manager(), 1, full_frame);
    ASSERT_TRUE(builder.AddStage(Filter(1, 1, 1)).ok());
    ASSERT_TRUE(builder.AddStage(std::unique_ptr<RenderStage>(new FailingStage(5))).ok());
    auto made = builder.Finalize(Grid(64, 64));
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(made.value()->PrepareForThreads(1, false).ok());
    EXPECT_FALSE(made.value()->GetInputBuffers(0, 0).Done().ok());

    // The first refusing stage stops preparation; later stages are not asked.
    int first = 0, second = 0;
    RenderPipelineBuilder refusing(memory.manager(), 1, full_frame);
    ASSERT_TRUE(refusing.AddStage(std::unique_ptr<RenderStage>(new RefusingStage(&first))).ok());
    ASSERT_TRUE(refusing.AddStage(std::unique_ptr<RenderStage>(new RefusingStage(&second))).ok());
    auto refused = refusing.Finalize(Grid(64, 64));
    ASSERT_TRUE(refused.ok());
    // Two threads are asked for, yet the first stage is called once: preparation runs once per
    // stage with the thread count, not once per thread.
    EXPECT_FALSE(refused.value()->PrepareForThreads(2, false).ok());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
  }
}

// Every allocation failure while building and preparing comes back as a
// status and leaks nothing.
TEST(RenderPipelineTest, AllocationFailuresAreStatuses) {
  for (bool full_frame : {false, true}) {
    // Moves the point of failure on by one each round, so that building, preparing and rendering
    // are each cut short at different places.
    for (int64_t fail = 0; fail < 40; ++fail) {
      testing::CountingMemoryManager memory;
      memory.FailFromAllocation(fail);
      {
        RenderPipelineBuilder builder(memory.manager(), 3, full_frame);
        // Adding has to succeed even when the manager fails at once: the stages come from plain
        // new and the list is a standard vector, neither of which uses the manager.
        ASSERT_TRUE(builder.AddStage(Filter(7, 2, 2, 1, 1)).ok());
        ASSERT_TRUE(builder.AddStage(Filter(7, 1, 1)).ok());
        ASSERT_TRUE(builder.AddStage(Point(7)).ok());
        auto made = builder.Finalize(Grid(600, 300, 0, 0, 2));
        // Either outcome is accepted at each step, since it depends on `fail`; a failure just ends
        // the sequence. What the test asserts is the state of the manager afterwards.
        if (made.ok()) {
          const Status prepared = made.value()->PrepareForThreads(2, false);
          if (prepared.ok()) {
            const Status done = made.value()->GetInputBuffers(0, 0).Done();
            (void)done;
          }
        }
      }
      // Read after the inner scope has ended, when the builder and any pipeline it made are
      // destroyed, so whatever is still live was leaked.
      EXPECT_EQ(memory.num_live(), 0u);
      EXPECT_EQ(memory.num_foreign_frees(), 0u);
    }
  }
}

// An optional factory gives none when its stage would do nothing, and a
// builder refuses none; real stages go in.
TEST(StageFactoriesTest, NoStageIsRefusedAndRealStagesGoIn) {
  testing::CountingMemoryManager memory;
  RenderPipelineBuilder builder(memory.manager(), 3, false);
  // An optional stage that would do nothing is none, and is refused.
  RestorationFilter no_smoothing;
  no_smoothing.gab = false;
  StageOrStatus none = CreateGaborSmoothingStage(no_smoothing);
  ASSERT_TRUE(none.ok());
  // None is a success holding a null pointer, not a failure status, so a caller has to test the
  // value as well as ok(). This has to be read before the result is moved into AddStage.
  EXPECT_EQ(none.value(), nullptr);
  EXPECT_FALSE(builder.AddStage(std::move(none)).ok());
  EXPECT_EQ(builder.num_stages(), 0u);
  // A stage that exists goes in.
  ThreePlaneImage lf;
  EXPECT_TRUE(builder.AddStage(CreateWriteToFloatImageStage(memory.manager(), &lf)).ok());
  EXPECT_EQ(builder.num_stages(), 1u);
}

}  // namespace
}  // namespace vog
