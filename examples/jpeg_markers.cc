// SPDX-License-Identifier: BSD-3-Clause
// A JPEG file's segments, walked without decoding it.
#include "examples/jpeg_markers.h"

#include <string>
#include <vector>

namespace vog_examples {
namespace {

bool IsFrameHeader(uint8_t marker) {
  // SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers without a length: TEM, RST0 to RST7, SOI and EOI.
bool StandsAlone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9); }

void ReadFrameHeader(const std::vector<uint8_t>& jpeg, size_t pos, size_t length,
                     JpegOutline* outline) {
  // Length, precision, height, width, component count, 3 bytes a component.
  if (length < 8 || pos + 2 + length > jpeg.size()) return;
  const uint8_t* p = jpeg.data() + pos + 4;
  outline->frame_marker = jpeg[pos + 1];
  outline->precision = p[0];
  outline->ysize = uint32_t{p[1]} << 8 | p[2];
  outline->xsize = uint32_t{p[3]} << 8 | p[4];
  const size_t components = p[5];
  for (size_t c = 0; c < components && 8 + 3 * c + 3 <= length; ++c) {
    const uint8_t sampling = p[6 + 3 * c + 1];
    outline->h_sampling.push_back(sampling >> 4);
    outline->v_sampling.push_back(sampling & 15);
  }
}

}  // namespace

JpegOutline OutlineJpeg(const std::vector<uint8_t>& jpeg, bool frame_header_only) {
  JpegOutline outline;
  size_t pos = 2;  // after SOI
  while (pos + 1 < jpeg.size()) {
    if (jpeg[pos] != 0xFF) {
      ++pos;  // bytes between segments, or entropy-coded data
      continue;
    }
    const uint8_t marker = jpeg[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0x00 || StandsAlone(marker)) {
      // A stuffed zero or a restart marker inside entropy-coded data.
      if (marker == 0xD9) {
        outline.reached_end_of_image = true;
        break;
      }
      pos += 2;
      continue;
    }
    if (pos + 4 > jpeg.size()) break;
    const size_t length = size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3];
    if (length < 2) break;
    if (IsFrameHeader(marker) && outline.frame_marker == 0) {
      ReadFrameHeader(jpeg, pos, length, &outline);
      if (frame_header_only) break;
    }
    if (marker == 0xDD) ++outline.restart_segments;
    pos += 2 + length;  // a scan's data follows its header
  }
  return outline;
}

std::string UnrecompressibleProperty(const JpegOutline& outline) {
  const uint8_t marker = outline.frame_marker;
  if (marker == 0) return "";
  const std::string sof = " (SOF" + std::to_string(marker - 0xC0) + ")";
  if (marker == 0xC3) return "it uses the lossless JPEG process" + sof;
  if (marker >= 0xC5 && marker <= 0xC7) return "it uses hierarchical coding" + sof;
  if (marker >= 0xC9) {
    return std::string("it uses ") + (marker >= 0xCD ? "hierarchical " : "") +
           "arithmetic coding" + sof;
  }
  if (outline.precision != 8) {
    return "it has " + std::to_string(outline.precision) + "-bit samples (8 are taken)";
  }
  const size_t components = outline.h_sampling.size();
  if (components != 1 && components != 3) {
    return "it has " + std::to_string(components) + " components" +
           (components == 4 ? " (CMYK or YCCK)" : "") + " (1 or 3 are taken)";
  }
  for (size_t c = 0; c < components; ++c) {
    const uint32_t h = outline.h_sampling[c], v = outline.v_sampling[c];
    if (h < 1 || h > 2 || v < 1 || v > 2) {
      return "component " + std::to_string(c + 1) + " has sampling factors " +
             std::to_string(h) + "x" + std::to_string(v) +
             (h == 4 && v == 1 ? " (4:1:1 subsampling; " : " (") + "factors of 1 and 2 are taken)";
    }
  }
  if (outline.restart_segments > 1) {
    return "it has " + std::to_string(outline.restart_segments) +
           " DRI (restart interval) segments (one interval for the whole file is taken)";
  }
  return "";
}

}  // namespace vog_examples
