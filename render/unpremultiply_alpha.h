// SPDX-License-Identifier: BSD-3-Clause
// Straight colour from premultiplied colour, for output.
#ifndef RENDER_UNPREMULTIPLY_ALPHA_H_
#define RENDER_UNPREMULTIPLY_ALPHA_H_

#include <stddef.h>

namespace vog {

// Multiplies each of `n` samples of `channel` in place by 1 / max(alpha,
// 2^-26); a NaN alpha counts as 2^-26, so transparent pixels never divide by 0.
inline void UnpremultiplyChannel(float* channel, const float* alpha, size_t n) {
  constexpr float kSmallestAlpha = 1.0f / (1 << 26);
  for (size_t i = 0; i < n; ++i) {
    const float a = alpha[i] > kSmallestAlpha ? alpha[i] : kSmallestAlpha;
    channel[i] *= 1.0f / a;
  }
}

// The three colour rows of a pixel run, in place.
inline void UnpremultiplyAlpha(float* r, float* g, float* b, const float* a, size_t n) {
  UnpremultiplyChannel(r, a, n);
  UnpremultiplyChannel(g, a, n);
  UnpremultiplyChannel(b, a, n);
}

}  // namespace vog

#endif  // RENDER_UNPREMULTIPLY_ALPHA_H_
