// SPDX-License-Identifier: BSD-3-Clause
// Tests of prefix-code reading, table building and symbol decoding.
#include "decode/prefix_code.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "testing/entropy_test_writer.h"

namespace vog {
namespace {

using ::vog::testing::BitBuilder;

// Decodes `count` symbols from the bits of `bits` with a code read from the
// same stream.
struct ReadResult {
  bool ok;
  std::vector<uint32_t> symbols;
  std::vector<PrefixCodeEntry> root;
};
ReadResult ReadCodeAndSymbols(const BitBuilder& bits, size_t alphabet_size, size_t count) {
  BitReader reader(bits.bytes().data(), bits.bytes().size());
  PrefixCodeTable table;
  ReadResult result;
  result.ok = ReadPrefixCode(&table, alphabet_size, &reader).ok();
  if (result.ok) {
    for (size_t i = 0; i < count; ++i) {
      reader.Refill();
      result.symbols.push_back(PrefixCodeTable::ReadSymbol(table.entries.data(), &reader));
    }
    result.root.assign(table.entries.begin(), table.entries.begin() + 4);
  }
  reader.Close().IgnoreError();
  return result;
}

TEST(PrefixCodeTest, SimpleCodes) {
  // One symbol (5 of 8): no bits per symbol.
  {
    BitBuilder bits;
    bits.Bits(2, 1);  // simple
    bits.Bits(2, 0);  // one symbol
    bits.Bits(3, 5);
    bits.Bits(8, 0xFF);  // whatever follows is not consumed
    BitReader reader(bits.bytes().data(), bits.bytes().size());
    PrefixCodeTable table;
    ASSERT_TRUE(ReadPrefixCode(&table, 8, &reader).ok());
    const uint64_t before = reader.TotalBitsConsumed();
    reader.Refill();
    EXPECT_EQ(5u, PrefixCodeTable::ReadSymbol(table.entries.data(), &reader));
    EXPECT_EQ(before, reader.TotalBitsConsumed());
    reader.Close().IgnoreError();
  }
  // Two symbols 7 and 3: bit 0 is the smaller one.
  {
    BitBuilder bits;
    bits.Bits(2, 1);
    bits.Bits(2, 1);
    bits.Bits(3, 7);
    bits.Bits(3, 3);
    bits.Pattern("0110");
    const ReadResult r = ReadCodeAndSymbols(bits, 8, 4);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ((std::vector<uint32_t>{3, 7, 7, 3}), r.symbols);
  }
  // Four symbols 9, 2, 5, 1 with tree select 0 over an alphabet of 10 (4-bit
  // symbols): 00, 01, 10, 11 decode as 1, 2, 5, 9.
  {
    BitBuilder bits;
    bits.Bits(2, 1);
    bits.Bits(2, 3);
    for (uint32_t s : {9, 2, 5, 1}) bits.Bits(4, s);
    bits.Bits(1, 0);
    bits.Pattern("00 01 10 11");
    const ReadResult r = ReadCodeAndSymbols(bits, 10, 4);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 5, 9}), r.symbols);
    const uint32_t root_values[4] = {1, 5, 2, 9};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(2, r.root[i].bits);
      EXPECT_EQ(root_values[i], r.root[i].value);
    }
  }
  // Four symbols with tree select 1: lengths 1, 2, 3, 3 (the last two
  // sorted): 0 -> s0, 10 -> s1, 110 -> min(s2, s3), 111 -> max.
  {
    BitBuilder bits;
    bits.Bits(2, 1);
    bits.Bits(2, 3);
    for (uint32_t s : {4, 0, 6, 2}) bits.Bits(3, s);
    bits.Bits(1, 1);
    bits.Pattern("0 10 110 111 0");
    const ReadResult r = ReadCodeAndSymbols(bits, 8, 5);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ((std::vector<uint32_t>{4, 0, 2, 6, 4}), r.symbols);
  }
  // Three symbols: 0 -> s0, 10 -> min(s1, s2), 11 -> max(s1, s2).
  {
    BitBuilder bits;
    bits.Bits(2, 1);
    bits.Bits(2, 2);
    for (uint32_t s : {1, 3, 2}) bits.Bits(2, s);
    bits.Pattern("11 0 10");
    const ReadResult r = ReadCodeAndSymbols(bits, 4, 3);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ((std::vector<uint32_t>{3, 1, 2}), r.symbols);
  }
}

