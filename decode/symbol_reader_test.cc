// SPDX-License-Identifier: BSD-3-Clause
// Tests of symbol decoding: ANS and prefix-coded round trips, hybrid
// integers, LZ77 copies and their distances, and the single-value queries.
#include "decode/symbol_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "decode/ans_histogram.h"
#include "decode/entropy_code.h"
#include "testing/entropy_test_writer.h"

namespace vog {
namespace {

using ::vog::testing::BitBuilder;
using ::vog::testing::TestCode;
using ::vog::testing::TestHistogram;
using ::vog::testing::TestSymbol;

// Every block comes back filled with 0x88, so that reads of memory the
// reader never wrote show up as 0x88888888.
void* MarkedAlloc(void*, size_t size) {
  void* p = malloc(size);
  if (p != nullptr) memset(p, 0x88, size);
  return p;
}
void MarkedFree(void*, void* p) { free(p); }
const VogMemoryManager kMarkedManager = {nullptr, MarkedAlloc, MarkedFree};

// Per histogram and symbol, the state position of each offset, from the
// decoder's alias tables (their coverage is tested on their own).
std::vector<std::vector<std::vector<uint32_t>>> SlotMaps(const TestCode& code) {
  std::vector<std::vector<std::vector<uint32_t>>> maps;
  if (code.prefix) return maps;
  for (const TestHistogram& h : code.histograms) {
    std::vector<AnsAliasEntry> table(1u << code.log_alpha_size);
    EXPECT_TRUE(InitAnsAliasTable(h.counts, 12, code.log_alpha_size, table.data()).ok());
    std::vector<std::vector<uint32_t>> slots(h.counts.size());
    for (size_t s = 0; s < h.counts.size(); ++s) slots[s].resize(h.counts[s]);
    for (uint32_t r = 0; r < 4096; ++r) {
      const AnsSymbolPosition p = LookupAnsAlias(table.data(), 12 - code.log_alpha_size, r);
      slots[p.symbol][p.offset] = r;
    }
    maps.push_back(slots);
  }
  return maps;
}

struct Decoded {
  std::vector<uint32_t> values;
  bool final_state = false;
  // Bits written less bits consumed (wrapping when reads ran past the end).
  uint64_t bits_left = 0;
  bool in_bounds = false;
};

// How a set without LZ77 is read: through the call that refills before
// every symbol, through the one for a code kind chosen once (which refills
// only where bits are taken), or through the loop-local form in stretches
// that stay clear of the last bytes, the chosen-kind call elsewhere.
enum class NoLz77Read { kRefillFirst, kChosenKind, kLocalStretches };

template <bool kPrefix>
void ReadChosenKind(SymbolReader* sr, const ContextMap& map, const std::vector<size_t>& contexts,
                    bool local_stretches, BitReader* reader, std::vector<uint32_t>* out) {
  size_t done = 0;
  while (done < contexts.size()) {
    const size_t stretch = std::min<size_t>(contexts.size() - done, 1 + done % 9);
    if (local_stretches &&
        reader->FastBytesLeft() > stretch * SymbolReader::kMaxBytesPerInteger + 8) {
      LocalBitReader bits(*reader);
      SymbolReader::LocalNoLz77 local = sr->Local();
      for (size_t i = done; i < done + stretch; ++i) {
        out->push_back(local.ReadHybridInteger<kPrefix>(map[contexts[i]], &bits));
      }
      sr->WriteBack(local);
      bits.WriteBack(reader);
    } else {
      for (size_t i = done; i < done + stretch; ++i) {
        out->push_back(sr->ReadHybridIntegerNoLz77<kPrefix>(map[contexts[i]], reader));
      }
    }
    done += stretch;
  }
}

// Writes header and symbols, then reads `count` integers (with LZ77 when
// the code enables it) from the histograms of `contexts`.
// `max_reads` is the bound given to the reader (it sizes the LZ77 window).
// `cut_bytes` drops that many bytes from the end of the written stream.
Decoded WriteAndRead(const TestCode& code, const std::vector<TestSymbol>& symbols,
                     const std::vector<size_t>& contexts, uint64_t multiplier,
                     uint64_t max_reads = kLz77WindowSize,
                     NoLz77Read how = NoLz77Read::kRefillFirst, size_t cut_bytes = 0) {
  BitBuilder bits;
  testing::WriteTestCodeHeader(code, &bits);
  testing::WriteTestSymbols(code, symbols, SlotMaps(code), &bits);
  const uint64_t total_bits = bits.bits();
  BitReader reader(bits.bytes().data(), bits.bytes().size() - cut_bytes);
  EntropyCodeSet set;
  ContextMap map;
  Decoded out;
  const size_t num_contexts = code.context_map.size() - (code.lz77 ? 1 : 0);
  EXPECT_TRUE(ReadEntropyCodeSet(&kMarkedManager, &reader, num_contexts, &set, &map).ok());
  EXPECT_EQ(code.context_map, map);
  auto symbols_or = SymbolReader::Create(set, &reader, multiplier, max_reads);
  EXPECT_TRUE(symbols_or.ok());
  if (!symbols_or.ok()) return out;
  SymbolReader& sr = symbols_or.value();
  if (code.lz77 || how == NoLz77Read::kRefillFirst) {
    for (size_t c : contexts) {
      out.values.push_back(code.lz77 ? sr.ReadHybridInteger(map[c], &reader)
                                     : sr.ReadHybridIntegerNoLz77(map[c], &reader));
    }
  } else if (sr.UsesPrefixCode()) {
    ReadChosenKind<true>(&sr, map, contexts, how == NoLz77Read::kLocalStretches, &reader,
                         &out.values);
  } else {
    ReadChosenKind<false>(&sr, map, contexts, how == NoLz77Read::kLocalStretches, &reader,
                          &out.values);
  }
  out.final_state = sr.CheckFinalState();
  out.bits_left = total_bits - reader.TotalBitsConsumed();
  out.in_bounds = reader.CheckReadsInBounds().ok();
  EXPECT_TRUE(reader.Close().ok());
  return out;
}

// Random values through random configurations, with ANS (every log
// alphabet size) and with prefix codes: every value and the final state
// come back, and exactly the written bits are consumed.
TEST(SymbolReaderTest, RoundTripsRandomValues) {
  std::mt19937 rng(777);
  int overruns = 0;
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE(trial);
    TestCode code;
    code.prefix = trial % 2 == 0;
    code.log_alpha_size = 5 + (trial / 2) % 4;
    const size_t num_histograms = 1 + rng() % 4;
    const uint32_t alphabet = code.prefix ? 8 + rng() % 300 : 1u << code.log_alpha_size;
    const uint32_t log_alpha_size = code.prefix ? 15 : code.log_alpha_size;
    code.context_map.clear();
    std::vector<uint32_t> max_bits;
    for (size_t h = 0; h < num_histograms; ++h) {
      TestHistogram hist;
      // A configuration with room for at least one token above the split.
      do {
        hist.e = rng() % std::min<uint32_t>(log_alpha_size + 1, 9);
        hist.m = rng() % (hist.e + 1);
        hist.l = rng() % (hist.e - hist.m + 1);
      } while ((1u << hist.e) + (1u << (hist.m + hist.l)) > alphabet);
      if (code.prefix) {
        hist.lengths = testing::RandomCompleteLengths(alphabet, alphabet, rng);
      } else {
        hist.counts.assign(alphabet, 0);
        int32_t left = 4096;
        for (uint32_t s = 0; s < alphabet; ++s) {
          hist.counts[s] = 1 + rng() % 16;
          left -= hist.counts[s];
        }
        hist.counts[rng() % alphabet] += left;
      }
      // Values of up to max_bits bits have tokens inside the alphabet:
      // token(n) = 2^e + ((n - e) << (m + l)) + 2^(m + l) - 1 < alphabet.
      const uint32_t in_token = hist.m + hist.l;
      max_bits.push_back(std::min<uint32_t>(
          31, hist.e + ((alphabet - (1u << hist.e) - (1u << in_token)) >> in_token) + 1));
      code.histograms.push_back(hist);
      code.context_map.push_back(static_cast<uint8_t>(h));
      code.context_map.push_back(static_cast<uint8_t>(h));
    }
    std::vector<TestSymbol> symbols;
    std::vector<size_t> contexts;
    std::vector<uint32_t> expected;
    for (int i = 0; i < 2000; ++i) {
      const size_t context = rng() % code.context_map.size();
      const uint32_t bits = rng() % (max_bits[code.context_map[context]] + 1);
      const uint32_t value = bits == 0 ? 0 : (rng() >> (32 - bits)) | (1u << (bits - 1));
      symbols.push_back(testing::ValueSymbol(code, code.context_map[context], value));
      contexts.push_back(context);
      expected.push_back(value);
    }
    // The same stream cut short, read refilling before every symbol: the
    // zero bits past its end and what they decode to.
    const Decoded cut_first = WriteAndRead(code, symbols, contexts, 0, kLz77WindowSize,
                                           NoLz77Read::kRefillFirst, 5);
    overruns += !cut_first.in_bounds;
    for (NoLz77Read how :
         {NoLz77Read::kRefillFirst, NoLz77Read::kChosenKind, NoLz77Read::kLocalStretches}) {
      SCOPED_TRACE(static_cast<int>(how));
      const Decoded d = WriteAndRead(code, symbols, contexts, 0, kLz77WindowSize, how);
      EXPECT_EQ(expected, d.values);
      EXPECT_TRUE(d.final_state);
      EXPECT_EQ(0u, d.bits_left);
      // Every way of reading takes the same bits past the end of the cut
      // stream, gives the same integers and finds the same overrun.
      const Decoded cut = WriteAndRead(code, symbols, contexts, 0, kLz77WindowSize, how, 5);
      EXPECT_EQ(cut_first.values, cut.values);
      EXPECT_EQ(cut_first.bits_left, cut.bits_left);
      EXPECT_EQ(cut_first.final_state, cut.final_state);
      EXPECT_EQ(cut_first.in_bounds, cut.in_bounds);
    }
  }
  EXPECT_GT(overruns, 0);
}

TEST(SymbolReaderTest, PrefixCodedSetStartsInTheFinalState) {
  TestCode code;
  code.histograms.resize(1);
  code.histograms[0].lengths = {1};  // one symbol, no bits
  BitBuilder bits;
  testing::WriteTestCodeHeader(code, &bits);
  BitReader reader(bits.bytes().data(), bits.bytes().size());
  EntropyCodeSet set;
  ContextMap map;
  ASSERT_TRUE(ReadEntropyCodeSet(&kMarkedManager, &reader, 1, &set, &map).ok());
  EXPECT_EQ(-1, set.single_symbols[0]);
  auto sr = SymbolReader::Create(set, &reader, 0);
  ASSERT_TRUE(sr.ok());
  EXPECT_TRUE(sr.value().CheckFinalState());
  EXPECT_EQ(0u, sr.value().ReadHybridIntegerNoLz77(0, &reader));
  EXPECT_EQ(bits.bits(), reader.TotalBitsConsumed());
  EXPECT_TRUE(reader.Close().ok());
}

// An LZ77 code over prefix codes: histogram 0 holds literals 0..15 and
// length symbols from 16 on (min_symbol 8 + 8), histogram 1 the distances
// with configuration (0, 0, 0) so that distance symbols up to 2^32 - 1 can
// be written. Lengths use (0, 0, 0) too; min_length is 3.
TestCode Lz77Code() {
  TestCode code;
  code.lz77 = true;
  code.min_symbol_selector = 3;
  code.min_symbol_extra = 8;
  code.context_map = {0, 1};
  code.histograms.resize(2);
  code.histograms[0].e = 4;
  code.histograms[0].m = 0;
  code.histograms[0].lengths.assign(64, 6);
  code.histograms[1].e = 0;
  code.histograms[1].m = 0;
  code.histograms[1].lengths.assign(64, 6);
  return code;
}

TEST(SymbolReaderTest, Lz77DistancesAndLengths) {
  struct Case {
    const char* why;
    uint64_t multiplier;
    uint32_t distance_symbol;
    std::vector<uint32_t> expected_copy;
  };
  // Literals 10, 11, 12, 13, 14 come first; each copy has length 3.
  const Case cases[] = {
      {"no multiplier: symbol 1 is distance 2", 0, 1, {13, 14, 13}},
      {"no multiplier: symbol 0 is distance 1", 0, 0, {14, 14, 14}},
      {"multiplier 5: symbol 0 is (0, 1), one row up", 5, 0, {10, 11, 12}},
      {"multiplier 5: symbol 1 is (1, 0), the left neighbour", 5, 1, {14, 14, 14}},
      {"multiplier 1: (-1, 1) computes to 0, raised to 1", 1, 3, {14, 14, 14}},
      {"multiplier 1: (-2, 1) computes to -1, raised to 1", 1, 9, {14, 14, 14}},
      {"multiplier 2: (2, 1) is 4", 2, 8, {11, 12, 13}},
      {"multiplier 5: symbol 120 is distance 1", 5, 120, {14, 14, 14}},
      {"multiplier 5: symbol 121 is distance 2", 5, 121, {13, 14, 13}},
      {"distance 7 beyond the 5 decoded values clamps to 5", 0, 6, {10, 11, 12}},
      // Without special distances, symbol d is distance d + 1; for
      // d = 2^32 - 1 that is 2^32, which clamps to the 5 values decoded. In
      // 32 bits it would wrap to 0 and copy window entries never written.
      {"symbol 2^32 - 1 without multiplier", 0, 0xFFFFFFFFu, {10, 11, 12}},
  };
  const TestCode code = Lz77Code();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<TestSymbol> symbols;
    std::vector<uint32_t> expected;
    for (uint32_t v = 10; v < 15; ++v) {
      symbols.push_back(testing::ValueSymbol(code, 0, v));
      expected.push_back(v);
    }
    testing::AppendCopy(code, 0, 3, c.distance_symbol, &symbols);
    expected.insert(expected.end(), c.expected_copy.begin(), c.expected_copy.end());
    symbols.push_back(testing::ValueSymbol(code, 0, 7));
    expected.push_back(7);
    const Decoded d =
        WriteAndRead(code, symbols, std::vector<size_t>(expected.size(), 0), c.multiplier);
    EXPECT_EQ(expected, d.values);
    EXPECT_EQ(0u, d.bits_left);
    // A window sized for exactly the integers read (16 entries here, with
    // copies reaching back to the first value) reads the same.
    const Decoded bounded = WriteAndRead(code, symbols, std::vector<size_t>(expected.size(), 0),
                                         c.multiplier, expected.size());
    EXPECT_EQ(expected, bounded.values);
    EXPECT_EQ(0u, bounded.bits_left);
  }
}

