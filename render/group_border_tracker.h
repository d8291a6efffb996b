// SPDX-License-Identifier: BSD-3-Clause
// Decides without locks which rectangles around finished groups can be
// rendered, from one small counter per group corner.
#ifndef RENDER_GROUP_BORDER_TRACKER_H_
#define RENDER_GROUP_BORDER_TRACKER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>

#include "core/frame_grid.h"
#include "core/rect.h"
#include "core/status.h"

namespace vog {

// Every group corner has one byte with a bit per group around it: 1 above
// left, 2 above right, 4 below right, 8 below left. A bit is set when that
// group is done or lies outside the frame; a corner is complete at 0xF.
// Exactly one GroupDone sees a corner complete, so every rectangle is handed
// out once.
class GroupBorderTracker {
 public:
  static constexpr size_t kMaxRects = 3;

  // Copies the grid and sets every corner to its initial value.
  Status Init(const FrameGrid& grid);

  // Marks group g done and writes the 0 to 3 rectangles (in pixels of the
  // frame before upsampling) that became ready to `rects`; `padding_x` and
  // `padding_y` are the context rendering needs around a rectangle.
  // Concurrent calls for different groups are safe; a group outside the
  // grid gets nothing.
  size_t GroupDone(size_t group, size_t padding_x, size_t padding_y, Rect rects[kMaxRects]);

  // Marks group g as not done, so that its next GroupDone hands out its
  // rectangles again. A group outside the grid is ignored.
  void ClearDone(size_t group);

 private:
  std::atomic<uint8_t>& Corner(size_t x, size_t y) {
    return corners_[y * (grid_.xsize_groups + 1) + x];
  }

  FrameGrid grid_;
  std::unique_ptr<std::atomic<uint8_t>[]> corners_;
};

}  // namespace vog

#endif  // RENDER_GROUP_BORDER_TRACKER_H_
