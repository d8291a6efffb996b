// SPDX-License-Identifier: BSD-3-Clause
// The random values of a frame's three noise channels, which depend only on
// the frame counters and the position of each block: the generator as a
// kernel per SIMD target, and the filling of one group's noise channels.
#ifndef FRAME_DECODE_GROUP_NOISE_H_
#define FRAME_DECODE_GROUP_NOISE_H_

#include <stddef.h>
#include <stdint.h>

#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_plane.h"
#include "core/rect.h"
#include "core/status.h"
#include "frame_decode/decoder_pass_state.h"
#include "render/noise.h"

namespace vog {

// A plane and the rectangle in it that receives random values.
struct NoiseTarget {
  ImagePlane* plane = nullptr;
  Rect rect;
};

// The eight generators' first states from the two seeds.
void SeedNoiseGenerators(uint64_t seed0, uint64_t seed1, uint64_t s0[8], uint64_t s1[8]);

// Fills the three rectangles, in order, with uniform values in [1, 2) from
// eight xorshift128+ generators seeded from (a, b) and (c, d). Only the
// rectangles are written (a row's last batch is cut at the row's end), so
// planes need no padding. A kernel per SIMD target.
void FillRandomPlanes(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                      const NoiseTarget targets[3]);
// The same with plain loops, one generator at a time.
void FillRandomPlanesScalar(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                            const NoiseTarget targets[3]);

// Writes the noise channels (3 + E, 4 + E, 5 + E) of group `group`'s input
// of the installed pipeline, block by block of the upsampled frame. Fails
// when the pipeline has no noise channels.
Status GenerateGroupNoise(DecoderPassState* state, const FrameGrid& grid,
                          const FrameHeader& header, size_t num_extra_channels, size_t group,
                          size_t slot);

}  // namespace vog

#endif  // FRAME_DECODE_GROUP_NOISE_H_
