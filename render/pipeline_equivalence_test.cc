// SPDX-License-Identifier: BSD-3-Clause
// The group-wise and the full-frame pipelines render the same samples, bit
// for bit, whatever the stage geometry, the group order, the number of
// threads, cropping onto a canvas and re-delivery of groups.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/allocator.h"
#include "core/frame_grid.h"
#include "render/groupwise_pipeline.h"
#include "render/render_pipeline.h"
#include "testing/render_test_stages.h"

namespace vog {
namespace {

using testing::ChannelMask;
using testing::CollectStage;
using testing::TestCanvasStage;
using testing::TestFilterStage;
using testing::TestPointStage;

struct StageRecipe {
  enum Kind { kFilter, kPoint };
  Kind kind;
  ChannelMask channels;
  size_t border_x = 0, border_y = 0, shift_x = 0, shift_y = 0;
};

StageRecipe Filter(ChannelMask channels, size_t bx, size_t by, size_t sx = 0, size_t sy = 0) {
  return StageRecipe{StageRecipe::kFilter, channels, bx, by, sx, sy};
}
StageRecipe Point(ChannelMask channels) { return StageRecipe{StageRecipe::kPoint, channels}; }

struct Canvas {
  bool enabled = false;
  size_t width = 0, height = 0;
  FrameOrigin origin;
};

struct PipelineCase {
  const char* name;
  size_t width, height;  // frame size after upsampling
  uint32_t group_shift;
  uint32_t hshift, vshift;  // largest chroma shifts of the grid
  uint32_t upsampling;
  size_t channels;
  std::vector<StageRecipe> stages;
  Canvas canvas;
};

constexpr ChannelMask kAll = ~ChannelMask{0};
constexpr ChannelMask kColour = 7;

FrameGrid GridOf(const PipelineCase& test) {
  FrameGrid grid;
  grid.Set(test.width, test.height, test.group_shift, test.hshift, test.vshift,
           /*is_modular=*/false, test.upsampling);
  return grid;
}

// One input image per channel at the pipeline's input resolution.
using Planes = std::vector<std::vector<float>>;

struct Rendered {
  Planes samples;
  std::vector<std::vector<uint8_t>> writes;
};

class PipelineRun {
 public:
  PipelineRun(const PipelineCase& test, bool full_frame) : test_(test), grid_(GridOf(test)) {
    // The plain heap: unwritten samples hold whatever was there, so reading
    // one is unlikely to match between the two pipelines.
    EXPECT_TRUE(InitMemoryManager(&memory_, nullptr).ok());
    RenderPipelineBuilder builder(&memory_, test.channels, full_frame);
    for (const StageRecipe& recipe : test.stages) {
      std::unique_ptr<RenderStage> stage;
      if (recipe.kind == StageRecipe::kFilter) {
        stage.reset(new TestFilterStage(recipe.channels, recipe.border_x, recipe.border_y, recipe.shift_x,
                                        recipe.shift_y));
      } else {
        stage.reset(new TestPointStage(recipe.channels));
      }
      EXPECT_TRUE(builder.AddStage(std::move(stage)).ok());
    }
    out_width_ = test.width;
    out_height_ = test.height;
    if (test.canvas.enabled) {
      EXPECT_TRUE(builder
                      .AddStage(std::unique_ptr<RenderStage>(new TestCanvasStage(
                          test.canvas.width, test.canvas.height, test.canvas.origin)))
                      .ok());
      out_width_ = test.canvas.width;
      out_height_ = test.canvas.height;
    }
    collect_ = new CollectStage(test.channels, out_width_, out_height_);
    EXPECT_TRUE(builder.AddStage(std::unique_ptr<RenderStage>(collect_)).ok());
    auto made = builder.Finalize(grid_);
    EXPECT_TRUE(made.ok());
    if (made.ok()) pipeline_ = std::move(made).value();
  }

  bool ok() const { return pipeline_ != nullptr; }
  RenderPipeline& pipeline() { return *pipeline_; }

  // Random integer-valued samples for every channel at its input size.
  Planes RandomInput(uint32_t seed) const {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(0, 255);
    Planes planes(test_.channels);
    for (size_t c = 0; c < test_.channels; ++c) {
      planes[c].resize(InputWidth(c) * InputHeight(c));
      for (float& v : planes[c]) v = static_cast<float>(dist(rng));
    }
    return planes;
  }

  size_t InputWidth(size_t c) const {
    const size_t s = pipeline_->channel_shift(0, c).x;
    return (grid_.xsize_upsampled + (size_t{1} << s) - 1) >> s;
  }
  size_t InputHeight(size_t c) const {
    const size_t s = pipeline_->channel_shift(0, c).y;
    return (grid_.ysize_upsampled + (size_t{1} << s) - 1) >> s;
  }
  size_t GroupWidth(size_t c) const {
    return (grid_.group_dim * test_.upsampling) >> pipeline_->channel_shift(0, c).x;
  }
  size_t GroupHeight(size_t c) const {
    return (grid_.group_dim * test_.upsampling) >> pipeline_->channel_shift(0, c).y;
  }

