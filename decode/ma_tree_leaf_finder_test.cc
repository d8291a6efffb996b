// SPDX-License-Identifier: BSD-3-Clause
// The leaf finder against the tree walk: random trees of each mask width,
// property values at and around every split value, the row splits, the run
// form for difference trees, and the trees it must refuse.
#include "decode/ma_tree_leaf_finder.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "testing/random_ma_tree.h"

namespace vog {
namespace {

using testing::LeafNode;
using testing::SplitNode;

// Leaves are told apart by their context (each leaf of a random tree has its
// own) and predictor.
void ExpectSameLeaf(const FlatMaTreeNode& walked, const MaTreeLeafFinder::Leaf& found) {
  EXPECT_EQ(walked.child, found.histogram);
  EXPECT_EQ(walked.predictor(), found.predictor);
  EXPECT_EQ(walked.offset(), found.offset);
  EXPECT_EQ(walked.multiplier(), found.multiplier);
}

template <size_t kWords>
const MaTreeLeafFinder::Leaf& Find(const MaTreeLeafFinder& finder, const int32_t* p) {
  return finder.FindLeaf<kWords>(p);
}

const MaTreeLeafFinder::Leaf& FindAnyWidth(const MaTreeLeafFinder& finder, const int32_t* p) {
  switch (finder.words()) {
    case 1: return Find<1>(finder, p);
    case 2: return Find<2>(finder, p);
    case 4: return Find<4>(finder, p);
    default: return Find<8>(finder, p);
  }
}

// Values that sit on, just above and just below the tree's split values,
// and the extremes.
std::vector<int32_t> InterestingValues(const FlatMaTree& flat) {
  std::vector<int32_t> values = {std::numeric_limits<int32_t>::min(), -1, 0, 1,
                                 std::numeric_limits<int32_t>::max()};
  for (const FlatMaTreeNode& node : flat.nodes) {
    if (node.IsLeaf()) continue;
    for (int32_t v : {node.splitval0, node.splitval_left, node.splitval_right}) {
      for (int64_t d = -1; d <= 1; ++d) {
        const int64_t near = int64_t{v} + d;
        if (near >= INT32_MIN && near <= INT32_MAX) values.push_back(static_cast<int32_t>(near));
      }
    }
  }
  return values;
}

// A random tree of `options` with more than `leaves` leaves.
MaTree RandomTreeWithMoreLeavesThan(const testing::RandomTreeOptions& options, size_t leaves,
                                    std::mt19937* rng) {
  while (true) {
    MaTree tree = testing::RandomMaTree(options, rng);
    size_t count = 0;
    for (const MaTreeNode& node : tree) count += node.property < 0;
    if (count > leaves) return tree;
  }
}

// Rows drawn from `values` (properties 0 and 1 are 1 and 2), in each of
// them samples whose properties 3 .. 15 are drawn from `values` too:
// check(properties) for each.
template <typename Check>
void ForRandomSamples(MaTreeLeafFinder* finder, const std::vector<int32_t>& values, int rows,
                      int samples, std::mt19937* rng, Check&& check) {
  std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
  for (int row = 0; row < rows; ++row) {
    const int32_t y = values[pick(*rng)];
    finder->StartRow(y);
    for (int sample = 0; sample < samples; ++sample) {
      int32_t p[kNumNonReferenceProperties] = {1, 2, y};
      for (size_t i = 3; i < kNumNonReferenceProperties; ++i) p[i] = values[pick(*rng)];
      check(p);
    }
  }
}

TEST(MaTreeLeafFinderTest, RandomTreesFindTheLeafTheWalkReaches) {
  std::mt19937 rng(7);
  // Split counts that give each mask width (1, 2, 4 and 8 words of leaves).
  const size_t kSplits[] = {3, 40, 63, 64, 100, 127, 128, 200, 255, 256, 400, 511};
  size_t widths_seen[9] = {};
  for (size_t max_splits : kSplits) {
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(::testing::Message() << max_splits << " splits, round " << round);
      testing::RandomTreeOptions options;
      options.max_splits = max_splits;
      options.properties = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
      // Wide split values with up to four words; eight-word masks of every
      // value of 13 properties that far apart would pass the table limit.
      const bool wide = round % 2 == 1 && max_splits < 256;
      options.split_lo = wide ? -300 : -40;
      options.split_hi = wide ? 300 : 40;
      const MaTree tree = testing::RandomMaTree(options, &rng);
      const FlatMaTree flat = FilterMaTreeForChannel(tree, 1, 2);
      MaTreeLeafFinder finder;
      ASSERT_TRUE(finder.Build(flat.nodes));
      ++widths_seen[finder.words()];
      ForRandomSamples(&finder, InterestingValues(flat), 8, 300, &rng, [&](const int32_t* p) {
        ExpectSameLeaf(WalkFlatMaTree(flat.nodes.data(), p), FindAnyWidth(finder, p));
      });
    }
  }
  EXPECT_GT(widths_seen[1], 0u);
  EXPECT_GT(widths_seen[2], 0u);
  EXPECT_GT(widths_seen[4], 0u);
  EXPECT_GT(widths_seen[8], 0u);
}

template <size_t kWords>
void ExpectRunFormMatches(const MaTreeLeafFinder& finder, const FlatMaTree& flat,
                          const std::vector<int32_t>& values, std::mt19937* rng) {
  std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
  constexpr size_t kCount = 37;
  int32_t p11[kCount], p12[kCount];
  for (size_t i = 0; i < kCount; ++i) p11[i] = values[pick(*rng)], p12[i] = values[pick(*rng)];
  uint64_t masks[kCount * kWords];
  finder.FillRunMasks<kWords>(p11, p12, kCount, masks);
  for (size_t i = 0; i < kCount; ++i) {
    int32_t p[kNumNonReferenceProperties] = {};
    p[9] = values[pick(*rng)];
    p[10] = values[pick(*rng)];
    p[11] = p11[i];
    p[12] = p12[i];
    p[15] = values[pick(*rng)];
    ExpectSameLeaf(WalkFlatMaTree(flat.nodes.data(), p),
                   finder.FindLeafInRun<kWords>(masks + i * kWords, p[9], p[10], p[15]));
  }
}

TEST(MaTreeLeafFinderTest, RunFormOfDifferenceTreesFindsTheSameLeaf) {
  std::mt19937 rng(11);
  for (size_t max_splits : {5, 90, 220, 450}) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(::testing::Message() << max_splits << " splits, round " << round);
      testing::RandomTreeOptions options;
      options.max_splits = max_splits;
      options.properties = {9, 10, 11, 12, 15};
      options.predictors = {5, 6};
      options.split_lo = -260;
      options.split_hi = 260;
      const MaTree tree = testing::RandomMaTree(options, &rng);
      const FlatMaTree flat = FilterMaTreeForChannel(tree, 0, 0);
      MaTreeLeafFinder finder;
      ASSERT_TRUE(finder.Build(flat.nodes));
      ASSERT_TRUE(finder.TestsOnlyDifferences());
      finder.StartRow(5);
      const std::vector<int32_t> values = InterestingValues(flat);
      switch (finder.words()) {
        case 1: ExpectRunFormMatches<1>(finder, flat, values, &rng); break;
        case 2: ExpectRunFormMatches<2>(finder, flat, values, &rng); break;
        case 4: ExpectRunFormMatches<4>(finder, flat, values, &rng); break;
        default: ExpectRunFormMatches<8>(finder, flat, values, &rng); break;
      }
    }
  }
}

