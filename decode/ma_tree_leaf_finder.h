// SPDX-License-Identifier: BSD-3-Clause
// The leaf of a flat MA tree found without a branch per level. Every split
// whose test fails rules out the leaves on its passing side; with the leaves
// numbered depth first, passing side first, the leaf a property vector
// reaches is the lowest-numbered leaf that no failing split rules out. For
// each property, the splits that fail for a value are those with a split
// value at or above it, so a table indexed by the (clamped) value holds
// everything that property rules out, and the walk becomes one lookup per
// property, an AND of the masks and a count of trailing zeros.
#ifndef DECODE_MA_TREE_LEAF_FINDER_H_
#define DECODE_MA_TREE_LEAF_FINDER_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "core/always_inline.h"
#include "decode/ma_tree.h"

namespace vog {

class MaTreeLeafFinder {
 public:
  // Masks are 1, 2, 4 or 8 words of 64 leaves, the fewest that hold the tree.
  static constexpr size_t kMaxWords = 8;
  static constexpr size_t kMaxLeaves = 64 * kMaxWords;
  // The tables of all properties together hold at most this many words
  // (256 KiB): a tree whose split values spread wider keeps its walk.
  static constexpr size_t kMaxTableWords = size_t{1} << 15;

  // What a leaf gives the decoding loop.
  struct Leaf {
    uint32_t histogram;
    uint32_t predictor;
    int32_t offset;
    uint32_t multiplier;
  };

  MaTreeLeafFinder() = default;
  MaTreeLeafFinder(const MaTreeLeafFinder&) = delete;
  MaTreeLeafFinder& operator=(const MaTreeLeafFinder&) = delete;

  // Builds the finder for a flat tree (as FilterMaTreeForChannel gives it)
  // whose splits test properties 2 .. 15 only. Properties 3 .. 15 are read per
  // sample; property 2 (the row) is taken by StartRow. False, and the finder
  // unusable, when the tree has more than kMaxLeaves leaves, tests another
  // property, or its tables would pass kMaxTableWords.
  bool Build(const std::vector<FlatMaTreeNode>& nodes);

  // 1, 2, 4 or 8: the kWords that the lookups below take.
  size_t words() const { return words_; }
  size_t num_leaves() const { return num_leaves_; }

  // True when every property the tree tests per sample is one of 9 .. 12 and 15.
  bool TestsOnlyDifferences() const {
    for (uint32_t property : used_) {
      if (property != 15 && (property < 9 || property > 12)) return false;
    }
    return true;
  }

  // True when every leaf predicts with the gradient or the weighted predictor.
  bool HasGradientOrWeightedLeaves() const {
    for (size_t i = 0; i < num_leaves_; ++i) {
      if (leaves_[i].predictor != kPredictGradient && leaves_[i].predictor != kPredictWeighted) {
        return false;
      }
    }
    return true;
  }

  // True when every leaf has offset 0 and multiplier 1.
  bool HasPlainLeaves() const {
    for (size_t i = 0; i < num_leaves_; ++i) {
      if (leaves_[i].offset != 0 || leaves_[i].multiplier != 1) return false;
    }
    return true;
  }

  // Applies the splits on the row (property 2) for row y; call before the
  // lookups of each row.
  void StartRow(int32_t y) {
    RowMask(y, row_mask_);
    if (!flat_row_splits_.empty()) {
      uint32_t interval = 0;
      for (int32_t splitval : flat_row_splits_) interval += y > splitval;
      flat_row_part_ = interval * flat_row_stride_;
    }
  }

  // The leaf `properties` reaches (entries 3 .. 15 are read).
  template <size_t kWords>
  VOG_ALWAYS_INLINE const Leaf& FindLeaf(const int32_t* properties) const {
    uint64_t m[kWords];
    for (size_t k = 0; k < kWords; ++k) m[k] = row_mask_[k];
    for (uint32_t property : used_) {
      const uint64_t* ruled_in = slots_[property].MaskFor<kWords>(properties[property]);
      for (size_t k = 0; k < kWords; ++k) m[k] &= ruled_in[k];
    }
    return leaves_[FirstLeaf<kWords>(m)];
  }

