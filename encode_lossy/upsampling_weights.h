// SPDX-License-Identifier: BSD-3-Clause
// The 4× and 8× upsampling weights this encoder writes into the image
// header. The decoder has no built-in kernels for those factors, so every
// image with a frame or extra channel resampled by 4 or 8 carries its own.
#ifndef ENCODE_LOSSY_UPSAMPLING_WEIGHTS_H_
#define ENCODE_LOSSY_UPSAMPLING_WEIGHTS_H_

#include <stddef.h>
#include <stdint.h>

#include "core/image_headers.h"
#include "core/status.h"

namespace vog {

// The nearest value a 16-bit float holds (ties to even); |value| must be
// below 65504. Values stored pre-rounded are written and read back unchanged.
float RoundToHalfFloat(float value);

// Fills `weights` (55 values for factor 4, 210 for 8, in the header's
// upper-triangle order) with the separable Catmull-Rom kernel sampled at
// each output phase, rounded to 16-bit floats, with the centre tap of every
// phase's 5×5 block corrected so that the block's rounded weights sum to 1
// within half a step of the centre tap. Fails for other factors or counts.
Status SmoothUpsamplingWeights(uint32_t factor, float* weights, size_t count);

// Makes `data` carry weights for `factor` (4 or 8): when its mask bit is
// clear the smooth weights are stored and the bit set; weights the caller
// chose (a set bit) stay. Factors 1 and 2 change nothing (the 2× kernel has
// a default); any other factor fails.
Status RequireUpsamplingWeights(uint32_t factor, CustomTransformData* data);

// Whether `data` gives the decoder a kernel for `factor` (1, 2, 4 or 8).
bool HasUpsamplingWeights(const CustomTransformData& data, uint32_t factor);

}  // namespace vog

#endif  // ENCODE_LOSSY_UPSAMPLING_WEIGHTS_H_
