// SPDX-License-Identifier: BSD-3-Clause
// Test JPEG files made at test time with libjpeg-turbo's cjpeg and jpegtran
// from images our own code draws, and helpers that splice segments into them.
#ifndef TESTING_JPEG_TOOLS_H_
#define TESTING_JPEG_TOOLS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vog {
namespace testing {

// A binary PNM (P5 grey or P6 RGB) of smooth gradients, edges and noise, a
// stand-in for a photo; the same seed gives the same image.
std::vector<uint8_t> MakeTestPnm(uint32_t width, uint32_t height, bool grey, uint32_t seed);
// A P6 RGB image of the same kind kept to samples 40..216 with softer
// edges, so that no component of a JPEG made from it at quality 80 or more
// rings past 0 or 255 once decoded: decoders that clamp components before
// converting them and decoders that do not then see the same values.
std::vector<uint8_t> MakeMidRangeTestPnm(uint32_t width, uint32_t height, uint32_t seed);

// Runs `cjpeg <args>` (or jpegtran, djpeg) on `input`; empty output when the
// tool is missing or fails.
std::vector<uint8_t> RunCjpeg(const std::string& args, const std::vector<uint8_t>& input);
std::vector<uint8_t> RunJpegtran(const std::string& args, const std::vector<uint8_t>& input);
std::vector<uint8_t> RunDjpeg(const std::string& args, const std::vector<uint8_t>& input);

// A segment FF marker, length, payload.
std::vector<uint8_t> JpegSegment(uint8_t marker, const std::vector<uint8_t>& payload);
// `jpeg` with `bytes` inserted right after SOI (or after the first segment
// when `after_first_segment`, so that a JFIF APP0 stays first).
std::vector<uint8_t> InsertAfterSoi(const std::vector<uint8_t>& jpeg,
                                    const std::vector<uint8_t>& bytes,
                                    bool after_first_segment = false);
// APP2 ICC chunks of at most `chunk_size` profile bytes each.
std::vector<uint8_t> IccSegments(const std::vector<uint8_t>& profile, size_t chunk_size);
// APP1 segments with the Exif and XMP signatures in front of `payload`.
std::vector<uint8_t> ExifSegment(const std::vector<uint8_t>& payload);
std::vector<uint8_t> XmpSegment(const std::vector<uint8_t>& payload);

}  // namespace testing
}  // namespace vog

#endif  // TESTING_JPEG_TOOLS_H_
