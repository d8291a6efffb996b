// SPDX-License-Identifier: BSD-3-Clause
// A JPEG file added as a frame: its model, colour encoding, Exif and XMP
// payloads, and the chroma subsampling and colour transform it implies.
#ifndef ENCODER_API_JPEG_INPUT_H_
#define ENCODER_API_JPEG_INPUT_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <vog/memory_manager.h>

#include "core/colour_encoding.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/image_pack.h"
#include "core/jpeg_data.h"
#include "core/status.h"

namespace vog {

// What receives a JPEG frame. The frames point at `metadata`, so the record
// stays where it was made.
struct JpegInputImage {
  explicit JpegInputImage(const VogMemoryManager* manager) : memory_manager(manager) {}
  JpegInputImage(const JpegInputImage&) = delete;
  JpegInputImage& operator=(const JpegInputImage&) = delete;

  const VogMemoryManager* memory_manager;
  // Payloads of the first Exif and XMP APP1 segments (empty without).
  std::vector<uint8_t> exif;
  std::vector<uint8_t> xmp;
  ImageMetadata metadata;
  SizeHeader size;
  // One frame, owning the file's JpegData.
  std::vector<ImagePack> frames;
};

// Reads the file into a new frame of `image` with everything the frame
// encoder needs. STATUS_ERROR (bad input) for a missing SOI, a failed read,
// DC values the decoder cannot give back, component counts other than 1 and
// 3, unsupported sampling factors; failures of the colour-management step and
// of allocations pass up unchanged. A broken ICC chunk sequence is not a
// failure: the default colour encoding is used.
Status AddJpegFrameData(const uint8_t* bytes, size_t length, JpegInputImage* image);

// The colour encoding of the ICC profile spread over the APP2 chunks, parsed
// through the default colour-management module; grey (one component) or sRGB
// when there is no complete chunk sequence.
Status ReadJpegIccProfile(const JpegData& jpeg, ColourEncoding* colour_encoding);

// The codestream's chroma subsampling of a JPEG with 1 or 3 components whose
// sampling factors are 1 or 2.
Status JpegChromaSubsampling(const JpegData& jpeg, ChromaSubsampling* chroma_subsampling);

// kYCbCr or kNone, from the APP0 and Adobe APP14 segments and the component
// identifiers.
Status JpegColourTransform(const JpegData& jpeg, ColourTransform* colour_transform);

// The decoder rebuilds DC values in [-2047, 2047] only: a JPEG with others
// could not be given back byte for byte.
Status CheckJpegDcRange(const JpegData& jpeg);

}  // namespace vog

#endif  // ENCODER_API_JPEG_INPUT_H_
