// SPDX-License-Identifier: BSD-3-Clause
// Transform-type geometry, the transform-type image and natural orders.
#include "decode/transform_type.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/allocator.h"
#include "core/image_ops.h"

namespace vog {
namespace {

// For every type, marks each position of the order as seen, so a repeat or an index outside the
// varblock fails. With as many entries as positions, passing both checks means that no position is
// missing.
TEST(TransformTypeTest, NaturalOrdersArePermutationsWithLowestFrequenciesFirst) {
  for (uint8_t type = 0; type < kNumTransformTypes; ++type) {
    SCOPED_TRACE(static_cast<int>(type));
    const size_t size = CoefficientCount(type);
    const size_t cx = LayoutBlocksX(type), cy = LayoutBlocksY(type);
    // The layout sides are the covered sides sorted by length, so their product must still match
    // the table's log2 value.
    ASSERT_EQ(size, 64 * cx * cy);
    std::vector<uint32_t> order(size), lut(size);
    NaturalCoefficientOrder(type, order.data());
    NaturalCoefficientOrderLut(type, lut.data());
    std::vector<bool> seen(size, false);
    for (size_t i = 0; i < size; ++i) {
      // Checked first, because the entry indexes both seen and lut below.
      ASSERT_LT(order[i], size);
      ASSERT_FALSE(seen[order[i]]);
      seen[order[i]] = true;
      ASSERT_EQ(lut[order[i]], i);
    }
    // The first cx * cy entries are the top-left corner, row by row.
    for (size_t y = 0; y < cy; ++y) {
      // Layout rows are 8 * cx wide. For DCT32X16, cx = 4 and cy = 2, so entry 4 starts the second
      // row at position 32.
      for (size_t x = 0; x < cx; ++x) EXPECT_EQ(order[y * cx + x], y * 8 * cx + x);
    }
  }
}

TEST(TransformTypeTest, HandOrders) {
  std::vector<uint32_t> order(64);
  NaturalCoefficientOrder(DCT8, order.data());
  // The JPEG zigzag.
  const uint32_t zigzag[16] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5};
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(order[i], zigzag[i]) << i;
  EXPECT_EQ(order[63], 63u);
  // DCT16X8: odd rows of the 16x16 scan do not exist.
  order.resize(128);
  NaturalCoefficientOrder(DCT16X8, order.data());
  const uint32_t expected[12] = {0, 1, 16, 2, 3, 17, 32, 18, 4, 5, 19, 33};
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(order[i], expected[i]) << i;
  std::vector<uint32_t> other(128);
  // Both types use bucket 4 and the layout puts the longer side along the rows, so one stored
  // order has to fit both.
  NaturalCoefficientOrder(DCT8X16, other.data());
  EXPECT_EQ(order, other);
}

TEST(TransformTypeTest, OrderStorageLayout) {
  EXPECT_EQ(CoefficientOrderOffset(0, 0), 0u);
  EXPECT_EQ(CoefficientOrderOffset(0, 1), 64u);
  EXPECT_EQ(CoefficientOrderOffset(1, 0), 192u);
  // Buckets 0 and 1 take 3 * 2 blocks, and two channels of bucket 2 take 2 * 4, which gives 64 *
  // 14 = 896.
  EXPECT_EQ(CoefficientOrderOffset(2, 2), 64u * (3 * 2 + 2 * 4));
  // The last channel of the last bucket must end exactly at the storage size.
  EXPECT_EQ(CoefficientOrderOffset(12, 2) + 64 * 512, kCoefficientOrderSize);
  // Each bucket's block count is that of its first type.
  for (uint8_t type = 0; type < kNumTransformTypes; ++type) {
    // Types that share a bucket must cover equally many blocks, or one of them would overrun the
    // bucket's slot.
    EXPECT_EQ(kOrderBucketBlocks[kOrderBucket[type]], CoveredBlocks(type)) << int(type);
    EXPECT_EQ(CoveredBlocks(type), size_t{kCoveredBlocksX[type]} * kCoveredBlocksY[type]);
  }
}

TEST(TransformTypeTest, ImageSetAndCount) {
  VogMemoryManager mm;
  ASSERT_EQ(InitMemoryManager(&mm, nullptr), STATUS_OK);
  auto made = CreateTransformTypeImage(&mm, 8, 6);
  ASSERT_TRUE(made.ok());
  TransformTypeImage image = std::move(made).value();
  // Creation leaves the cells unset in content, and a checked Set compares against this marker.
  ASSERT_EQ(FillBytePlane(kUnsetTransformCell, &image.cells), STATUS_OK);
  ASSERT_EQ(image.Set(0, 0, DCT16X16, true), STATUS_OK);
  ASSERT_EQ(image.Set(2, 0, DCT8X32, true), STATUS_OK);  // 4 wide, 1 high
  ASSERT_EQ(image.Set(2, 1, DCT32X8, true), STATUS_OK);  // 1 wide, 4 high
  // Type 4 gives 4 * 2 + 1 = 9 in the first block and 8 in the other three.
  EXPECT_EQ(image.Row(0)[0], DCT16X16 * 2 + 1);
  EXPECT_EQ(image.Row(0)[1], DCT16X16 * 2);
  EXPECT_EQ(image.Row(1)[0], DCT16X16 * 2);
  EXPECT_EQ(image.Row(1)[1], DCT16X16 * 2);
  for (size_t x = 2; x < 6; ++x) EXPECT_EQ(CellType(image.Row(0)[x]), DCT8X32);
  EXPECT_TRUE(IsFirstBlock(image.Row(0)[2]));
  EXPECT_FALSE(IsFirstBlock(image.Row(0)[3]));
  for (size_t y = 1; y < 5; ++y) EXPECT_EQ(CellType(image.Row(y)[2]), DCT32X8);
  EXPECT_EQ(CountBlocksOfType(image, DCT16X16), 1u);
  EXPECT_EQ(CountBlocksOfType(image, DCT8X32), 1u);
  // Overlap: fails with the check, overwrites without it.
  EXPECT_EQ(image.Set(1, 1, DCT16X16, true), STATUS_ERROR);
  // This also replaces the first block of the DCT32X8 at (2, 1).
  EXPECT_EQ(image.Set(1, 1, DCT16X16, false), STATUS_OK);
  EXPECT_EQ(image.Row(1)[1], DCT16X16 * 2 + 1);
  // The cell at (0, 0) keeps its first-block bit, so the partly overwritten varblock still counts.
  EXPECT_EQ(CountBlocksOfType(image, DCT16X16), 2u);
}

}  // namespace
}  // namespace vog
