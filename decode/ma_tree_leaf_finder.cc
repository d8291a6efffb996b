// SPDX-License-Identifier: BSD-3-Clause
// Building the masks of MaTreeLeafFinder from a flat tree.
#include "decode/ma_tree_leaf_finder.h"

#include <algorithm>

namespace vog {
namespace {

// A split of the binary tree that a flat tree stands for, with the leaves
// of its passing side: [leaf_begin, leaf_end) in depth-first order.
struct BinarySplit {
  int32_t property;
  int32_t splitval;
  uint32_t leaf_begin;
  uint32_t leaf_end;
};

// A node of that binary tree: a whole flat node (its first split), or one
// of the two second-level splits of flat node `flat`.
struct BinaryRef {
  uint32_t flat;
  int32_t side;  // -1: the flat node itself; 0 or 1: its passing or failing side.
};

}  // namespace

bool MaTreeLeafFinder::Build(const std::vector<FlatMaTreeNode>& nodes) {
  flat_table_.clear();
  flat_parts_.clear();
  flat_row_splits_.clear();
  flat_row_stride_ = flat_row_part_ = 0;
  for (FlatSlot& slot : flat_slots_) slot = FlatSlot();
  used_.clear();
  num_static_used_ = num_west_used_ = 0;
  row_splits_.clear();
  leaves_.clear();
  tables_.clear();
  num_leaves_ = 0;
  words_ = 1;
  for (uint64_t& word : row_mask_) word = ~uint64_t{0};
  for (Slot& slot : slots_) slot = Slot();
  if (nodes.empty()) return false;

  // Depth-first walk, passing side first. A split is entered once, its
  // passing side walked, then its failing side; the leaves numbered in
  // between are those it rules out when it fails.
  std::vector<BinarySplit> splits;
  struct Frame {
    BinaryRef ref;
    uint32_t split;  // index into splits while its passing side is walked
    bool failing_done;
  };
  std::vector<Frame> stack;
  // Children of a reference: a flat node's first split leads to its sides;
  // a side's split (or the leaf standing in it) leads to flat nodes.
  auto describe = [&](const BinaryRef& ref, int32_t* property, int32_t* splitval,
                      BinaryRef* pass, BinaryRef* fail, uint32_t* leaf) -> bool {
    if (ref.flat >= nodes.size()) return false;
    const FlatMaTreeNode& node = nodes[ref.flat];
    *leaf = UINT32_MAX;
    if (ref.side < 0) {
      if (node.IsLeaf()) {
        *leaf = ref.flat;
        return true;
      }
      *property = node.property0;
      *splitval = node.splitval0;
      *pass = {ref.flat, 0};
      *fail = {ref.flat, 1};
      return true;
    }
    const uint32_t first = node.child + (ref.side == 0 ? 0 : 2);
    const int32_t side_property = ref.side == 0 ? node.property_left : node.property_right;
    if (side_property == 0) {
      // A leaf child: both of its copies are the same leaf.
      if (first >= nodes.size() || !nodes[first].IsLeaf()) return false;
      *leaf = first;
      return true;
    }
    if (first + 1 >= nodes.size()) return false;
    *property = side_property;
    *splitval = ref.side == 0 ? node.splitval_left : node.splitval_right;
    *pass = {first, -1};
    *fail = {first + 1, -1};
    return true;
  };

  stack.push_back({{0, -1}, UINT32_MAX, false});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.split == UINT32_MAX) {
      int32_t property = 0, splitval = 0;
      BinaryRef pass{}, fail{};
      uint32_t leaf = UINT32_MAX;
      if (!describe(frame.ref, &property, &splitval, &pass, &fail, &leaf)) return false;
      if (leaf != UINT32_MAX) {
        if (leaves_.size() == kMaxLeaves) return false;
        const FlatMaTreeNode& node = nodes[leaf];
        leaves_.push_back({node.child, node.predictor(), node.offset(), node.multiplier()});
        stack.pop_back();
        continue;
      }
      if (property < 2 || property >= static_cast<int32_t>(kNumNonReferenceProperties)) {
        return false;
      }
      frame.split = static_cast<uint32_t>(splits.size());
      const uint32_t begin = static_cast<uint32_t>(leaves_.size());
      splits.push_back({property, splitval, begin, begin});
      // The failing side is pushed when the passing side is done.
      frame.ref = fail;
      stack.push_back({pass, UINT32_MAX, false});
      continue;
    }
    if (!frame.failing_done) {
      splits[frame.split].leaf_end = static_cast<uint32_t>(leaves_.size());
      frame.failing_done = true;
      const BinaryRef fail = frame.ref;
      stack.push_back({fail, UINT32_MAX, false});
      continue;
    }
    stack.pop_back();
  }

  num_leaves_ = leaves_.size();
  words_ = num_leaves_ <= 64 ? 1 : num_leaves_ <= 128 ? 2 : num_leaves_ <= 256 ? 4 : 8;
  struct Mask {
    uint64_t w[kMaxWords];
  };
  auto rule_out = [](const BinarySplit& split) {
    Mask m;
    for (uint64_t& word : m.w) word = ~uint64_t{0};
    for (uint32_t leaf = split.leaf_begin; leaf < split.leaf_end; ++leaf) {
      m.w[leaf / 64] &= ~(uint64_t{1} << (leaf % 64));
    }
    return m;
  };

  std::sort(splits.begin(), splits.end(), [](const BinarySplit& a, const BinarySplit& b) {
    return a.property != b.property ? a.property < b.property : a.splitval < b.splitval;
  });
  // The size of every table first, so that a tree of wide split values
  // fails before anything is allocated for it.
  size_t table_words = words_;
  for (size_t i = 0; i < splits.size();) {
    size_t end = i;
    while (end < splits.size() && splits[end].property == splits[i].property) ++end;
    if (splits[i].property != 2) {
      const int64_t span = int64_t{splits[end - 1].splitval} + 2 - splits[i].splitval;
      if (span > static_cast<int64_t>(kMaxTableWords)) return false;
      table_words += static_cast<size_t>(span) * words_;
      if (table_words > kMaxTableWords) return false;
    }
    i = end;
  }
  // Offsets of each tested property's table, turned into pointers once the
  // tables are complete; offset 0 is the one all-ones entry of the
  // properties the tree does not test.
  size_t offsets[kNumNonReferenceProperties] = {};
  tables_.assign(table_words, ~uint64_t{0});
  size_t filled = words_;
  for (size_t i = 0; i < splits.size();) {
    size_t end = i;
    while (end < splits.size() && splits[end].property == splits[i].property) ++end;
    const int32_t property = splits[i].property;
    if (property == 2) {
      for (size_t j = i; j < end; ++j) {
        RowSplit row;
        row.splitval = splits[j].splitval;
        const Mask m = rule_out(splits[j]);
        for (size_t k = 0; k < kMaxWords; ++k) row.mask[k] = m.w[k];
        row_splits_.push_back(row);
      }
      i = end;
      continue;
    }
    // Entry v - lo: the AND of what every split at or above v rules out,
    // filled from the top, where no split fails.
    const int64_t lo = splits[i].splitval;
    const int64_t hi = int64_t{splits[end - 1].splitval} + 1;
    Slot& slot = slots_[property];
    slot.lo = static_cast<int32_t>(lo);
    // Above a split at INT32_MAX no value reaches the top entry: the clamp
    // stays in range and that entry is never read.
    slot.hi = static_cast<int32_t>(std::min<int64_t>(hi, INT32_MAX));
    offsets[property] = filled;
    Mask current;
    for (uint64_t& word : current.w) word = ~uint64_t{0};
    size_t next = end;  // splits [next, end) are at or above the value
    for (int64_t v = hi; v >= lo; --v) {
      while (next > i && splits[next - 1].splitval >= v) {
        --next;
        const Mask m = rule_out(splits[next]);
        for (size_t k = 0; k < kMaxWords; ++k) current.w[k] &= m.w[k];
      }
      uint64_t* entry = tables_.data() + filled + static_cast<size_t>(v - lo) * words_;
      for (size_t k = 0; k < words_; ++k) entry[k] = current.w[k];
    }
    filled += static_cast<size_t>(hi - lo + 1) * words_;
    used_.push_back(static_cast<uint32_t>(property));
    i = end;
  }
  for (size_t p = 0; p < kNumNonReferenceProperties; ++p) {
    slots_[p].masks = tables_.data() + offsets[p];
  }
  for (uint32_t property : used_) {
    if (DependsOnWest(property)) {
      west_used_[num_west_used_++] = property;
    } else {
      static_used_[num_static_used_++] = property;
    }
  }
  leaves_.resize(kMaxLeaves, leaves_.front());
  return true;
}

