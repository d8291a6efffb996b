// SPDX-License-Identifier: BSD-3-Clause
// Trials of modular transforms: applying a candidate, keeping it only when
// the estimated cost does not grow, the palette trials of an image, the
// cost estimates and the weighted-predictor parameter sets, and the
// searches each stream runs on its own image.
#ifndef ENCODE_ENTROPY_TRANSFORM_TRIALS_H_
#define ENCODE_ENTROPY_TRANSFORM_TRIALS_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/parallel_tasks.h"
#include "core/status.h"
#include "decode/modular_image.h"
#include "decode/weighted_predictor.h"
#include "encode_entropy/modular_params.h"

namespace vog {

// Applies a copy of `transform` (with `meta_only`, only to the channel list)
// and appends it to the image's transform list. False when it cannot be
// applied; the image is then unchanged.
bool ApplyTransformCandidate(ModularImage* image, const ModularTransform& transform,
                             const WeightedPredictorHeader& wp_header,
                             const ParallelRunnerHandle* pool, bool meta_only);

// ApplyTransformCandidate; at speed tiers up to 2 (and not meta only) the
// transform is undone again when the estimated cost rises above
// `cost_before`. True when the transform stays applied.
bool TryTransform(ModularImage* image, const ModularTransform& transform,
                  const ModularParams& params, const WeightedPredictorHeader& wp_header,
                  const ParallelRunnerHandle* pool, bool meta_only, float cost_before);

// What the single-channel palette trials of a lossy frame are allowed and
// what they did, per channel after the meta channels as the trials begin
// (the channels as they come in, unless a palette over several channels was
// kept first, which lossy frames never try).
struct ChannelPalettePlan {
  // The most entries the channel's palette may hold; absent entries leave
  // the trial's own limit.
  std::vector<double> most_entries;
  // Filled by the trials: whether the channel took a channel palette.
  std::vector<bool> taken;
};

// The palette trials: one palette over all channels (or all but the last),
// then single-channel palettes when `channel_palette_percent` > 0, within
// the limits of `plan` when it is given. `max_bit_depth` falls as channel
// palettes shrink the sample range.
void TryGlobalTransforms(ModularImage* image, int32_t* max_bit_depth,
                         const ModularParams& params, const ParallelRunnerHandle* pool,
                         float channel_palette_percent, ChannelPalettePlan* plan = nullptr);

// The searches of one stream's image, in the order a stream runs them.
//
// Palettes of a group stream: lossless frames at speed tiers up to 5.
void TryGroupPalettes(ModularImage* image, const ModularParams& params);
// Of lossless frames without a chosen colour transform or squeeze, at
// speed tiers up to 5: the reversible colour transform of the lowest
// estimated cost among the tier's candidates (the first on ties), applied
// to the first three channels after the meta channels.
Status SearchStreamColourTransform(ModularImage* image, const ModularParams& params);
// For the weighted predictor (predictors 6, 14 and 15) at speed tiers up
// to 2: the parameter set of the lowest estimated cost (the first on ties)
// into `settings->wp_preset`.
Status SearchWeightedPredictorPreset(const ModularImage& image, int32_t speed_tier,
                                     ModularEncodingSettings* settings);

// Estimated bits of the image under a clamped-gradient predictor with
// contexts from the local gradient range; the channels may be estimated on
// `pool`'s threads, with the same result.
float EstimateTransformCost(const ModularImage& image,
                            const ParallelRunnerHandle* pool = nullptr);

// Estimated bits of the image's channels under the weighted predictor with
// `header`, contexts from its error property. Fails only when the
// predictor's error rows cannot be allocated.
ValueOrStatus<float> EstimateWeightedPredictorCost(const ModularImage& image,
                                                   const WeightedPredictorHeader& header);

// Weighted-predictor parameter set `preset` (0..4; larger values give set 4).
WeightedPredictorHeader WeightedPredictorPreset(int32_t preset);

// The bits needed to write values 0 .. max (0 for max 0).
int32_t BitsForMaxValue(int64_t max);

}  // namespace vog

#endif  // ENCODE_ENTROPY_TRANSFORM_TRIALS_H_
