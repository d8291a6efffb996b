// SPDX-License-Identifier: BSD-3-Clause
// Patches: rectangles of reference frames drawn onto a frame at many
// positions, their dictionary as coded, the row index that finds the patches
// of a row and the drawing of one row.
#ifndef RENDER_PATCH_SET_H_
#define RENDER_PATCH_SET_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

#include <vog/memory_manager.h>

#include "core/image_headers.h"
#include "core/status.h"
#include "decode/shared_frame_state.h"
#include "render/blend_rows.h"
#include "render/feature_list.h"

namespace vog {

// Contexts of the patch dictionary's integers.
enum PatchContext : size_t {
  kPatchContextNumRefPatches = 0,
  kPatchContextReferenceSlot = 1,
  kPatchContextSize = 2,
  kPatchContextReferencePosition = 3,
  kPatchContextPosition = 4,
  kPatchContextBlendMode = 5,
  kPatchContextOffset = 6,
  kPatchContextCount = 7,
  kPatchContextAlphaChannel = 8,
  kPatchContextClamp = 9,
  kNumPatchContexts = 10,
};

using ReferenceSlots = std::array<ReferenceSlot, kNumReferenceSlots>;

// One occurrence of a patch: its top-left corner in the frame and the
// reference patch it shows.
struct PatchPosition {
  uint64_t x = 0;
  uint64_t y = 0;
  uint64_t reference = 0;
};

// The source rectangle of a reference patch in reference slot `slot`.
struct PatchReferencePosition {
  uint64_t slot = 0;
  uint64_t x0 = 0;
  uint64_t y0 = 0;
  uint64_t xsize = 0;
  uint64_t ysize = 0;
};

// A node of the interval tree over rows: the patches whose rows contain
// y_centre are entries [start, start + count) of both sorted lists.
struct PatchTreeNode {
  int64_t left_child = -1;
  int64_t right_child = -1;
  uint64_t y_centre = 0;
  uint64_t start = 0;
  uint64_t count = 0;
};

// A row edge (top y0 or bottom y1, exclusive) and the position it belongs to.
struct PatchRowEdge {
  uint64_t y = 0;
  uint64_t position = 0;
};

// What drawing one row works in, sized once per frame by
// PatchSet::PrepareScratch so that DrawRow allocates nothing. Each thread
// that draws needs its own.
struct PatchRowScratch {
  std::vector<size_t> on_row;
  std::vector<PatchBlending> extra_blendings;
  std::vector<const float*> foreground;
  std::vector<float*> background;
  // The patch set and extra-channel count it was prepared for.
  const void* prepared_for = nullptr;
  size_t num_extra = 0;
};

class PatchSet {
 public:
  PatchSet() = default;
  PatchSet(const PatchSet&) = delete;
  PatchSet& operator=(const PatchSet&) = delete;

  // The frames patches are copied from; they must stay unchanged while a
  // frame with patches is drawn.
  void SetReferenceSlots(const ReferenceSlots* slots) { reference_slots_ = slots; }
  const ReferenceSlots* reference_slots() const { return reference_slots_; }

  // The dictionary as its reader (DecodePatchSet, frame_decode/) or an
  // encoder fills it. StartDictionary empties the positions, reference
  // positions and blendings and takes later growth of every list from
  // `manager`; the positions and reference positions are then appended, and
  // stride() blendings per position (the colour's, then one per extra
  // channel) in position order. BuildRowIndex must follow before rows are
  // drawn.
  void StartDictionary(const VogMemoryManager* manager, size_t stride);
  FeatureList<PatchPosition>* mutable_positions() { return &positions_; }
  FeatureList<PatchReferencePosition>* mutable_reference_positions() {
    return &reference_positions_;
  }
  FeatureList<PatchBlending>* mutable_blendings() { return &blendings_; }

  // Whether reference patch `r` can be drawn from its slot: the slot's image
  // was saved before the colour transform and its colour planes and
  // `num_extra` extra-channel planes all hold the rectangle.
  Status CheckReference(const PatchReferencePosition& r, size_t num_extra) const;