TEST(PrefixCodeTest, RefusesMalformedSimpleCodes) {
  struct Case {
    const char* why;
    uint32_t alphabet_size;
    uint32_t num_symbols_minus_one;
    std::vector<uint32_t> symbols;
  };
  const Case cases[] = {
      {"symbol 5 >= alphabet of 5", 5, 1, {1, 5}},
      {"two equal symbols", 8, 2, {1, 4, 1}},
      {"four symbols with a repeat", 8, 3, {7, 6, 5, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    BitBuilder bits;
    bits.Bits(2, 1);
    bits.Bits(2, c.num_symbols_minus_one);
    const uint32_t width = 32 - __builtin_clz(c.alphabet_size - 1);
    for (uint32_t s : c.symbols) bits.Bits(width, s);
    bits.Bits(8, 0);
    EXPECT_FALSE(ReadCodeAndSymbols(bits, c.alphabet_size, 0).ok);
  }
  BitBuilder bits;
  bits.Bits(2, 1);
  bits.Bits(2, 0);
  EXPECT_FALSE(ReadCodeAndSymbols(bits, kPrefixMaxAlphabetSize + 1, 0).ok);
}

// Complex codes, hand-built: the code-length code is given in the order
// 1, 2, 3, 4, 0, 5, 17, 6, 16, 7, ..., 15 with the fixed code
// 0 = "00", 1 = "0111", 2 = "011", 3 = "10", 4 = "01", 5 = "1111" (read from
// the right).
TEST(PrefixCodeTest, ComplexCodeWithSingleCodeLengthCode) {
  // Only symbol 2 of the code-length code has a length (1; the budget is not
  // used up, which is allowed for a single code): every code length is then
  // read with zero bits as 2, and four lengths of 2 fill the code space.
  BitBuilder bits;
  bits.Bits(2, 0);       // skip nothing
  bits.Pattern("00");    // symbol 1: length 0
  bits.Pattern("1110");  // symbol 2: length 1 ("0111" read from the right)
  for (int i = 0; i < 16; ++i) bits.Pattern("00");
  // Symbols 0..3 have codes 00, 01, 10, 11 (first bit most significant),
  // read first bit first.
  bits.Pattern("00 01 10 11");
  const ReadResult r = ReadCodeAndSymbols(bits, 4, 4);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3}), r.symbols);
}

TEST(PrefixCodeTest, ComplexCodeWithRepeats) {
  // Code-length code: 17 has length 1 (code 0), 2 and 16 length 2 (codes 10
  // and 11). Entries in order: 1:0, 2:2, 3:0, 4:0, 0:0, 5:0, 17:1, 6:0, 16:2,
  // and the budget 32 - 8 - 16 - 8 is used up after symbol 16.
  auto header = [](BitBuilder* bits) {
    bits->Bits(2, 0);
    bits->Pattern("00");           // 1: 0
    bits->Pattern("110");          // 2: length 2 ("011")
    bits->Pattern("00 00 00 00");  // 3, 4, 0, 5
    bits->Pattern("1110");         // 17: length 1
    bits->Pattern("00");           // 6: 0
    bits->Pattern("110");          // 16: length 2
  };
  {
    // Lengths 2, five zeros (17 with extra bits 2 -> 2 + 3), then three 2s
    // (16 with extra 0 -> 3 repeats of the previous length 2): symbols
    // 0, 6, 7, 8 get codes 00, 01, 10, 11.
    BitBuilder bits;
    header(&bits);
    bits.Pattern("10");  // literal 2
    bits.Pattern("0");   // 17
    bits.Bits(3, 2);
    bits.Pattern("11");  // 16
    bits.Bits(2, 0);
    bits.Pattern("11 00 01 10");
    const ReadResult r = ReadCodeAndSymbols(bits, 9, 4);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ((std::vector<uint32_t>{8, 0, 6, 7}), r.symbols);
  }
  // Consecutive 17s extend one run: 5 zeros, then (5 - 2) << 3 + 1 + 3 = 28
  // zeros in total; then three 2s.
  auto long_run = [&header](BitBuilder* bits) {
    header(bits);
    bits->Pattern("10");
    bits->Pattern("0");
    bits->Bits(3, 2);
    bits->Pattern("0");
    bits->Bits(3, 1);
    bits->Pattern("11");
    bits->Bits(2, 0);
  };
  {
    // The three 2s land on symbols 29, 30, 31.
    BitBuilder bits;
    long_run(&bits);
    bits.Pattern("00 01 10 11");
    const ReadResult r = ReadCodeAndSymbols(bits, 32, 4);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ((std::vector<uint32_t>{0, 29, 30, 31}), r.symbols);
  }
  {
    // The same run passes an alphabet of 31 (lengths 29..31 would be needed
    // but the repeat of 3 twos starts at 29).
    BitBuilder bits;
    long_run(&bits);
    EXPECT_FALSE(ReadCodeAndSymbols(bits, 31, 0).ok);
  }
  {
    // Lengths 2, 2 and then the alphabet of 2 ends: half the code space is
    // unused, which is refused.
    BitBuilder bits;
    header(&bits);
    bits.Pattern("10 10");
    EXPECT_FALSE(ReadCodeAndSymbols(bits, 2, 0).ok);
  }
}

