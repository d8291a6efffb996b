// SPDX-License-Identifier: BSD-3-Clause
// The frame's noise curve as the encoder sets it: from a photon-noise ISO
// value, from eight values given by the caller, or measured from the image
// (noise_estimate.h); and its coded form in the DC-global section.
#ifndef ENCODE_LOSSY_NOISE_CURVE_H_
#define ENCODE_LOSSY_NOISE_CURVE_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/image_plane.h"
#include "core/status.h"
#include "render/noise.h"

namespace vog {

// The noise a camera sensor at `iso` shows on an image of xsize × ysize
// pixels, as a noise curve over the XYB intensities. Every value lies in
// [0, 1023/1024], the range WriteNoiseCurve can write (the strongest noise
// stands in for higher values); a degenerate size or ISO gives 0 where the
// formula has no number.
NoiseCurve MakePhotonNoiseCurve(uint64_t xsize, uint64_t ysize, float iso);

// The caller's eight values as a curve; fails unless there are exactly eight.
ValueOrStatus<NoiseCurve> ManualNoiseCurve(const std::vector<float>& values);

// The strength the measured noise is scaled by at `distance`: 0.25 at
// distance 1 rising linearly to 1 at distance 1.6, and 1 below distance 1
// and beyond 1.6.
float NoiseEstimateStrength(float distance);

// Which of the three sources fills a frame's curve, as the frame settings
// hold them.
struct NoiseOptions {
  // Above 0: the photon-noise curve of this ISO value.
  float photon_noise_iso = 0.0f;
  // Exactly eight values: the curve itself (used when there is no ISO).
  std::vector<float> manual_noise;
  float distance = 1.0f;
};

// Fills `curve` for a frame of xsize × ysize pixels: the photon-noise curve
// when the ISO is above 0, else the manual values when there are eight, else,
// when `may_estimate` (a VarDCT frame with the noise flag, not chunked, not a
// JPEG) the estimate from `xyb` at the strength of the distance. Returns
// whether the frame keeps its noise flag: false only when the estimate found
// no noise (the curve is then all zero). With none of the three the curve is
// left as it is and the flag kept.
bool ChooseNoiseCurve(const NoiseOptions& options, uint64_t xsize, uint64_t ysize,
                      bool may_estimate, const ThreePlaneImage* xyb, NoiseCurve* curve);

// True when every value is within 0.001 of 0: such a curve is not coded.
bool NoiseCurveIsEmpty(const NoiseCurve& curve);

// Writes the curve as eight 10-bit fields, round(value × 1024), charged to
// `layer`. Fails with nothing written on an empty curve and on a value that
// is negative, NaN, or rounds to 1024 or more.
Status WriteNoiseCurve(const NoiseCurve& curve, BitWriter* writer, size_t layer,
                       EncoderStats* stats);

}  // namespace vog

#endif  // ENCODE_LOSSY_NOISE_CURVE_H_
