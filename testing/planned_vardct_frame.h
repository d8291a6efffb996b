// SPDX-License-Identifier: BSD-3-Clause
// A test-side planner of whole VarDCT frames for the encoder's trial
// decodes: a picture in linear sRGB converted to the XYB working image, its
// adaptive quant field, transforms chosen per tile, the encoder's tables and
// the coefficients computed, as the lossy heuristics leave an encoder pass
// state. Pictures: smooth and photo-like ones drawn from a seed.
#ifndef TESTING_PLANNED_VARDCT_FRAME_H_
#define TESTING_PLANNED_VARDCT_FRAME_H_

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <random>
#include <utility>

#include <vog/cms.h>

#include "core/colour_encoding.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/image_ops.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/rect.h"
#include "core/status.h"
#include "decode/shared_frame_state.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_lossy/dequant_table_writer.h"
#include "encode_lossy/encoder_pass_state.h"
#include "encode_lossy/encoder_quant_encodings.h"
#include "encode_lossy/frame_coefficients.h"
#include "encode_lossy/initial_quant_field.h"
#include "encode_lossy/inverse_gab_filter.h"
#include "encode_lossy/linear_to_xyb.h"
#include "encode_lossy/quant_field_varblocks.h"
#include "encode_lossy/transform_selector.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace testing {

struct PlannedFrameOptions {
  float distance = 1.0f;
  int32_t speed_tier = 3;
  bool gab = false;
  uint32_t epf_iters = 0;
  // Off: every block an 8 x 8 DCT.
  bool select_transforms = true;
  // The frame's colour transform: XYB, or none (the pixels stay XYB and
  // the decoder's output is the working image's space).
  ColourTransform colour_transform = ColourTransform::kXyb;
  // Per-channel maximum errors (all 0: off), with the tables the
  // heuristics install for them: one weight per channel for every kind and
  // the DC.
  float max_error[3] = {0.0f, 0.0f, 0.0f};
};

// Everything a trial decode reads, on the heap so that the pointers
// between its parts stay put.
struct PlannedFrame {
  CodestreamMetadata metadata;
  FrameHeader header;
  EncoderPassState state;
  // The picture in linear sRGB, of the frame's size.
  ThreePlaneImage linear;
  // The working image (sizes rounded up to 8) after the heuristics, and as
  // it was before them.
  ThreePlaneImage xyb;
  ThreePlaneImage reference;
  // The float quant field the raw one was made from.
  ImagePlane quant_field;
  // The modular streams that received the DC of the coefficients.
  std::unique_ptr<ModularStreamEncoder> encoder;

  ~PlannedFrame() { DestroyFrameEncoderState(&state); }
};

// Linear sRGB of xsize × ysize: with `photo`, soft gradients, two discs
// with hard edges, a bar pattern and fine texture from `seed`; otherwise a
// smooth wave pattern of low amplitude.
inline ValueOrStatus<ThreePlaneImage> TestPicture(uint64_t xsize, uint64_t ysize, bool photo,
                                                  uint32_t seed) {
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage image, CreateThreePlaneImage(Heap(), xsize, ysize));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> texture(-0.04f, 0.04f);
  const double kPi = 3.14159265358979323846;
  for (uint64_t y = 0; y < ysize; ++y) {
    for (uint64_t x = 0; x < xsize; ++x) {
      const double u = static_cast<double>(x) / static_cast<double>(xsize);
      const double v = static_cast<double>(y) / static_cast<double>(ysize);
      float rgb[3];
      if (!photo) {
        for (size_t c = 0; c < 3; ++c) {
          rgb[c] = static_cast<float>(0.35 + 0.1 * sin(2 * kPi * (u + 0.3 * c)) *
                                                 cos(2 * kPi * (v - 0.2 * c)));
        }
      } else {
        rgb[0] = static_cast<float>(0.15 + 0.5 * u * u);
        rgb[1] = static_cast<float>(0.25 + 0.35 * v);
        rgb[2] = static_cast<float>(0.4 - 0.3 * u * v);
        const double d1 = hypot(u - 0.3, v - 0.35), d2 = hypot(u - 0.7, v - 0.65);
        if (d1 < 0.2) rgb[0] = 0.8f, rgb[1] = 0.6f, rgb[2] = 0.1f;
        if (d2 < 0.15) rgb[0] = 0.05f, rgb[1] = 0.1f, rgb[2] = 0.5f;
        if (v > 0.8 && (x / 3) % 2 == 0) {
          for (float& s : rgb) s *= 0.3f;
        }
        const float t = texture(rng);
        for (float& s : rgb) s = std::max(0.0f, s + t * (u < 0.5 ? 1.0f : 0.25f));
      }
      for (size_t c = 0; c < 3; ++c) image.Row<float>(c, y)[x] = rgb[c];
    }
  }
  return image;
}

