// SPDX-License-Identifier: BSD-3-Clause
// Table of contents writing: hand-derived bit layouts, the permutation read
// back by the decoder, and the writer's refusals.
#include "encode_entropy/toc_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/allocator.h"
#include "core/bit_reader.h"
#include "core/fields.h"
#include "core/toc.h"
#include "decode/toc_reader.h"
#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

// Checks the table writer from three sides: exact bit counts and bytes for small tables, a round
// trip through the decoder's reader, and the inputs that must be refused. This helper supplies the
// sections, filling each with a known number of bytes through a bounded write so that its bit
// count is a multiple of eight. Memory comes from a counting manager declared first in each test,
// so it outlives the writers that use it.
BitWriter SectionOfBytes(const VogMemoryManager* mm, size_t bytes) {
  BitWriter section(mm);
  EXPECT_TRUE(section.WriteBounded(8 * bytes, 0, nullptr, [&]() {
    for (size_t i = 0; i < bytes; ++i) section.Write(8, i & 0xFF);
    return Status(STATUS_OK);
  }).ok());
  return section;
}

// The sizes sit on both sides of each range's edge. Ten bits reach 1023, fourteen bits counted
// from 1024 reach 17407, and 22 bits counted from 17408 reach 4211711, so the next value needs the
// 30-bit form.
TEST(TocWriterTest, SizesTakeTheirSelectorsBits) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  struct Case {
    size_t bytes;
    uint64_t bits;  // after the permutation bit and its padding
  };
  // One section, no permutation: a 0 bit padded to a byte, then the size as
  // selector + 10, 14, 22 or 30 bits, padded to a byte.
  const Case cases[] = {{0, 16}, {1023, 16}, {1024, 16}, {17407, 16}, {17408, 24},
                        {4211711, 24}, {4211712, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    BitWriter section = SectionOfBytes(&mm, c.bytes);
    BitWriter writer(&mm);
    ASSERT_EQ(WriteToc({&section}, {}, &writer, nullptr), STATUS_OK);
    // The leading 8 is the permutation bit with its padding. For 1023 bytes the size takes 2 + 10
    // = 12 bits, padded to 16, which makes 24 in all.
    EXPECT_EQ(writer.BitsWritten(), 8 + c.bits);
    EXPECT_EQ(writer.data()[0], 0);  // no permutation, zero padding
    BitReader reader(writer.data(), writer.WrittenBytes());
    // Skips the permutation byte, so that the size is decoded from its own first bit.
    reader.SkipBits(8);
    EXPECT_EQ(ReadU32(kTocDistributions, &reader), c.bytes);
    EXPECT_EQ(reader.Close(), STATUS_OK);
  }
}

TEST(TocWriterTest, SingleSmallSectionBytes) {
  // 5 bytes: byte 0 = permutation bit 0 + padding; then selector 0 (2 bits)
  // and 5 in 10 bits, little-endian bit order: 0b0001_0100, 0b0000_0000.
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  BitWriter section = SectionOfBytes(&mm, 5);
  BitWriter writer(&mm);
  ASSERT_EQ(WriteToc({&section}, {}, &writer, nullptr), STATUS_OK);
  // One byte for the flag, then 12 bits of size padded to two bytes.
  ASSERT_EQ(writer.WrittenBytes(), 3u);
  EXPECT_EQ(writer.data()[0], 0x00);
  EXPECT_EQ(writer.data()[1], 0x14);
  EXPECT_EQ(writer.data()[2], 0x00);
}

