// SPDX-License-Identifier: BSD-3-Clause
// Block context clustering on hand-made quant fields and transform maps,
// with the maps written and read back by the decoder's reader.
#include "encode_entropy/block_context_clustering.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "encode_entropy/context_map_writer.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

using ::vog::testing::Heap;

struct Frame {
  ImagePlane quant;
  TransformTypeImage types;
};

// `xsize` x `ysize` blocks of 8x8 DCTs at quant 1.
Frame MakeFrame(size_t xsize, size_t ysize) {
  Frame frame;
  auto quant = CreatePlane(Heap(), xsize, ysize, 4, 0);
  auto types = CreateTransformTypeImage(Heap(), xsize, ysize);
  EXPECT_TRUE(quant.ok() && types.ok());
  frame.quant = std::move(quant).value();
  frame.types = std::move(types).value();
  for (size_t y = 0; y < ysize; ++y) {
    for (size_t x = 0; x < xsize; ++x) {
      frame.quant.Row<int32_t>(y)[x] = 1;
      EXPECT_EQ(frame.types.Set(x, y, DCT8, false), STATUS_OK);
    }
  }
  return frame;
}

// `type` varblocks over blocks [x0, x1) x [y0, y1), all at `quant`.
void Fill(Frame* frame, size_t x0, size_t x1, size_t y0, size_t y1, uint8_t type,
          int32_t quant) {
  for (size_t y = y0; y < y1; y += kCoveredBlocksY[type]) {
    for (size_t x = x0; x < x1; x += kCoveredBlocksX[type]) {
      ASSERT_EQ(frame->types.Set(x, y, type, false), STATUS_OK);
    }
  }
  for (size_t y = y0; y < y1; ++y) {
    for (size_t x = x0; x < x1; ++x) frame->quant.Row<int32_t>(y)[x] = quant;
  }
}

// The map the decoder reads from what WriteBlockContextMap writes.
BlockContextMap WrittenAndRead(const BlockContextMap& map) {
  BitWriter writer(Heap());
  EXPECT_EQ(WriteBlockContextMap(map.dc_thresholds, map.quant_thresholds, map.context_map,
                                 map.num_contexts, &writer, nullptr),
            STATUS_OK);
  EXPECT_EQ(writer.ZeroPadToByte(0, nullptr), STATUS_OK);
  BlockContextMap read;
  BitReader reader(writer.data(), writer.WrittenBytes());
  EXPECT_EQ(DecodeBlockContextMap(Heap(), &reader, &read), STATUS_OK);
  EXPECT_EQ(reader.Close(), STATUS_OK);
  return read;
}

void ExpectSameMap(const BlockContextMap& a, const BlockContextMap& b) {
  for (size_t c = 0; c < 3; ++c) EXPECT_EQ(a.dc_thresholds[c], b.dc_thresholds[c]);
  EXPECT_EQ(a.quant_thresholds, b.quant_thresholds);
  EXPECT_EQ(a.context_map, b.context_map);
  EXPECT_EQ(a.num_contexts, b.num_contexts);
  EXPECT_EQ(a.num_dc_classes, b.num_dc_classes);
}

// 64 x 32 blocks at distance 0.25: 2048 blocks, 8 per 256, so 4 Y
// contexts and 2 for X and B; 2048 is not below 0.25 x 8192, so two quant
// classes, split where half the blocks are counted: after quant 19.
// Left half quant 10: 16x16 DCTs in rows 0..15 (512 blocks, order kind 2),
// 8x8 DCTs below (512, kind 0). Right half quant 20: 32x32 DCTs in rows
// 0..7 (256, kind 3), 8x8 DCTs below (768, kind 0).
// Clusters (kind x 2 + class): #1 768, #0 512, #4 512, #7 256, the other
// 22 empty. The empty ones merge from the last up, equal counts keeping
// their order, #2 last into #7. Labels by first appearance: #0 -> 0, #1 ->
// 1, #2 (and with it #7 and every empty one) -> 2, #4 -> 3. X and B: 4 for
// label 0, 5 for every other.
TEST(ClusterBlockContextsTest, HandMadeFrame) {
  Frame frame = MakeFrame(64, 32);
  Fill(&frame, 0, 32, 0, 16, DCT16X16, 10);
  Fill(&frame, 0, 32, 16, 32, DCT8, 10);
  Fill(&frame, 32, 64, 0, 8, DCT32X32, 20);
  Fill(&frame, 32, 64, 8, 32, DCT8, 20);
  BlockContextClusteringSettings settings;
  settings.distance = 0.25f;
  BlockContextMap map;
  ClusterBlockContexts(settings, frame.quant, frame.types, &map);

  EXPECT_EQ(map.quant_thresholds, std::vector<uint32_t>{19});
  std::vector<uint8_t> expected(3 * 26, 5);
  for (size_t i = 0; i < 26; ++i) expected[i] = 2;
  expected[0] = 0;
  expected[1] = 1;
  expected[4] = 3;
  expected[26] = expected[52] = 4;
  EXPECT_EQ(map.context_map, expected);
  EXPECT_EQ(map.num_contexts, 6u);
  EXPECT_EQ(map.num_dc_classes, 1u);

  const BlockContextMap read = WrittenAndRead(map);
  ExpectSameMap(read, map);
  // The decoder's contexts: (DC class, quant, order kind, channel X Y B).
  EXPECT_EQ(read.Context(0, 10, 0, 1), 0);
  EXPECT_EQ(read.Context(0, 20, 0, 1), 1);
  EXPECT_EQ(read.Context(0, 10, 2, 1), 3);
  EXPECT_EQ(read.Context(0, 20, 3, 1), 2);
  EXPECT_EQ(read.Context(0, 10, 0, 0), 4);
  EXPECT_EQ(read.Context(0, 20, 0, 2), 5);
}

