// SPDX-License-Identifier: BSD-3-Clause
// Varblock reconstruction of a VarDCT group into its pipeline input.
#include "frame_decode/varblock_reconstruction.h"

#include <string.h>

#include <algorithm>

#include "decode/dct.h"
#include "decode/dequantize_block.h"
#include "decode/transform_type.h"
#include "decode/varblock_transform.h"
#include "frame_decode/jpeg_block_writer.h"

namespace vog {
namespace {

// Channels in the order the luma-first chroma from luma needs.
constexpr size_t kChannelOrder[3] = {1, 0, 2};

uint64_t ShiftCeil(uint64_t v, size_t shift) { return (v + (uint64_t{1} << shift) - 1) >> shift; }

// Where the blocks of one group go in a JpegData being rebuilt.
struct JpegGroupTarget {
  JpegBlockTables tables;
  // The tables' luma-to-chroma ratios in the varblock layout.
  int64_t varblock_tables[3][64];
  JpegData* jpeg = nullptr;
  bool subsampled = false;
};

// One varblock of a JPEG frame (a DCT8 block) into the components: the
// quantized values transposed into JPEG's natural order, luma subtracted
// from chroma as the encoder added it (in the varblock layout, the
// quantized chroma values changed in place), the DC from the DC image.
Status WriteJpegVarblock(const JpegGroupTarget& target, uint8_t type, int32_t* const quantized[3],
                         const Rect& r, size_t bx, size_t by, const size_t hshift[3],
                         const size_t vshift[3], const Rect dc_rect[3], const ThreePlaneImage& dc,
                         int32_t ytox, int32_t ytob, JpegChromaShareCache shares[3]) {
  if (type != DCT8) return VOG_FAILURE("transform type %u in a JPEG frame", type);
  const bool cfl = !target.subsampled && (ytox != 0 || ytob != 0);
  // Luma comes first: the chroma shares read its block.
  for (size_t c : kChannelOrder) {
    if (target.tables.grey && c != 1) continue;
    const size_t sbx = bx >> hshift[c];
    const size_t sby = by >> vshift[c];
    if ((sbx << hshift[c]) != bx || (sby << vshift[c]) != by) continue;
    JpegComponent& component = target.jpeg->components[target.tables.component[c]];
    const uint64_t block_x = (r.x0 >> hshift[c]) + sbx;
    const uint64_t block_y = (r.y0 >> vshift[c]) + sby;
    if (block_x >= component.width_in_blocks || block_y >= component.height_in_blocks ||
        !component.has_coefficients()) {
      return VOG_FAILURE("block (%llu, %llu) outside JPEG component %zu",
                         static_cast<unsigned long long>(block_x),
                         static_cast<unsigned long long>(block_y), target.tables.component[c]);
    }
    if (cfl && c != 1) {
      AddJpegChromaShares(shares[c].Shares(target.varblock_tables[c], c == 0 ? ytox : ytob),
                          quantized[1], quantized[c]);
    }
    const float dc_sample = dc.Plane(c).Row<float>(dc_rect[c].y0 + sby)[dc_rect[c].x0 + sbx];
    int16_t* out = component.coefficients() +
                   (block_y * component.width_in_blocks + block_x) * 64;
    VOG_RETURN_IF_ERROR(
        StoreJpegVarblock(quantized[c], dc_sample, target.tables.dc_offset[c], out));
  }
  return STATUS_OK;
}

}  // namespace

Rect GroupBlockRect(const FrameGrid& grid, size_t group) {
  const uint64_t side = grid.group_dim / 8;
  const uint64_t gx = group % std::max<uint64_t>(grid.xsize_groups, 1);
  const uint64_t gy = group / std::max<uint64_t>(grid.xsize_groups, 1);
  Rect r{gx * side, gy * side, 0, 0};
  if (r.x0 < grid.xsize_blocks) r.xsize = std::min<uint64_t>(side, grid.xsize_blocks - r.x0);
  if (r.y0 < grid.ysize_blocks) r.ysize = std::min<uint64_t>(side, grid.ysize_blocks - r.y0);
  return r;
}

Status DecodeGroupBlocks(const FrameHeader& header, CoefficientSource* source,
                         GroupDecodeCache* cache, DecoderPassState* state, size_t group,
                         const PipelineGroupInput& input, GroupDrawMode mode, JpegData* jpeg,
                         const YCbCrGroupRows* direct) {
  SharedFrameState& shared = *state->shared;
  const Rect r = GroupBlockRect(shared.frame_grid, group);
  if (r.empty()) return VOG_FAILURE("group %zu outside the frame", group);
  if (!r.FitsIn(shared.transform_types.xsize(), shared.transform_types.ysize()) ||
      !r.FitsIn(shared.raw_quant_field.xsize(), shared.raw_quant_field.ysize())) {
    return VOG_FAILURE("group %zu outside the block planes", group);
  }
  AcCoefficientImage* stored = state->coefficients.get();
  const bool accumulate = stored != nullptr && !stored->IsEmpty();
  const bool narrow = accumulate && stored->SampleType() == AcCoefficientImage::kInt16Samples;
  if (accumulate && !narrow && stored->SampleType() != AcCoefficientImage::kInt32Samples) {
    return VOG_FAILURE("coefficient storage of sample type %d", stored->SampleType());
  }
  if (!accumulate && mode != GroupDrawMode::kDraw) {
    return VOG_FAILURE("a group kept undrawn needs coefficient storage");
  }
  if (cache->block == nullptr || cache->qblock32 == nullptr) {
    return VOG_FAILURE("group cache not prepared");
  }
  const bool draw = mode == GroupDrawMode::kDraw;
  ThreePlaneImage* dc = shared.dc;
  if (dc == nullptr) return VOG_FAILURE("no DC image");
  JpegGroupTarget jpeg_target;
  if (jpeg != nullptr) {
    VOG_RETURN_IF_ERROR(
        PrepareJpegBlockTables(header, shared.cmap, shared.dequant, *jpeg, &jpeg_target.tables));
    JpegScaledTablesOfVarblocks(shared.dequant, jpeg_target.varblock_tables);
    jpeg_target.jpeg = jpeg;
    jpeg_target.subsampled = !HasNoChromaSubsampling(header.chroma_subsampling);
  }
  const float* biases = header.metadata->transform_data.opsin_inverse_matrix.quant_biases;
  // A frame that can rebuild a JPEG file holds, in the 4:4:4 tiles whose
  // factors are not 0, the file's chroma less an integer share of its luma,
  // which the rebuilt file gets back exactly. Its pixels take the same
  // integer share back before dequantizing, instead of the float
  // prediction of other frames: they are the rebuilt file's pixels, not
  // ones whose chroma coefficients each miss by up to half a step.
  bool jpeg_chroma = false;
  int64_t jpeg_scaled_tables[3][64];
  if (jpeg == nullptr && draw && HasNoChromaSubsampling(header.chroma_subsampling) &&
      JpegFrameMismatch(header, shared.cmap, shared.dequant) == nullptr) {
    JpegScaledTablesOfVarblocks(shared.dequant, jpeg_scaled_tables);
    jpeg_chroma = true;
  }

  size_t hshift[3], vshift[3];
  Rect dc_rect[3];
  float* pixels[3] = {nullptr, nullptr, nullptr};
  size_t pixel_stride[3] = {0, 0, 0};
  for (size_t c = 0; c < 3; ++c) {
    hshift[c] = header.chroma_subsampling.HShift(c);
    vshift[c] = header.chroma_subsampling.VShift(c);
    dc_rect[c] = Rect{r.x0 >> hshift[c], r.y0 >> vshift[c], ShiftCeil(r.xsize, hshift[c]),
                      ShiftCeil(r.ysize, vshift[c])};
    if (!dc_rect[c].FitsIn(dc->Plane(c).xsize(), dc->Plane(c).ysize())) {
      return VOG_FAILURE("group %zu outside the DC of channel %zu", group, c);
    }
    if (!draw || jpeg != nullptr) continue;
    if (direct != nullptr) {
      pixel_stride[c] = direct->output->RowStride();
      continue;
    }
    if (c >= input.num_channels()) return VOG_FAILURE("pipeline input without colour");
    const GroupInputBuffer buffer = input.Buffer(c);
    if (buffer.plane == nullptr) return VOG_FAILURE("no input plane for channel %zu", c);
    // Whole blocks are written: the last ones of the frame reach past the
    // group's rectangle into the plane's padding, never past its rows.
    pixel_stride[c] = buffer.plane->PixelsPerRow();
    const uint64_t width = 8 * dc_rect[c].xsize;
    const uint64_t height = 8 * dc_rect[c].ysize;
    if (buffer.rect.x0 > pixel_stride[c] || width > pixel_stride[c] - buffer.rect.x0 ||
        buffer.rect.y0 > buffer.plane->ysize() ||
        height > buffer.plane->ysize() - buffer.rect.y0) {
      return VOG_FAILURE("pipeline input of channel %zu too small for whole blocks", c);
    }
    pixels[c] = buffer.plane->Row<float>(buffer.rect.y0) + buffer.rect.x0;
  }

  // The direct output takes the group a block row at a time, into rows of
  // its own.
  const bool to_rows = direct != nullptr && draw && jpeg == nullptr;
  if (to_rows) VOG_RETURN_IF_ERROR(direct->output->StartGroup(group, direct->thread));

  const float inverse_global_scale = shared.quantizer.inverse_global_scale();
  const ChromaFromLumaMap& cmap = shared.cmap;
  // Shares of the integer chroma from luma of channels 0 and 2 (the tile
  // value repeats over a tile's blocks).
  JpegChromaShareCache chroma_shares[3];
  size_t offset = 0;
  for (size_t by = 0; by < r.ysize; ++by) {
    source->StartRow(by);
    const uint8_t* cells = shared.transform_types.Row(r.y0 + by) + r.x0;
    const int32_t* quant = shared.raw_quant_field.Row<int32_t>(r.y0 + by) + r.x0;
    const size_t ty = (r.y0 + by) / 8;
    if (ty >= cmap.ytox.ysize() || ty >= cmap.ytob.ysize()) {
      return VOG_FAILURE("colour tile row %zu outside the map", ty);
    }
    const int8_t* ytox = cmap.ytox.Row<int8_t>(ty);
    const int8_t* ytob = cmap.ytob.Row<int8_t>(ty);
    // Where this block row's 8 rows of each channel go (a subsampled
    // channel's block row where its own grid has one).
    float* row_pixels[3] = {nullptr, nullptr, nullptr};
    for (size_t c = 0; c < 3 && draw && jpeg == nullptr; ++c) {
      const size_t sby = by >> vshift[c];
      row_pixels[c] = to_rows ? direct->output->BlockRow(direct->thread, c, sby)
                              : pixels[c] + 8 * sby * pixel_stride[c];
    }
    for (size_t bx = 0; bx < r.xsize; ++bx) {
      const uint8_t cell = cells[bx];
      if (cell == kUnsetTransformCell) return VOG_FAILURE("block without a varblock");
      if (!IsFirstBlock(cell)) continue;
      const uint8_t type = CellType(cell);
      if (type >= kNumTransformTypes) return VOG_FAILURE("transform type %u", type);
      const size_t log2_covered = kLog2CoveredBlocks[type];
      const size_t size = 64 << log2_covered;
      if (size > cache->max_block_area) return VOG_FAILURE("group cache too small");
      int32_t* destinations[3] = {nullptr, nullptr, nullptr};
      int16_t* narrow_destinations[3] = {nullptr, nullptr, nullptr};
      if (accumulate) {
        if (offset + size > stored->xsize()) return VOG_FAILURE("group coefficients overflow");
        for (size_t c = 0; c < 3; ++c) {
          void* row = stored->MutableRow(c, group, offset);
          if (narrow) {
            narrow_destinations[c] = static_cast<int16_t*>(row);
          } else {
            destinations[c] = static_cast<int32_t*>(row);
          }
        }
      } else {
        // Zeroed once; from then on the dequantization clears what each
        // block added (a block that fails on the way leaves it to be zeroed
        // again).
        if (!cache->qblock32_zero) {
          memset(cache->qblock32, 0, 3 * cache->max_block_area * sizeof(int32_t));
        }
        cache->qblock32_zero = false;
        for (size_t c = 0; c < 3; ++c) destinations[c] = cache->qblock32 + c * size;
      }
      if (narrow) {
        VOG_RETURN_IF_ERROR(
            source->LoadBlock16(bx, by, type, size, log2_covered, narrow_destinations));
      } else {
        VOG_RETURN_IF_ERROR(source->LoadBlock(bx, by, type, size, log2_covered, destinations));
      }
      offset += size;
      if (!draw) continue;
      const size_t tx = (r.x0 + bx) / 8;
      if (jpeg != nullptr) {
        VOG_RETURN_IF_ERROR(WriteJpegVarblock(jpeg_target, type, destinations, r, bx, by, hshift,
                                              vshift, dc_rect, *dc, ytox[tx], ytob[tx],
                                              chroma_shares));
        if (!accumulate) {
          memset(cache->qblock32, 0, 3 * size * sizeof(int32_t));
          cache->qblock32_zero = true;
        }
        continue;
      }

      const int32_t q = quant[bx];
      if (q <= 0) return VOG_FAILURE("quantization value %d", q);
      BlockDequantization params;
      for (size_t c = 0; c < 3; ++c) params.multipliers[c] = shared.dequant.Multipliers(type, c);
      const float scale = inverse_global_scale / static_cast<float>(q);
      params.scale[0] = scale * state->x_dequant_multiplier;
      params.scale[1] = scale;
      params.scale[2] = scale * state->b_dequant_multiplier;
      params.x_factor = cmap.XFactor(ytox[tx]);
      params.b_factor = cmap.BFactor(ytob[tx]);
      params.biases = biases;
      // The 32-bit values to dequantize (null when they are 16-bit), and
      // whether they lie in the cache's buffer, which is cleared as they are
      // read.
      int32_t* quantized[3] = {destinations[0], destinations[1], destinations[2]};
      bool in_cache = !accumulate;
      if (jpeg_chroma && type == DCT8 && (ytox[tx] != 0 || ytob[tx] != 0)) {
        // The cache's one-block buffer holds the JPEG file's values (it is
        // the destination already when nothing accumulates); the map's
        // factors of such a frame are 0 without a tile value.
        int32_t* values = cache->qblock32;
        if (accumulate) {
          if (!cache->qblock32_zero) {
            memset(cache->qblock32, 0, 3 * cache->max_block_area * sizeof(int32_t));
          }
          cache->qblock32_zero = false;
        }
        for (size_t c = 0; c < 3 && accumulate; ++c) {
          for (size_t k = 0; k < 64; ++k) {
            values[c * 64 + k] = narrow ? narrow_destinations[c][k] : destinations[c][k];
          }
        }
        AddJpegChromaShares(chroma_shares[0].Shares(jpeg_scaled_tables[0], ytox[tx]), values + 64,
                            values);
        AddJpegChromaShares(chroma_shares[2].Shares(jpeg_scaled_tables[2], ytob[tx]), values + 64,
                            values + 128);
        params.x_factor = cmap.XFactor(0);
        params.b_factor = cmap.BFactor(0);
        for (size_t c = 0; c < 3; ++c) quantized[c] = values + 64 * c;
        in_cache = true;
      }
      if (type == DCT8 && quantized[0] != nullptr) {
        // The common block in one step, its coefficients kept in registers;
        // a subsampled channel only where its own grid has a block.
        float dc_samples[3] = {0.0f, 0.0f, 0.0f};
        float* out[3] = {nullptr, nullptr, nullptr};
        for (size_t c = 0; c < 3; ++c) {
          const size_t sbx = bx >> hshift[c];
          const size_t sby = by >> vshift[c];
          if ((sbx << hshift[c]) != bx || (sby << vshift[c]) != by) continue;
          dc_samples[c] = dc->Plane(c).Row<float>(dc_rect[c].y0 + sby)[dc_rect[c].x0 + sbx];
          out[c] = row_pixels[c] + 8 * sbx;
        }
        if (in_cache) {
          // A subsampled channel without a block here was not written.
          DequantizeDct8ToPixelsAndClear(params, quantized, dc_samples, out, pixel_stride);
          cache->qblock32_zero = true;
        } else {
          DequantizeDct8ToPixels(params, quantized, dc_samples, out, pixel_stride);
        }
        continue;
      }
      if (quantized[0] != nullptr && in_cache) {
        DequantizeBlockAndClear(params, quantized, size, cache->block);
        cache->qblock32_zero = true;
      } else if (quantized[0] != nullptr) {
        const int32_t* const stored[3] = {quantized[0], quantized[1], quantized[2]};
        DequantizeBlock(params, stored, size, cache->block);
      } else {
        const int16_t* const quantized16[3] = {narrow_destinations[0], narrow_destinations[1],
                                               narrow_destinations[2]};
        DequantizeBlock(params, quantized16, size, cache->block);
      }
      for (size_t c : kChannelOrder) {
        const size_t sbx = bx >> hshift[c];
        const size_t sby = by >> vshift[c];
        if ((sbx << hshift[c]) != bx || (sby << vshift[c]) != by) continue;
        const ImagePlane& dc_plane = dc->Plane(c);
        const float* dc_samples =
            dc_plane.Row<float>(dc_rect[c].y0 + sby) + dc_rect[c].x0 + sbx;
        float* coefficients = cache->block + c * size;
        LowestFrequenciesFromDc(type, dc_samples, dc_plane.PixelsPerRow(), coefficients,
                                cache->scratch);
        // Only 8 × 8 blocks reach the direct output's rows.
        if (to_rows && type != DCT8) return VOG_FAILURE("transform type %u in direct output", type);
        float* out = row_pixels[c] + 8 * sbx;
        TransformToPixels(type, coefficients, StridedBlock{pixel_stride[c], out}, cache->scratch);
      }
    }
    if (to_rows) VOG_RETURN_IF_ERROR(direct->output->FinishBlockRow(direct->thread, by));
  }
  if (to_rows) return direct->output->FinishGroup(direct->thread);
  return STATUS_OK;
}

}  // namespace vog
