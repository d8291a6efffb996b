// SPDX-License-Identifier: BSD-3-Clause
// Transform selection: the maps it chooses for flat, noisy and photo-like
// frames at each speed and decoding-speed tier, their validity, thread
// independence, non-finite samples, cost estimates derived by hand, the
// boundary tests and the statistics.
#include "encode_lossy/transform_selector.h"

#include <gtest/gtest.h>
#include <math.h>

#include <atomic>
#include <limits>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "core/allocator.h"
#include "core/image_ops.h"
#include "core/parallel_tasks.h"
#include "decode/varblock_transform.h"
#include "testing/explicit_quant_tables.h"

namespace vog {
namespace {

// Runs the tasks on four threads, as a caller's pool would.
int FourThreadRunner(void*, void* job, VogParallelRunInit init, VogParallelRunFunction task,
                     uint32_t start, uint32_t end) {
  if (init(job, 4) != 0) return -1;
  std::atomic<uint32_t> next{start};
  auto worker = [&](size_t thread) {
    for (uint32_t i; (i = next.fetch_add(1)) < end;) task(job, i, thread);
  };
  std::thread a(worker, 1), b(worker, 2), c(worker, 3);
  worker(0);
  a.join();
  b.join();
  c.join();
  return 0;
}

// kPatches: flat blocks with, by turns, a bright corner triangle, a
// texture in the top half, or one in the left half.
enum class Content { kFlat, kNoise, kPhoto, kPatches };

struct Frame {
  size_t xsize = 0, ysize = 0, xblocks = 0, yblocks = 0;
  ThreePlaneImage image;
  ImagePlane quant_field;
  ImagePlane masking;
  ImagePlane pixel_masking;
  DequantizationTables tables;
  ChromaFromLumaMap cmap;
  TransformTypeImage types;
};

class TransformSelectorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitMemoryManager(&mm_, nullptr).ok()); }

  // An XYB-like frame: X small, Y and B in [0, 1]. Sizes are whole blocks.
  Frame MakeFrame(size_t xsize, size_t ysize, Content content, uint32_t seed,
                  bool explicit_tables = true) {
    Frame f;
    f.xsize = xsize;
    f.ysize = ysize;
    f.xblocks = (xsize + 7) / 8;
    f.yblocks = (ysize + 7) / 8;
    f.image = std::move(CreateThreePlaneImage(&mm_, 8 * f.xblocks, 8 * f.yblocks)).value();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (size_t y = 0; y < 8 * f.yblocks; ++y) {
      for (size_t x = 0; x < 8 * f.xblocks; ++x) {
        float luma = 0.5f, chroma = 0.01f;
        if (content == Content::kNoise) {
          luma += 0.3f * noise(rng);
          chroma += 0.02f * noise(rng);
        } else if (content == Content::kPatches) {
          const size_t kind = (x / 8 + y / 8) % 3, px = x % 8, py = y % 8;
          if (kind == 0 && px + py < 3) luma += 0.2f;
          if (kind == 1 && py < 4) luma += 0.05f * cosf(1.3f * px + 0.4f * py);
          if (kind == 2 && px < 4) luma += 0.05f * cosf(0.4f * px + 1.3f * py);
        } else if (content == Content::kPhoto) {
          // Smooth shading, a hard edge, and a textured band.
          luma = 0.4f + 0.2f * sinf(x / 23.0f) * cosf(y / 31.0f);
          if (x + y / 2 > 90) luma += 0.25f;
          if (y > 40 && y < 90) luma += 0.08f * noise(rng);
          chroma = 0.01f * cosf(x / 17.0f);
        }
        f.image.Row<float>(0, y)[x] = chroma;
        f.image.Row<float>(1, y)[x] = luma;
        f.image.Row<float>(2, y)[x] = 0.9f * luma;
      }
    }
    const float q = 0.79f;  // the quant field of distance 1 without adaptation
    f.quant_field = std::move(CreateFloatPlane(&mm_, f.xblocks, f.yblocks)).value();
    f.masking = std::move(CreateFloatPlane(&mm_, f.xblocks, f.yblocks)).value();
    for (size_t y = 0; y < f.yblocks; ++y) {
      for (size_t x = 0; x < f.xblocks; ++x) {
        f.quant_field.Row<float>(y)[x] = q;
        f.masking.Row<float>(y)[x] = 1.0f / (q + 0.001f);
      }
    }
    f.pixel_masking = std::move(CreateFloatPlane(&mm_, xsize, ysize)).value();
    for (size_t y = 0; y < ysize; ++y) {
      for (size_t x = 0; x < xsize; ++x) f.pixel_masking.Row<float>(y)[x] = 1.0f / (q + 0.001f);
    }
    if (explicit_tables) InstallExplicitQuantEncodings(&f.tables);
    f.cmap = std::move(CreateChromaFromLumaMap(&mm_, xsize, ysize, true)).value();
    f.types = std::move(CreateTransformTypeImage(&mm_, f.xblocks, f.yblocks)).value();
    EXPECT_TRUE(FillBytePlane(kUnsetTransformCell, &f.types.cells).ok());
    return f;
  }

  // The per-tile pass as the frame's heuristics run it.
  Status Select(Frame* f, const TransformSelectionOptions& options,
                const ParallelRunnerHandle& pool = {}) {
    TransformSelector selector(&mm_, options);
    VOG_RETURN_IF_ERROR(selector.Init(f->image, {0, 0, f->xsize, f->ysize}, f->quant_field,
                                      f->masking, f->pixel_masking, &f->tables));
    const size_t tiles_x = (f->xblocks + 7) / 8, tiles_y = (f->yblocks + 7) / 8;
    return RunTasksWithInit(
        pool, static_cast<uint32_t>(tiles_x * tiles_y),
        [&](size_t threads) { return selector.PrepareThreads(threads); },
        [&](uint32_t task, size_t thread) -> Status {
          const size_t tx = task % tiles_x, ty = task / tiles_x;
          const Rect tile = {8 * tx, 8 * ty, std::min<uint64_t>(8, f->xblocks - 8 * tx),
                             std::min<uint64_t>(8, f->yblocks - 8 * ty)};
          return selector.SelectTransformsInRect(tile, f->cmap, &f->types, thread);
        });
  }

  // Every cell belongs to exactly one varblock of a type up to 64 x 64 that
  // lies inside the frame and inside one tile; setting the varblocks again
  // in a fresh map, with the overlap check, gives the same cells.
  void ExpectValidMap(const Frame& f) {
    TransformTypeImage fresh = std::move(CreateTransformTypeImage(&mm_, f.xblocks, f.yblocks)).value();
    ASSERT_TRUE(FillBytePlane(kUnsetTransformCell, &fresh.cells).ok());
    for (size_t y = 0; y < f.yblocks; ++y) {
      for (size_t x = 0; x < f.xblocks; ++x) {
        const uint8_t cell = f.types.Row(y)[x];
        if (!IsFirstBlock(cell)) continue;
        const uint8_t type = CellType(cell);
        ASSERT_LE(type, DCT32X64) << x << "," << y;
        const size_t cx = kCoveredBlocksX[type], cy = kCoveredBlocksY[type];
        ASSERT_LE(x + cx, f.xblocks);
        ASSERT_LE(y + cy, f.yblocks);
        ASSERT_EQ(x / 8, (x + cx - 1) / 8) << "crosses a tile at " << x << "," << y;
        ASSERT_EQ(y / 8, (y + cy - 1) / 8) << "crosses a tile at " << x << "," << y;
        ASSERT_TRUE(fresh.Set(x, y, type, true).ok()) << "overlap at " << x << "," << y;
      }
    }
    for (size_t y = 0; y < f.yblocks; ++y) {
      for (size_t x = 0; x < f.xblocks; ++x) {
        ASSERT_EQ(fresh.Row(y)[x], f.types.Row(y)[x]) << x << "," << y;
      }
    }
  }

  static std::set<uint8_t> TypesUsed(const Frame& f) {
    std::set<uint8_t> used;
    for (size_t y = 0; y < f.yblocks; ++y) {
      for (size_t x = 0; x < f.xblocks; ++x) {
        if (IsFirstBlock(f.types.Row(y)[x])) used.insert(CellType(f.types.Row(y)[x]));
      }
    }
    return used;
  }

  static bool AllCellsAre(const Frame& f, uint8_t type) {
    for (size_t y = 0; y < f.yblocks; ++y) {
      for (size_t x = 0; x < f.xblocks; ++x) {
        const uint8_t cell = f.types.Row(y)[x];
        if (CellType(cell) != type) return false;
        const bool first = x % kCoveredBlocksX[type] == 0 && y % kCoveredBlocksY[type] == 0;
        if (IsFirstBlock(cell) != first) return false;
      }
    }
    return true;
  }

  VogMemoryManager mm_;
};

