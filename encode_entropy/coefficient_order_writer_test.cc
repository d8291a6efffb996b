// SPDX-License-Identifier: BSD-3-Clause
// Coefficient orders derived and written by the encoder, read back by the
// decoder.
#include "encode_entropy/coefficient_order_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "core/allocator.h"
#include "core/image_ops.h"
#include "decode/coefficient_order.h"

namespace vog {
namespace {

TEST(CoefficientOrderWriterTest, DerivedOrdersReadBackExactly) {
  VogMemoryManager mm;
  ASSERT_EQ(InitMemoryManager(&mm, nullptr), STATUS_OK);
  // 8x8 blocks: DCT8 everywhere but one DCT16X16 and one DCT16X8.
  auto types_made = CreateTransformTypeImage(&mm, 8, 8);
  ASSERT_TRUE(types_made.ok());
  TransformTypeImage types = std::move(types_made).value();
  ASSERT_EQ(FillBytePlane(kUnsetTransformCell, &types.cells), STATUS_OK);
  ASSERT_EQ(types.Set(0, 0, DCT16X16, true), STATUS_OK);
  ASSERT_EQ(types.Set(2, 0, DCT16X8, true), STATUS_OK);
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 8; ++x) {
      if (types.Row(y)[x] == kUnsetTransformCell) {
        ASSERT_EQ(types.Set(x, y, DCT8, true), STATUS_OK);
      }
    }
  }
  auto image = CreateAcCoefficientImage(&mm, 64 * 64, 1);
  ASSERT_TRUE(image.ok());
  AcCoefficientImage& coefficients = *image.value();
  coefficients.ZeroFill();
  // Low positions (index below 20) mostly non-zero, the rest zero, with a
  // seeded twist so that the orders are not natural.
  std::mt19937 rng(5);
  for (size_t c = 0; c < 3; ++c) {
    int32_t* row = static_cast<int32_t*>(coefficients.MutableRow(c, 0, 0));
    for (size_t i = 0; i < 64 * 64; ++i) row[i] = ((i % 64) < 20 || rng() % 7 == 0) ? 1 : 0;
  }
  const UsedOrderBuckets buckets = FindUsedOrderKinds(0, types, Rect{0, 0, 8, 8});
  EXPECT_EQ(buckets.used, (1u << 0) | (1u << 2) | (1u << 4));
  EXPECT_EQ(buckets.custom, buckets.used);
  std::vector<uint32_t> orders(kCoefficientOrderSize, 0);
  uint32_t all_used = 0, custom = buckets.custom;
  ASSERT_EQ(DeriveCoefficientOrders(0, coefficients, types, 32, &all_used, 0, buckets.used,
                                    &custom, orders.data()),
            STATUS_OK);
  EXPECT_NE(custom, 0u);
  EXPECT_EQ(all_used, custom);
  // The lowest frequencies stay first.
  EXPECT_EQ(orders[CoefficientOrderOffset(2, 1) + 3], 17u);
  BitWriter writer(&mm);
  ASSERT_EQ(WriteCoefficientOrders(custom, orders.data(), &writer, 0, nullptr), STATUS_OK);
  std::vector<uint32_t> read(kCoefficientOrderSize, 0);
  BitReader reader(writer.data(), writer.WrittenBytes());
  ASSERT_EQ(DecodeCoefficientOrders(&mm, custom, (1u << DCT8) | (1u << DCT16X16) | (1u << DCT16X8),
                                    read.data(), &reader),
            STATUS_OK);
  EXPECT_EQ(reader.Close(), STATUS_OK);
  for (size_t bucket : {0, 2, 4}) {
    for (size_t c = 0; c < 3; ++c) {
      const size_t offset = CoefficientOrderOffset(bucket, c);
      const size_t n = 64 * kOrderBucketBlocks[bucket];
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(read[offset + i], orders[offset + i]) << bucket;
    }
  }
}