TEST(SymbolReaderTest, CopyBeforeAnythingDecodedYieldsZeros) {
  const TestCode code = Lz77Code();
  for (uint32_t distance_symbol : {0u, 5u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(distance_symbol);
    std::vector<TestSymbol> symbols;
    // Length 3 + 4: decoded length 4 plus min_length 3.
    testing::AppendCopy(code, 0, 7, distance_symbol, &symbols);
    symbols.push_back(testing::ValueSymbol(code, 0, 9));
    testing::AppendCopy(code, 0, 3, 0, &symbols);
    const std::vector<uint32_t> expected = {0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9};
    EXPECT_EQ(expected, WriteAndRead(code, symbols, std::vector<size_t>(11, 0), 0).values);
    // A window sized for the 11 integers read (16 entries) gives the same.
    EXPECT_EQ(expected, WriteAndRead(code, symbols, std::vector<size_t>(11, 0), 0, 11).values);
  }
}

TEST(SymbolReaderTest, DistancesBeyondTheWindowReadFromTwoToTheTwentyBack) {
  const TestCode code = Lz77Code();
  std::vector<TestSymbol> symbols;
  std::vector<uint32_t> expected;
  const uint32_t n = kLz77WindowSize + 10;
  for (uint32_t i = 0; i < n; ++i) {
    symbols.push_back(testing::ValueSymbol(code, 0, i % 13));
    expected.push_back(i % 13);
  }
  // Distance 2^20 + 6 (symbol 2^20 + 5): reads from n - 2^20 on.
  testing::AppendCopy(code, 0, 4, kLz77WindowSize + 5, &symbols);
  for (uint32_t k = 0; k < 4; ++k) expected.push_back((n - kLz77WindowSize + k) % 13);
  const Decoded d = WriteAndRead(code, symbols, std::vector<size_t>(expected.size(), 0), 0);
  ASSERT_EQ(expected.size(), d.values.size());
  EXPECT_TRUE(std::equal(expected.end() - 8, expected.end(), d.values.end() - 8));
}

// An ANS code with a one-symbol histogram 0 (symbol 3, below the split 16),
// a one-symbol histogram 1 (symbol 20, at or above its split 16) and a
// two-symbol histogram 2.
TEST(SymbolReaderTest, IsSingleValueAndAdvance) {
  TestCode code;
  code.prefix = false;
  code.log_alpha_size = 5;
  code.context_map = {0, 1, 2};
  code.histograms.resize(3);
  code.histograms[0].counts = {0, 0, 0, 4096};
  code.histograms[1].counts.assign(21, 0);
  code.histograms[1].counts[20] = 4096;
  code.histograms[2].counts = {2048, 2048};
  BitBuilder bits;
  testing::WriteTestCodeHeader(code, &bits);
  testing::WriteTestSymbols(code, {}, SlotMaps(code), &bits);
  BitReader reader(bits.bytes().data(), bits.bytes().size());
  EntropyCodeSet set;
  ContextMap map;
  ASSERT_TRUE(ReadEntropyCodeSet(&kMarkedManager, &reader, 3, &set, &map).ok());
  EXPECT_EQ((std::vector<int32_t>{3, 20, -1}), set.single_symbols);
  auto sr_or = SymbolReader::Create(set, &reader, 0);
  ASSERT_TRUE(sr_or.ok());
  SymbolReader& sr = sr_or.value();
  uint32_t value = 0;
  const uint64_t before = reader.TotalBitsConsumed();
  EXPECT_TRUE(sr.IsSingleValueAndAdvance(0, &value, 10));
  EXPECT_EQ(3u, value);
  EXPECT_FALSE(sr.IsSingleValueAndAdvance(1, &value, 10));  // 20 >= split 16
  EXPECT_FALSE(sr.IsSingleValueAndAdvance(2, &value, 10));  // two symbols
  EXPECT_EQ(before, reader.TotalBitsConsumed());
  EXPECT_TRUE(sr.CheckFinalState());
  EXPECT_TRUE(reader.Close().ok());
}

TEST(SymbolReaderTest, IsSingleValueAndAdvanceFillsTheWindow) {
  // ANS with LZ77: histogram 0 has the one symbol 3; histogram 1 (the
  // distance context) the one symbol 0 (distance 1), histogram 2 holds the
  // length symbols 224.. (symbol 224 = length 3).
  TestCode code;
  code.prefix = false;
  code.log_alpha_size = 8;
  code.lz77 = true;
  code.context_map = {0, 2, 1};
  code.histograms.resize(3);
  code.histograms[0].counts = {0, 0, 0, 4096};
  code.histograms[1].counts = {4096};
  code.histograms[2].counts.assign(226, 0);
  code.histograms[2].counts[224] = 2048;
  code.histograms[2].counts[225] = 2048;
  code.histograms[2].e = 8;
  std::vector<TestSymbol> symbols;
  testing::AppendCopy(code, 2, 3, 0, &symbols);
  symbols.push_back({2, 225, 0, 0});  // length 4 (225 - 224 = 1, + 3)
  symbols.push_back({1, 0, 0, 0});
  BitBuilder bits;
  testing::WriteTestCodeHeader(code, &bits);
  testing::WriteTestSymbols(code, symbols, SlotMaps(code), &bits);
  BitReader reader(bits.bytes().data(), bits.bytes().size());
  EntropyCodeSet set;
  ContextMap map;
  ASSERT_TRUE(ReadEntropyCodeSet(&kMarkedManager, &reader, 2, &set, &map).ok());
  auto sr_or = SymbolReader::Create(set, &reader, 0);
  ASSERT_TRUE(sr_or.ok());
  SymbolReader& sr = sr_or.value();
  uint32_t value = 0;
  ASSERT_TRUE(sr.IsSingleValueAndAdvance(0, &value, 2));
  EXPECT_EQ(3u, value);
  // The copies replay the two appended 3s (a copy that read unwritten
  // window entries would give 0x88888888).
  std::vector<uint32_t> copied;
  for (int i = 0; i < 7; ++i) copied.push_back(sr.ReadHybridInteger(map[1], &reader));
  EXPECT_EQ(std::vector<uint32_t>(7, 3), copied);
  EXPECT_TRUE(sr.CheckFinalState());
  EXPECT_TRUE(reader.Close().ok());
  // Prefix codes never answer.
  TestCode prefix = Lz77Code();
  BitBuilder pbits;
  testing::WriteTestCodeHeader(prefix, &pbits);
  BitReader preader(pbits.bytes().data(), pbits.bytes().size());
  EntropyCodeSet pset;
  ASSERT_TRUE(ReadEntropyCodeSet(&kMarkedManager, &preader, 1, &pset, &map).ok());
  auto psr = SymbolReader::Create(pset, &preader, 0);
  ASSERT_TRUE(psr.ok());
  EXPECT_FALSE(psr.value().IsSingleValueAndAdvance(0, &value, 1));
  preader.Close().IgnoreError();
}

// Runs of the previous integer read through the loop-local form and through
// the reader, switching between them at random points (in the middle of a
// copy too): the same integers and the same bits consumed. The stream
// starts with a copy (zeros) and ends with a copy whose length wraps.
TEST(SymbolReaderTest, LocalRleReadsAsTheReader) {
  TestCode code = Lz77Code();
  code.histograms[1].lengths.assign(4, 0);
  code.histograms[1].lengths[1] = 1;  // distance symbol 1: the previous integer
  std::mt19937 rng(5);
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<TestSymbol> symbols;
    const uint32_t first_length = 3 + rng() % 5;
    size_t count = first_length;
    testing::AppendCopy(code, 0, first_length, 1, &symbols);
    for (int i = 0; i < 60; ++i) {
      if (rng() % 3 == 0) {
        const uint32_t length = 3 + rng() % 12;
        testing::AppendCopy(code, 0, length, 1, &symbols);
        count += length;
      } else {
        symbols.push_back(testing::ValueSymbol(code, 0, rng() % 2000));
        ++count;
      }
    }
    // A coded length of 2^32 - 1 wraps to 2 when the minimum length 3 is added.
    testing::AppendCopy(code, 0, 0xFFFFFFFFu + 3u, 1, &symbols);
    count += 40;
    BitBuilder bits;
    testing::WriteTestCodeHeader(code, &bits);
    testing::WriteTestSymbols(code, symbols, SlotMaps(code), &bits);
    bits.Bits(64, 0);  // the local reads load whole words
    std::vector<uint32_t> expected, got;
    uint64_t expected_bits = 0, got_bits = 0;
    for (bool local : {false, true}) {
      BitReader reader(bits.bytes().data(), bits.bytes().size());
      EntropyCodeSet set;
      ContextMap map;
      ASSERT_TRUE(ReadEntropyCodeSet(&kMarkedManager, &reader, 1, &set, &map).ok());
      auto sr = SymbolReader::Create(set, &reader, 7, 64 << (trial % 2));
      ASSERT_TRUE(sr.ok());
      ASSERT_TRUE(sr.value().UsesOnlyRleCopies());
      std::vector<uint32_t>& out = local ? got : expected;
      size_t done = 0;
      while (done < count) {
        const size_t stretch = std::min<size_t>(count - done, 1 + rng() % 9);
        if (local && rng() % 4 != 0) {
          ASSERT_GT(reader.FastBytesLeft(), stretch * SymbolReader::kMaxBytesPerInteger + 8);
          LocalBitReader local_bits(reader);
          SymbolReader::LocalRle rle = sr.value().MakeLocalRle();
          for (size_t i = 0; i < stretch; ++i) {
            out.push_back(rle.ReadHybridInteger(map[0], &local_bits));
          }
          sr.value().WriteBack(rle);
          local_bits.WriteBack(&reader);
        } else {
          for (size_t i = 0; i < stretch; ++i) {
            out.push_back(sr.value().ReadHybridInteger(map[0], &reader));
          }
        }
        done += stretch;
      }
      (local ? got_bits : expected_bits) = reader.TotalBitsConsumed();
      EXPECT_TRUE(reader.Close().ok());
    }
    EXPECT_EQ(expected, got);
    EXPECT_EQ(expected_bits, got_bits);
    // The copy at the start gives zeros; the wrapped one gives a 0 of its
    // own, then the last integer again.
    ASSERT_EQ(expected.size(), count);
    EXPECT_EQ(0u, expected[0]);
  }
}