TEST(TocWriterTest, TocIsReadBackByTheDecoder) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  // Seven entries that move several sections, so an identity order read back by mistake would not
  // match.
  const std::vector<uint32_t> permutation = {3, 0, 4, 1, 2, 6, 5};
  std::vector<BitWriter> sections;
  // Sizes run 0, 10, 20 up to 60. They all differ, so a size stored in the wrong place shows, and
  // the first section is empty.
  for (size_t i = 0; i < permutation.size(); ++i) sections.push_back(SectionOfBytes(&mm, 10 * i));
  std::vector<const BitWriter*> pointers;
  // Addresses are taken after the vector is complete, because growth while filling it could move
  // the writers.
  for (const BitWriter& s : sections) pointers.push_back(&s);
  BitWriter writer(&mm);
  EncoderStats stats;
  ASSERT_EQ(WriteToc(pointers, permutation, &writer, &stats), STATUS_OK);
  // The table's own bits go to layer 1, but the permutation is written with layer 0, so the two
  // totals together must cover the output.
  EXPECT_EQ(stats.layers[1].total_bits + stats.layers[0].total_bits, writer.BitsWritten());
  BitReader reader(writer.data(), writer.WrittenBytes());
  std::vector<uint32_t> sizes, read;
  ASSERT_EQ(ReadToc(&mm, permutation.size(), &reader, &sizes, &read), STATUS_OK);
  EXPECT_EQ(read, permutation);
  // Sizes come back in the order the sections were passed, not rearranged by the permutation.
  for (size_t i = 0; i < permutation.size(); ++i) EXPECT_EQ(sizes[i], 10 * i);
  // The reader must stop exactly where the writer did, final padding included.
  EXPECT_EQ(reader.TotalBitsConsumed(), writer.BitsWritten());
  EXPECT_EQ(reader.Close(), STATUS_OK);
}

TEST(TocWriterTest, RefusesPartialBytesWrongPermutationsAndHugeSections) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  BitWriter partial(&mm);
  // Twelve bits make one and a half bytes, which the size loop refuses.
  ASSERT_TRUE(partial.WriteBounded(12, 0, nullptr, [&]() {
    partial.Write(12, 0);
    return Status(STATUS_OK);
  }).ok());
  BitWriter whole = SectionOfBytes(&mm, 2);
  {
    BitWriter writer(&mm);
    EXPECT_EQ(WriteToc({&partial}, {}, &writer, nullptr), STATUS_ERROR);
  }
  {
    BitWriter writer(&mm);
    // One entry for two sections fails the length comparison.
    EXPECT_EQ(WriteToc({&whole, &whole}, {0}, &writer, nullptr), STATUS_ERROR);
  }
  {
    // Two entries for two sections pass the length comparison, so this refusal has to come from
    // writing the permutation.
    BitWriter writer(&mm);
    // Not a permutation: a repeated entry.
    EXPECT_EQ(WriteToc({&whole, &whole}, {1, 1}, &writer, nullptr), STATUS_ERROR);
  }
}

TEST(TocWriterTest, RefusesMoreSectionsThanReadersAccept) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  // One empty writer can stand for every section, since the table needs nothing but bit counts.
  const BitWriter empty_section(&mm);
  struct Case {
    size_t sections;
    bool ok;
  };
  const Case cases[] = {
      {kMaxTocEntries, true},
      {kMaxTocEntries + 1, false},
      // A 40000 x 40000 frame in groups of 128 x 128 pixels: 313 x 313 groups
      // and 40 x 40 DC groups.
      {TocEntryCount(313 * 313, 40 * 40, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sections);
    const std::vector<const BitWriter*> sections(c.sections, &empty_section);
    BitWriter writer(&mm);
    const Status status = WriteToc(sections, {}, &writer, nullptr);
    EXPECT_EQ(status.ok(), c.ok);
    if (!c.ok) {
      // The count is refused before the bounded write begins, so not even the permutation flag may
      // appear.
      EXPECT_EQ(writer.BitsWritten(), 0u);
      continue;
    }
    // The largest table reads back.
    BitReader reader(writer.data(), writer.WrittenBytes());
    std::vector<uint32_t> sizes, permutation;
    EXPECT_EQ(ReadToc(&mm, c.sections, &reader, &sizes, &permutation), STATUS_OK);
    // Empty sections still take an entry, each holding size 0.
    EXPECT_EQ(sizes, std::vector<uint32_t>(c.sections, 0));
    EXPECT_EQ(reader.Close(), STATUS_OK);
  }
  // 313 * 313 = 97969 groups and 40 * 40 = 1600 DC groups make 99569; the count has two further
  // entries.
  EXPECT_EQ(TocEntryCount(313 * 313, 40 * 40, 1), 99571u);
}

}  // namespace
}  // namespace vog