TEST_F(TransformSelectorTest, FastTiersMakeEveryBlockAnEightByEightDct) {
  for (int32_t tier : {6, 7, 9}) {
    SCOPED_TRACE(tier);
    // The library's own tables suffice: only the 8 x 8 DCT's is computed.
    Frame f = MakeFrame(200, 136, Content::kPhoto, 1, /*explicit_tables=*/false);
    ASSERT_TRUE(Select(&f, {1.0f, tier, 0}).ok());
    EXPECT_TRUE(AllCellsAre(f, DCT8));
  }
}

TEST_F(TransformSelectorTest, SearchNeedsTheTablesOfEveryTypeUpTo64) {
  // The library does not know the defaults of the larger kinds, so a search
  // over them cannot start with library tables.
  Frame f = MakeFrame(64, 64, Content::kPhoto, 2, /*explicit_tables=*/false);
  EXPECT_FALSE(Select(&f, {1.0f, 5, 0}).ok());
  InstallExplicitQuantEncodings(&f.tables);
  EXPECT_TRUE(Select(&f, {1.0f, 5, 0}).ok());
  EXPECT_EQ(f.tables.computed_mask() & ((1u << 21) - 1), (1u << 21) - 1);
}

TEST_F(TransformSelectorTest, SmallFramesComputeOnlyTheTablesOfTypesThatFit) {
  // One block: the ten types of a single 8 x 8 block.
  const uint32_t single = (1u << DCT8) | (1u << IDENTITY) | (1u << DCT2X2) | (1u << DCT4X4) |
                          (1u << DCT4X8) | (1u << DCT8X4) | (1u << AFV0) | (1u << AFV1) |
                          (1u << AFV2) | (1u << AFV3);
  EXPECT_EQ(SearchedTransformTypes(3, 1, 1), single);
  // Two blocks wide, five high: besides, the types at most 16 pixels wide
  // and 32 high.
  EXPECT_EQ(SearchedTransformTypes(3, 2, 5),
            single | (1u << DCT16X8) | (1u << DCT8X16) | (1u << DCT16X16) | (1u << DCT32X8) |
                (1u << DCT32X16));
  EXPECT_EQ(SearchedTransformTypes(3, 8, 8), (1u << 21) - 1);
  EXPECT_EQ(SearchedTransformTypes(3, 300, 200), (1u << 21) - 1);
  EXPECT_EQ(SearchedTransformTypes(6, 300, 200), 1u << DCT8);

  // The selection reads only those tables: with them alone it chooses what
  // it chooses with every table computed.
  for (const auto& size : {std::pair<size_t, size_t>{8, 8}, {16, 40}, {24, 8}, {72, 64}}) {
    for (int32_t tier : {0, 3, 5}) {
      SCOPED_TRACE(::testing::Message() << size.first << "x" << size.second << " tier " << tier);
      Frame few = MakeFrame(size.first, size.second, Content::kPatches, 3);
      ASSERT_TRUE(Select(&few, {1.0f, tier, 0}).ok());
      EXPECT_EQ(few.tables.computed_mask(),
                SearchedTransformTypes(tier, few.xblocks, few.yblocks));
      Frame all = MakeFrame(size.first, size.second, Content::kPatches, 3);
      ASSERT_TRUE(all.tables.EnsureComputed(&mm_, (1u << 21) - 1).ok());
      ASSERT_TRUE(Select(&all, {1.0f, tier, 0}).ok());
      for (size_t y = 0; y < few.yblocks; ++y) {
        for (size_t x = 0; x < few.xblocks; ++x) {
          ASSERT_EQ(few.types.Row(y)[x], all.types.Row(y)[x]) << x << "," << y;
        }
      }
      for (uint8_t type : TypesUsed(few)) {
        EXPECT_NE((few.tables.computed_mask() >> type) & 1, 0u) << int{type};
      }
    }
  }
}

