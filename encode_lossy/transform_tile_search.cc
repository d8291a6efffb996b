// SPDX-License-Identifier: BSD-3-Clause
// Transform search of one tile. Every block first gets the cheapest of the
// single-block transforms; each block keeps the estimated cost of the
// varblock it belongs to (the whole cost on the varblock's first block, 0
// on the others), so that a larger transform is compared with the sum over
// the blocks it would cover without estimating the smaller ones again.
#include "encode_lossy/transform_tile_search.h"

#include <float.h>
#include <string.h>

namespace vog {

namespace {

// Larger transforms tried over the per-block choice, in this order. A merge
// may replace earlier merges of a lower priority only.
struct MergeCandidate {
  uint8_t type;
  uint8_t priority;
  uint64_t max_decoding_speed;
  float multiplier;
};
constexpr MergeCandidate kMergeCandidates[] = {
    {DCT16X8, 2, 4, 1.25f},  {DCT8X16, 2, 4, 1.25f},  {DCT16X32, 4, 4, 1.5f},
    {DCT32X16, 4, 4, 1.5f},  {DCT64X32, 6, 1, 2.26f}, {DCT32X64, 6, 1, 2.26f},
};

// Single-block transforms, in the order they are tried; a later one must be
// strictly cheaper to win.
struct BlockCandidate {
  uint8_t type;
  int32_t max_speed_tier;
  double multiplier;
};
constexpr BlockCandidate kBlockCandidates[] = {
    {DCT8, 9, 0.8},
    {DCT4X4, 5, 1.08},
    {DCT2X2, 5, 0.95},
    {DCT4X8, 4, 0.8593163742834004},
    {DCT8X4, 4, 0.8593163742834004},
    {IDENTITY, 5, 1.0427542510634957},
    {AFV0, 4, 0.8177948959135994},
    {AFV1, 4, 0.8177948959135994},
    {AFV2, 4, 0.8177948959135994},
    {AFV3, 4, 0.8177948959135994},
};

// The halves and the whole of a square of 2, 4 or 8 blocks.
struct SquareTypes {
  uint8_t tall;
  uint8_t wide;
  uint8_t square;
};
SquareTypes SquareTypesOf(size_t n) {
  if (n == 2) return {DCT16X8, DCT8X16, DCT16X16};
  if (n == 4) return {DCT32X16, DCT16X32, DCT32X32};
  return {DCT64X32, DCT32X64, DCT64X64};
}

// The lower of an existing sum and a candidate; a NaN candidate never wins.
float Cheaper(float current, float candidate) { return candidate < current ? candidate : current; }

class TileSearch {
 public:
  TileSearch(const TransformSelectorConfig& config, const TransformSelectionOptions& options,
             const Rect& tile, const float colour_factors[3], TransformTypeImage* types,
             float* scratch)
      : config_(config),
        options_(options),
        bx_(tile.x0),
        by_(tile.y0),
        w_(tile.xsize),
        h_(tile.ysize),
        types_(types),
        scratch_(scratch) {
    memcpy(colour_factors_, colour_factors, sizeof(colour_factors_));
  }

  Status Run() {
    const float distance = options_.distance;
    const float block_multiplier = 1.0f + (-0.4f) / (distance + 1.4f);
    for (size_t iy = 0; iy < h_; ++iy) {
      for (size_t ix = 0; ix < w_; ++ix) {
        uint8_t type;
        float cost;
        FindBest8x8Transform(bx_ + ix, by_ + iy, &type, &cost);
        VOG_RETURN_IF_ERROR(SetVarblock(type, ix, iy));
        Estimate(ix, iy) = cost * block_multiplier;
      }
    }
    VOG_RETURN_IF_ERROR(MergeLargerTransforms());
    if (options_.speed_tier > 4) return STATUS_OK;
    // Squares at the positions the merge pass leaves out.
    for (size_t cy = 0; cy + 1 < h_; ++cy) {
      for (size_t cx = 0; cx + 1 < w_; ++cx) {
        if (cx % 2 == 0 && cy % 2 == 0) continue;
        VOG_RETURN_IF_ERROR(FindBestSquareDivision(2, true, 1.25f, 1.35f, cx, cy));
      }
    }
    const size_t step = options_.speed_tier >= 1 ? 2 : 1;
    for (size_t cy = 0; cy + 3 < h_; cy += step) {
      for (size_t cx = 0; cx + 3 < w_; cx += step) {
        if (cx % 4 == 0 && cy % 4 == 0) continue;
        VOG_RETURN_IF_ERROR(
            FindBestSquareDivision(4, options_.decoding_speed < 4, 1.5f, 1.5f, cx, cy));
      }
    }
    return STATUS_OK;
  }

