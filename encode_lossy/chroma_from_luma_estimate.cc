// SPDX-License-Identifier: BSD-3-Clause
// Per-tile chroma-from-luma factors: coefficient lists of a tile and the
// factor search over them.
#include "encode_lossy/chroma_from_luma_estimate.h"

#include <math.h>
#include <string.h>

#include <limits>

#include "encode_lossy/cfl_derivative_sums.h"
#include "encode_lossy/forward_block_transform.h"

namespace vog {

namespace {

// 1 / 84, the colour factor the search works in.
constexpr float kInverseColourFactor = 0.011904762f;
// Both the dead zone and the shift, in units of the factor: a search result of 2.0 becomes 0,
// while 10.0 becomes 7.4 and then rounds to 7.
constexpr float kShrink = 2.6f;

// Float addition depends on order, so the lanes are added in the same fixed order as in
// CflDerivativeSums.
float SumLanes(const float lanes[4]) { return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]); }

// The least-squares factor with a small penalty on its size.
float LeastSquaresFactor(const float* m, const float* s, size_t n, float base, float penalty) {
  // Split into four lanes by i mod 4, which fixes the order of the additions and so the rounding
  // of the result.
  float ab[4] = {}, aa[4] = {};
  for (size_t i = 0; i < n; ++i) {
    const float a = m[i] * kInverseColourFactor;
    const float b = base * m[i] - s[i];
    ab[i % 4] += a * b;
    aa[i % 4] += a * a;
  }
  // Zero of the derivative of Σ(a·x + b)² + n·penalty/2·x². One pair with a = 1 and b = -16 gives
  // about 16. With a positive penalty and n > 0 the divisor stays above zero even when every m is
  // 0.
  return -SumLanes(ab) / (SumLanes(aa) + static_cast<float>(n) * penalty * 0.5f);
}

// Derivative of the robust cost at t = x, x + 100 and x - 100, over the pairs
// whose residual at x is below 100 in magnitude.
void RobustDerivatives(const float* m, const float* s, size_t n, float base, float penalty,
                       float x, float out[3]) {
  // Must list the points in the order CflDerivativeSums uses for its sums, since entry k of both
  // is combined below.
  const float t[3] = {x, x + 100.0f, x - 100.0f};
  float sums[3];
  CflDerivativeSums(m, s, n, base, x, sums);
  // Slope of the size penalty n·penalty·t², which is added to the data term at each of the three
  // points.
  const float linear = 2.0f * penalty * static_cast<float>(n);
  for (size_t k = 0; k < 3; ++k) out[k] = linear * t[k] + sums[k];
}

// Damped Newton steps from 0 on the robust cost, at most 20.
float RobustFactor(const float* m, const float* s, size_t n, float base, float penalty) {
  // Twenty steps of at most 20 keep a finite x within ±400; the caller narrows that to the map's
  // range.
  float x = 0.0f;
  for (int iteration = 0; iteration < 20; ++iteration) {
    float d[3];
    RobustDerivatives(m, s, n, base, penalty, x, d);
    // The slope difference over the 200 units between x + 100 and x - 100 stands in for the second
    // derivative. Neither the data term nor a positive penalty makes it negative, so the added
    // 0.85 keeps the divisor above zero, even when no pair passes the cut-off, and damps the step.
    const float step = d[0] / ((d[1] - d[2]) / 200.0f + 0.85f);
    // A NaN step passes the clamp and makes x NaN; the rounding below takes
    // that to 0.
    const float clamped = step < -20.0f ? -20.0f : (step > 20.0f ? 20.0f : step);
    x -= clamped;
    // Tests the unclamped step after it has been applied, so the last small correction still
    // counts. A NaN step never passes this test and the loop runs out its count.
    if (fabsf(step) < 0.003f) break;
  }
  return x;
}

}  // namespace

// Must succeed before any ThreadSlice call. Growing replaces the buffer, so slices taken earlier
// are no longer valid and their contents are not carried over.
Status ChromaFromLumaScratch::PrepareThreads(size_t num_threads) {
  if (num_threads == 0) num_threads = 1;
  if (num_threads <= num_threads_) return STATUS_OK;
  // Keeps the byte count below from wrapping around to a small allocation.
  if (num_threads > std::numeric_limits<size_t>::max() / (kThreadFloats * sizeof(float))) {
    return VOG_FAILURE("chroma-from-luma scratch for %zu threads", num_threads);
  }
  VOG_ASSIGN_OR_RETURN(buffer_,
                       AllocateAlignedBuffer(manager_, num_threads * kThreadFloats * sizeof(float), 0));
  // Raised only once the allocation has succeeded, because num_threads() is the bound that callers
  // check slices against.
  num_threads_ = num_threads;
  return STATUS_OK;
}