TEST_F(TransformSelectorTest, FlatFramesMergeIntoTheLargestAllowedTransform) {
  // Flat pixels quantize to no AC at all, so every candidate costs only its
  // zero-count bits times its multiplier and the largest transform the
  // decoding speed allows takes the whole tile. At decoding speed 4 the
  // 32 x 32 square is not allowed and the two wide halves win the tie.
  struct Case {
    uint64_t decoding_speed;
    uint8_t expected;
  };
  const Case cases[] = {{0, DCT64X64}, {1, DCT64X64}, {2, DCT32X32},
                        {3, DCT32X32}, {4, DCT16X32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decoding_speed);
    Frame f = MakeFrame(128, 128, Content::kFlat, 3);
    ASSERT_TRUE(Select(&f, {1.0f, 3, c.decoding_speed}).ok());
    ExpectValidMap(f);
    EXPECT_TRUE(AllCellsAre(f, c.expected));
  }
}

TEST_F(TransformSelectorTest, NarrowFlatTilesMergeAlongTheirLength) {
  // One block column tries no squares and nothing two blocks wide: 16 x 8
  // merges at rows 0, 2, 4, 6. One block row likewise gets 8 x 16 at
  // columns 0, 2, 4, 6.
  Frame column = MakeFrame(8, 64, Content::kFlat, 4);
  ASSERT_TRUE(Select(&column, {1.0f, 3, 0}).ok());
  EXPECT_TRUE(AllCellsAre(column, DCT16X8));
  Frame row = MakeFrame(64, 8, Content::kFlat, 4);
  ASSERT_TRUE(Select(&row, {1.0f, 3, 0}).ok());
  EXPECT_TRUE(AllCellsAre(row, DCT8X16));
}

