// SPDX-License-Identifier: BSD-3-Clause
// The JPEG reconstruction data of a codestream: decoding the "jbrd" box into
// a JpegData, rebuilding its ICC, Exif and XMP segments, and writing the JPEG
// file into the caller's span.
#ifndef DECODER_API_JPEG_RECONSTRUCTION_H_
#define DECODER_API_JPEG_RECONSTRUCTION_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include <vog/decode.h>
#include <vog/memory_manager.h>

#include "core/image_pack.h"
#include "core/jpeg_data.h"
#include "core/padded_bytes.h"
#include "core/status.h"

namespace vog {

// Reads a whole "jbrd" box: the header fields, then the Brotli stream that
// fills the APP segments the decoder does not rebuild, the COM segments, the
// bytes between markers and the tail. Byte arrays are allocated from
// jpeg->memory_manager as their bytes arrive; the ICC, Exif and XMP payloads
// hold only their leading bytes (length field included) until filled below.
// STATUS_INPUT_EXHAUSTED when the header needs more bytes than given.
Status DecodeJpegData(const uint8_t* data, size_t size, JpegData* jpeg);

// APP payloads of type Exif (or XMP).
size_t CountExifMarkers(const JpegData& jpeg);
size_t CountXmpMarkers(const JpegData& jpeg);
// The box size the first Exif (XMP) payload expects: its length - 5 (- 32).
Status GetExifMarkerPayloadSize(const JpegData& jpeg, size_t* size);
Status GetXmpMarkerPayloadSize(const JpegData& jpeg, size_t* size);
// After a "jbrd" box was decoded: at most one Exif and one XMP payload, and
// the box sizes they expect (0 for none).
Status ExpectedMetadataSizes(const JpegData& jpeg, uint64_t* exif_size, uint64_t* xmp_size);

// Fills the first Exif payload from an "Exif" box (its 4-byte offset field,
// then the Exif data), the first XMP payload from an "xml " box. The box must
// have exactly the size the payload expects.
Status FillExifMarker(const uint8_t* box, size_t size, JpegData* jpeg);
Status FillXmpMarker(const uint8_t* box, size_t size, JpegData* jpeg);

// Spreads the ICC profile over the ICC payloads in order; their data must add
// up to the profile exactly (no ICC payload: nothing to do).
Status SetIccIntoJpegMarkers(const std::vector<uint8_t>& profile, JpegData* jpeg);

// The decoder's JPEG reconstruction: the box being collected, the decoded
// model and the caller's JPEG span.
struct JpegReconstructionState {
  explicit JpegReconstructionState(const VogMemoryManager* manager)
      : memory_manager(manager), collected(manager) {}

  // On entry into a "jbrd" box: empties what was collected and takes the box
  // size (ignored for a box that runs to the end of the input).
  void StartBox(bool box_runs_to_end, uint64_t contents_size);

  // Takes the box bytes among the *size at *input (advancing both) and
  // decodes the box once it is complete. VOG_EVENT_JPEG_READY when
  // decoded, VOG_DECODER_WANTS_INPUT when more bytes are needed,
  // VOG_DECODER_FAILED otherwise.
  VogDecoderStatus Consume(const uint8_t** input, size_t* size);

  const VogMemoryManager* memory_manager;
  PaddedBytes collected;
  std::unique_ptr<JpegData> jpeg_data;
  bool started = false;
  bool runs_to_end = false;
  uint64_t expected_size = 0;
  // The caller's span, borrowed until released.
  uint8_t* jpeg_span = nullptr;
  uint64_t jpeg_span_size = 0;
};

// At a frame start with a JPEG span set: fills the ICC payloads from
// `icc_profile` (the output colour encoding's profile) and moves the decoded
// model into `pack`. Nothing happens without a span or a decoded model.
Status AttachJpegData(JpegReconstructionState* state, const std::vector<uint8_t>& icc_profile,
                      ImagePack* pack);

// Writes the JPEG file of `jpeg` (coefficients filled by the frame) into the
// state's span. On success the span advances past the file and
// VOG_DECODER_OK is returned; otherwise the span is unchanged and the result
// is VOG_DECODER_JPEG_BUFFER_FULL when the file did not fit (the caller may
// give a larger span and call again: the file is written from its first
// byte) or VOG_DECODER_FAILED.
VogDecoderStatus WriteReconstructedJpeg(JpegReconstructionState* state, const JpegData& jpeg);

}  // namespace vog

#endif  // DECODER_API_JPEG_RECONSTRUCTION_H_