// The flat table against the walk: random trees over a few properties (the
// row among them), narrow and wide split values, every mask width up to the
// table's 256 leaves; the index built from each property's part (as the
// difference runs build it from 11 and 12 first) gives the same leaf too.
TEST(MaTreeLeafFinderTest, FlatTableFindsTheLeafTheWalkReaches) {
  std::mt19937 rng(17);
  struct Set {
    std::vector<int16_t> properties;
    int32_t range;  // split values in [-range, range]
  };
  // Few properties over wide values and more over narrow ones, so that
  // trees of up to 256 leaves fit.
  const Set sets[] = {{{15}, 400},         {{10, 15}, 40},      {{2, 10, 15}, 12},
                      {{3, 4, 14}, 3000},  {{9, 10, 11, 12, 15}, 4}, {{2, 5, 8, 13, 15}, 3}};
  size_t built = 0, widths_seen[9] = {};
  for (size_t max_splits : {2, 20, 70, 130, 255}) {
    for (const Set& set : sets) {
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(::testing::Message() << max_splits << " splits, property " << set.properties[0]
                                          << " first, round " << round);
        testing::RandomTreeOptions options;
        options.max_splits = max_splits;
        options.properties = set.properties;
        options.split_lo = -set.range;
        options.split_hi = set.range;
        // The largest trees are drawn until they have more than 128 leaves.
        const MaTree tree = RandomTreeWithMoreLeavesThan(
            options, max_splits == 255 && set.properties.size() <= 2 ? 128 : 0, &rng);
        const FlatMaTree flat = FilterMaTreeForChannel(tree, 1, 2);
        MaTreeLeafFinder finder;
        // Wide split values of many properties may pass the masks' bound.
        if (!finder.Build(flat.nodes)) continue;
        if (!finder.BuildFlatTable(size_t{1} << 18)) {
          EXPECT_FALSE(finder.has_flat_table());
          continue;
        }
        ASSERT_TRUE(finder.has_flat_table());
        ++built;
        ++widths_seen[finder.words()];
        ForRandomSamples(&finder, InterestingValues(flat), 6, 200, &rng, [&](const int32_t* p) {
          const FlatMaTreeNode& walked = WalkFlatMaTree(flat.nodes.data(), p);
          ExpectSameLeaf(walked, finder.FindLeafFlat(p));
          uint32_t index =
              finder.flat_row_part() + finder.FlatPart(11, p[11]) + finder.FlatPart(12, p[12]);
          for (uint32_t property : {3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15}) {
            index += finder.FlatPart(property, p[property]);
          }
          ExpectSameLeaf(walked, finder.FlatLeaf(index));
        });
      }
    }
  }
  EXPECT_GT(built, 20u);
  EXPECT_GT(widths_seen[1], 0u);
  EXPECT_GT(widths_seen[2], 0u);
  EXPECT_GT(widths_seen[4], 0u);
}