TEST_F(TransformSelectorTest, NoisyFramesKeepSmallTransforms) {
  Frame f = MakeFrame(128, 128, Content::kNoise, 5);
  ASSERT_TRUE(Select(&f, {1.0f, 3, 0}).ok());
  ExpectValidMap(f);
  size_t single = 0;
  for (size_t y = 0; y < f.yblocks; ++y) {
    for (size_t x = 0; x < f.xblocks; ++x) single += !IsMultiBlockType(CellType(f.types.Row(y)[x]));
  }
  EXPECT_GE(single, 9 * f.xblocks * f.yblocks / 10);
}

TEST_F(TransformSelectorTest, SpeedTiersLimitTheCandidates) {
  // Half-textured blocks suit the split transforms and AFV, which tier 4
  // tries and tier 5 does not; tier 5 still merges larger transforms.
  const std::set<uint8_t> tier4_only = {DCT4X8, DCT8X4, AFV0, AFV1, AFV2, AFV3};
  Frame f4 = MakeFrame(128, 128, Content::kPatches, 6);
  ASSERT_TRUE(Select(&f4, {1.0f, 4, 0}).ok());
  ExpectValidMap(f4);
  const std::set<uint8_t> used4 = TypesUsed(f4);
  EXPECT_EQ(used4.count(DCT8X4), 1u);  // the blocks textured in their left half
  EXPECT_EQ(used4.count(AFV2), 1u);    // top half textured: a 4 x 8 DCT on top
  for (Content content : {Content::kPatches, Content::kPhoto}) {
    Frame f5 = MakeFrame(128, 128, content, 6);
    ASSERT_TRUE(Select(&f5, {1.0f, 5, 0}).ok());
    ExpectValidMap(f5);
    for (uint8_t type : TypesUsed(f5)) EXPECT_EQ(tier4_only.count(type), 0u) << int(type);
  }
}

TEST_F(TransformSelectorTest, DecodingSpeedLimitsTheSizes) {
  for (uint64_t speed : {2, 3, 4}) {
    SCOPED_TRACE(speed);
    for (Content content : {Content::kFlat, Content::kPhoto}) {
      Frame f = MakeFrame(128, 128, content, 7);
      ASSERT_TRUE(Select(&f, {1.0f, 3, speed}).ok());
      ExpectValidMap(f);
      const std::set<uint8_t> used = TypesUsed(f);
      EXPECT_EQ(used.count(DCT64X64) + used.count(DCT64X32) + used.count(DCT32X64), 0u);
      if (speed == 4) {
        EXPECT_EQ(used.count(DCT32X32), 0u);
      }
    }
  }
}

