// SPDX-License-Identifier: BSD-3-Clause
// Frame geometry from sizes or from a frame header.
#include "core/frame_grid.h"

#include "core/frame_header.h"

namespace vog {
namespace {

// Turns a frame's pixel size into the counts of blocks, groups and DC groups that cover it, with
// every division rounded up so that a partial unit at the edge counts as a whole one.
// FrameGridFromHeader picks the size, shrinks it for an LF level and hands it to Set. Set works in
// dependency order: the coded size comes before blocks, and blocks before padding and DC groups.
uint64_t DivCeil(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

void FrameGrid::Set(uint64_t xs, uint64_t ys, uint32_t group_size_shift, uint32_t hshift,
                    uint32_t vshift, bool is_modular, uint32_t upsampling) {
  // Sizes come from 32-bit header fields, so none of the products overflow.
  group_dim = uint64_t{128} << (group_size_shift & 3);
  dc_group_dim = uint64_t{1024} << (group_size_shift & 3);
  const uint64_t up = upsampling == 0 ? 1 : upsampling;
  xsize_upsampled = xs;
  ysize_upsampled = ys;
  xsize = DivCeil(xs, up);
  ysize = DivCeil(ys, up);
  // Rounds to whole units of 8 << hshift pixels first: 1000 pixels with hshift 1 give ceil(1000 /
  // 16) = 63 units and so 126 blocks, not 125.
  xsize_blocks = DivCeil(xsize, uint64_t{8} << hshift) << hshift;
  ysize_blocks = DivCeil(ysize, uint64_t{8} << vshift) << vshift;
  xsize_padded = is_modular ? xsize : 8 * xsize_blocks;
  ysize_padded = is_modular ? ysize : 8 * ysize_blocks;
  xsize_upsampled_padded = up * xsize_padded;
  ysize_upsampled_padded = up * ysize_padded;
  xsize_groups = DivCeil(xsize, group_dim);
  ysize_groups = DivCeil(ysize, group_dim);
  // A DC group covers group_dim blocks, that is dc_group_dim pixels.
  xsize_dc_groups = DivCeil(xsize_blocks, group_dim);
  ysize_dc_groups = DivCeil(ysize_blocks, group_dim);
  num_groups = xsize_groups * ysize_groups;
  num_dc_groups = xsize_dc_groups * ysize_dc_groups;
}

FrameGrid FrameGridFromHeader(const FrameHeader& header) {
  uint64_t width = header.frame_xsize != 0 ? header.frame_xsize : header.DefaultXSize();
  uint64_t height = header.frame_ysize != 0 ? header.frame_ysize : header.DefaultYSize();
  if (header.lf_level > 0) {
    // Each level divides both sides by 8, so level 2 turns 5000 into ceil(5000 / 64) = 79.
    const uint64_t factor = uint64_t{1} << (3 * header.lf_level);
    width = DivCeil(width, factor);
    height = DivCeil(height, factor);
  }
  FrameGrid grid;
  grid.Set(width, height, header.group_size_shift, header.chroma_subsampling.max_hshift,
           header.chroma_subsampling.max_vshift, header.IsModular(), header.upsampling);
  return grid;
}

}  // namespace vog
