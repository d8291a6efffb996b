// SPDX-License-Identifier: BSD-3-Clause
// The patch reference frame of a frame and the frame's patch search.
#include "encode_lossy/patch_reference_frame.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "decode/ma_tree.h"
#include "encode_lossy/patch_dictionary.h"
#include "encode_lossy/patch_set_writer.h"
#include "frame_decode/decoder_pass_state.h"
#include "frame_decode/frame_decoder.h"
#include "render/output_colour_decisions.h"

namespace vog {
namespace {

// The statistics layer of patches.
constexpr size_t kLayerPatches = 2;

// Everything the reference frame cost counts as the frame's patches.
void AddIntoPatchLayer(const EncoderStats& frame, EncoderStats* stats) {
  // The costs of all layers of the reference frame land in this one. The two arguments must be
  // separate objects, or the loop would read a layer it has already added to.
  LayerStats& patches = stats->layers[kLayerPatches];
  for (const LayerStats& layer : frame.layers) {
    patches.clustered_histograms += layer.clustered_histograms;
    patches.extra_bits += layer.extra_bits;
    patches.histogram_bits += layer.histogram_bits;
    patches.total_bits += layer.total_bits;
  }
}

// Decodes the frames of `bytes` until `slot` holds an image; every byte
// must belong to the frames decoded.
Status DecodeReferenceBack(const uint8_t* bytes, size_t length, size_t slot,
                           const ParallelRunnerHandle& pool, EncoderPassState* state) {
  const VogMemoryManager* manager = state->memory_manager;
  const CodestreamMetadata& metadata = *state->metadata;
  DecoderPassState decoder;
  VOG_RETURN_IF_ERROR(ConstructDecoderPassState(&decoder, manager));
  VOG_RETURN_IF_ERROR(SetOutputColourFromMetadata(&decoder.output_colour, metadata));
  // This refers to the decoder's own slot and is no copy, so the loop condition sees the image as
  // soon as a decoded frame has filled it.
  ReferenceSlot& decoded = decoder.shared_storage.reference_slots[slot];
  size_t offset = 0;
  while (decoded.image == nullptr || decoded.image->xsize() == 0) {
    if (offset >= length) return VOG_FAILURE("the patch reference frame left slot %zu empty", slot);
    ImagePack output(manager, &metadata.image_metadata);
    size_t consumed = 0;
    VOG_RETURN_IF_ERROR(DecodeFrameFromBuffer(&decoder, &pool, bytes + offset, length - offset,
                                              nullptr, &output, &metadata, false, &consumed));
    // Without this check a frame that takes no bytes would be decoded again at the same offset
    // without end.
    if (consumed == 0) return VOG_FAILURE("a patch reference frame of no bytes");
    offset += consumed;
  }
  // The loop stops once the slot is filled, so bytes after that frame would otherwise go
  // unnoticed.
  if (offset != length) {
    return VOG_FAILURE("%zu bytes after the patch reference frame", length - offset);
  }
  // The encoder's slot changes only after all checks have passed. The image is moved out because
  // the decoder state ends with this call.
  ReferenceSlot& target = state->reference_slots[slot];
  target.image = std::move(decoded.image);
  target.saved_before_colour_transform = decoded.saved_before_colour_transform;
  return STATUS_OK;
}

}  // namespace

// Codes the image as a modular frame, appends its bytes to the special frames and fills the slot
// in one of two ways: with the image decoded from those bytes, or with the samples as they were
// given.
Status EncodePatchReferenceFrame(ThreePlaneImage* reference, EncoderPassState* state,
                                 size_t slot, const LossyParams& params,
                                 const ParallelRunnerHandle& pool, EncoderStats* stats,
                                 bool decode_back) {
  // The image is taken before the checks, so the caller gives it up even when one of them fails.
  ThreePlaneImage image_planes = std::move(*reference);
  if (slot >= kNumReferenceSlots) return VOG_FAILURE("patch reference slot %zu", slot);
  if (!state->encode_reference_frame) return VOG_FAILURE("no reference-frame encoder installed");
  if (state->metadata == nullptr) return VOG_FAILURE("patch reference without image metadata");
  const VogMemoryManager* manager = state->memory_manager;
  const ImageMetadata& metadata = state->metadata->image_metadata;

  LossyParams frame_params = params;
  frame_params.resampling = frame_params.ec_resampling = 1;
  LeaveOutFrameFeatures(&frame_params);
  // These settings come after LeaveOutFrameFeatures so that they have the last word. They go into
  // a copy, and the caller's parameters stay as they are.
  frame_params.modular = true;
  frame_params.responsive = 0;
  frame_params.progressive_dc = 0;
  frame_params.modular_settings.predictor = static_cast<int32_t>(kPredictGradient);

  // The reference in the metadata's colour encoding (its samples are in the
  // codestream's colour space already), with blank extra channels.
  ImagePack image(manager, &metadata);
  VOG_RETURN_IF_ERROR(image.SetColourImage(std::move(image_planes), metadata.colour_encoding));
  VOG_RETURN_IF_ERROR(image.SetBlankExtraChannels());

  BitWriter writer(manager);
  // The costs are gathered apart from the caller's, because the layers of this frame must be
  // summed into the patch layer and not added one to one.
  EncoderStats local;
  ReferenceFrameRequest request;
  request.params = &frame_params;
  request.slot = static_cast<uint32_t>(slot);
  request.image = &image;
  request.writer = &writer;
  request.stats = stats != nullptr ? &local : nullptr;
  VOG_RETURN_IF_ERROR(state->encode_reference_frame(request));
  if (stats != nullptr) AddIntoPatchLayer(local, stats);
  // The frame has to end on a whole byte, since it is decoded from a count of bytes.
  VOG_RETURN_IF_ERROR(writer.ZeroPadToByte(0, nullptr));
  // From here on the bytes belong to the special frames, and they stay there even if decoding them
  // back fails.
  state->special_frames.push_back(std::move(writer));

  if (decode_back) {
    const BitWriter& frame = state->special_frames.back();
    return DecodeReferenceBack(frame.data(), frame.WrittenBytes(), slot, pool, state);
  }
  // Without decoding back, the slot holds the samples from before coding, so any loss in coding
  // does not show in it. The pack is moved only now because the request above pointed at it.
  std::unique_ptr<ImagePack> kept(new (std::nothrow) ImagePack(std::move(image)));
  if (kept == nullptr) return VOG_FAILURE("out of memory for a patch reference");
  state->reference_slots[slot].image = std::move(kept);
  state->reference_slots[slot].saved_before_colour_transform = true;
  return STATUS_OK;
}

PatchSearchOptions PatchSearchOptionsOf(const LossyParams& params) {
  PatchSearchOptions options;
  options.patches = params.patches;
  options.dots = params.dots;
  options.perceptual_tools_off = params.perceptual_tools_off;
  options.speed_tier = params.speed_tier;
  options.distance = params.distance;
  options.debug = params.debug_images;
  return options;
}

Status FindPatches(const ThreePlaneImage& image, EncoderPassState* state,
                   const ParallelRunnerHandle& pool, EncoderStats* stats, bool is_xyb) {
  if (state->metadata == nullptr) return VOG_FAILURE("patch search without image metadata");
  const LossyParams& params = state->params;
  const PatchSearchOptions options = PatchSearchOptionsOf(params);
  const size_t num_extra = state->metadata->image_metadata.extra_channel_info.size();
  // The copy has the patches option off, so that coding the reference frame does not ask for a
  // text-like search of its own.
  LossyParams reference_params = params;
  reference_params.patches = 0;
  const PatchReferenceEncoder encode = [&](ThreePlaneImage* reference) -> Status {
    // Decoding back puts into slot 3 the samples a decoder will have there, so that what is
    // subtracted from the frame can match what is added again.
    return EncodePatchReferenceFrame(reference, state, kPatchReferenceSlot, reference_params,
                                     pool, stats, /*decode_back=*/true);
  };
  // The search below leaves the set alone when it finds nothing, so patches from an earlier call
  // would otherwise remain in it.
  VOG_RETURN_IF_ERROR(state->patches.Clear());
  return FindPatches(image, is_xyb, num_extra, options, pool, encode, &state->patches);
}

Status FindAndSubtractPatches(ThreePlaneImage* image, EncoderPassState* state,
                              const ParallelRunnerHandle& pool, EncoderStats* stats,
                              bool is_xyb) {
  const uint64_t xsize = state->frame_grid.xsize_padded;
  const uint64_t ysize = state->frame_grid.ysize_padded;
  const uint32_t plane_xsize = image->xsize(), plane_ysize = image->ysize();
  // The frame's size must lie within the planes, because the view set below can only leave samples
  // out. Planes of 272 × 144 can be viewed at 264 × 136, which hides the last 8 columns and rows.
  if (xsize == 0 || ysize == 0 || xsize > plane_xsize || ysize > plane_ysize) {
    return VOG_FAILURE("patch search over %llu x %llu in planes of %u x %u",
                       static_cast<unsigned long long>(xsize),
                       static_cast<unsigned long long>(ysize), plane_xsize, plane_ysize);
  }
  // The planes are viewed at the frame's size for the search and the
  // subtraction; their samples stay where they are.
  for (ImagePlane& plane : image->planes) {
    VOG_RETURN_IF_ERROR(
        plane.ShrinkTo(static_cast<uint32_t>(xsize), static_cast<uint32_t>(ysize)));
  }
  // A failed search must not return at once: the planes still have to get their full size back
  // below.
  Status status = FindPatches(*image, state, pool, stats, is_xyb);
  if (status.ok()) status = SubtractPatches(state->patches, image);
  for (ImagePlane& plane : image->planes) {
    // Each plane is restored even after an error, and the first error is the one reported.
    const Status restored = plane.ShrinkTo(plane_xsize, plane_ysize);
    if (status.ok()) status = restored;
  }
  return status;
}

}  // namespace vog
