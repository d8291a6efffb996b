// SPDX-License-Identifier: BSD-3-Clause
// Code lengths, canonical codes, zero runs and chunk packing of the fast
// lossless encoder.
#include "fast_lossless/fast_lossless_prefix_code.h"

#include <gtest/gtest.h>

#include <random>

#include "core/bit_reader.h"
#include "fast_lossless/fast_lossless_chunk.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

uint64_t KraftUnits(const uint8_t* lengths, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    if (lengths[i] != 0) sum += uint64_t{1} << (16 - lengths[i]);
  }
  return sum;
}

TEST(FastLosslessPrefixCodeTest, CodeLengthsAreOptimalWithinLimits) {
  // Skewed counts: unlimited Huffman would give 1, 2, 3, 4, 5, 5.
  const uint64_t counts[6] = {100, 50, 25, 12, 6, 6};
  uint8_t min[6] = {}, max[6], lengths[6];
  for (uint8_t& m : max) m = 5;
  ASSERT_TRUE(FastLosslessCodeLengths(counts, 6, min, max, lengths).ok());
  const uint8_t huffman[6] = {1, 2, 3, 4, 5, 5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(lengths[i], huffman[i]) << i;
  // Limited to 3 bits: 2, 2, 3, 3, 3, 3 is the cheapest complete code.
  for (uint8_t& m : max) m = 3;
  ASSERT_TRUE(FastLosslessCodeLengths(counts, 6, min, max, lengths).ok());
  const uint8_t limited[6] = {2, 2, 3, 3, 3, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(lengths[i], limited[i]) << i;
  // A count of 0 takes no part; a fixed minimum is kept.
  const uint64_t gaps[4] = {5, 0, 5, 5};
  uint8_t min2[4] = {0, 0, 2, 0}, max2[4] = {7, 7, 7, 7}, out[4];
  ASSERT_TRUE(FastLosslessCodeLengths(gaps, 4, min2, max2, out).ok());
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(KraftUnits(out, 4), 1u << 16);
  EXPECT_GE(out[2], 2);
}

TEST(FastLosslessPrefixCodeTest, CanonicalCodesAreReversed) {
  // Lengths 2, 1, 3, 3 give canonical 10, 0, 110, 111; stored reversed.
  const uint8_t raw[4] = {2, 1, 3, 3};
  uint8_t codes[kFastLosslessRawSymbols];
  uint16_t run_codes[kFastLosslessRunSymbols];
  FastLosslessCanonicalCodes(raw, codes, 4, nullptr, run_codes, 0);
  EXPECT_EQ(codes[0], 0b01);
  EXPECT_EQ(codes[1], 0b0);
  EXPECT_EQ(codes[2], 0b011);
  EXPECT_EQ(codes[3], 0b111);
}

// Every class's code from the base counts alone: complete, within 15 bits,
// and with the pairs of 8-bit codes the packing relies on.
TEST(FastLosslessPrefixCodeTest, BaseCodesOfEveryClass) {
  for (uint32_t bits = 1; bits <= 16; ++bits) {
    for (size_t channels : {1, 3}) {
      uint64_t raw[kFastLosslessRawSymbols] = {}, runs[kFastLosslessRunSymbols] = {};
      FastLosslessAddBaseCounts(bits, false, channels, raw, runs);
      FastLosslessPrefixCode code;
      const FastLosslessDepthClass depth_class = DepthClassOf(bits);
      ASSERT_TRUE(BuildFastLosslessPrefixCode(depth_class, raw, runs, &code).ok()) << bits;
      // Grey covers tokens up to bits + 1, colour up to bits + 2.
      EXPECT_EQ(code.num_raw, std::min<uint64_t>(bits + (channels == 3 || bits == 15 ? 3 : 2), 19))
          << bits;
      uint64_t units = 0;
      for (size_t i = 0; i < kFastLosslessRawSymbols; ++i) {
        if (code.raw_lengths[i] != 0) units += uint64_t{1} << (16 - code.raw_lengths[i]);
        EXPECT_LE(code.raw_lengths[i], 8);
      }
      for (size_t i = 0; i < kFastLosslessRunSymbols; ++i) {
        if (code.run_lengths[i] != 0) units += uint64_t{1} << (16 - code.run_lengths[i]);
        EXPECT_LE(code.run_lengths[i], 15);
      }
      EXPECT_EQ(units, 1u << 16) << bits;
      const FastLosslessChunkTables tables = MakeChunkTables(depth_class, code);
      // Token t alone, packed from a chunk, equals its symbol's own code.
      for (uint32_t t = 1; t < code.num_raw; ++t) {
        const uint32_t v = 1u << (t - 1);
        FastLosslessBitWriter writer;
        ASSERT_TRUE(writer.Allocate(testing::Heap(), 64).ok());
        uint32_t lanes[16] = {v};
        FastLosslessEncodeChunkScalar(depth_class, lanes, 1, 0, tables, &writer);
        writer.ZeroPadToByte();
        BitReader reader(writer.data(), writer.bytes());
        EXPECT_EQ(reader.ReadBits(code.raw_lengths[t]), code.raw_codes[t])
            << bits << " bits, token " << t;
        (void)reader.Close();
      }
    }
  }
}

TEST(FastLosslessPrefixCodeTest, ZeroRunSymbols) {
  struct {
    uint32_t run;
    uint32_t symbol, extra_bits, extra;
  } cases[] = {{8, 0, 0, 0}, {23, 15, 0, 0}, {24, 16, 4, 0}, {40, 17, 5, 0},
               {65536, 27, 15, 65528 - 32768}};
  for (const auto& c : cases) {
    uint32_t s, k, x;
    ZeroRunSymbol(c.run - 8, &s, &k, &x);
    EXPECT_EQ(s, c.symbol) << c.run;
    EXPECT_EQ(k, c.extra_bits) << c.run;
    EXPECT_EQ(x, c.extra) << c.run;
  }
  // Cached (below 40) and computed runs write raw 0, the run symbol, extras.
  uint64_t raw[kFastLosslessRawSymbols] = {}, runs[kFastLosslessRunSymbols] = {};
  FastLosslessAddBaseCounts(8, false, 3, raw, runs);
  FastLosslessPrefixCode code;
  ASSERT_TRUE(BuildFastLosslessPrefixCode(FastLosslessDepthClass::kUpTo8, raw, runs, &code).ok());
  for (uint32_t run : {8u, 39u, 40u, 1000u, 65536u}) {
    FastLosslessBitWriter writer;
    ASSERT_TRUE(writer.Allocate(testing::Heap(), 64).ok());
    FastLosslessWriteZeroRun(code, &writer, run);
    writer.ZeroPadToByte();
    uint32_t s, k, x;
    ZeroRunSymbol(run - 8, &s, &k, &x);
    BitReader reader(writer.data(), writer.bytes());
    EXPECT_EQ(reader.ReadBits(code.raw_lengths[0]), code.raw_codes[0]);
    EXPECT_EQ(reader.ReadBits(code.run_lengths[s]), code.run_codes[s]);
    EXPECT_EQ(reader.ReadBits(k), x);
    (void)reader.Close();
  }
}

TEST(FastLosslessPrefixCodeTest, WriterJoinsWordsAcrossThePendingWord) {
  // Words of every length after every pending count read back field by field.
  std::mt19937 rng(5);
  FastLosslessBitWriter writer;
  ASSERT_TRUE(writer.Allocate(testing::Heap(), 4096).ok());
  std::vector<std::pair<uint32_t, uint64_t>> fields;
  for (int i = 0; i < 300; ++i) {
    const uint32_t n = rng() % 57;
    const uint64_t bits = n == 0 ? 0 : ((uint64_t{rng()} << 32 | rng()) >> (64 - n));
    if (i % 3 == 0) {
      writer.Write(n, bits);
    } else {
      writer.WriteWord(n, bits);
      writer.Flush();
    }
    fields.push_back({n, bits});
  }
  writer.ZeroPadToByte();
  BitReader reader(writer.data(), writer.bytes());
  for (const auto& f : fields) EXPECT_EQ(reader.ReadBits(f.first), f.second);
  EXPECT_TRUE(reader.Close().ok());
}

}  // namespace
}  // namespace vog
