// SPDX-License-Identifier: BSD-3-Clause
// The quant-field refinement by trial encodes.
#include "encode_lossy/quant_field_refinement.h"

#include <float.h>
#include <math.h>

#include <algorithm>
#include <utility>

#include "core/image_ops.h"
#include "decode/transform_type.h"
#include "encode_lossy/encode_decode_roundtrip.h"
#include "encode_lossy/initial_quant_field.h"
#include "encode_lossy/perceptual_metric.h"
#include "encode_lossy/quant_field_varblocks.h"
#include "encode_lossy/trial_metric_distances.h"

namespace vog {
namespace {

// Adjusts the quant field by encoding the frame, measuring the damage and scaling the field, where
// a larger value means finer quantization. One path compares decoded XYB samples with a maximum
// error per channel and scales whole varblocks; the other scores each block with the perceptual
// metric against the target distance. Both share the encoder state: ComputeFromField turns the
// float field into the quantizer and raw field there before each trial, and once more at the end
// so that they match the field handed back. The RefineQuantField overloads lead to one entry that
// picks the path or leaves the field alone.
constexpr size_t kMaxErrorIterations = 5;

Status CheckField(const ImagePlane& field, const FrameGrid& grid) {
  // Both refinements index the field by block coordinates of the frame grid, so the sizes have to
  // match exactly.
  if (field.xsize() != grid.xsize_blocks || field.ysize() != grid.ysize_blocks ||
      field.element_size() != sizeof(float)) {
    return VOG_FAILURE("quant field of %llux%llu for %llux%llu blocks",
                       static_cast<unsigned long long>(field.xsize()),
                       static_cast<unsigned long long>(field.ysize()),
                       static_cast<unsigned long long>(grid.xsize_blocks),
                       static_cast<unsigned long long>(grid.ysize_blocks));
  }
  return STATUS_OK;
}

Rect AllBlocks(const FrameGrid& grid) { return Rect{0, 0, grid.xsize_blocks, grid.ysize_blocks}; }

// Per varblock, the largest error of the decoded frame relative to each
// channel's allowed maximum, and the quant field scaled by it.
Status RefineForMaxError(const FrameHeader& header, const ThreePlaneImage& xyb,
                         ImagePlane* quant_field, EncoderPassState* state,
                         const VogCmsInterface& cms, const ParallelRunnerHandle& pool) {
  const LossyParams& params = state->params;
  const FrameGrid& grid = state->frame_grid;
  float inverse_errors[3];
  for (size_t c = 0; c < 3; ++c) {
    const float e = params.max_error[c];
    // Written as a negated range so that NaN fails too. Zero would make the inverse infinite, and
    // an infinite limit would make it 0 and hide the channel's error.
    if (!(e > 0.0f && e <= FLT_MAX)) {
      return VOG_FAILURE("allowed error %g of channel %zu", static_cast<double>(e), c);
    }
    inverse_errors[c] = 1.0f / e;
  }
  // Falls with the square root of the distance: 0.1 gives 16, 0.4 gives 8 and 1.6 gives 4.
  const float q_dc = 16.0f * sqrtf(0.1f / params.distance);
  VOG_RETURN_IF_ERROR(AdjustQuantInsideTransforms(state->transform_types, AllBlocks(grid),
                                                  params.full_size_distance, quant_field));
  for (size_t iteration = 0; iteration < kMaxErrorIterations; ++iteration) {
    VOG_RETURN_IF_ERROR(
        state->quantizer.ComputeFromField(*quant_field, &state->raw_quant_field, q_dc));
    VOG_ASSIGN_OR_RETURN(ImagePack decoded, EncodeDecodeRoundtrip(header, xyb, state, cms, pool));
    const ThreePlaneImage& pixels = decoded.colour();
    // The decoded frame and the input may differ in size, so only the area they share is compared.
    // Varblocks that cross its edge are measured on the part inside.
    const uint64_t width = std::min<uint64_t>(pixels.xsize(), xyb.xsize());
    const uint64_t height = std::min<uint64_t>(pixels.ysize(), xyb.ysize());
    for (uint64_t by = 0; by < grid.ysize_blocks; ++by) {
      const uint8_t* cells = state->transform_types.Row(by);
      for (uint64_t bx = 0; bx < grid.xsize_blocks; ++bx) {
        // A varblock is handled once, at its first block; its other blocks get their factor from
        // there.
        if (!IsFirstBlock(cells[bx])) continue;
        const uint8_t type = CellType(cells[bx]);
        // The type has to be in range before it indexes the tables of covered blocks.
        if (cells[bx] == kUnsetTransformCell || type >= kNumTransformTypes) {
          return VOG_FAILURE("block (%llu, %llu) without a transform",
                             static_cast<unsigned long long>(bx),
                             static_cast<unsigned long long>(by));
        }
        const uint64_t cx = kCoveredBlocksX[type], cy = kCoveredBlocksY[type];
        // Keeps the writes to the quant field below inside its rows and columns.
        if (bx + cx > grid.xsize_blocks || by + cy > grid.ysize_blocks) {
          return VOG_FAILURE("varblock at (%llu, %llu) past the frame",
                             static_cast<unsigned long long>(bx),
                             static_cast<unsigned long long>(by));
        }
        float error = 0.0f;
        for (size_t c = 0; c < 3; ++c) {
          for (uint64_t y = 8 * by; y < std::min(8 * (by + cy), height); ++y) {
            const float* in = xyb.Row<float>(c, y);
            const float* out = pixels.Row<float>(c, y);
            for (uint64_t x = 8 * bx; x < std::min(8 * (bx + cx), width); ++x) {
              const float e = inverse_errors[c] * fabsf(in[x] - out[x]);
              // std::max(error, NaN) returns `error`, so without this test a NaN sample would pass
              // unnoticed.
              if (!(e == e)) return VOG_FAILURE("NaN error in the decoded frame");
              error = std::max(error, e);
            }
          }
        }
        // The error is relative to the allowed one. At 3 the field is tripled, between 0.5 and 1
        // it stays, and at 0.25 it is halved, which makes the varblock coarser.
        float factor = 1.0f;
        if (error < 0.5f) {
          factor = 2.0f * error;
        } else if (error > 1.0f) {
          factor = error;
        }
        // An infinite error asks for the finest quantization the field can
        // hold, and never gives 0 × infinity.
        factor = std::min(factor, FLT_MAX);
        for (uint64_t y = by; y < by + cy; ++y) {
          float* row = quant_field->Row<float>(y);
          // The clamp catches a product that overflows to infinity. One factor for all covered
          // blocks keeps the proportions within a varblock.
          for (uint64_t x = bx; x < bx + cx; ++x) row[x] = std::min(row[x] * factor, FLT_MAX);
        }
      }
    }
  }
  // The last pass scaled the field after its trial, so the quantizer and raw field still belong to
  // the field before it.
  return state->quantizer.ComputeFromField(*quant_field, &state->raw_quant_field, q_dc);
}

// The metric-driven refinement.
Status RefineForMetric(const FrameHeader& header, const LinearRowReader& linear,
                       uint64_t linear_xsize, uint64_t linear_ysize, const ThreePlaneImage& xyb,
                       ImagePlane* quant_field, EncoderPassState* state,
                       const VogCmsInterface& cms, const ParallelRunnerHandle& pool,
                       EncoderStats* stats) {
  const LossyParams& params = state->params;
  const FrameGrid& grid = state->frame_grid;
  const VogMemoryManager* manager = state->memory_manager;
  const float full_size_distance = params.full_size_distance;
  // Resampled frames at moderate distances keep their field.
  if (params.resampling >= 2 &&
      4.0f * static_cast<float>(params.resampling) >= full_size_distance) {
    return STATUS_OK;
  }
  // So do pictures the metric cannot score: its map of zeros would read as
  // room to spare everywhere and drive the whole field to its coarsest
  // bound.
  if (linear_xsize < kMetricMinSide || linear_ysize < kMetricMinSide) return STATUS_OK;
  // The block distances are divided by this value further down. The negated test also refuses NaN.
  if (!(full_size_distance > 0.0f)) {
    return VOG_FAILURE("full-size distance %g", static_cast<double>(full_size_distance));
  }
  if (linear_xsize != grid.xsize_upsampled || linear_ysize != grid.ysize_upsampled) {
    return VOG_FAILURE("linear image of %llux%llu for a frame of %llux%llu",
                       static_cast<unsigned long long>(linear_xsize),
                       static_cast<unsigned long long>(linear_ysize),
                       static_cast<unsigned long long>(grid.xsize_upsampled),
                       static_cast<unsigned long long>(grid.ysize_upsampled));
  }
  // A block of the coded frame covers 8 × resampling pixels of the full-size picture, 16 at
  // resampling 2. With tiles of that side, tile (x, y) of the distances belongs to block (x, y).
  const uint64_t tile_side = 8 * static_cast<uint64_t>(std::max(params.resampling, 1));

  const ImageMetadata& image = state->metadata->image_metadata;
  const TransferFunction& tf = image.colour_encoding.tf;
  MetricParams metric_params;
  metric_params.hf_asymmetry = 1.0f;
  metric_params.x_multiplier = 1.0f;
  metric_params.intensity_target = tf.IsPq() || tf.IsHlg() ? image.IntensityTarget() : 80.0f;

  const float q_dc = DcQuantFromDistance(params.distance);
  VOG_RETURN_IF_ERROR(AdjustQuantInsideTransforms(state->transform_types, AllBlocks(grid),
                                                  full_size_distance, quant_field));
  VOG_ASSIGN_OR_RETURN(ImagePlane initial,
                       CreateFloatPlane(manager, quant_field->xsize(), quant_field->ysize()));
  // Copied after the adjustment above, so that the second pass compares the refined values with
  // the field the first trial really used.
  VOG_RETURN_IF_ERROR(CopyPlane(*quant_field, &initial));
  float lo = FLT_MAX, hi = 0.0f;
  for (size_t y = 0; y < quant_field->ysize(); ++y) {
    const float* row = quant_field->Row<float>(y);
    for (size_t x = 0; x < quant_field->xsize(); ++x) {
      // Bounds from NaN, infinite or non-positive values would be NaN.
      if (!(row[x] > 0.0f && row[x] <= FLT_MAX)) {
        return VOG_FAILURE("quant field value %g at block (%zu, %zu)",
                           static_cast<double>(row[x]), x, y);
      }
      lo = std::min(lo, row[x]);
      hi = std::max(hi, row[x]);
    }
  }
  // The bounds are spread around the field so that upper / lower comes to 250. For values from 1
  // to 2.5, dev is 10 and asym 2, giving 12.5 and 0.05: five times up, twenty times down. For
  // values from 1 to 1000, dev and asym are 0.5, giving 1000 and 4, so the lowest values are
  // raised.
  const float dev = sqrtf(250.0f / (hi / lo));
  const float asym = std::min(dev, 2.0f);
  const float upper = hi * dev / asym;
  const float lower = lo / (asym * dev);
  // The ratio is 250 apart from rounding, which the margin up to 253 allows for. An empty field
  // gives a NaN bound, and the negated test turns that into a failure.
  if (!(upper / lower < 253.0f)) {
    return VOG_FAILURE("quant field bounds %g and %g too far apart", static_cast<double>(lower),
                       static_cast<double>(upper));
  }

  // The number of updates to the field. There is one trial more than that, because the loop ends
  // after a trial: 5 trials at tier 1, else 3.
  const size_t last_iteration = params.speed_tier == 1 ? 4 : 2;
  TrialMetric trials(header, xyb, state, linear, metric_params, tile_side, cms);
  for (size_t i = 0;; ++i) {
    VOG_RETURN_IF_ERROR(
        state->quantizer.ComputeFromField(*quant_field, &state->raw_quant_field, q_dc));
    // The metric's map of the trial, a group row at a time: its score is
    // not used, and the distances of its 16th powers are those of the
    // map's negation, a comparator that scored similarity would give.
    VOG_ASSIGN_OR_RETURN(ImagePlane distances, trials.Distances(pool));
    if (distances.xsize() < grid.xsize_blocks || distances.ysize() < grid.ysize_blocks) {
      return VOG_FAILURE("metric distances of %llux%llu tiles for %llux%llu blocks",
                         static_cast<unsigned long long>(distances.xsize()),
                         static_cast<unsigned long long>(distances.ysize()),
                         static_cast<unsigned long long>(grid.xsize_blocks),
                         static_cast<unsigned long long>(grid.ysize_blocks));
    }
    if (stats != nullptr) {
      // Adding as unsigned avoids the undefined overflow of a signed counter.
      stats->num_iterations =
          static_cast<int32_t>(static_cast<uint32_t>(stats->num_iterations) + 1u);
    }
    // Leaves before the update, so the field that is kept is the one the last trial encoded.
    if (i == last_iteration) break;

    if (i == 1) {
      // Blocks the first refinement made coarser move most of the way back.
      for (size_t y = 0; y < grid.ysize_blocks; ++y) {
        float* row = quant_field->Row<float>(y);
        const float* first = initial.Row<float>(y);
        for (size_t x = 0; x < grid.xsize_blocks; ++x) {
          // Only values below their starting point change, since `back` lies between the two. From
          // 1.0 down to 0.5, `back` is 0.8 and is taken; from 1.0 up to 2.0, it is 1.4 and the 2.0
          // stays. The distances of this trial are then applied to the moved value.
          const double back = 0.4 * row[x] + 0.6 * first[x];
          if (row[x] < back) {
            row[x] = static_cast<float>(std::min<double>(upper, back));
            if (row[x] < lower) row[x] = lower;
          }
        }
      }
    }
    // The first two updates may also make blocks coarser; later ones only raise blocks that are
    // over the target. Coarsening is damped: a block at half the target distance gets 0.5 to the
    // power 0.2, about 0.87 of its value, while one at twice the target is doubled.
    const double power = i < 2 ? 0.2 : 0.0;
    const float inverse_scale = state->quantizer.inverse_global_scale();
    const float step = state->quantizer.scale();
    for (size_t y = 0; y < grid.ysize_blocks; ++y) {
      float* row = quant_field->Row<float>(y);
      const float* tile = distances.Row<float>(y);
      for (size_t x = 0; x < grid.xsize_blocks; ++x) {
        const float t = tile[x] / full_size_distance;
        // A NaN would pass through the std::max and std::min below unchanged and end up in the
        // field.
        if (!(t == t)) {
          return VOG_FAILURE("NaN metric distance at block (%zu, %zu)", x, y);
        }
        float q = row[x];
        if (t > 1.0f) {
          float raised = q * t;
          // Values whose scaled form leaves lround's range (an infinite
          // distance among them) end at the upper bound anyway.
          const float scaled = raised * inverse_scale;
          // With inverse_scale 10 and step 0.1, q = 1.0 and t = 1.02 give 10 and 10.2, which round
          // to the same integer, so q becomes 1.1. The size test has to come first, as it keeps
          // values that are too large away from lroundf.
          if (scaled < 4.0e18f &&
              lroundf(q * inverse_scale) == lroundf(scaled)) {
            // The increase would not change the quantization: one step more.
            raised = q + step;
          }
          q = raised;
        } else if (power != 0.0) {
          q = static_cast<float>(q * pow(t, power));
        }
        row[x] = std::min(std::max(q, lower), upper);
      }
    }
  }
  return state->quantizer.ComputeFromField(*quant_field, &state->raw_quant_field, q_dc);
}

}  // namespace

Status RefineQuantField(const FrameHeader& header, const LinearRowReader* linear,
                        const ThreePlaneImage& xyb, ImagePlane* quant_field,
                        EncoderPassState* state, const VogCmsInterface& cms,
                        const ParallelRunnerHandle& pool, EncoderStats* stats) {
  const FrameGrid& grid = state->frame_grid;
  // Without sizes of its own, the reader is taken to cover the whole upsampled frame, which is the
  // size RefineForMetric insists on.
  return RefineQuantField(header, linear, grid.xsize_upsampled, grid.ysize_upsampled, xyb,
                          quant_field, state, cms, pool, stats);
}

Status RefineQuantField(const FrameHeader& header, const ThreePlaneImage* linear,
                        const ThreePlaneImage& xyb, ImagePlane* quant_field,
                        EncoderPassState* state, const VogCmsInterface& cms,
                        const ParallelRunnerHandle& pool, EncoderStats* stats) {
  // A null image still goes on to the common entry, since the max-error mode works without linear
  // pixels.
  if (linear == nullptr) {
    return RefineQuantField(header, nullptr, 0, 0, xyb, quant_field, state, cms, pool, stats);
  }
  const LinearRowReader rows = RowsOfImage(*linear);
  return RefineQuantField(header, &rows, linear->xsize(), linear->ysize(), xyb, quant_field,
                          state, cms, pool, stats);
}

Status RefineQuantField(const FrameHeader& header, const LinearRowReader* linear,
                        uint64_t linear_xsize, uint64_t linear_ysize, const ThreePlaneImage& xyb,
                        ImagePlane* quant_field, EncoderPassState* state,
                        const VogCmsInterface& cms, const ParallelRunnerHandle& pool,
                        EncoderStats* stats) {
  const LossyParams& params = state->params;
  // The metric path needs linear pixels and a speed tier of 2 or lower. When neither path applies,
  // the call succeeds before the checks below, so metadata and distance do not matter then.
  const bool metric = linear != nullptr && params.speed_tier <= 2;
  if (!params.max_error_mode && !metric) return STATUS_OK;
  if (state->metadata == nullptr) return VOG_FAILURE("refinement without image metadata");
  // Both paths derive the DC quantization from this distance. The negated test refuses NaN as well
  // as zero and negative values.
  if (!(params.distance > 0.0f)) {
    return VOG_FAILURE("distance %g", static_cast<double>(params.distance));
  }
  VOG_RETURN_IF_ERROR(CheckField(*quant_field, state->frame_grid));
  // The max-error mode wins when both paths are possible, and it leaves `stats` untouched.
  if (params.max_error_mode) {
    return RefineForMaxError(header, xyb, quant_field, state, cms, pool);
  }
  return RefineForMetric(header, *linear, linear_xsize, linear_ysize, xyb, quant_field, state,
                         cms, pool, stats);
}

}  // namespace vog
