// SPDX-License-Identifier: BSD-3-Clause
// Bit writer: packing order, allotment accounting, appends, overrun safety,
// and round trips through the bit reader.
#include "core/bit_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "core/bit_reader.h"
#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

// Exercises the bit writer by filling allotments, then checking the resulting bytes, the bit
// counts of each scope and the failures expected from misuse. Most tests write through
// WriteBounded, while those about scope order and accounting open and close allotments by hand.
// The append and random tests read the result back with a bit reader to show that field order
// survives. Each test builds its counting memory manager before its writers, so the manager
// outlives them. The helper here gives the write lambdas a plain Status to return.
Status Ok() { return STATUS_OK; }

// The second field lands above the first: 51 << 3 is 408, plus 5 gives 413, or 0x19D. Its low byte
// 0x9D comes first and the ninth bit spills into the second byte as 0x01.
TEST(BitWriterTest, PacksLeastSignificantBitFirst) {
  testing::CountingMemoryManager counting;
  BitWriter writer(counting.manager());
  ASSERT_TRUE(writer
                  .WriteBounded(16, 0, nullptr,
                                [&] {
                                  writer.Write(3, 0b101);
                                  writer.Write(6, 0b110011);
                                  return Ok();
                                })
                  .ok());
  EXPECT_EQ(writer.BitsWritten(), 9u);
  ASSERT_GE(writer.GrantedBytes(), 2u);
  EXPECT_EQ(writer.data()[0], 0x9D);
  EXPECT_EQ(writer.data()[1], 0x01);
}

TEST(BitWriterTest, ClosingGivesBackWholeUnusedBytes) {
  testing::CountingMemoryManager counting;
  BitWriter writer(counting.manager());
  BitAllotment allotment;
  ASSERT_TRUE(writer.OpenAllotment(&allotment, 100).ok());
  // 100 bits round up to 13 bytes.
  EXPECT_EQ(writer.GrantedBytes(), 13u);
  writer.Write(10, 0x3FF);
  uint64_t used = 0, unused = 0;
  ASSERT_TRUE(writer.CloseAllotment(&allotment, &used, &unused).ok());
  EXPECT_EQ(used, 10u);
  EXPECT_EQ(unused, 90u);
  EXPECT_EQ(writer.GrantedBytes(), 2u);  // 11 bytes given back
}

// The outer scope writes 5 bits before and 3 after the nested one. At its close 28 bits have been
// written and 20 are already charged, leaving 8 for layer 1.
TEST(BitWriterTest, NestedAllotmentsChargeEachBitOnce) {
  testing::CountingMemoryManager counting;
  BitWriter writer(counting.manager());
  EncoderStats stats;
  ASSERT_TRUE(writer
                  .WriteBounded(64, 1, &stats,
                                [&] {
                                  writer.Write(5, 0);
                                  VOG_RETURN_IF_ERROR(writer.WriteBounded(
                                      32, 2, &stats,
                                      [&] {
                                        writer.Write(20, 0xABCDE);
                                        return Ok();
                                      },
                                      /*histogram=*/true));
                                  writer.Write(3, 1);
                                  return Ok();
                                })
                  .ok());
  EXPECT_EQ(stats.layers[2].total_bits, 20u);
  EXPECT_EQ(stats.layers[2].histogram_bits, 20u);
  EXPECT_EQ(stats.layers[1].total_bits, 8u);
  // The histogram flag was set on the inner scope only, and its bits do not pass to the outer
  // layer.
  EXPECT_EQ(stats.layers[1].histogram_bits, 0u);
  EXPECT_EQ(writer.BitsWritten(), 28u);
}

// Closing a scope while one inside it is still open, or closing it twice,
// fails; the inner scope then closes normally and the outer one is charged
// only its own bits.
TEST(BitWriterTest, AllotmentsClosedOutOfOrderFail) {
  testing::CountingMemoryManager counting;
  BitWriter writer(counting.manager());
  BitAllotment outer, inner;
  uint64_t used = 0, unused = 0;
  ASSERT_TRUE(writer.OpenAllotment(&outer, 16).ok());
  writer.Write(4, 0xF);
  ASSERT_TRUE(writer.OpenAllotment(&inner, 16).ok());
  writer.Write(6, 0x3F);
  BitAllotment never_opened;
  // A default allotment has depth 0 while two scopes are open, so it does not match the innermost
  // position.
  EXPECT_FALSE(writer.CloseAllotment(&never_opened, &used, &unused).ok());
  // The outer scope has depth 0 too and needs an open count of 1, but the inner one still holds
  // the count at 2.
  EXPECT_FALSE(writer.CloseAllotment(&outer, &used, &unused).ok());

  BitWriter other(counting.manager());
  BitAllotment first, second;
  ASSERT_TRUE(other.OpenAllotment(&first, 8).ok());
  ASSERT_TRUE(other.OpenAllotment(&second, 8).ok());
  ASSERT_TRUE(other.CloseAllotment(&second, &used, &unused).ok());
  // The closed flag refuses the second close before the open count changes, which is why the first
  // scope can still close below.
  EXPECT_FALSE(other.CloseAllotment(&second, &used, &unused).ok());
  other.Write(3, 5);
  ASSERT_TRUE(other.CloseAllotment(&first, &used, &unused).ok());
  EXPECT_EQ(used, 3u);

  BitWriter nested(counting.manager());
  // Opening resets every field of an allotment, so the objects used above can serve another
  // writer.
  ASSERT_TRUE(nested.OpenAllotment(&outer, 16).ok());
  nested.Write(4, 0xF);
  ASSERT_TRUE(nested.OpenAllotment(&inner, 16).ok());
  nested.Write(6, 0x3F);
  ASSERT_TRUE(nested.CloseAllotment(&inner, &used, &unused).ok());
  EXPECT_EQ(used, 6u);
  nested.Write(1, 1);
  ASSERT_TRUE(nested.CloseAllotment(&outer, &used, &unused).ok());
  // Of the 11 bits written, 6 were charged to the inner scope, leaving 4 + 1 for the outer.
  EXPECT_EQ(used, 5u);
  EXPECT_EQ(nested.BitsWritten(), 11u);
}

