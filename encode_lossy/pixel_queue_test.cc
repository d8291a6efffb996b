// SPDX-License-Identifier: BSD-3-Clause
// The flood fills' queue: first in, first out across the moves of the
// waiting entries to the front, with storage that follows the entries
// waiting rather than every entry ever queued.
#include "encode_lossy/pixel_queue.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include "testing/bundle_bits.h"

namespace vog {
namespace {

using testing::Heap;

TEST(PixelQueueTest, FirstInFirstOutWithStorageForTheEntriesWaiting) {
  PixelQueue<uint32_t> queue(Heap());
  EXPECT_TRUE(queue.empty());
  // A fill whose front stays 1000 entries wide while 400 000
  // entries pass through: the order holds across every move, and the
  // storage stays near the front's width (and the moves' threshold).
  uint32_t pushed = 0, popped = 0;
  for (; pushed < 1000; ++pushed) ASSERT_TRUE(queue.Push(pushed).ok());
  for (uint32_t step = 0; step < 400000; ++step) {
    ASSERT_EQ(queue.Pop(), popped++);
    ASSERT_TRUE(queue.Push(pushed++).ok());
    ASSERT_EQ(queue.size(), 1000u);
  }
  EXPECT_LE(queue.capacity(), size_t{1} << 18);
  // A front that widens and narrows again.
  for (uint32_t i = 0; i < 300000; ++i) ASSERT_TRUE(queue.Push(pushed++).ok());
  while (!queue.empty()) ASSERT_EQ(queue.Pop(), popped++);
  EXPECT_EQ(popped, pushed);
  ASSERT_TRUE(queue.Push(7).ok());
  queue.Clear();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace vog