TEST_F(TransformSelectorTest, ValidMapsOnEveryTierAndOddFrameSizes) {
  // 25 x 17 blocks: the last tile column is one block wide, the last tile
  // row one block high.
  for (int32_t tier = 0; tier <= 5; ++tier) {
    SCOPED_TRACE(tier);
    Frame f = MakeFrame(197, 133, Content::kPhoto, 8);
    ASSERT_TRUE(Select(&f, {1.0f, tier, 0}).ok());
    ExpectValidMap(f);
  }
  // Large distances favour other candidates.
  for (float distance : {0.5f, 4.5f, 12.0f, 25.0f}) {
    SCOPED_TRACE(distance);
    Frame f = MakeFrame(197, 133, Content::kPhoto, 9);
    ASSERT_TRUE(Select(&f, {distance, 3, 0}).ok());
    ExpectValidMap(f);
  }
}

TEST_F(TransformSelectorTest, SameMapOnOneAndFourThreads) {
  Frame one = MakeFrame(197, 133, Content::kPhoto, 10);
  Frame four = MakeFrame(197, 133, Content::kPhoto, 10);
  ASSERT_TRUE(Select(&one, {1.0f, 2, 0}).ok());
  ASSERT_TRUE(Select(&four, {1.0f, 2, 0}, {FourThreadRunner, nullptr}).ok());
  for (size_t y = 0; y < one.yblocks; ++y) {
    for (size_t x = 0; x < one.xblocks; ++x) {
      ASSERT_EQ(one.types.Row(y)[x], four.types.Row(y)[x]) << x << "," << y;
    }
  }
}

TEST_F(TransformSelectorTest, FrameRectangleInsideALargerImage) {
  // The frame at (16, 8) of a larger working image chooses what the same
  // pixels choose at the origin of an image of their own.
  Frame alone = MakeFrame(128, 64, Content::kPhoto, 15);
  Frame inside = MakeFrame(128, 64, Content::kPhoto, 15);
  ThreePlaneImage large = std::move(CreateThreePlaneImage(&mm_, 160, 80)).value();
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 80; ++y) {
      for (size_t x = 0; x < 160; ++x) {
        const bool in = x >= 16 && x < 144 && y >= 8 && y < 72;
        large.Row<float>(c, y)[x] = in ? alone.image.Row<float>(c, y - 8)[x - 16] : 5.0f;
      }
    }
  }
  ASSERT_TRUE(Select(&alone, {1.0f, 3, 0}).ok());
  TransformSelector selector(&mm_, {1.0f, 3, 0});
  ASSERT_TRUE(selector.Init(large, {16, 8, 128, 64}, inside.quant_field, inside.masking,
                            inside.pixel_masking, &inside.tables)
                  .ok());
  ASSERT_TRUE(selector.PrepareThreads(1).ok());
  for (size_t tx = 0; tx < 2; ++tx) {
    ASSERT_TRUE(selector.SelectTransformsInRect({8 * tx, 0, 8, 8}, inside.cmap, &inside.types, 0).ok());
  }
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 16; ++x) ASSERT_EQ(inside.types.Row(y)[x], alone.types.Row(y)[x]);
  }
}

TEST_F(TransformSelectorTest, NonFiniteSamplesLeaveTheirBlocksAsEightByEightDct) {
  // A NaN or infinite sample makes every cost of the varblocks that contain
  // it NaN or infinite; none of them is taken as better, so its block keeps
  // the first candidate while the rest of the frame is chosen as usual.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float bad : {nan, inf, -inf}) {
    SCOPED_TRACE(bad);
    Frame f = MakeFrame(128, 64, Content::kFlat, 11);
    f.image.Row<float>(1, 20)[27] = bad;  // block (3, 2)
    f.image.Row<float>(0, 50)[100] = bad;  // block (12, 6)
    ASSERT_TRUE(Select(&f, {1.0f, 3, 0}).ok());
    ExpectValidMap(f);
    EXPECT_EQ(f.types.Row(2)[3], (DCT8 << 1) | 1);
    EXPECT_EQ(f.types.Row(6)[12], (DCT8 << 1) | 1);
  }
  // A NaN quant field value gives defined costs too (NaN for the varblocks
  // of one or two blocks; the power mean of larger ones takes FastLog2 of
  // NaN, a finite value), and a valid map.
  Frame f = MakeFrame(64, 64, Content::kPhoto, 12);
  f.quant_field.Row<float>(5)[5] = nan;
  ASSERT_TRUE(Select(&f, {1.0f, 3, 0}).ok());
  ExpectValidMap(f);
}

