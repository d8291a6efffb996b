// SPDX-License-Identifier: BSD-3-Clause
// The geometry of one frame: sizes before and after upsampling, 8×8 blocks,
// and the grid of groups and DC groups.
#ifndef CORE_FRAME_GRID_H_
#define CORE_FRAME_GRID_H_

#include <stdint.h>

namespace vog {

class FrameHeader;

struct FrameGrid {
  // xs × ys pixels after upsampling by `upsampling`; hshift and vshift are the
  // largest chroma shifts (0 or 1), group_size_shift 0..3.
  void Set(uint64_t xs, uint64_t ys, uint32_t group_size_shift, uint32_t hshift,
           uint32_t vshift, bool is_modular, uint32_t upsampling);

  // Coded size: the frame size divided by the upsampling, rounded up.
  uint64_t xsize = 0;
  uint64_t ysize = 0;
  uint64_t xsize_upsampled = 0;
  uint64_t ysize_upsampled = 0;
  uint64_t xsize_upsampled_padded = 0;
  uint64_t ysize_upsampled_padded = 0;
  uint64_t xsize_padded = 0;
  uint64_t ysize_padded = 0;
  uint64_t xsize_blocks = 0;
  uint64_t ysize_blocks = 0;
  uint64_t xsize_groups = 0;
  uint64_t ysize_groups = 0;
  uint64_t xsize_dc_groups = 0;
  uint64_t ysize_dc_groups = 0;
  uint64_t num_groups = 0;
  uint64_t num_dc_groups = 0;
  uint64_t group_dim = 0;
  uint64_t dc_group_dim = 0;
};

// The frame's own size (or the image's), reduced by its LF level.
FrameGrid FrameGridFromHeader(const FrameHeader& header);

}  // namespace vog

#endif  // CORE_FRAME_GRID_H_
