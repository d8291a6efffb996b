// SPDX-License-Identifier: BSD-3-Clause
// Writing the JPEG reconstruction data (the contents of a "jbrd" box) of a
// JpegData read from a JPEG file.
#ifndef ENCODER_API_JPEG_RECONSTRUCTION_WRITER_H_
#define ENCODER_API_JPEG_RECONSTRUCTION_WRITER_H_

#include <vog/memory_manager.h>

#include "core/jpeg_data.h"
#include "core/padded_bytes.h"
#include "core/status.h"
#include "encoder_api/compression_params.h"

namespace vog {

// Marks the APP segments that the decoder rebuilds (an ICC profile split
// over APP2 chunks, the first Exif and the first XMP APP1 segment) in
// jpeg->app_marker_type, then writes into `output` the header fields of the
// model, zero-padded to a byte, followed by one Brotli stream of every other
// APP segment, the COM segments, the bytes between markers and the bytes
// after EOI. The quality is params.brotli_effort, or 11 - speed tier when it
// is negative. STATUS_ERROR for a malformed APP2 segment, a broken ICC chunk
// sequence, a model the fields cannot hold or a Brotli failure.
Status WriteJpegReconstructionData(const VogMemoryManager* manager, JpegData* jpeg,
                                   PaddedBytes* output, const CompressionParams& params);

// An APP payload (marker byte, length, data) whose length field matches its
// size.
bool IsWellFormedAppPayload(const PaddedBytes& payload);

// The payload holds `signature` from byte 3 on.
bool HasAppSignature(const PaddedBytes& payload, const uint8_t* signature, size_t size);

}  // namespace vog

#endif  // ENCODER_API_JPEG_RECONSTRUCTION_WRITER_H_
