// SPDX-License-Identifier: BSD-3-Clause
// The "jbrd" box stage, the JPEG output stage and the JPEG span functions.
#include "decoder_api/jpeg_output.h"

#include <vog/decode.h>

#include "decoder_api/decoder.h"

namespace vog {

// Decodes the "jbrd" box, then writes the JPEG file once its frame and metadata are ready.
// ConsumeJpegBox tells the metadata collector which Exif and XMP sizes to expect, and
// RunJpegOutputStage holds back while the collector has anything pending. The caller's span is set
// and released by the last two functions; setting fails while a span is still held, so a release
// must come first.
ValueOrStatus<StepResult> ConsumeJpegBox(JpegReconstructionState* state, InputSpan* input,
                                         const ContainerBox& box, WantedEvents* events,
                                         MetadataCollector* metadata, bool* done) {
  *done = false;
  const uint64_t available = input->AvailableIn(box.bounds());
  const uint8_t* next = input->next;
  size_t size = static_cast<size_t>(available);
  const VogDecoderStatus status = state->Consume(&next, &size);
  // `size` now holds the bytes left untaken: with 100 available and 30 left, the input advances by
  // 70. This precedes the status checks so that a partial box also moves the input on.
  VOG_RETURN_IF_ERROR(input->Consume(available - size));
  if (status == VOG_DECODER_WANTS_INPUT) return StepResult::kNeedInput;
  if (status != VOG_EVENT_JPEG_READY) return VOG_FAILURE("the JPEG reconstruction data is invalid");
  uint64_t exif_size = 0, xmp_size = 0;
  VOG_RETURN_IF_ERROR(ExpectedMetadataSizes(*state->jpeg_data, &exif_size, &xmp_size));
  metadata->ExpectSizes(exif_size, xmp_size);
  *done = true;
  return events->TakeOnce(VOG_EVENT_JPEG_READY) ? StepResult::kJpegReady : StepResult::kContinue;
}

ValueOrStatus<StepResult> RunJpegOutputStage(JpegReconstructionState* state, JpegOutput* output,
                                             const MetadataCollector& metadata,
                                             const WantedEvents& events) {
  if (!output->active() || metadata.Pending()) return StepResult::kContinue;
  if (output->pack == nullptr || output->pack->jpeg_data == nullptr) {
    return VOG_FAILURE("JPEG output without its frame");
  }
  JpegData* jpeg = output->pack->jpeg_data.get();
  if (output->stage == JPEG_OUTPUT_FILL_METADATA) {
    const CollectedMetadata& exif = metadata.exif();
    const CollectedMetadata& xmp = metadata.xmp();
    if (exif.expected_size != 0) {
      VOG_RETURN_IF_ERROR(FillExifMarker(exif.bytes.data(), exif.bytes.size(), jpeg));
    }
    if (xmp.expected_size != 0) {
      VOG_RETURN_IF_ERROR(FillXmpMarker(xmp.bytes.data(), xmp.bytes.size(), jpeg));
    }
    // Advancing before the write keeps a retry after a full buffer from filling the markers again.
    output->stage = JPEG_OUTPUT_WRITE;
  }
  const VogDecoderStatus written = WriteReconstructedJpeg(state, *jpeg);
  // Stage and pack stay untouched, so the next turn goes straight back to writing.
  if (written == VOG_DECODER_JPEG_BUFFER_FULL) return StepResult::kJpegBufferFull;
  if (written != VOG_DECODER_OK) return VOG_FAILURE("the JPEG file cannot be written");
  output->stage = JPEG_OUTPUT_IDLE;
  // This frees the JpegData too, so `jpeg` must not be used from here on.
  output->pack.reset();
  return events.Wants(VOG_EVENT_IMAGE_READY) ? StepResult::kImageReady : StepResult::kContinue;
}

}  // namespace vog

VogDecoderStatus VogDecoderSetJPEGBuffer(VogDecoder* dec, uint8_t* data, size_t size) {
  if (dec == nullptr || dec->jpeg.jpeg_span != nullptr || data == nullptr) {
    return VOG_DECODER_FAILED;
  }
  if (dec->driver.internal_frames() > 1) return VOG_DECODER_FAILED;
  dec->jpeg.jpeg_span = data;
  dec->jpeg.jpeg_span_size = size;
  return VOG_DECODER_OK;
}

size_t VogDecoderReleaseJPEGBuffer(VogDecoder* dec) {
  if (dec == nullptr || dec->jpeg.jpeg_span == nullptr) return 0;
  // Read the size before the fields are cleared, as it is the return value.
  const size_t left = static_cast<size_t>(dec->jpeg.jpeg_span_size);
  dec->jpeg.jpeg_span = nullptr;
  dec->jpeg.jpeg_span_size = 0;
  return left;
}