// A single write one bit over the bound starts inside the storage, so it is the comparison of used
// bits with the bound, 9 against 8, that makes the close fail.
TEST(BitWriterTest, WritingMoreThanGrantedFails) {
  testing::CountingMemoryManager counting;
  BitWriter writer(counting.manager());
  EXPECT_FALSE(writer
                   .WriteBounded(8, 0, nullptr,
                                 [&] {
                                   writer.Write(9, 0x1FF);
                                   return Ok();
                                 })
                   .ok());
}

// An allotment that grossly underestimates must not write outside the
// writer's storage: the writes are dropped and the close fails.
TEST(BitWriterTest, UnderestimatedBoundFailsCleanly) {
  testing::CountingMemoryManager counting;
  BitWriter writer(counting.manager());
  const Status status = writer.WriteBounded(8, 0, nullptr, [&] {
    // This asks for 640,000 bits, or 80,000 bytes, after a grant of one byte. Dropped writes still
    // advance the bit count, so later ones stay outside the storage too.
    for (int i = 0; i < 10000; ++i) writer.Write(64, ~uint64_t{0});
    return Ok();
  });
  EXPECT_EQ(status, STATUS_ERROR);
  EXPECT_TRUE(writer.overflowed());
}

// Ok itself serves as the write callable and writes nothing, so the layer index alone decides the
// result. The last valid index is kNumStatsLayers - 1.
TEST(BitWriterTest, StatisticsLayerIndexIsChecked) {
  testing::CountingMemoryManager counting;
  BitWriter writer(counting.manager());
  EncoderStats stats;
  EXPECT_TRUE(writer.WriteBounded(8, kNumStatsLayers - 1, &stats, Ok).ok());
  EXPECT_FALSE(writer.WriteBounded(8, kNumStatsLayers, &stats, Ok).ok());
  EXPECT_FALSE(writer.WriteBounded(8, 255, &stats, Ok).ok());
}

TEST(BitWriterTest, HistogramBitsAreRecordedOnce) {
  testing::CountingMemoryManager counting;
  BitWriter writer(counting.manager());
  BitAllotment allotment;
  ASSERT_TRUE(writer.OpenAllotment(&allotment, 8).ok());
  EXPECT_TRUE(writer.RecordHistogramBits(&allotment).ok());
  // No bits were written, so the recorded value is 0; the refusal depends on the recorded flag,
  // not on that value.
  EXPECT_FALSE(writer.RecordHistogramBits(&allotment).ok());
  uint64_t used, unused;
  ASSERT_TRUE(writer.CloseAllotment(&allotment, &used, &unused).ok());
  EXPECT_FALSE(writer.RecordHistogramBits(&allotment).ok());
}

TEST(BitWriterTest, AppendBytesNeedsAByteBoundary) {
  testing::CountingMemoryManager counting;
  BitWriter writer(counting.manager());
  const uint8_t bytes[2] = {0x12, 0x34};
  ASSERT_TRUE(writer.WriteBounded(3, 0, nullptr, [&] { writer.Write(3, 5); return Ok(); }).ok());
  // The writer stands at bit 3, and a byte append does not pad to reach a boundary.
  EXPECT_FALSE(writer.AppendBytes(bytes, 2).ok());

  BitWriter aligned(counting.manager());
  // Byte appends grant their own storage, so no allotment is opened around them.
  ASSERT_TRUE(aligned.AppendBytes(bytes, 2).ok());
  ASSERT_TRUE(aligned.AppendBytes(bytes, 1).ok());
  EXPECT_EQ(aligned.BitsWritten(), 24u);
  // The second append starts at index 2, replacing the zero byte that the first one left after its
  // data.
  EXPECT_EQ(aligned.data()[2], 0x12);
}