// Plans a frame of `picture` (linear sRGB) as the heuristics would: the
// working image in XYB (padded to whole blocks by repeating the last column
// and row), the initial quant field and masking, the inverse smoothing with
// `gab`, the encoder's tables, transforms per 64 × 64 tile with the quant
// field made uniform inside them, the raw quant field, sharpness 4, and
// the coefficients with their DC (as the DC streams of `out->encoder`).
inline Status PlanVarDctFrame(const ThreePlaneImage& picture, const PlannedFrameOptions& options,
                              const ParallelRunnerHandle& pool, PlannedFrame* out) {
  const VogMemoryManager* manager = Heap();
  const VogCmsInterface& cms = *VogGetDefaultCms();
  const uint64_t xsize = picture.xsize(), ysize = picture.ysize();
  const float d = options.distance;
  VOG_RETURN_IF_ERROR(out->metadata.size.Set(static_cast<uint32_t>(xsize),
                                             static_cast<uint32_t>(ysize)));
  out->metadata.image_metadata.xyb_encoded = true;
  out->header = FrameHeader(&out->metadata);
  FrameHeader& header = out->header;
  header.encoding = FrameEncoding::kVarDct;
  header.colour_transform = options.colour_transform;
  header.flags = 0;
  header.restoration_filter.gab = options.gab;
  header.restoration_filter.epf_iters = options.epf_iters;
  EncoderPassState& state = out->state;
  VOG_RETURN_IF_ERROR(InitFrameEncoderState(&state, manager, &out->metadata));
  VOG_RETURN_IF_ERROR(InitSharedFrameState(header, &state, kSharedFrameStateForEncoder));
  state.params.distance = d;
  state.params.full_size_distance = d;
  state.params.speed_tier = options.speed_tier;
  state.params.resampling = 1;
  state.params.max_error_mode = options.max_error[0] > 0.0f;
  for (size_t c = 0; c < 3; ++c) state.params.max_error[c] = options.max_error[c];

  VOG_ASSIGN_OR_RETURN(out->linear, CreateThreePlaneImage(manager, xsize, ysize));
  VOG_RETURN_IF_ERROR(CopyThreePlaneImage(picture, &out->linear));
  const uint64_t padded_x = (xsize + 7) / 8 * 8, padded_y = (ysize + 7) / 8 * 8;
  VOG_ASSIGN_OR_RETURN(out->xyb, CreateThreePlaneImage(manager, padded_x, padded_y));
  for (size_t c = 0; c < 3; ++c) {
    for (uint64_t y = 0; y < padded_y; ++y) {
      const float* in = picture.Row<float>(c, std::min(y, ysize - 1));
      float* row = out->xyb.Row<float>(c, y);
      for (uint64_t x = 0; x < padded_x; ++x) row[x] = in[std::min(x, xsize - 1)];
    }
  }
  VOG_RETURN_IF_ERROR(ConvertLinearToXyb(LinearColourEncodings(false), nullptr, pool, &out->xyb,
                                         cms, nullptr, out->metadata.image_metadata.IntensityTarget()));
  VOG_ASSIGN_OR_RETURN(out->reference, CreateThreePlaneImage(manager, padded_x, padded_y));
  VOG_RETURN_IF_ERROR(CopyThreePlaneImage(out->xyb, &out->reference));

  const Rect rect{0, 0, padded_x, padded_y};
  const FrameGrid& grid = state.frame_grid;
  ImagePlane masking;
  VOG_ASSIGN_OR_RETURN(out->quant_field,
                       InitialQuantField(manager, out->xyb, rect, pool, options.gab ? d : 0.62f * d,
                                         1.0f, &masking, &state.pixel_masking));
  const float q_dc = DcQuantFromDistance(d);
  state.quantizer.SetScales(q_dc, static_cast<float>(0.39 / d), 0.0f);
  if (options.gab) {
    const float weights[3] = {1.0f, 1.0f, 1.0f};
    VOG_RETURN_IF_ERROR(ApplyInverseGabFilter(&out->xyb, rect, weights, pool));
  }
  if (state.params.max_error_mode) {
    float weights[3];
    for (size_t c = 0; c < 3; ++c) weights[c] = 1.0f / options.max_error[c];
    VOG_RETURN_IF_ERROR(
        SetCustomDequantMatrices(manager, SingleBandQuantEncodings(weights), &state.dequant));
    VOG_RETURN_IF_ERROR(SetDcQuantWeights(manager, weights, &state.dequant));
  } else {
    VOG_RETURN_IF_ERROR(SetCustomDequantMatrices(
        manager, EncoderQuantEncodings(DesignAtDistance(DefaultQuantTableDesign(), d)),
        &state.dequant));
  }
  state.quantizer.Rescale();

  TransformSelectionOptions selection;
  selection.distance = d;
  selection.speed_tier = options.select_transforms ? options.speed_tier : 9;
  TransformSelector selector(manager, selection);
  VOG_RETURN_IF_ERROR(selector.Init(out->xyb, rect, out->quant_field, masking, state.pixel_masking,
                                    &state.dequant));
  VOG_RETURN_IF_ERROR(selector.PrepareThreads(1));
  for (uint64_t ty = 0; ty < grid.ysize_blocks; ty += 8) {
    for (uint64_t tx = 0; tx < grid.xsize_blocks; tx += 8) {
      const Rect tile{tx, ty, std::min<uint64_t>(8, grid.xsize_blocks - tx),
                      std::min<uint64_t>(8, grid.ysize_blocks - ty)};
      VOG_RETURN_IF_ERROR(selector.SelectTransformsInRect(tile, state.cmap,
                                                          &state.transform_types, 0));
      VOG_RETURN_IF_ERROR(
          AdjustQuantInsideTransforms(state.transform_types, tile, d, &out->quant_field));
      state.quantizer.SetQuantField(out->quant_field, tile, &state.raw_quant_field);
    }
  }
  VOG_RETURN_IF_ERROR(FillBytePlane(4, &state.epf_sharpness));
  VOG_ASSIGN_OR_RETURN(ModularStreamEncoder encoder,
                       NewModularStreamEncoder(header, state.params, false, manager));
  out->encoder.reset(new ModularStreamEncoder(std::move(encoder)));
  return InitEncoderPassState(header, out->xyb, rect, cms, pool, &state, out->encoder.get(),
                              nullptr);
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_PLANNED_VARDCT_FRAME_H_
