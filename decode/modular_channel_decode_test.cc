// SPDX-License-Identifier: BSD-3-Clause
// Channel decoding: every shortcut against the general path on random
// residuals, with and without an LZ77 window, over random and special trees.
#include "decode/modular_channel_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "decode/entropy_code.h"
#include "decode/symbol_reader.h"
#include "testing/entropy_test_writer.h"
#include "testing/modular_test_image.h"
#include "testing/random_ma_tree.h"

namespace vog {
namespace {

using testing::Heap;
using testing::TestCode;
using testing::TestHistogram;
using testing::TestSymbol;

// A symbol source whose integers depend on the read count and the histogram,
// so that a path reading another histogram or another number of integers
// gives other samples. Histograms listed in `single` always give their one
// value and do not advance the count, as a one-symbol ANS histogram
// consumes nothing.
class FakeSymbols {
 public:
  FakeSymbols(uint64_t seed, bool window, std::vector<int> single = {})
      : seed_(seed), window_(window), single_(std::move(single)) {}

  uint32_t ReadHybridInteger(size_t histogram, BitReader*) { return Next(histogram); }
  template <bool kPrefix>
  uint32_t ReadHybridIntegerNoLz77(size_t histogram, BitReader*) {
    EXPECT_EQ(kPrefix, prefix_);
    return Next(histogram);
  }
  bool UsesPrefixCode() const { return prefix_; }
  void SetPrefixCode(bool prefix) { prefix_ = prefix; }
  bool IsSingleValueAndAdvance(size_t histogram, uint32_t* value, size_t) {
    if (!IsSingle(histogram)) return false;
    *value = SingleValue(histogram);
    return true;
  }
  bool HasWindow() const { return window_; }
  uint64_t reads() const { return count_; }

