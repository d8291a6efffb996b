// SPDX-License-Identifier: BSD-3-Clause
// Set-up of the transform selection for a frame, its per-thread scratch, the
// per-tile entry point and the statistics of the chosen transforms.
#include "encode_lossy/transform_selector.h"

#include <math.h>

#include <limits>

#include "encode_lossy/transform_tile_search.h"

namespace vog {

namespace {

// Every type up to 64 x 64: the ones the search may choose.
constexpr uint32_t kSearchedTypesMask = (1u << (DCT32X64 + 1)) - 1;
// The layout that CellType and IsFirstBlock read: the type above bit 0, and bit 0 set on a
// varblock's first block. An 8 x 8 DCT covers one block, so each of its cells is a first block.
constexpr uint8_t kDct8Cell = (DCT8 << 1) | 1;

}  // namespace

uint32_t SearchedTransformTypes(int32_t speed_tier, uint64_t xsize_blocks, uint64_t ysize_blocks) {
  if (speed_tier >= 6) return 1u << DCT8;
  // The search tries a type only where its varblock fits inside one tile
  // of the frame, and the largest tile is the first.
  const uint64_t tile_x = xsize_blocks < 8 ? xsize_blocks : 8;
  const uint64_t tile_y = ysize_blocks < 8 ? ysize_blocks : 8;
  // Set outside the fit test, so a frame without blocks, where no type fits, still asks for one
  // table.
  uint32_t types = 1u << DCT8;
  for (uint8_t t = 0; t < kNumTransformTypes; ++t) {
    // For 2 x 5 blocks the limits are 2 and 5: DCT32X16 (2 wide, 4 high) stays, DCT16X32 (4 wide)
    // drops out.
    if (((kSearchedTypesMask >> t) & 1) != 0 && kCoveredBlocksX[t] <= tile_x &&
        kCoveredBlocksY[t] <= tile_y) {
      types |= 1u << t;
    }
  }
  return types;
}

Status TransformSelector::Init(const ThreePlaneImage& image, const Rect& frame_rect,
                               const ImagePlane& quant_field, const ImagePlane& masking,
                               const ImagePlane& pixel_masking, DequantizationTables* tables) {
  // Cleared before anything can fail, and config_ is replaced only at the end: after a failed Init
  // the selector refuses tiles instead of searching with the planes of an earlier frame.
  initialized_ = false;
  const uint64_t xsize_blocks = (frame_rect.xsize + 7) / 8;
  const uint64_t ysize_blocks = (frame_rect.ysize + 7) / 8;
  VOG_RETURN_IF_ERROR(tables->EnsureComputed(
      manager_, SearchedTransformTypes(options_.speed_tier, xsize_blocks, ysize_blocks)));
  // The estimates read whole varblocks: the image holds the frame's blocks.
  const Rect block_pixels = {frame_rect.x0, frame_rect.y0, 8 * xsize_blocks, 8 * ysize_blocks};
  for (size_t c = 0; c < 3; ++c) {
    const ImagePlane& plane = image.Plane(c);
    // The config keeps a single source_stride for the three channels, so their rows must be
    // equally long in memory.
    if (plane.element_size() != sizeof(float) || plane.PixelsPerRow() != image.Plane(0).PixelsPerRow() ||
        !block_pixels.FitsIn(plane.xsize(), plane.ysize())) {
      return VOG_FAILURE("image plane %zu does not hold the frame's blocks", c);
    }
  }
  if (quant_field.element_size() != sizeof(float) || quant_field.xsize() < xsize_blocks ||
      quant_field.ysize() < ysize_blocks) {
    return VOG_FAILURE("quant field smaller than the frame's blocks");
  }
  TransformSelectorConfig config;
  config.tables = tables;
  config.quant_field = xsize_blocks == 0 || ysize_blocks == 0 ? nullptr : quant_field.Row<float>(0);
  config.quant_field_stride = quant_field.PixelsPerRow();
  if (masking.HasStorage()) {
    config.masking = masking.Row<float>(0);
    config.masking_stride = masking.PixelsPerRow();
  }
  // Without storage the height stays 0; the estimate then finds no rows and never reads through
  // the null mask pointer.
  if (pixel_masking.HasStorage()) {
    if (pixel_masking.element_size() != sizeof(float)) {
      return VOG_FAILURE("pixel masking of %zu-byte samples", pixel_masking.element_size());
    }
    config.pixel_masking = pixel_masking.Row<float>(0);
    config.pixel_masking_stride = pixel_masking.PixelsPerRow();
    config.pixel_masking_height = pixel_masking.ysize();
  }
  config.pixel_masking_width = pixel_masking.xsize();
  if (!block_pixels.empty()) {
    for (size_t c = 0; c < 3; ++c) {
      // Only the source pointers are moved by the rectangle's origin. The quant field and masking
      // planes already start at the frame's origin, so the same block and pixel coordinates index
      // them all.
      config.source[c] = image.Plane(c).Row<float>(frame_rect.y0) + frame_rect.x0;
    }
  }
  config.source_stride = image.Plane(0).PixelsPerRow();
  for (size_t c = 0; c < 3; ++c) config.error_weights[c] = options_.error_weights[c];
  // At distance 1 the ratio is about 1 and the three weights equal their leading constants. At 4.5
  // it is about 4.08, giving about 1.93, 19.1 and 18.1 in the order below. The two coefficient
  // weights have the larger exponents, so bits gain on error as the distance grows.
  const float ratio = (options_.distance + 0.13731743f) / 1.1373174f;
  config.info_loss_multiplier = 1.2f * powf(ratio, 0.33677807f);
  config.zeros_multiplier = 9.308906f * powf(ratio, 0.5099093f);
  config.cost_delta = 10.833273f * powf(ratio, 0.3670294f);
  config_ = config;
  xsize_blocks_ = xsize_blocks;
  ysize_blocks_ = ysize_blocks;
  initialized_ = true;
  return STATUS_OK;
}

// The scratch only grows: a request for no more threads than before keeps the buffer, and 0 counts
// as 1. Growing replaces the buffer that running tiles point into, so call this before the tiles
// start.
Status TransformSelector::PrepareThreads(size_t num_threads) {
  if (num_threads == 0) num_threads = 1;
  if (num_threads <= num_threads_) return STATUS_OK;
  // Without a search no estimate runs.
  if (options_.speed_tier >= 6) {
    num_threads_ = num_threads;
    return STATUS_OK;
  }
  constexpr size_t kThreadBytes = kTransformEstimateScratchFloats * sizeof(float);
  // Checked by division, since the product passed to the allocator could wrap around and yield a
  // buffer too small for the threads.
  if (num_threads > std::numeric_limits<size_t>::max() / kThreadBytes) {
    return VOG_FAILURE("transform scratch for %zu threads", num_threads);
  }
  VOG_ASSIGN_OR_RETURN(scratch_, AllocateAlignedBuffer(manager_, num_threads * kThreadBytes, 0));
  num_threads_ = num_threads;
  return STATUS_OK;
}

Status TransformSelector::SelectTransformsInRect(const Rect& tile_blocks,
                                                 const ChromaFromLumaMap& cmap,
                                                 TransformTypeImage* types, size_t thread) {
  if (!initialized_) return VOG_FAILURE("transform selection without Init");
  if (!tile_blocks.FitsIn(xsize_blocks_, ysize_blocks_) ||
      !tile_blocks.FitsIn(types->xsize(), types->ysize())) {
    return VOG_FAILURE("transform tile outside the frame");
  }
  // This path needs neither tables nor scratch, so it returns before the thread index is checked.
  if (options_.speed_tier >= 6) {
    for (uint64_t y = 0; y < tile_blocks.ysize; ++y) {
      uint8_t* row = types->Row(tile_blocks.y0 + y) + tile_blocks.x0;
      for (uint64_t x = 0; x < tile_blocks.xsize; ++x) row[x] = kDct8Cell;
    }
    return STATUS_OK;
  }
  if (thread >= num_threads_) return VOG_FAILURE("thread %zu of %zu", thread, num_threads_);
  // Each thread index owns one slice of the buffer, so two tiles running at once must not share an
  // index.
  float* scratch = scratch_.As<float>() + thread * kTransformEstimateScratchFloats;
  return SelectTransformsInTile(config_, options_, tile_blocks, cmap, types, scratch);
}

// Walks row y from varblock to varblock. One that starts on this row shows its first block and is
// jumped over whole; a cell that is not a first block where a varblock should start belongs to one
// begun higher up, which the line cuts.
bool CrossesHorizontalBoundary(const TransformTypeImage& types, size_t y, size_t x0, size_t x1,
                               size_t xsize, size_t ysize) {
  if (x0 >= xsize || y % 8 == 0 || y >= ysize) return false;
  const uint8_t* row = types.Row(y);
  // Back to the first block of the varblock that holds x0, within its
  // group of 8 columns (no varblock crosses a multiple of 8).
  const size_t floor = x0 & ~size_t{7};
  while (x0 > floor && !IsFirstBlock(row[x0])) --x0;
  const size_t end = x1 < xsize ? x1 : xsize;
  for (size_t x = x0; x < end;) {
    const uint8_t cell = row[x];
    // The type is tested before it indexes the table of covered blocks below.
    if (!IsFirstBlock(cell) || CellType(cell) >= kNumTransformTypes) return true;
    x += kCoveredBlocksX[CellType(cell)];
  }
  return false;
}

// The same walk down column x, jumping by heights. With a DCT16X16 at (2, 2), x = 3 and y0 = 2,
// cell (3, 2) is not a first block, so the line cuts it.
bool CrossesVerticalBoundary(const TransformTypeImage& types, size_t x, size_t y0, size_t y1,
                             size_t xsize, size_t ysize) {
  if (y0 >= ysize || x % 8 == 0 || x >= xsize) return false;
  const size_t floor = y0 & ~size_t{7};
  while (y0 > floor && !IsFirstBlock(types.Row(y0)[x])) --y0;
  const size_t end = y1 < ysize ? y1 : ysize;
  for (size_t y = y0; y < end;) {
    const uint8_t cell = types.Row(y)[x];
    if (!IsFirstBlock(cell) || CellType(cell) >= kNumTransformTypes) return true;
    y += kCoveredBlocksY[CellType(cell)];
  }
  return false;
}

Status CountTransformStats(const TransformTypeImage& types, EncoderStats* stats) {
  if (stats == nullptr) return STATUS_OK;
  // The types of each counter, in the counters' order; 0xFF ends a group.
  static constexpr uint8_t kGroups[kNumBlockCounters][4] = {
      {IDENTITY, DCT2X2, DCT4X4, 0xFF},
      {DCT4X8, DCT8X4, 0xFF, 0xFF},
      {AFV0, AFV1, AFV2, AFV3},
      {DCT8, 0xFF, 0xFF, 0xFF},
      {DCT8X16, DCT16X8, 0xFF, 0xFF},
      {DCT8X32, DCT32X8, 0xFF, 0xFF},
      {DCT16X16, 0xFF, 0xFF, 0xFF},
      {DCT16X32, DCT32X16, 0xFF, 0xFF},
      {DCT32X32, 0xFF, 0xFF, 0xFF},
      {DCT32X64, DCT64X32, 0xFF, 0xFF},
      {DCT64X64, 0xFF, 0xFF, 0xFF},
  };
  for (size_t i = 0; i < kNumBlockCounters; ++i) {
    uint64_t count = 0;
    for (uint8_t type : kGroups[i]) {
      // Skips the filler rather than stopping at it; the AFV group fills all four places and has
      // none. Both orientations of a shape share a counter, so one DCT16X32 and one DCT32X16 give
      // 2.
      if (type != 0xFF) count += CountBlocksOfType(types, type);
    }
    stats->block_counts[i] = count;
  }
  return STATUS_OK;
}

}  // namespace vog