 private:
  float& Estimate(size_t cx, size_t cy) { return estimates_[cy * 8 + cx]; }

  // An estimate depends only on the type, the multiplier and the position
  // (the tile's inputs do not change while it is searched), and the square
  // divisions at overlapping positions ask for the same halves again: each
  // is computed once and remembered.
  float EstimateAt(uint8_t type, float multiplier, size_t block_x, size_t block_y) {
    if (type >= kNumTransformTypes || block_x < bx_ || block_y < by_) {
      return EstimateTransformEntropy(config_, type, multiplier, 8 * block_x, 8 * block_y,
                                      colour_factors_, scratch_);
    }
    KnownEstimate& known = known_[type][(block_y - by_) * 8 + (block_x - bx_)];
    if (known.valid && known.multiplier == multiplier) return known.value;
    const float value = EstimateTransformEntropy(config_, type, multiplier, 8 * block_x,
                                                 8 * block_y, colour_factors_, scratch_);
    known = {multiplier, value, true};
    return value;
  }

  Status SetVarblock(uint8_t type, size_t cx, size_t cy) {
    return types_->Set(bx_ + cx, by_ + cy, type, /*check=*/false);
  }

  // Gives the varblock of `type` at (cx, cy) the estimate `cost`.
  Status Replace(uint8_t type, size_t cx, size_t cy, float cost) {
    for (size_t iy = 0; iy < kCoveredBlocksY[type]; ++iy) {
      for (size_t ix = 0; ix < kCoveredBlocksX[type]; ++ix) Estimate(cx + ix, cy + iy) = 0.0f;
    }
    Estimate(cx, cy) = cost;
    return SetVarblock(type, cx, cy);
  }

  float SumOfEstimates(size_t cx, size_t cy, size_t xsize, size_t ysize) {
    float sum = 0.0f;
    for (size_t iy = 0; iy < ysize; ++iy) {
      for (size_t ix = 0; ix < xsize; ++ix) sum += Estimate(cx + ix, cy + iy);
    }
    return sum;
  }

  bool HoldsFirstBlockOf(uint8_t type, size_t cx, size_t cy) const {
    return types_->Row(by_ + cy)[bx_ + cx] == static_cast<uint8_t>((type << 1) | 1);
  }

  bool CrossesRow(size_t y, size_t x0, size_t x1) const {
    return CrossesHorizontalBoundary(*types_, y, x0, x1, bx_ + w_, by_ + h_);
  }
  bool CrossesColumn(size_t x, size_t y0, size_t y1) const {
    return CrossesVerticalBoundary(*types_, x, y0, y1, bx_ + w_, by_ + h_);
  }

  void FindBest8x8Transform(size_t block_x, size_t block_y, uint8_t* type, float* cost) {
    const float d = options_.distance;
    double best = 1e30;
    uint8_t choice = DCT8;
    for (const BlockCandidate& candidate : kBlockCandidates) {
      if (candidate.max_speed_tier < options_.speed_tier) continue;
      float multiplier = static_cast<float>(candidate.multiplier / 0.8);
      const uint8_t t = candidate.type;
      if (d < 5.0f && (t == IDENTITY || t == DCT2X2)) {
        const float closeness = (5.0f - d) / 5.0f;
        multiplier -= 0.4f * closeness * closeness;
      } else if (d > 4.0f && t >= DCT4X4) {
        multiplier += 0.5f * (d < 12.0f ? static_cast<float>(8.0 / (d - 4.0)) : 1.0f);
      }
      const float estimate = EstimateAt(t, multiplier, block_x, block_y);
      if (estimate < best) {
        best = estimate;
        choice = t;
      }
    }
    *type = choice;
    *cost = static_cast<float>(best);
  }