TEST(SymbolReaderTest, UsesOnlyRleCopies) {
  struct Case {
    const char* why;
    uint32_t distance_e;
    uint32_t distance_symbol;
    uint64_t multiplier;
    bool lz77;
    bool expected;
  };
  const Case cases[] = {
      {"one-symbol code for distance symbol 1, split 1", 0, 1, 7, true, true},
      {"distance symbol 0 is one row up", 0, 0, 7, true, false},
      {"split 16: symbol 1 could need extra bits elsewhere", 4, 1, 7, true, false},
      {"no multiplier: symbol 1 is distance 2", 0, 1, 0, true, false},
      {"no LZ77 window", 0, 1, 7, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TestCode code;
    code.lz77 = c.lz77;
    code.context_map = {0, 1};
    code.histograms.resize(2);
    code.histograms[0].lengths.assign(256, 8);
    code.histograms[1].e = c.distance_e;
    code.histograms[1].m = 0;
    code.histograms[1].lengths.assign(4, 0);
    code.histograms[1].lengths[c.distance_symbol] = 1;
    BitBuilder bits;
    testing::WriteTestCodeHeader(code, &bits);
    BitReader reader(bits.bytes().data(), bits.bytes().size());
    EntropyCodeSet set;
    ContextMap map;
    ASSERT_TRUE(ReadEntropyCodeSet(&kMarkedManager, &reader, c.lz77 ? 1 : 2, &set, &map).ok());
    auto sr = SymbolReader::Create(set, &reader, c.multiplier);
    ASSERT_TRUE(sr.ok());
    EXPECT_EQ(c.expected, sr.value().UsesOnlyRleCopies());
    reader.Close().IgnoreError();
  }
}

TEST(SymbolReaderTest, WindowAllocationFailureIsReported) {
  const TestCode code = Lz77Code();
  BitBuilder bits;
  testing::WriteTestCodeHeader(code, &bits);
  BitReader reader(bits.bytes().data(), bits.bytes().size());
  EntropyCodeSet set;
  ContextMap map;
  ASSERT_TRUE(ReadEntropyCodeSet(&kMarkedManager, &reader, 1, &set, &map).ok());
  const VogMemoryManager failing = {nullptr, [](void*, size_t) -> void* { return nullptr; },
                                    MarkedFree};
  set.memory_manager = &failing;
  EXPECT_FALSE(SymbolReader::Create(set, &reader, 0).ok());
  reader.Close().IgnoreError();
}

}  // namespace
}  // namespace vog
