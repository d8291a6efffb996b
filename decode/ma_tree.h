// SPDX-License-Identifier: BSD-3-Clause
// Meta-adaptive decision trees: the tree as read, its per-channel flat form
// and the lookup table used when every split tests one property.
#ifndef DECODE_MA_TREE_H_
#define DECODE_MA_TREE_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/status.h"
#include "core/zigzag.h"

namespace vog {

enum ModularPredictor : uint32_t {
  kPredictZero = 0,
  kPredictWest = 1,
  kPredictNorth = 2,
  kPredictAverageWestNorth = 3,
  kPredictSelect = 4,
  kPredictGradient = 5,
  kPredictWeighted = 6,
  kPredictNorthEast = 7,
  kPredictNorthWest = 8,
  kPredictWestWest = 9,
  kPredictAverageWestNorthWest = 10,
  kPredictAverageNorthNorthWest = 11,
  kPredictAverageNorthNorthEast = 12,
  kPredictAverageAll = 13,
};
constexpr uint32_t kNumModularPredictors = 14;

// Properties 0 and 1 are static (channel and stream index); 15 is the
// weighted predictor's largest error; 16 on are reference properties.
constexpr size_t kNumStaticProperties = 2;
constexpr size_t kNumNonReferenceProperties = 16;
constexpr int32_t kWeightedErrorProperty = 15;
constexpr int32_t kGradientProperty = 9;

struct MaTreeNode {
  int32_t splitval = 0;
  // -1 marks a leaf.
  int16_t property = -1;
  // Split: child taken when the property is above splitval. Leaf: context.
  uint32_t lchild = 0;
  uint32_t rchild = 0;
  uint32_t predictor = 0;
  int64_t offset = 0;
  uint32_t multiplier = 1;
};

// Root at 0; children always come after their parent.
using MaTree = std::vector<MaTreeNode>;

// One stored node of the flat tree decides two levels. A leaf has
// property0 = -1, splitval0 = predictor, splitval_left = multiplier,
// child = context (replaced by its histogram before decoding) and the offset
// split over property_left (low half) and property_right (high half).
struct FlatMaTreeNode {
  int32_t property0;
  int32_t splitval0;
  int32_t splitval_left;
  int32_t splitval_right;
  uint32_t child;
  int16_t property_left;
  int16_t property_right;

  bool IsLeaf() const { return property0 < 0; }
  uint32_t predictor() const { return static_cast<uint32_t>(splitval0); }
  uint32_t multiplier() const { return static_cast<uint32_t>(splitval_left); }
  int32_t offset() const {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(property_left)) |
                                (static_cast<uint32_t>(static_cast<uint16_t>(property_right))
                                 << 16));
  }
  void SetOffset(int32_t offset) {
    const uint32_t bits = static_cast<uint32_t>(offset);
    property_left = static_cast<int16_t>(static_cast<uint16_t>(bits & 0xFFFF));
    property_right = static_cast<int16_t>(static_cast<uint16_t>(bits >> 16));
  }
};

struct FlatMaTree {
  std::vector<FlatMaTreeNode> nodes;
  // At least 16; above 16 a multiple of 4 more.
  size_t property_count = kNumNonReferenceProperties;
  bool uses_wp = false;
  bool wp_only = false;
  bool gradient_only = false;
};

// Entry v + 8192 holds the histogram for property value v in [-8192, 8191].
constexpr int32_t kLookupTableOffset = 8192;
struct MaTreeLookupTable {
  uint8_t histogram[2 * kLookupTableOffset];
};

// Checks the split ranges and depths of a tree as read. Memory is bounded by
// depth × properties (an undo stack of range changes), not nodes × properties.
Status ValidateMaTree(const MaTree& tree);

// Resolves the decisions on the static properties {channel, stream} and pairs
// the levels of the rest. The tree must be valid (children after parents).
FlatMaTree FilterMaTreeForChannel(const MaTree& tree, int32_t channel_index,
                                  int32_t stream_index);

// Fills the table when every split tests one property with split values in
// [-8192, 8190] and every leaf has offset 0 and multiplier 1; false means the
// table cannot stand in for the tree.
bool BuildMaTreeLookupTable(const std::vector<FlatMaTreeNode>& flat, MaTreeLookupTable* table);

// The leaf a property vector reaches.
inline const FlatMaTreeNode& WalkFlatMaTree(const FlatMaTreeNode* nodes, const int32_t* p) {
  const FlatMaTreeNode* node = nodes;
  while (!node->IsLeaf()) {
    const uint32_t offset =
        p[node->property0] > node->splitval0
            ? (p[node->property_left] > node->splitval_left ? 0 : 1)
            : (p[node->property_right] > node->splitval_right ? 2 : 3);
    node = nodes + node->child + offset;
  }
  return *node;
}

}  // namespace vog

#endif  // DECODE_MA_TREE_H_