TEST_F(TransformSelectorTest, RefusesBadTilesThreadsAndPlanes) {
  Frame f = MakeFrame(128, 128, Content::kPhoto, 13);
  TransformSelector selector(&mm_, {1.0f, 3, 0});
  EXPECT_FALSE(selector.SelectTransformsInRect({0, 0, 8, 8}, f.cmap, &f.types, 0).ok());
  ASSERT_TRUE(selector.Init(f.image, {0, 0, 128, 128}, f.quant_field, f.masking, f.pixel_masking,
                            &f.tables)
                  .ok());
  ASSERT_TRUE(selector.PrepareThreads(2).ok());
  EXPECT_TRUE(selector.SelectTransformsInRect({8, 8, 8, 8}, f.cmap, &f.types, 1).ok());
  EXPECT_FALSE(selector.SelectTransformsInRect({0, 0, 9, 8}, f.cmap, &f.types, 0).ok());
  EXPECT_FALSE(selector.SelectTransformsInRect({0, 0, 8, 8}, f.cmap, &f.types, 2).ok());
  EXPECT_FALSE(selector.SelectTransformsInRect({12, 0, 8, 8}, f.cmap, &f.types, 0).ok());
  // The image must hold the frame's whole blocks, the quant field its blocks.
  TransformSelector other(&mm_, {1.0f, 3, 0});
  EXPECT_FALSE(other.Init(f.image, {8, 0, 128, 128}, f.quant_field, f.masking, f.pixel_masking,
                          &f.tables)
                   .ok());
  ImagePlane small = std::move(CreateFloatPlane(&mm_, 8, 16)).value();
  EXPECT_FALSE(
      other.Init(f.image, {0, 0, 128, 128}, small, f.masking, f.pixel_masking, &f.tables).ok());
}

class TransformEntropyEstimateTest : public TransformSelectorTest {
 protected:
  // A 16 x 8 frame with X = 0, B = Y (the default base correlation of B
  // predicts it exactly) and Y given by its DCT8 coefficients in block 0.
  Frame MakeCoefficientFrame(const std::vector<std::pair<size_t, float>>& coefficients,
                             bool with_pixel_masking) {
    Frame f = MakeFrame(16, 8, Content::kFlat, 14);
    std::vector<float> c(64, 0.0f), scratch(kVarblockScratchFloats), pixels(64);
    c[0] = 0.5f;
    for (const auto& entry : coefficients) c[entry.first] = entry.second;
    TransformToPixels(DCT8, c.data(), {8, pixels.data()}, scratch.data());
    for (size_t y = 0; y < 8; ++y) {
      for (size_t x = 0; x < 8; ++x) {
        f.image.Row<float>(0, y)[x] = 0.0f;
        f.image.Row<float>(1, y)[x] = pixels[8 * y + x];
        f.image.Row<float>(2, y)[x] = pixels[8 * y + x];
      }
    }
    if (!with_pixel_masking) f.pixel_masking = ImagePlane();
    return f;
  }

  float Estimate(Frame* f, float multiplier, TransformSelectorConfig* config_out = nullptr) {
    TransformSelector selector(&mm_, {1.0f, 3, 0});
    EXPECT_TRUE(selector.Init(f->image, {0, 0, f->xsize, f->ysize}, f->quant_field, f->masking,
                              f->pixel_masking, &f->tables)
                    .ok());
    std::vector<float> scratch(kTransformEstimateScratchFloats);
    const float factors[3] = {0.0f, 0.0f, 1.0f};
    if (config_out != nullptr) *config_out = selector.config();
    return EstimateTransformEntropy(selector.config(), DCT8, multiplier, 0, 0, factors,
                                    scratch.data());
  }
};

