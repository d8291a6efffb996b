// SPDX-License-Identifier: BSD-3-Clause
// Random MA trees for tests, laid out as the tree reader lays them out
// (breadth first, children after their parents).
#ifndef TESTING_RANDOM_MA_TREE_H_
#define TESTING_RANDOM_MA_TREE_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "decode/ma_tree.h"

namespace vog {
namespace testing {

// A split node testing `property` whose children sit at lchild, lchild + 1.
inline MaTreeNode SplitNode(int16_t property, int32_t splitval, uint32_t lchild) {
  MaTreeNode node;
  node.property = property;
  node.splitval = splitval;
  node.lchild = lchild;
  node.rchild = lchild + 1;
  return node;
}

inline MaTreeNode LeafNode(uint32_t context, uint32_t predictor = 0, int64_t offset = 0,
                           uint32_t multiplier = 1) {
  MaTreeNode node;
  node.lchild = context;
  node.predictor = predictor;
  node.offset = offset;
  node.multiplier = multiplier;
  return node;
}

struct RandomTreeOptions {
  size_t max_splits = 20;
  // Properties drawn for splits.
  std::vector<int16_t> properties = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::vector<uint32_t> predictors = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  int32_t split_lo = -40, split_hi = 40;
  bool plain_leaves = false;  // Offset 0 and multiplier 1.
};

// Split values respect the ranges their ancestors leave (as a valid tree
// must): the left child of a split at v only sees values above v.
inline MaTree RandomMaTree(const RandomTreeOptions& options, std::mt19937* rng) {
  using Ranges = std::map<int16_t, std::pair<int64_t, int64_t>>;  // [lo, hi)
  MaTree tree;
  std::deque<Ranges> pending = {Ranges()};
  size_t splits = 0;
  uint32_t leaves = 0;
  std::uniform_int_distribution<int> coin(0, 2);
  while (!pending.empty()) {
    const Ranges ranges = pending.front();
    pending.pop_front();
    MaTreeNode node;
    bool split = splits < options.max_splits && coin(*rng) != 0;
    int16_t property = 0;
    int64_t lo = options.split_lo, hi = options.split_hi;
    if (split) {
      property = options.properties[(*rng)() % options.properties.size()];
      auto it = ranges.find(property);
      if (it != ranges.end()) {
        lo = std::max(lo, it->second.first);
        hi = std::min(hi, it->second.second - 1);
      }
      split = lo <= hi;
    }
    if (split) {
      node.property = property;
      node.splitval = static_cast<int32_t>(std::uniform_int_distribution<int64_t>(lo, hi)(*rng));
      node.lchild = static_cast<uint32_t>(tree.size() + pending.size() + 1);
      node.rchild = node.lchild + 1;
      auto it = ranges.find(property);
      const std::pair<int64_t, int64_t> range =
          it != ranges.end() ? it->second : std::pair<int64_t, int64_t>(INT32_MIN, INT32_MAX);
      Ranges left = ranges, right = ranges;
      left[property] = {int64_t{node.splitval} + 1, range.second};
      right[property] = {range.first, node.splitval};
      pending.push_back(left);
      pending.push_back(right);
      ++splits;
    } else {
      node.property = -1;
      node.predictor = options.predictors[(*rng)() % options.predictors.size()];
      if (!options.plain_leaves) {
        node.offset = std::uniform_int_distribution<int>(-3, 3)(*rng);
        node.multiplier = 1u << std::uniform_int_distribution<int>(0, 2)(*rng);
      }
      node.lchild = leaves++;
    }
    tree.push_back(node);
  }
  return tree;
}

// The leaf the full tree reaches for a property vector.
inline const MaTreeNode& WalkMaTree(const MaTree& tree, const int32_t* p) {
  size_t i = 0;
  while (tree[i].property >= 0) {
    i = p[tree[i].property] > tree[i].splitval ? tree[i].lchild : tree[i].rchild;
  }
  return tree[i];
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_RANDOM_MA_TREE_H_
