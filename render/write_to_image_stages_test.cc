// SPDX-License-Identifier: BSD-3-Clause
// Tests of the image-writing stages: planes made at setup, rows copied as
// floats, and spans outside the target planes refused.
#include "render/write_to_image_stages.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/frame_grid.h"
#include "core/image_headers.h"
#include "render/render_pipeline.h"
#include "render/stage_factories.h"
#include "testing/counting_memory_manager.h"
#include "testing/render_test_stages.h"

namespace vog {
namespace {

// Checks that the writing stages deliver the rows a pipeline feeds them and turn away wrong
// layouts and spans. RenderThrough builds a pipeline ending in the stage under test, prepares it
// for one thread and fills each group's input with Value, a formula over channel and frame
// position, so that the tests can recompute the expected pixels afterwards. The values are small
// whole numbers, which a float holds exactly, so plain equality works. The span test goes round
// the pipeline and calls SetInputSizes and then ProcessRow itself.
float Value(size_t c, size_t x, size_t y) { return static_cast<float>(c * 1000 + y * 31 + x); }

// Renders a w × h frame of `channels` channels through a group-wise
// pipeline ending in `stage`.
Status RenderThrough(std::unique_ptr<RenderStage> stage, size_t channels, size_t w, size_t h,
                     const VogMemoryManager* manager) {
  RenderPipelineBuilder builder(manager, channels, false);
  VOG_RETURN_IF_ERROR(builder.AddStage(
      std::unique_ptr<RenderStage>(new testing::TestFilterStage(1, 1, 1, 0, 0))));
  VOG_RETURN_IF_ERROR(builder.AddStage(std::move(stage)));
  FrameGrid grid;
  grid.Set(w, h, 0, 0, 0, true, 1);
  VOG_ASSIGN_OR_RETURN(std::unique_ptr<RenderPipeline> pipeline, builder.Finalize(grid));
  // One thread is prepared, which is why the loop below passes thread index 0 each time.
  VOG_RETURN_IF_ERROR(pipeline->PrepareForThreads(1, false));
  for (size_t g = 0; g < grid.num_groups; ++g) {
    PipelineGroupInput input = pipeline->GetInputBuffers(g, 0);
    for (size_t c = 0; c < channels; ++c) {
      const GroupInputBuffer b = input.Buffer(c);
      for (size_t y = 0; y < b.rect.ysize; ++y) {
        for (size_t x = 0; x < b.rect.xsize; ++x) {
          // The group index becomes a frame position in steps of 128: with two group columns, g =
          // 3 starts at (128, 128).
          b.plane->Row<float>(b.rect.y0 + y)[b.rect.x0 + x] =
              Value(c, (g % grid.xsize_groups) * 128 + x, (g / grid.xsize_groups) * 128 + y);
        }
      }
    }
    VOG_RETURN_IF_ERROR(input.Done());
  }
  return STATUS_OK;
}

// A failed factory result is recorded as a test failure and becomes null; value() is only read
// when ok() holds.
std::unique_ptr<RenderStage> Take(StageOrStatus made) {
  EXPECT_TRUE(made.ok());
  return made.ok() ? std::move(made).value() : nullptr;
}

TEST(WriteToImagePackStageTest, FourChannelsGiveColourAndOneExtraPlane) {
  testing::CountingMemoryManager memory;
  ImageMetadata metadata;
  ImagePack pack(memory.manager(), &metadata);
  ColourEncoding encoding;
  ASSERT_TRUE(RenderThrough(Take(CreateWriteToImagePackStage(&pack, encoding)), 4, 200, 150,
                            memory.manager())
                  .ok());
  ASSERT_EQ(pack.xsize(), 200u);
  ASSERT_EQ(pack.ysize(), 150u);
  ASSERT_EQ(pack.extra_channels().size(), 1u);
  for (size_t y = 0; y < 150; ++y) {
    for (size_t x = 0; x < 200; ++x) {
      // Channels 1 and 2 must match exactly, and channel 3 must arrive as extra channel 0.
      for (size_t c = 1; c < 3; ++c) ASSERT_EQ(pack.colour().Row<float>(c, y)[x], Value(c, x, y));
      ASSERT_EQ(pack.extra_channels()[0].Row<float>(y)[x], Value(3, x, y));
    }
  }
}

TEST(WriteToImagePackStageTest, ChannelsOfDifferentSizesOrTooFewFailAtCreation) {
  testing::CountingMemoryManager memory;
  ImageMetadata metadata;
  ImagePack pack(memory.manager(), &metadata);
  ColourEncoding encoding;
  {
    // Placed before channel 1's 2× stage, the pack stage sees half-width
    // chroma.
    RenderPipelineBuilder builder(memory.manager(), 3, false);
    // Adding the stage succeeds although its input will not suit it: the channel sizes depend on
    // the grid and on the stages after it, so the refusal comes from Finalize.
    ASSERT_TRUE(builder.AddStage(CreateWriteToImagePackStage(&pack, encoding)).ok());
    ASSERT_TRUE(builder
                    .AddStage(std::unique_ptr<RenderStage>(
                        new testing::TestFilterStage(2, 1, 0, 1, 0)))
                    .ok());
    ASSERT_TRUE(builder.AddStage(std::unique_ptr<RenderStage>(new testing::TestPointStage(7))).ok());
    FrameGrid grid;
    grid.Set(200, 100, 0, 1, 0, false, 1);
    EXPECT_FALSE(builder.Finalize(grid).ok());
  }
  {
    // Two channels cannot fill three colour planes; again it is Finalize that reports it.
    RenderPipelineBuilder builder(memory.manager(), 2, false);
    ASSERT_TRUE(builder.AddStage(CreateWriteToImagePackStage(&pack, encoding)).ok());
    FrameGrid grid;
    grid.Set(64, 64, 0, 0, 0, false, 1);
    EXPECT_FALSE(builder.Finalize(grid).ok());
  }
  // A missing target is refused by the factory itself, before any pipeline exists.
  EXPECT_FALSE(CreateWriteToImagePackStage(nullptr, encoding).ok());
}

// Rows are checked against the target planes before they are copied.
TEST(WriteToImageStagesTest, SpansOutsideTheTargetAreRefused) {
  testing::CountingMemoryManager memory;
  ImageMetadata metadata;
  ImagePack pack(memory.manager(), &metadata);
  ThreePlaneImage lf;
  std::unique_ptr<RenderStage> stages[] = {
      Take(CreateWriteToImagePackStage(&pack, ColourEncoding())),
      Take(CreateWriteToFloatImageStage(memory.manager(), &lf))};
  // The rows are longer than the widest span asked for below, 21 columns, so the refusals concern
  // the target planes and not the source.
  std::vector<std::vector<float>> rows(4, std::vector<float>(kRowXOffset + 64 + 16, 1.0f));
  float* pointers[4] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
  const StageRows input(pointers, 1);
  for (auto& stage : stages) {
    // This call gives the targets their 20 × 10 planes, so it has to come before ProcessRow.
    ASSERT_TRUE(stage->SetInputSizes({{20, 10}, {20, 10}, {20, 10}, {20, 10}}).ok());
    EXPECT_TRUE(stage->ProcessRow(input, StageRows(), 0, 20, 0, 9, 0).ok());
    // Two extra columns on each side of columns 4 to 13 make the span 2 to 15, which fits.
    EXPECT_TRUE(stage->ProcessRow(input, StageRows(), 2, 10, 4, 0, 0).ok());
    EXPECT_FALSE(stage->ProcessRow(input, StageRows(), 0, 20, 0, 10, 0).ok());  // row 10
    EXPECT_FALSE(stage->ProcessRow(input, StageRows(), 0, 21, 0, 0, 0).ok());   // too wide
    EXPECT_FALSE(stage->ProcessRow(input, StageRows(), 0, 5, 16, 0, 0).ok());   // past the end
    EXPECT_FALSE(stage->ProcessRow(input, StageRows(), 1, 5, 0, 0, 0).ok());    // left of 0
  }
  EXPECT_EQ(lf.xsize(), 20u);
  EXPECT_EQ(pack.extra_channels().size(), 1u);
}

TEST(WriteToFloatImageStageTest, CopiesTheColourChannels) {
  testing::CountingMemoryManager memory;
  ThreePlaneImage lf;
  ASSERT_TRUE(RenderThrough(Take(CreateWriteToFloatImageStage(memory.manager(), &lf)), 5, 300,
                            140, memory.manager())
                  .ok());
  ASSERT_EQ(lf.xsize(), 300u);
  ASSERT_EQ(lf.ysize(), 140u);
  for (size_t y = 0; y < 140; ++y) {
    for (size_t x = 0; x < 300; ++x) {
      for (size_t c = 1; c < 3; ++c) ASSERT_EQ(lf.Row<float>(c, y)[x], Value(c, x, y));
    }
  }
  auto stage = Take(CreateWriteToFloatImageStage(memory.manager(), &lf));
  EXPECT_EQ(stage->ChannelMode(3), CHANNEL_IGNORED);
  // Two sizes are one short of the three colour channels, and a narrower third channel is refused
  // as well.
  EXPECT_FALSE(stage->SetInputSizes({{4, 4}, {4, 4}}).ok());
  EXPECT_FALSE(stage->SetInputSizes({{4, 4}, {4, 4}, {2, 4}}).ok());
}

}  // namespace
}  // namespace vog
