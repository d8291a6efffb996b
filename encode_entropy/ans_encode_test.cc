// SPDX-License-Identifier: BSD-3-Clause
// ANS distributions: normalisation, hand-derived small forms, and
// distributions read back by the decoder.
#include "encode_entropy/ans_encode.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "core/allocator.h"
#include "core/bit_reader.h"
#include "testing/counting_memory_manager.h"
#include "decode/ans_histogram.h"

namespace vog {
namespace {

// Random histograms go through all 13 shifts. Two properties must hold at each: the sum is exactly
// 4096, and a symbol has a nonzero count after scaling exactly when it had one before.
TEST(AnsEncodeTest, NormalisedCountsSumTo4096AtEveryShift) {
  std::mt19937 rng(9);
  for (int trial = 0; trial < 300; ++trial) {
    // At least two entries, so the first and last set below are different symbols; the largest
    // alphabet is 256.
    const size_t n = 2 + rng() % 255;
    std::vector<int32_t> counts(n, 0);
    for (size_t i = 0; i < n; ++i) {
      if (rng() % 4 != 0) counts[i] = trial % 3 == 0 ? 1 : static_cast<int32_t>(rng() % 5000);
    }
    // Forcing both ends nonzero guarantees two used symbols whatever the draw. A first count of up
    // to 1000000 beside a last count of 1 also checks that rounding never drops a rare symbol.
    counts[0] = static_cast<int32_t>(1 + rng() % 1000000);
    counts[n - 1] = 1;
    for (uint32_t shift = 0; shift <= 12; ++shift) {
      // Scaling works in place, so each shift needs a fresh copy of the raw counts.
      std::vector<int32_t> scaled = counts;
      uint32_t remainder, symbol_count, first[4];
      ASSERT_EQ(ScaleCountsTo4096(scaled.data(), &remainder, n, shift, &symbol_count, first),
                STATUS_OK);
      EXPECT_EQ(std::accumulate(scaled.begin(), scaled.end(), 0), 4096);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(scaled[i] > 0, counts[i] > 0) << i;
    }
  }
}

TEST(AnsEncodeTest, DistributionsAreReadBackByTheDecoder) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  std::mt19937 rng(10);
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    // Table sizes run from 2^5 to 2^8, and n never exceeds the table, so every histogram here can
    // be coded.
    const uint32_t log_alpha = 5 + trial % 4;
    const size_t n = 1 + rng() % (size_t{1} << log_alpha);
    std::vector<int32_t> counts(n, 0);
    // The cycles of 5 kinds, 4 table sizes and 3 search modes share no factor, so any 60
    // consecutive trials cover every combination. Trial 7, for example, is kind 2 with log_alpha 8
    // and search mode 1.
    const int kind = trial % 5;
    for (size_t i = 0; i < n; ++i) {
      if (kind == 0) counts[i] = 0;                                   // all zero
      if (kind == 1) counts[i] = i < 2 ? 1 + rng() % 100 : 0;         // two symbols
      if (kind == 2) counts[i] = i == 0 ? 100000 : 1;                  // one dominant
      if (kind == 3) counts[i] = 7;                                    // runs of equal counts
      if (kind == 4) counts[i] = rng() % 3 == 0 ? 0 : rng() % 3000;    // random
    }
    std::vector<SymbolCode> codes(std::max<size_t>(n, 1));
    BitWriter writer(&mm);
    size_t cost = 0;
    ASSERT_TRUE(writer.WriteBounded(256 + 24 * n, 0, nullptr, [&]() -> Status {
      VOG_ASSIGN_OR_RETURN(cost, BuildAnsDistribution(&mm, trial % 3, counts.data(), n, log_alpha,
                                                      false, codes.data(), &writer));
      return STATUS_OK;
    }).ok());
    BitReader reader(writer.data(), writer.WrittenBytes());
    std::vector<int32_t> read;
    ASSERT_EQ(ReadAnsCounts(log_alpha, &reader, &read), STATUS_OK);
    // The reader must stop on the very bit where the writer stopped, or whatever follows the
    // distribution in a stream would be misread.
    EXPECT_EQ(reader.TotalBitsConsumed(), writer.BitsWritten());
    // Pads with zeros when the decoder returns fewer than n entries, so the loop can index all of
    // them; the max keeps a longer result from being cut.
    read.resize(std::max(read.size(), n), 0);
    int32_t total = 0;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(read[i], codes[i].frequency) << i;
      // A symbol owns as many table slots as its frequency, and the reverse map needs one entry
      // for each.
      EXPECT_EQ(codes[i].reverse_map.size(), codes[i].frequency);
      total += read[i];
    }
    EXPECT_EQ(total, 4096);
    // Every used symbol stays codable; an all-zero histogram becomes symbol 0.
    for (size_t i = 0; i < n; ++i) {
      if (counts[i] > 0) {
        EXPECT_GT(codes[i].frequency, 0);
      }
    }
    if (kind == 0) {
      EXPECT_EQ(codes[0].frequency, 4096);
    }
    reader.Close().IgnoreError();
  }
}

