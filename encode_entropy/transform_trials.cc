// SPDX-License-Identifier: BSD-3-Clause
// Transform trials, palette trials, cost estimates, predictor presets and
// the searches of one stream's image.
#include "encode_entropy/transform_trials.h"

#include <math.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "decode/ma_tree.h"
#include "decode/modular_transform.h"
#include "decode/predictors.h"
#include "encode_entropy/forward_transforms.h"
#include "encode_entropy/histogram_clustering.h"

namespace vog {
namespace {

// Contexts of the gradient estimate: how many of these the local range
// max(W, N, NW) - min(W, N, NW) lies below.
constexpr int32_t kRangeThresholds[17] = {0,  1,  3,  5,   7,   11,  15,  23, 31,
                                          47, 63, 95, 127, 191, 255, 392, 500};
// Contexts of the weighted-predictor estimate: how many of these cutoffs lie
// at or above the error property.
constexpr int32_t kErrorCutoffs[33] = {-500, -392, -255, -191, -127, -95, -63, -47, -31,
                                       -23,  -15,  -11,  -7,   -4,   -3,  -1,  0,   1,
                                       3,    5,    7,    11,   15,   23,  31,  47,  63,
                                       95,   127,  191,  255,  392,  500};

// Candidate colour transforms of the per-stream search, best first, and
// how many of them each speed tier up to 5 tries.
constexpr uint32_t kRctCandidates[19] = {0, 6, 5, 10, 26, 40, 12, 19, 8, 4,
                                         9, 15, 16, 17, 32, 33, 2, 1, 3};
// The index is the tier and the value a count of leading candidates: tier 2 tries nine, ending
// with type 8. No count may exceed the 19 candidates.
constexpr size_t kRctCandidatesByTier[6] = {19, 19, 9, 7, 5, 4};

// Token and raw-bit count of a residual: values below 16 are their own
// token, larger ones keep two bits below the leading one.
inline uint32_t EstimateToken(int64_t residual, uint32_t* raw_bits) {
  // Folds signs into one unsigned range: 0, -1, 1, -2 become 0, 1, 2, 3. Adding 1 before negating
  // keeps the most negative value from overflowing.
  const uint64_t u = residual >= 0 ? 2 * static_cast<uint64_t>(residual)
                                   : 2 * static_cast<uint64_t>(-(residual + 1)) + 1;
  if (u < 16) {
    *raw_bits = 0;
    return static_cast<uint32_t>(u);
  }
  // The position of the leading one, at least 4 here because u is 16 or more.
  const uint32_t n = 63 - static_cast<uint32_t>(__builtin_clzll(u));
  *raw_bits = n - 2;
  // For u = 23, n is 4 and (23 - 16) >> 2 = 1, so the token is 17 with 2 raw bits. Tokens carry on
  // from the direct ones without a gap: 16 maps to 16, and 32 to 20.
  return 4 * n + static_cast<uint32_t>((u - (uint64_t{1} << n)) >> (n - 2));
}

// Clearing lets the same histograms serve the next channel. Those without symbols are skipped and
// add nothing.
float SumAndClear(std::vector<SymbolHistogram>* histograms) {
  float sum = 0;
  for (SymbolHistogram& h : *histograms) {
    if (h.total_count > 0) sum += HistogramEntropy(&h);
    h.Clear();
  }
  return sum;
}

Status MetaOrForwardApply(ModularImage* image, ModularTransform* transform,
                          const WeightedPredictorHeader& wp_header,
                          const ParallelRunnerHandle* pool, bool meta_only) {
  if (meta_only) return MetaApplyTransform(transform, image);
  return ApplyForwardTransform(transform, image, wp_header, pool);
}

}  // namespace

// Bits needed for values 0 to max: 255 gives 8 and 256 gives 9. Zero is handled apart because the
// count of leading zeros is undefined for it.
int32_t BitsForMaxValue(int64_t max) {
  if (max <= 0) return 0;
  return 64 - __builtin_clzll(static_cast<uint64_t>(max));
}

bool ApplyTransformCandidate(ModularImage* image, const ModularTransform& transform,
                             const WeightedPredictorHeader& wp_header,
                             const ParallelRunnerHandle* pool, bool meta_only) {
  // Applying may fill in or change the transform, so a copy is worked on, and the image records
  // that copy after success.
  ModularTransform copy = transform;
  if (!MetaOrForwardApply(image, &copy, wp_header, pool, meta_only).ok()) return false;
  image->transforms.push_back(std::move(copy));
  return true;
}

// Returns whether the transform was kept. Up to tier 2 it is applied, measured with
// EstimateTransformCost and undone if the image became dearer than cost_before; in the other cases
// a successful application is enough.
bool TryTransform(ModularImage* image, const ModularTransform& transform,
                  const ModularParams& params, const WeightedPredictorHeader& wp_header,
                  const ParallelRunnerHandle* pool, bool meta_only, float cost_before) {
  if (meta_only || params.speed_tier > 2) {
    return ApplyTransformCandidate(image, transform, wp_header, pool, meta_only);
  }
  if (!ApplyTransformCandidate(image, transform, wp_header, pool, false)) return false;
  // An equal cost keeps the transform.
  if (EstimateTransformCost(*image, pool) <= cost_before) return true;
  // The record is removed only after the pixels have been restored, so that the list keeps
  // matching the image.
  if (InverseTransform(image->transforms.back(), image, wp_header, pool).ok()) {
    image->transforms.pop_back();
  }
  return false;
}

namespace {

// The entropy of one channel's tokens under EstimateTransformCost's model
// (added to `*raw_total`, its raw bits).
float ChannelTransformCost(const ModularChannel& channel, uint64_t* raw_total) {
  // Seventeen thresholds give counts from 0 to 17, hence 18 histograms.
  std::vector<SymbolHistogram> histograms(18);
  for (size_t y = 0; y < channel.h; ++y) {
    const int32_t* row = channel.Row(y);
    const int32_t* above = y > 0 ? channel.Row(y - 1) : nullptr;
    for (size_t x = 0; x < channel.w; ++x) {
      int32_t w, n, nw;
      // The first row uses its left neighbour for all three values, and 0 at the very first pixel.
      // In later rows the first column uses the pixel above.
      if (y == 0) {
        w = x > 0 ? row[x - 1] : 0;
        n = nw = w;
      } else if (x == 0) {
        w = n = nw = above[0];
      } else {
        w = row[x - 1];
        n = above[x];
        nw = above[x - 1];
      }
      // Taken in 64 bits, since the difference of two 32-bit samples may not fit in 32.
      const int64_t range = int64_t{std::max(w, std::max(n, nw))} - std::min(w, std::min(n, nw));
      uint32_t context = 0;
      // Flat areas get high contexts: a range of 0 lies below 16 thresholds, a range of 4 below
      // 13, and one of 500 or more below none.
      for (int32_t t : kRangeThresholds) context += range < t;
      const int64_t prediction = ClampedGradient(n, w, nw);
      uint32_t raw_bits;
      histograms[context].Add(EstimateToken(int64_t{row[x]} - prediction, &raw_bits));
      *raw_total += raw_bits;
    }
  }
  return SumAndClear(&histograms);
}

}  // namespace

// Returns estimated bits: the entropy of the residual tokens plus their raw bits. Figures are
// comparable between states of the same image, which is how TryTransform and the colour search use
// them.
float EstimateTransformCost(const ModularImage& image, const ParallelRunnerHandle* pool) {
  // Each channel's cost apart (one task each with a runner), summed in
  // channel order: the same float sum as one pass over the channels.
  const size_t n = image.channels.size();
  std::vector<float> entropies(n, 0.0f);
  std::vector<uint64_t> raw(n, 0);
  auto counted = [&](size_t c) {
    const ModularChannel& channel = image.channels[c];
    // Empty channels, and those whose plane does not have the channel's width, are left out of the
    // cost.
    return channel.w != 0 && channel.h != 0 && channel.plane.xsize() == channel.w;
  };
  auto estimate = [&](uint32_t c, size_t) -> Status {
    // Each task writes just the two slots of its own channel, so the tasks need no lock.
    if (counted(c)) entropies[c] = ChannelTransformCost(image.channels[c], &raw[c]);
    return STATUS_OK;
  };
  if (pool == nullptr || n < 2 ||
      !RunTasksOrInline(pool, static_cast<uint32_t>(n), [](size_t) -> Status { return STATUS_OK; },
                        estimate)
           .ok()) {
    // After a failed parallel run some raw counts may already be filled. ChannelTransformCost adds
    // to them, so they restart at zero; the entropies are simply overwritten.
    std::fill(raw.begin(), raw.end(), 0);
    for (uint32_t c = 0; c < n; ++c) estimate(c, 0).IgnoreError();
  }
  float entropy = 0;
  uint64_t raw_total = 0;
  for (size_t c = 0; c < n; ++c) {
    if (!counted(c)) continue;
    entropy += entropies[c];
    raw_total += raw[c];
  }
  return entropy + static_cast<float>(raw_total);
}

// Same cost model as EstimateTransformCost, but with residuals of the weighted predictor and
// contexts taken from its error property. Channels are handled one after another through a single
// predictor state.
ValueOrStatus<float> EstimateWeightedPredictorCost(const ModularImage& image,
                                                   const WeightedPredictorHeader& header) {
  // One more than the 33 cutoffs, as the context can be anything from 0 to 33.
  std::vector<SymbolHistogram> histograms(34);
  float entropy = 0;
  uint64_t raw_total = 0;
  WeightedPredictorState wp;
  for (const ModularChannel& channel : image.channels) {
    if (channel.w == 0 || channel.h == 0 || channel.plane.xsize() != channel.w) continue;
    const size_t w = channel.w;
    const intptr_t stride = static_cast<intptr_t>(channel.stride());
    // Started anew for each channel, because the state depends on the width and must not carry
    // errors over from the channel before.
    VOG_RETURN_IF_ERROR(wp.Init(image.memory_manager, header, w));
    for (size_t y = 0; y < channel.h; ++y) {
      const int32_t* row = channel.Row(y);
      for (size_t x = 0; x < w; ++x) {
        const Neighbourhood nb = GetNeighbourhood(row + x, stride, x, y, w);
        int32_t property;
        const int64_t p = wp.Predict(x, y, w, nb, &property);
        uint32_t context = 0;
        // A property of 0 has 17 cutoffs at or above it and so gets context 17; anything above 500
        // gets 0.
        for (int32_t c : kErrorCutoffs) context += c >= property;
        // The prediction carries three fraction bits. Adding 3 rounds to nearest with halves going
        // down: 12 gives 1 and 13 gives 2. The addition is unsigned so that it cannot overflow as
        // a signed one.
        const int64_t guess = static_cast<int64_t>(static_cast<uint64_t>(p) + 3) >> 3;
        uint32_t raw_bits;
        histograms[context].Add(EstimateToken(int64_t{row[x]} - guess, &raw_bits));
        raw_total += raw_bits;
        // Must follow Predict for the same pixel and run in scan order, since later predictions
        // build on these errors.
        wp.UpdateErrors(row[x], x, y, w);
      }
    }
    entropy += SumAndClear(&histograms);
  }
  return entropy + static_cast<float>(raw_total);
}

WeightedPredictorHeader WeightedPredictorPreset(int32_t preset) {
  struct Preset {
    uint32_t p1, p2, p3a, p3b, p3c, p3d, p3e, w0, w1, w2, w3;
  };
  static constexpr Preset kPresets[5] = {
      {16, 10, 7, 7, 7, 0, 0, 13, 12, 12, 12}, {8, 8, 4, 0, 3, 23, 2, 13, 12, 12, 11},
      {10, 9, 7, 0, 0, 16, 9, 13, 12, 13, 12}, {16, 8, 0, 16, 0, 23, 0, 13, 13, 12, 12},
      {10, 10, 5, 5, 5, 12, 4, 13, 12, 12, 12}};
  // Numbers outside the table are clamped: -1 selects preset 0 and 9 selects preset 4.
  const Preset& p = kPresets[std::min(std::max(preset, 0), 4)];
  WeightedPredictorHeader header;
  header.p1 = p.p1;
  header.p2 = p.p2;
  header.p3a = p.p3a;
  header.p3b = p.p3b;
  header.p3c = p.p3c;
  header.p3d = p.p3d;
  header.p3e = p.p3e;
  header.w = {p.w0, p.w1, p.w2, p.w3};
  header.all_default = preset <= 0;
  return header;
}

// Tries a palette over several channels together first, then one palette per remaining channel.
// Kept transforms are recorded in the image. With single-channel trials enabled, max_bit_depth is
// recomputed from their results; plan, which may be null, receives which channels were taken.
void TryGlobalTransforms(ModularImage* image, int32_t* max_bit_depth,
                         const ModularParams& params, const ParallelRunnerHandle* pool,
                         float channel_palette_percent, ChannelPalettePlan* plan) {
  // Cleared before the early return, so no result of a previous call remains.
  if (plan != nullptr) plan->taken.clear();
  const size_t first = image->nb_meta_channels;
  if (first >= image->channels.size()) return;
  const size_t n = image->channels.size() - first;
  const double pixels = static_cast<double>(image->channels[first].w) *
                        static_cast<double>(image->channels[first].h);
  const int32_t limit = params.palette_colours;
  const bool zero_tokens = params.modular_settings.zero_tokens;
  const WeightedPredictorHeader default_header;
  float cost = 0;
  bool palette_kept = false;
  if (limit != 0 || params.lossy_palette) {
    // Up to tier 3 the cost is measured, above that guessed. Three 8-bit channels of 10000 pixels
    // are guessed at 0.2 * 8 * 3 * 10000 = 48000.
    cost = params.speed_tier <= 3
               ? EstimateTransformCost(*image, pool)
               : static_cast<float>(0.2 * image->bitdepth * static_cast<double>(n) * pixels);
    // The colour limit grows with the possible gain. Cost 48000 and 10000 pixels give floor(24 +
    // 78.125 + 128) = 230, unless the configured limit is smaller.
    const double count = std::min<double>(std::abs(static_cast<double>(limit)),
                                          floor(cost * 0.0005 + pixels / 128 + 128));
    auto palette_over = [&](size_t num, bool lossy) {
      ModularTransform palette = ModularTransform::Construct(ModularTransformKind::kPalette);
      palette.begin_c = static_cast<uint32_t>(first);
      palette.num_c = static_cast<uint32_t>(num);
      palette.nb_colors = static_cast<uint32_t>(std::max(0.0, count));
      // The sign of the limit selects ordering, while its absolute value bounds the size.
      palette.ordered_palette = limit >= 0;
      palette.lossy_palette = lossy;
      palette.predictor = lossy ? kPredictAverageAll : kPredictZero;
      return TryTransform(image, palette, params, default_header, pool, zero_tokens, cost);
    };
    if (n >= 2) {
      palette_kept = palette_over(n, n == 3 && params.lossy_palette);
      // With four or more channels a second attempt leaves out the last one, whose values may be
      // what made the joint palette too large.
      if (!palette_kept && n >= 4) palette_kept = palette_over(n - 1, params.lossy_palette);
    }
  }
  if (plan != nullptr) {
    // Sized after the joint palette, because a kept one changes the number of channels.
    plan->taken.assign(image->channels.size() - image->nb_meta_channels, false);
  }
  if (channel_palette_percent <= 0) return;
  // Kept aside so that a channel left without a palette can bring the earlier depth back.
  const int32_t remembered = *max_bit_depth;
  *max_bit_depth = 0;
  // A kept palette makes the old cost stale, and zero means none was computed. Above tier 2
  // TryTransform does not compare costs, so 0 will do there.
  if (palette_kept || cost == 0) {
    cost = params.speed_tier <= 2 ? EstimateTransformCost(*image, pool) : 0;
  }
  // After a kept joint palette the first channel past the meta channels is passed over.
  const size_t begin = image->nb_meta_channels + (palette_kept ? 1 : 0);
  for (size_t i = begin; i < image->channels.size(); ++i) {
    const ModularChannel& channel = image->channels[i];
    if (channel.w == 0 || channel.h == 0) {
      *max_bit_depth = remembered;
      continue;
    }
    int32_t lo = std::numeric_limits<int32_t>::max(), hi = std::numeric_limits<int32_t>::min();
    for (size_t y = 0; y < channel.h; ++y) {
      const int32_t* row = channel.Row(y);
      for (size_t x = 0; x < channel.w; ++x) {
        lo = std::min(lo, row[x]);
        hi = std::max(hi, row[x]);
      }
    }
    // Number of values from lowest to highest, taken in 64 bits because the span can exceed 32. A
    // constant channel gives 1.
    const double range = static_cast<double>(int64_t{hi} - lo + 1);
    const double channel_pixels =
        static_cast<double>(channel.w) * static_cast<double>(channel.h);
    // Each kept palette went in front: this is the channel's place among
    // the channels as the single-channel trials began.
    const size_t place = i - image->nb_meta_channels;
    // The palette must be clearly smaller than the value range and the channel. At 80 percent, a
    // range of 256 allows 204 entries, and 64 * 64 pixels allow 256, so 204 is the limit.
    double count = std::min(floor(channel_palette_percent / 100.0 * range),
                            floor(channel_pixels / 16));
    // The plan can lower the limit further for the places it covers.
    if (plan != nullptr && place < plan->most_entries.size()) {
      count = std::min(count, plan->most_entries[place]);
    }
    ModularTransform palette = ModularTransform::Construct(ModularTransformKind::kPalette);
    palette.begin_c = static_cast<uint32_t>(i);
    palette.num_c = 1;
    // Bounded on both sides, since converting a negative or too large double to an unsigned
    // integer is undefined.
    palette.nb_colors = static_cast<uint32_t>(std::max(0.0, std::min(count, 1e9)));
    palette.ordered_palette = true;
    if (TryTransform(image, palette, params, default_header, pool, false, cost)) {
      // Index i + 1 after the palette channel went in front: values 0 .. count - 1.
      const int64_t new_max = static_cast<int64_t>(image->transforms.back().nb_colors) - 1;
      *max_bit_depth = std::max(*max_bit_depth, BitsForMaxValue(new_max));
      // The palette channel went in front: the next channel is one further on.
      ++i;
      if (plan != nullptr && place < plan->taken.size()) plan->taken[place] = true;
    } else {
      *max_bit_depth = remembered;
    }
  }
}

void TryGroupPalettes(ModularImage* image, const ModularParams& params) {
  // Runs for lossless streams up to tier 5 and leaves others as they are.
  if (params.distance != 0 || params.lossy_palette || params.speed_tier > 5) return;
  // The bit depth the trials lower is the global image's business, not a
  // stream's.
  int32_t unused_depth = 0;
  // A percentage of 0 turns off the single-channel trials, while the joint palette is still tried.
  const float percent = params.decoding_speed != 0 && params.responsive != 0
                            ? 0.0f
                            : params.channel_palette_group_percent;
  TryGlobalTransforms(image, &unused_depth, params, nullptr, percent);
}

// Tries colour transforms on the first three non-meta channels and applies the cheapest. It runs
// on the real pixels, so each trial is undone before the next; streams that do not meet the
// conditions return unchanged.
Status SearchStreamColourTransform(ModularImage* image, const ModularParams& params) {
  const int32_t tier = params.speed_tier;
  const size_t first = image->nb_meta_channels;
  if (!(params.colour_transform == 1 && params.modular && params.IsLossless() &&
        params.lossless_colour_transform < 0 && image->channels.size() - first > 2 &&
        params.responsive == 0 && tier <= 5)) {
    return STATUS_OK;
  }
  const WeightedPredictorHeader default_header;
  // Negative tiers use the entry for tier 0; the condition above has ruled out tiers past 5.
  const size_t tries = kRctCandidatesByTier[std::max(0, tier)];
  float best_cost = std::numeric_limits<float>::infinity();
  // Type 0, the first candidate, is refused by the forward transform: when
  // no candidate applies, the final application below does nothing.
  uint32_t best_type = 0;
  for (size_t i = 0; i < tries; ++i) {
    ModularTransform rct = ModularTransform::Construct(ModularTransformKind::kRct);
    rct.begin_c = static_cast<uint32_t>(first);
    rct.rct_type = kRctCandidates[i];
    if (!ApplyTransformCandidate(image, rct, default_header, nullptr, false)) continue;
    const float cost = EstimateTransformCost(*image);
    // A failed inverse ends the search with an error, because the pixels no longer match what
    // later trials would have to start from.
    VOG_RETURN_IF_ERROR(
        InverseTransform(image->transforms.back(), image, default_header, nullptr));
    image->transforms.pop_back();
    // On equal cost the earlier candidate stays, which is the one ranked better.
    if (cost < best_cost) {
      best_cost = cost;
      best_type = kRctCandidates[i];
    }
  }
  ModularTransform rct = ModularTransform::Construct(ModularTransformKind::kRct);
  rct.begin_c = static_cast<uint32_t>(first);
  rct.rct_type = best_type;
  // The winner was undone after its trial, so it is applied once more, this time to stay.
  ApplyTransformCandidate(image, rct, default_header, nullptr, false);
  return STATUS_OK;
}

// Picks the weighted-predictor preset with the lowest estimated cost and stores its number in the
// settings. The image is only measured, not changed.
Status SearchWeightedPredictorPreset(const ModularImage& image, int32_t speed_tier,
                                     ModularEncodingSettings* settings) {
  const int32_t predictor = settings->predictor;
  // Tiers up to 1 compare all five presets and tier 2 the first two. From tier 3 on the settings
  // keep the preset they came with.
  const int32_t presets = speed_tier <= 1 ? 5 : (speed_tier == 2 ? 2 : 0);
  if (presets == 0 || !(predictor == kPredictWeighted || predictor == 14 || predictor == 15)) {
    return STATUS_OK;
  }
  // Preset 0 stands unless a finite cost selects another.
  settings->wp_preset = 0;
  float best_cost = std::numeric_limits<float>::infinity();
  for (int32_t preset = 0; preset < presets; ++preset) {
    VOG_ASSIGN_OR_RETURN(const float cost,
                         EstimateWeightedPredictorCost(image, WeightedPredictorPreset(preset)));
    // Strictly lower, so a tie goes to the smaller preset number.
    if (cost < best_cost) {
      best_cost = cost;
      settings->wp_preset = preset;
    }
  }
  return STATUS_OK;
}

}  // namespace vog
