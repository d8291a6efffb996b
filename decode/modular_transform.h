// SPDX-License-Identifier: BSD-3-Clause
// The transforms of a modular stream: reshaping the channel list before
// decoding and undoing the list, last transform first, afterwards.
#ifndef DECODE_MODULAR_TRANSFORM_H_
#define DECODE_MODULAR_TRANSFORM_H_

#include <stddef.h>

#include "core/parallel_tasks.h"
#include "core/status.h"
#include "decode/modular_image.h"
#include "decode/weighted_predictor.h"

namespace vog {

// Fails unless c0 .. c1 are channels of the image, not mixing meta and other
// channels, and all have the geometry of c0.
Status CheckEqualChannelSizes(const ModularImage& image, size_t c0, size_t c1);

// Reshapes the channel list as the transform leaves it for decoding. A
// squeeze with no steps gets the default steps written into `transform`.
Status MetaApplyTransform(ModularTransform* transform, ModularImage* image);
Status InverseTransform(const ModularTransform& transform, ModularImage* image,
                        const WeightedPredictorHeader& wp_header,
                        const ParallelRunnerHandle* runner);

// Undoes the image's transforms from the last to the first. A failing one
// stays in the list (with the ones before it) and its status is the result.
Status UndoModularTransforms(ModularImage* image, const WeightedPredictorHeader& wp_header,
                             const ParallelRunnerHandle* runner);

}  // namespace vog

#endif  // DECODE_MODULAR_TRANSFORM_H_