  // Delivers `groups` in the given order from `threads` threads.
  void Deliver(const Planes& input, const std::vector<size_t>& groups, size_t threads,
               bool by_group) {
    ASSERT_TRUE(pipeline_->PrepareForThreads(threads, by_group).ok());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&](size_t thread) {
      for (size_t i; (i = next.fetch_add(1)) < groups.size();) {
        const size_t g = groups[i];
        PipelineGroupInput group = pipeline_->GetInputBuffers(g, thread);
        const size_t gx = g % grid_.xsize_groups, gy = g / grid_.xsize_groups;
        for (size_t c = 0; c < test_.channels; ++c) {
          const GroupInputBuffer buffer = group.Buffer(c);
          const size_t x0 = gx * GroupWidth(c), y0 = gy * GroupHeight(c);
          if (buffer.rect.xsize != std::min(GroupWidth(c), InputWidth(c) - x0) ||
              buffer.rect.ysize != std::min(GroupHeight(c), InputHeight(c) - y0)) {
            failed = true;
          }
          for (size_t y = 0; y < buffer.rect.ysize; ++y) {
            memcpy(buffer.plane->Row<float>(buffer.rect.y0 + y) + buffer.rect.x0,
                   &input[c][(y0 + y) * InputWidth(c) + x0], buffer.rect.xsize * sizeof(float));
          }
        }
        if (!group.Done().ok()) failed = true;
      }
    };
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker, t);
    for (std::thread& t : pool) t.join();
    EXPECT_FALSE(failed.load());
  }

  std::vector<size_t> AllGroups(uint32_t seed) const {
    std::vector<size_t> order(grid_.num_groups);
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 rng(seed);
    std::shuffle(order.begin(), order.end(), rng);
    return order;
  }

  Rendered Output() const {
    Rendered out;
    for (size_t c = 0; c < test_.channels; ++c) {
      out.samples.push_back(collect_->samples(c));
      out.writes.push_back(collect_->writes(c));
    }
    return out;
  }
  const FrameGrid& grid() const { return grid_; }
  size_t out_width() const { return out_width_; }
  size_t out_height() const { return out_height_; }

 private:
  VogMemoryManager memory_;
  const PipelineCase& test_;
  FrameGrid grid_;
  size_t out_width_ = 0, out_height_ = 0;
  CollectStage* collect_ = nullptr;
  std::unique_ptr<RenderPipeline> pipeline_;
};

void ExpectSameSamples(const Rendered& a, const Rendered& b) {
  ASSERT_EQ(a.samples.size(), b.samples.size());
  for (size_t c = 0; c < a.samples.size(); ++c) {
    ASSERT_EQ(a.samples[c].size(), b.samples[c].size());
    for (size_t i = 0; i < a.samples[c].size(); ++i) {
      // Bit for bit: the same stage arithmetic on the same context.
      uint32_t x, y;
      memcpy(&x, &a.samples[c][i], 4);
      memcpy(&y, &b.samples[c][i], 4);
      ASSERT_EQ(x, y) << "channel " << c << " sample " << i;
    }
  }
}

void ExpectEveryPixelWrittenOnce(const Rendered& r, size_t passes) {
  for (const std::vector<uint8_t>& writes : r.writes) {
    for (size_t i = 0; i < writes.size(); ++i) ASSERT_EQ(writes[i], passes) << "sample " << i;
  }
}

