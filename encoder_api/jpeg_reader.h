// SPDX-License-Identifier: BSD-3-Clause
// Reading a JPEG file into a JpegData for lossless recompression.
#ifndef ENCODER_API_JPEG_READER_H_
#define ENCODER_API_JPEG_READER_H_

#include <stddef.h>
#include <stdint.h>

#include "core/jpeg_data.h"
#include "core/status.h"

namespace vog {

enum class JpegReadMode : uint32_t {
  // Stop once the frame header is read.
  kFrameHeader = 0,
  // Tables only: APPn and COM segments are not parsed (their bytes become
  // inter-marker data).
  kTables = 1,
  // Everything, the scans decoded into coefficients.
  kAll = 2,
};

// Reads a baseline, extended-sequential (SOF1) or progressive (SOF2)
// Huffman-coded JPEG file with 8-bit samples and 1 to 4 components into
// `jpeg`, whose memory manager supplies the coefficients and byte arrays.
// STATUS_ERROR for anything else, for damaged files and for failed
// allocations; `jpeg` is then partly filled and must not be used.
Status ReadJpeg(const uint8_t* data, size_t size, JpegReadMode mode, JpegData* jpeg);

}  // namespace vog

#endif  // ENCODER_API_JPEG_READER_H_
