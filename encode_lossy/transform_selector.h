// SPDX-License-Identifier: BSD-3-Clause
// Choice of the transform type of every block of a VarDCT frame, one tile of
// at most 8 x 8 blocks at a time: small transforms per block first, then
// larger ones merged in where their estimated cost is lower.
#ifndef ENCODE_LOSSY_TRANSFORM_SELECTOR_H_
#define ENCODE_LOSSY_TRANSFORM_SELECTOR_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "core/encoder_statistics.h"
#include "core/image_plane.h"
#include "core/rect.h"
#include "core/status.h"
#include "decode/chroma_from_luma.h"
#include "decode/dequant_tables.h"
#include "decode/transform_type.h"
#include "encode_lossy/transform_entropy_estimate.h"

namespace vog {

// The frame's compression settings that the selection reads.
struct TransformSelectionOptions {
  // Target distance; larger favours larger and smoother transforms.
  float distance = 1.0f;
  // 0 (slowest) to 9: from 6 on every block is an 8 x 8 DCT; 5 and 4 try
  // fewer candidates.
  int32_t speed_tier = 3;
  // From 2 on no 64-sized transforms, from 4 on no 32 x 32 either.
  uint64_t decoding_speed = 0;
  // How much each channel's masked error counts, as the eighth power of
  // its weight against Y's (the estimate sums eighth powers of errors):
  // XYB's, where an error of X counts 10.2 times one of Y, by default.
  float error_weights[3] = {117165938.10022649f, 1.0f, 1.2667700813876164f};
};

class TransformSelector {
 public:
  TransformSelector(const VogMemoryManager* manager, const TransformSelectionOptions& options)
      : manager_(manager), options_(options) {}

  // Computes the tables of the types the search may choose
  // (SearchedTransformTypes) and records the planes: `image` holds the
  // frame's XYB pixels at `frame_rect`, whole blocks of them; the quant
  // field and the per-block masking have one value per block; the
  // pixel-level masking one per pixel of the frame, or is empty. The planes
  // and tables must outlive the selection. Fails when a table cannot be
  // computed (library defaults that are not available) or a plane is too
  // small.
  Status Init(const ThreePlaneImage& image, const Rect& frame_rect, const ImagePlane& quant_field,
              const ImagePlane& masking, const ImagePlane& pixel_masking,
              DequantizationTables* tables);

  // Scratch for `num_threads` threads: the init step of the per-tile loop.
  Status PrepareThreads(size_t num_threads);

  // Chooses the transforms of the tile `tile_blocks` (frame blocks, at most
  // 8 x 8, inside one 64 x 64 tile of `cmap`) and writes them into `types`;
  // tiles on different threads write disjoint cells. From speed tier 6 on
  // every block becomes an 8 x 8 DCT.
  Status SelectTransformsInRect(const Rect& tile_blocks, const ChromaFromLumaMap& cmap,
                                TransformTypeImage* types, size_t thread);

  const TransformSelectorConfig& config() const { return config_; }

 private:
  const VogMemoryManager* manager_;
  TransformSelectionOptions options_;
  TransformSelectorConfig config_;
  uint64_t xsize_blocks_ = 0;
  uint64_t ysize_blocks_ = 0;
  bool initialized_ = false;
  AlignedBuffer scratch_;
  size_t num_threads_ = 0;
};

// The types the selection of a frame of xsize_blocks x ysize_blocks may
// choose, bit t for type t: those up to 64 x 64 whose varblock fits in a
// tile of the frame (the 8 x 8 DCT alone from speed tier 6 on). Their
// tables are the ones the selection computes: a small frame needs few.
uint32_t SearchedTransformTypes(int32_t speed_tier, uint64_t xsize_blocks, uint64_t ysize_blocks);

// Whether a varblock crosses the line above block row y within columns
// [x0, x1), in a map of xsize x ysize blocks: never for rows on a multiple of
// 8 or outside the map. Cells that hold no transform type count as
// crossing.
bool CrossesHorizontalBoundary(const TransformTypeImage& types, size_t y, size_t x0, size_t x1,
                               size_t xsize, size_t ysize);
// The same for the line left of block column x within rows [y0, y1).
bool CrossesVerticalBoundary(const TransformTypeImage& types, size_t x, size_t y0, size_t y1,
                             size_t xsize, size_t ysize);

// With `stats`, replaces its eleven block counters with the number of
// varblocks of each transform group in `types`.
Status CountTransformStats(const TransformTypeImage& types, EncoderStats* stats);

}  // namespace vog

#endif  // ENCODE_LOSSY_TRANSFORM_SELECTOR_H_
