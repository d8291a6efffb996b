// SPDX-License-Identifier: BSD-3-Clause
// Centre-first order of a frame's groups: ring by ring around a centre,
// each ring swept by angle.
#include "encoder_api/group_order.h"

#include <math.h>

#include <algorithm>

namespace vog {

ValueOrStatus<std::vector<uint32_t>> CentreFirstGroupOrder(const FrameGrid& grid,
                                                           int64_t centre_x, int64_t centre_y) {
  constexpr double kQuarterPi = 0.7853981633974483;
  constexpr double kHalfPi = 1.5707963267948966;
  constexpr double kFiveQuarterPi = 3.9269908169872414;
  constexpr double kTwoPi = 6.283185307179586;
  const int64_t width = static_cast<int64_t>(grid.xsize);
  const int64_t height = static_cast<int64_t>(grid.ysize);
  if (width <= 0 || height <= 0) return VOG_FAILURE("frame without pixels");
  // The options are set before the frame's size is known (and crops change
  // it from frame to frame): a centre outside the frame moves to its
  // nearest pixel, so that the order starts at the edge nearest to it.
  if (centre_x < -1 || centre_y < -1) return VOG_FAILURE("negative group order centre");
  const int64_t cx = centre_x == -1 ? width / 2 : std::min(centre_x, width - 1);
  const int64_t cy = centre_y == -1 ? height / 2 : std::min(centre_y, height - 1);
  const int64_t g = static_cast<int64_t>(grid.group_dim);
  if (g <= 0 || grid.xsize_groups == 0 || grid.num_groups > UINT32_MAX) {
    return VOG_FAILURE("frame without groups");
  }
  // The centre snaps to the centre of its group.
  const int64_t sx = g * (cx / g) + g / 2;
  const int64_t sy = g * (cy / g) + g / 2;
  const double start =
      fmod(kFiveQuarterPi - atan2(static_cast<double>(cy - sy), static_cast<double>(cx - sx)),
           kTwoPi);
  const int quadrant = static_cast<int>(2 * start / M_PI);
  struct Key {
    int64_t ring;
    double angle;
  };
  const uint64_t n = grid.num_groups;
  std::vector<Key> keys(n);
  for (uint64_t i = 0; i < n; ++i) {
    const int64_t column = static_cast<int64_t>(i % grid.xsize_groups);
    const int64_t row = static_cast<int64_t>(i / grid.xsize_groups);
    const int64_t dx = g / 2 + g * column - sx;
    const int64_t dy = g / 2 + g * row - sy;
    keys[i].ring = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    keys[i].angle =
        remainder(fma(quadrant, kHalfPi,
                      atan2(static_cast<double>(dy), static_cast<double>(dx)) + kQuarterPi),
                  kTwoPi);
  }
  std::vector<uint32_t> order(n);
  for (uint64_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (keys[a].ring != keys[b].ring) return keys[a].ring < keys[b].ring;
    return keys[a].angle < keys[b].angle;
  });
  return order;
}

}  // namespace vog
