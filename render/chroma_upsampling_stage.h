// SPDX-License-Identifier: BSD-3-Clause
// Doubling of one subsampled colour channel in one direction, with weights
// 3/4 and 1/4 between the two nearest input samples.
#ifndef RENDER_CHROMA_UPSAMPLING_STAGE_H_
#define RENDER_CHROMA_UPSAMPLING_STAGE_H_

#include <stddef.h>

namespace vog {

// Row kernels of the stages CreateChromaUpsamplingStage makes
// (render/stage_factories.h). `count` is a multiple of 4.
//
// Horizontal: input columns 0 … count − 1 of `in` (reading one more on each
// side) become output columns 0 … 2·count − 1 of `out`:
// out[2x] = 0.75·in[x] + 0.25·in[x − 1], out[2x + 1] = 0.75·in[x] + 0.25·in[x + 1].
void UpsampleChromaHorizontally(const float* in, size_t count, float* out);
// Vertical: from the rows above, at and below, the two output rows
// out_top = 0.75·centre + 0.25·above and out_bottom = 0.75·centre + 0.25·below.
void UpsampleChromaVertically(const float* above, const float* centre, const float* below,
                              size_t count, float* out_top, float* out_bottom);

// Plain-loop twins, the test oracles.
void UpsampleChromaHorizontallyScalar(const float* in, size_t count, float* out);
void UpsampleChromaVerticallyScalar(const float* above, const float* centre, const float* below,
                                    size_t count, float* out_top, float* out_bottom);

}  // namespace vog

#endif  // RENDER_CHROMA_UPSAMPLING_STAGE_H_