TEST(CoefficientOrderWriterTest, SmallFramesAndFastTiers) {
  VogMemoryManager mm;
  ASSERT_EQ(InitMemoryManager(&mm, nullptr), STATUS_OK);
  auto types = CreateTransformTypeImage(&mm, 4, 4);
  ASSERT_TRUE(types.ok());
  ASSERT_EQ(FillBytePlane(DCT8 * 2 + 1, &types.value().cells), STATUS_OK);
  EXPECT_EQ(FindUsedOrderKinds(0, types.value(), Rect{0, 0, 4, 4}).custom, 0u);
  const UsedOrderBuckets fast = FindUsedOrderKinds(7, types.value(), Rect{0, 0, 4, 4});
  EXPECT_EQ(fast.used, 1u);
  EXPECT_EQ(fast.custom, 1u);
  BitWriter writer(&mm);
  ASSERT_EQ(WriteCoefficientOrders(0, nullptr, &writer, 0, nullptr), STATUS_OK);
  EXPECT_EQ(writer.BitsWritten(), 0u);
}

// Counts gathered group by group and counts drawn block by block, summed in
// another order, are the same counts: with every block counted and with the
// sampling of the faster tiers, with and without zeros at the lowest
// frequency (whose count AddGroup replaces by a mark).
TEST(CoefficientOrderWriterTest, SplitCountingMatchesGroupCounting) {
  VogMemoryManager mm;
  ASSERT_EQ(InitMemoryManager(&mm, nullptr), STATUS_OK);
  constexpr size_t kBlocksX = 6, kBlocksY = 5, kGroup = 2;
  auto types_made = CreateTransformTypeImage(&mm, kBlocksX, kBlocksY);
  ASSERT_TRUE(types_made.ok());
  TransformTypeImage types = std::move(types_made).value();
  ASSERT_EQ(FillBytePlane(DCT8 * 2 + 1, &types.cells), STATUS_OK);
  std::vector<Rect> groups;
  for (size_t y = 0; y < kBlocksY; y += kGroup) {
    for (size_t x = 0; x < kBlocksX; x += kGroup) {
      groups.push_back(Rect{x, y, std::min(kGroup, kBlocksX - x), std::min(kGroup, kBlocksY - y)});
    }
  }
  std::mt19937 rng(11);
  for (int tier : {0, 3}) {
    for (bool zero_dc : {false, true}) {
      // Per group and channel the coefficients in block order.
      std::vector<std::vector<int32_t>> rows(groups.size() * 3);
      for (size_t g = 0; g < groups.size(); ++g) {
        for (size_t c = 0; c < 3; ++c) {
          std::vector<int32_t>& row = rows[3 * g + c];
          row.resize(64 * groups[g].xsize * groups[g].ysize);
          for (size_t i = 0; i < row.size(); ++i) {
            row[i] = (zero_dc && i % 64 == 0) ? 0 : static_cast<int32_t>(rng() % 3);
          }
        }
      }
      CoefficientZeroCounts whole(tier, 1), split(tier, 1);
      ASSERT_TRUE(whole.counting());
      int32_t summed[3][64] = {};
      bool any = false;
      for (size_t g = 0; g < groups.size(); ++g) {
        const void* group_rows[3] = {rows[3 * g].data(), rows[3 * g + 1].data(),
                                     rows[3 * g + 2].data()};
        whole.AddGroup(types, groups[g], group_rows, /*wide=*/true);
        for (size_t k = 0; k < groups[g].xsize * groups[g].ysize; ++k) {
          if (!split.DrawBlock()) continue;
          any = true;
          for (size_t c = 0; c < 3; ++c) {
            for (size_t p = 0; p < 64; ++p) summed[c][p] += rows[3 * g + c][64 * k + p] == 0;
          }
        }
      }
      for (size_t c : {2, 0, 1}) split.AddCounts(DCT8, c, summed[c], any);
      for (size_t c = 0; c < 3; ++c) {
        const size_t offset = CoefficientOrderOffset(kOrderBucket[DCT8], c);
        for (size_t p = 0; p < 64; ++p) {
          ASSERT_EQ(split.zeros()[offset + p], whole.zeros()[offset + p])
              << "tier " << tier << " channel " << c << " position " << p;
        }
        EXPECT_EQ(whole.zeros()[offset], -1);
      }
    }
  }
  // Nothing counted leaves the lowest frequency unmarked, as AddGroup does
  // for a frame whose draws all fail.
  CoefficientZeroCounts none(0, 1);
  const int32_t zeros[64] = {};
  none.AddCounts(DCT8, 0, zeros, false);
  EXPECT_EQ(none.zeros()[CoefficientOrderOffset(kOrderBucket[DCT8], 0)], 0);
}

}  // namespace
}  // namespace vog