TEST_F(TransformEntropyEstimateTest, DistanceSetsTheCostWeights) {
  Frame f = MakeCoefficientFrame({}, false);
  TransformSelectorConfig config;
  Estimate(&f, 1.0f, &config);
  // ratio = (1 + 0.13731743) / 1.1373174, within 3e-8 of 1.
  EXPECT_NEAR(config.zeros_multiplier, 9.308906f, 1e-5f);
  EXPECT_NEAR(config.cost_delta, 10.833273f, 1e-5f);
  EXPECT_NEAR(config.info_loss_multiplier, 1.2f, 1e-6f);
}

TEST_F(TransformEntropyEstimateTest, FlatBlockCostsOnlyItsZeroCounts) {
  // No AC: per channel 0 non-zeros, ceil(log2(1)) = 0, plus ceil(log2(18))
  // = 5 and 1: 6 zero-count units per channel, 18 in all, with or without
  // masking (the error is 0 as well).
  for (bool masking : {false, true}) {
    Frame f = MakeCoefficientFrame({}, masking);
    TransformSelectorConfig config;
    const float cost = Estimate(&f, 1.25f, &config);
    EXPECT_FLOAT_EQ(cost, 1.25f * 18.0f * config.zeros_multiplier);
  }
}

TEST_F(TransformEntropyEstimateTest, OneQuantizedCoefficientByHand) {
  // Y coefficient 1 set so that it quantizes to 2.3 before rounding: Y has
  // sqrt(2) of coefficient cost and one non-zero (ceil(log2(2)) = 1, plus
  // 5 + 1); X and B (B - Y = 0) have no AC: 6 units each. The sums start
  // again per channel, so B does not pay for Y's coefficient.
  DequantizationTables probe;
  ASSERT_TRUE(probe.EnsureComputed(&mm_, 1u << DCT8).ok());
  const float quant = 0.79f;
  const float value = 2.3f / (probe.Weights(DCT8, 1)[1] * quant);
  Frame plain = MakeCoefficientFrame({{1, value}}, false);
  TransformSelectorConfig config;
  const float cost = Estimate(&plain, 1.0f, &config);
  const float expected = config.cost_delta * sqrtf(2.0f) + 19.0f * config.zeros_multiplier;
  EXPECT_NEAR(cost, expected, 1e-5f * expected);
  // The rounding error of 0.3 is visible through the pixel masking; a
  // masking plane narrower than one group of four pixels sees nothing.
  Frame masked = MakeCoefficientFrame({{1, value}}, true);
  EXPECT_GT(Estimate(&masked, 1.0f), cost * 1.0001f);
  Frame narrow = MakeCoefficientFrame({{1, value}}, true);
  narrow.pixel_masking = std::move(CreateFloatPlane(&mm_, 3, 8)).value();
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 3; ++x) narrow.pixel_masking.Row<float>(y)[x] = 1.0f;
  }
  EXPECT_NEAR(Estimate(&narrow, 1.0f), expected, 1e-5f * expected);
}

class TransformBoundaryTest : public TransformSelectorTest {};

