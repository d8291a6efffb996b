// SPDX-License-Identifier: BSD-3-Clause
// YCbCr rows straight to interleaved 8-bit pixels: the YCbCr stage, the
// last step of the vertical chroma upsampling and the output stage's 8-bit
// conversion in one pass, for the direct output of YCbCr frames.
#ifndef RENDER_YCBCR_TO_BYTES_H_
#define RENDER_YCBCR_TO_BYTES_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// The ordered-dither offset of each pixel: pixel i takes
// values[(phase + i) & 7] of a DitherRow, or with `per_pixel` values[i]
// (a column of pixels, one row each).
struct ByteDither {
  const float* values = nullptr;
  size_t phase = 0;
  bool per_pixel = false;
};

// Pixels 0 … count − 1 of rows cb, y, cr (channels 0, 1, 2 of a YCbCr
// frame). With cb_mix and cr_mix (both or neither), each chroma sample is
// first mixed with the sample of a neighbouring row as the vertical chroma
// upsampling does: 0.75·centre rounded, plus 0.25·neighbour. Then R, G, B as
// YCbCrToRgbRows computes them, and each quantized as ConvertInterleaveBytes
// does for 8 bits (v · 255 plus the dither, clamped to [0, 255], rounded to
// nearest even; NaN gives 0). Stored interleaved: `num_channels` 1 (R), 2
// (R and an opaque alpha), 3 (R, G, B) or 4 (R, G, B, alpha), the opaque
// alpha being 1.0 converted the same way. The same operations in the same
// order as those kernels, so that the bytes agree on every target. Reads
// exactly `count` samples of each row (and of the per-pixel dither) and
// writes exactly count × num_channels bytes.
void YCbCrToBytes(const float* cb, const float* y, const float* cr, const float* cb_mix,
                  const float* cr_mix, size_t count, const ByteDither& dither,
                  size_t num_channels, uint8_t* out);

}  // namespace vog

#endif  // RENDER_YCBCR_TO_BYTES_H_
