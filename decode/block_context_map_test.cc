// SPDX-License-Identifier: BSD-3-Clause
// Block context lookups: the map's layout by hand, and the tabled lookup
// against the walk over the thresholds.
#include "decode/block_context_map.h"

#include <gtest/gtest.h>

namespace vog {
namespace {

// Three quantization thresholds and three DC classes: 39 x 3 x 4 entries.
BlockContextMap ThresholdedMap() {
  BlockContextMap map;
  map.quant_thresholds = {2, 10, 100};
  map.num_dc_classes = 3;
  map.context_map.resize(39 * 3 * 4);
  for (size_t i = 0; i < map.context_map.size(); ++i) {
    map.context_map[i] = static_cast<uint8_t>((i * 7) % 16);
  }
  map.num_contexts = 16;
  return map;
}

TEST(BlockContextMapTest, IndexFollowsTheLayout) {
  const BlockContextMap map = ThresholdedMap();
  // Y first, then X, then B; within a channel the bucket, then the
  // quantization class, then the DC class.
  EXPECT_EQ(map.Index(0, 0, 0, 1), 0u);
  EXPECT_EQ(map.Index(0, 0, 0, 0), 13u * 4 * 3);
  EXPECT_EQ(map.Index(1, 2, 2, 2), ((2u * 13 + 2) * 4 + 2) * 3 + 1);
  EXPECT_EQ(map.QuantClass(2), 0u);
  EXPECT_EQ(map.QuantClass(3), 1u);
  EXPECT_EQ(map.QuantClass(101), 3u);
}

TEST(BlockContextMapTest, LookupGivesTheMapsContexts) {
  for (const BlockContextMap& map : {BlockContextMap(), ThresholdedMap()}) {
    BlockContextLookup lookup;
    lookup.Init(map);
    // Quantization values outside 1..256 included.
    for (int32_t quant = -2; quant <= 260; ++quant) {
      for (size_t c = 0; c < 3; ++c) {
        for (size_t bucket = 0; bucket < kNumOrderBuckets; ++bucket) {
          for (size_t dc = 0; dc < map.num_dc_classes; ++dc) {
            ASSERT_EQ(lookup.Context(dc, quant, bucket, c), map.Context(dc, quant, bucket, c))
                << quant << " " << c << " " << bucket << " " << dc;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vog