TEST(ClusterBlockContextsTest, SettingsThatKeepOrSimplifyTheMap) {
  Frame frame = MakeFrame(40, 30);
  Fill(&frame, 0, 40, 0, 16, DCT16X16, 30);
  struct Case {
    const char* name;
    uint64_t decoding_speed;
    int32_t speed_tier;
    float distance;
    bool unchanged;
  };
  const Case cases[] = {
      {"speed tier 7", 0, 7, 0.1f, true},
      // 1200 blocks < 1.2 x 1024.
      {"fewer blocks than 1024 x distance", 0, 3, 1.2f, true},
      {"decoding speed 1", 1, 7, 0.1f, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    BlockContextClusteringSettings settings;
    settings.decoding_speed = test.decoding_speed;
    settings.speed_tier = test.speed_tier;
    settings.distance = test.distance;
    BlockContextMap map;
    ClusterBlockContexts(settings, frame.quant, frame.types, &map);
    if (test.unchanged) {
      ExpectSameMap(map, BlockContextMap());
      continue;
    }
    // One context for Y, one for X and B.
    std::vector<uint8_t> expected(39, 1);
    for (size_t i = 0; i < 13; ++i) expected[i] = 0;
    EXPECT_EQ(map.context_map, expected);
    EXPECT_EQ(map.num_contexts, 2u);
    ExpectSameMap(WrittenAndRead(map), map);
  }
}

// A busy frame of every type and quant value: 9 Y contexts (16384 blocks,
// 32 per 512, capped at 9) and at most 5 for X and B, at most 14 in all;
// the decoder reads the map back. DC thresholds of the incoming map stay,
// every DC class with the same contexts.
TEST(ClusterBlockContextsTest, BusyFrameStaysWithinTheContextLimits) {
  Frame frame = MakeFrame(128, 128);
  std::mt19937 rng(23);
  for (size_t y = 0; y < 128; y += 32) {
    for (size_t x = 0; x < 128; x += 32) {
      const uint8_t type = static_cast<uint8_t>(rng() % kNumTransformTypes);
      const size_t cx = kCoveredBlocksX[type], cy = kCoveredBlocksY[type];
      if (cx > 32 || cy > 32) continue;
      Fill(&frame, x, x + 32, y, y + 32, type, static_cast<int32_t>(1 + rng() % 256));
    }
  }
  for (size_t y = 0; y < 128; ++y) {
    for (size_t x = 0; x < 128; ++x) {
      if (rng() % 4 == 0) frame.quant.Row<int32_t>(y)[x] = static_cast<int32_t>(1 + rng() % 256);
    }
  }
  BlockContextClusteringSettings settings;
  settings.distance = 0.5f;
  for (bool dc_thresholds : {false, true}) {
    SCOPED_TRACE(dc_thresholds);
    BlockContextMap map;
    if (dc_thresholds) {
      map.dc_thresholds[0] = {-4};
      map.dc_thresholds[2] = {3, 9};
    }
    ClusterBlockContexts(settings, frame.quant, frame.types, &map);
    ASSERT_EQ(map.quant_thresholds.size(), 1u);
    const size_t dc_classes = dc_thresholds ? 6 : 1;
    ASSERT_EQ(map.num_dc_classes, dc_classes);
    ASSERT_EQ(map.context_map.size(), 39 * 2 * dc_classes);
    size_t y_max = 0, chroma_min = 255, chroma_max = 0;
    for (size_t i = 0; i < map.context_map.size(); ++i) {
      const uint8_t v = map.context_map[i];
      if (i < 26 * dc_classes) {
        y_max = std::max<size_t>(y_max, v);
      } else {
        chroma_min = std::min<size_t>(chroma_min, v);
        chroma_max = std::max<size_t>(chroma_max, v);
      }
      // Every DC class of an entry has its context.
      EXPECT_EQ(v, map.context_map[i - i % dc_classes]);
    }
    EXPECT_EQ(y_max, 8u);
    EXPECT_EQ(chroma_min, 9u);
    EXPECT_LE(chroma_max, 13u);
    EXPECT_EQ(map.num_contexts, chroma_max + 1);
    ExpectSameMap(WrittenAndRead(map), map);
  }
}

// Quant values outside 1..256 and unset cells are counted, not read
// beyond the counters.
TEST(ClusterBlockContextsTest, OutOfRangeCellsCountAsTheNearest) {
  Frame frame = MakeFrame(40, 40);
  for (size_t x = 0; x < 40; ++x) {
    frame.quant.Row<int32_t>(0)[x] = x % 2 ? -7 : 100000;
    frame.types.Row(1)[x] = kUnsetTransformCell;
  }
  BlockContextClusteringSettings settings;
  settings.distance = 0.5f;
  BlockContextMap map;
  ClusterBlockContexts(settings, frame.quant, frame.types, &map);
  EXPECT_LE(map.num_contexts, kMaxBlockContexts);
  ExpectSameMap(WrittenAndRead(map), map);
}

}  // namespace
}  // namespace vog
