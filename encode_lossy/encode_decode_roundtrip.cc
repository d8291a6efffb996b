// SPDX-License-Identifier: BSD-3-Clause
// The encoder's trial decode of a planned VarDCT frame.
#include "encode_lossy/encode_decode_roundtrip.h"

#include <utility>

#include "encode_entropy/modular_stream_encoder.h"
#include "encode_lossy/frame_coefficients.h"
#include "encode_lossy/trial_render.h"
#include "frame_decode/decoder_pass_state.h"
#include "render/output_colour_decisions.h"

namespace vog {

Status SetUpTrialDecoder(const FrameHeader& header, EncoderPassState* state,
                         const ImageOutputCallbacks* callbacks, ImagePack* output,
                         DecoderPassState* decoder, FrameHeader* trial_header,
                         const VogMemoryManager* decoder_manager) {
  if (state->metadata == nullptr) return VOG_FAILURE("trial decode without image metadata");
  const CodestreamMetadata& metadata = *state->metadata;
  const VogMemoryManager* manager =
      decoder_manager != nullptr ? decoder_manager : state->memory_manager;
  // The frame path sets these flags only once the frame's coefficients are
  // done; the working image has the features taken out already.
  *trial_header = header;
  trial_header->flags &= ~(kFrameFlagPatches | kFrameFlagSplines);
  if (!state->patches.empty()) trial_header->flags |= kFrameFlagPatches;
  if (!state->splines.empty()) trial_header->flags |= kFrameFlagSplines;

  VOG_RETURN_IF_ERROR(ConstructDecoderPassState(decoder, manager));
  VOG_RETURN_IF_ERROR(SetOutputColourFromMetadata(&decoder->output_colour, metadata));
  // The decoder reads the encoder's side information. The coefficient
  // orders are not read (the coefficients come unordered from memory), so
  // the encoder's order storage is left as it is.
  decoder->shared = state;
  VOG_RETURN_IF_ERROR(InitDecoderPassState(decoder, *trial_header));
  AttachEncoderFrame(state, decoder);
  if (callbacks != nullptr) {
    // Three floats per pixel, the samples the pack would hold.
    decoder->width = state->frame_grid.xsize_upsampled;
    decoder->height = state->frame_grid.ysize_upsampled;
    decoder->main_output.callbacks = *callbacks;
    decoder->main_output.format = {3, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  }
  return decoder->BuildRenderPipeline(*trial_header, metadata, output, 0);
}

ValueOrStatus<ImagePack> DecodeEncodedFrame(const FrameHeader& header, EncoderPassState* state,
                                            const ParallelRunnerHandle& pool) {
  if (state->metadata == nullptr) return VOG_FAILURE("trial decode without image metadata");
  const CodestreamMetadata& metadata = *state->metadata;
  DecoderPassState decoder;
  FrameHeader trial_header;
  ImagePack output(state->memory_manager, &metadata.image_metadata);
  VOG_RETURN_IF_ERROR(
      SetUpTrialDecoder(header, state, nullptr, &output, &decoder, &trial_header));
  VOG_RETURN_IF_ERROR(RenderGroupsFromCoefficients(trial_header, state->coefficients,
                                                   metadata.image_metadata.num_extra_channels,
                                                   /*add_noise=*/false, pool, &decoder));
  decoder.render_pipeline.reset();
  return output;
}

ValueOrStatus<ImagePack> EncodeDecodeRoundtrip(const FrameHeader& header,
                                               const ThreePlaneImage& xyb,
                                               EncoderPassState* state, const VogCmsInterface& cms,
                                               const ParallelRunnerHandle& pool) {
  if (xyb.ysize() % 8 != 0) {
    return VOG_FAILURE("working image of %llu rows", static_cast<unsigned long long>(xyb.ysize()));
  }
  // The DC-frame path of the coefficients appends frames that only the
  // written file needs.
  const size_t special_frames = state->special_frames.size();
  {
    VOG_ASSIGN_OR_RETURN(ModularStreamEncoder encoder,
                         NewModularStreamEncoder(header, state->params, false,
                                                 state->memory_manager));
    const Status status = InitEncoderPassState(header, xyb, Rect{0, 0, xyb.xsize(), xyb.ysize()},
                                               cms, pool, state, &encoder, nullptr);
    if (state->special_frames.size() > special_frames) {
      state->special_frames.erase(state->special_frames.begin() + special_frames,
                                  state->special_frames.end());
    }
    VOG_RETURN_IF_ERROR(status);
  }
  return DecodeEncodedFrame(header, state, pool);
}

}  // namespace vog