  Status MergeLargerTransforms() {
    const uint64_t decoding_speed = options_.decoding_speed;
    for (const MergeCandidate& merge : kMergeCandidates) {
      if (merge.max_decoding_speed < decoding_speed) continue;
      const uint8_t t = merge.type;
      const size_t tx = kCoveredBlocksX[t], ty = kCoveredBlocksY[t];
      for (size_t cy = 0; cy + ty - 1 < h_; cy += ty) {
        for (size_t cx = 0; cx + tx - 1 < w_; cx += tx) {
          // Where a whole square of the size fits, the square division
          // handles the type with both its orientations.
          if (cy + 7 < h_ && cx + 7 < w_) {
            if (decoding_speed <= 3 && t == DCT32X64) {
              if (cx % 8 == 0 && cy % 8 == 0) {
                VOG_RETURN_IF_ERROR(FindBestSquareDivision(8, true, 2.26f, 2.26f, cx, cy));
              }
              continue;
            }
            if (t == DCT32X16 || (t == DCT16X32 && cy % 4 != 0)) continue;
          } else {
            if (t == DCT16X32 && cy % 4 != 0) continue;
            if (t == DCT32X16 && cx % 4 != 0) continue;
          }
          if (cy + 3 < h_ && cx + 3 < w_) {
            if (t == DCT16X32) {
              if (cx % 4 == 0 && cy % 4 == 0) {
                VOG_RETURN_IF_ERROR(
                    FindBestSquareDivision(4, decoding_speed < 4, 1.5f, 1.5f, cx, cy));
              }
              continue;
            }
            if (t == DCT32X16) continue;
          }
          if (cy + 1 < h_ && cx + 1 < w_) {
            if (t == DCT16X8) continue;
            if (t == DCT8X16) {
              if (cx % 2 == 0 && cy % 2 == 0) {
                VOG_RETURN_IF_ERROR(FindBestSquareDivision(2, true, 1.25f, 1.35f, cx, cy));
              }
              continue;
            }
          } else {
            if (t == DCT8X16 && cy % 2 == 1) continue;
            if (t == DCT16X8 && cx % 2 == 1) continue;
          }
          VOG_RETURN_IF_ERROR(TryMergeTransform(t, cx, cy, merge.multiplier, merge.priority));
        }
      }
    }
    return STATUS_OK;
  }

  Status TryMergeTransform(uint8_t type, size_t cx, size_t cy, float multiplier,
                           uint8_t priority) {
    const size_t tx = kCoveredBlocksX[type], ty = kCoveredBlocksY[type];
    for (size_t iy = 0; iy < ty; ++iy) {
      for (size_t ix = 0; ix < tx; ++ix) {
        if (priorities_[(cy + iy) * 8 + cx + ix] >= priority) return STATUS_OK;
      }
    }
    const float current = SumOfEstimates(cx, cy, tx, ty);
    const float candidate = EstimateAt(type, multiplier, bx_ + cx, by_ + cy);
    // Ties and NaN keep what is there.
    if (!(candidate < current)) return STATUS_OK;
    for (size_t iy = 0; iy < ty; ++iy) {
      for (size_t ix = 0; ix < tx; ++ix) priorities_[(cy + iy) * 8 + cx + ix] = priority;
    }
    return Replace(type, cx, cy, candidate);
  }

