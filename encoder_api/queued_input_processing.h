// SPDX-License-Identifier: BSD-3-Clause
// Draining of the encoder's input queue into the output: the codestream
// headers and container boxes before the first entry, then each frame or box.
#ifndef ENCODER_API_QUEUED_INPUT_PROCESSING_H_
#define ENCODER_API_QUEUED_INPUT_PROCESSING_H_

#include "core/status.h"

struct VogEncoderStruct;

namespace vog {

// Writes the oldest queued input (and, before the first, the headers) to the
// encoder's output. On failure the encoder's error holds the code where one
// applies; the entry is dropped either way.
Status ProcessQueuedInput(VogEncoderStruct* encoder);

}  // namespace vog

#endif  // ENCODER_API_QUEUED_INPUT_PROCESSING_H_
