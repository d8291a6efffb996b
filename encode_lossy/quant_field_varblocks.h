// SPDX-License-Identifier: BSD-3-Clause
// Per-varblock operations on block fields once the transforms are chosen:
// making the quant field uniform inside every multi-block transform, and the
// per-varblock distance of a metric's diffmap that the quant refinement
// scales the field by.
#ifndef ENCODE_LOSSY_QUANT_FIELD_VARBLOCKS_H_
#define ENCODE_LOSSY_QUANT_FIELD_VARBLOCKS_H_

#include <stdint.h>

#include <vector>

#include <vog/memory_manager.h>

#include "core/image_plane.h"
#include "core/rect.h"
#include "core/status.h"
#include "decode/transform_type.h"

namespace vog {

// For every varblock whose first block lies in `block_rect` (blocks of
// `types`, at the same positions in `quant_field`), writes one value into
// all of its blocks: the largest of their values for varblocks of fewer than
// 4 blocks, otherwise m × largest + (1 − m) × mean, where m = 1 up to
// distance 1.54138 and falls linearly to 0 at about 3.31472. Fails when the
// rectangle does not lie in `types`, a first block holds no valid type, or
// a varblock reaches past the quant field; varblocks handled before the
// failure keep their new values. Different rectangles touch different
// blocks, so tiles may run in parallel.
Status AdjustQuantInsideTransforms(const TransformTypeImage& types, const Rect& block_rect,
                                   float distance, ImagePlane* quant_field);

// The distance of each varblock in `diffmap` (float samples, one per pixel
// at the resolution where a block covers tile_side x tile_side pixels): a
// map of ceil(width / tile_side) x ceil(height / tile_side) cells, read with
// `types` at the same cell positions. Every varblock's cells get
// 1.2 × (mean of diff^16 over its pixels inside the diffmap)^(1/16). Fails on
// an empty diffmap, a tile side of 0 or above 2^32 − 1, a `types` smaller
// than the map, a first block without a valid type or a varblock that
// reaches past the map. NaN differences give NaN, and differences whose
// 16th power overflows give +infinity.
ValueOrStatus<ImagePlane> TileDistanceMap(const VogMemoryManager* manager, const ImagePlane& diffmap,
                                          uint64_t tile_side, const TransformTypeImage& types);

// TileDistanceMap of a diffmap given a row at a time, for a caller that
// never holds the whole map: each varblock's sum grows as its rows come,
// with the same additions in the same order, so the map is the one
// TileDistanceMap gives, bit for bit.
class VarblockDistanceSums {
 public:
  // For a diffmap of width × height; fails where TileDistanceMap fails and
  // on varblocks that overlap.
  Status Init(const VogMemoryManager* manager, uint64_t width, uint64_t height,
              uint64_t tile_side, const TransformTypeImage& types);
  // Adds columns [x0, x1) of diffmap row y (`row` its sample x0). Every
  // varblock's pixels must come row after row and, within a row, left to
  // right; calls on different varblocks' columns may run at once.
  void AddRow(uint64_t y, uint64_t x0, uint64_t x1, const float* row);
  // The first column from x on (at most the width) where no varblock has
  // columns on both sides, in every row: callers adding the columns on
  // either side at once add no varblock's from both.
  uint64_t NextCut(uint64_t x) const;
  // The map once every pixel has been added (the sums start over).
  ValueOrStatus<ImagePlane> Finish();

 private:
  const VogMemoryManager* manager_ = nullptr;
  uint64_t width_ = 0, height_ = 0, tile_side_ = 0;
  const TransformTypeImage* types_ = nullptr;
  // Per cell, how many cells left and up its varblock's first cell lies
  // (kNoVarblock for a cell of no varblock); the sums at the first cells.
  ImagePlane back_x_, back_y_;
  ImagePlane sums_;
  // Per cell column, whether no varblock straddles its left edge.
  std::vector<uint8_t> cuts_;
};

}  // namespace vog

#endif  // ENCODE_LOSSY_QUANT_FIELD_VARBLOCKS_H_
