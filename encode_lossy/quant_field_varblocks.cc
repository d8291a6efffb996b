// SPDX-License-Identifier: BSD-3-Clause
// Quant field adjustments per varblock and the per-varblock diffmap distance.
#include "encode_lossy/quant_field_varblocks.h"

#include <math.h>

#include <algorithm>

namespace vog {

namespace {

// The type of a first-block cell, or a failure for cells that hold none
// (kUnsetTransformCell among them).
Status FirstBlockType(uint8_t cell, uint64_t x, uint64_t y, uint8_t* type) {
  *type = CellType(cell);
  if (*type >= kNumTransformTypes) {
    return VOG_FAILURE("block %llu, %llu holds no transform type (cell %u)",
                       static_cast<unsigned long long>(x), static_cast<unsigned long long>(y),
                       cell);
  }
  return STATUS_OK;
}

}  // namespace

// Gives every block of a varblock the same quant value, since one varblock is quantized as a
// whole. Both images are indexed by the same absolute block coordinates. The rectangle selects
// varblocks by their first block, so one that starts inside is adjusted in full even where it
// extends past the rectangle. On failure, varblocks visited earlier keep their new values.
Status AdjustQuantInsideTransforms(const TransformTypeImage& types, const Rect& block_rect,
                                   float distance, ImagePlane* quant_field) {
  if (!block_rect.FitsIn(types.xsize(), types.ysize())) {
    return VOG_FAILURE("block rectangle outside the transform map");
  }
  if (quant_field->element_size() != sizeof(float)) return VOG_FAILURE("quant field not float");
  constexpr float kFullMaximumUpTo = 1.54138f;
  // Weight of the maximum against the mean: 1 up to the threshold, then falling linearly and
  // clamped to 0 from a distance of about 3.31. At distance 2.5 it is 1 - 0.56391 * 0.95862, about
  // 0.46.
  const float m =
      distance > kFullMaximumUpTo ? std::max(0.0f, 1.0f - 0.56391f * (distance - kFullMaximumUpTo))
                                  : 1.0f;
  const uint64_t qxsize = quant_field->xsize(), qysize = quant_field->ysize();
  for (uint64_t y = block_rect.y0; y < block_rect.y0 + block_rect.ysize; ++y) {
    const uint8_t* cells = types.Row(y);
    for (uint64_t x = block_rect.x0; x < block_rect.x0 + block_rect.xsize; ++x) {
      if (!IsFirstBlock(cells[x])) continue;
      uint8_t type;
      VOG_RETURN_IF_ERROR(FirstBlockType(cells[x], x, y, &type));
      const uint64_t cx = kCoveredBlocksX[type], cy = kCoveredBlocksY[type];
      // The start is tested before the subtraction, so the unsigned qxsize - x and qysize - y
      // cannot wrap around.
      if (x >= qxsize || cx > qxsize - x || y >= qysize || cy > qysize - y) {
        return VOG_FAILURE("varblock at %llu, %llu reaches past the quant field",
                           static_cast<unsigned long long>(x), static_cast<unsigned long long>(y));
      }
      if (cx * cy == 1) continue;
      float largest = quant_field->Row<float>(y)[x];
      float sum = 0.0f;
      for (uint64_t iy = 0; iy < cy; ++iy) {
        const float* row = quant_field->Row<float>(y + iy) + x;
        for (uint64_t ix = 0; ix < cx; ++ix) {
          largest = std::max(largest, row[ix]);
          sum += row[ix];
        }
      }
      const float mean = sum / static_cast<float>(cx * cy);
      // Varblocks of two blocks take their maximum at any distance; only those of four or more
      // blend in the mean. Values 1, 1, 1, 5 with m = 0.5 give 0.5 * 5 + 0.5 * 2 = 3.5.
      const float value = cx * cy < 4 ? largest : m * largest + (1.0f - m) * mean;
      for (uint64_t iy = 0; iy < cy; ++iy) {
        float* row = quant_field->Row<float>(y + iy) + x;
        for (uint64_t ix = 0; ix < cx; ++ix) row[ix] = value;
      }
    }
  }
  return STATUS_OK;
}

// Measures a complete diffmap in one call, passing it to VarblockDistanceSums as full-width rows
// from top to bottom.
ValueOrStatus<ImagePlane> TileDistanceMap(const VogMemoryManager* manager, const ImagePlane& diffmap,
                                          uint64_t tile_side, const TransformTypeImage& types) {
  if (diffmap.element_size() != sizeof(float)) return VOG_FAILURE("non-float diffmap");
  VarblockDistanceSums sums;
  VOG_RETURN_IF_ERROR(sums.Init(manager, diffmap.xsize(), diffmap.ysize(), tile_side, types));
  for (uint64_t y = 0; y < diffmap.ysize(); ++y) {
    sums.AddRow(y, 0, diffmap.xsize(), diffmap.Row<float>(y));
  }
  return sums.Finish();
}

namespace {

// Marks cells of back_x_ that no varblock covers. back_y_ is not filled beforehand, so its values
// mean something only where back_x_ holds another value.
constexpr uint8_t kNoVarblock = 0xff;

}  // namespace

// Prepares the lookup from each tile to the first cell of its varblock, which AddRow needs. Only a
// pointer to the transform map is kept and Finish reads it again, so the map must outlive this
// object and stay unchanged.
Status VarblockDistanceSums::Init(const VogMemoryManager* manager, uint64_t width,
                                  uint64_t height, uint64_t tile_side,
                                  const TransformTypeImage& types) {
  if (width == 0 || height == 0) return VOG_FAILURE("empty diffmap");
  if (tile_side == 0 || tile_side > UINT32_MAX) {
    return VOG_FAILURE("tile side %llu", static_cast<unsigned long long>(tile_side));
  }
  // Rounded up so that a partial tile at the edge gets its own cell: width 20 with tiles of 8
  // gives 3 columns, the last 4 pixels wide.
  const uint64_t cols = (width + tile_side - 1) / tile_side;
  const uint64_t rows = (height + tile_side - 1) / tile_side;
  if (types.xsize() < cols || types.ysize() < rows) {
    return VOG_FAILURE("transform map of %u x %u for a distance map of %llu x %llu",
                       types.xsize(), types.ysize(), static_cast<unsigned long long>(cols),
                       static_cast<unsigned long long>(rows));
  }
  manager_ = manager;
  width_ = width;
  height_ = height;
  tile_side_ = tile_side;
  types_ = &types;
  VOG_ASSIGN_OR_RETURN(back_x_, CreateBytePlane(manager, cols, rows));
  VOG_ASSIGN_OR_RETURN(back_y_, CreateBytePlane(manager, cols, rows));
  VOG_ASSIGN_OR_RETURN(sums_, CreateFloatPlane(manager, cols, rows));
  for (uint64_t y = 0; y < rows; ++y) {
    std::fill_n(back_x_.Row<uint8_t>(y), cols, kNoVarblock);
    std::fill_n(sums_.Row<float>(y), cols, 0.0f);
  }
  for (uint64_t y = 0; y < rows; ++y) {
    const uint8_t* cells = types.Row(y);
    for (uint64_t x = 0; x < cols; ++x) {
      if (!IsFirstBlock(cells[x])) continue;
      uint8_t type;
      VOG_RETURN_IF_ERROR(FirstBlockType(cells[x], x, y, &type));
      const uint64_t cx = kCoveredBlocksX[type], cy = kCoveredBlocksY[type];
      // Later code writes a varblock's whole extent without checking again, so it has to fit here.
      if (cx > cols - x || cy > rows - y) {
        return VOG_FAILURE("varblock at %llu, %llu reaches past the distance map",
                           static_cast<unsigned long long>(x), static_cast<unsigned long long>(y));
      }
      for (uint64_t iy = 0; iy < cy; ++iy) {
        uint8_t* bx = back_x_.Row<uint8_t>(y + iy) + x;
        uint8_t* by = back_y_.Row<uint8_t>(y + iy) + x;
        for (uint64_t ix = 0; ix < cx; ++ix) {
          // Each cell may belong to one varblock only, otherwise its pixels would be credited to
          // whichever was entered last.
          if (bx[ix] != kNoVarblock) {
            return VOG_FAILURE("varblocks overlap at %llu, %llu",
                               static_cast<unsigned long long>(x + ix),
                               static_cast<unsigned long long>(y + iy));
          }
          bx[ix] = static_cast<uint8_t>(ix);
          by[ix] = static_cast<uint8_t>(iy);
        }
      }
    }
  }
  // A column stays a cut only if no varblock in any row crosses its left edge. A nonzero offset
  // means the varblock began further left: one two cells wide at column 2 clears column 3 but not
  // column 2.
  cuts_.assign(cols, 1);
  for (uint64_t y = 0; y < rows; ++y) {
    const uint8_t* back = back_x_.Row<uint8_t>(y);
    for (uint64_t x = 0; x < cols; ++x) {
      if (back[x] != 0 && back[x] != kNoVarblock) cuts_[x] = 0;
    }
  }
  return STATUS_OK;
}

// Returns the first cut at or after x, limited to the width. With tiles of 8, x = 17 rounds up to
// cell 3; if that is no cut but cell 4 is, the result is 32. Pixel ranges split at cuts never add
// to the same varblock's sum.
uint64_t VarblockDistanceSums::NextCut(uint64_t x) const {
  uint64_t cell = (x + tile_side_ - 1) / tile_side_;
  while (cell < cuts_.size() && cuts_[cell] == 0) ++cell;
  return std::min(width_, cell * tile_side_);
}

// Adds pixels x0 up to but excluding x1 of diffmap row y, where row[0] is the pixel at x0. The
// range may start or end inside a tile.
void VarblockDistanceSums::AddRow(uint64_t y, uint64_t x0, uint64_t x1, const float* row) {
  const uint64_t cy = y / tile_side_;
  const uint8_t* back_x = back_x_.Row<uint8_t>(cy);
  const uint8_t* back_y = back_y_.Row<uint8_t>(cy);
  for (uint64_t x = x0; x < x1;) {
    const uint64_t cx = x / tile_side_;
    const uint64_t end = std::min(x1, (cx + 1) * tile_side_);
    if (back_x[cx] != kNoVarblock) {
      // Stepping back by the stored offsets reaches the sum in the first cell: cell (5, 3) with
      // offsets 1 and 2 adds to cell (4, 1).
      float& sum = sums_.Row<float>(cy - back_y[cx])[cx - back_x[cx]];
      for (uint64_t px = x; px < end; ++px) {
        const float d = row[px - x0];
        // Repeated squaring gives the 16th power, which lets the largest distances dominate the
        // sum. A distance of 256 already exceeds the float range and makes the sum infinite.
        const float d2 = d * d;
        const float d4 = d2 * d2;
        const float d8 = d4 * d4;
        sum += d8 * d8;
      }
    }
    x = end;
  }
}

ValueOrStatus<ImagePlane> VarblockDistanceSums::Finish() {
  const uint64_t cols = sums_.xsize(), rows = sums_.ysize();
  VOG_ASSIGN_OR_RETURN(ImagePlane map, CreateFloatPlane(manager_, cols, rows));
  // Cells outside any varblock are not written below and stay 0.
  for (uint64_t y = 0; y < rows; ++y) std::fill_n(map.Row<float>(y), cols, 0.0f);
  for (uint64_t y = 0; y < rows; ++y) {
    const uint8_t* cells = types_->Row(y);
    for (uint64_t x = 0; x < cols; ++x) {
      if (!IsFirstBlock(cells[x])) continue;
      const uint8_t type = CellType(cells[x]);
      const uint64_t cx = kCoveredBlocksX[type], cy = kCoveredBlocksY[type];
      // x < cols and y < rows, so these start inside the diffmap; with
      // x + cx <= cols the products stay below width + tile_side <= 2^33.
      const uint64_t px0 = tile_side_ * x, py0 = tile_side_ * y;
      // Clipped to the diffmap so that the mean counts only pixels that exist.
      const uint64_t px1 = std::min(tile_side_ * (x + cx), width_);
      const uint64_t py1 = std::min(tile_side_ * (y + cy), height_);
      float& sum = sums_.Row<float>(y)[x];
      double count = static_cast<double>((px1 - px0) * (py1 - py0));
      if (count == 0) count = 1;
      // The 16th root of the mean 16th power, times 1.2. A uniform distance of 1 gives 1.2; a
      // single 2 among 64 pixels otherwise 0 gives 1.2 * 1024^(1/16), about 1.85.
      const float value = static_cast<float>(1.2 * pow(sum / count, 1.0 / 16.0));
      // Cleared so that another diffmap of the same size can be summed without a new Init.
      sum = 0.0f;
      for (uint64_t iy = 0; iy < cy; ++iy) std::fill_n(map.Row<float>(y + iy) + x, cx, value);
    }
  }
  return map;
}

}  // namespace vog
