// SPDX-License-Identifier: BSD-3-Clause
// The search for text-like patches: flat 4×4 cells that look like a
// screenshot's background, the background grown from them, and the small
// shapes on that background that occur more than once.
#ifndef ENCODE_LOSSY_PATCH_SEARCH_H_
#define ENCODE_LOSSY_PATCH_SEARCH_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encode_lossy/debug_images.h"
#include "encode_lossy/patch_candidate.h"

namespace vog {

// Side of a screenshot-like cell.
inline constexpr size_t kScreenshotCell = 4;

// One byte per 4×4 cell (ceil(xsize / 4) × ceil(ysize / 4)), 1 where the
// cell is screenshot-like: all 16 pixels the same as its top-left one, and
// at least 7/8 of the pixels from 4 before to 7 after that corner (in the
// frame) too. Only whole cells are tested. The rows of cells run as tasks on
// `runner`.
struct ScreenshotCells {
  ImagePlane marks;
  bool any = false;
};
ValueOrStatus<ScreenshotCells> FindScreenshotCells(const ThreePlaneImage& image,
                                                   const ParallelRunnerHandle& runner);

// The background grown from the marked cells: every pixel reached from a
// marked pixel (its source) through neighbours within L1 distance 50 of the
// source and within weighted colour distance 0.8 of it (the same colour
// inside marked cells). `source_dx` and `source_dy` hold, as signed bytes,
// the offset from a background pixel to its source, whose colour is the
// pixel's background colour.
struct PatchBackground {
  ImagePlane is_background;
  ImagePlane source_dx;
  ImagePlane source_dy;

  // The background colour of background pixel (x, y).
  void Colour(const ThreePlaneImage& image, size_t x, size_t y, float colour[3]) const {
    const int8_t dx = reinterpret_cast<const int8_t*>(source_dx.Row<uint8_t>(y))[x];
    const int8_t dy = reinterpret_cast<const int8_t*>(source_dy.Row<uint8_t>(y))[x];
    const size_t sx = static_cast<size_t>(static_cast<int64_t>(x) + dx);
    const size_t sy = static_cast<size_t>(static_cast<int64_t>(y) + dy);
    for (size_t c = 0; c < 3; ++c) colour[c] = image.Row<float>(c, sy)[sx];
  }
};
ValueOrStatus<PatchBackground> FindPatchBackground(const ThreePlaneImage& image, bool is_xyb,
                                                   const ImagePlane& cells);

// The background colours as an image (0 off the background), for the
// debug dumps.
ValueOrStatus<ThreePlaneImage> PatchBackgroundImage(const ThreePlaneImage& image,
                                                    const PatchBackground& background);

// The shapes on the background that qualify (at most 32×32, one background
// colour around them, quantised content reaching 2 steps), merged by
// content: each returned candidate occurs at least twice, its positions in
// raster order of discovery and its float content taken from the first. An
// empty list when the largest is under 20 pixels. With a debug callback the
// shapes are dumped as "ccs".
ValueOrStatus<std::vector<PatchCandidate>> FindTextLikeCandidates(
    const ThreePlaneImage& image, bool is_xyb, const PatchBackground& background, const DebugImageTarget& debug);

}  // namespace vog

#endif  // ENCODE_LOSSY_PATCH_SEARCH_H_
