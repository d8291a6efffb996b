// SPDX-License-Identifier: BSD-3-Clause
// Prefix code construction: hand-derived bits, length limits, Kraft sums,
// and codes read back by the decoder's prefix-code reader.
#include "encode_entropy/prefix_code_builder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/allocator.h"
#include "core/bit_reader.h"
#include "testing/counting_memory_manager.h"
#include "decode/prefix_code.h"

namespace vog {
namespace {

// Writes the code of `counts` and returns the writer; depths/bits out.
BitWriter WriteCode(const VogMemoryManager* mm, const std::vector<uint32_t>& counts,
                    std::vector<uint8_t>* depths, std::vector<uint16_t>* bits) {
  depths->assign(counts.size(), 0);
  bits->assign(counts.size(), 0);
  BitWriter writer(mm);
  EXPECT_TRUE(writer.WriteBounded(8 * counts.size() + 8, 0, nullptr, [&]() {
    return WritePrefixCode(counts.data(), counts.size(), depths->data(), bits->data(), &writer);
  }).ok());
  return writer;
}

// Kraft sum of the depths in units of 2^-15.
uint64_t KraftSum(const std::vector<uint8_t>& depths) {
  uint64_t sum = 0;
  for (uint8_t d : depths) {
    if (d > 0) sum += uint64_t{1} << (15 - d);
  }
  return sum;
}

TEST(PrefixCodeBuilderTest, SingleSymbolIsOneByte) {
  // Symbol 3 of 5: 4 bits of value 1 (simple, one symbol) then 3 in 3 bits:
  // 0b0011_0001.
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  std::vector<uint8_t> depths;
  std::vector<uint16_t> bits;
  BitWriter writer = WriteCode(&mm, {0, 0, 0, 9, 0}, &depths, &bits);
  ASSERT_EQ(writer.BitsWritten(), 7u);
  EXPECT_EQ(writer.data()[0], 0x31);
  EXPECT_EQ(depths, std::vector<uint8_t>(5, 0));
}

TEST(PrefixCodeBuilderTest, FourSymbolTreeSelectBit) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  struct Case {
    std::vector<uint32_t> counts;
    std::vector<uint8_t> depths;
    uint32_t tree_select;
  };
  const Case cases[] = {
      // 8:4:2:2 gives depths 1, 2, 3, 3: tree-select bit 1.
      {{8, 4, 2, 2}, {1, 2, 3, 3}, 1},
      // Equal counts give four depths of 2: bit 0.
      {{5, 5, 5, 5}, {2, 2, 2, 2}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> depths;
    std::vector<uint16_t> bits;
    BitWriter writer = WriteCode(&mm, c.counts, &depths, &bits);
    EXPECT_EQ(depths, c.depths);
    // 2 + 2 header bits, four symbols of 2 bits each, then the bit.
    ASSERT_EQ(writer.BitsWritten(), 13u);
    EXPECT_EQ((writer.data()[1] >> 4) & 1, c.tree_select);
  }
}

TEST(PrefixCodeBuilderTest, DepthsStayWithinTheLimitAndFillTheKraftSum) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    const size_t n = 2 + rng() % 600;
    std::vector<uint32_t> counts(n, 0);
    for (size_t i = 0; i < n; ++i) {
      if (rng() % 3 != 0) counts[i] = trial % 4 == 0 ? 1u << (rng() % 28) : 1 + rng() % 1000;
    }
    counts[rng() % n] = 1;
    counts[rng() % n] = 100000;
    std::vector<uint8_t> depths(n, 0);
    BuildLengthLimitedCode(counts.data(), n, 15, depths.data());
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(depths[i] == 0, counts[i] == 0);
      ASSERT_LE(depths[i], 15);
    }
    EXPECT_EQ(KraftSum(depths), uint64_t{1} << 15);
  }
  // Fibonacci counts would need depths far beyond 15 without the limit.
  std::vector<uint32_t> fibonacci = {1, 1};
  while (fibonacci.size() < 40) fibonacci.push_back(fibonacci.end()[-1] + fibonacci.end()[-2]);
  std::vector<uint8_t> depths(fibonacci.size(), 0);
  BuildLengthLimitedCode(fibonacci.data(), fibonacci.size(), 15, depths.data());
  EXPECT_EQ(*std::max_element(depths.begin(), depths.end()), 15);
  EXPECT_EQ(KraftSum(depths), uint64_t{1} << 15);
}

TEST(PrefixCodeBuilderTest, ShortDepthListsNeverUseRepeatCodes) {
  std::vector<uint8_t> depths(50, 0);
  for (size_t i = 10; i < 40; ++i) depths[i] = 4;
  std::vector<uint8_t> symbols(50), extra(50);
  size_t count = 0;
  MakeCodeLengthSymbols(depths.data(), depths.size(), &count, symbols.data(), extra.data());
  EXPECT_EQ(count, 40u);  // trailing zeros dropped, every depth written
  for (size_t i = 0; i < count; ++i) EXPECT_LT(symbols[i], 16);
  // The same pattern over 51 entries is run-length coded.
  depths.push_back(0);
  MakeCodeLengthSymbols(depths.data(), depths.size(), &count, symbols.data(), extra.data());
  EXPECT_LT(count, 10u);
}

TEST(PrefixCodeBuilderTest, CodesAreReadBackByTheDecoder) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  std::mt19937 rng(5);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    const size_t n = 1 + rng() % (trial < 100 ? 20 : 3000);
    std::vector<uint32_t> counts(n, 0);
    const size_t used = 1 + rng() % n;
    for (size_t k = 0; k < used; ++k) {
      // Equal counts (one code-length symbol only), skewed, or random.
      counts[rng() % n] = trial % 5 == 0 ? 7 : (trial % 5 == 1 ? 1 + (rng() % 3) * 1000 : 1 + rng() % 50);
    }
    std::vector<uint8_t> depths;
    std::vector<uint16_t> bits;
    BitWriter writer = WriteCode(&mm, counts, &depths, &bits);
    // A message of every used symbol, written with the code's bits.
    std::vector<uint32_t> message;
    for (size_t s = 0; s < n; ++s) {
      if (counts[s] != 0) message.push_back(static_cast<uint32_t>(s));
    }
    ASSERT_TRUE(writer.WriteBounded(16 * message.size() + 64, 0, nullptr, [&]() {
      for (uint32_t s : message) writer.Write(depths[s], bits[s]);
      writer.Write(64, 0);
      return Status(STATUS_OK);
    }).ok());
    BitReader reader(writer.data(), writer.WrittenBytes());
    PrefixCodeTable table;
    ASSERT_TRUE(ReadPrefixCode(&table, n, &reader).ok());
    for (uint32_t s : message) {
      reader.Refill();
      ASSERT_EQ(PrefixCodeTable::ReadSymbol(table.entries.data(), &reader), s);
    }
    reader.Close().IgnoreError();
  }
}

TEST(PrefixCodeBuilderTest, VarU16Bits) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  struct Case {
    uint32_t value;
    uint64_t bits;
  };
  const Case cases[] = {{0, 1}, {1, 5}, {2, 6}, {3, 6}, {32767, 19}, {65535, 20}};
  for (const Case& c : cases) {
    BitWriter writer(&mm);
    ASSERT_TRUE(writer.WriteBounded(32, 0, nullptr, [&]() {
      WriteVarU16(c.value, &writer);
      return Status(STATUS_OK);
    }).ok());
    EXPECT_EQ(writer.BitsWritten(), c.bits) << c.value;
  }
}

}  // namespace
}  // namespace vog
