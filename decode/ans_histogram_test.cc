// SPDX-License-Identifier: BSD-3-Clause
// Tests of ANS distributions: reading every form and building alias tables.
#include "decode/ans_histogram.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "testing/entropy_test_writer.h"

namespace vog {
namespace {

using ::vog::testing::BitBuilder;

TEST(AnsHistogramTest, FlatHistogramGivesTheRemainderToTheFirstSymbols) {
  EXPECT_EQ((std::vector<int32_t>{1366, 1365, 1365}), FlatHistogram(3, 4096));
  EXPECT_EQ((std::vector<int32_t>{4096}), FlatHistogram(1, 4096));
  const std::vector<int32_t> flat = FlatHistogram(256, 4096);
  EXPECT_EQ(std::vector<int32_t>(256, 16), flat);
}

TEST(AnsHistogramTest, ReadVarU8) {
  struct Case {
    const char* bits;
    uint32_t value;
  };
  const Case cases[] = {
      {"0", 0}, {"1 000", 1}, {"1 100 1", 3}, {"1 111 1111111", 255}, {"1 010 01", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    BitBuilder bits;
    bits.Pattern(c.bits);
    BitReader reader(bits.bytes().data(), bits.bytes().size());
    EXPECT_EQ(c.value, ReadVarU8(&reader));
    EXPECT_EQ(bits.bits(), reader.TotalBitsConsumed());
    reader.Close().IgnoreError();
  }
}

// Each symbol owns exactly its count of the 4096 state positions, and the
// offsets of those positions are 0 .. count - 1 once each.
void ExpectAliasTableCovers(const std::vector<int32_t>& counts, uint32_t log_alpha_size) {
  std::vector<AnsAliasEntry> table(1u << log_alpha_size);
  ASSERT_TRUE(InitAnsAliasTable(counts, 12, log_alpha_size, table.data()).ok());
  std::vector<std::vector<int>> seen(table.size());
  for (size_t s = 0; s < counts.size(); ++s) seen[s].assign(counts[s], 0);
  for (uint32_t r = 0; r < 4096; ++r) {
    const AnsSymbolPosition p = LookupAnsAlias(table.data(), 12 - log_alpha_size, r);
    ASSERT_LT(p.symbol, counts.size());
    ASSERT_EQ(static_cast<uint32_t>(counts[p.symbol]), p.freq);
    ASSERT_LT(p.offset, seen[p.symbol].size());
    ++seen[p.symbol][p.offset];
  }
  for (size_t s = 0; s < counts.size(); ++s) {
    for (int n : seen[s]) ASSERT_EQ(1, n) << "symbol " << s;
  }
}

TEST(AnsHistogramTest, AliasTablesCoverEveryCountExactly) {
  ExpectAliasTableCovers({4096}, 5);
  ExpectAliasTableCovers({0, 0, 4096}, 8);
  ExpectAliasTableCovers({1, 4095}, 5);
  ExpectAliasTableCovers({1366, 1365, 1365}, 6);
  ExpectAliasTableCovers(FlatHistogram(256, 4096), 8);
  ExpectAliasTableCovers(FlatHistogram(32, 4096), 5);
  std::mt19937 rng(2024);
  for (uint32_t log_alpha_size = 5; log_alpha_size <= 8; ++log_alpha_size) {
    for (int trial = 0; trial < 20; ++trial) {
      const size_t n = 2 + rng() % ((1u << log_alpha_size) - 1);
      std::vector<int32_t> counts(n, 0);
      int32_t left = 4096;
      // Skewed random counts, some zero, the rest to a random symbol.
      for (size_t i = 0; i < n && left > 0; ++i) {
        const int32_t c = std::min<int32_t>(left, (rng() % 3 == 0) ? 0 : rng() % (left / 2 + 1));
        counts[i] = c;
        left -= c;
      }
      counts[rng() % n] += left;
      SCOPED_TRACE(trial);
      ExpectAliasTableCovers(counts, log_alpha_size);
    }
  }
}

TEST(AnsHistogramTest, InitAliasTableRefusesBadCounts) {
  std::vector<AnsAliasEntry> table(256);
  EXPECT_FALSE(InitAnsAliasTable({4000}, 12, 8, table.data()).ok());        // sum 4000
  EXPECT_FALSE(InitAnsAliasTable({4096, 4096}, 12, 8, table.data()).ok());  // sum 8192
  EXPECT_FALSE(InitAnsAliasTable(FlatHistogram(33, 4096), 12, 5, table.data()).ok());
  EXPECT_FALSE(InitAnsAliasTable({2048, 2049, -1}, 12, 5, table.data()).ok());
  // Trailing zeros do not count against the table size.
  std::vector<int32_t> padded(40, 0);
  padded[0] = 4096;
  EXPECT_TRUE(InitAnsAliasTable(padded, 12, 5, table.data()).ok());
  // An empty vector stands for symbol 0 with every position.
  EXPECT_TRUE(InitAnsAliasTable({}, 12, 5, table.data()).ok());
  EXPECT_EQ(0, table[7].right_value);
  EXPECT_EQ(4096, table[7].freq1);
}

struct CountsResult {
  Status status = STATUS_OK;
  std::vector<int32_t> counts;
  uint64_t bits_read = 0;
};
CountsResult Read(const BitBuilder& bits, uint32_t log_alpha_size) {
  BitReader reader(bits.bytes().data(), bits.bytes().size());
  CountsResult r;
  r.status = ReadAnsCounts(log_alpha_size, &reader, &r.counts);
  r.bits_read = reader.TotalBitsConsumed();
  reader.Close().IgnoreError();
  return r;
}

TEST(AnsHistogramTest, ReadsSmallAndFlatForms) {
  {
    // Simple, one symbol 5 (VarU8 "1 010 10": n = 2, 4 + 1).
    BitBuilder bits;
    bits.Pattern("1 0 1 010 10");
    const CountsResult r = Read(bits, 5);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0, 0, 4096}), r.counts);
  }
  {
    // Simple, two symbols 2 ("1 100 0") and 0 ("0") with v = 1000.
    BitBuilder bits;
    bits.Pattern("1 1 1 100 0 0");
    bits.Bits(12, 1000);
    const CountsResult r = Read(bits, 5);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ((std::vector<int32_t>{3096, 0, 1000}), r.counts);
  }
  {
    // Two symbols with v = 0: the second one gets every position.
    BitBuilder bits;
    bits.Pattern("1 1 1 000 0");
    bits.Bits(12, 0);
    const CountsResult r = Read(bits, 5);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ((std::vector<int32_t>{4096, 0}), r.counts);
  }
  {
    // Flat over VarU8(2) + 1 = 3 symbols.
    BitBuilder bits;
    bits.Pattern("0 1 1 100 0");
    const CountsResult r = Read(bits, 6);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ((std::vector<int32_t>{1366, 1365, 1365}), r.counts);
  }
}

