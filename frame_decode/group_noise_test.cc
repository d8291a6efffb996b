// SPDX-License-Identifier: BSD-3-Clause
// Tests of the random generator and of the noise channels of a group.
#include "frame_decode/group_noise.h"

#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>
#include "frame_decode/decoder_pass_state.h"
#include "render/render_pipeline.h"
#include "render/stage_factories.h"
#include "testing/counting_memory_manager.h"
#include "testing/modular_test_image.h"
#include "testing/feature_stream_writer.h"
#include "testing/render_test_stages.h"

namespace vog {
namespace {

using testing::Heap;

uint32_t Bits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof(b));
  return b;
}

// Seeds (1, 2, 3, 4); the float bits of the first batch and the first value
// of the next four, worked out from SplitMix64 seeding and xorshift128+ steps
// outside this library.
constexpr uint32_t kFirstBatch[16] = {
    0x3fb1d3fe, 0x3fad0350, 0x3fe44945, 0x3fb586cf, 0x3fd03d0a, 0x3fd35a13,
    0x3f861dcd, 0x3f9efbeb, 0x3f8ef1b9, 0x3ff0a5d7, 0x3fe461ad, 0x3fba9359,
    0x3f8d2eac, 0x3f9248c0, 0x3f8a35f4, 0x3fa5db97};
constexpr uint32_t kBatchStarts[4] = {0x3fc40e77, 0x3f903a17, 0x3f9112be, 0x3f8028d8};

TEST(FillRandomPlanesTest, HandDerivedValuesAndBatchesPerRow) {
  // Rows of 17 samples: 16 from one batch, 1 from the next; then plane 1
  // continues the same generators. A sentinel after each row must stay.
  std::vector<ImagePlane> planes;
  for (size_t p = 0; p < 3; ++p) {
    auto plane = CreateFloatPlane(Heap(), 40, 3);
    ASSERT_TRUE(plane.ok());
    planes.push_back(std::move(plane).value());
    for (size_t y = 0; y < 3; ++y) {
      for (size_t x = 0; x < 40; ++x) planes[p].Row<float>(y)[x] = -1.0f;
    }
  }
  NoiseTarget targets[3];
  for (size_t p = 0; p < 3; ++p) targets[p] = {&planes[p], Rect{2, 1, 17, 2}};
  FillRandomPlanes(1, 2, 3, 4, targets);
  const float* row0 = planes[0].Row<float>(1) + 2;
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(Bits(row0[i]), kFirstBatch[i]) << i;
  EXPECT_EQ(Bits(row0[16]), kBatchStarts[0]);
  EXPECT_EQ(Bits(planes[0].Row<float>(2)[2]), kBatchStarts[1]);
  EXPECT_EQ(Bits(planes[0].Row<float>(2)[18]), kBatchStarts[2]);
  EXPECT_EQ(Bits(planes[1].Row<float>(1)[2]), kBatchStarts[3]);
  for (size_t p = 0; p < 3; ++p) {
    for (size_t y = 0; y < 3; ++y) {
      for (size_t x = 0; x < 40; ++x) {
        const float v = planes[p].Row<float>(y)[x];
        if (y >= 1 && x >= 2 && x < 19) {
          EXPECT_TRUE(v >= 1.0f && v < 2.0f);
        } else {
          EXPECT_EQ(v, -1.0f) << p << " " << x << " " << y;
        }
      }
    }
  }
}

TEST(FillRandomPlanesTest, SameSeedsSameNoiseOtherSeedsOther) {
  auto fill = [](uint32_t a, uint32_t d) {
    std::vector<ImagePlane> planes;
    for (size_t p = 0; p < 3; ++p) planes.push_back(CreateFloatPlane(Heap(), 33, 5).value());
    NoiseTarget targets[3];
    for (size_t p = 0; p < 3; ++p) targets[p] = {&planes[p], Rect{0, 0, 33, 5}};
    FillRandomPlanes(a, 7, 9, d, targets);
    std::vector<float> all;
    for (auto& plane : planes) {
      for (size_t y = 0; y < 5; ++y) all.insert(all.end(), plane.Row<float>(y), plane.Row<float>(y) + 33);
    }
    return all;
  };
  EXPECT_EQ(fill(3, 256), fill(3, 256));
  EXPECT_NE(fill(3, 256), fill(4, 256));
  EXPECT_NE(fill(3, 256), fill(3, 512));
}

