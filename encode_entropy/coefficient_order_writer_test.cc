// Coefficient orders derived and written by the encoder, read back by the
// decoder.
#include "encode_entropy/coefficient_order_writer.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vog
