// SPDX-License-Identifier: BSD-3-Clause
// Predefined MA trees: single leaves, the 27-node tree and balanced trees
// over one property.
#include "encode_entropy/fixed_ma_tree.h"

#include <math.h>

#include <deque>
#include <utility>

namespace vog {
namespace {

MaTree SingleLeaf(uint32_t predictor) {
  MaTreeNode leaf;
  leaf.predictor = predictor;
  return MaTree{leaf};
}

// Splits of the balanced trees, symmetric around zero.
constexpr int32_t kBalancedValues[33] = {-500, -392, -255, -191, -127, -95, -63, -47, -31,
                                         -23,  -15,  -11,  -7,   -4,   -3,  -1,  0,   1,
                                         3,    5,    7,    11,   15,   23,  31,  47,  63,
                                         95,   127,  191,  255,  392,  500};

MaTree BalancedTree(int16_t property, uint32_t predictor, uint64_t pixels, int32_t bit_depth) {
  // Depths below 12 keep the table as it is; 12, 13 and 14 bits shift by 1, 2 and 3, anything
  // deeper by 4, so at 16 bits the outermost split is 500 << 4 = 8000.
  const int32_t shift = bit_depth < 12 ? 0 : (bit_depth <= 14 ? bit_depth - 11 : 4);
  // Small images stop splitting at wider value ranges.
  const double log_pixels = ceil(log2(static_cast<double>(pixels == 0 ? 1 : pixels)));
  // For example, 1024 pixels give 112 - 80 = 32, so the full range of 33 values splits once and
  // its halves of 16 stay leaves. Up to 512 pixels the stop is at least 40 and the tree stays a
  // single leaf. At 0 every value is used: 33 splits, 67 nodes.
  const int32_t stop = log_pixels < 14 ? 112 - 8 * static_cast<int32_t>(log_pixels) : 0;
  MaTree tree = SingleLeaf(predictor);
  struct Range {
    uint32_t node;
    int32_t lo, hi;
  };
  // Half-open index ranges into kBalancedValues, taken first in, first out, so nodes are numbered
  // level by level.
  std::deque<Range> ranges = {{0, 0, 33}};
  while (!ranges.empty()) {
    const Range range = ranges.front();
    ranges.pop_front();
    if (range.hi - range.lo <= stop) continue;
    const int32_t m = (range.lo + range.hi) / 2;
    const uint32_t left = static_cast<uint32_t>(tree.size());
    // This reference dangles once push_back reallocates the tree, so the node must be filled in
    // completely before its children are appended.
    MaTreeNode& node = tree[range.node];
    node.property = property;
    // Shifting as unsigned avoids a left shift of a negative value.
    node.splitval = static_cast<int32_t>(static_cast<uint32_t>(kBalancedValues[m]) << shift);
    node.lchild = left;
    node.rchild = left + 1;
    node.predictor = 0;
    MaTreeNode leaf;
    leaf.predictor = predictor;
    tree.push_back(leaf);
    tree.push_back(leaf);
    // Values above the split go left, and m itself is in neither half, so no value is split on
    // twice along a path.
    ranges.push_back({left, m + 1, range.hi});
    ranges.push_back({left + 1, range.lo, m});
  }
  return tree;
}

// The 27-node tree: node, property, value, left, right; leaves hold a
// predictor.
MaTree TwentySevenNodeTree() {
  MaTree tree(27);
  struct Split {
    uint32_t node;
    int16_t property;
    int32_t value;
    uint32_t left, right;
  };
  static constexpr Split kSplits[] = {{0, 0, 1, 1, 2},   {1, 0, 2, 3, 4},   {2, 0, 0, 5, 6},
                                      {3, 6, 3, 21, 22}, {4, 2, 0, 7, 8},   {7, 7, 5, 9, 10},
                                      {8, 7, 5, 15, 16}, {9, 7, 11, 11, 12}, {10, 7, 3, 13, 14},
                                      {15, 7, 11, 17, 18}, {16, 7, 3, 19, 20}, {21, 7, 3, 23, 24},
                                      {22, 7, 3, 25, 26}};
  // The 13 nodes listed become splits; the other 14 stay leaves and get their predictors below.
  for (const Split& split : kSplits) {
    MaTreeNode& node = tree[split.node];
    node.property = split.property;
    node.splitval = split.value;
    node.lchild = split.left;
    node.rchild = split.right;
  }
  for (uint32_t i : {5u, 6u}) tree[i].predictor = 5;
  for (uint32_t i : {11u, 12u, 13u, 14u}) tree[i].predictor = 1;
  for (uint32_t i : {17u, 18u, 19u, 20u, 23u, 24u, 25u, 26u}) tree[i].predictor = 0;
  return tree;
}

}  // namespace

MaTree MakeFixedMaTree(int32_t kind, uint64_t pixels, int32_t bit_depth,
                       int32_t previous_channels) {
  switch (kind) {
    case 0:
    case 2:
      return SingleLeaf(kPredictZero);
    case 3:
      return SingleLeaf(kPredictWest);
    case 4:
      return pixels <= 1023 ? SingleLeaf(kPredictWest) : TwentySevenNodeTree();
    case 5:
      return BalancedTree(kWeightedErrorProperty, kPredictWeighted, pixels, bit_depth);
    case 6:
      return BalancedTree(previous_channels >= 1 ? 18 : kGradientProperty, kPredictGradient,
                          pixels, bit_depth);
    default:
      // Callers must be ready for a tree without even a root.
      return MaTree();
  }
}

}  // namespace vog
