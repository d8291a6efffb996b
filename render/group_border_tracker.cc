// SPDX-License-Identifier: BSD-3-Clause
// Corner bookkeeping of finished groups and the rectangles it releases.
#include "render/group_border_tracker.h"

#include <algorithm>
#include <new>

namespace vog {
namespace {

// Turns the completion of single groups into rectangles that can be rendered, with the atomic
// corner bytes as the only state that changes after Init. Init must run first; until then
// GroupDone and ClearDone do nothing. GroupDone sets the group's bit at its four corners, deduces
// from the bytes it gets back which neighbours are done, and lays a 3 × 3 grid of parts over the
// group and its borders. Ready parts are then joined into at most three rectangles. ClearDone
// takes the four bits back for a group that will be delivered again.
constexpr uint8_t kAboveLeft = 1;
constexpr uint8_t kAboveRight = 2;
constexpr uint8_t kBelowRight = 4;
constexpr uint8_t kBelowLeft = 8;
constexpr uint8_t kComplete = 0xF;

}  // namespace

Status GroupBorderTracker::Init(const FrameGrid& grid) {
  grid_ = grid;
  const uint64_t nx = grid.xsize_groups, ny = grid.ysize_groups;
  // With both counts below 2^31, (nx + 1)·(ny + 1) is at most 2^62 and fits 64 bits.
  if (nx >= (uint64_t{1} << 31) || ny >= (uint64_t{1} << 31)) {
    return VOG_FAILURE("group grid %llux%llu too large", static_cast<unsigned long long>(nx),
                       static_cast<unsigned long long>(ny));
  }
  const size_t count = (nx + 1) * (ny + 1);
  corners_.reset(new (std::nothrow) std::atomic<uint8_t>[count]);
  if (corners_ == nullptr) return VOG_FAILURE("out of memory for %zu group corners", count);
  for (uint64_t y = 0; y <= ny; ++y) {
    for (uint64_t x = 0; x <= nx; ++x) {
      // Groups outside the frame count as done.
      uint8_t value = 0;
      // The tests add up: corner (0, 0) becomes 1 | 8 | 2 = 0xB, leaving open just the bit of
      // group (0, 0) below right of it.
      if (x == 0) value |= kAboveLeft | kBelowLeft;
      if (x == nx) value |= kAboveRight | kBelowRight;
      if (y == 0) value |= kAboveLeft | kAboveRight;
      if (y == ny) value |= kBelowLeft | kBelowRight;
      Corner(x, y).store(value, std::memory_order_release);
    }
  }
  return STATUS_OK;
}

size_t GroupBorderTracker::GroupDone(size_t group, size_t padx, size_t pady,
                                     Rect rects[kMaxRects]) {
  if (corners_ == nullptr || group >= grid_.num_groups) return 0;
  const size_t nx = grid_.xsize_groups;
  const size_t gx = group % nx, gy = group / nx;
  const size_t blocks_per_group = grid_.group_dim / 8;
  const size_t bx0 = gx * blocks_per_group, by0 = gy * blocks_per_group;
  const size_t bx1 = bx0 + (bx0 < grid_.xsize_blocks
                                ? std::min<size_t>(blocks_per_group, grid_.xsize_blocks - bx0)
                                : 0);
  const size_t by1 = by0 + (by0 < grid_.ysize_blocks
                                ? std::min<size_t>(blocks_per_group, grid_.ysize_blocks - by0)
                                : 0);

  // Acquire-release: whoever completes a corner sees the samples (saved
  // strips) of every group that set the other bits before it.
  const uint8_t top_left =
      Corner(gx, gy).fetch_or(kBelowRight, std::memory_order_acq_rel) | kBelowRight;
  const uint8_t top_right =
      Corner(gx + 1, gy).fetch_or(kBelowLeft, std::memory_order_acq_rel) | kBelowLeft;
  const uint8_t bottom_right =
      Corner(gx + 1, gy + 1).fetch_or(kAboveLeft, std::memory_order_acq_rel) | kAboveLeft;
  const uint8_t bottom_left =
      Corner(gx, gy + 1).fetch_or(kAboveRight, std::memory_order_acq_rel) | kAboveRight;

  const size_t w = grid_.xsize, h = grid_.ysize;
  size_t xpos[4], ypos[4];
  // Limits of the left, middle and right parts. In a frame 200 wide with groups of 128 and padx 8,
  // group 1 gets 120, 136, 200, 200: its right part has no width. The subtractions are unsigned,
  // so padding must not exceed the position it is taken from.
  xpos[0] = bx0 == 0 ? 0 : bx0 * 8 - padx;
  xpos[1] = bx0 == 0 ? 0 : std::min(bx0 * 8 + padx, w);
  xpos[2] = gx + 1 == nx ? w : bx1 * 8 - padx;
  xpos[3] = std::min(bx1 * 8 + padx, w);
  ypos[0] = by0 == 0 ? 0 : by0 * 8 - pady;
  ypos[1] = by0 == 0 ? 0 : std::min(by0 * 8 + pady, h);
  ypos[2] = gy + 1 == grid_.ysize_groups ? h : by1 * 8 - pady;
  ypos[3] = std::min(by1 * 8 + pady, h);

  // ready[j][i]: part (column i, row j) of the 3 × 3 grid around the group.
  bool ready[3][3] = {};
  ready[1][1] = true;
  ready[0][0] = top_left == kComplete;
  ready[0][2] = top_right == kComplete;
  ready[2][2] = bottom_right == kComplete;
  ready[2][0] = bottom_left == kComplete;
  // Two neighbours look at the same byte for each other: the group above reads its bottom left
  // corner, the one below its top left. The later fetch_or sees both bits, so exactly one of them
  // gets the part between.
  ready[0][1] = (top_left & kAboveRight) != 0;
  ready[1][0] = (top_left & kBelowLeft) != 0;
  ready[1][2] = (top_right & kBelowRight) != 0;
  ready[2][1] = (bottom_left & kBelowRight) != 0;

  // The ready parts of each row form one contiguous segment [begin, end), or
  // the empty marker (3, 3).
  size_t begin[3], end[3];
  // A diagonal part needs a complete corner, which implies that the part beside it in column 1 is
  // ready too, so no row has a gap. The middle row always holds at least column 1.
  for (size_t j = 0; j < 3; ++j) {
    begin[j] = 3;
    end[j] = 3;
    for (size_t i = 0; i < 3; ++i) {
      if (!ready[j][i]) continue;
      if (begin[j] == 3) begin[j] = i;
      end[j] = i + 1;
    }
  }

  size_t count = 0;
  auto emit = [&](size_t segment, size_t row_begin, size_t row_end) {
    if (begin[segment] == 3) return;
    const size_t x0 = xpos[begin[segment]], x1 = xpos[end[segment]];
    const size_t y0 = ypos[row_begin], y1 = ypos[row_end];
    if (x1 <= x0 || y1 <= y0 || count == kMaxRects) return;
    rects[count++] = Rect{x0, y0, x1 - x0, y1 - y0};
  };
  auto same = [&](size_t a, size_t b) { return begin[a] == begin[b] && end[a] == end[b]; };
  if (same(0, 1) && same(1, 2)) {
    emit(0, 0, 3);
  } else if (same(0, 1)) {
    emit(0, 0, 2);
    emit(2, 2, 3);
  } else if (same(1, 2)) {
    emit(0, 0, 1);
    emit(1, 1, 3);
  } else {
    emit(0, 0, 1);
    emit(1, 1, 2);
    emit(2, 2, 3);
  }
  return count;
}

// Clears just the bits GroupDone set, so those of groups outside the frame stay. Neighbours
// finished meanwhile keep theirs, and the next GroupDone can therefore hand out more area than the
// last one did.
void GroupBorderTracker::ClearDone(size_t group) {
  if (corners_ == nullptr || group >= grid_.num_groups) return;
  const size_t nx = grid_.xsize_groups;
  const size_t gx = group % nx, gy = group / nx;
  Corner(gx, gy).fetch_and(static_cast<uint8_t>(~kBelowRight), std::memory_order_acq_rel);
  Corner(gx + 1, gy).fetch_and(static_cast<uint8_t>(~kBelowLeft), std::memory_order_acq_rel);
  Corner(gx, gy + 1).fetch_and(static_cast<uint8_t>(~kAboveRight), std::memory_order_acq_rel);
  Corner(gx + 1, gy + 1).fetch_and(static_cast<uint8_t>(~kAboveLeft), std::memory_order_acq_rel);
}

}  // namespace vog
