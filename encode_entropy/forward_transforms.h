// SPDX-License-Identifier: BSD-3-Clause
// Forward modular transforms: the reversible colour transforms, the squeeze
// and the entry that applies any transform of a ModularImage. Each is the
// exact inverse of the decoder's undo routine.
#ifndef ENCODE_ENTROPY_FORWARD_TRANSFORMS_H_
#define ENCODE_ENTROPY_FORWARD_TRANSFORMS_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/parallel_tasks.h"
#include "core/status.h"
#include "decode/modular_image.h"
#include "decode/weighted_predictor.h"

namespace vog {

// Applies `transform` to the image (its samples and channel list). A palette
// writes its colour count, delta count and predictor back into `transform`;
// a squeeze without steps gets the default steps written into it. On failure
// the image is unchanged, except by squeeze steps completed before the one
// that failed. `pool` may be null.
Status ApplyForwardTransform(ModularTransform* transform, ModularImage* image,
                             const WeightedPredictorHeader& wp_header,
                             const ParallelRunnerHandle* pool);

// Decorrelates channels begin .. begin + 2 in place with colour transform
// `type` (1..41; permutation type / 7, lifting variant type % 7). Type 0 is
// refused: it would leave nothing to undo.
// Largest colour transform type.
constexpr uint32_t kMaxRctType = 41;

Status ApplyForwardRct(ModularImage* image, size_t begin, uint32_t type,
                       const ParallelRunnerHandle* pool);

// Runs the squeeze steps in order (the default steps for the image when the
// list is empty, written back into `steps`). A channel whose samples span
// more than (2^31 - 2) / 3, whose residuals 32 bits may not hold, is
// refused before any step.
Status ApplyForwardSqueeze(ModularImage* image, std::vector<SqueezeStep>* steps,
                           const ParallelRunnerHandle* pool);

}  // namespace vog

#endif  // ENCODE_ENTROPY_FORWARD_TRANSFORMS_H_
