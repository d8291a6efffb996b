// SPDX-License-Identifier: BSD-3-Clause
// The encoder's output wrapper seen as the output of the fast lossless
// encoder, so that its frames go straight into the encoder's output.
#ifndef ENCODER_API_FAST_LOSSLESS_OUTPUT_H_
#define ENCODER_API_FAST_LOSSLESS_OUTPUT_H_

#include <stddef.h>
#include <stdint.h>

#include "core/status.h"
#include "encoder_api/output_processor_wrapper.h"
#include "fast_lossless/fast_lossless_frame.h"

namespace vog {

class FastLosslessWrapperOutput : public FastLosslessOutput {
 public:
  explicit FastLosslessWrapperOutput(OutputProcessorWrapper* wrapper) : wrapper_(wrapper) {}

  Status RequestBuffer(size_t min_size, size_t requested_size, uint8_t** data,
                       size_t* size) override;
  Status CommitBuffer(size_t written) override { return wrapper_->CommitBuffer(written); }
  Status Seek(uint64_t position) override { return wrapper_->Seek(position); }
  uint64_t CurrentPosition() const override { return wrapper_->position(); }

 private:
  OutputProcessorWrapper* wrapper_;
};

}  // namespace vog

#endif  // ENCODER_API_FAST_LOSSLESS_OUTPUT_H_
