// SPDX-License-Identifier: BSD-3-Clause
// The patch dictionary: the interval tree over its rows and the blending of
// the patches of one row.
#include "render/patch_set.h"

#include <algorithm>
#include <new>

#include "render/list_resize.h"

namespace vog {
namespace {

// One patch occurrence as the row index sees it: rows [y0, y1).
struct PatchInterval {
  // Index into positions_, carried along because the sorts below move the intervals away from
  // their original order.
  uint64_t position = 0;
  uint64_t y0 = 0;
  uint64_t y1 = 0;
};

// A range of intervals still to be split into a tree node.
struct PatchTreeRange {
  // Half-open range into the interval array. Entry k of the range list describes what tree node k
  // still has to split, so both lists must grow in step.
  uint64_t start = 0;
  uint64_t end = 0;
};

}  // namespace

// Every list of the class is named here, so a list added later must be added too or it will not
// follow the dictionary's manager. The pointer itself is kept for the temporary lists of
// BuildRowIndex.
void PatchSet::SetManager(const VogMemoryManager* manager) {
  manager_ = manager;
  positions_.set_manager(manager);
  reference_positions_.set_manager(manager);
  blendings_.set_manager(manager);
  tree_.set_manager(manager);
  patches_per_row_.set_manager(manager);
  by_top_.set_manager(manager);
  by_bottom_.set_manager(manager);
  row_list_starts_.set_manager(manager);
  row_list_.set_manager(manager);
}

Status PatchSet::CheckReference(const PatchReferencePosition& r, size_t num_extra) const {
  if (reference_slots_ == nullptr) return VOG_FAILURE("patches without reference slots");
  if (r.slot >= kNumReferenceSlots) return VOG_FAILURE("patch reference slot %llu",
                                                       static_cast<unsigned long long>(r.slot));
  // Indexing is allowed only after the bound check above, since the slot number comes from the
  // dictionary.
  const ReferenceSlot& slot = (*reference_slots_)[r.slot];
  if (slot.image == nullptr || !slot.image->HasColour()) {
    return VOG_FAILURE("patches from empty reference slot %llu",
                       static_cast<unsigned long long>(r.slot));
  }
  if (!slot.saved_before_colour_transform) {
    return VOG_FAILURE("patches from reference slot %llu saved after the colour transform",
                       static_cast<unsigned long long>(r.slot));
  }
  const ImagePack& pack = *slot.image;
  // Comparing with the space left after the offset avoids the sum x0 + xsize, which could wrap for
  // huge values. The offset test must come first so that the subtraction cannot go below zero. On
  // a plane 100 wide, x0 = 90 with xsize = 20 fails because 20 > 10.
  const auto covers = [&r](const ImagePlane& plane) {
    return r.x0 <= plane.xsize() && r.xsize <= plane.xsize() - r.x0 && r.y0 <= plane.ysize() &&
           r.ysize <= plane.ysize() - r.y0;
  };
  for (size_t c = 0; c < 3; ++c) {
    if (!covers(pack.colour().Plane(c))) {
      return VOG_FAILURE("patch rectangle outside its reference frame");
    }
  }
  // More extra channels than needed are accepted and the surplus is never looked at. Each needed
  // plane is then measured by itself, not assumed to match the colour planes.
  if (pack.extra_channels().size() < num_extra) {
    return VOG_FAILURE("reference frame has %zu of %zu extra channels",
                       pack.extra_channels().size(), num_extra);
  }
  for (size_t i = 0; i < num_extra; ++i) {
    if (!covers(pack.extra_channels()[i])) {
      return VOG_FAILURE("patch rectangle outside extra channel %zu of its reference frame", i);
    }
  }
  return STATUS_OK;
}

// The row index is not touched here: it still describes the earlier dictionary until BuildRowIndex
// runs.
void PatchSet::StartDictionary(const VogMemoryManager* manager, size_t stride) {
  SetManager(manager);
  positions_.Clear();
  reference_positions_.Clear();
  blendings_.Clear();
  stride_ = stride;
}

Status PatchSet::Clear() {
  positions_.Clear();
  reference_positions_.Clear();
  blendings_.Clear();
  // With no positions this only empties the index lists and returns before anything is allocated.
  // The stride and manager stay as they were.
  return BuildRowIndex();
}

Status PatchSet::BuildRowIndex() {
  tree_.Clear();
  patches_per_row_.Clear();
  by_top_.Clear();
  by_bottom_.Clear();
  row_list_starts_.Clear();
  row_list_.Clear();
  max_patches_per_row_ = 0;
  if (positions_.empty()) return STATUS_OK;
  const size_t n = positions_.size();

  FeatureList<PatchInterval> intervals(manager_);
  VOG_RETURN_IF_ERROR(intervals.Resize(n));
  uint64_t last_row = 0;
  for (size_t i = 0; i < n; ++i) {
    const PatchPosition& p = positions_[i];
    // Checked here for the whole dictionary; BuildRowLists and DrawPosition index the reference
    // positions without testing again.
    if (p.reference >= reference_positions_.size()) {
      return VOG_FAILURE("patch position %zu without its reference", i);
    }
    intervals[i] = {i, p.y, p.y + reference_positions_[p.reference].ysize};
    last_row = std::max(last_row, intervals[i].y1);
  }
  // Counts per row through a difference list: linear in rows plus patches
  // however tall the patches are.
  VOG_RETURN_IF_ERROR(patches_per_row_.Resize(last_row + 1));
  for (const PatchInterval& interval : intervals) {
    ++patches_per_row_[interval.y0];
    // The unsigned entry may wrap below zero; the running sum wraps back, so the counts come out
    // right. A single patch on rows [2, 5) adds 1 at 2 and takes 1 at 5, which sums to 0 0 1 1 1
    // 0.
    --patches_per_row_[interval.y1];
  }
  uint64_t running = 0;
  for (uint64_t& row : patches_per_row_) {
    running += row;
    row = running;
    max_patches_per_row_ = std::max(max_patches_per_row_, running);
  }
  VOG_RETURN_IF_ERROR(patches_per_row_.Resize(last_row));

  const auto by_y0 = [](const PatchInterval& a, const PatchInterval& b) { return a.y0 < b.y0; };
  const auto by_y1 = [](const PatchInterval& a, const PatchInterval& b) { return a.y1 < b.y1; };
  FeatureList<PatchTreeRange> ranges(manager_);
  VOG_RETURN_IF_ERROR(ranges.PushBack({0, n}));
  VOG_RETURN_IF_ERROR(tree_.PushBack(PatchTreeNode()));
  // The tree list doubles as the work queue: children are appended while their parent is handled,
  // so the loop ends when no range is left. The root is node 0, where VisitRow starts.
  for (size_t node = 0; node < tree_.size(); ++node) {
    const uint64_t start = ranges[node].start;
    const uint64_t end = ranges[node].end;
    PatchInterval* first = intervals.data();
    std::sort(first + start, first + end, by_y0);
    // The centre is the top row of the median patch. For rows [0,2), [1,9), [4,6) and [7,8) it is
    // 4: [7,8) starts below it and goes right, [0,2) ends above it and goes left, and the other
    // two contain row 4 and stay in this node.
    const uint64_t middle = start + (end - start) / 2;
    const uint64_t centre = intervals[middle].y0;
    uint64_t right_start = middle;
    while (right_start < end && intervals[right_start].y0 == centre) ++right_start;
    // Everything up to right_start begins at or above the centre, so sorting by bottom edge puts
    // the patches that end before reaching past it first. Those form the left range.
    std::sort(first + start, first + right_start, by_y1);
    uint64_t left_end = right_start;
    while (left_end > start && intervals[left_end - 1].y1 > centre) --left_end;

    // Filled in a local and stored by index at the end, so no reference into tree_ is held while
    // children are pushed onto it.
    PatchTreeNode entry;
    entry.y_centre = centre;
    entry.start = by_top_.size();
    entry.count = right_start - left_end;
    // Bottom edges go in descending, top edges ascending, so that VisitRow can stop at the first
    // patch that misses the row. In the example above these are 9, 6 and 1, 4. Both lists gain the
    // same number of entries, which is why one start serves both.
    for (uint64_t i = right_start; i > left_end; --i) {
      VOG_RETURN_IF_ERROR(by_bottom_.PushBack({intervals[i - 1].y1, intervals[i - 1].position}));
    }
    std::sort(first + left_end, first + right_start, by_y0);
    for (uint64_t i = left_end; i < right_start; ++i) {
      VOG_RETURN_IF_ERROR(by_top_.PushBack({intervals[i].y0, intervals[i].position}));
    }
    if (left_end > start) {
      entry.left_child = static_cast<int64_t>(tree_.size());
      VOG_RETURN_IF_ERROR(ranges.PushBack({start, left_end}));
      VOG_RETURN_IF_ERROR(tree_.PushBack(PatchTreeNode()));
    }
    if (right_start < end) {
      entry.right_child = static_cast<int64_t>(tree_.size());
      VOG_RETURN_IF_ERROR(ranges.PushBack({right_start, end}));
      VOG_RETURN_IF_ERROR(tree_.PushBack(PatchTreeNode()));
    }
    tree_[node] = entry;
  }
  return BuildRowLists();
}

Status PatchSet::BuildRowLists() {
  const size_t n = positions_.size();
  uint64_t entries = 0;
  for (uint64_t count : patches_per_row_) entries += count;
  // Four bytes per patch row: allowed up to 64 per position, so the lists
  // stay within a small multiple of the dictionary itself, and never above
  // 2^24 entries. Taller patches use the tree.
  const uint64_t budget =
      row_list_limit_ != 0
          ? row_list_limit_
          : std::min<uint64_t>(uint64_t{1} << 24, std::max<uint64_t>(uint64_t{1} << 20, 64 * n));
  // Leaving without lists is not an error: empty row_list_starts_ is the sign for the readers to
  // use the tree. The second test is there because positions are stored in 32 bits.
  if (entries > budget || n > UINT32_MAX) return STATUS_OK;
  const size_t rows = patches_per_row_.size();
  VOG_RETURN_IF_ERROR(row_list_starts_.Resize(rows + 1));
  row_list_starts_[0] = 0;
  for (size_t y = 0; y < rows; ++y) {
    // Running sum of the counts: 1, 2, 1 patches per row give starts 0, 1, 3, 4.
    row_list_starts_[y + 1] = row_list_starts_[y] + patches_per_row_[y];
  }
  VOG_RETURN_IF_ERROR(row_list_.Resize(entries));
  // Filled in position order, so every row's list comes out ascending; the
  // starts move up one row while filling and are moved back after.
  for (size_t i = 0; i < n; ++i) {
    const PatchPosition& p = positions_[i];
    const uint64_t y1 = p.y + reference_positions_[p.reference].ysize;
    for (uint64_t y = p.y; y < y1; ++y) row_list_[row_list_starts_[y]++] = static_cast<uint32_t>(i);
  }
  // After filling, each start has moved to the end of its row, so 0, 1, 3, 4 has become 1, 3, 4,
  // 4. Shifting from the top down reads each value before it is overwritten.
  for (size_t y = rows; y > 0; --y) row_list_starts_[y] = row_list_starts_[y - 1];
  row_list_starts_[0] = 0;
  return STATUS_OK;
}

// Walks one path from the root. At each node only one edge needs testing: above the centre the
// node's patches are known to end below y, and past the centre they are known to have started.
template <typename Visit>
void PatchSet::VisitRow(size_t y, Visit&& visit) const {
  // Also keeps the walk from reading node 0 of an empty tree, as a set without positions has no
  // rows.
  if (y >= patches_per_row_.size() || patches_per_row_[y] == 0) return;
  int64_t node = 0;
  while (node >= 0) {
    const PatchTreeNode& entry = tree_[static_cast<size_t>(node)];
    if (y <= entry.y_centre) {
      for (uint64_t i = 0; i < entry.count && y >= by_top_[entry.start + i].y; ++i) {
        visit(by_top_[entry.start + i].position);
      }
      // On the centre row all the node's patches have been visited; those to the left end at or
      // before it and those to the right start after it.
      if (y == entry.y_centre) return;
      node = entry.left_child;
    } else {
      for (uint64_t i = 0; i < entry.count && y < by_bottom_[entry.start + i].y; ++i) {
        visit(by_bottom_[entry.start + i].position);
      }
      node = entry.right_child;
    }
  }
}

Status PatchSet::PatchesOnRow(size_t y, std::vector<size_t>* positions) const {
  positions->clear();
  if (!row_list_starts_.empty()) {
    if (y >= patches_per_row_.size()) return STATUS_OK;
    const uint64_t first = row_list_starts_[y];
    VOG_RETURN_IF_ERROR(ResizeList(positions, row_list_starts_[y + 1] - first));
    for (size_t i = 0; i < positions->size(); ++i) (*positions)[i] = row_list_[first + i];
    return STATUS_OK;
  }
  if (y < patches_per_row_.size()) {
    // The count is known beforehand, so the walk fills a list of fixed size, and finding either
    // more or fewer patches shows that tree and counts disagree.
    VOG_RETURN_IF_ERROR(ResizeList(positions, patches_per_row_[y]));
  }
  size_t found = 0;
  bool overflow = false;
  VisitRow(y, [&](uint64_t p) {
    if (found < positions->size()) {
      (*positions)[found++] = p;
    } else {
      overflow = true;
    }
  });
  if (overflow || found != positions->size()) {
    return VOG_FAILURE("patch row index of row %zu is inconsistent", y);
  }
  // Tree order is not dictionary order, and overlapping patches must be blended in dictionary
  // order to give the same pixels as the row lists.
  std::sort(positions->begin(), positions->end());
  return STATUS_OK;
}

Status PatchSet::PrepareScratch(const std::vector<ExtraChannelInfo>& extra_channels,
                              PatchRowScratch* scratch) const {
  // Cleared first and set last, so a scratch whose preparation failed is refused by DrawRow.
  scratch->prepared_for = nullptr;
  const size_t num_extra = extra_channels.size();
  if (stride_ < num_extra + 1) {
    return VOG_FAILURE("patches blend %zu channels of %zu", stride_, num_extra + 3);
  }
  // Checked here once rather than per row: the slots stay unchanged while a
  // frame is drawn.
  for (const PatchReferencePosition& ref : reference_positions_) {
    VOG_RETURN_IF_ERROR(CheckReference(ref, num_extra));
  }
  // Only the tree needs a list per row; the row lists are read in place.
  try {
    if (row_list_starts_.empty()) scratch->on_row.reserve(max_patches_per_row_);
  } catch (const std::bad_alloc&) {
    return VOG_FAILURE("out of memory for %llu patches of a row",
                       static_cast<unsigned long long>(max_patches_per_row_));
  }
  VOG_RETURN_IF_ERROR(ResizeList(&scratch->extra_blendings, num_extra));
  VOG_RETURN_IF_ERROR(ResizeList(&scratch->foreground, 3 + num_extra));
  VOG_RETURN_IF_ERROR(ResizeList(&scratch->background, 3 + num_extra));
  scratch->num_extra = num_extra;
  scratch->prepared_for = this;
  return STATUS_OK;
}

// Clips the patch to the requested columns, then blends in place: the frame rows serve as both
// background and destination.
inline Status PatchSet::DrawPosition(size_t p, float* const* rows, size_t y, size_t x0, size_t width,
                              const std::vector<ExtraChannelInfo>& extra_channels,
                              PatchRowScratch* scratch) const {
  const size_t num_extra = extra_channels.size();
  const PatchPosition& position = positions_[p];
  const PatchReferencePosition& ref = reference_positions_[position.reference];
  // The lower bound is tested first, as the unsigned difference would wrap for a row above the
  // patch.
  if (y < position.y || y - position.y >= ref.ysize) {
    return VOG_FAILURE("patch %zu listed on row %zu it does not cover", p, y);
  }
  // With x0 = 100, width = 50 and a patch 30 wide at x = 90 whose source starts at column 5, the
  // span is [100, 120): n = 20, offset = 0 and ix = 5 + 10 = 15.
  const uint64_t start = std::max<uint64_t>(x0, position.x);
  const uint64_t end = std::min<uint64_t>(x0 + width, position.x + ref.xsize);
  if (start >= end) return STATUS_OK;
  // Only a missing image is caught here. That the rectangle lies inside the planes rests on the
  // check made in PrepareScratch.
  const ImagePack* pack = (*reference_slots_)[ref.slot].image.get();
  if (pack == nullptr) return VOG_FAILURE("patches from an emptied reference slot");
  const size_t iy = ref.y0 + (y - position.y);
  const size_t ix = ref.x0 + (start - position.x);
  const size_t n = end - start;
  const size_t offset = start - x0;
  const PatchBlending* blendings = &blendings_[p * stride_];
  // A mode that reads other channels needs all the rows together, so a single one sends the whole
  // patch through BlendRows.
  bool own_channels = BlendReadsOnlyItsChannel(blendings[0].mode);
  for (size_t i = 0; i < num_extra; ++i) {
    own_channels &= BlendReadsOnlyItsChannel(blendings[1 + i].mode);
  }
  if (own_channels) {
    // The common case, each channel on its own: no pointer lists to fill.
    for (size_t c = 0; c < 3; ++c) {
      BlendOwnChannel(rows[c] + offset, pack->colour().Row<float>(c, iy) + ix, rows[c] + offset,
                      n, blendings[0]);
    }
    for (size_t i = 0; i < num_extra; ++i) {
      BlendOwnChannel(rows[3 + i] + offset, pack->extra_channels()[i].Row<float>(iy) + ix,
                      rows[3 + i] + offset, n, blendings[1 + i]);
    }
    return STATUS_OK;
  }
  const float** foreground = scratch->foreground.data();
  float** background = scratch->background.data();
  for (size_t c = 0; c < 3; ++c) foreground[c] = pack->colour().Row<float>(c, iy) + ix;
  for (size_t i = 0; i < num_extra; ++i) {
    foreground[3 + i] = pack->extra_channels()[i].Row<float>(iy) + ix;
  }
  // Foreground and background pointers both start at the clipped span, which is why BlendRows is
  // given the range 0 to n.
  for (size_t c = 0; c < 3 + num_extra; ++c) background[c] = rows[c] + offset;
  for (size_t i = 0; i < num_extra; ++i) scratch->extra_blendings[i] = blendings[1 + i];
  return BlendRows(background, foreground, background, 0, n, blendings[0],
                   scratch->extra_blendings, extra_channels);
}

Status PatchSet::DrawRow(float* const* rows, size_t y, size_t x0, size_t width,
                         const std::vector<ExtraChannelInfo>& extra_channels,
                         PatchRowScratch* scratch) const {
  const size_t num_extra = extra_channels.size();
  if (stride_ < num_extra + 1) {
    return VOG_FAILURE("patches blend %zu channels of %zu", stride_, num_extra + 3);
  }
  // Rows without patches succeed before the scratch is looked at.
  if (y >= patches_per_row_.size() || patches_per_row_[y] == 0) return STATUS_OK;
  if (scratch->prepared_for != this || scratch->num_extra != num_extra) {
    return VOG_FAILURE("patch drawing without prepared scratch");
  }
  if (!row_list_starts_.empty()) {
    for (uint64_t i = row_list_starts_[y]; i < row_list_starts_[y + 1]; ++i) {
      VOG_RETURN_IF_ERROR(DrawPosition(row_list_[i], rows, y, x0, width, extra_channels, scratch));
    }
    return STATUS_OK;
  }
  // Within the capacity reserved by PrepareScratch: no allocation.
  if (scratch->on_row.capacity() < patches_per_row_[y]) {
    return VOG_FAILURE("patch drawing without prepared scratch");
  }
  VOG_RETURN_IF_ERROR(PatchesOnRow(y, &scratch->on_row));
  for (size_t p : scratch->on_row) {
    VOG_RETURN_IF_ERROR(DrawPosition(p, rows, y, x0, width, extra_channels, scratch));
  }
  return STATUS_OK;
}

uint32_t PatchSet::ReferenceMask() const {
  uint32_t mask = 0;
  // Patches from slots 0, 2 and 2 give mask 5. The shift needs slot numbers below 32, which this
  // method takes for granted.
  for (const PatchReferencePosition& r : reference_positions_) mask |= 1u << r.slot;
  return mask;
}

}  // namespace vog