bool MaTreeLeafFinder::BuildFlatTable(size_t max_entries) {
  flat_table_.clear();
  flat_parts_.clear();
  flat_row_splits_.clear();
  flat_row_stride_ = flat_row_part_ = 0;
  for (FlatSlot& slot : flat_slots_) slot = FlatSlot();
  if (num_leaves_ == 0 || num_leaves_ > 256) return false;
  // One dimension per tested property, and one for the row when it has
  // splits: the masks of its intervals (where its masks change) and their
  // number.
  struct Dimension {
    int32_t property;  // 2 for the row
    std::vector<const uint64_t*> masks;
    uint32_t stride = 0;
  };
  std::vector<Dimension> dims;
  std::vector<uint64_t> row_masks;
  if (!row_splits_.empty()) {
    for (const RowSplit& split : row_splits_) {
      if (flat_row_splits_.empty() || flat_row_splits_.back() != split.splitval) {
        flat_row_splits_.push_back(split.splitval);
      }
    }
    // Interval j holds the rows above exactly j of the split values: the
    // lowest of them, then each split value plus one.
    const size_t count = flat_row_splits_.size() + 1;
    row_masks.resize(count * kMaxWords);
    for (size_t j = 0; j < count; ++j) {
      const int64_t y = j == 0 ? int64_t{flat_row_splits_[0]} : int64_t{flat_row_splits_[j - 1]} + 1;
      RowMask(static_cast<int32_t>(std::min<int64_t>(y, INT32_MAX)), row_masks.data() + j * kMaxWords);
    }
    Dimension row;
    row.property = 2;
    for (size_t j = 0; j < count; ++j) row.masks.push_back(row_masks.data() + j * kMaxWords);
    dims.push_back(std::move(row));
  }
  size_t total_range = 1;
  for (uint32_t property : used_) {
    const Slot& slot = slots_[property];
    Dimension dim;
    dim.property = static_cast<int32_t>(property);
    const size_t range = static_cast<size_t>(int64_t{slot.hi} - slot.lo) + 1;
    total_range += range;
    const uint64_t* previous = nullptr;
    for (size_t v = 0; v < range; ++v) {
      const uint64_t* m = slot.masks + v * words_;
      if (previous == nullptr || !std::equal(m, m + words_, previous)) dim.masks.push_back(m);
      previous = m;
    }
    dims.push_back(std::move(dim));
  }
  // Strides, the last dimension varying fastest; the index space must fit.
  size_t entries = 1;
  for (size_t d = dims.size(); d-- > 0;) {
    dims[d].stride = static_cast<uint32_t>(entries);
    const size_t count = dims[d].masks.size();
    if (count > max_entries / entries) {
      flat_row_splits_.clear();
      return false;
    }
    entries *= count;
  }
  // The parts of each property's values: its interval times its stride.
  flat_parts_.assign(total_range, 0);
  size_t offsets[kNumNonReferenceProperties] = {};
  size_t filled = 1;
  for (const Dimension& dim : dims) {
    if (dim.property == 2) {
      flat_row_stride_ = dim.stride;
      continue;
    }
    const Slot& slot = slots_[dim.property];
    const size_t range = static_cast<size_t>(int64_t{slot.hi} - slot.lo) + 1;
    offsets[dim.property] = filled;
    uint32_t interval = 0;
    for (size_t v = 0; v < range; ++v) {
      const uint64_t* m = slot.masks + v * words_;
      if (v > 0 && !std::equal(m, m + words_, m - words_)) ++interval;
      flat_parts_[filled + v] = interval * dim.stride;
    }
    filled += range;
    flat_slots_[dim.property].lo = slot.lo;
    flat_slots_[dim.property].hi = slot.hi;
  }
  for (size_t p = 0; p < kNumNonReferenceProperties; ++p) {
    flat_slots_[p].parts = flat_parts_.data() + offsets[p];
  }
  // Every entry: the first leaf of the AND of its intervals' masks, built
  // up a dimension at a time.
  flat_table_.assign(entries, 0);
  std::vector<uint64_t> partial((dims.size() + 1) * kMaxWords, ~uint64_t{0});
  std::vector<size_t> position(dims.size(), 0);
  size_t index = 0;
  size_t d = 0;
  while (true) {
    // Dimensions [0, d) are set; fill in the rest at their first interval.
    for (; d < dims.size(); ++d) {
      const uint64_t* m = dims[d].masks[position[d]];
      for (size_t k = 0; k < words_; ++k) {
        partial[(d + 1) * kMaxWords + k] = partial[d * kMaxWords + k] & m[k];
      }
    }
    // The reached leaf is never ruled out, so some bit is set.
    const uint64_t* m = partial.data() + dims.size() * kMaxWords;
    size_t k = 0;
    while (k + 1 < words_ && m[k] == 0) ++k;
    flat_table_[index++] =
        m[k] == 0 ? 0 : static_cast<uint8_t>(64 * k + static_cast<size_t>(__builtin_ctzll(m[k])));
    // The next position, the last dimension fastest.
    while (d > 0 && ++position[d - 1] == dims[d - 1].masks.size()) {
      position[d - 1] = 0;
      --d;
    }
    if (d == 0) break;
    --d;
  }
  return true;
}

}  // namespace vog
