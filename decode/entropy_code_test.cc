// SPDX-License-Identifier: BSD-3-Clause
// Tests of entropy-code header reading: LZ77 parameters, context maps,
// hybrid-integer configurations and histogram counts.
#include "decode/entropy_code.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/allocator.h"
#include "decode/symbol_reader.h"
#include "testing/counting_memory_manager.h"
#include "testing/diagnostic_capture.h"
#include "testing/entropy_test_writer.h"

namespace vog {
namespace {

using ::vog::testing::BitBuilder;
using ::vog::testing::TestCode;

struct ReadResult {
  Status status = STATUS_OK;
  EntropyCodeSet set;
  ContextMap map;
};
ReadResult Read(const BitBuilder& bits, size_t num_contexts, bool disallow_lz77 = false) {
  static ::vog::testing::CountingMemoryManager manager;
  BitReader reader(bits.bytes().data(), bits.bytes().size());
  ReadResult r;
  r.status =
      ReadEntropyCodeSet(manager.manager(), &reader, num_contexts, &r.set, &r.map, disallow_lz77);
  reader.Close().IgnoreError();
  return r;
}

TEST(EntropyCodeTest, OneContextReadsNoContextMap) {
  // LZ77 off, prefix codes, config e = 15 (no msb/lsb bits), alphabet 1.
  BitBuilder bits;
  bits.Pattern("0 1");
  bits.Bits(4, 15);
  bits.Pattern("0");
  const ReadResult r = Read(bits, 1);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(ContextMap{0}, r.map);
  ASSERT_EQ(1u, r.set.num_histograms());
  EXPECT_EQ(15u, r.set.hybrid_configs[0].split_exponent);
  EXPECT_EQ(0u, r.set.hybrid_configs[0].msb_in_token);
  EXPECT_EQ(32768u, r.set.hybrid_configs[0].split_token);
  EXPECT_EQ(15u, r.set.log_alpha_size);
  EXPECT_FALSE(r.set.lz77.enabled);
  EXPECT_EQ(224u, r.set.lz77.min_symbol);
}

TEST(EntropyCodeTest, Lz77AddsTheDistanceContext) {
  TestCode code;
  code.lz77 = true;
  code.min_symbol_selector = 1;  // 512
  code.min_length_selector = 3;  // 9 + 8 bits
  code.min_length_extra = 200;
  code.length_e = 3;
  code.length_m = 1;
  code.length_l = 1;
  code.context_map = {1, 0};
  code.histograms.resize(2);
  code.histograms[0].lengths = {1};
  code.histograms[1].lengths = {1};
  BitBuilder bits;
  testing::WriteTestCodeHeader(code, &bits);
  const ReadResult r = Read(bits, 1);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ((ContextMap{1, 0}), r.map);
  EXPECT_TRUE(r.set.lz77.enabled);
  EXPECT_EQ(512u, r.set.lz77.min_symbol);
  EXPECT_EQ(209u, r.set.lz77.min_length);
  EXPECT_EQ(3u, r.set.lz77.length_config.split_exponent);
  EXPECT_EQ(8u, r.set.lz77.length_config.split_token);
  EXPECT_EQ(1u, r.set.lz77.length_config.lsb_in_token);
  EXPECT_EQ(0u, r.set.lz77.distance_histogram);
  // The same header where LZ77 is not allowed.
  EXPECT_EQ(STATUS_ERROR, Read(bits, 1, /*disallow_lz77=*/true).status.code());
}

TEST(EntropyCodeTest, SimpleContextMaps) {
  struct Case {
    const char* why;
    std::vector<uint8_t> map;
    bool ok;
  };
  const Case cases[] = {
      {"two histograms", {0, 1, 1, 0}, true},
      {"histogram 1 unused", {0, 2}, false},
      {"histogram 0 unused", {1, 1}, false},
      {"eight histograms", {7, 6, 5, 4, 3, 2, 1, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TestCode code;
    code.context_map = c.map;
    uint8_t largest = 0;
    for (uint8_t h : c.map) largest = std::max(largest, h);
    code.histograms.resize(largest + 1);
    for (auto& h : code.histograms) h.lengths = {1};
    BitBuilder bits;
    testing::WriteTestCodeHeader(code, &bits);
    const ReadResult r = Read(bits, c.map.size());
    EXPECT_EQ(c.ok, r.status.ok());
    if (c.ok) {
      EXPECT_EQ(c.map, r.map);
      EXPECT_EQ(size_t{largest} + 1u, r.set.num_histograms());
    }
  }
  // bits_per_entry 0: every context maps to histogram 0.
  BitBuilder bits;
  bits.Pattern("0 1");
  bits.Bits(2, 0);
  bits.Pattern("1");
  bits.Bits(4, 15);
  bits.Pattern("0");
  const ReadResult r = Read(bits, 5);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(ContextMap(5, 0), r.map);
}

// A nested code for the context map: prefix code over {0, 1, 2} with lengths
// 1, 2, 2, values coded directly (split 16).
TestCode NestedMapCode() {
  TestCode nested;
  nested.histograms.resize(1);
  nested.histograms[0].lengths = {1, 2, 2};
  return nested;
}

TEST(EntropyCodeTest, CodedContextMapWithMoveToFront) {
  // Map 1, 1, 0, 2 is 1, 0, 1, 2 after move-to-front.
  const TestCode nested = NestedMapCode();
  BitBuilder bits;
  bits.Pattern("0");    // LZ77 off
  bits.Pattern("0 1");  // coded context map, move-to-front
  testing::WriteTestCodeHeader(nested, &bits);
  std::vector<testing::TestSymbol> symbols;
  for (uint32_t v : {1, 0, 1, 2}) symbols.push_back(testing::ValueSymbol(nested, 0, v));
  testing::WriteTestSymbols(nested, symbols, {}, &bits);
  bits.Pattern("1");  // prefix codes for the outer code
  for (int h = 0; h < 3; ++h) bits.Bits(4, 15);
  bits.Pattern("0 0 0");
  const ReadResult r = Read(bits, 4);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ((ContextMap{1, 1, 0, 2}), r.map);
  EXPECT_EQ(3u, r.set.num_histograms());
}

TEST(EntropyCodeTest, CodedContextMapRefusals) {
  {
    // Two contexts: the nested code may not use LZ77.
    BitBuilder bits;
    bits.Pattern("0 0 0");
    TestCode nested = NestedMapCode();
    nested.lz77 = true;
    nested.context_map = {0, 0};
    testing::WriteTestCodeHeader(nested, &bits);
    EXPECT_EQ(STATUS_ERROR, Read(bits, 2).status.code());
  }
  {
    // A value above 255: with split exponent 15 every value is its own
    // token, here 300 of a 512-symbol alphabet.
    TestCode nested;
    nested.histograms.resize(1);
    nested.histograms[0].e = 15;
    nested.histograms[0].lengths.assign(512, 9);
    BitBuilder bits;
    bits.Pattern("0 0 0");
    testing::WriteTestCodeHeader(nested, &bits);
    testing::WriteTestSymbols(
        nested, {testing::ValueSymbol(nested, 0, 0), testing::ValueSymbol(nested, 0, 300)}, {},
        &bits);
    EXPECT_EQ(STATUS_ERROR, Read(bits, 2).status.code());
  }
  {
    // A nested ANS code whose stream does not end in the final state: a
    // flat two-symbol distribution started from state 0x12345678.
    TestCode nested;
    nested.prefix = false;
    nested.log_alpha_size = 5;
    nested.histograms.resize(1);
    nested.histograms[0].counts = {2048, 2048};
    BitBuilder bits;
    bits.Pattern("0 0 0");
    testing::WriteTestCodeHeader(nested, &bits);
    bits.Bits(32, 0x12345678);
    bits.Bits(64, 0);
    EXPECT_EQ(STATUS_ERROR, Read(bits, 2).status.code());
  }
}

TEST(EntropyCodeTest, HybridIntegerConfigs) {
  struct Case {
    const char* why;
    uint32_t log_alpha_size;
    const char* bits;  // fields least significant bit first, in reading order
    bool ok;
    HybridIntegerConfig expected;
  };
  const Case cases[] = {
      // split_exponent == log_alpha_size: nothing else is read.
      {"e = L", 8, "0001", true, {8, 256, 0, 0}},
      {"e 4, m 2, l 1 (l in 2 bits)", 8, "0010 010 10", true, {4, 16, 2, 1}},
      {"e 10 above L = 8 is accepted", 8, "0101 0000 0000", true, {10, 1024, 0, 0}},
      {"m 5 > e 4", 8, "0010 101", false, {}},
      {"m 2 + l 3 > e 4", 8, "0010 010 11", false, {}},
      {"e 5 = L = 5", 5, "101", true, {5, 32, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    BitBuilder bits;
    bits.Pattern(c.bits);
    BitReader reader(bits.bytes().data(), bits.bytes().size());
    HybridIntegerConfig config;
    const Status status = ReadHybridIntegerConfig(c.log_alpha_size, &config, &reader);
    EXPECT_EQ(c.ok, status.ok());
    if (c.ok) {
      EXPECT_EQ(bits.bits(), reader.TotalBitsConsumed());
      EXPECT_EQ(c.expected.split_exponent, config.split_exponent);
      EXPECT_EQ(c.expected.split_token, config.split_token);
      EXPECT_EQ(c.expected.msb_in_token, config.msb_in_token);
      EXPECT_EQ(c.expected.lsb_in_token, config.lsb_in_token);
    }
    reader.Close().IgnoreError();
  }
}

TEST(EntropyCodeTest, PrefixHistogramLimits) {
  {
    // Symbol count 2^15 + 32767 + 1 = 65536 > 32768.
    BitBuilder bits;
    bits.Pattern("0 1");
    bits.Bits(4, 15);
    bits.Pattern("1");
    bits.Bits(4, 15);
    bits.Bits(15, 32767);
    EXPECT_EQ(STATUS_ERROR, Read(bits, 1).status.code());
  }
  {
    // Symbol count 32768 is allowed (here a one-symbol simple code).
    BitBuilder bits;
    bits.Pattern("0 1");
    bits.Bits(4, 15);
    bits.Pattern("1");
    bits.Bits(4, 14);
    bits.Bits(14, 32768 - 16384 - 1);
    bits.Bits(2, 1);
    bits.Bits(2, 0);
    bits.Bits(15, 32767);
    EXPECT_TRUE(Read(bits, 1).status.ok());
  }
}

TEST(EntropyCodeTest, TruncatedInputIsInputExhaustedWhereItMayComplete) {
  // Nothing at all: the LZ77 bundle cannot be read.
  EXPECT_EQ(STATUS_INPUT_EXHAUSTED, Read(BitBuilder(), 1).status.code());
  // A complex prefix code cut short.
  TestCode code;
  code.histograms.resize(1);
  code.histograms[0].lengths.assign(40, 0);
  for (int i = 0; i < 32; ++i) code.histograms[0].lengths[i] = 5;
  BitBuilder full;
  testing::WriteTestCodeHeader(code, &full);
  ASSERT_TRUE(Read(full, 1).status.ok());
  BitBuilder cut;
  for (size_t i = 0; i + 40 < full.bits(); ++i) cut.Bits(1, (full.bytes()[i / 8] >> (i % 8)) & 1);
  EXPECT_EQ(STATUS_INPUT_EXHAUSTED, Read(cut, 1).status.code());
}

// A prefix-coded code of three histograms (a complex code, a one-symbol
// alphabet, another complex code) read over every prefix of its bytes with
// one record: each attempt jumps over the codes read whole before, only
// codes that read no bit past the input count as whole, and the set read
// at last has the tables of a read in one piece.
TEST(EntropyCodeTest, PrefixCodesReadWholeAreJumpedOverByLaterAttempts) {
  TestCode code;
  code.context_map = {0, 1, 2, 1};
  code.histograms.resize(3);
  code.histograms[0].lengths.assign(40, 0);
  for (int i = 0; i < 32; ++i) code.histograms[0].lengths[i] = 5;
  code.histograms[1].lengths.assign(1, 0);
  code.histograms[2].lengths.assign(300, 0);
  for (int i = 0; i < 256; ++i) code.histograms[2].lengths[i] = 8;
  BitBuilder full;
  testing::WriteTestCodeHeader(code, &full);
  full.ZeroPadToByte();
  const ReadResult whole = Read(full, 4);
  ASSERT_TRUE(whole.status.ok());

  static ::vog::testing::CountingMemoryManager manager;
  EntropyCodeSet set;
  ContextMap map;
  PrefixCodesRead resume;
  size_t jumps = 0;
  for (size_t n = 0; n <= full.bytes().size(); ++n) {
    SCOPED_TRACE(n);
    const size_t whole_before = resume.ends.size();
    BitReader reader(full.bytes().data(), n);
    Status status = ReadEntropyCodeSet(manager.manager(), &reader, 4, &set, &map, false,
                                       &resume);
    const uint64_t bits = reader.TotalBitsConsumed();
    reader.Close().IgnoreError();
    // A read past the end decoded zeros: the caller asks for more.
    if (bits > uint64_t{n} * 8 && (status.ok() || status.code() == STATUS_ERROR)) {
      status = STATUS_INPUT_EXHAUSTED;
    }
    // Every end noted lies inside the input it was read from.
    for (uint64_t end : resume.ends) EXPECT_LE(end, uint64_t{n} * 8);
    if (whole_before != 0 && !status.ok()) ++jumps;
    if (status.ok()) {
      EXPECT_EQ(n, full.bytes().size());
      EXPECT_LE(bits, full.bits());
      break;
    }
    ASSERT_EQ(STATUS_INPUT_EXHAUSTED, status.code());
  }
  EXPECT_GT(jumps, 10u);
  ASSERT_EQ(3u, resume.ends.size());
  EXPECT_EQ(whole.map, map);
  ASSERT_EQ(whole.set.prefix_tables.size(), set.prefix_tables.size());
  for (size_t h = 0; h < set.prefix_tables.size(); ++h) {
    SCOPED_TRACE(h);
    const std::vector<PrefixCodeEntry>& a = whole.set.prefix_tables[h].entries;
    const std::vector<PrefixCodeEntry>& b = set.prefix_tables[h].entries;
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].bits, b[i].bits);
      EXPECT_EQ(a[i].value, b[i].value);
    }
  }
}

TEST(EntropyCodeTest, AnsSetsAllocateThroughTheManager) {
  ::vog::testing::CountingMemoryManager manager;
  TestCode code;
  code.prefix = false;
  code.log_alpha_size = 6;
  code.context_map = {0, 1};
  code.histograms.resize(2);
  code.histograms[0].counts = {1000, 3096};
  code.histograms[1].counts = {0, 0, 4096};
  BitBuilder bits;
  testing::WriteTestCodeHeader(code, &bits);
  {
    BitReader reader(bits.bytes().data(), bits.bytes().size());
    EntropyCodeSet set;
    ContextMap map;
    ASSERT_TRUE(ReadEntropyCodeSet(manager.manager(), &reader, 2, &set, &map).ok());
    EXPECT_EQ((std::vector<int32_t>{-1, 2}), set.single_symbols);
    EXPECT_EQ(1u, manager.num_live());
    reader.Close().IgnoreError();
  }
  EXPECT_EQ(0u, manager.num_live());
  manager.FailFromAllocation(0);
  BitReader reader(bits.bytes().data(), bits.bytes().size());
  EntropyCodeSet set;
  ContextMap map;
  EXPECT_FALSE(ReadEntropyCodeSet(manager.manager(), &reader, 2, &set, &map).ok());
  reader.Close().IgnoreError();
}

TEST(EntropyCodeTest, AMalformedPrefixCodeFailsWithItsOwnReason) {
  // One context, prefix codes, config e = 15, alphabet 2^2 + 0 + 1 = 5, then
  // a simple code of two 3-bit symbols that are both 3.
  BitBuilder bits;
  bits.Pattern("0 1");
  bits.Bits(4, 15);
  bits.Pattern("1");
  bits.Bits(4, 2);
  bits.Bits(2, 0);
  bits.Bits(2, 1);  // simple
  bits.Bits(2, 1);  // two symbols
  bits.Bits(3, 3);
  bits.Bits(3, 3);
  bits.Bits(16, 0);
  testing::DiagnosticCapture capture;
  EXPECT_EQ(Read(bits, 1).status, STATUS_ERROR);
  // Passed up through the histogram and code readers unchanged: the one
  // reason is the prefix-code reader's own.
  EXPECT_TRUE(capture.ShowsOneFailure("decode/prefix_code.cc", "simple code repeats symbol 3"))
      << capture.Joined();
}

// The bit length of the largest value a histogram can give, from hand-made
// codes: the largest symbol each decodes, through its configuration.
TEST(EntropyCodeTest, HistogramValueBitsFollowTheLargestSymbol) {
  struct Case {
    const char* what;
    TestCode code;
    uint32_t bits;
  };
  auto prefix = [](std::vector<uint8_t> lengths, uint32_t e, uint32_t m, uint32_t l) {
    TestCode code;
    code.histograms.resize(1);
    code.histograms[0].lengths = std::move(lengths);
    code.histograms[0].e = e, code.histograms[0].m = m, code.histograms[0].l = l;
    return code;
  };
  auto ans = [](std::vector<int32_t> counts, uint32_t e, uint32_t m, uint32_t l) {
    TestCode code;
    code.prefix = false;
    code.histograms.resize(1);
    code.histograms[0].counts = std::move(counts);
    code.histograms[0].e = e, code.histograms[0].m = m, code.histograms[0].l = l;
    return code;
  };
  std::vector<uint8_t> two_level = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9};
  std::vector<uint8_t> sparse(41, 0);
  sparse[0] = sparse[1] = sparse[2] = sparse[40] = 2;
  std::vector<uint8_t> single(21, 0);
  single[20] = 1;
  std::vector<int32_t> far(101, 0);
  far[0] = far[100] = 2048;
  std::vector<int32_t> lone(6, 0);
  lone[5] = 4096;
  std::vector<uint8_t> with_copy(231, 0);
  with_copy[0] = with_copy[230] = 1;
  TestCode copies = prefix(with_copy, 4, 2, 0);
  copies.lz77 = true;  // copies start at symbol 224
  copies.context_map = {0, 0};
  const Case cases[] = {
      {"symbols 0 and 1", prefix({1, 1}, 4, 2, 0), 1},
      // Token 20 with 4/2/0: 1 top bit, 2 in the token, 3 raw bits.
      {"one prefix symbol", prefix(single, 4, 2, 0), 6},
      // Token 40 with 4/1/1: 1 + 1 + 1 + (2 + (24 >> 2)) raw bits.
      {"sparse prefix code", prefix(sparse, 4, 1, 1), 11},
      // Symbols 8 and 9 sit in a second-level table.
      {"nine-bit codes", prefix(two_level, 4, 2, 0), 4},
      // Token 100 with 4/2/0: 1 + 2 + (2 + (84 >> 2)) raw bits.
      {"ANS alias table", ans(far, 4, 2, 0), 26},
      // Token 5 with 0/0/0: 1 top bit and 4 raw bits.
      {"one ANS symbol", ans(lone, 0, 0, 0), 5},
      {"LZ77 length symbols", copies, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    BitBuilder bits;
    testing::WriteTestCodeHeader(test.code, &bits);
    const ReadResult r = Read(bits, test.code.lz77 ? 1 : test.code.context_map.size());
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(HistogramValueBits(r.set, 0), test.bits);
    EXPECT_EQ(HistogramValueBits(r.set, 1), 0u);
  }
}

TEST(EntropyCodeTest, Lz77LongestCopyFollowsTheLongestLengthSymbol) {
  auto code_with = [](std::vector<uint8_t> lengths, bool lz77) {
    TestCode code;
    code.lz77 = lz77;  // copies start at symbol 224, lengths add 3
    code.context_map = lz77 ? std::vector<uint8_t>{0, 0} : std::vector<uint8_t>{0};
    code.histograms.resize(1);
    code.histograms[0].lengths = std::move(lengths);
    return code;
  };
  std::vector<uint8_t> token6(231, 0);
  token6[0] = token6[230] = 1;
  std::vector<uint8_t> token32(257, 0);
  token32[0] = token32[256] = 1;
  struct Case {
    const char* what;
    TestCode code;
    uint64_t longest;
  };
  const Case cases[] = {
      {"no LZ77", code_with({1, 1}, false), 0},
      {"no length symbols", code_with({1, 1}, true), 0},
      // Length token 6 with the configuration 0/0/0: a top bit and 5 raw
      // bits, 63 at most, then 3 more.
      {"length token 6", code_with(token6, true), 66},
      // Token 32: 31 raw bits, below 2^32, but 3 more wrap in 32 bits.
      {"length token 32", code_with(token32, true), uint64_t{1} << 32},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    BitBuilder bits;
    testing::WriteTestCodeHeader(test.code, &bits);
    const ReadResult r = Read(bits, 1);
    ASSERT_TRUE(r.status.ok());
    EXPECT_EQ(Lz77LongestCopy(r.set), test.longest);
  }
}

TEST(EntropyCodeTest, InverseMoveToFront) {
  std::vector<uint8_t> values = {0, 0, 3, 0, 1, 255};
  // List 0 1 2 3 ...: 0 -> 0; 0 -> 0; 3 -> 3 (list 3 0 1 2); 0 -> 3;
  // 1 -> 0 (list 0 3 1 2); 255 -> 255.
  InverseMoveToFront(values.data(), values.size());
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 3, 3, 0, 255}), values);
}

}  // namespace
}  // namespace vog