TEST(FillRandomPlanesTest, EveryTargetMatchesScalar) {
  // Integer work: the bits must match exactly. Widths around the batch of 16
  // and rectangles at an offset, so that the cut of each row's last batch
  // and the untouched samples around it show.
  struct Case {
    size_t x0, y0, xsize, ysize;
  };
  const Case cases[] = {{0, 0, 1, 1}, {3, 1, 15, 2}, {0, 2, 16, 3}, {5, 0, 17, 4},
                        {1, 1, 33, 2}, {0, 0, 100, 3}};
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (const Case& c : cases) {
      std::vector<ImagePlane> simd, scalar;
      NoiseTarget simd_targets[3], scalar_targets[3];
      for (size_t p = 0; p < 3; ++p) {
        simd.push_back(CreateFloatPlane(Heap(), c.x0 + c.xsize + 20, c.y0 + c.ysize).value());
        scalar.push_back(CreateFloatPlane(Heap(), c.x0 + c.xsize + 20, c.y0 + c.ysize).value());
      }
      for (size_t p = 0; p < 3; ++p) {
        for (ImagePlane* plane : {&simd[p], &scalar[p]}) {
          for (size_t y = 0; y < plane->ysize(); ++y) {
            for (size_t x = 0; x < plane->xsize(); ++x) plane->Row<float>(y)[x] = -1.0f;
          }
        }
        simd_targets[p] = {&simd[p], Rect{c.x0, c.y0, c.xsize, c.ysize}};
        scalar_targets[p] = {&scalar[p], Rect{c.x0, c.y0, c.xsize, c.ysize}};
      }
      const uint32_t seed = static_cast<uint32_t>(c.xsize * 31 + c.x0);
      FillRandomPlanes(seed, 2, 3 * seed, 0xFFFFFFFFu, simd_targets);
      FillRandomPlanesScalar(seed, 2, 3 * seed, 0xFFFFFFFFu, scalar_targets);
      for (size_t p = 0; p < 3; ++p) {
        for (size_t y = 0; y < simd[p].ysize(); ++y) {
          ASSERT_EQ(memcmp(simd[p].Row<float>(y), scalar[p].Row<float>(y),
                           simd[p].xsize() * sizeof(float)),
                    0)
              << "plane " << p << ", row " << y << ", width " << c.xsize;
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}


// The noise channels of each group hold, block by block of the upsampled
// frame, exactly what FillRandomPlanes gives for the frame counters and the
// block's top-left pixel, whichever storage slot the group is written in.
TEST(GenerateGroupNoiseTest, BlocksSeededByFrameCountersAndPosition) {
  for (uint32_t upsampling : {1u, 2u}) {
    SCOPED_TRACE(upsampling);
    testing::CountingMemoryManager memory;
    DecoderPassState state;
    ASSERT_TRUE(ConstructDecoderPassState(&state, memory.manager()).ok());
    state.visible_frame_index = 5;
    state.non_visible_frame_index = 2;
    // Upsampled size 700 × 300; groups of 128 coded pixels.
    FrameGrid grid;
    grid.Set(700, 300, 0, 0, 0, /*is_modular=*/false, upsampling);
    FrameHeader header;
    header.upsampling = upsampling;
    RenderPipelineBuilder builder(memory.manager(), 6, false);
    if (upsampling == 2) {
      ASSERT_TRUE(builder.AddStage(std::unique_ptr<RenderStage>(
                                       new testing::TestFilterStage(7, 1, 1, 1, 1)))
                      .ok());
    }
    ASSERT_TRUE(builder.AddStage(CreateConvolveNoiseStage(3)).ok());
    ASSERT_TRUE(
        builder.AddStage(std::unique_ptr<RenderStage>(new testing::TestPointStage(0x3F))).ok());
    auto made = builder.Finalize(grid);
    ASSERT_TRUE(made.ok());
    state.render_pipeline = std::move(made).value();
    ASSERT_TRUE(state.render_pipeline->PrepareForThreads(3, false).ok());
    const size_t dim = grid.group_dim;
    for (size_t group : {size_t{0}, size_t{4}, grid.num_groups - 1}) {
      const size_t slot = group % 3;
      ASSERT_TRUE(GenerateGroupNoise(&state, grid, header, 0, group, slot).ok());
      PipelineGroupInput input = state.render_pipeline->GetInputBuffers(group, slot);
      const size_t gx = group % grid.xsize_groups, gy = group / grid.xsize_groups;
      const Rect r = input.Buffer(3).rect;
      // The group covers its upsampled area (cut at the frame's edge).
      EXPECT_EQ(r.xsize, std::min<uint64_t>(dim * upsampling, 700 - gx * dim * upsampling));
      for (size_t iy = 0; iy < upsampling; ++iy) {
        for (size_t ix = 0; ix < upsampling; ++ix) {
          if (dim * ix >= r.xsize || dim * iy >= r.ysize) continue;
          const size_t w = std::min<size_t>(dim, r.xsize - dim * ix);
          const size_t h = std::min<size_t>(dim, r.ysize - dim * iy);
          std::vector<ImagePlane> expected;
          NoiseTarget targets[3];
          for (size_t c = 0; c < 3; ++c) expected.push_back(CreateFloatPlane(Heap(), w, h).value());
          for (size_t c = 0; c < 3; ++c) targets[c] = {&expected[c], Rect{0, 0, w, h}};
          FillRandomPlanes(5, 2, static_cast<uint32_t>(dim * (gx * upsampling + ix)),
                           static_cast<uint32_t>(dim * (gy * upsampling + iy)), targets);
          for (size_t c = 0; c < 3; ++c) {
            const GroupInputBuffer buffer = input.Buffer(3 + c);
            for (size_t y = 0; y < h; ++y) {
              const float* row = buffer.plane->Row<float>(buffer.rect.y0 + dim * iy + y) +
                                 buffer.rect.x0 + dim * ix;
              for (size_t x = 0; x < w; ++x) {
                ASSERT_EQ(row[x], expected[c].Row<float>(y)[x])
                    << "group " << group << " block " << ix << "," << iy << " c " << c;
              }
            }
          }
        }
      }
    }
    // A pipeline without noise channels is refused.
    RenderPipelineBuilder small(memory.manager(), 3, false);
    ASSERT_TRUE(
        small.AddStage(std::unique_ptr<RenderStage>(new testing::TestPointStage(7))).ok());
    state.render_pipeline = std::move(small.Finalize(grid)).value();
    EXPECT_FALSE(GenerateGroupNoise(&state, grid, header, 0, 0, 0).ok());
  }
}

}  // namespace
}  // namespace vog