  // A frame without patches: no positions, an empty row index.
  Status Clear();

  // Rebuilds the row index from the positions.
  Status BuildRowIndex();

  // The positions covering row y, ascending (the drawing order).
  Status PatchesOnRow(size_t y, std::vector<size_t>* positions) const;

  // Sizes `scratch` for drawing rows of this set with `extra_channels`, and
  // checks once that every reference slot still holds the rectangles the
  // patches read (colour and extra-channel planes). Fails on a slot that
  // cannot feed its patches, on fewer blend entries per position than
  // channels, or when memory runs out. Call it again after the reference
  // slots or the set change.
  Status PrepareScratch(const std::vector<ExtraChannelInfo>& extra_channels,
                        PatchRowScratch* scratch) const;

  // Blends every patch covering row y between x0 and x0 + width − 1 into
  // `rows`: 3 colour rows and one per extra channel of `extra_channels`,
  // each pointing at column x0. `scratch` must have been prepared for this
  // set and these channels since the reference slots last changed; nothing
  // is allocated. Fails on an unprepared scratch.
  Status DrawRow(float* const* rows, size_t y, size_t x0, size_t width,
                 const std::vector<ExtraChannelInfo>& extra_channels,
                 PatchRowScratch* scratch) const;

  // Caps the per-row position lists (in entries) the row index may build
  // besides the tree; 0 keeps the default cap, 1 leaves every row to the
  // tree. Takes effect at the next BuildRowIndex.
  void set_row_list_limit(uint64_t entries) { row_list_limit_ = entries; }
  bool has_row_lists() const { return !row_list_starts_.empty(); }

  // Bit s set when a reference patch comes from slot s.
  uint32_t ReferenceMask() const;

  bool empty() const { return positions_.empty(); }
  size_t num_positions() const { return positions_.size(); }
  size_t stride() const { return stride_; }
  const FeatureList<PatchPosition>& positions() const { return positions_; }
  const FeatureList<PatchReferencePosition>& reference_positions() const {
    return reference_positions_;
  }
  // stride() entries per position: the colour blending, then one per extra
  // channel.
  const FeatureList<PatchBlending>& blendings() const { return blendings_; }

 private:
  // Calls visit(position index) for every position whose rows contain y, in
  // tree order (not sorted).
  template <typename Visit>
  void VisitRow(size_t y, Visit&& visit) const;
  void SetManager(const VogMemoryManager* manager);
  Status BuildRowLists();
  // Blends position p into row y over [x0, x0 + width).
  Status DrawPosition(size_t p, float* const* rows, size_t y, size_t x0, size_t width,
                      const std::vector<ExtraChannelInfo>& extra_channels,
                      PatchRowScratch* scratch) const;

  const VogMemoryManager* manager_ = nullptr;
  const ReferenceSlots* reference_slots_ = nullptr;
  FeatureList<PatchPosition> positions_;
  FeatureList<PatchReferencePosition> reference_positions_;
  FeatureList<PatchBlending> blendings_;
  size_t stride_ = 1;
  FeatureList<PatchTreeNode> tree_;
  FeatureList<uint64_t> patches_per_row_;
  // The largest entry of patches_per_row_.
  uint64_t max_patches_per_row_ = 0;
  // When they fit a budget tied to the dictionary's size: the positions of
  // row y in ascending order are row_list_[row_list_starts_[y] …
  // row_list_starts_[y + 1]), so drawing a row needs no tree walk and no
  // sort. Empty otherwise (the tree answers).
  FeatureList<uint64_t> row_list_starts_;
  FeatureList<uint32_t> row_list_;
  uint64_t row_list_limit_ = 0;
  FeatureList<PatchRowEdge> by_top_;
  FeatureList<PatchRowEdge> by_bottom_;
};

}  // namespace vog

#endif  // RENDER_PATCH_SET_H_
