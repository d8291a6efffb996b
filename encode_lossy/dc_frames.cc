// SPDX-License-Identifier: BSD-3-Clause
// The DC-frame path of progressive DC: the frame's DC encoded as DC frames
// ahead of the frame, and decoded back so that the frame is coded against
// the DC the decoder will see.
#include <algorithm>
#include <utility>
#include <vector>

#include "core/colour_encoding.h"
#include "core/image_ops.h"
#include "encode_entropy/sample_to_integer.h"
#include "encode_lossy/frame_coefficients.h"
#include "frame_decode/decoder_pass_state.h"
#include "frame_decode/frame_decoder.h"
#include "render/output_colour_decisions.h"

namespace vog {
namespace {

// `dc` grown to `xsize` × `ysize` with its last column and row repeated: DC
// frames have no crop, they cover the image, and a cropped frame takes its
// DC from their top-left corner.
ValueOrStatus<ThreePlaneImage> ExtendDc(const VogMemoryManager* manager, ThreePlaneImage&& dc,
                                        uint64_t xsize, uint64_t ysize) {
  const uint64_t old_x = dc.xsize(), old_y = dc.ysize();
  if (old_x == xsize && old_y == ysize) return std::move(dc);
  if (old_x == 0 || old_y == 0 || old_x > xsize || old_y > ysize) {
    return VOG_FAILURE("DC of %llu x %llu for DC frames of %llu x %llu",
                       static_cast<unsigned long long>(old_x),
                       static_cast<unsigned long long>(old_y),
                       static_cast<unsigned long long>(xsize),
                       static_cast<unsigned long long>(ysize));
  }
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage extended, CreateThreePlaneImage(manager, xsize, ysize));
  for (size_t c = 0; c < 3; ++c) {
    for (uint64_t y = 0; y < ysize; ++y) {
      const float* in = dc.Plane(c).Row<float>(std::min(y, old_y - 1));
      float* out = extended.Plane(c).Row<float>(y);
      std::copy(in, in + old_x, out);
      std::fill(out + old_x, out + xsize, in[old_x - 1]);
    }
  }
  return extended;
}

}  // namespace

Status EncodeDcFrames(const FrameHeader& header, const ParallelRunnerHandle& pool,
                      ThreePlaneImage&& dc, EncoderPassState* state, EncoderStats* stats) {
  if (!state->encode_dc_frame) return VOG_FAILURE("no DC-frame encoder installed");
  if (state->metadata == nullptr) return VOG_FAILURE("DC frames without image metadata");
  const VogMemoryManager* manager = state->memory_manager;
  const CodestreamMetadata& metadata = *state->metadata;

  // The DC frame's parameters: no resampling, filters or features, every
  // pixel kept; the last DC frame is modular and near lossless, the others
  // VarDCT with per-channel maximum errors of the frame's DC steps.
  LossyParams params = state->params;
  params.resampling = params.ec_resampling = 1;
  params.epf_iterations = 0;
  params.gaborish = 0;
  LeaveOutFrameFeatures(&params);
  params.keep_invisible = 1;
  if (params.progressive_dc <= 0) return VOG_FAILURE("DC frames without progressive DC");
  --params.progressive_dc;
  float factor;
  if (params.progressive_dc == 0) {
    params.modular = true;
    params.speed_tier = std::max(1, params.speed_tier - 1);
    factor = 0.02f;
  } else {
    params.max_error_mode = true;
    for (size_t c = 0; c < 3; ++c) params.max_error[c] = state->quantizer.dc_multipliers()[c];
    factor = 0.1f;
  }
  params.distance = std::max(0.001f, state->params.distance * factor);

  // The DC as an image in the codestream's colour space, with blank extra
  // channels. Averages of float samples fall between the values of their
  // format; a modular DC frame outside XYB codes those values exactly, so
  // they are rounded to the nearest.
  const ImageMetadata& image_metadata = metadata.image_metadata;
  const uint64_t scale = uint64_t{1} << (3 * (header.lf_level + 1));
  VOG_ASSIGN_OR_RETURN(dc, ExtendDc(manager, std::move(dc), (metadata.xsize() + scale - 1) / scale,
                                    (metadata.ysize() + scale - 1) / scale));
  if (params.modular && !image_metadata.xyb_encoded) {
    for (size_t c = 0; c < 3; ++c) RoundPlaneToSampleFormat(image_metadata.bit_depth, &dc.Plane(c));
  }
  ImagePack image(manager, &image_metadata);
  VOG_RETURN_IF_ERROR(image.SetColourImage(
      std::move(dc), LinearColourEncodings(image_metadata.colour_encoding.IsGrey())));
  VOG_RETURN_IF_ERROR(image.SetBlankExtraChannels());

  BitWriter writer(manager);
  EncoderStats local;
  DcFrameRequest request;
  request.params = &params;
  request.dc_level = header.lf_level + 1;
  request.image = &image;
  request.writer = &writer;
  request.stats = stats != nullptr ? &local : nullptr;
  VOG_RETURN_IF_ERROR(state->encode_dc_frame(request));
  if (stats != nullptr) {
    // Everything the DC frames cost counts as the frame's DC.
    LayerStats& dc_layer = stats->layers[8];
    for (const LayerStats& layer : local.layers) {
      dc_layer.clustered_histograms += layer.clustered_histograms;
      dc_layer.extra_bits += layer.extra_bits;
      dc_layer.histogram_bits += layer.histogram_bits;
      dc_layer.total_bits += layer.total_bits;
    }
  }
  VOG_RETURN_IF_ERROR(writer.ZeroPadToByte(0, nullptr));
  state->special_frames.push_back(std::move(writer));
  const BitWriter& frames = state->special_frames.back();
  const uint8_t* bytes = frames.data();
  const size_t length = frames.WrittenBytes();

  // Decoded back, every DC frame in turn (the last one written holds this
  // frame's DC; the ones before it hold its own DC).
  DecoderPassState decoder;
  VOG_RETURN_IF_ERROR(ConstructDecoderPassState(&decoder, manager));
  VOG_RETURN_IF_ERROR(SetOutputColourFromMetadata(&decoder.output_colour, metadata));
  const ParallelRunnerHandle* runner = &pool;
  size_t offset = 0;
  for (int32_t i = 0; i <= params.progressive_dc; ++i) {
    ImagePack output(manager, &image_metadata);
    size_t consumed = 0;
    VOG_RETURN_IF_ERROR(DecodeFrameFromBuffer(&decoder, runner, bytes + offset, length - offset,
                                              nullptr, &output, &metadata, false, &consumed));
    offset += consumed;
  }
  if (offset != length) return VOG_FAILURE("%zu bytes after the DC frames", length - offset);
  const ThreePlaneImage& decoded = decoder.shared_storage.dc_frames[header.lf_level];
  if (decoded.xsize() == 0) return VOG_FAILURE("the DC frames left no DC");
  VOG_ASSIGN_OR_RETURN(state->dc_storage,
                       CreateThreePlaneImage(manager, decoded.xsize(), decoded.ysize()));
  VOG_RETURN_IF_ERROR(CopyThreePlaneImage(decoded, &state->dc_storage));
  ZeroFillPlane(&state->quant_dc);
  state->dc = &state->dc_storage;
  return STATUS_OK;
}

}  // namespace vog