TEST(AnsHistogramTest, ReadsFullForm) {
  {
    // Shift code "111" + Bits(3) = 6: e = 14, shift 13 (exact counts).
    // Length VarU8(0) + 3. Log counts 11, 10, 12: symbol 2 is omitted.
    // Counts 1024 + 476 and 512 + 88; symbol 2 gets 4096 - 2100.
    BitBuilder bits;
    bits.Pattern("0 0 111");
    bits.Bits(3, 6);
    bits.Pattern("0");
    bits.Pattern("100001 000 1000000");
    bits.Bits(10, 476);
    bits.Bits(9, 88);
    const CountsResult r = Read(bits, 5);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ((std::vector<int32_t>{1500, 600, 1996}), r.counts);
    EXPECT_EQ(bits.bits(), r.bits_read);
  }
  {
    // With a run: length VarU8(7) + 3 = 10. Log counts 12 (omitted), 4, then
    // the run code with VarU8(0): run of 5 at position 2, so positions 2..5
    // repeat position 1; then 0, 1, 0, 3. Shift 13: counts 8 + 5, 4 + 2.
    BitBuilder bits;
    bits.Pattern("0 0 111");
    bits.Bits(3, 6);
    bits.Pattern("1 010 11");
    bits.Pattern("1000000 1001 1000001 0 10001 1101 10001 1100");
    bits.Bits(3, 5);
    bits.Bits(2, 2);
    const CountsResult r = Read(bits, 5);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ((std::vector<int32_t>{4096 - 72, 13, 13, 13, 13, 13, 0, 1, 0, 6}), r.counts);
  }
  {
    // Shift code "0": e = 1, shift 0: log count 12 keeps no mantissa bits
    // (b = max(0, min(0 - 0, 11)) = 0), so 2048 exactly; log count 11
    // likewise 1024. Omitted symbol 0 (log count 12, first) gets 1024.
    BitBuilder bits;
    bits.Pattern("0 0 0");
    bits.Pattern("0");
    bits.Pattern("1000000 1000000 100001");
    const CountsResult r = Read(bits, 5);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ((std::vector<int32_t>{1024, 2048, 1024}), r.counts);
  }
}