const PipelineCase kCases[] = {
    // The worked geometry: smoothing, three edge-preserving passes, a colour
    // conversion in place, then the writer.
    {"filters", 300, 200, 0, 0, 0, 1, 3,
     {Filter(kColour, 1, 1), Filter(kColour, 3, 3), Filter(kColour, 2, 2), Filter(kColour, 1, 1),
      Point(kColour)}, {}},
    // 4:2:0 chroma: horizontal then vertical 2× stages for channels 1 and 2,
    // then a filter over all channels.
    {"chroma420", 333, 277, 0, 1, 1, 1, 3,
     {Filter(2, 1, 0, 1, 0), Filter(2, 0, 1, 0, 1), Filter(4, 1, 0, 1, 0), Filter(4, 0, 1, 0, 1),
      Filter(kColour, 2, 1), Point(kColour)}, {}},
    // 4:2:2 with an alpha channel the chroma stages ignore.
    {"chroma422_alpha", 400, 150, 0, 1, 0, 1, 4,
     {Filter(2, 1, 0, 1, 0), Filter(4, 1, 0, 1, 0), Filter(kAll, 3, 0), Point(8)}, {}},
    // Frame upsampling by 2 and by 4 after a filter at the coded size.
    {"upsample2", 300, 260, 0, 0, 0, 2, 3,
     {Filter(kColour, 2, 2), Filter(kColour, 2, 2, 1, 1), Filter(kColour, 1, 1)}, {}},
    {"upsample4", 300, 300, 0, 0, 0, 4, 2,
     {Filter(3, 1, 1), Filter(3, 2, 2, 2, 2), Point(3)}, {}},
    // In-place steps before magnifying stages change the group input; every
    // rectangle of one delivery must still see them applied once.
    {"in_place_first", 300, 300, 0, 0, 0, 2, 3,
     {Point(kColour), Filter(kColour, 2, 2, 1, 1), Point(1), Filter(kColour, 2, 1)}, {}},
    // No magnifying stage at all: rows straight from the group input.
    {"no_in_out", 300, 200, 0, 0, 0, 1, 3, {Point(kColour), Point(2)}, {}},
    // Single groups, with borders wider than the image.
    {"single_group", 100, 60, 0, 0, 0, 1, 3, {Filter(kColour, 3, 3), Point(kColour)}, {}},
    {"tiny", 2, 1, 0, 0, 0, 1, 1, {Filter(1, 3, 2), Filter(1, 1, 3)}, {}},
    {"groups256", 400, 280, 1, 0, 0, 1, 3, {Filter(kColour, 2, 3), Filter(kColour, 0, 2)}, {}},
    // Cropped frames on a canvas: partly left of and above the image, inside
    // with margins, reaching past its right and bottom edges, and wholly
    // outside.
    {"crop_negative", 300, 200, 0, 0, 0, 1, 3, {Filter(kColour, 2, 2), Point(kColour)},
     {true, 350, 200, {-37, -20}}},
    {"crop_inside", 100, 200, 0, 0, 0, 1, 3, {Filter(kColour, 1, 1)}, {true, 120, 200, {8, 0}}},
    {"crop_margins", 260, 140, 0, 0, 0, 1, 3, {Filter(kColour, 1, 1)}, {true, 400, 300, {70, 90}}},
    {"crop_beyond", 300, 200, 0, 0, 0, 1, 3, {Filter(kColour, 2, 1)}, {true, 250, 150, {20, 10}}},
    {"crop_outside", 200, 100, 0, 0, 0, 1, 3, {Filter(kColour, 1, 1)}, {true, 150, 120, {500, 4}}},
};

// Every case, borders 0 to 3 included in the stage lists above, on 1 and 3
// threads with random group orders: both pipelines write every output
// sample exactly once and agree bit for bit.
TEST(PipelineEquivalenceTest, GroupwiseEqualsFullFrame) {
  for (const PipelineCase& test : kCases) {
    for (uint32_t seed = 0; seed < 2; ++seed) {
      SCOPED_TRACE(::testing::Message() << test.name << " seed " << seed);
      PipelineRun groupwise(test, false), full(test, true);
      ASSERT_TRUE(groupwise.ok() && full.ok());
      const Planes input = groupwise.RandomInput(seed + 1);
      const size_t threads = seed == 0 ? 1 : 3;
      groupwise.Deliver(input, groupwise.AllGroups(seed), threads, seed == 1);
      full.Deliver(input, full.AllGroups(seed + 7), threads, false);
      const Rendered a = groupwise.Output(), b = full.Output();
      ExpectEveryPixelWrittenOnce(a, 1);
      ExpectEveryPixelWrittenOnce(b, 1);
      ExpectSameSamples(a, b);
    }
  }
}

// Group 3 of a 2 × 2 grid finishing after groups 1 and 2 but before group 0
// gets two rectangles (its top band without the top-left corner, then the
// rest); the in-place step ahead of the magnifying stage also works on the
// rows between them, and must still apply once to every sample.
TEST(PipelineEquivalenceTest, InPlaceStepsApplyOnceAcrossTheRectanglesOfOneGroup) {
  const PipelineCase* test = nullptr;
  for (const PipelineCase& c : kCases) {
    if (strcmp(c.name, "in_place_first") == 0) test = &c;
  }
  PipelineRun groupwise(*test, false), full(*test, true);
  ASSERT_TRUE(groupwise.ok() && full.ok());
  ASSERT_EQ(groupwise.grid().num_groups, 4u);
  const Planes input = groupwise.RandomInput(5);
  groupwise.Deliver(input, {1, 2, 3, 0}, 1, false);
  full.Deliver(input, {0, 1, 2, 3}, 1, false);
  ExpectEveryPixelWrittenOnce(groupwise.Output(), 1);
  ExpectSameSamples(groupwise.Output(), full.Output());
}

