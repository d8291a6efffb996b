// SPDX-License-Identifier: BSD-3-Clause
// Construction and per-frame preparation of the shared frame state, the
// group decode caches and the inverse sigma of the edge-preserving filter.
#include "decode/shared_frame_state.h"

#include <algorithm>
#include <new>
#include <utility>

namespace vog {

// Sets up the state that frames share, prepares it for each frame and derives the filter's inverse
// sigma from it. Construction comes first, since the per-frame step allocates from the memory
// manager stored here. That step replaces the per-block planes and decides which image `dc` points
// at. The inverse sigma can be computed once the transform types, quantization field, sharpness
// and global scale of the frame have been filled in.
Status ConstructSharedFrameState(SharedFrameState* state, const VogMemoryManager* manager,
                                 const CodestreamMetadata* metadata) {
  state->memory_manager = manager;
  state->metadata = metadata;
  state->dequant = DequantizationTables();
  // The quantizer reads the DC steps while it is constructed and keeps the pointer, so the tables
  // are reset before it.
  state->quantizer = Quantizer(&state->dequant);
  state->cmap = ChromaFromLumaMap();
  state->coefficient_orders.clear();
  state->coefficient_order_size = 0;
  state->dc_storage = ThreePlaneImage();
  state->dc = &state->dc_storage;
  state->block_context_map = BlockContextMap();
  const ImageMetadata* image_metadata = metadata != nullptr ? &metadata->image_metadata : nullptr;
  for (ReferenceSlot& slot : state->reference_slots) {
    // The nothrow form yields null when the pack cannot be allocated, which is then reported as a
    // status.
    slot.image.reset(new (std::nothrow) ImagePack(manager, image_metadata));
    if (slot.image == nullptr) return VOG_FAILURE("reference slot allocation failed");
    slot.saved_before_colour_transform = false;
  }
  state->num_histograms = 0;
  return STATUS_OK;
}

Status InitSharedFrameState(const FrameHeader& header, SharedFrameState* state, uint32_t flags) {
  if (header.metadata == nullptr) return VOG_FAILURE("frame header without image metadata");
  const VogMemoryManager* manager = state->memory_manager;
  // Replaces the metadata given at construction, which may have been null.
  state->metadata = header.metadata;
  state->frame_grid = FrameGridFromHeader(header);
  const FrameGrid& grid = state->frame_grid;
  VOG_ASSIGN_OR_RETURN(state->transform_types,
                       CreateTransformTypeImage(manager, grid.xsize_blocks, grid.ysize_blocks));
  VOG_ASSIGN_OR_RETURN(state->raw_quant_field,
                       CreatePlane(manager, grid.xsize_blocks, grid.ysize_blocks, 4, 0));
  VOG_ASSIGN_OR_RETURN(state->epf_sharpness,
                       CreateBytePlane(manager, grid.xsize_blocks, grid.ysize_blocks));
  // Takes its size in samples, unlike the per-block planes around it.
  VOG_ASSIGN_OR_RETURN(state->cmap,
                       CreateChromaFromLumaMap(manager, grid.xsize, grid.ysize, true));
  state->coefficient_order_size = kCoefficientOrderSize;
  // The orders grow but never shrink here, so a frame with fewer passes than an earlier one reuses
  // the storage.
  if ((flags & kSharedFrameStateForEncoder) != 0 && !header.IsModular()) {
    const size_t wanted = size_t{header.passes.num_passes} * kCoefficientOrderSize;
    if (state->coefficient_orders.size() < wanted) {
      // Bookkeeping vector: an allocation failure becomes a status at the
      // exported function through the caller's exception guard.
      state->coefficient_orders.resize(wanted);
    }
  }
  VOG_ASSIGN_OR_RETURN(state->quant_dc,
                       CreateBytePlane(manager, grid.xsize_blocks, grid.ysize_blocks));
  // The encoder gets its own DC image whatever the header's flag says.
  if ((flags & kSharedFrameStateForEncoder) != 0 ||
      (header.flags & kFrameFlagUseLfFrame) == 0) {
    VOG_ASSIGN_OR_RETURN(state->dc_storage,
                         CreateThreePlaneImage(manager, grid.xsize_blocks, grid.ysize_blocks));
    state->dc = &state->dc_storage;
    return STATUS_OK;
  }
  // Entry `level` holds the DC of LF level + 1: a frame of level 0 reads dc_frames[0], stored by a
  // frame of level 1. Level 4 would index past the array.
  const uint32_t level = header.lf_level;
  if (level >= kNumDcFrames) return VOG_FAILURE("LF level %u takes its DC from a DC frame", level);
  state->dc_storage = ThreePlaneImage();
  state->dc = &state->dc_frames[level];
  if (state->dc->xsize() == 0) {
    return VOG_FAILURE("no stored DC frame of LF level %u", level + 1);
  }
  // With the DC taken from another frame, every block gets DC context 0.
  for (size_t y = 0; y < state->quant_dc.ysize(); ++y) {
    std::fill_n(state->quant_dc.Row<uint8_t>(y), state->quant_dc.xsize(), uint8_t{0});
  }
  return STATUS_OK;
}

ValueOrStatus<std::vector<GroupDecodeCache>> AllocateGroupDecodeCaches(
    const VogMemoryManager* manager, size_t count) {
  (void)manager;
  // The caches themselves are small bookkeeping records; their large
  // buffers come from the manager when a cache is prepared.
  std::vector<GroupDecodeCache> caches(count);
  return caches;
}

Status ComputeEpfInverseSigma(const RestorationFilter& filter, const Rect& blocks,
                              const SharedFrameState& state, ImagePlane* sigma) {
  if (filter.epf_iters == 0) return VOG_FAILURE("inverse sigma of a filter without iterations");
  constexpr size_t kMargin = 2;
  const size_t xsize_blocks = state.frame_grid.xsize_blocks;
  const size_t ysize_blocks = state.frame_grid.ysize_blocks;
  if (!blocks.FitsIn(state.transform_types.xsize(), state.transform_types.ysize()) ||
      sigma->xsize() < xsize_blocks + 2 * kMargin || sigma->ysize() < ysize_blocks + 2 * kMargin) {
    return VOG_FAILURE("inverse sigma rectangle outside the frame");
  }
  const float quant_scale = static_cast<float>(state.quantizer.global_scale()) / 65536.0f;
  for (size_t by = blocks.y0; by < blocks.y0 + blocks.ysize; ++by) {
    const uint8_t* types = state.transform_types.Row(by);
    const int32_t* quant = state.raw_quant_field.Row<int32_t>(by);
    for (size_t bx = blocks.x0; bx < blocks.x0 + blocks.xsize; ++bx) {
      const uint8_t cell = types[bx];
      // The first block of a varblock fills the cells of the whole varblock, even those outside
      // `blocks`, so its other cells are skipped. Cells without a transform leave sigma untouched.
      if (cell == kUnsetTransformCell || !IsFirstBlock(cell)) continue;
      const uint8_t type = CellType(cell);
      // The result is negative for a positive multiplier. With epf_quant_mul 0.5, global scale
      // 1024 and a quantizer of 4 it is 0.5 / (0.0625 * -1.1715729), about -6.83. The quantizer
      // must not be 0.
      const float sigma_quant =
          filter.epf_quant_mul / (quant_scale * static_cast<float>(quant[bx]) * -1.1715729f);
      const size_t cx = kCoveredBlocksX[type];
      const size_t cy = kCoveredBlocksY[type];
      // A varblock may reach past the frame: one 4 blocks wide at column 9 of 10 ends at 10.
      const size_t end_x = std::min(bx + cx, xsize_blocks);
      const size_t end_y = std::min(by + cy, ysize_blocks);
      for (size_t y = by; y < end_y; ++y) {
        const uint8_t* sharpness = state.epf_sharpness.Row<uint8_t>(y);
        float* row = sigma->Row<float>(y + kMargin);
        for (size_t x = bx; x < end_x; ++x) {
          // The mask keeps the index within 0..7. The bound keeps s away from zero, so a table
          // value of 0 gives an inverse of about -10000 instead of a division by zero.
          const float s = std::min(sigma_quant * filter.epf_sharp_lut[sharpness[x] & 7], -1e-4f);
          row[x + kMargin] = 1.0f / s;
        }
        // Mirror one cell into the margin at the left and right frame edges.
        if (bx == 0) row[1] = row[2];
        if (end_x == xsize_blocks) row[end_x + kMargin] = row[end_x + kMargin - 1];
      }
      // The range takes in the side cells mirrored above, so the corners are filled too. A
      // varblock spanning a frame 10 blocks wide copies columns 1 to 12.
      const size_t before = bx == 0 ? 1 : bx + kMargin;
      const size_t after = end_x + kMargin + (end_x == xsize_blocks ? 1 : 0);
      // Row 2 holds the frame's first block row. Just the margin row next to the frame is filled,
      // here and at the bottom.
      if (by == 0) {
        std::copy(sigma->Row<float>(2) + before, sigma->Row<float>(2) + after,
                  sigma->Row<float>(1) + before);
      }
      if (end_y == ysize_blocks) {
        const float* last = sigma->Row<float>(end_y + kMargin - 1);
        std::copy(last + before, last + after, sigma->Row<float>(end_y + kMargin) + before);
      }
    }
  }
  return STATUS_OK;
}

}  // namespace vog
