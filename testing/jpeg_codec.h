// SPDX-License-Identifier: BSD-3-Clause
// Both sides of JPEG recompression for tests: a test of the encoder's side
// reaches the decoder's (and the other way round) only through these.
#ifndef TESTING_JPEG_CODEC_H_
#define TESTING_JPEG_CODEC_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/jpeg_data.h"
#include "core/padded_bytes.h"
#include "core/status.h"

namespace vog {
namespace testing {

// The JPEG reader, everything read.
Status ReadJpegBytes(const uint8_t* data, size_t size, JpegData* jpeg);
inline Status ReadJpegBytes(const std::vector<uint8_t>& file, JpegData* jpeg) {
  return ReadJpegBytes(file.data(), file.size(), jpeg);
}

// The JPEG writer into a vector; `status` receives its result.
std::vector<uint8_t> WriteJpegBytes(const JpegData& jpeg, Status* status);

// The encoder's reconstruction data with default parameters (it marks the
// APP types of `jpeg`).
Status WriteReconstructionData(JpegData* jpeg, PaddedBytes* jbrd);

// Copies what the frame carries into a model decoded from reconstruction
// data: size, sampling, coefficients and quantization values.
Status GiveFrame(const JpegData& from, JpegData* to);

// The file as the decoder will rebuild it: read, reconstruction data written
// and decoded, given the frame's parts (GiveFrame) and the ICC profile, Exif
// and XMP bytes of the original segments, written. *stored is false (and
// nothing is rebuilt) when the encoder refuses to store the file.
std::vector<uint8_t> RebuildThroughReconstructionData(const uint8_t* data, size_t size,
                                                      bool* stored, Status* status);

}  // namespace testing
}  // namespace vog

#endif  // TESTING_JPEG_CODEC_H_
