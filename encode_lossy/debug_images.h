// SPDX-License-Identifier: BSD-3-Clause
// Intermediate images of the lossy encoder handed to the caller's debug
// callback (set with VogEncoderSetDebugImageCallback) as interleaved 16-bit
// big-endian RGB with their colour encoding.
#ifndef ENCODE_LOSSY_DEBUG_IMAGES_H_
#define ENCODE_LOSSY_DEBUG_IMAGES_H_

#include <vog/encode.h>

#include "core/colour_encoding.h"
#include "core/image_plane.h"
#include "core/status.h"

namespace vog {

// The caller's callback and its opaque pointer, as the frame settings hold
// them. Without a callback every dump returns success at once.
struct DebugImageTarget {
  VogDebugImageCallback callback = nullptr;
  void* opaque = nullptr;
};

// Each dump converts its image to 16-bit samples (value × 65535, rounded,
// clamped to [0, 65535]; NaN becomes 0) in a buffer from the image's memory
// manager, then calls the callback once with `label` and the image's size;
// the samples are valid during the call only. A failed conversion or
// allocation is returned and the callback is not called. An empty image is
// passed on with no samples.

// Three float planes in sRGB.
Status DumpImage(const DebugImageTarget& target, const char* label, const ThreePlaneImage& image);
// Three float planes in `encoding`.
Status DumpImageWithEncoding(const DebugImageTarget& target, const char* label,
                             const ColourEncoding& encoding, const ThreePlaneImage& image);
// Three byte planes in `encoding`, each sample s taken as s / 255.
Status DumpIntImage(const DebugImageTarget& target, const char* label,
                    const ColourEncoding& encoding, const ThreePlaneImage& image);
// Three float planes of XYB, shown as linear sRGB by the default inverse
// transform at intensity target 255.
Status DumpXybImage(const DebugImageTarget& target, const char* label,
                    const ThreePlaneImage& image);
// One float plane stretched to grey levels 0..255 between its smallest and
// largest finite samples (all black when those are equal): NaN and −∞ show
// as 0, +∞ as 255.
Status DumpFloatPlane(const DebugImageTarget& target, const char* label, const ImagePlane& plane);
// One byte plane stretched the same way.
Status DumpBytePlane(const DebugImageTarget& target, const char* label, const ImagePlane& plane);

}  // namespace vog

#endif  // ENCODE_LOSSY_DEBUG_IMAGES_H_
