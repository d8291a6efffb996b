// SPDX-License-Identifier: BSD-3-Clause
// Adapter from the encoder's output wrapper to the fast lossless output.
#include "encoder_api/fast_lossless_output.h"

namespace vog {

Status FastLosslessWrapperOutput::RequestBuffer(size_t min_size, size_t requested_size,
                                                uint8_t** data, size_t* size) {
  VOG_ASSIGN_OR_RETURN(OutputBuffer buffer, wrapper_->RequestBuffer(min_size, requested_size));
  if (buffer.size < min_size) {
    // Withdraw it: the caller gets no buffer it cannot fill.
    VOG_RETURN_IF_ERROR(wrapper_->CommitBuffer(0));
    return VOG_FAILURE("output buffer of %zu bytes, %zu needed", buffer.size, min_size);
  }
  *data = buffer.data;
  *size = buffer.size;
  return STATUS_OK;
}

}  // namespace vog