// The flat table is refused past 256 leaves and past its entry bound, and a
// finder built again forgets the table of the tree before.
TEST(MaTreeLeafFinderTest, FlatTableRefusesWhatItCannotHold) {
  std::mt19937 rng(19);
  testing::RandomTreeOptions options;
  options.properties = {10, 15};
  options.split_lo = -500;
  options.split_hi = 500;
  options.max_splits = 400;
  const MaTree tree = RandomTreeWithMoreLeavesThan(options, 256, &rng);
  MaTreeLeafFinder finder;
  ASSERT_TRUE(finder.Build(FilterMaTreeForChannel(tree, 0, 0).nodes));
  EXPECT_FALSE(finder.BuildFlatTable(size_t{1} << 24));
  EXPECT_FALSE(finder.has_flat_table());
  // Two properties of 3 intervals each: 9 entries.
  const MaTree small = {SplitNode(10, 0, 1),  SplitNode(15, 4, 3), SplitNode(10, -5, 5),
                        LeafNode(0),          LeafNode(1),         SplitNode(15, -2, 7),
                        LeafNode(2),          LeafNode(3),         LeafNode(4)};
  ASSERT_TRUE(finder.Build(FilterMaTreeForChannel(small, 0, 0).nodes));
  EXPECT_FALSE(finder.has_flat_table());
  EXPECT_FALSE(finder.BuildFlatTable(8));
  ASSERT_TRUE(finder.BuildFlatTable(9));
  finder.StartRow(0);
  int32_t p[kNumNonReferenceProperties] = {};
  for (int32_t p10 : {-6, -5, 0, 1}) {
    for (int32_t p15 : {-3, -2, 4, 5}) {
      p[10] = p10;
      p[15] = p15;
      EXPECT_EQ(WalkFlatMaTree(FilterMaTreeForChannel(small, 0, 0).nodes.data(), p).child,
                finder.FindLeafFlat(p).histogram);
    }
  }
}