  // For a tree that tests no property per sample but 9 .. 12 and 15: the
  // row's splits and those on properties 11 and 12 (which do not depend on
  // the row being decoded) for `count` samples, kWords words each.
  template <size_t kWords>
  void FillRunMasks(const int32_t* p11, const int32_t* p12, size_t count, uint64_t* out) const {
    for (size_t i = 0; i < count; ++i) {
      const uint64_t* m11 = slots_[11].MaskFor<kWords>(p11[i]);
      const uint64_t* m12 = slots_[12].MaskFor<kWords>(p12[i]);
      for (size_t k = 0; k < kWords; ++k) out[i * kWords + k] = row_mask_[k] & m11[k] & m12[k];
    }
  }
  // Properties of an interior sample (x >= 2, y >= 2, two samples from the
  // row's end) that do not depend on the row being decoded: 3 (x), 4, 6, 11,
  // 12 and 13. The others (5, 7, 8, 9, 10, 14 and 15) change with W.
  static constexpr bool DependsOnWest(uint32_t property) {
    return property == 5 || property == 7 || property == 8 || property == 9 || property == 10 ||
           property == 14 || property == 15;
  }

  // For `count` interior samples from x0 of a row whose rows above are
  // `above` and `above2`: the row's splits and those on the properties
  // that do not depend on W, kWords words each.
  template <size_t kWords>
  void FillStaticRunMasks(const int32_t* above, const int32_t* above2, size_t x0, size_t count,
                          uint64_t* out) const {
    for (size_t i = 0; i < count; ++i) {
      for (size_t k = 0; k < kWords; ++k) out[i * kWords + k] = row_mask_[k];
    }
    for (size_t j = 0; j < num_static_used_; ++j) {
      const uint32_t property = static_used_[j];
      const Slot& slot = slots_[property];
      // One loop per property, so that the choice is made once.
      auto apply = [&](auto&& value_at) {
        for (size_t i = 0; i < count; ++i) {
          const uint64_t* m = slot.MaskFor<kWords>(value_at(x0 + i));
          for (size_t k = 0; k < kWords; ++k) out[i * kWords + k] &= m[k];
        }
      };
      switch (property) {
        case 3: apply([](size_t x) { return static_cast<int32_t>(x); }); break;
        case 4: apply([&](size_t x) { return WrapAbsolute(above[x]); }); break;
        case 6: apply([&](size_t x) { return above[x]; }); break;
        case 11: apply([&](size_t x) { return WrapDifference(above[x - 1], above[x]); }); break;
        case 12: apply([&](size_t x) { return WrapDifference(above[x], above[x + 1]); }); break;
        default: apply([&](size_t x) { return WrapDifference(above[x], above2[x]); }); break;
      }
    }
  }
  // The leaf reached with the masks FillStaticRunMasks gave a sample and
  // `values`, indexed by property, which holds those that depend on W.
  template <size_t kWords>
  VOG_ALWAYS_INLINE const Leaf& FindLeafWithRunMask(const uint64_t* run_mask,
                                                    const int32_t* values) const {
    uint64_t m[kWords];
    for (size_t k = 0; k < kWords; ++k) m[k] = run_mask[k];
    for (size_t j = 0; j < num_west_used_; ++j) {
      const uint32_t property = west_used_[j];
      const uint64_t* ruled_in = slots_[property].MaskFor<kWords>(values[property]);
      for (size_t k = 0; k < kWords; ++k) m[k] &= ruled_in[k];
    }
    return leaves_[FirstLeaf<kWords>(m)];
  }

  // The leaf reached with the masks FillRunMasks gave a sample and its
  // properties 9, 10 and 15.
  template <size_t kWords>
  VOG_ALWAYS_INLINE const Leaf& FindLeafInRun(const uint64_t* run_mask, int32_t p9, int32_t p10,
                                              int32_t p15) const {
    const uint64_t* m9 = slots_[9].MaskFor<kWords>(p9);
    const uint64_t* m10 = slots_[10].MaskFor<kWords>(p10);
    const uint64_t* m15 = slots_[15].MaskFor<kWords>(p15);
    uint64_t m[kWords];
    for (size_t k = 0; k < kWords; ++k) m[k] = (run_mask[k] & m9[k]) & (m10[k] & m15[k]);
    return leaves_[FirstLeaf<kWords>(m)];
  }

  // The flattened form: one table indexed by what each tested property
  // (and the row) can still tell apart, the number of the interval between
  // split values its value falls in times a stride. A property's part of the
  // index comes from a table of its own over the same clamped range as its
  // masks, the leaf from one lookup. Built after Build for trees of at most
  // 256 leaves whose index takes at most `max_entries` values; false (and no
  // flat lookups) otherwise. Its entries hold leaf numbers, so a lookup
  // gives the leaf the masks give.
  static constexpr size_t kMaxFlatEntries = size_t{1} << 14;
  bool BuildFlatTable(size_t max_entries = kMaxFlatEntries);
  bool has_flat_table() const { return !flat_table_.empty(); }