TEST(PrefixCodeTest, RefusesOversubscribedCodeLengthCode) {
  // Symbols 1, 2 and 3 of the code-length code get length 2 (budget
  // 32 - 8 - 8 - 8 = 8), then symbol 4 length 1 takes 16: the budget ends at
  // -8, which is neither used up exactly nor a single code.
  BitBuilder bits;
  bits.Bits(2, 0);
  bits.Pattern("110 110 110");  // 1, 2, 3: length 2
  bits.Pattern("1110");         // 4: length 1
  for (int i = 0; i < 14; ++i) bits.Pattern("00");
  EXPECT_FALSE(ReadCodeAndSymbols(bits, 8, 0).ok);
}

// Random complete codes with up to 15-bit lengths over alphabets up to
// 32768: every symbol decodes from its canonical code with exactly its
// length, and the table stays within alphabet + 376 entries.
TEST(PrefixCodeTest, BuiltTablesDecodeEveryCanonicalCode) {
  std::mt19937 rng(12345);
  const size_t alphabets[] = {2, 3, 17, 256, 300, 4096, 32768};
  for (size_t alphabet_size : alphabets) {
    for (int trial = 0; trial < 6; ++trial) {
      SCOPED_TRACE(alphabet_size);
      const size_t num_used = 2 + rng() % (alphabet_size - 1);
      const std::vector<uint8_t> lengths =
          testing::RandomCompleteLengths(alphabet_size, num_used, rng);
      uint16_t count[16] = {0};
      for (uint8_t l : lengths) ++count[l];
      std::vector<PrefixCodeEntry> table(alphabet_size + kPrefixTableSlack);
      auto built = BuildPrefixCodeTable(table.data(), table.size(), kPrefixRootBits,
                                        lengths.data(), alphabet_size, count);
      ASSERT_TRUE(built.ok());
      const size_t used = built.value();
      ASSERT_LE(used, alphabet_size + kPrefixTableSlack);
      const std::vector<uint32_t> codes = testing::CanonicalCodes(lengths);
      for (size_t s = 0; s < alphabet_size; ++s) {
        if (lengths[s] == 0) continue;
        BitBuilder bits;
        bits.Bits(lengths[s], codes[s]);
        bits.Bits(16, 0xFFFF);
        BitReader reader(bits.bytes().data(), bits.bytes().size());
        reader.Refill();
        ASSERT_EQ(s, PrefixCodeTable::ReadSymbol(table.data(), &reader));
        ASSERT_EQ(lengths[s], reader.TotalBitsConsumed());
        reader.Close().IgnoreError();
      }
    }
  }
}

// The same random codes written as complex codes are read back.
TEST(PrefixCodeTest, ReadsWrittenComplexCodes) {
  std::mt19937 rng(99);
  for (size_t alphabet_size : {5, 40, 1000, 32768}) {
    SCOPED_TRACE(alphabet_size);
    const std::vector<uint8_t> lengths =
        testing::RandomCompleteLengths(alphabet_size, 2 + rng() % (alphabet_size - 1), rng);
    const std::vector<uint32_t> codes = testing::CanonicalCodes(lengths);
    BitBuilder bits;
    testing::WriteComplexPrefixCode(lengths, &bits);
    std::vector<uint32_t> expected;
    for (size_t s = 0; s < alphabet_size; s += 1 + alphabet_size / 64) {
      if (lengths[s] == 0) continue;
      bits.Bits(lengths[s], codes[s]);
      expected.push_back(static_cast<uint32_t>(s));
    }
    const ReadResult r = ReadCodeAndSymbols(bits, alphabet_size, expected.size());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(expected, r.symbols);
  }
}

TEST(PrefixCodeTest, BuildRefusesLargeAlphabetsAndIncompleteCodes) {
  std::vector<uint8_t> lengths(kPrefixMaxAlphabetSize + 1, 0);
  lengths[0] = lengths[1] = 1;
  uint16_t count[16] = {0};
  count[1] = 2;
  std::vector<PrefixCodeEntry> table(1 << 16);
  EXPECT_EQ(BuildPrefixCodeTable(table.data(), table.size(), 8, lengths.data(), lengths.size(),
                                 count).status(),
            STATUS_ERROR);
  auto two = BuildPrefixCodeTable(table.data(), table.size(), 8, lengths.data(), 2, count);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(256u, two.value());
  // 1, 2: a quarter of the code space is missing.
  lengths[1] = 2;
  count[1] = 1;
  count[2] = 1;
  EXPECT_EQ(BuildPrefixCodeTable(table.data(), table.size(), 8, lengths.data(), 2, count).status(),
            STATUS_ERROR);
}

}  // namespace
}  // namespace vog
