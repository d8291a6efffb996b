// SPDX-License-Identifier: BSD-3-Clause
// Growth rules of PaddedBytes.
#include "core/padded_bytes.h"

#include <gtest/gtest.h>

#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

// Checks the capacity that Reserve picks, the bytes it preserves and the state left behind when
// memory runs out. The tests take storage from a counting memory manager, which can also be told
// to refuse allocations. Each test looks only at the array's public view: size, capacity, data
// pointer and contents.
TEST(PaddedBytesTest, ReserveGrowthRules) {
  testing::CountingMemoryManager counting;
  struct Case {
    size_t capacity_before;  // reached by reserving exactly this on an empty array
    size_t reserve;
    size_t capacity_after;
  };
  // max(n, 1.5 × capacity, 64)
  const Case cases[] = {
      {0, 10, 64},    // the floor of 64
      {64, 100, 100}, // n wins over 96
      {80, 97, 120},  // 1.5 × 80 wins
      {64, 50, 64},   // enough already: unchanged
      {0, 0, 0},      // nothing asked, nothing allocated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.capacity_before << " + " << c.reserve);
    PaddedBytes bytes(counting.manager());
    if (c.capacity_before != 0) {
      ASSERT_TRUE(bytes.Reserve(c.capacity_before).ok());
      ASSERT_EQ(bytes.capacity(), std::max<size_t>(64, c.capacity_before));
    }
    ASSERT_TRUE(bytes.Reserve(c.reserve).ok());
    EXPECT_EQ(bytes.capacity(), c.capacity_after);
  }
}

TEST(PaddedBytesTest, GrowthKeepsContentsAndZeroesTheNextByte) {
  testing::CountingMemoryManager counting;
  PaddedBytes bytes(counting.manager());
  // The pushes grow the capacity through 64, 96, 144 and 216, so the contents survive several
  // moves before the explicit Reserve below. Values wrap modulo 256.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(bytes.PushBack(static_cast<uint8_t>(i * 7)).ok());
  ASSERT_TRUE(bytes.Reserve(1000).ok());
  for (int i = 0; i < 200; ++i) EXPECT_EQ(bytes[i], static_cast<uint8_t>(i * 7));
  EXPECT_EQ(bytes[200], 0);
  // Storage never shrinks, and capacity + 8 bytes stay writable.
  ASSERT_TRUE(bytes.Resize(3).ok());
  EXPECT_EQ(bytes.capacity(), 1000u);
  memset(bytes.data() + bytes.capacity(), 0xAB, PaddedBytes::kSlack);
}

TEST(PaddedBytesTest, FailedGrowthLeavesTheArrayUnchanged) {
  testing::CountingMemoryManager counting;
  PaddedBytes bytes(counting.manager());
  const uint8_t data[3] = {1, 2, 3};
  ASSERT_TRUE(bytes.Append(data, 3).ok());
  // From here on allocations fail, until the call with -1 lifts the refusal.
  counting.FailFromAllocation(0);
  EXPECT_FALSE(bytes.Reserve(500).ok());
  EXPECT_EQ(bytes.size(), 3u);
  EXPECT_EQ(bytes.capacity(), 64u);
  EXPECT_EQ(bytes[2], 3);
  EXPECT_FALSE(CreatePaddedBytes(counting.manager(), 10).ok());
  counting.FailFromAllocation(-1);
  // Size 0 fits the initial capacity of 0, so Reserve returns before allocating and the data
  // pointer stays null.
  auto empty = CreatePaddedBytes(counting.manager(), 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().data(), nullptr);
}

}  // namespace
}  // namespace vog