TEST(AnsHistogramTest, RefusesMalformedDistributions) {
  struct Case {
    const char* why;
    uint32_t log_alpha_size;
    void (*write)(BitBuilder*);
  };
  const Case cases[] = {
      {"two equal symbols", 5,
       [](BitBuilder* b) {
         b->Pattern("1 1 1 000 1 000");
         b->Bits(12, 9);
       }},
      {"symbol 40 with 32 slots", 5,
       [](BitBuilder* b) {
         b->Pattern("1 0 1 101");
         b->Bits(5, 8);
       }},
      {"flat over 33 symbols with 32 slots", 5,
       [](BitBuilder* b) {
         b->Pattern("0 1 1 101");
         b->Bits(5, 0);
       }},
      {"shift code 15", 5,
       [](BitBuilder* b) {
         b->Pattern("0 0 111");
         b->Bits(3, 7);
       }},
      {"explicit counts summing to 4096", 5,
       [](BitBuilder* b) {
         // Log counts 12, 12, 12 with shift 13: 2048 + 0 and 2048 + 0 after
         // the omitted first one: 4096, nothing left.
         b->Pattern("0 0 111");
         b->Bits(3, 6);
         b->Pattern("0 1000000 1000000 1000000");
         b->Bits(11, 0);
         b->Bits(11, 0);
       }},
      {"only runs", 5,
       [](BitBuilder* b) {
         b->Pattern("0 0 111");
         b->Bits(3, 6);
         b->Pattern("1 000 1000001 0");  // length 4, one run over all of it
       }},
      {"run past the vector end", 5,
       [](BitBuilder* b) {
         // Length 3: log count 12, then a run of 5 at 1 (4 positions > 2 left).
         b->Pattern("0 0 111");
         b->Bits(3, 6);
         b->Pattern("0 1000000 1000001 0");
       }},
      {"run right after the omitted symbol", 5,
       [](BitBuilder* b) {
         b->Pattern("0 0 111");
         b->Bits(3, 6);
         b->Pattern("1 100 1");  // length 6
         b->Pattern("1000000 1000001 0 1101");
       }},
      {"vector longer than 32 slots", 5,
       [](BitBuilder* b) {
         b->Pattern("0 0 111");
         b->Bits(3, 6);
         b->Pattern("1 101");
         b->Bits(5, 0);  // 32 + 3 entries
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    BitBuilder bits;
    c.write(&bits);
    bits.Bits(32, 0);
    EXPECT_EQ(STATUS_ERROR, Read(bits, c.log_alpha_size).status.code());
  }
}

}  // namespace
}  // namespace vog
