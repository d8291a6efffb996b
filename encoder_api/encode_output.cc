// SPDX-License-Identifier: BSD-3-Clause
// The exported encoder functions of output: the caller's output processor,
// or output pulled into the caller's buffer.
#include <vog/encode.h>

#include <utility>

#include "encoder_api/encoder.h"
#include "encoder_api/queued_input_processing.h"

using vog::RecordError;

// Delivers encoded bytes in one of two exclusive ways: through callbacks installed by the caller,
// or by filling a buffer the caller passes on each pull. Both work through the encoder's single
// output object, so pulling is refused once an external processor is installed. A pull binds the
// caller's cursor, processes queued input while room remains, and unbinds the cursor before
// returning.
VogEncoderStatus VogEncoderSetOutputProcessor(VogEncoder* enc,
                                              VogEncoderOutputProcessor output_processor) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (enc->output.HasAvailOut()) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  auto wrapper =
      vog::OutputProcessorWrapper::CreateExternal(&enc->memory_manager, output_processor);
  if (!wrapper.ok()) {
    // Tells a missing callback, the caller's mistake, from other failures. Seek is not checked
    // because it is optional.
    const bool complete = output_processor.request_buffer != nullptr &&
                          output_processor.commit_buffer != nullptr &&
                          output_processor.finalize_position != nullptr;
    return RecordError(enc, complete ? VOG_ENCODER_ERROR_GENERIC : VOG_ENCODER_ERROR_API_USAGE);
  }
  // Reached only on success, so a refused processor leaves the current output in place.
  enc->output = std::move(wrapper).value();
  return VOG_ENCODER_SUCCESS;
}

VogEncoderStatus VogEncoderProcessOutput(VogEncoder* enc, uint8_t** next_out, size_t* avail_out) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  return vog::Guarded(enc, [&]() -> VogEncoderStatus {
    if (enc->output.external()) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    if (next_out == nullptr || avail_out == nullptr || (*next_out == nullptr && *avail_out > 0) ||
        vog::FramesClosedWithoutAny(*enc)) {
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    }
    const vog::Status flushed = enc->output.SetAvailOut(next_out, avail_out);
    VogEncoderStatus result = VOG_ENCODER_SUCCESS;
    if (!flushed.ok()) {
      result = VOG_ENCODER_ERROR;
    } else {
      // Room is checked again before each step, so a call with no space left processes no input.
      while (*avail_out > 0 && !enc->input_queue.empty()) {
        if (!vog::ProcessQueuedInput(enc).ok()) {
          result = VOG_ENCODER_ERROR;
          break;
        }
      }
      // An empty queue is not enough: with 1000 bytes finalized and 600 handed out, the caller
      // must still come back for 400.
      if (result != VOG_ENCODER_ERROR &&
          (!enc->input_queue.empty() ||
           enc->output.output_position() < enc->output.finalized_position())) {
        result = VOG_ENCODER_NEED_MORE_OUTPUT;
      }
    }
    // The cursor and size belong to this call only.
    enc->output.UnbindAvailOut();
    return result;
  });
}