TEST_F(TransformBoundaryTest, LinesInsideVarblocksCross) {
  // Columns 0..15, rows 0..7: a 16 x 16 at (2, 2), a 32 x 8 (one wide, four
  // high) at (5, 1), a 8 x 32 (four wide) at (8, 3), 8 x 8 elsewhere.
  TransformTypeImage types = std::move(CreateTransformTypeImage(&mm_, 16, 8)).value();
  ASSERT_TRUE(FillBytePlane(kUnsetTransformCell, &types.cells).ok());
  ASSERT_TRUE(types.Set(2, 2, DCT16X16, true).ok());
  ASSERT_TRUE(types.Set(5, 1, DCT32X8, true).ok());
  ASSERT_TRUE(types.Set(8, 3, DCT8X32, true).ok());
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 16; ++x) {
      if (types.Row(y)[x] == kUnsetTransformCell) {
        ASSERT_TRUE(types.Set(x, y, DCT8, true).ok());
      }
    }
  }
  struct Case {
    bool horizontal;
    size_t line, from, to;
    bool crosses;
  };
  const Case cases[] = {
      {true, 3, 0, 2, false},   // left of the 16 x 16
      {true, 3, 0, 3, true},    // through it
      {true, 3, 3, 4, true},    // starting in its second column: walks back to it
      {true, 2, 0, 8, true},    // its top is clean but the 32 x 8 crosses row 2
      {true, 5, 0, 5, false},   // below the 16 x 16, left of the 32 x 8
      {true, 5, 0, 6, false},   // the 32 x 8 (rows 1..4) ends on it
      {true, 4, 0, 6, true},    // and crosses row 4
      {true, 4, 9, 12, false},  // right of the 8 x 32's first block: row 4 is below it
      {true, 8, 0, 16, false},  // outside the map
      {true, 0, 0, 16, false},  // a multiple of 8
      {true, 3, 16, 20, false}, // starts outside
      {false, 3, 2, 4, true},   // through the 16 x 16
      {false, 3, 0, 2, false},  // above it
      {false, 2, 0, 8, false},  // its left side
      {false, 9, 3, 4, true},   // inside the 8 x 32
      {false, 8, 0, 8, false},  // a multiple of 8
      {false, 12, 0, 8, false}, // the 8 x 32's right side (columns 8..11)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.horizontal << " " << c.line << " " << c.from << " "
                                    << c.to);
    const bool crosses =
        c.horizontal ? CrossesHorizontalBoundary(types, c.line, c.from, c.to, 16, 8)
                     : CrossesVerticalBoundary(types, c.line, c.from, c.to, 16, 8);
    EXPECT_EQ(crosses, c.crosses);
  }
}

TEST_F(TransformSelectorTest, CountTransformStatsCountsVarblocksByGroup) {
  // 16 x 8 blocks: left tile one 64 x 64; right tile a 32 x 32 at (8, 0), a
  // 16 x 32 (four wide, two high) at (12, 0), a 32 x 16 (two wide, four
  // high) at (12, 2), one AFV, a 4 x 8, an identity, a 2 x 2, a 16 x 8 and
  // 8 x 8 elsewhere.
  TransformTypeImage types = std::move(CreateTransformTypeImage(&mm_, 16, 8)).value();
  ASSERT_TRUE(FillBytePlane(kUnsetTransformCell, &types.cells).ok());
  ASSERT_TRUE(types.Set(0, 0, DCT64X64, true).ok());
  ASSERT_TRUE(types.Set(8, 0, DCT32X32, true).ok());
  ASSERT_TRUE(types.Set(12, 0, DCT16X32, true).ok());
  ASSERT_TRUE(types.Set(12, 2, DCT32X16, true).ok());
  ASSERT_TRUE(types.Set(14, 2, AFV2, true).ok());
  ASSERT_TRUE(types.Set(15, 2, DCT4X8, true).ok());
  ASSERT_TRUE(types.Set(14, 3, IDENTITY, true).ok());
  ASSERT_TRUE(types.Set(15, 3, DCT2X2, true).ok());
  ASSERT_TRUE(types.Set(14, 4, DCT16X8, true).ok());
  size_t dct8 = 0;
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 16; ++x) {
      if (types.Row(y)[x] == kUnsetTransformCell) {
        ASSERT_TRUE(types.Set(x, y, DCT8, true).ok());
        ++dct8;
      }
    }
  }
  EXPECT_TRUE(CountTransformStats(types, nullptr).ok());
  EncoderStats stats;
  for (uint64_t& c : stats.block_counts) c = 1000;  // replaced, not added to
  ASSERT_TRUE(CountTransformStats(types, &stats).ok());
  const uint64_t expected[kNumBlockCounters] = {2, 1, 1, dct8, 1, 0, 0, 2, 1, 0, 1};
  for (size_t i = 0; i < kNumBlockCounters; ++i) EXPECT_EQ(stats.block_counts[i], expected[i]) << i;
  EXPECT_EQ(dct8, 16u * 8 - 64 - 16 - 8 - 8 - 4 - 2);

  // The 128- and 256-sized types have no counter.
  TransformTypeImage large = std::move(CreateTransformTypeImage(&mm_, 16, 16)).value();
  ASSERT_TRUE(large.Set(0, 0, DCT128X128, false).ok());
  ASSERT_TRUE(CountTransformStats(large, &stats).ok());
  for (size_t i = 0; i < kNumBlockCounters; ++i) EXPECT_EQ(stats.block_counts[i], 0u) << i;
}

}  // namespace
}  // namespace vog
