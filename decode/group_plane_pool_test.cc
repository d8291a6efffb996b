// SPDX-License-Identifier: BSD-3-Clause
// The group plane pool: planes come back for later groups of any smaller
// size, the pool never holds more than were out at once, keeps nothing once
// told to stop, and a failed allocation leaves it consistent.
#include "decode/group_plane_pool.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

using testing::CountingMemoryManager;

TEST(GroupPlanePoolTest, GroupsTakeBackWhatEarlierGroupsGave) {
  CountingMemoryManager memory;
  GroupPlanePool pool;
  // Three tasks at once, three channels each: nine planes, allocated for a
  // whole group even when the first group is an edge group.
  std::vector<ImagePlane> out;
  for (size_t i = 0; i < 9; ++i) {
    ValueOrStatus<ImagePlane> plane = pool.Take(memory.manager(), 40, 256, 256, 256);
    ASSERT_TRUE(plane.ok());
    EXPECT_EQ(plane.value().xsize(), 40u);
    EXPECT_EQ(plane.value().ysize(), 256u);
    EXPECT_EQ(plane.value().allocated_xsize(), 256u);
    out.push_back(std::move(plane).value());
  }
  EXPECT_EQ(memory.num_allocations(), 9u);
  for (ImagePlane& plane : out) pool.Give(std::move(plane));
  out.clear();
  EXPECT_EQ(pool.size(), 9u);
  // A hundred more groups, full and edge, three tasks at once: nothing new.
  for (size_t g = 0; g < 100; ++g) {
    const uint64_t xsize = g % 7 == 6 ? 40 : 256;
    for (size_t i = 0; i < 9; ++i) {
      ValueOrStatus<ImagePlane> plane = pool.Take(memory.manager(), xsize, 256, 256, 256);
      ASSERT_TRUE(plane.ok());
      ASSERT_EQ(plane.value().xsize(), xsize);
      // Rows keep the stride of the allocation.
      ASSERT_EQ(plane.value().PixelsPerRow() >= 256, true);
      plane.value().Row<int32_t>(255)[xsize - 1] = static_cast<int32_t>(g);
      out.push_back(std::move(plane).value());
    }
    for (ImagePlane& plane : out) pool.Give(std::move(plane));
    out.clear();
  }
  EXPECT_EQ(memory.num_allocations(), 9u);
  {
    // Larger than anything held: a new allocation.
    ValueOrStatus<ImagePlane> large = pool.Take(memory.manager(), 512, 256, 512, 256);
    ASSERT_TRUE(large.ok());
    EXPECT_EQ(memory.num_allocations(), 10u);
  }
  pool.Clear();
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_EQ(memory.num_live(), 0u);
}

TEST(GroupPlanePoolTest, HoldsNoMoreThanWereOutAtOnce) {
  CountingMemoryManager memory;
  GroupPlanePool pool;
  // Two out at once, then planes made elsewhere (a transform's outputs)
  // are given as well: the pool keeps two.
  for (size_t round = 0; round < 50; ++round) {
    ValueOrStatus<ImagePlane> a = pool.Take(memory.manager(), 64, 64, 64, 64);
    ValueOrStatus<ImagePlane> b = pool.Take(memory.manager(), 64, 64, 64, 64);
    ASSERT_TRUE(a.ok() && b.ok());
    ValueOrStatus<ImagePlane> other = CreatePlane(memory.manager(), 64, 64, 4, 0);
    ASSERT_TRUE(other.ok());
    pool.Give(std::move(a).value());
    pool.Give(std::move(other).value());
    pool.Give(std::move(b).value());
    ASSERT_LE(pool.size(), 2u);
  }
  EXPECT_LE(memory.num_live(), 2u);
  // Planes of other sample sizes or without storage are not kept.
  ValueOrStatus<ImagePlane> bytes = CreatePlane(memory.manager(), 64, 64, 1, 0);
  ASSERT_TRUE(bytes.ok());
  pool.Give(std::move(bytes).value());
  pool.Give(ImagePlane());
  EXPECT_LE(pool.size(), 2u);
}

// The last tasks of a frame stop the keeping: planes held are freed at once,
// planes given back later are freed by their owners, and Clear (the next
// frame) keeps planes again.
TEST(GroupPlanePoolTest, StopKeepingFreesHeldAndLaterPlanesUntilCleared) {
  CountingMemoryManager memory;
  GroupPlanePool pool;
  ValueOrStatus<ImagePlane> a = pool.Take(memory.manager(), 64, 64, 64, 64);
  ValueOrStatus<ImagePlane> b = pool.Take(memory.manager(), 64, 64, 64, 64);
  ASSERT_TRUE(a.ok() && b.ok());
  pool.Give(std::move(a).value());
  EXPECT_EQ(pool.size(), 1u);
  pool.StopKeeping();
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_EQ(memory.num_live(), 1u);  // b, still out
  {
    ImagePlane still_out = std::move(b).value();
    pool.Give(std::move(still_out));
  }
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_EQ(memory.num_live(), 0u);
  pool.Clear();
  ValueOrStatus<ImagePlane> c = pool.Take(memory.manager(), 64, 64, 64, 64);
  ASSERT_TRUE(c.ok());
  pool.Give(std::move(c).value());
  EXPECT_EQ(pool.size(), 1u);
}

TEST(GroupPlanePoolTest, AFailedAllocationIsAStatusAndNotCountedAsOut) {
  CountingMemoryManager memory;
  GroupPlanePool pool;
  memory.FailFromAllocation(0);
  EXPECT_FALSE(pool.Take(memory.manager(), 64, 64, 64, 64).ok());
  EXPECT_FALSE(pool.Take(memory.manager(), uint64_t{1} << 33, 1, 1, 1).ok());
  memory.FailFromAllocation(-1);
  // Failed takes were not counted: one plane out, one kept.
  ValueOrStatus<ImagePlane> plane = pool.Take(memory.manager(), 64, 64, 64, 64);
  ASSERT_TRUE(plane.ok());
  pool.Give(std::move(plane).value());
  pool.Give(std::move(CreatePlane(memory.manager(), 64, 64, 4, 0)).value());
  EXPECT_EQ(pool.size(), 1u);
}

}  // namespace
}  // namespace vog
