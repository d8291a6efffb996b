// SPDX-License-Identifier: BSD-3-Clause
// Context maps: the simple and entropy-coded forms read back by the decoder.
#include "encode_entropy/context_map_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/allocator.h"
#include "core/bit_reader.h"
#include "testing/counting_memory_manager.h"
#include "decode/entropy_code.h"

namespace vog {
namespace {

// Checks the writers at two levels: exact bits for inputs small enough to work out by hand, and
// agreement with ReadContextMap for random maps. Each test that writes makes its own BitWriter
// over a counting memory manager. The remaining cases cover the move-to-front transform alone and
// the inputs that must be refused.
TEST(ContextMapWriterTest, OneHistogramIsThreeBits) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  BitWriter writer(&mm);
  ASSERT_EQ(WriteContextMap(std::vector<uint8_t>(30, 0), 1, &writer, 0, nullptr), STATUS_OK);
  ASSERT_EQ(writer.BitsWritten(), 3u);
  EXPECT_EQ(writer.data()[0] & 7, 1);  // simple form, 0 bits per entry
}

TEST(ContextMapWriterTest, TwoHistogramsOverFewContextsUseOneBitEach) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  BitWriter writer(&mm);
  ASSERT_EQ(WriteContextMap({0, 1, 1, 0, 1}, 2, &writer, 0, nullptr), STATUS_OK);
  // 1 (simple), 2 bits of 1 (bits per entry), then the five entries.
  ASSERT_EQ(writer.BitsWritten(), 8u);
  // Fields fill a byte from its low bit. The flag and width give binary 011, and the entries 0, 1,
  // 1, 0, 1 give 10110, or 0x16, above them.
  EXPECT_EQ(writer.data()[0], 0x03 | (0x16 << 3));
}

TEST(ContextMapWriterTest, MapsRoundTripThroughTheReader) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  // The fixed seed makes every run try the same maps, so a trial number identifies a failure.
  std::mt19937 rng(41);
  for (int trial = 0; trial < 120; ++trial) {
    SCOPED_TRACE(trial);
    // Odd trials have 2 to 41 entries, even ones 2 to 601.
    const size_t n = 2 + rng() % (trial % 2 ? 40 : 600);
    // Never more histograms than entries, so that each index can occur. Every third trial allows
    // up to 200, the others up to 6.
    const size_t histograms = 1 + rng() % std::min<size_t>(n, trial % 3 == 0 ? 200 : 6);
    std::vector<uint8_t> map(n);
    for (size_t i = 0; i < n; ++i) {
      // Runs of entries (which move-to-front turns into zeros) or noise.
      map[i] = static_cast<uint8_t>(trial % 2 ? rng() % histograms : (i / 7) % histograms);
    }
    // Makes every index occur at least once. The writer sends no histogram count, so the reader
    // can only learn it from the entries.
    for (size_t h = 0; h < histograms && h < n; ++h) map[h] = static_cast<uint8_t>(h);
    BitWriter writer(&mm);
    ASSERT_EQ(WriteContextMap(map, histograms, &writer, 0, nullptr), STATUS_OK);
    BitReader reader(writer.data(), writer.WrittenBytes());
    ContextMap read(n);
    size_t read_histograms = 0;
    ASSERT_EQ(ReadContextMap(&mm, &read, &read_histograms, &reader), STATUS_OK);
    EXPECT_EQ(read, map);
    EXPECT_EQ(read_histograms, histograms);
    // Compares bits rather than bytes, which also catches a reader that stops early or runs on
    // into the padding.
    EXPECT_EQ(reader.TotalBitsConsumed(), writer.BitsWritten());
    reader.Close().IgnoreError();
  }
}

TEST(ContextMapWriterTest, MoveToFrontForm) {
  // The list starts as 0, 1, 2. The first 2 is at position 2 and moves to the front, so its repeat
  // gives 0; the list 2, 0, 1 then gives 1 for the 0.
  EXPECT_EQ(MoveToFrontTransform({2, 2, 0, 1, 1, 2}), (std::vector<uint8_t>{2, 0, 1, 2, 0, 2}));
}

TEST(ContextMapWriterTest, BlockContextMaps) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  const std::vector<int32_t> none[3];
  const std::vector<uint8_t> default_map(kDefaultBlockContextMap,
                                         kDefaultBlockContextMap + kDefaultBlockContextMapSize);
  {
    // The default map with no thresholds is a single 1 bit.
    BitWriter writer(&mm);
    EncoderStats stats;
    ASSERT_EQ(WriteBlockContextMap(none, {}, default_map, 15, &writer, &stats), STATUS_OK);
    EXPECT_EQ(writer.BitsWritten(), 1u);
    EXPECT_EQ(writer.data()[0] & 1, 1);
    // The single bit must also be charged to the statistics layer of block context maps.
    EXPECT_EQ(stats.layers[12].total_bits, 1u);
  }
  {
    // Channel 0 has DC threshold -3 (folded 5, selector 0 + 4 bits);
    // quant-field threshold 2 (t - 1 = 1, selector 0 + 2 bits); then a
    // one-histogram context map (3 bits).
    const std::vector<int32_t> dc[3] = {{-3}, {}, {}};
    BitWriter writer(&mm);
    ASSERT_EQ(WriteBlockContextMap(dc, {2}, std::vector<uint8_t>(78, 0), 1, &writer, nullptr),
              STATUS_OK);
    BitReader reader(writer.data(), writer.WrittenBytes());
    EXPECT_EQ(reader.ReadBits(1), 0u);
    EXPECT_EQ(reader.ReadBits(4), 1u);
    EXPECT_EQ(reader.ReadBits(2), 0u);
    EXPECT_EQ(reader.ReadBits(4), 5u);
    // Channels 1 and 2 have no thresholds but still send their 4-bit counts.
    EXPECT_EQ(reader.ReadBits(4), 0u);
    EXPECT_EQ(reader.ReadBits(4), 0u);
    EXPECT_EQ(reader.ReadBits(4), 1u);
    EXPECT_EQ(reader.ReadBits(2), 0u);
    EXPECT_EQ(reader.ReadBits(2), 1u);
    EXPECT_EQ(reader.ReadBits(3), 1u);  // simple map, 0 bits per entry
    // 1 flag bit, 10 for channel 0, 4 for each other channel, 8 for the quant-field list and 3 for
    // the map make 30.
    EXPECT_EQ(reader.TotalBitsConsumed(), writer.BitsWritten());
    reader.Close().IgnoreError();
  }
}

TEST(ContextMapWriterTest, RefusesEntriesBeyondTheHistograms) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  BitWriter writer(&mm);
  // Index 3 is out of range for two histograms; the next call fails on the count itself, before
  // its entries are looked at.
  EXPECT_EQ(WriteContextMap({0, 3}, 2, &writer, 0, nullptr), STATUS_ERROR);
  EXPECT_EQ(WriteContextMap({0, 0}, 0, &writer, 0, nullptr), STATUS_ERROR);
}

}  // namespace
}  // namespace vog
