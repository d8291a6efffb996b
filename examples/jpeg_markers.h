// SPDX-License-Identifier: BSD-3-Clause
// The markers of a JPEG file, walked for the picture's size and to name
// what lossless recompression does not take when the encoder refuses it.
#ifndef EXAMPLES_JPEG_MARKERS_H_
#define EXAMPLES_JPEG_MARKERS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vog_examples {

// What the frame header (SOFn) and the other segments of a JPEG file say.
struct JpegOutline {
  // The frame header's marker (0xC0 to 0xCF), 0 when none was found.
  uint8_t frame_marker = 0;
  uint32_t precision = 0;
  uint32_t xsize = 0;
  uint32_t ysize = 0;
  // Horizontal and vertical sampling factors of each component, in order.
  std::vector<uint32_t> h_sampling;
  std::vector<uint32_t> v_sampling;
  // DRI (restart interval) segments anywhere in the file.
  size_t restart_segments = 0;
  // The walk met the end-of-image marker; a file cut short has none.
  bool reached_end_of_image = false;
};

// Walks the segments of `jpeg` up to EOI or the end of the bytes, stepping
// over entropy-coded data; with `frame_header_only` it stops at the frame
// header (the DRI count is then left incomplete).
JpegOutline OutlineJpeg(const std::vector<uint8_t>& jpeg, bool frame_header_only);

// The first property of `outline` that lossless recompression does not
// take, as a clause ("it uses arithmetic coding (SOF9)", "it has 4
// components (CMYK or YCCK) (1 or 3 are taken)"), or "" when none is seen.
std::string UnrecompressibleProperty(const JpegOutline& outline);

}  // namespace vog_examples

#endif  // EXAMPLES_JPEG_MARKERS_H_
