// SPDX-License-Identifier: BSD-3-Clause
// The noise curve of a frame: the strength of the synthetic noise the noise
// stages add, by intensity.
#ifndef RENDER_NOISE_H_
#define RENDER_NOISE_H_

#include <stddef.h>

namespace vog {

inline constexpr size_t kNoiseCurveSize = 8;

// Noise strength at eight evenly spaced intensities, each in [0, 1023/1024].
struct NoiseCurve {
  float lut[kNoiseCurveSize] = {};
};

}  // namespace vog

#endif  // RENDER_NOISE_H_
