// SPDX-License-Identifier: BSD-3-Clause
// MA tree validation, per-channel flattening and the single-property lookup
// table.
#include "decode/ma_tree.h"

#include <string.h>

#include <algorithm>
#include <deque>

namespace vog {
namespace {

constexpr size_t kMaxTreeDepth = 2048;
constexpr size_t kMaxProperties = 256;

}  // namespace

Status ValidateMaTree(const MaTree& tree) {
  if (tree.empty()) return VOG_FAILURE("empty tree");
  int16_t max_property = -1;
  for (const MaTreeNode& node : tree) max_property = std::max(max_property, node.property);
  const size_t num_properties = static_cast<size_t>(max_property + 1);
  if (num_properties > kMaxProperties) return VOG_FAILURE("property %d", max_property);
  // Current range [lo, hi) per property along the path from the root. Each
  // frame on the path saves the range it changes, so memory grows with depth
  // and the property count only.
  std::vector<int64_t> lo(num_properties, INT32_MIN);
  std::vector<int64_t> hi(num_properties, INT32_MAX);
  struct Frame {
    uint32_t node;
    uint8_t stage;  // 0: check and go left, 1: go right, 2: restore.
    int64_t saved_lo, saved_hi;
  };
  std::vector<Frame> path;
  path.reserve(64);
  path.push_back({0, 0, 0, 0});
  size_t visits = 0;
  while (!path.empty()) {
    Frame& frame = path.back();
    const MaTreeNode& node = tree[frame.node];
    // The depth of this node is path.size() - 1.
    if (frame.stage == 0 && path.size() - 1 > kMaxTreeDepth) {
      return VOG_FAILURE("tree deeper than %zu", kMaxTreeDepth);
    }
    if (node.property < 0) {
      path.pop_back();
      continue;
    }
    const size_t p = static_cast<size_t>(node.property);
    if (frame.stage == 0) {
      if (++visits > tree.size()) return VOG_FAILURE("tree nodes shared");
      if (node.lchild <= frame.node || node.rchild <= frame.node || node.lchild >= tree.size() ||
          node.rchild >= tree.size()) {
        return VOG_FAILURE("child index out of order");
      }
      if (node.splitval < lo[p] || node.splitval >= hi[p]) {
        return VOG_FAILURE("split value %d outside its range", node.splitval);
      }
      frame.saved_lo = lo[p];
      frame.saved_hi = hi[p];
      frame.stage = 1;
      lo[p] = int64_t{node.splitval} + 1;
      const uint32_t child = node.lchild;
      path.push_back({child, 0, 0, 0});
    } else if (frame.stage == 1) {
      frame.stage = 2;
      lo[p] = frame.saved_lo;
      hi[p] = node.splitval;
      const uint32_t child = node.rchild;
      path.push_back({child, 0, 0, 0});
    } else {
      lo[p] = frame.saved_lo;
      hi[p] = frame.saved_hi;
      path.pop_back();
    }
  }
  return STATUS_OK;
}

FlatMaTree FilterMaTreeForChannel(const MaTree& tree, int32_t channel_index,
                                  int32_t stream_index) {
  const int32_t static_values[kNumStaticProperties] = {channel_index, stream_index};
  auto resolve = [&](uint32_t index) {
    while (tree[index].property >= 0 &&
           static_cast<size_t>(tree[index].property) < kNumStaticProperties) {
      const MaTreeNode& node = tree[index];
      index = static_values[node.property] > node.splitval ? node.lchild : node.rchild;
    }
    return index;
  };
  FlatMaTree flat;
  std::deque<uint32_t> queue;
  queue.push_back(0);
  while (!queue.empty()) {
    const MaTreeNode& node = tree[resolve(queue.front())];
    queue.pop_front();
    FlatMaTreeNode out{};
    if (node.property < 0) {
      out.property0 = -1;
      out.splitval0 = static_cast<int32_t>(node.predictor);
      out.splitval_left = static_cast<int32_t>(node.multiplier);
      out.child = node.lchild;
      out.SetOffset(static_cast<int32_t>(node.offset));
      flat.nodes.push_back(out);
      continue;
    }
    out.property0 = node.property;
    out.splitval0 = node.splitval;
    out.child = static_cast<uint32_t>(flat.nodes.size() + queue.size() + 1);
    for (int side = 0; side < 2; ++side) {
      const MaTreeNode& child = tree[resolve(side == 0 ? node.lchild : node.rchild)];
      const uint32_t child_index = static_cast<uint32_t>(&child - tree.data());
      int16_t property = 0;
      int32_t splitval = 0;
      if (child.property < 0) {
        queue.push_back(child_index);
        queue.push_back(child_index);
      } else {
        property = child.property;
        splitval = child.splitval;
        queue.push_back(child.lchild);
        queue.push_back(child.rchild);
      }
      if (side == 0) {
        out.property_left = property;
        out.splitval_left = splitval;
      } else {
        out.property_right = property;
        out.splitval_right = splitval;
      }
    }
    flat.nodes.push_back(out);
  }

  bool any_wp = false, other_predictor = false, other_property = false;
  bool all_gradient = true, gradient_properties = true;
  int32_t max_property = -1;
  for (const FlatMaTreeNode& node : flat.nodes) {
    if (node.IsLeaf()) {
      any_wp |= node.predictor() == kPredictWeighted;
      other_predictor |= node.predictor() != kPredictWeighted;
      all_gradient &= node.predictor() == kPredictGradient;
      continue;
    }
    for (int32_t p : {node.property0, int32_t{node.property_left}, int32_t{node.property_right}}) {
      max_property = std::max(max_property, p);
      any_wp |= p == kWeightedErrorProperty;
      if (p >= 2 && p != kWeightedErrorProperty) other_property = true;
      if (p >= 2 && p != kGradientProperty) gradient_properties = false;
    }
  }
  flat.uses_wp = any_wp;
  flat.wp_only = any_wp && !other_predictor && !other_property;
  flat.gradient_only = all_gradient && gradient_properties;
  size_t count = static_cast<size_t>(max_property + 1);
  if (count <= kNumNonReferenceProperties) {
    count = kNumNonReferenceProperties;
  } else {
    count = kNumNonReferenceProperties + (count - kNumNonReferenceProperties + 3) / 4 * 4;
  }
  flat.property_count = count;
  return flat;
}

bool BuildMaTreeLookupTable(const std::vector<FlatMaTreeNode>& flat, MaTreeLookupTable* table) {
  struct Range {
    uint32_t node;
    int32_t lo, hi;  // (lo, hi]
  };
  std::vector<Range> stack;
  stack.push_back({0, -kLookupTableOffset - 1, kLookupTableOffset - 1});
  while (!stack.empty()) {
    const Range range = stack.back();
    stack.pop_back();
    // Property values are clamped into the table before the lookup, so a
    // range must keep at least one entry at each end it reaches: a range
    // that ends below -8192 (right of a split at -8193) would lose the
    // clamped values it should receive.
    if (range.lo < -kLookupTableOffset - 1 || range.lo >= kLookupTableOffset - 1 ||
        range.hi > kLookupTableOffset - 1 || range.hi < -kLookupTableOffset) {
      return false;
    }
    if (range.node >= flat.size()) return false;
    const FlatMaTreeNode& node = flat[range.node];
    if (node.IsLeaf()) {
      if (node.offset() != 0 || node.multiplier() != 1 || node.child > 0xFF) return false;
      // One store of the whole range: written entry by entry, every byte
      // store could alias the node, which the loop would read again.
      if (range.hi > range.lo) {
        memset(table->histogram + (range.lo + 1 + kLookupTableOffset),
               static_cast<uint8_t>(node.child), static_cast<size_t>(range.hi - range.lo));
      }
      continue;
    }
    // Split children always test a property of 2 or more, so property 0
    // marks a leaf child. Child ranges are cut to the parent's range, which
    // a validated tree already guarantees.
    auto push = [&](uint32_t child, int32_t lo, int32_t hi) {
      stack.push_back({child, std::max(lo, range.lo), std::min(hi, range.hi)});
    };
    if (node.property_left == 0) {
      push(node.child, node.splitval0, range.hi);
    } else {
      push(node.child, std::max(node.splitval_left, node.splitval0), range.hi);
      push(node.child + 1, node.splitval0, node.splitval_left);
    }
    if (node.property_right == 0) {
      push(node.child + 2, range.lo, node.splitval0);
    } else {
      push(node.child + 2, node.splitval_right, node.splitval0);
      push(node.child + 3, range.lo, std::min(node.splitval_right, node.splitval0));
    }
  }
  return true;
}

}  // namespace vog
