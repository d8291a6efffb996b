// SPDX-License-Identifier: BSD-3-Clause
// Bit reader: field order, the overrun rules, skips and byte alignment.
#include "core/bit_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vog {
namespace {

TEST(BitReaderTest, ThreeBytesThenZerosPastTheEnd) {
  const uint8_t bytes[3] = {0x01, 0x02, 0x03};
  {
    BitReader reader(bytes, 3);
    EXPECT_EQ(reader.ReadBits(24), 0x030201u);
    EXPECT_EQ(reader.ReadBits(8), 0u);
    EXPECT_EQ(reader.TotalBitsConsumed(), 32u);
    EXPECT_EQ(reader.Close(), STATUS_ERROR);  // 8 unchecked bits past the end
  }
  {
    BitReader reader(bytes, 3);
    reader.ReadBits(24);
    EXPECT_EQ(reader.CheckReadsInBounds(), STATUS_OK);
    reader.ReadBits(8);
    EXPECT_EQ(reader.CheckReadsInBounds(), STATUS_INPUT_EXHAUSTED);
    EXPECT_EQ(reader.Close(), STATUS_OK);  // the overrun was seen by its user
  }
}

TEST(BitReaderTest, EmptySpanReadsZeros) {
  BitReader reader(nullptr, 0);
  EXPECT_EQ(reader.TotalBytes(), 0u);
  EXPECT_EQ(reader.ReadBits(56), 0u);
  EXPECT_EQ(reader.TotalBitsConsumed(), 56u);
  EXPECT_EQ(reader.Close(), STATUS_OK);  // a reader over nothing never fails
  const uint8_t byte = 0;
  BitReader empty(&byte, 0);
  empty.ReadBits(1);
  EXPECT_EQ(empty.Close(), STATUS_ERROR);
}

TEST(BitReaderTest, ReadZeroBitsConsumesNothing) {
  const uint8_t bytes[2] = {0xFF, 0xFF};
  BitReader reader(bytes, 2);
  EXPECT_EQ(reader.ReadBits(0), 0u);
  EXPECT_EQ(reader.TotalBitsConsumed(), 0u);
  EXPECT_EQ(reader.Close(), STATUS_OK);
}

TEST(BitReaderTest, JumpToByteBoundaryChecksPaddingBits) {
  const uint8_t bad[2] = {0b11100101, 0x5A};
  BitReader r1(bad, 2);
  EXPECT_EQ(r1.ReadBits(3), 0b101u);
  EXPECT_EQ(r1.JumpToByteBoundary(), STATUS_ERROR);
  r1.Close().IgnoreError();

  const uint8_t good[2] = {0b00000101, 0x5A};
  BitReader r2(good, 2);
  EXPECT_EQ(r2.ReadBits(3), 0b101u);
  EXPECT_EQ(r2.JumpToByteBoundary(), STATUS_OK);
  EXPECT_EQ(r2.ReadBits(8), 0x5Au);
  EXPECT_EQ(r2.Close(), STATUS_OK);
}

// Random fields over random spans: every bit must come back in order whether
// the reader is on its fast path, near the end, or skipping.
TEST(BitReaderTest, MatchesABitByBitModel) {
  std::mt19937_64 rng(1234);
  for (int round = 0; round < 300; ++round) {
    const size_t size = rng() % 40;
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    auto model_bit = [&](uint64_t pos) -> uint64_t {
      return pos / 8 < size ? (bytes[pos / 8] >> (pos % 8)) & 1 : 0;
    };
    BitReader reader(bytes.data(), size);
    uint64_t pos = 0;
    for (int op = 0; op < 30; ++op) {
      if (rng() % 4 == 0) {
        const uint64_t skip = rng() % 100;
        reader.SkipBits(skip);
        pos += skip;
      } else {
        const size_t n = rng() % 57;
        uint64_t want = 0;
        for (size_t i = 0; i < n; ++i) want |= model_bit(pos + i) << i;
        ASSERT_EQ(reader.ReadBits(n), want) << "round " << round << " op " << op;
        pos += n;
      }
      ASSERT_EQ(reader.TotalBitsConsumed(), pos);
    }
    // A reader over no bytes at all (null data) never fails its close.
    EXPECT_EQ(reader.Close().ok(), pos <= size * 8 || bytes.data() == nullptr);
  }
}

// Stretches of reads through a CheckedLocalBitReader, between reads of the
// BitReader itself, over spans short enough that most stretches reach the
// last 8 bytes or run past the end: the same bits, the same count of bits
// consumed (zero bytes past the end included) and the same verdict at close.
TEST(BitReaderTest, CheckedLocalReaderMatchesTheModelToTheEnd) {
  std::mt19937_64 rng(99);
  for (int round = 0; round < 300; ++round) {
    const size_t size = rng() % 40;
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    auto model = [&](uint64_t pos, size_t n) {
      uint64_t want = 0;
      for (size_t i = 0; i < n; ++i) {
        const uint64_t bit = pos + i;
        if (bit / 8 < size) want |= static_cast<uint64_t>((bytes[bit / 8] >> (bit % 8)) & 1) << i;
      }
      return want;
    };
    BitReader reader(bytes.data(), size);
    uint64_t pos = 0;
    for (int stretch = 0; stretch < 6; ++stretch) {
      const size_t n = rng() % 57;
      ASSERT_EQ(reader.ReadBits(n), model(pos, n)) << "round " << round;
      pos += n;
      CheckedLocalBitReader local(&reader);
      for (int op = 0; op < 5; ++op) {
        const size_t m = rng() % 57;
        local.Refill();
        const uint64_t bits = local.PeekFull() & ((uint64_t{1} << m) - 1);
        local.Consume(m);
        ASSERT_EQ(bits, model(pos, m)) << "round " << round << " stretch " << stretch;
        pos += m;
      }
      local.WriteBack();
      ASSERT_EQ(reader.TotalBitsConsumed(), pos);
    }
    EXPECT_EQ(reader.Close().ok(), pos <= size * 8 || bytes.data() == nullptr);
  }
}

TEST(BitReaderTest, LongSkipPastTheEndIsCounted) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  BitReader reader(bytes, 4);
  reader.SkipBits(1000);
  EXPECT_GT(reader.TotalBitsConsumed(), reader.TotalBytes() * 8);
  EXPECT_EQ(reader.ReadBits(8), 0u);
  EXPECT_EQ(reader.Close(), STATUS_ERROR);
}

}  // namespace
}  // namespace vog
