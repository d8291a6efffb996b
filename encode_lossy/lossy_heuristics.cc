// SPDX-License-Identifier: BSD-3-Clause
// The plan of one VarDCT frame: every decision of the lossy heuristics, in
// their fixed order.
#include "encode_lossy/lossy_heuristics.h"

#include <math.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/image_ops.h"
#include "decode/transform_type.h"
#include "encode_entropy/block_context_clustering.h"
#include "encode_lossy/chroma_from_luma_estimate.h"
#include "encode_lossy/dequant_table_writer.h"
#include "encode_lossy/encoder_quant_encodings.h"
#include "encode_lossy/initial_quant_field.h"
#include "encode_lossy/inverse_gab_filter.h"
#include "encode_lossy/own_colour_coding.h"
#include "encode_lossy/patch_reference_frame.h"
#include "encode_lossy/quant_field_refinement.h"
#include "encode_lossy/quant_field_varblocks.h"
#include "encode_lossy/spline_coding.h"
#include "encode_lossy/transform_selector.h"

namespace vog {
namespace {

// Tiles of the per-tile pass: 8 × 8 blocks, one chroma-from-luma tile.
constexpr uint64_t kTileBlocks = 8;

// The fixed quant field of the fast tiers (and of frames without perceptual
// tools): 0.79 / d everywhere, with the masking that goes with it.
struct FixedQuant {
  // Goes into each block of the quant field and is also the scale handed to the quantizer.
  float value;
  // Falls as value rises, since it is the reciprocal of value plus 0.001.
  float masking;
};

// At distance 1 this gives a value of 0.79 and a masking of 1 / 0.791, about 1.264; at distance 2,
// 0.395 and about 2.525. The added 0.001 keeps the masking below 1000 however large the distance.
// The caller has already ruled out a distance of zero, which is divided by here.
FixedQuant FixedQuantFromDistance(float distance) {
  const float q = static_cast<float>(0.79 / static_cast<double>(distance));
  return {q, 1.0f / (q + 0.001f)};
}

// Both planes are allocated here with one sample per block, so the caller passes them in empty.
// Pixel-resolution masking is left to the caller.
Status FixedQuantField(const VogMemoryManager* manager, uint64_t xsize_blocks,
                       uint64_t ysize_blocks, const FixedQuant& fixed, ImagePlane* quant_field,
                       ImagePlane* masking) {
  VOG_ASSIGN_OR_RETURN(*quant_field, CreateFloatPlane(manager, xsize_blocks, ysize_blocks));
  VOG_ASSIGN_OR_RETURN(*masking, CreateFloatPlane(manager, xsize_blocks, ysize_blocks));
  for (uint64_t y = 0; y < ysize_blocks; ++y) {
    std::fill_n(quant_field->Row<float>(y), xsize_blocks, fixed.value);
    std::fill_n(masking->Row<float>(y), xsize_blocks, fixed.masking);
  }
  return STATUS_OK;
}

// The tables of the frame: defaults, with every kind the library does not
// know stated explicitly; or, for per-channel maximum errors and frames
// without perceptual tools, one weight per channel for every kind and the
// same for the DC.
Status InstallDequantTables(const LossyParams& params, ColourTransform transform,
                            EncoderPassState* state, ModularStreamEncoder* encoder) {
  const VogMemoryManager* manager = state->memory_manager;
  state->dequant = DequantizationTables();
  // The quantizer gets the address of the tables just reset, and they are then changed in place.
  // That is why a Rescale follows each change, here and in DropUnusedTableKinds.
  state->quantizer.set_tables(&state->dequant);
  if (params.max_error_mode || params.perceptual_tools_off) {
    float weights[3];
    for (size_t c = 0; c < 3; ++c) {
      // Switching the perceptual tools off takes precedence over the caller's maximum errors. The
      // weight is the reciprocal of the error: 0.001 gives 1000, and a maximum error of 0.5 gives
      // 2.
      const float w = params.perceptual_tools_off ? 0.001f : params.max_error[c];
      // Written as a negation so that NaN is refused along with zero and negative errors.
      if (!(w > 0.0f)) return VOG_FAILURE("maximum error %g", static_cast<double>(w));
      weights[c] = 1.0f / w;
    }
    VOG_RETURN_IF_ERROR(SetCustomDequantMatrices(manager, SingleBandQuantEncodings(weights),
                                                 &state->dequant, encoder));
    VOG_RETURN_IF_ERROR(SetDcQuantWeights(manager, weights, &state->dequant));
  } else {
    const QuantTableDesign& design = params.quant_table_design != nullptr
                                         ? *params.quant_table_design
                                         : DefaultQuantTableDesign();
    const QuantTableDesign at_distance = DesignAtDistance(design, params.distance);
    if (transform == ColourTransform::kXyb) {
      VOG_RETURN_IF_ERROR(SetCustomDequantMatrices(manager, EncoderQuantEncodings(at_distance),
                                                   &state->dequant, encoder));
    } else {
      VOG_RETURN_IF_ERROR(SetCustomDequantMatrices(
          manager, OwnColourQuantEncodings(transform, at_distance, params.distance),
          &state->dequant, encoder));
      float weights[3];
      OwnColourDcWeights(transform, weights);
      // The DC weights are set after the matrices, as in the branch above. The XYB branch sets
      // none of its own.
      VOG_RETURN_IF_ERROR(SetDcQuantWeights(manager, weights, &state->dequant));
    }
  }
  state->quantizer.Rescale();
  return STATUS_OK;
}

// Puts the kinds no varblock of the frame uses back to library mode, where
// their encoding costs nothing: the decoder computes only the kinds a frame
// uses.
Status DropUnusedTableKinds(EncoderPassState* state, ModularStreamEncoder* encoder) {
  // One bit per quant kind, gathered from the finished transform map. Unset cells are skipped and
  // a varblock counts once, at its first block; kind 3, for example, sets the bit of value 8. The
  // range check on the type guards the lookup in kQuantKind.
  const FrameGrid& grid = state->frame_grid;
  uint32_t used_kinds = 0;
  for (uint64_t y = 0; y < grid.ysize_blocks; ++y) {
    const uint8_t* row = state->transform_types.Row(y);
    for (uint64_t x = 0; x < grid.xsize_blocks; ++x) {
      if (row[x] == kUnsetTransformCell || !IsFirstBlock(row[x])) continue;
      const uint8_t type = CellType(row[x]);
      if (type < kNumTransformTypes) used_kinds |= 1u << kQuantKind[type];
    }
  }
  // The list holds an encoding for each kind in index order, used or not, because the whole set is
  // installed again in one call. Used kinds keep their current encoding.
  std::vector<QuantTableEncoding> encodings;
  bool changed = false;
  for (size_t k = 0; k < kNumQuantKinds; ++k) {
    encodings.push_back(state->dequant.encoding(k));
    if ((used_kinds >> k & 1) == 0 && encodings.back().mode != QUANT_MODE_LIBRARY) {
      encodings.back() = QuantTableEncoding();
      changed = true;
    }
  }
  // With nothing to replace, the tables already installed stand and the encoder is not called
  // again.
  if (!changed) return STATUS_OK;
  // The DC steps are not part of the per-kind encodings and stay.
  const float steps[3] = {state->dequant.DcStep(0), state->dequant.DcStep(1),
                          state->dequant.DcStep(2)};
  VOG_RETURN_IF_ERROR(
      SetCustomDequantMatrices(state->memory_manager, encodings, &state->dequant, encoder));
  // The steps were read before the matrices were replaced and are put back before Rescale, so the
  // quantizer is rescaled against the same DC steps as before.
  state->dequant.SetDcSteps(steps);
  state->quantizer.Rescale();
  return STATUS_OK;
}

}  // namespace

// The working image is modified in place, so the order matters: patches are subtracted before the
// quant field is measured, and sharpening comes after that but before transforms are chosen.
// Tables must exist before the tile pass, which reads them. The refinement, context clustering and
// table pruning then use the transforms that pass selected. A failing step returns at once,
// leaving earlier changes to the state and image in place.
Status RunLossyHeuristics(const FrameHeader& header, EncoderPassState* state,
                          ModularStreamEncoder* encoder, const LinearRowReader* linear,
                          ThreePlaneImage* perceptual, ThreePlaneImage* working, const Rect& rect,
                          const VogCmsInterface& cms, const ParallelRunnerHandle& pool,
                          EncoderStats* stats) {
  const LossyParams& params = state->params;
  const VogMemoryManager* manager = state->memory_manager;
  const FrameGrid& grid = state->frame_grid;
  // Lower tiers do more work: up to 3 adds automatic patches and an early chroma estimate, up to 5
  // the adaptive field and the final chroma estimate, up to 6 the context clustering.
  const int32_t tier = params.speed_tier;
  const float d = params.distance;
  const bool streaming = state->streaming_mode;
  const bool global = state->initialize_global_state;
  // The negated test also refuses NaN. Later steps divide by the distance, so zero must not get
  // past this point.
  if (!(d > 0.0f && d <= 1e6f)) return VOG_FAILURE("lossy frame at distance %g", double{d});
  // The rectangle is in pixels and the grid in blocks: a grid of 13 × 5 blocks needs a rectangle
  // of 104 × 40, starting at multiples of 8 and lying inside the working image.
  if (rect.xsize != 8 * grid.xsize_blocks || rect.ysize != 8 * grid.ysize_blocks ||
      rect.x0 % 8 != 0 || rect.y0 % 8 != 0 || rect.x0 + rect.xsize > working->xsize() ||
      rect.y0 + rect.ysize > working->ysize()) {
    return VOG_FAILURE("frame rectangle does not match the frame's blocks");
  }

  // Splines: the caller's (the encoder searches for none).
  VOG_RETURN_IF_ERROR(SetUpFrameSplines(params.custom_splines.get(), streaming, tier, state->cmap,
                                        manager, working, &state->splines));

  // Patches.
  const bool xyb = header.colour_transform == ColourTransform::kXyb;
  // A setting of 1 forces the search, -1 leaves it to the tier, and other values turn it off.
  // Streaming skips it whatever the setting.
  if (!streaming && (params.patches == 1 || (params.patches == -1 && tier <= 3))) {
    VOG_RETURN_IF_ERROR(FindAndSubtractPatches(working, state, pool, stats, xyb));
  }

  // The quant field and the masking the transform selection reads.
  const float dc_quant = DcQuantFromDistance(d);
  ImagePlane quant_field, masking;
  // XYB frames measure the field on the working image itself. Other transforms need the separate
  // perceptual image, and fall back to the fixed field when it is null. The sizes must agree
  // because the same rectangle addresses both.
  const ThreePlaneImage* field_image = xyb ? working : perceptual;
  if (field_image != nullptr &&
      (field_image->xsize() != working->xsize() || field_image->ysize() != working->ysize())) {
    return VOG_FAILURE("perceptual image of another size than the working image");
  }
  if (tier > 5 || params.perceptual_tools_off || field_image == nullptr) {
    const FixedQuant fixed = FixedQuantFromDistance(d);
    VOG_RETURN_IF_ERROR(FixedQuantField(manager, grid.xsize_blocks, grid.ysize_blocks, fixed,
                                        &quant_field, &masking));
    state->pixel_masking = ImagePlane();
    if (params.perceptual_tools_off) {
      // One sample per pixel, unlike the per-block masking plane, but filled with the same
      // constant. In the other fixed-field cases the plane stays empty.
      VOG_ASSIGN_OR_RETURN(state->pixel_masking, CreateFloatPlane(manager, rect.xsize, rect.ysize));
      for (uint64_t y = 0; y < rect.ysize; ++y) {
        std::fill_n(state->pixel_masking.Row<float>(y), rect.xsize, fixed.masking);
      }
    }
    state->quantizer.SetScales(dc_quant, fixed.value, 0.0f);
  } else {
    // Without the smoothing filter the field is computed for a shorter distance: 1.24 in place of
    // 2, for example.
    const float field_distance = header.restoration_filter.gab ? d : 0.62f * d;
    const float rescale = xyb ? 1.0f : OwnColourAdaptiveFieldScale(header.colour_transform);
    VOG_ASSIGN_OR_RETURN(
        quant_field, InitialQuantField(manager, *field_image, rect, pool, field_distance, rescale,
                                       &masking, &state->pixel_masking));
    // Nothing below reads the perceptual image, so its memory is released here. For XYB the field
    // image is the working image, which is still needed.
    if (!xyb) *perceptual = ThreePlaneImage();
    state->quantizer.SetScales(dc_quant, static_cast<float>(0.39 / static_cast<double>(d)),
                               0.0f);
  }

  // Sharpening ahead of the decoder's smoothing.
  if (header.restoration_filter.gab) {
    // All three channels are sharpened equally. This must stay after the field computation, which
    // for XYB reads the same image unsharpened.
    const float weights[3] = {1.0f, 1.0f, 1.0f};
    VOG_RETURN_IF_ERROR(ApplyInverseGabFilter(working, rect, weights, pool));
  }

  // When global state is not being initialised, the tile pass uses the tables the state already
  // holds.
  if (global) {
    VOG_RETURN_IF_ERROR(InstallDequantTables(params, header.colour_transform, state, encoder));
  }

  TransformSelectionOptions options;
  options.distance = d;
  options.speed_tier = tier;
  options.decoding_speed = params.decoding_speed;
  if (!xyb) {
    float scales[3];
    OwnColourErrorScales(header.colour_transform, scales);
    // The eighth power magnifies differences between channels: a scale of 2 becomes a weight of
    // 256. XYB keeps the default weights.
    for (size_t c = 0; c < 3; ++c) options.error_weights[c] = powf(scales[c], 8.0f);
  }
  TransformSelector selector(manager, options);
  VOG_RETURN_IF_ERROR(selector.Init(*working, rect, quant_field, masking, state->pixel_masking,
                                    &state->dequant));

  // One task per tile of 8 × 8 blocks.
  const uint64_t tile_columns = (grid.xsize_blocks + kTileBlocks - 1) / kTileBlocks;
  const uint64_t tile_rows = (grid.ysize_blocks + kTileBlocks - 1) / kTileBlocks;
  // Task numbers are 32-bit, so the product is checked before the cast below can truncate it.
  if (tile_columns * tile_rows > UINT32_MAX) return VOG_FAILURE("too many tiles");
  ChromaFromLumaScratch cfl_scratch(manager);
  VOG_RETURN_IF_ERROR(RunTasksWithInit(
      pool, static_cast<uint32_t>(tile_columns * tile_rows),
      [&](size_t threads) -> Status {
        VOG_RETURN_IF_ERROR(selector.PrepareThreads(threads));
        return cfl_scratch.PrepareThreads(threads);
      },
      [&](uint32_t t, size_t thread) -> Status {
        // Tiles are numbered row by row and measured in blocks. In a 13 × 5 grid, task 1 starts at
        // block (8, 0) and is clipped to 5 × 5.
        Rect tile;
        tile.x0 = kTileBlocks * (t % tile_columns);
        tile.y0 = kTileBlocks * (t / tile_columns);
        tile.xsize = std::min(kTileBlocks, grid.xsize_blocks - tile.x0);
        tile.ysize = std::min(kTileBlocks, grid.ysize_blocks - tile.y0);
        // This first estimate has no transforms or quant field to work from, hence the null
        // arguments. It gives the selector a chroma map to read, and the estimate after selection
        // refits it with the real choices.
        if (tier <= 3) {
          VOG_RETURN_IF_ERROR(EstimateChromaFromLumaTile(tile, *working, rect, state->dequant,
                                                         nullptr, nullptr, nullptr, false, thread,
                                                         cfl_scratch, &state->cmap));
        }
        VOG_RETURN_IF_ERROR(
            selector.SelectTransformsInRect(tile, state->cmap, &state->transform_types, thread));
        // The field can be adjusted only once the tile's transforms are known, and the integer
        // field must be derived from the adjusted values, since the final chroma estimate reads
        // it.
        VOG_RETURN_IF_ERROR(
            AdjustQuantInsideTransforms(state->transform_types, tile, d, &quant_field));
        state->quantizer.SetQuantField(quant_field, tile, &state->raw_quant_field);
        if (tier <= 5) {
          VOG_RETURN_IF_ERROR(EstimateChromaFromLumaTile(
              tile, *working, rect, state->dequant, &state->transform_types,
              &state->raw_quant_field, &state->quantizer, tier > 3, thread, cfl_scratch,
              &state->cmap));
        }
        return STATUS_OK;
      }));
  VOG_RETURN_IF_ERROR(CountTransformStats(state->transform_types, stats));

  if (!streaming && !params.perceptual_tools_off) {
    // The sharpness plane is filled before the refinement, which receives the whole state.
    VOG_RETURN_IF_ERROR(FillBytePlane(4, &state->epf_sharpness));
    VOG_RETURN_IF_ERROR(RefineQuantField(header, linear, *working, &quant_field, state, cms, pool,
                                         stats));
  }

  // Clustering comes after the refinement so that it sees the final quant field. In the skipped
  // cases the context map stays as the state has it.
  if (tier <= 6 && global) {
    BlockContextClusteringSettings settings;
    settings.decoding_speed = params.decoding_speed;
    settings.speed_tier = tier;
    settings.distance = d;
    ClusterBlockContexts(settings, state->raw_quant_field, state->transform_types,
                         &state->block_context_map);
  }
  // Runs last because it needs the final transforms. In streaming mode the tables stay as
  // installed.
  if (global && !streaming) VOG_RETURN_IF_ERROR(DropUnusedTableKinds(state, encoder));
  return STATUS_OK;
}

}  // namespace vog
