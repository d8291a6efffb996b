// SPDX-License-Identifier: BSD-3-Clause
// Set-up and release of the encoder's per-frame state.
#include "encode_lossy/encoder_pass_state.h"

#include <utility>

namespace vog {

// Sets up an encoder's per-frame state and later gives back its memory while the object itself
// stays. The shared part is constructed first, and a failure there returns before the encoder's
// own members are touched.
Status InitFrameEncoderState(EncoderPassState* state, const VogMemoryManager* manager,
                             const CodestreamMetadata* metadata) {
  VOG_RETURN_IF_ERROR(ConstructSharedFrameState(state, manager, metadata));
  state->streaming_mode = false;
  state->initialize_global_state = true;
  state->dc_group_index = 0;
  state->coefficients.clear();
  state->special_frames.clear();
  state->passes = PassLayout();
  state->params = LossyParams();
  state->pass_tokens.clear();
  state->group_histogram_set.clear();
  // Kinds accumulate over a frame's chunks, so the set must start empty.
  state->seen_order_kinds = 0;
  state->used_orders.clear();
  state->x_qm_multiplier = 1.0f;
  state->b_qm_multiplier = 1.0f;
  state->pixel_masking = ImagePlane();
  state->noise = NoiseCurve();
  state->splines.Clear();
  state->splines.SetManager(manager);
  // The patch dictionary reads its references from the frame's slots.
  state->patches.SetReferenceSlots(&state->reference_slots);
  VOG_RETURN_IF_ERROR(state->patches.Clear());
  // Empty callbacks mean no DC frames and no patches, so a caller installs its own after this
  // call.
  state->encode_dc_frame = nullptr;
  state->encode_reference_frame = nullptr;
  return STATUS_OK;
}

// Scalars such as the streaming flag and the matrix multipliers keep their last values until the
// next InitFrameEncoderState.
void DestroyFrameEncoderState(EncoderPassState* state) {
  state->pixel_masking = ImagePlane();
  // Swapping with a temporary frees the storage at once, where clear() would keep the capacity.
  std::vector<uint32_t>().swap(state->used_orders);
  std::vector<uint64_t>().swap(state->group_histogram_set);
  std::vector<PassTokenData>().swap(state->pass_tokens);
  state->params = LossyParams();
  std::vector<BitWriter>().swap(state->special_frames);
  std::vector<MemoryManagerPtr<AcCoefficientImage>>().swap(state->coefficients);
  state->splines.Clear();
  // A void function has no way to pass the status on.
  state->patches.Clear().IgnoreError();
  state->encode_dc_frame = nullptr;
  state->encode_reference_frame = nullptr;
  // The shared state's planes and lists.
  state->transform_types = TransformTypeImage();
  state->raw_quant_field = ImagePlane();
  state->epf_sharpness = ImagePlane();
  state->cmap = ChromaFromLumaMap();
  std::vector<uint32_t>().swap(state->coefficient_orders);
  // Goes to 0 with the list, so it never counts freed entries.
  state->coefficient_order_size = 0;
  state->quant_dc = ImagePlane();
  state->dc_storage = ThreePlaneImage();
  state->dc = &state->dc_storage;
  for (ThreePlaneImage& frame : state->dc_frames) frame = ThreePlaneImage();
  for (ReferenceSlot& slot : state->reference_slots) slot.image.reset();
}

}  // namespace vog
