// SPDX-License-Identifier: BSD-3-Clause
// Results of the steps of VogDecoderProcessInput that did not fail. They are
// kept apart from the public statuses: failures travel as Status values with
// their reason, and only VogDecoderProcessInput turns a result into a
// VogDecoderStatus.
#ifndef DECODER_API_STEP_RESULT_H_
#define DECODER_API_STEP_RESULT_H_

#include <stdint.h>

namespace vog {

enum class StepResult : uint32_t {
  // Go on with the next step within the same call.
  kContinue,
  // The step waits for bytes that have not arrived: the caller is asked for
  // more input (a failure once the input is closed).
  kNeedInput,
  // Nothing more to read in this call: the call ends with success when the
  // codestream is complete and no Exif or XMP data is still expected, and
  // fails otherwise.
  kFinish,
  // The codestream driver has read everything the wanted events need.
  kCodestreamDone,
  // The container walk has read a box header; the consumers of box contents
  // start on the new box.
  kBoxHeaderRead,
  // Results that end the call as they stand.
  kImageInfo,
  kColourInfo,
  kPreviewReady,
  kFrameStart,
  kImageReady,
  kFrameProgress,
  kWantsPreviewBuffer,
  kWantsImageBuffer,
  kBoxStart,
  kBoxEnd,
  kBoxBufferFull,
  kJpegReady,
  kJpegBufferFull,
};

}  // namespace vog

#endif  // DECODER_API_STEP_RESULT_H_
