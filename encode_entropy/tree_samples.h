// SPDX-License-Identifier: BSD-3-Clause
// Samples for MA tree learning: the de-duplicated store of per-pixel
// properties and residual tokens, the choice of candidate predictors and
// properties, and the quantisation of every property to a few values.
#ifndef ENCODE_ENTROPY_TREE_SAMPLES_H_
#define ENCODE_ENTROPY_TREE_SAMPLES_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

#include "core/status.h"
#include "decode/modular_image.h"
#include "encode_entropy/modular_encoding_settings.h"

namespace vog {

// Channels [channel_begin, channel_end) of streams [stream_begin,
// stream_end) share one quantisation step `multiplier`. Channel indices
// are positions in their stream image.
struct MultiplierRecord {
  uint32_t channel_begin = 0;
  uint32_t channel_end = 0;
  uint32_t stream_begin = 0;
  uint32_t stream_end = 0;
  uint32_t multiplier = 1;
};

// Bounds [lower, upper) of the two static properties (channel, stream).
struct StaticPropertyRange {
  uint32_t lower[2] = {0, 0};
  uint32_t upper[2] = {UINT32_MAX, UINT32_MAX};
};

// The xorshift128+ generator that picks tree-learning samples.
struct XorShift128Plus {
  uint64_t s0, s1;
  uint64_t Next() {
    const uint64_t out = s0 + s1;
    const uint64_t t = s0 ^ (s0 << 23);
    s0 = s1;
    s1 = t ^ s1 ^ (t >> 18) ^ (s1 >> 5);
    return out;
  }
};

// A sample stores each property clamped to this magnitude, then quantised.
inline constexpr int32_t kMaxSampledPropertyValue = 511;
inline constexpr size_t kPropertyQuantTableSize = 2 * kMaxSampledPropertyValue + 1;

// The samples of one learning run, column-wise: for each candidate
// predictor a residual column (token | raw-bit count << 8), for each listed
// property a column of quantised values, and a count per sample. Equal
// samples are merged through a two-choice hash table; counts saturate at
// 65535, after which an equal sample starts a new entry.
class TreeSampleStore {
 public:
  TreeSampleStore() = default;
  TreeSampleStore(const TreeSampleStore&) = default;
  TreeSampleStore& operator=(const TreeSampleStore&) = default;
  TreeSampleStore(TreeSampleStore&&) = default;
  TreeSampleStore& operator=(TreeSampleStore&&) = default;
  // Gives the pages of large columns back to the system before they are
  // freed: the allocator would keep them resident, scattered among the
  // blocks that outlive the store, where later allocations seldom fit.
  ~TreeSampleStore();

  const std::vector<uint32_t>& predictors() const { return predictors_; }
  const std::vector<uint32_t>& properties() const { return properties_; }
  size_t NumSamples() const { return counts_.size(); }
  // Samples added, duplicates included.
  uint64_t AddedCount() const { return added_; }
  uint16_t Count(size_t i) const { return counts_[i]; }
  uint16_t Residual(size_t predictor, size_t i) const { return residuals_[predictor][i]; }
  uint8_t Property(size_t property, size_t i) const { return property_values_[property][i]; }
  const std::vector<int32_t>& Thresholds(size_t property) const { return thresholds_[property]; }

  void SetPredictors(std::vector<uint32_t> predictors);
  void SetProperties(std::vector<uint32_t> properties);
  // Sets the split values of listed property `index` (sorted, distinct, at
  // most 255) and builds its quantisation table from them.
  void SetThresholds(size_t index, std::vector<int32_t> thresholds);
  // The quantised value of `value` for listed property `index`.
  uint8_t Quantize(size_t index, int64_t value) const;

  // Room for n more samples; rebuilds the hash table for them.
  void Reserve(size_t n);
  // Room for n more samples in the columns alone, for a store that takes
  // its samples through Append (the room no sample fills stays untouched).
  void ReserveColumns(size_t n);
  // One pixel: its value, its full property vector and the prediction of
  // every candidate predictor (in the order of predictors()).
  void AddSample(int32_t pixel, const int32_t* properties, const int64_t* predictions);
  // Frees the hash table (its pages given back) once no more samples come.
  void ReleaseHashTable();
  // Moves the samples of `other`, a store of the same predictors and
  // properties, behind this store's and empties it. They are not merged
  // with equal samples already here: tree learning weighs every sample by
  // its count, so the tree does not change. Fails on stores that differ.
  Status Append(TreeSampleStore* other);

 private:
  bool SameSample(size_t a, size_t b) const;
  void InsertIntoTable(size_t index, uint64_t h1, uint64_t h2);
  void HashSample(size_t index, uint64_t* h1, uint64_t* h2) const;
  void RemoveLast();

  std::vector<uint32_t> predictors_;
  std::vector<uint32_t> properties_;
  std::vector<std::vector<uint16_t>> residuals_;
  std::vector<std::vector<uint8_t>> property_values_;
  std::vector<uint16_t> counts_;
  uint64_t added_ = 0;
  std::vector<std::vector<int32_t>> thresholds_;
  std::vector<std::array<uint8_t, kPropertyQuantTableSize>> quant_tables_;
  // Sample index per slot; all bits set for an empty slot.
  std::vector<uint32_t> table_;
};

// The residual token of the store: hybrid integer (4, 1, 2) of the folded
// residual, with the raw-bit count in the high byte.
uint16_t SampleResidualToken(int64_t residual);

// Candidate predictors for `predictor` (14: weighted and gradient, 15: all)
// under `tree_mode`; weighted-only modes give {6}, tree mode 2 drops 6.
Status ChoosePredictorSet(TreeSampleStore* store, int32_t predictor, int32_t tree_mode);
// The properties tree learning may split on.
Status ChoosePropertySet(TreeSampleStore* store, const std::vector<uint32_t>& properties,
                         int32_t tree_mode);

// Samples gathered once per stream to place the property thresholds.
struct ThresholdSamples {
  // Pixels per stream index and per channel index.
  std::vector<uint64_t> stream_pixels;
  std::vector<uint64_t> channel_pixels;
  // Sampled pixel values and their differences to the left neighbour.
  std::vector<int32_t> values;
  std::vector<int32_t> residuals;
};

// Draws about a tenth of `tree_learning_fraction` of the image's pixels at
// geometric gaps from a generator seeded by the stream index.
void SamplePixelsForThresholds(const ModularImage& image, const ModularEncodingSettings& settings,
                               uint32_t stream_index, ThresholdSamples* samples);

// The split values of every listed property: static split points from the
// multiplier records, quantiles of the samples or of the pixel counts, a
// fixed grid for row and column, a fixed list for the weighted predictor's
// error property.
void ChoosePropertyThresholds(TreeSampleStore* store, const StaticPropertyRange& ranges,
                              const std::vector<MultiplierRecord>& records,
                              const ThresholdSamples& samples, uint64_t max_property_values);

// Quantiles of counts c[0 .. m-1] for n values: the indices where the running
// sum passes each n-th of the total; at most n - 1 of them.
std::vector<int32_t> HistogramQuantiles(const std::vector<uint64_t>& counts, uint64_t n);

}  // namespace vog

#endif  // ENCODE_ENTROPY_TREE_SAMPLES_H_
