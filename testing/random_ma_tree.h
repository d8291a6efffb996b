// Random MA trees for tests, laid out as the tree reader lays them out
// (breadth first, children after their parents).
#ifndef TESTING_RANDOM_MA_TREE_H_
#define TESTING_RANDOM_MA_TREE_H_

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <vector>

#include "decode/ma_tree.h"

namespace vog {
namespace testing {

struct RandomTreeOptions {
  size_t max_splits = 20;
  // Properties drawn for splits.
  std::vector<int16_t> properties = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::vector<uint32_t> predictors = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  int32_t split_lo = -40, split_hi = 40;
  bool plain_leaves = false;  // Offset 0 and multiplier 1.
};

inline MaTree RandomMaTree(const RandomTreeOptions& options, std::mt19937* rng) {
  MaTree tree;
  size_t to_decode = 1, splits = 0;
  uint32_t leaves = 0;
  std::uniform_int_distribution<int> coin(0, 2);
  while (to_decode > 0) {
    MaTreeNode node;
    if (splits < options.max_splits && coin(*rng) != 0) {
      node.property = options.properties[(*rng)() % options.properties.size()];
      node.splitval = std::uniform_int_distribution<int32_t>(options.split_lo, options.split_hi)(*rng);
      node.lchild = static_cast<uint32_t>(tree.size() + to_decode);
      node.rchild = node.lchild + 1;
      ++to_decode;
      ++splits;
    } else {
      node.property = -1;
      node.predictor = options.predictors[(*rng)() % options.predictors.size()];
      if (!options.plain_leaves) {
        node.offset = std::uniform_int_distribution<int>(-3, 3)(*rng);
        node.multiplier = 1u << std::uniform_int_distribution<int>(0, 2)(*rng);
      }
      node.lchild = leaves++;
      --to_decode;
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