 private:
  bool IsSingle(size_t h) const {
    for (int s : single_) {
      if (static_cast<size_t>(s) == h) return true;
    }
    return false;
  }
  static uint32_t SingleValue(size_t h) { return static_cast<uint32_t>(3 * h + 1); }
  uint32_t Next(size_t histogram) {
    if (IsSingle(histogram)) return SingleValue(histogram);
    uint64_t z = seed_ + 0x9E3779B97F4A7C15ull * (++count_) + 0xBF58476D1CE4E5B9ull * histogram;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Mostly small residuals, sometimes anything (wrapping is exercised).
    return (z & 0xF00) == 0 ? static_cast<uint32_t>(z >> 32) : static_cast<uint32_t>(z % 64);
  }
  uint64_t seed_;
  bool window_;
  std::vector<int> single_;
  bool prefix_ = false;
  uint64_t count_ = 0;
};

ModularImage MakeImage(const std::vector<std::pair<size_t, size_t>>& sizes) {
  return testing::MakeModularImage(sizes);
}

struct Decoded {
  ModularImage image;
  std::vector<ChannelPath> paths;
  uint64_t reads;
};

// Weighted-predictor parameters other than the defaults, so that the
// general form of the predictor is used.
WeightedPredictorHeader NonDefaultHeader() {
  WeightedPredictorHeader wp_header;
  wp_header.p1 = 9;
  wp_header.p3d = 3;
  wp_header.w[2] = 7;
  return wp_header;
}

Decoded DecodeAll(const MaTree& tree, const std::vector<uint8_t>& context_map,
                  const std::vector<std::pair<size_t, size_t>>& sizes, bool window, bool general,
                  const std::vector<int>& single = {}, uint32_t stream_index = 3,
                  const WeightedPredictorHeader& wp_header = NonDefaultHeader(),
                  bool prefix = false, bool flat_tables = true) {
  Decoded out{MakeImage(sizes), {}, 0};
  FakeSymbols symbols(17, window, single);
  symbols.SetPrefixCode(prefix);
  BitReader br;
  MaTreeLookupTable table;
  for (size_t c = 0; c < sizes.size(); ++c) {
    ChannelDecodeOptions options;
    options.force_general_path = general;
    options.flat_tables = flat_tables;
    ChannelPath path = ChannelPath::kGeneral;
    options.path_taken = &path;
    EXPECT_TRUE(DecodeModularChannel(&symbols, &br, context_map, tree, wp_header, c, stream_index,
                                     &table, &out.image, options)
                    .ok());
    out.paths.push_back(path);
  }
  out.reads = symbols.reads();
  return out;
}

std::vector<uint8_t> ContextMapFor(const MaTree& tree, std::mt19937* rng) {
  size_t leaves = 0;
  for (const MaTreeNode& node : tree) leaves += node.property < 0;
  std::vector<uint8_t> map(leaves);
  for (uint8_t& m : map) m = static_cast<uint8_t>((*rng)() % 5);
  return map;
}

void ExpectSameAsGeneral(const MaTree& tree, const std::vector<uint8_t>& map,
                         const std::vector<std::pair<size_t, size_t>>& sizes, bool window,
                         std::vector<ChannelPath>* paths, const std::vector<int>& single = {},
                         const WeightedPredictorHeader& wp_header = NonDefaultHeader(),
                         bool prefix = false) {
  const Decoded fast = DecodeAll(tree, map, sizes, window, false, single, 3, wp_header, prefix);
  const Decoded general = DecodeAll(tree, map, sizes, window, true, single, 3, wp_header, prefix);
  EXPECT_TRUE(testing::SameSamples(fast.image, general.image));
  EXPECT_EQ(fast.reads, general.reads);
  // The leaf finder's masks where its flat table would do.
  const Decoded masks =
      DecodeAll(tree, map, sizes, window, false, single, 3, wp_header, prefix, false);
  EXPECT_TRUE(testing::SameSamples(masks.image, general.image));
  EXPECT_EQ(masks.reads, general.reads);
  if (paths != nullptr) *paths = fast.paths;
}

const std::vector<std::pair<size_t, size_t>> kSizes = {{13, 9}, {13, 9}, {1, 5}, {9, 1}, {13, 9}, {33, 4}};

TEST(ModularChannelDecodeTest, RandomTreesMatchGeneralPath) {
  std::mt19937 rng(2024);
  testing::RandomTreeOptions options;
  options.properties = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 25};
  for (int trial = 0; trial < 60; ++trial) {
    const MaTree tree = testing::RandomMaTree(options, &rng);
    const std::vector<uint8_t> map = ContextMapFor(tree, &rng);
    for (bool window : {false, true}) ExpectSameAsGeneral(tree, map, kSizes, window, nullptr);
  }
}

TEST(ModularChannelDecodeTest, EachShortcutMatchesGeneralPath) {
  std::mt19937 rng(7);
  struct Case {
    const char* why;
    testing::RandomTreeOptions options;
    size_t max_splits;
    ChannelPath expected;  // For channel 0 (13 × 9), without a window.
  };
  auto opts = [](std::vector<int16_t> properties, std::vector<uint32_t> predictors, bool plain,
                 int32_t lo, int32_t hi) {
    testing::RandomTreeOptions o;
    o.properties = std::move(properties);
    o.predictors = std::move(predictors);
    o.plain_leaves = plain;
    o.split_lo = lo;
    o.split_hi = hi;
    return o;
  };
  const Case cases[] = {
      {"gradient lookup", opts({9}, {5}, true, -30, 30), 12, ChannelPath::kGradientLookup},
      {"gradient lookup with static splits", opts({0, 1, 9}, {5}, true, -3, 3), 12,
       ChannelPath::kGradientLookup},
      {"gradient tree beyond the table", opts({9}, {5}, true, -20000, 20000), 12,
       ChannelPath::kGeneral},
      {"weighted lookup", opts({15}, {6}, true, -300, 300), 12, ChannelPath::kWeightedLookup},
      {"weighted with other properties", opts({3, 15}, {6}, true, -30, 30), 12,
       ChannelPath::kGeneralWeighted},
      {"weighted with the row and differences", opts({2, 9, 12, 15}, {5, 6}, true, -30, 30), 12,
       ChannelPath::kDifferencesWeighted},
      {"weighted split values beyond the table", opts({15}, {6}, true, -9000, 9000), 12,
       ChannelPath::kDifferencesWeighted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::RandomTreeOptions options = c.options;
    options.max_splits = c.max_splits;
    int expected_seen = 0;
    for (int trial = 0; trial < 20; ++trial) {
      const MaTree tree = testing::RandomMaTree(options, &rng);
      if (tree.size() < 5) continue;
      const std::vector<uint8_t> map = ContextMapFor(tree, &rng);
      for (bool window : {false, true}) {
        std::vector<ChannelPath> paths;
        ExpectSameAsGeneral(tree, map, kSizes, window, &paths);
        if (!window && paths[0] == c.expected) ++expected_seen;
      }
    }
    EXPECT_GT(expected_seen, 0);
  }
}

TEST(ModularChannelDecodeTest, SingleLeafPaths) {
  struct Case {
    const char* why;
    uint32_t predictor;
    int64_t offset;
    uint32_t multiplier;
    std::vector<int> single;
    ChannelPath expected;
  };
  const Case cases[] = {
      {"zero predictor, one value", 0, -5, 4, {2}, ChannelPath::kSingleValue},
      {"zero predictor", 0, 7, 2, {}, ChannelPath::kSingleLeafZero},
      {"gradient", 5, 0, 1, {}, ChannelPath::kSingleLeafGradient},
      {"gradient with an offset", 5, 1, 1, {}, ChannelPath::kLeafFinderRuns},
      {"weighted alone", 6, 0, 1, {}, ChannelPath::kWeightedLookup},
      {"north", 2, 0, 3, {}, ChannelPath::kGeneral},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    MaTree tree(1);
    tree[0].predictor = c.predictor;
    tree[0].offset = c.offset;
    tree[0].multiplier = c.multiplier;
    std::vector<ChannelPath> paths;
    ExpectSameAsGeneral(tree, {2}, kSizes, false, &paths, c.single);
    EXPECT_EQ(paths[0], c.expected);
  }
}

TEST(ModularChannelDecodeTest, RowPathsMatchThePerSamplePath) {
  // Widths around the interior bounds of the row paths (2 edge columns on
  // each side, the weighted lookup from width 9 on) and heights that reach
  // the interior rows.
  const std::vector<std::pair<size_t, size_t>> sizes = {{40, 7}, {5, 5}, {4, 6}, {9, 4}, {8, 3},
                                                        {3, 8}, {1, 6}, {2, 2}, {40, 7}, {140, 4}};
  std::mt19937 rng(99);
  struct Case {
    const char* why;
    std::vector<int16_t> properties;
    std::vector<uint32_t> predictors;
    // The first path is one that some channel must take.
    std::vector<ChannelPath> allowed;
    size_t max_splits = 20;
  };
  const Case cases[] = {
      {"every predictor, no weighted property", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
       {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13},
       {ChannelPath::kGeneral, ChannelPath::kGradientLookup, ChannelPath::kLeafFinderRuns}},
      {"weighted property and predictor mixed with others",
       {2, 3, 6, 9, 13, 15},
       {1, 4, 5, 6, 13},
       {ChannelPath::kGeneral, ChannelPath::kGeneralWeighted, ChannelPath::kGradientLookup,
        ChannelPath::kDifferencesWeighted, ChannelPath::kLeafFinderRuns}},
      // Every property the runs share and every one that changes with W,
      // with and without the weighted predictor.
      {"every property, gradient and weighted predictors",
       {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       {5, 6},
       {ChannelPath::kLeafFinderRuns, ChannelPath::kGeneralWeighted,
        ChannelPath::kDifferencesWeighted, ChannelPath::kGradientLookup,
        ChannelPath::kWeightedLookup, ChannelPath::kGeneral},
       40},
      {"every property but the weighted error, gradient predictor",
       {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
       {5},
       {ChannelPath::kLeafFinderRuns, ChannelPath::kGradientLookup},
       90},
      {"weighted only", {15}, {6},
       {ChannelPath::kDifferencesWeighted, ChannelPath::kWeightedLookup}},
      {"reference properties", {16, 17, 19, 22, 9, 15}, {5, 6, 2},
       {ChannelPath::kPerSample, ChannelPath::kGradientLookup}},
      {"differences and the weighted error, gradient and weighted predictors",
       {9, 10, 11, 12, 15},
       {5, 6},
       {ChannelPath::kDifferencesWeighted, ChannelPath::kGradientLookup,
        ChannelPath::kWeightedLookup, ChannelPath::kGeneral, ChannelPath::kLeafFinderRuns}},
      // Trees with more leaves than one word of the leaf finder's masks.
      {"large difference trees",
       {2, 9, 10, 11, 12, 15},
       {5, 6},
       {ChannelPath::kDifferencesWeighted, ChannelPath::kGradientLookup,
        ChannelPath::kWeightedLookup, ChannelPath::kGeneral, ChannelPath::kLeafFinderRuns},
       180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::RandomTreeOptions options;
    options.properties = c.properties;
    options.predictors = c.predictors;
    options.split_lo = -40;
    options.split_hi = 40;
    options.max_splits = c.max_splits;
    bool first_taken = false;
    for (int trial = 0; trial < 30; ++trial) {
      const MaTree tree = testing::RandomMaTree(options, &rng);
      const std::vector<uint8_t> map = ContextMapFor(tree, &rng);
      // Every other trial with the default weighted-predictor parameters,
      // which the row paths take as constants; every third with prefix
      // codes, which the paths read without asking per sample.
      const WeightedPredictorHeader wp_header =
          trial % 2 == 0 ? NonDefaultHeader() : WeightedPredictorHeader();
      ASSERT_EQ(WeightedPredictorRows::HasDefaultParameters(wp_header), trial % 2 == 1);
      const bool prefix = trial % 3 == 0;
      for (bool window : {false, true}) {
        std::vector<ChannelPath> paths;
        ExpectSameAsGeneral(tree, map, sizes, window, &paths, {}, wp_header, prefix);
        for (size_t i = 0; i < paths.size(); ++i) {
          if (tree.size() == 1) continue;  // Single leaves have paths of their own.
          EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), paths[i]), c.allowed.end())
              << "channel " << i << " path " << static_cast<int>(paths[i]);
          first_taken |= paths[i] == c.allowed[0];
        }
      }
    }
    EXPECT_TRUE(first_taken);
  }
}

// Single gradient leaves over prefix-coded streams written field by field
// and read by the real symbol reader: codes of up to 15 bits (past the
// residual table's window), raw bits of up to 24, hybrid configurations with
// low bits, a code of one symbol (no bits at all), and runs of the previous
// integer (the only LZ77 copies the table path keeps), some long enough to
// cross a whole channel and the last one going past the last channel. The
// shortcut and the general path give the same samples, consume the same bits
// and leave the reader where the integers after the channels read the same.
TEST(ModularChannelDecodeTest, GradientTablePathReadsAsTheReader) {
  const std::vector<std::pair<size_t, size_t>> sizes = {{70, 70}, {3, 5}, {64, 65}, {100, 41}};
  size_t total = 0;
  for (const auto& s : sizes) total += s.first * s.second;
  constexpr size_t kTail = 50;
  struct Case {
    const char* why;
    bool lz77;
    uint32_t e, m, l;
    bool one_symbol;
  };
  const Case cases[] = {
      {"codes of up to 15 bits", false, 4, 2, 0, false},
      {"low bits in the configuration", false, 3, 1, 1, false},
      {"every value past 0 with raw bits", false, 0, 0, 0, false},
      {"one-symbol code", false, 4, 2, 0, true},
      {"runs of the previous integer", true, 4, 2, 0, false},
      {"runs, low bits in the configuration", true, 2, 1, 1, false},
      {"runs window, one-symbol code", true, 4, 2, 0, true},
  };
  std::mt19937 rng(23);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TestCode code;
    code.lz77 = c.lz77;
    code.histograms.resize(c.lz77 ? 2 : 1);
    code.context_map = c.lz77 ? std::vector<uint8_t>{0, 1} : std::vector<uint8_t>{0};
    TestHistogram& values = code.histograms[0];
    values.e = c.e;
    values.m = c.m;
    values.l = c.l;
    // Every token of values below 2^25 has a code (the one-symbol code:
    // only the token of 9, which takes raw bits in some configurations).
    const uint32_t value_tokens = testing::SplitValue(c.e, c.m, c.l, (1u << 25) - 1).token + 1;
    const uint32_t length_tokens = c.lz77 && !c.one_symbol ? 16 : 0;
    const uint32_t alphabet = c.lz77 ? code.MinSymbol() + 16 : value_tokens;
    if (c.one_symbol) {
      values.lengths.assign(alphabet, 0);
      values.lengths[testing::SplitValue(c.e, c.m, c.l, 9).token] = 1;
    } else {
      std::vector<uint32_t> used;
      for (uint32_t t = 0; t < value_tokens; ++t) used.push_back(t);
      for (uint32_t t = 0; t < length_tokens; ++t) used.push_back(code.MinSymbol() + t);
      const std::vector<uint8_t> lengths =
          testing::RandomCompleteLengths(used.size(), used.size(), rng);
      values.lengths.assign(alphabet, 0);
      for (size_t i = 0; i < used.size(); ++i) values.lengths[used[i]] = lengths[i];
    }
    if (c.lz77) {
      // Distance symbol 1 alone: the previous integer.
      code.histograms[1].e = 0;
      code.histograms[1].m = 0;
      code.histograms[1].lengths.assign(4, 0);
      code.histograms[1].lengths[1] = 1;
    }
    std::vector<TestSymbol> symbols;
    size_t count = 0;
    while (count < total + kTail) {
      // Enough literals that most rows fit the table path's bound on the
      // bytes a row may take.
      const uint32_t r = rng() % 1000;
      if (c.lz77 && !c.one_symbol && r < 40) {
        // Mostly short runs, some longer than a channel.
        const uint32_t length = r < 3 ? 3000 + rng() % 5000 : 3 + rng() % 60;
        testing::AppendCopy(code, 0, length, 1, &symbols);
        count += length;
        continue;
      }
      uint32_t v = 9;
      if (!c.one_symbol) {
        v = r < 800 ? rng() % 16 : r < 950 ? rng() % 1000 : rng() % (1u << 25);
      }
      symbols.push_back(testing::ValueSymbol(code, 0, v));
      ++count;
    }
    testing::BitBuilder bits;
    testing::WriteTestCodeHeader(code, &bits);
    testing::WriteTestSymbols(code, symbols, {}, &bits);
    bits.Bits(64, 0);
    const MaTree tree = {testing::LeafNode(0, 5)};
    struct Result {
      ModularImage image;
      uint64_t bits_consumed;
      std::vector<uint32_t> tail;
    };
    std::vector<Result> results;
    for (bool general : {false, true}) {
      BitReader reader(bits.bytes().data(), bits.bytes().size());
      EntropyCodeSet set;
      ContextMap map;
      ASSERT_TRUE(ReadEntropyCodeSet(Heap(), &reader, 1, &set, &map).ok());
      auto sr = SymbolReader::Create(set, &reader, 7);
      ASSERT_TRUE(sr.ok());
      ASSERT_TRUE(sr.value().UsesPrefixCode());
      ASSERT_EQ(c.lz77, sr.value().HasWindow());
      if (c.lz77) {
        ASSERT_TRUE(sr.value().UsesOnlyRleCopies());
      }
      Result result{MakeImage(sizes), 0, {}};
      MaTreeLookupTable table;
      for (size_t ch = 0; ch < sizes.size(); ++ch) {
        ChannelDecodeOptions options;
        options.force_general_path = general;
        ChannelPath path = ChannelPath::kGeneral;
        options.path_taken = &path;
        ASSERT_TRUE(DecodeModularChannel(&sr.value(), &reader, {0}, tree, WeightedPredictorHeader(),
                                         ch, 0, &table, &result.image, options)
                        .ok());
        EXPECT_EQ(path, general ? ChannelPath::kPerSample : ChannelPath::kSingleLeafGradient);
      }
      for (size_t i = 0; i < kTail; ++i) {
        result.tail.push_back(sr.value().ReadHybridInteger(map[0], &reader));
      }
      result.bits_consumed = reader.TotalBitsConsumed();
      EXPECT_TRUE(reader.Close().ok());
      results.push_back(std::move(result));
    }
    EXPECT_TRUE(testing::SameSamples(results[0].image, results[1].image));
    EXPECT_EQ(results[0].bits_consumed, results[1].bits_consumed);
    EXPECT_EQ(results[0].tail, results[1].tail);
  }
}

TEST(ModularChannelDecodeTest, SingleValueFillsTheChannel) {
  MaTree tree(1);
  tree[0].offset = -5;
  tree[0].multiplier = 4;
  const Decoded d = DecodeAll(tree, {2}, {{4, 3}}, false, false, {2});
  // Histogram 2 gives 7, unpacked -4: -5 + 4 × -4 = -21, with no read.
  EXPECT_EQ(d.reads, 0u);
  for (size_t y = 0; y < 3; ++y) {
    for (size_t x = 0; x < 4; ++x) EXPECT_EQ(d.image.channels[0].Row(y)[x], -21);
  }
}

TEST(ModularChannelDecodeTest, EmptyChannelsReadNothingAndBadContextsFail) {
  MaTree tree(1);
  const Decoded d = DecodeAll(tree, {0}, {{0, 4}, {5, 0}}, false, false);
  EXPECT_EQ(d.reads, 0u);
  ModularImage image = MakeImage({{2, 2}});
  FakeSymbols symbols(1, false);
  BitReader br;
  MaTreeLookupTable table;
  // Leaf context 0 with an empty context map.
  EXPECT_FALSE(DecodeModularChannel(&symbols, &br, {}, tree, WeightedPredictorHeader(), 0, 0,
                                    &table, &image)
                   .ok());
}

}  // namespace
}  // namespace vog
