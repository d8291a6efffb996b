// SPDX-License-Identifier: BSD-3-Clause
// Tests of table-of-contents reading and section bookkeeping.
#include "decode/toc_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/counting_memory_manager.h"
#include "testing/entropy_test_writer.h"

namespace vog {
namespace {

using ::vog::testing::BitBuilder;

struct TocResult {
  Status status = STATUS_OK;
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> permutation;
  uint64_t bits_read = 0;
  // What the reader noted the TOC needs at least.
  uint64_t bits_needed = 0;
};
TocResult Read(const std::vector<uint8_t>& bytes, size_t n) {
  ::vog::testing::CountingMemoryManager manager;
  BitReader reader(bytes.data(), bytes.size());
  TocResult r;
  r.status = ReadToc(manager.manager(), n, &reader, &r.sizes, &r.permutation);
  r.bits_read = reader.TotalBitsConsumed();
  r.bits_needed = reader.BitsNeeded();
  reader.Close().IgnoreError();
  EXPECT_EQ(0u, manager.num_live());
  return r;
}

TEST(TocTest, SingleSectionWithoutPermutation) {
  // Bit 0 (no permutation), 7 padding bits; selector 00 and 1023 in 10 bits;
  // 4 padding bits: 0x00, 0xFC, 0x0F.
  const TocResult r = Read({0x00, 0xFC, 0x0F}, 1);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(std::vector<uint32_t>{1023}, r.sizes);
  EXPECT_TRUE(r.permutation.empty());
  EXPECT_EQ(24u, r.bits_read);
}

TEST(TocTest, SizeCodings) {
  struct Case {
    uint32_t size;
    uint32_t selector;
    uint32_t extra_bits;
    uint32_t offset;
  };
  // Each size takes 2 selector bits plus its extra bits: 12, 16, 24, 32.
  const Case cases[] = {{0, 0, 10, 0},
                        {1023, 0, 10, 0},
                        {1024, 1, 14, 1024},
                        {17407, 1, 14, 1024},
                        {17408, 2, 22, 17408},
                        {4211711, 2, 22, 17408},
                        {4211712, 3, 30, 4211712},
                        {(1u << 30) - 1 + 4211712, 3, 30, 4211712}};
  BitBuilder bits;
  bits.Bits(8, 0);
  std::vector<uint32_t> expected;
  for (const Case& c : cases) {
    bits.Bits(2, c.selector);
    bits.Bits(c.extra_bits, c.size - c.offset);
    expected.push_back(c.size);
  }
  bits.ZeroPadToByte();
  const TocResult r = Read(bits.bytes(), expected.size());
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(expected, r.sizes);
  EXPECT_EQ(bits.bits(), r.bits_read);
}

TEST(TocTest, RefusalsAndShortInput) {
  const std::vector<uint8_t> zeros(64, 0);
  EXPECT_EQ(STATUS_ERROR, Read(zeros, kMaxTocEntries + 1).status.code());
  EXPECT_EQ(STATUS_ERROR, Read(zeros, 0).status.code());
  // Nothing to read yet.
  EXPECT_EQ(STATUS_INPUT_EXHAUSTED, Read({}, 1).status.code());
  // 3 entries need at least 36 bits after the first byte.
  EXPECT_EQ(STATUS_INPUT_EXHAUSTED, Read({0x00, 0x00, 0x00, 0x00}, 3).status.code());
  EXPECT_TRUE(Read({0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 3).status.ok());
  // A padding bit set after the permutation bit.
  EXPECT_EQ(STATUS_ERROR, Read({0x02, 0x00, 0x00}, 1).status.code());
  // A padding bit set after the sizes (bit 12 of the second part).
  EXPECT_EQ(STATUS_ERROR, Read({0x00, 0x00, 0x10}, 1).status.code());
  // The last size passes the end of the input.
  EXPECT_EQ(STATUS_INPUT_EXHAUSTED, Read({0x00, 0x03, 0x00}, 1).status.code());
}

// TOC with the permutation 2, 0, 1 of three sections: Lehmer code 2, 0, 0,
// coded as end 1 then the entry 2, with one prefix-coded histogram of direct
// values for all 8 contexts. Value 15 has the one-bit code 0, so the zeros
// read past the end of a cut input decode as an entry too large for the
// permutation.
BitBuilder PermutedToc(size_t* permutation_end = nullptr) {
  testing::TestCode code;
  code.context_map.assign(8, 0);
  code.histograms.resize(1);
  code.histograms[0].lengths.assign(16, 0);
  for (int v = 0; v < 8; ++v) code.histograms[0].lengths[v] = 4;
  code.histograms[0].lengths[15] = 1;
  // Configuration (3, 0, 0) makes the code header 124 bits long, so a cut
  // after 16 bytes falls right before the entry symbol.
  code.histograms[0].e = 3;
  code.histograms[0].m = 0;
  BitBuilder bits;
  bits.Bits(1, 1);
  testing::WriteTestCodeHeader(code, &bits);
  testing::WriteTestSymbols(
      code, {testing::ValueSymbol(code, 0, 1), testing::ValueSymbol(code, 0, 2)}, {}, &bits);
  if (permutation_end != nullptr) *permutation_end = bits.bits();
  bits.ZeroPadToByte();
  for (uint32_t size : {10, 20, 30}) {
    bits.Bits(2, 0);
    bits.Bits(10, size);
  }
  bits.ZeroPadToByte();
  return bits;
}

TEST(TocTest, PermutedSections) {
  const BitBuilder bits = PermutedToc();
  const TocResult r = Read(bits.bytes(), 3);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ((std::vector<uint32_t>{10, 20, 30}), r.sizes);
  EXPECT_EQ((std::vector<uint32_t>{2, 0, 1}), r.permutation);
  // The entry at position permutation[i] has id i.
  std::vector<TocEntry> entries;
  uint64_t total = 0;
  ASSERT_TRUE(MakeTocEntries(r.sizes, r.permutation, &entries, &total).ok());
  EXPECT_EQ(60u, total);
  EXPECT_EQ(1u, entries[0].id);
  EXPECT_EQ(2u, entries[1].id);
  EXPECT_EQ(0u, entries[2].id);
  EXPECT_EQ(10u, entries[0].size);
  // Every shorter prefix of the bytes asks for more input, also when the
  // permutation read from the cut input fails, and notes no more than the
  // TOC has.
  size_t permutation_end = 0;
  PermutedToc(&permutation_end);
  for (size_t n = 0; n < bits.bytes().size(); ++n) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> cut(bits.bytes().begin(), bits.bytes().begin() + n);
    const TocResult short_read = Read(cut, 3);
    EXPECT_EQ(STATUS_INPUT_EXHAUSTED, short_read.status.code());
    EXPECT_LE(short_read.bits_needed, r.bits_read);
    // A permutation cut off ends past the input, and the three sizes take
    // 12 bits each from the next byte on: no attempt before then.
    if (n * 8 >= 1 + 36 && n * 8 < permutation_end) {
      EXPECT_GE(short_read.bits_needed, n * 8 + 8 + 36);
    }
  }
}

TEST(TocTest, SectionBookkeeping) {
  EXPECT_EQ(1u, TocEntryCount(1, 1, 1));
  EXPECT_EQ(1u + 2 * 4 + 2, TocEntryCount(4, 1, 2));
  EXPECT_EQ(5u + 20 + 2, TocEntryCount(20, 5, 1));
  EXPECT_EQ(0u, kDcGlobalSectionId);
  EXPECT_EQ(3u, DcGroupSectionId(2));
  EXPECT_EQ(6u, AcGlobalSectionId(5));
  EXPECT_EQ(2u + 5 + 1 * 20 + 3, AcGroupSectionId(5, 20, 1, 3));
  std::vector<TocEntry> entries;
  uint64_t total = 0;
  ASSERT_TRUE(MakeTocEntries({5, 6}, {}, &entries, &total).ok());
  EXPECT_EQ(1u, entries[1].id);
  EXPECT_EQ(11u, total);
  EXPECT_FALSE(MakeTocEntries({5, 6}, {1, 1}, &entries, &total).ok());
  EXPECT_FALSE(MakeTocEntries({5, 6}, {0}, &entries, &total).ok());
}

}  // namespace
}  // namespace vog
