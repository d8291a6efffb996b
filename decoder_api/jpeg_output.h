// SPDX-License-Identifier: BSD-3-Clause
// The decoder's JPEG output: the "jbrd" box stage of the container walk and
// the output stage that writes the rebuilt JPEG file into the caller's span
// once its frame is decoded.
#ifndef DECODER_API_JPEG_OUTPUT_H_
#define DECODER_API_JPEG_OUTPUT_H_

#include <stdint.h>

#include <memory>

#include "core/image_pack.h"
#include "core/status.h"
#include "decoder_api/container_box.h"
#include "decoder_api/decoder_settings.h"
#include "decoder_api/input_span.h"
#include "decoder_api/jpeg_reconstruction.h"
#include "decoder_api/metadata_collector.h"
#include "decoder_api/step_result.h"

namespace vog {

enum JpegOutputStage : uint32_t {
  JPEG_OUTPUT_IDLE = 0,
  // Wait for the Exif and XMP boxes, then fill their segments.
  JPEG_OUTPUT_FILL_METADATA = 1,
  // Write the file into the caller's span.
  JPEG_OUTPUT_WRITE = 2,
};

// A decoded frame waiting to be written as a JPEG file.
struct JpegOutput {
  JpegOutputStage stage = JPEG_OUTPUT_IDLE;
  // The frame's image pack, holding the JpegData with its coefficients.
  std::unique_ptr<ImagePack> pack;

  bool active() const { return stage != JPEG_OUTPUT_IDLE; }
};

// BOX_JPEG_DATA: takes the "jbrd" contents in the span and decodes the box
// once it is complete. kJpegReady (the event taken from `events`, the
// expected Exif and XMP sizes given to `metadata`) or kContinue when it is
// decoded (`*done` set), kNeedInput while bytes are missing, or a failure.
ValueOrStatus<StepResult> ConsumeJpegBox(JpegReconstructionState* state, InputSpan* input,
                                         const ContainerBox& box, WantedEvents* events,
                                         MetadataCollector* metadata, bool* done);

// One turn of the output stage: kContinue while idle or waiting for Exif or
// XMP bytes; once written kImageReady (when `events` want it) or kContinue;
// kJpegBufferFull when the span is too small; or a failure.
ValueOrStatus<StepResult> RunJpegOutputStage(JpegReconstructionState* state, JpegOutput* output,
                                             const MetadataCollector& metadata,
                                             const WantedEvents& events);

}  // namespace vog

#endif  // DECODER_API_JPEG_OUTPUT_H_