  // Property `property`'s part of the flat index for value v.
  VOG_ALWAYS_INLINE uint32_t FlatPart(uint32_t property, int32_t v) const {
    const FlatSlot& slot = flat_slots_[property];
    const int32_t clamped = std::min(std::max(v, slot.lo), slot.hi);
    return slot.parts[static_cast<uint32_t>(clamped - slot.lo)];
  }
  // The row's part, set by StartRow.
  uint32_t flat_row_part() const { return flat_row_part_; }
  VOG_ALWAYS_INLINE const Leaf& FlatLeaf(uint32_t index) const {
    return leaves_[flat_table_[index]];
  }
  // The leaf `properties` reaches (entries 3 .. 15 are read), through the
  // flat table.
  VOG_ALWAYS_INLINE const Leaf& FindLeafFlat(const int32_t* properties) const {
    uint32_t index = flat_row_part_;
    for (uint32_t property : used_) index += FlatPart(property, properties[property]);
    return FlatLeaf(index);
  }

 private:
  // The masks of one property: its value is clamped to [lo, hi] and
  // masks + (v - lo) * kWords is what the value leaves possible. A property
  // the tree does not test has one entry, all ones.
  struct Slot {
    int32_t lo = 0, hi = 0;
    const uint64_t* masks = nullptr;

    template <size_t kWords>
    VOG_ALWAYS_INLINE const uint64_t* MaskFor(int32_t v) const {
      const int32_t clamped = std::min(std::max(v, lo), hi);
      return masks + static_cast<size_t>(static_cast<uint32_t>(clamped - lo)) * kWords;
    }
  };
  struct RowSplit {
    int32_t splitval;
    uint64_t mask[kMaxWords];
  };
  // The parts of the flat index of one property over [lo, hi]; a property
  // the tree does not test has one entry, 0.
  struct FlatSlot {
    int32_t lo = 0, hi = 0;
    const uint32_t* parts = nullptr;
  };

  // What the row's splits leave possible in row y.
  void RowMask(int32_t y, uint64_t* mask) const {
    for (size_t k = 0; k < kMaxWords; ++k) mask[k] = ~uint64_t{0};
    for (const RowSplit& split : row_splits_) {
      if (y > split.splitval) continue;
      for (size_t k = 0; k < kMaxWords; ++k) mask[k] &= split.mask[k];
    }
  }

  static int32_t WrapDifference(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  }
  static int32_t WrapAbsolute(int32_t a) {
    const uint32_t u = static_cast<uint32_t>(a);
    return static_cast<int32_t>(a < 0 ? 0u - u : u);
  }

  // The reached leaf is never ruled out, so some bit is set. Which word
  // holds it depends on the sample: found by counting, not by branches.
  template <size_t kWords>
  static VOG_ALWAYS_INLINE uint32_t FirstLeaf(const uint64_t* m) {
    static_assert(kWords == 1 || kWords == 2 || kWords == 4 || kWords == 8, "1, 2, 4 or 8 words");
    uint32_t nonzero = 1u << (kWords - 1);
    for (size_t k = 0; k + 1 < kWords; ++k) nonzero |= static_cast<uint32_t>(m[k] != 0) << k;
    const uint32_t k = static_cast<uint32_t>(__builtin_ctz(nonzero));
    return 64 * k + static_cast<uint32_t>(__builtin_ctzll(m[k]));
  }

  size_t words_ = 1;
  size_t num_leaves_ = 0;
  uint64_t row_mask_[kMaxWords] = {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0},
                                   ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
  Slot slots_[kNumNonReferenceProperties];
  // Properties 3 .. 15 that the tree tests, ascending; split into those
  // that do not depend on W and those that do.
  std::vector<uint32_t> used_;
  uint32_t static_used_[kNumNonReferenceProperties] = {};
  uint32_t west_used_[kNumNonReferenceProperties] = {};
  size_t num_static_used_ = 0;
  size_t num_west_used_ = 0;
  std::vector<uint64_t> tables_;
  std::vector<RowSplit> row_splits_;
  // kMaxLeaves entries: only the numbers of real leaves come out of a
  // lookup, the rest repeat the first leaf so that no index reads past.
  std::vector<Leaf> leaves_;
  // The flat table (empty when not built), the parts of its index (entry 0
  // is the 0 of the properties the tree does not test), and the row's
  // distinct split values, ascending.
  FlatSlot flat_slots_[kNumNonReferenceProperties];
  std::vector<uint8_t> flat_table_;
  std::vector<uint32_t> flat_parts_;
  std::vector<int32_t> flat_row_splits_;
  uint32_t flat_row_stride_ = 0;
  uint32_t flat_row_part_ = 0;
};

}  // namespace vog

#endif  // DECODE_MA_TREE_LEAF_FINDER_H_
