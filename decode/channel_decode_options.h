// SPDX-License-Identifier: BSD-3-Clause
// What a caller may ask of the decoding of a modular channel, and which of
// its paths decoded it (for tests and benchmarks).
#ifndef DECODE_CHANNEL_DECODE_OPTIONS_H_
#define DECODE_CHANNEL_DECODE_OPTIONS_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// Which path decoded a channel.
enum class ChannelPath : uint32_t {
  kSingleValue,
  kSingleLeafZero,
  kSingleLeafGradient,
  kGradientLookup,
  kWeightedLookup,
  // Any tree without reference properties, a row at a time.
  kGeneralWeighted,
  // The same for a tree over properties 9..12 and 15 that predicts with the
  // gradient or the weighted predictor: only those properties are computed.
  kDifferencesWeighted,
  // A tree of up to 512 leaves over properties 2..15 (none testing the
  // weighted predictor's error unless its parameters are the defaults) that
  // predicts with the gradient or the weighted predictor: the tests on what
  // does not change along a row are made a run of samples at a time.
  kLeafFinderRuns,
  kGeneral,
  // Sample by sample with every edge rule: trees with reference properties,
  // and every channel when forced.
  kPerSample,
};

constexpr size_t kNumChannelPaths = static_cast<size_t>(ChannelPath::kPerSample) + 1;

struct ChannelDecodeOptions {
  // Test-only: decode every channel through the per-sample general path.
  bool force_general_path = false;
  // Test-only: false keeps the leaf finder's masks where its flat table
  // would do.
  bool flat_tables = true;
  // Set to the path taken, when not null.
  ChannelPath* path_taken = nullptr;
  // When not null, kNumChannelPaths counts: the entry of the path taken goes
  // up by one per channel.
  uint64_t* path_counts = nullptr;
};

}  // namespace vog

#endif  // DECODE_CHANNEL_DECODE_OPTIONS_H_