int32_t FindBestCflFactor(const float* m, const float* s, size_t n, float base,
                          float distance_multiplier, bool fast) {
  // With no pairs the least-squares quotient would be 0 / 0.
  if (n == 0) return 0;
  float x = fast ? LeastSquaresFactor(m, s, n, base, distance_multiplier)
                 : RobustFactor(m, s, n, base, distance_multiplier);
  // Small factors cost more bits than they save. NaN falls to 0 here.
  if (x >= kShrink) {
    x -= kShrink;
  } else if (x <= -kShrink) {
    x += kShrink;
  } else {
    x = 0.0f;
  }
  // Clamped before the conversion, so infinities stay defined.
  x = roundf(x);
  // The bounds are those of int8_t, which lets the tile function narrow the result without loss.
  if (x < -128.0f) x = -128.0f;
  if (x > 127.0f) x = 127.0f;
  return static_cast<int32_t>(x);
}

Status EstimateChromaFromLumaTile(const Rect& tile_blocks, const ThreePlaneImage& image,
                                  const Rect& frame_rect, const DequantizationTables& tables,
                                  const TransformTypeImage* types,
                                  const ImagePlane* raw_quant_field, const Quantizer* quantizer,
                                  bool fast, size_t thread, const ChromaFromLumaScratch& scratch,
                                  ChromaFromLumaMap* map) {
  // Rounded up, so a partial block at the edge counts: 20 pixels give 27 / 8 = 3 blocks.
  const uint64_t frame_xblocks = (frame_rect.xsize + 7) / 8;
  const uint64_t frame_yblocks = (frame_rect.ysize + 7) / 8;
  if (!tile_blocks.FitsIn(frame_xblocks, frame_yblocks)) {
    return VOG_FAILURE("tile outside the frame's blocks");
  }
  if (thread >= scratch.num_threads()) {
    return VOG_FAILURE("thread %zu of %zu", thread, scratch.num_threads());
  }
  // A map cell covers 8 x 8 blocks, so a tile starting at block 16 goes to cell 2.
  const uint64_t tile_x = tile_blocks.x0 / 8, tile_y = tile_blocks.y0 / 8;
  if (tile_x >= map->ytox.xsize() || tile_y >= map->ytox.ysize() ||
      tile_x >= map->ytob.xsize() || tile_y >= map->ytob.ysize()) {
    return VOG_FAILURE("tile outside the chroma-from-luma map");
  }
  const bool dct8_mode = types == nullptr;
  if (!dct8_mode) {
    if (quantizer == nullptr) return VOG_FAILURE("transform map without a quantizer");
    if (types->xsize() < frame_xblocks || types->ysize() < frame_yblocks) {
      return VOG_FAILURE("transform map smaller than the frame");
    }
    if (raw_quant_field != nullptr &&
        (raw_quant_field->xsize() < frame_xblocks || raw_quant_field->ysize() < frame_yblocks)) {
      return VOG_FAILURE("raw quant field smaller than the frame");
    }
  }

  // The slice is cut in the order that kThreadFloats adds up: three blocks, four lists, then the
  // transform scratch.
  float* slice = scratch.ThreadSlice(thread);
  float* block[3];
  for (size_t c = 0; c < 3; ++c) block[c] = slice + c * ChromaFromLumaScratch::kBlockFloats;
  float* lists = slice + 3 * ChromaFromLumaScratch::kBlockFloats;
  float* yx = lists;
  float* xs = lists + ChromaFromLumaScratch::kListFloats;
  float* yb = lists + 2 * ChromaFromLumaScratch::kListFloats;
  float* bs = lists + 3 * ChromaFromLumaScratch::kListFloats;
  float* transform_scratch = lists + 4 * ChromaFromLumaScratch::kListFloats;

  const uint64_t x1 = tile_blocks.x0 + tile_blocks.xsize;
  const uint64_t y1 = tile_blocks.y0 + tile_blocks.ysize;
  // Fill count shared by the four lists, which grow in step so that index i means the same
  // coefficient in all of them.
  size_t n = 0;
  for (uint64_t by = tile_blocks.y0; by < y1; ++by) {
    for (uint64_t bx = tile_blocks.x0; bx < x1; ++bx) {
      uint8_t type = DCT8;
      if (!dct8_mode) {
        const uint8_t cell = types->Row(by)[bx];
        // A varblock is counted once, at its first block; its other cells are passed over, also
        // when it began in another tile.
        if (!IsFirstBlock(cell)) continue;
        type = CellType(cell);
        // The type indexes the size tables below, so it is checked first.
        if (type >= kNumTransformTypes) return VOG_FAILURE("transform cell %u", cell);
      }
      const size_t covered_x = kCoveredBlocksX[type], covered_y = kCoveredBlocksY[type];
      // Its coefficients would mix the tile with its neighbours.
      if (covered_x > tile_blocks.xsize || covered_y > tile_blocks.ysize) continue;
      // The lists never hold more than kListFloats, so the subtraction in the next check cannot
      // wrap.
      const size_t count = CoefficientCount(type);
      // A tile holds 64 blocks; only varblocks that reach past its end can
      // bring more.
      if (count > ChromaFromLumaScratch::kListFloats - n) {
        return VOG_FAILURE("varblocks of the tile at (%llu, %llu) hold over 4096 coefficients",
                           static_cast<unsigned long long>(tile_blocks.x0),
                           static_cast<unsigned long long>(tile_blocks.y0));
      }
      const uint64_t px = frame_rect.x0 + 8 * bx, py = frame_rect.y0 + 8 * by;
      if (bx + covered_x > frame_xblocks || by + covered_y > frame_yblocks ||
          px + 8 * covered_x > image.xsize() || py + 8 * covered_y > image.ysize()) {
        return VOG_FAILURE("varblock at (%llu, %llu) outside the image",
                           static_cast<unsigned long long>(bx),
                           static_cast<unsigned long long>(by));
      }
      if (((tables.computed_mask() >> type) & 1) == 0) {
        return VOG_FAILURE("tables of transform type %u not computed", type);
      }
      // Y first, as the lists order it.
      static constexpr size_t kChannelOfBlock[3] = {1, 0, 2};
      for (size_t i = 0; i < 3; ++i) {
        const ImagePlane& plane = image.Plane(kChannelOfBlock[i]);
        ForwardBlockTransform(type, plane.Row<float>(py) + px, plane.PixelsPerRow(), block[i],
                              transform_scratch);
      }
      // The lowest frequencies come from the DC; the factors are for the AC.
      const size_t layout_x = LayoutBlocksX(type), layout_y = LayoutBlocksY(type);
      // With a 2 x 2 layout the rows are 16 wide and entries 0, 1, 16 and 17 are cleared. They
      // stay in the lists as zero pairs, which add nothing to the sums but still count in n.
      for (size_t i = 0; i < 3; ++i) {
        for (size_t iy = 0; iy < layout_y; ++iy) {
          for (size_t ix = 0; ix < layout_x; ++ix) block[i][iy * layout_x * 8 + ix] = 0.0f;
        }
      }
      float q = 1.0f;
      if (!dct8_mode) {
        // The value at the first block serves the whole varblock.
        const float field =
            raw_quant_field == nullptr
                ? 1.0f
                : static_cast<float>(raw_quant_field->Row<int32_t>(by)[bx]);
        q = field * quantizer->scale() * 128.0f;
      }
      const float* inverse_x = tables.Weights(type, 0);
      const float* inverse_b = tables.Weights(type, 2);
      const float* y = block[0];
      const float* x = block[1];
      const float* b = block[2];
      for (size_t i = 0; i < count; ++i) {
        // Y is scaled once with the X weights and once with the B weights, so that each list pair
        // is in the quantized units of the channel being predicted.
        const float qx = q * inverse_x[i], qb = q * inverse_b[i];
        yx[n + i] = y[i] * qx;
        xs[n + i] = x[i] * qx;
        yb[n + i] = y[i] * qb;
        bs[n + i] = b[i] * qb;
      }
      n += count;
    }
  }
  // An empty tile passes with n = 0 and gets 0 for both factors.
  if (n % 4 != 0) return VOG_FAILURE("%zu coefficients, not whole vectors", n);
  // The factors are found around the map's base correlations (0 for X and
  // 1 for B in XYB frames).
  const int32_t ytox = FindBestCflFactor(yx, xs, n, map->base_correlation_x, 1e-9f, fast);
  const int32_t ytob = FindBestCflFactor(yb, bs, n, map->base_correlation_b, 1e-9f, fast);
  // Written after every check, so a failing tile leaves the map as it was.
  map->ytox.Row<int8_t>(tile_y)[tile_x] = static_cast<int8_t>(ytox);
  map->ytob.Row<int8_t>(tile_y)[tile_x] = static_cast<int8_t>(ytob);
  return STATUS_OK;
}

}  // namespace vog