// Starting at bit 5 makes the appended byte straddle a byte boundary. The 13-bit tail goes over as
// the whole byte 0x5B and then the 5 remaining bits 0x1A, which must read back as one field.
TEST(BitWriterTest, AppendUnalignedKeepsBitOrder) {
  testing::CountingMemoryManager counting;
  BitWriter tail(counting.manager());
  ASSERT_TRUE(tail.WriteBounded(13, 0, nullptr, [&] { tail.Write(13, 0x1A5B); return Ok(); }).ok());
  BitWriter writer(counting.manager());
  ASSERT_TRUE(writer.WriteBounded(5, 0, nullptr, [&] { writer.Write(5, 0x13); return Ok(); }).ok());
  ASSERT_TRUE(writer.AppendUnaligned(tail).ok());
  EXPECT_EQ(writer.BitsWritten(), 18u);
  BitReader reader(writer.data(), writer.WrittenBytes());
  EXPECT_EQ(reader.ReadBits(5), 0x13u);
  EXPECT_EQ(reader.ReadBits(13), 0x1A5Bu);
  EXPECT_TRUE(reader.Close().ok());
}

TEST(BitWriterTest, AppendByteAlignedJoinsWholeByteWriters) {
  testing::CountingMemoryManager counting;
  BitWriter a(counting.manager()), b(counting.manager()), partial(counting.manager());
  ASSERT_TRUE(a.WriteBounded(16, 0, nullptr, [&] { a.Write(16, 0xBEEF); return Ok(); }).ok());
  ASSERT_TRUE(b.WriteBounded(8, 0, nullptr, [&] { b.Write(8, 0x42); return Ok(); }).ok());
  ASSERT_TRUE(partial.WriteBounded(3, 0, nullptr, [&] { partial.Write(3, 1); return Ok(); }).ok());
  BitWriter joined(counting.manager());
  ASSERT_TRUE(joined.AppendByteAligned({&a, &b}).ok());
  EXPECT_EQ(joined.BitsWritten(), 24u);
  // The 16-bit value is stored low byte first, so 0xEF precedes 0xBE, and the second writer
  // follows directly.
  EXPECT_EQ(joined.data()[0], 0xEF);
  EXPECT_EQ(joined.data()[1], 0xBE);
  EXPECT_EQ(joined.data()[2], 0x42);
  // The 3-bit writer is refused before anything is copied.
  EXPECT_FALSE(joined.AppendByteAligned({&partial}).ok());
}

// Random field sequences in random nested allotments come back exactly.
TEST(BitWriterTest, RoundTripOfRandomFieldsAndNesting) {
  testing::CountingMemoryManager counting;
  std::mt19937_64 rng(99);
  for (int round = 0; round < 50; ++round) {
    BitWriter writer(counting.manager());
    std::vector<std::pair<size_t, uint64_t>> fields;
    // Nested levels share one field list, so the fields are recorded in the order written, across
    // scope boundaries.
    std::function<Status(int)> write_level = [&](int depth) -> Status {
      const int count = 1 + static_cast<int>(rng() % 20);
      for (int i = 0; i < count; ++i) {
        // Levels run from 1 to 4, and level 4 writes fields only, which ends the recursion.
        if (depth < 4 && rng() % 5 == 0) {
          // A level makes at most 20 steps of up to 64 bits or one nested level, so level 2 and
          // the two below it need at most 64 * 20 * 20 * 20 bits.
          VOG_RETURN_IF_ERROR(writer.WriteBounded(64 * 20 * 20 * 20, depth, nullptr,
                                                  [&] { return write_level(depth + 1); }));
          continue;
        }
        const size_t n = rng() % 65;
        // Shifting a 64-bit value by 64 is undefined, so the full width takes the random number
        // unmasked. Narrower values are masked because Write requires no bits above n.
        const uint64_t value = n == 64 ? rng() : rng() & ((uint64_t{1} << n) - 1);
        writer.Write(n, value);
        fields.emplace_back(n, value);
      }
      return Ok();
    };
    ASSERT_TRUE(writer.WriteBounded(64 * 20 * 20 * 20 * 20, 0, nullptr,
                                    [&] { return write_level(1); })
                    .ok());
    BitReader reader(writer.data(), writer.WrittenBytes());
    for (const auto& field : fields) {
      uint64_t value;
      // Wide fields are read in the same two parts as Write stores them: a 60-bit field is 32 low
      // bits, then 28 high bits.
      if (field.first > 56) {
        value = reader.ReadBits(32);
        value |= reader.ReadBits(field.first - 32) << 32;
      } else {
        value = reader.ReadBits(field.first);
      }
      ASSERT_EQ(value, field.second);
    }
    EXPECT_TRUE(reader.Close().ok());
  }
  // The writers of all rounds are destroyed by now, so their frees have already happened.
  EXPECT_EQ(counting.num_foreign_frees(), 0u);
}

}  // namespace
}  // namespace vog
