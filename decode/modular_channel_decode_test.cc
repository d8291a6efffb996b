// Channel decoding: every shortcut against the general path on random
// residuals, with and without an LZ77 window, over random and special trees.
#include "decode/modular_channel_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "testing/modular_test_image.h"
#include "testing/random_ma_tree.h"

namespace vog {
namespace {

using testing::Heap;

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
                  bool prefix = false) {
  Decoded out{MakeImage(sizes), {}, 0};
  FakeSymbols symbols(17, window, single);
  symbols.SetPrefixCode(prefix);
  BitReader br;
  MaTreeLookupTable table;
  for (size_t c = 0; c < sizes.size(); ++c) {
    ChannelDecodeOptions options;
    options.force_general_path = general;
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
