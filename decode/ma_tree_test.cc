// SPDX-License-Identifier: BSD-3-Clause
// MA trees: validation limits, the flat form against the full tree, and the
// lookup table against the walk.
#include "decode/ma_tree.h"

#include <gtest/gtest.h>

#include <random>

#include "testing/random_ma_tree.h"

namespace vog {
namespace {

MaTreeNode Split(int16_t property, int32_t splitval, uint32_t lchild) {
  return testing::SplitNode(property, splitval, lchild);
}
MaTreeNode Leaf(uint32_t context, uint32_t predictor = 0) {
  return testing::LeafNode(context, predictor);
}

TEST(MaTreeValidateTest, SplitRanges) {
  struct Case {
    const char* why;
    MaTree tree;
    bool ok;
  };
  const Case cases[] = {
      {"one leaf", {Leaf(0)}, true},
      {"2^31 - 1 at the root: nothing is above it", {Split(2, INT32_MAX, 1), Leaf(0), Leaf(1)}, false},
      {"-2^31 at the root", {Split(2, INT32_MIN, 1), Leaf(0), Leaf(1)}, true},
      {"left child repeats the parent's value",
       {Split(3, 5, 1), Split(3, 5, 3), Leaf(0), Leaf(1), Leaf(2)},
       false},
      {"left child above the parent's value",
       {Split(3, 5, 1), Split(3, 6, 3), Leaf(0), Leaf(1), Leaf(2)},
       true},
      {"right child repeats the parent's value",
       {Split(3, 5, 1), Leaf(0), Split(3, 5, 3), Leaf(1), Leaf(2)},
       false},
      {"right child below the parent's value",
       {Split(3, 5, 1), Leaf(0), Split(3, 4, 3), Leaf(1), Leaf(2)},
       true},
      {"other properties pass unchanged",
       {Split(3, 5, 1), Split(4, 5, 3), Leaf(0), Leaf(1), Leaf(2)},
       true},
      {"child before its parent", {Split(2, 0, 0), Leaf(0), Leaf(1)}, false},
      {"child past the end", {Split(2, 0, 2), Leaf(0), Leaf(1)}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidateMaTree(c.tree).ok(), c.ok) << c.why;
}

// A chain of splits, each one deeper: the left child is the next split.
MaTree Chain(size_t depth, int16_t property) {
  // Splits 0..depth-1 first, each with the next split on its left; then
  // the deepest split's left leaf and the right leaves in order.
  MaTree out;
  for (size_t d = 0; d < depth; ++d) {
    MaTreeNode node = Split(property, static_cast<int32_t>(d), 0);
    node.lchild = static_cast<uint32_t>(d + 1 < depth ? d + 1 : depth);
    node.rchild = static_cast<uint32_t>(depth + 1 + d);
    out.push_back(node);
  }
  out.push_back(Leaf(0));  // Left of the deepest split.
  for (size_t d = 0; d < depth; ++d) out.push_back(Leaf(static_cast<uint32_t>(d + 1)));
  return out;
}

TEST(MaTreeValidateTest, DepthLimit) {
  // Leaves of a chain of 2048 splits sit at depth 2048; one more split fails.
  EXPECT_TRUE(ValidateMaTree(Chain(2048, 2)).ok());
  EXPECT_FALSE(ValidateMaTree(Chain(2049, 2)).ok());
}

TEST(MaTreeValidateTest, WideTreeOfManyPropertiesIsWalkedWhole) {
  // 2^19 splits; copying 256 ranges per node would take gigabytes, the undo
  // stack takes depth × properties. Each level tests its own property (255
  // at the top, so the range vectors have 256 entries), so every node is
  // valid and the whole tree is walked.
  MaTree tree;
  size_t to_decode = 1;
  while (to_decode > 0) {
    if (tree.size() < (1u << 19)) {
      const size_t depth = 63 - static_cast<size_t>(__builtin_clzll(tree.size() + 1));
      tree.push_back(Split(static_cast<int16_t>(255 - depth), 0, 0));
      tree.back().lchild = static_cast<uint32_t>(tree.size() - 1 + to_decode);
      tree.back().rchild = tree.back().lchild + 1;
      ++to_decode;
    } else {
      tree.push_back(Leaf(0));
      --to_decode;
    }
  }
  EXPECT_TRUE(ValidateMaTree(tree).ok());
  // A repeated split value deep on the left side is still found.
  tree[tree.size() / 2 - 1].property = 255;
  tree[tree.size() / 2 - 1].splitval = 0;
  const size_t node = tree.size() / 2 - 1;
  // Its ancestors include the root (property 255, value 0): the node lies on
  // the root's left or right side, where 0 is outside the range either way.
  EXPECT_FALSE(ValidateMaTree(tree).ok()) << node;
}

TEST(FlatMaTreeTest, StaticSplitsResolvePerChannel) {
  const MaTree tree = {Split(0, 0, 1), Leaf(0, 5), Leaf(1, 2)};
  for (int32_t channel : {0, 1, 2}) {
    const FlatMaTree flat = FilterMaTreeForChannel(tree, channel, 0);
    ASSERT_EQ(flat.nodes.size(), 1u);
    EXPECT_TRUE(flat.nodes[0].IsLeaf());
    EXPECT_EQ(flat.nodes[0].child, channel > 0 ? 0u : 1u);
    EXPECT_EQ(flat.nodes[0].predictor(), channel > 0 ? 5u : 2u);
  }
}

TEST(FlatMaTreeTest, FlatWalkMatchesFullWalk) {
  std::mt19937 rng(99);
  testing::RandomTreeOptions options;
  options.properties = {0, 1, 2, 3, 6, 7, 9, 15, 16, 19, 22, 27};
  options.max_splits = 60;
  std::uniform_int_distribution<int32_t> value(-50, 50);
  for (int trial = 0; trial < 200; ++trial) {
    const MaTree tree = testing::RandomMaTree(options, &rng);
    const int32_t s0 = value(rng) % 4, s1 = value(rng) % 4;
    const FlatMaTree flat = FilterMaTreeForChannel(tree, s0, s1);
    EXPECT_GE(flat.property_count, 16u);
    EXPECT_EQ((flat.property_count - 16) % 4, 0u);
    std::vector<int32_t> p(flat.property_count + 32, 0);
    for (int sample = 0; sample < 50; ++sample) {
      for (int32_t& v : p) v = value(rng);
      p[0] = s0;
      p[1] = s1;
      const MaTreeNode& full = testing::WalkMaTree(tree, p.data());
      const FlatMaTreeNode& leaf = WalkFlatMaTree(flat.nodes.data(), p.data());
      ASSERT_EQ(leaf.child, full.lchild);
      ASSERT_EQ(leaf.predictor(), full.predictor);
      ASSERT_EQ(leaf.offset(), full.offset);
      ASSERT_EQ(leaf.multiplier(), full.multiplier);
    }
  }
}

TEST(FlatMaTreeTest, Flags) {
  struct Case {
    const char* why;
    MaTree tree;
    bool uses_wp, wp_only, gradient_only;
    size_t property_count;
  };
  const Case cases[] = {
      {"single weighted leaf", {Leaf(0, 6)}, true, true, false, 16},
      {"single gradient leaf", {Leaf(0, 5)}, false, false, true, 16},
      {"split on 15 with gradient leaves", {Split(15, 0, 1), Leaf(0, 5), Leaf(1, 5)}, true, false, false, 16},
      {"split on 9 with gradient leaves", {Split(9, 0, 1), Leaf(0, 5), Leaf(1, 5)}, false, false, true, 16},
      {"split on channel only", {Split(0, 7, 1), Leaf(0, 6), Leaf(1, 6)}, true, true, false, 16},
      {"reference property 17", {Split(17, 0, 1), Leaf(0, 1), Leaf(1, 1)}, false, false, false, 20},
      {"reference property 20", {Split(20, 0, 1), Leaf(0, 1), Leaf(1, 1)}, false, false, false, 24},
  };
  for (const Case& c : cases) {
    const FlatMaTree flat = FilterMaTreeForChannel(c.tree, 0, 0);
    EXPECT_EQ(flat.uses_wp, c.uses_wp) << c.why;
    EXPECT_EQ(flat.wp_only, c.wp_only) << c.why;
    EXPECT_EQ(flat.gradient_only, c.gradient_only) << c.why;
    EXPECT_EQ(flat.property_count, c.property_count) << c.why;
  }
}

TEST(MaTreeLookupTableTest, TableMatchesWalkOnClampedValues) {
  std::mt19937 rng(4);
  testing::RandomTreeOptions options;
  options.properties = {9};
  options.predictors = {5};
  options.plain_leaves = true;
  options.split_lo = -9000;
  options.split_hi = 9000;
  int built = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const MaTree tree = testing::RandomMaTree(options, &rng);
    const FlatMaTree flat = FilterMaTreeForChannel(tree, 0, 0);
    MaTreeLookupTable table;
    if (!BuildMaTreeLookupTable(flat.nodes, &table)) continue;
    ++built;
    int32_t p[16] = {};
    for (int32_t v : {-20000, -8194, -8193, -8192, -8191, -1, 0, 1, 8190, 8191, 8192, 20000}) {
      p[9] = v;
      const int32_t clamped = std::min(std::max(v, -8192), 8191);
      EXPECT_EQ(table.histogram[clamped + 8192], WalkFlatMaTree(flat.nodes.data(), p).child) << v;
    }
    for (int sample = 0; sample < 64; ++sample) {
      p[9] = static_cast<int32_t>(rng() % 16384) - 8192;
      EXPECT_EQ(table.histogram[p[9] + 8192], WalkFlatMaTree(flat.nodes.data(), p).child);
    }
  }
  EXPECT_GT(built, 20);
}

TEST(MaTreeLookupTableTest, SplitLimits) {
  struct Case {
    int32_t splitval;
    bool ok;
  };
  const Case cases[] = {
      {8191, false},   // Left range (8191, 8191] is empty and values above 8191 have no entry.
      {8190, true},
      {-8192, true},
      // Right range (-8193, -8193]: values at or below -8193 clamp to -8192
      // and would land in the left child.
      {-8193, false},
      {9000, false},
  };
  for (const Case& c : cases) {
    const MaTree tree = {Split(9, c.splitval, 1), Leaf(0, 5), Leaf(1, 5)};
    MaTreeLookupTable table;
    EXPECT_EQ(BuildMaTreeLookupTable(FilterMaTreeForChannel(tree, 0, 0).nodes, &table), c.ok)
        << c.splitval;
  }
  // Offsets and multipliers cannot be in the table.
  MaTree tree = {Leaf(0, 5)};
  tree[0].offset = 1;
  MaTreeLookupTable table;
  EXPECT_FALSE(BuildMaTreeLookupTable(FilterMaTreeForChannel(tree, 0, 0).nodes, &table));
}

}  // namespace
}  // namespace vog
