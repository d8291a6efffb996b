// SPDX-License-Identifier: BSD-3-Clause
// Axis-aligned rectangles of samples.
#ifndef CORE_RECT_H_
#define CORE_RECT_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

struct Rect {
  uint64_t x0 = 0;
  uint64_t y0 = 0;
  uint64_t xsize = 0;
  uint64_t ysize = 0;

  bool empty() const { return xsize == 0 || ysize == 0; }
  // Whether the rectangle lies inside a plane of the given size (overflow-safe).
  bool FitsIn(uint64_t plane_xsize, uint64_t plane_ysize) const {
    return x0 <= plane_xsize && xsize <= plane_xsize - x0 && y0 <= plane_ysize &&
           ysize <= plane_ysize - y0;
  }
};

}  // namespace vog

#endif  // CORE_RECT_H_
