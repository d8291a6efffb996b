// The encoder's trial decode of a planned VarDCT frame.
#include "encode_lossy/encode_decode_roundtrip.h"

#include <utility>

#include "encode_entropy/modular_stream_encoder.h"
#include "encode_lossy/frame_coefficients.h"
#include "encode_lossy/trial_render.h"
#include "frame_decode/decoder_pass_state.h"
#include "render/output_colour_decisions.h"

namespace vog {

ValueOrStatus<ImagePack> DecodeEncodedFrame(const FrameHeader& header, EncoderPassState* state,
                                            const ParallelRunnerHandle& pool) {
  if (state->metadata == nullptr) return VOG_FAILURE("trial decode without image metadata");
  const CodestreamMetadata& metadata = *state->metadata;
  const VogMemoryManager* manager = state->memory_manager;
  // The frame path sets these flags only once the frame's coefficients are
  // done; the working image has the features taken out already.
  FrameHeader trial_header = header;
  trial_header.flags &= ~(kFrameFlagPatches | kFrameFlagSplines);
  if (!state->patches.empty()) trial_header.flags |= kFrameFlagPatches;
  if (!state->splines.empty()) trial_header.flags |= kFrameFlagSplines;

  DecoderPassState decoder;
  VOG_RETURN_IF_ERROR(ConstructDecoderPassState(&decoder, manager));
  VOG_RETURN_IF_ERROR(SetOutputColourFromMetadata(&decoder.output_colour, metadata));
  // The decoder reads the encoder's side information. The coefficient
  // orders are not read (the coefficients come unordered from memory), so
  // the encoder's order storage is left as it is.
  decoder.shared = state;
  VOG_RETURN_IF_ERROR(InitDecoderPassState(&decoder, trial_header));
  AttachEncoderFrame(state, &decoder);
  ImagePack output(manager, &metadata.image_metadata);
  VOG_RETURN_IF_ERROR(decoder.BuildRenderPipeline(trial_header, metadata, &output, 0));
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