  // Replaces the varblocks of the n x n square at (cx, cy) by the square
  // transform or by one or two halves of it, where that is cheaper.
  Status FindBestSquareDivision(size_t n, bool square_allowed, float half_multiplier,
                                float square_multiplier, size_t cx, size_t cy) {
    const size_t x0 = bx_ + cx, y0 = by_ + cy, half = n / 2;
    if (CrossesRow(y0, x0, x0 + n) || CrossesRow(y0 + n, x0, x0 + n) ||
        CrossesColumn(x0, y0, y0 + n) || CrossesColumn(x0 + n, y0, y0 + n)) {
      return STATUS_OK;
    }
    const bool tall_allowed = !CrossesColumn(x0 + half, y0, y0 + n);
    const bool wide_allowed = !CrossesRow(y0 + half, x0, x0 + n);
    const SquareTypes types = SquareTypesOf(n);
    float quadrant[2][2];
    for (size_t i = 0; i < 2; ++i) {
      for (size_t j = 0; j < 2; ++j) {
        quadrant[i][j] = SumOfEstimates(cx + j * half, cy + i * half, half, half);
      }
    }
    float left = FLT_MAX, right = FLT_MAX, top = FLT_MAX, bottom = FLT_MAX, square = FLT_MAX;
    // A half that is already in place costs what its blocks hold.
    if (tall_allowed) {
      if (!HoldsFirstBlockOf(types.tall, cx, cy)) {
        left = EstimateAt(types.tall, half_multiplier, x0, y0);
      }
      if (!HoldsFirstBlockOf(types.tall, cx + half, cy)) {
        right = EstimateAt(types.tall, half_multiplier, x0 + half, y0);
      }
    }
    if (wide_allowed) {
      if (!HoldsFirstBlockOf(types.wide, cx, cy)) {
        top = EstimateAt(types.wide, half_multiplier, x0, y0);
      }
      if (!HoldsFirstBlockOf(types.wide, cx, cy + half)) {
        bottom = EstimateAt(types.wide, half_multiplier, x0, y0 + half);
      }
    }
    if (square_allowed) square = EstimateAt(types.square, square_multiplier, x0, y0);

    const float left_now = quadrant[0][0] + quadrant[1][0];
    const float right_now = quadrant[0][1] + quadrant[1][1];
    const float top_now = quadrant[0][0] + quadrant[0][1];
    const float bottom_now = quadrant[1][0] + quadrant[1][1];
    const float cost_tall = Cheaper(left_now, left) + Cheaper(right_now, right);
    const float cost_wide = Cheaper(top_now, top) + Cheaper(bottom_now, bottom);
    if (square < cost_tall && square < cost_wide) {
      return Replace(types.square, cx, cy, square);
    }
    if (cost_tall < cost_wide) {
      if (left < left_now) VOG_RETURN_IF_ERROR(Replace(types.tall, cx, cy, left));
      if (right < right_now) VOG_RETURN_IF_ERROR(Replace(types.tall, cx + half, cy, right));
      return STATUS_OK;
    }
    if (top < top_now) VOG_RETURN_IF_ERROR(Replace(types.wide, cx, cy, top));
    if (bottom < bottom_now) VOG_RETURN_IF_ERROR(Replace(types.wide, cx, cy + half, bottom));
    return STATUS_OK;
  }

  const TransformSelectorConfig& config_;
  const TransformSelectionOptions& options_;
  const size_t bx_, by_, w_, h_;
  TransformTypeImage* types_;
  float* scratch_;
  float colour_factors_[3];
  float estimates_[64] = {};
  uint8_t priorities_[64] = {};
  struct KnownEstimate {
    float multiplier;
    float value;
    bool valid;
  };
  KnownEstimate known_[kNumTransformTypes][64] = {};
};

}  // namespace

Status SelectTransformsInTile(const TransformSelectorConfig& config,
                              const TransformSelectionOptions& options, const Rect& tile,
                              const ChromaFromLumaMap& cmap, TransformTypeImage* types,
                              float* scratch) {
  if (tile.xsize > 8 || tile.ysize > 8) {
    return VOG_FAILURE("transform tile of %llu x %llu blocks",
                       static_cast<unsigned long long>(tile.xsize),
                       static_cast<unsigned long long>(tile.ysize));
  }
  const uint64_t tile_x = tile.x0 / 8, tile_y = tile.y0 / 8;
  if (tile_x >= cmap.ytox.xsize() || tile_y >= cmap.ytox.ysize() ||
      tile_x >= cmap.ytob.xsize() || tile_y >= cmap.ytob.ysize()) {
    return VOG_FAILURE("tile outside the chroma-from-luma map");
  }
  const float colour_factors[3] = {
      cmap.base_correlation_x +
          static_cast<float>(cmap.ytox.Row<int8_t>(tile_y)[tile_x]) * cmap.colour_scale,
      0.0f,
      cmap.base_correlation_b +
          static_cast<float>(cmap.ytob.Row<int8_t>(tile_y)[tile_x]) * cmap.colour_scale,
  };
  if (options.speed_tier > 5) return STATUS_OK;
  TileSearch search(config, options, tile, colour_factors, types, scratch);
  return search.Run();
}

}  // namespace vog
