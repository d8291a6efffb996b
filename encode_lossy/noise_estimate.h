// SPDX-License-Identifier: BSD-3-Clause
// Measuring the noise of an XYB image: its flattest 8×8 blocks give samples
// of noise level against intensity, and a regularised fit of the noise curve
// through them.
#ifndef ENCODE_LOSSY_NOISE_ESTIMATE_H_
#define ENCODE_LOSSY_NOISE_ESTIMATE_H_

#include <stddef.h>

#include <vector>

#include "core/image_plane.h"
#include "render/noise.h"

namespace vog {

// One 8×8 block's mean absolute Laplacian and mean intensity, both of
// v = (X + Y) / 2.
struct NoiseSample {
  float noise_level = 0.0f;
  float intensity = 0.0f;
};

// Fills `curve` with the noise measured in `xyb`, scaled by `strength`.
// Returns true when there is no noise to code: the image has no flat
// texture to measure (the texture threshold is 0 or above 0.15), no block to
// sample, a fit too poor to trust, or a curve that stays within 0.001 of 0;
// also for images whose blocks hold NaN or infinite samples. The curve is
// then all zero (or as small as the last case left it).
bool EstimateNoiseCurve(const ThreePlaneImage& xyb, float strength, NoiseCurve* curve);

// The samples of the blocks whose texture score is at most the threshold, or
// nothing (and *threshold < 0) when the estimate refuses the image.
std::vector<NoiseSample> CollectNoiseSamples(const ThreePlaneImage& xyb, float* threshold);

// The loss of curve values `w` against `samples` (squared misses, 1.1 times
// heavier when the curve is above the sample, plus a smoothness term unless
// `skip_regularisation`). `gradient_out`, when given, receives minus half
// the gradient of the loss.
double FitNoiseLut(const std::vector<NoiseSample>& samples, const double w[kNoiseCurveSize],
                   double gradient_out[kNoiseCurveSize], bool skip_regularisation);

// Minimises FitNoiseLut from `w` in place by scaled conjugate gradients, at
// most `max_iterations` steps.
void MinimiseNoiseFit(const std::vector<NoiseSample>& samples, double w[kNoiseCurveSize],
                      size_t max_iterations);

}  // namespace vog

#endif  // ENCODE_LOSSY_NOISE_ESTIMATE_H_
