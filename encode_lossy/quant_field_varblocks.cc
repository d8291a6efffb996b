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

Status AdjustQuantInsideTransforms(const TransformTypeImage& types, const Rect& block_rect,
                                   float distance, ImagePlane* quant_field) {
  if (!block_rect.FitsIn(types.xsize(), types.ysize())) {
    return VOG_FAILURE("block rectangle outside the transform map");
  }
  if (quant_field->element_size() != sizeof(float)) return VOG_FAILURE("quant field not float");
  constexpr float kFullMaximumUpTo = 1.54138f;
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
      const float value = cx * cy < 4 ? largest : m * largest + (1.0f - m) * mean;
      for (uint64_t iy = 0; iy < cy; ++iy) {
        float* row = quant_field->Row<float>(y + iy) + x;
        for (uint64_t ix = 0; ix < cx; ++ix) row[ix] = value;
      }
    }
  }
  return STATUS_OK;
}

ValueOrStatus<ImagePlane> TileDistanceMap(const VogMemoryManager* manager, const ImagePlane& diffmap,
                                          uint64_t tile_side, const TransformTypeImage& types) {
  const uint64_t width = diffmap.xsize(), height = diffmap.ysize();
  if (width == 0 || height == 0 || diffmap.element_size() != sizeof(float)) {
    return VOG_FAILURE("empty or non-float diffmap");
  }
  if (tile_side == 0 || tile_side > UINT32_MAX) {
    return VOG_FAILURE("tile side %llu", static_cast<unsigned long long>(tile_side));
  }
  const uint64_t cols = (width + tile_side - 1) / tile_side;
  const uint64_t rows = (height + tile_side - 1) / tile_side;
  if (types.xsize() < cols || types.ysize() < rows) {
    return VOG_FAILURE("transform map of %u x %u for a distance map of %llu x %llu",
                       types.xsize(), types.ysize(), static_cast<unsigned long long>(cols),
                       static_cast<unsigned long long>(rows));
  }
  VOG_ASSIGN_OR_RETURN(ImagePlane map, CreateFloatPlane(manager, cols, rows));
  for (uint64_t y = 0; y < rows; ++y) std::fill_n(map.Row<float>(y), cols, 0.0f);
  for (uint64_t y = 0; y < rows; ++y) {
    const uint8_t* cells = types.Row(y);
    for (uint64_t x = 0; x < cols; ++x) {
      if (!IsFirstBlock(cells[x])) continue;
      uint8_t type;
      VOG_RETURN_IF_ERROR(FirstBlockType(cells[x], x, y, &type));
      const uint64_t cx = kCoveredBlocksX[type], cy = kCoveredBlocksY[type];
      if (cx > cols - x || cy > rows - y) {
        return VOG_FAILURE("varblock at %llu, %llu reaches past the distance map",
                           static_cast<unsigned long long>(x), static_cast<unsigned long long>(y));
      }
      // x < cols and y < rows, so these start inside the diffmap; with
      // x + cx <= cols the products stay below width + tile_side <= 2^33.
      const uint64_t px0 = tile_side * x, py0 = tile_side * y;
      const uint64_t px1 = std::min(tile_side * (x + cx), width);
      const uint64_t py1 = std::min(tile_side * (y + cy), height);
      float sum = 0.0f;
      for (uint64_t py = py0; py < py1; ++py) {
        const float* row = diffmap.Row<float>(py);
        for (uint64_t px = px0; px < px1; ++px) {
          const float d2 = row[px] * row[px];
          const float d4 = d2 * d2;
          const float d8 = d4 * d4;
          sum += d8 * d8;
        }
      }
      double count = static_cast<double>((px1 - px0) * (py1 - py0));
      if (count == 0) count = 1;
      const float value = static_cast<float>(1.2 * pow(sum / count, 1.0 / 16.0));
      for (uint64_t iy = 0; iy < cy; ++iy) std::fill_n(map.Row<float>(y + iy) + x, cx, value);
    }
  }
  return map;
}

}  // namespace vog
