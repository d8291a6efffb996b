// SPDX-License-Identifier: BSD-3-Clause
// The size classes of TOC entries: the class and bits of a size at each
// class boundary, the U32 coding agreeing with them, and the room reserved
// for an entry whose section may still grow.
#include "core/toc.h"

#include <gtest/gtest.h>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

TEST(TocTest, SizeClassesAtTheirBoundaries) {
  // A class starts where the one below it has run out of value bits:
  // 2^10 = 1024, 1024 + 2^14 = 17408, 17408 + 2^22 = 4211712; the last
  // ends at 4211712 + 2^30 - 1 = 1077953535.
  struct {
    uint64_t size;
    uint32_t size_class;
    uint32_t bits;
  } cases[] = {{0, 0, 12},        {1023, 0, 12},    {1024, 1, 16},      {17407, 1, 16},
               {17408, 2, 24},    {4211711, 2, 24}, {4211712, 3, 32},   {1077953535, 3, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(TocSizeClassOf(c.size), c.size_class);
    EXPECT_EQ(TocEntryBits(c.size), c.bits);
    // The general U32 coding of the same size takes exactly those bits and
    // reads back.
    BitWriter writer(testing::Heap());
    ASSERT_TRUE(writer
                    .WriteBounded(32, 0, nullptr,
                                  [&] {
                                    return WriteU32(kTocDistributions,
                                                    static_cast<uint32_t>(c.size), &writer);
                                  })
                    .ok());
    EXPECT_EQ(writer.BitsWritten(), c.bits);
    EXPECT_EQ(writer.data()[0] & 3u, c.size_class);
    BitReader reader(writer.data(), writer.WrittenBytes());
    EXPECT_EQ(ReadU32(kTocDistributions, &reader), c.size);
    EXPECT_TRUE(reader.Close().ok());
  }
}

TEST(TocTest, SizeWithRoomKeepsTheClassOfTheGrownSize) {
  struct {
    uint64_t bytes, slack, room;
  } cases[] = {
      {1000, 10, 1000},        // 1010 stays below 1024
      {1020, 10, 1024},        // 1030 would need 16 bits: start there
      {1024, 5, 1024},         // already at the start of its class
      {0, 2000, 1024},         // 2000 is class 1; 1024 + 2000 stays in it
      {17400, 100, 17408},     //
      {4211700, 20, 4211712},  //
      // Two steps: 17408 + 5000000 reaches class 3 as well.
      {17000, 5000000, 4211712},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const uint64_t room = TocSizeWithRoom(c.bytes, c.slack);
    EXPECT_EQ(room, c.room);
    EXPECT_EQ(TocSizeClassOf(room), TocSizeClassOf(room + c.slack));
  }
}

}  // namespace
}  // namespace vog
