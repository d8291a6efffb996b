// SPDX-License-Identifier: BSD-3-Clause
// The 3×3 smoothing of the colour channels that undoes the encoder's
// sharpening: centre, edge and corner weights normalised to sum to 1.
#ifndef RENDER_GABOR_SMOOTHING_STAGE_H_
#define RENDER_GABOR_SMOOTHING_STAGE_H_

#include <stddef.h>

namespace vog {

// Normalised weights of one channel from its two filter weights: the centre
// n = 1 / (4·(edge + corner) + 1), then edge·n and corner·n.
struct GaborWeights {
  float centre;
  float edge;
  float corner;
};
GaborWeights GaborWeightsOf(float edge_weight, float corner_weight);

// Row kernel of the stage CreateGaborSmoothingStage makes
// (render/stage_factories.h): `count` output samples (a multiple of 4) from
// the rows above, at and below, reading one column more on each side:
// out = centre·C + edge·((C[x−1] + C[x+1]) + (U + D)) + corner·(the four
// diagonal neighbours), the last two terms fused multiply-adds.
void GaborSmoothRow(const float* above, const float* centre, const float* below, size_t count,
                    const GaborWeights& weights, float* out);
// Plain-loop twin, the test oracle.
void GaborSmoothRowScalar(const float* above, const float* centre, const float* below, size_t count,
                          const GaborWeights& weights, float* out);

}  // namespace vog

#endif  // RENDER_GABOR_SMOOTHING_STAGE_H_