// A group delivered again after ClearDone re-renders exactly the rows its
// samples reach: the group-wise result equals a full render of the changed
// input. The full-frame pipeline renders the second pass once all groups
// have come again, from planes the first pass did not disturb.
TEST(PipelineEquivalenceTest, RedeliveredGroupsRenderTheNewSamples) {
  for (const char* name : {"filters", "chroma420", "upsample2", "in_place_first", "crop_negative"}) {
    const PipelineCase* test = nullptr;
    for (const PipelineCase& c : kCases) {
      if (strcmp(c.name, name) == 0) test = &c;
    }
    SCOPED_TRACE(name);
    PipelineRun groupwise(*test, false), full(*test, true), fresh(*test, true);
    ASSERT_TRUE(groupwise.ok() && full.ok() && fresh.ok());
    const Planes first = groupwise.RandomInput(11);
    const std::vector<size_t> redelivered = {1, groupwise.grid().num_groups - 1};
    // The second input differs from the first in the re-delivered groups only.
    Planes second = first;
    const Planes other = groupwise.RandomInput(12);
    for (size_t c = 0; c < test->channels; ++c) {
      const size_t w = groupwise.InputWidth(c), h = groupwise.InputHeight(c);
      const size_t gw = groupwise.GroupWidth(c), gh = groupwise.GroupHeight(c);
      for (size_t g : redelivered) {
        const size_t gx = g % groupwise.grid().xsize_groups, gy = g / groupwise.grid().xsize_groups;
        for (size_t y = gy * gh; y < std::min(h, (gy + 1) * gh); ++y) {
          for (size_t x = gx * gw; x < std::min(w, (gx + 1) * gw); ++x) {
            second[c][y * w + x] = other[c][y * w + x];
          }
        }
      }
    }
    groupwise.Deliver(first, groupwise.AllGroups(3), 2, false);
    for (size_t g : redelivered) groupwise.pipeline().ClearDone(g);
    groupwise.Deliver(second, redelivered, 2, false);

    full.Deliver(first, full.AllGroups(4), 2, false);
    // One group of the second pass renders nothing until all have come.
    const Rendered after_first = full.Output();
    full.Deliver(second, {0}, 1, false);
    ExpectSameSamples(full.Output(), after_first);
    std::vector<size_t> rest = full.AllGroups(5);
    rest.erase(std::find(rest.begin(), rest.end(), size_t{0}));
    full.Deliver(second, rest, 2, false);
    ExpectEveryPixelWrittenOnce(full.Output(), 2);

    fresh.Deliver(second, fresh.AllGroups(6), 1, false);
    ExpectSameSamples(groupwise.Output(), fresh.Output());
    ExpectSameSamples(full.Output(), fresh.Output());
  }
}

// The group-wise design holds a few groups' worth of planes per thread: for
// a 4096 × 4096 frame with the worked filter geometry, far less than one
// frame plane.
TEST(PipelineEquivalenceTest, GroupwiseHoldsFarLessThanAFrame) {
  const PipelineCase test = {"big", 4096, 4096, 0, 0, 0, 1, 3,
                             {Filter(kColour, 1, 1), Filter(kColour, 3, 3), Filter(kColour, 2, 2),
                              Filter(kColour, 1, 1), Point(kColour)}, {}};
  // The plain heap: the counting manager would fill the frame-wide strips.
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  RenderPipelineBuilder builder(&memory, 3, false);
  for (const StageRecipe& recipe : test.stages) {
    ASSERT_TRUE(builder
                    .AddStage(std::unique_ptr<RenderStage>(
                        recipe.kind == StageRecipe::kFilter
                            ? static_cast<RenderStage*>(new TestFilterStage(
                                  recipe.channels, recipe.border_x, recipe.border_y, 0, 0))
                            : new TestPointStage(recipe.channels)))
                    .ok());
  }
  ASSERT_TRUE(builder.AddStage(std::unique_ptr<RenderStage>(new testing::FailingStage(SIZE_MAX))).ok());
  auto made = builder.Finalize(GridOf(test));
  ASSERT_TRUE(made.ok());
  auto* pipeline = static_cast<GroupwiseRenderPipeline*>(made.value().get());
  ASSERT_TRUE(pipeline->PrepareForThreads(1, false).ok());
  const size_t frame_bytes = size_t{3} * 4096 * 4096 * sizeof(float);
  // Per thread: three 288 × 284 input planes and twelve ring buffers.
  EXPECT_LT(pipeline->ThreadBufferBytes(), frame_bytes / 100);
  // The saved strips span the frame but are 2 × 14 rows and 2 × 15 columns
  // per group boundary of 128: under half the frame.
  EXPECT_LT(pipeline->SavedStripBytes(), frame_bytes / 2);
}

}  // namespace
}  // namespace vog
