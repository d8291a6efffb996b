// SPDX-License-Identifier: BSD-3-Clause
// Centre-first order of a frame's groups: ring by ring around a centre,
// each ring swept by angle.
#ifndef ENCODER_API_GROUP_ORDER_H_
#define ENCODER_API_GROUP_ORDER_H_

#include <stdint.h>

#include <vector>

#include "core/frame_grid.h"
#include "core/status.h"

namespace vog {

// The group indices of `grid` in centre-first order around
// (`centre_x`, `centre_y`) (−1: the middle of the frame); a centre past the
// frame's last column or row is taken at that column or row; other negative
// centres fail.
ValueOrStatus<std::vector<uint32_t>> CentreFirstGroupOrder(const FrameGrid& grid,
                                                           int64_t centre_x, int64_t centre_y);

}  // namespace vog

#endif  // ENCODER_API_GROUP_ORDER_H_