TEST(AnsEncodeTest, SmallFormsBitByBit) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  // Two symbols 0 and 1, counts 1024 and 3072 (already normalised): bit 1
  // (small), bit 1 (two symbols), VarU8(0) = 0, VarU8(1) = 1 then 3 bits 0,
  // then 1024 in 12 bits.
  const int32_t counts[2] = {1024, 3072};
  const uint32_t first[4] = {0, 1, 0, 0};
  BitWriter writer(&mm);
  ASSERT_TRUE(writer.WriteBounded(64, 0, nullptr, [&]() {
    // Symbol 1 is the remainder, so its 3072 is not written: it follows from 4096 - 1024. The
    // whole distribution takes 19 bits.
    EXPECT_TRUE(WriteAnsCounts(counts, 2, 1, 2, 12, first, &writer));
    return Status(STATUS_OK);
  }).ok());
  ASSERT_EQ(writer.BitsWritten(), 2u + 1 + 4 + 12);
  BitReader reader(writer.data(), writer.WrittenBytes());
  EXPECT_EQ(reader.ReadBits(2), 3u);
  EXPECT_EQ(reader.ReadBits(1), 0u);
  // The first bit read is the lowest, so a 1 followed by three 0 bits reads as 1.
  EXPECT_EQ(reader.ReadBits(4), 1u);
  EXPECT_EQ(reader.ReadBits(12), 1024u);
  reader.Close().IgnoreError();
}

TEST(AnsEncodeTest, ShiftSearchModesPickTheirCandidates) {
  std::vector<int32_t> counts = {1000, 500, 250, 125, 60, 30, 15, 7, 3, 1};
  for (int mode = 0; mode <= 2; ++mode) {
    auto choice = ChooseAnsShift(counts.data(), counts.size(), mode);
    ASSERT_TRUE(choice.ok());
    const uint32_t m = choice.value().method;
    if (mode == 0) {
      // Method is 1 + shift, so besides flat these are shifts 0, 6 and 12.
      EXPECT_TRUE(m == 0 || m == 1 || m == 7 || m == 13);
    } else if (mode == 1) {
      // Odd methods are the even shifts 0 to 12, which with flat makes eight candidates.
      EXPECT_TRUE(m == 0 || m % 2 == 1);
    }
    // The precise search finds a cost no larger than the others.
    auto precise = ChooseAnsShift(counts.data(), counts.size(), 2);
    // Holds because the precise search tries all 14 methods, a superset of the other modes'
    // candidates.
    EXPECT_LE(precise.value().cost, choice.value().cost);
  }
}

TEST(AnsEncodeTest, RefusesWhatCannotBeCoded) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  std::vector<int32_t> big(5000, 1);
  std::vector<SymbolCode> codes(5000);
  // Each used symbol needs at least 1 of the 4096 total, which 5000 symbols exceed.
  EXPECT_FALSE(BuildAnsDistribution(&mm, 2, big.data(), big.size(), 8, false, codes.data(), nullptr).ok());
  // 300 symbols do not fit 2^8 buckets.
  EXPECT_FALSE(BuildAnsDistribution(&mm, 2, big.data(), 300, 8, false, codes.data(), nullptr).ok());
  // The counts still sum to a positive 7, so the refusal has to come from the negative entry
  // itself, here on the prefix code path.
  std::vector<int32_t> negative = {5, -1, 3};
  EXPECT_FALSE(BuildAnsDistribution(&mm, 2, negative.data(), 3, 5, true, codes.data(), nullptr).ok());
}

}  // namespace
}  // namespace vog