// A small tree worked by hand (a split's first child is taken when the
// property is above the split value):
//   p15 > 30 ? (p9 > 0 ? context 0 : context 1)
//            : (p10 > -8 ? (y > 4 ? context 4 : context 2) : context 3)
TEST(MaTreeLeafFinderTest, HandWorkedTree) {
  const MaTree tree = {SplitNode(15, 30, 1), SplitNode(9, 0, 3),  SplitNode(10, -8, 5),
                       LeafNode(0, 6),       LeafNode(1, 5),      SplitNode(2, 4, 7),
                       LeafNode(3, 6),       LeafNode(4, 5),      LeafNode(2, 6)};
  const FlatMaTree flat = FilterMaTreeForChannel(tree, 0, 0);
  MaTreeLeafFinder finder;
  ASSERT_TRUE(finder.Build(flat.nodes));
  EXPECT_EQ(5u, finder.num_leaves());
  EXPECT_EQ(1u, finder.words());
  struct Case {
    int32_t y, p9, p10, p15;
    uint32_t context;  // worked from the tree above
  };
  const Case kCases[] = {
      {0, 1, 0, 31, 0},       // p15 > 30, p9 > 0
      {0, 0, 0, 31, 1},       // p15 > 30, p9 = 0 is not above 0
      {9, 0, -7, 30, 4},      // p15 = 30 fails; p10 > -8; row 9 > 4
      {4, 0, -7, 30, 2},      // the same in row 4, which is not above 4
      {0, 5, -8, -100, 3},    // p10 = -8 is not above -8
      {0, INT32_MIN, INT32_MAX, INT32_MAX, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "y " << c.y << " p9 " << c.p9 << " p10 " << c.p10
                                      << " p15 " << c.p15);
    finder.StartRow(c.y);
    int32_t p[kNumNonReferenceProperties] = {};
    p[2] = c.y;
    p[9] = c.p9;
    p[10] = c.p10;
    p[15] = c.p15;
    EXPECT_EQ(c.context, finder.FindLeaf<1>(p).histogram);
    EXPECT_EQ(c.context, WalkFlatMaTree(flat.nodes.data(), p).child);
  }
  // The flat table: row (split at 4) × p9 × p10 × p15, two intervals each.
  ASSERT_TRUE(finder.BuildFlatTable());
  for (const Case& c : kCases) {
    finder.StartRow(c.y);
    int32_t p[kNumNonReferenceProperties] = {};
    p[9] = c.p9;
    p[10] = c.p10;
    p[15] = c.p15;
    EXPECT_EQ(c.context, finder.FindLeafFlat(p).histogram);
  }
}

TEST(MaTreeLeafFinderTest, RefusesWhatItCannotHold) {
  std::mt19937 rng(3);
  {
    // More leaves than eight words hold.
    testing::RandomTreeOptions options;
    options.max_splits = 800;
    options.properties = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    options.split_lo = -100;
    options.split_hi = 100;
    const MaTree tree = RandomTreeWithMoreLeavesThan(options, MaTreeLeafFinder::kMaxLeaves, &rng);
    MaTreeLeafFinder finder;
    EXPECT_FALSE(finder.Build(FilterMaTreeForChannel(tree, 0, 0).nodes));
  }
  {
    // A reference property (16 on).
    const MaTree tree = {SplitNode(16, 0, 1), LeafNode(0), LeafNode(1)};
    MaTreeLeafFinder finder;
    EXPECT_FALSE(finder.Build(FilterMaTreeForChannel(tree, 0, 0).nodes));
  }
  {
    // Split values too far apart for a table of every value between them.
    const MaTree tree = {SplitNode(6, 1 << 20, 1), LeafNode(0), SplitNode(6, -(1 << 20), 3),
                         LeafNode(1), LeafNode(2)};
    MaTreeLeafFinder finder;
    EXPECT_FALSE(finder.Build(FilterMaTreeForChannel(tree, 0, 0).nodes));
  }
  {
    // The extremes of the split range are fine when they are few apart.
    const MaTree tree = {SplitNode(6, INT32_MAX - 1, 1), LeafNode(0), LeafNode(1)};
    MaTreeLeafFinder finder;
    ASSERT_TRUE(finder.Build(FilterMaTreeForChannel(tree, 0, 0).nodes));
    finder.StartRow(0);
    int32_t p[kNumNonReferenceProperties] = {};
    p[6] = INT32_MAX;
    EXPECT_EQ(0u, finder.FindLeaf<1>(p).histogram);
    p[6] = INT32_MAX - 1;
    EXPECT_EQ(1u, finder.FindLeaf<1>(p).histogram);
  }
  {
    // A split at the largest value itself: no value passes it.
    const MaTree tree = {SplitNode(6, INT32_MAX, 1), LeafNode(0), LeafNode(1)};
    MaTreeLeafFinder finder;
    ASSERT_TRUE(finder.Build(FilterMaTreeForChannel(tree, 0, 0).nodes));
    finder.StartRow(0);
    for (int32_t v : {INT32_MIN, 0, INT32_MAX - 1, INT32_MAX}) {
      int32_t p[kNumNonReferenceProperties] = {};
      p[6] = v;
      EXPECT_EQ(1u, finder.FindLeaf<1>(p).histogram) << v;
    }
  }
}

}  // namespace
}  // namespace vog
