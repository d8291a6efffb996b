// SPDX-License-Identifier: BSD-3-Clause
// The tree-learning sample store, predictor and property sets, threshold
// sampling and property quantisation.
#include "encode_entropy/tree_samples.h"

#include <math.h>

#include <algorithm>
#include <utility>

#include "core/huge_pages.h"
#include "decode/ma_tree.h"

namespace vog {
namespace {

// Builds the sample store from which a decision tree is learned, holding one row per distinct
// sample across parallel columns: a residual token per predictor, a quantised byte per property,
// and a repeat count. Setup runs in order: choose the predictor and property sets, draw pixels for
// statistics, turn those into thresholds, then reserve room and add samples. Choosing properties
// clears the thresholds, and adding a sample reads the tables built from them, so this order
// matters. A small hash table over the rows merges duplicates; it is only an aid, and a missed
// duplicate costs a row but loses no weight.
constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;
// Counts are 16 bits wide. An entry that reaches this value leaves the hash table, so no later
// duplicate can increment it past the limit and wrap it to zero.
constexpr uint16_t kMaxSampleCount = 65535;
// Quantised property values are bytes: at most 255 split values.
constexpr size_t kMaxThresholds = 255;
constexpr uint64_t kHashMul1 = 506832829;
constexpr uint64_t kHashMul2 = 0x1e35a7bd1e35a7bdull;
// Quantile samples are clamped to this magnitude.
constexpr int32_t kQuantileClamp = 512;

// Clamps the samples, counts them in a histogram whose bin 0 stands for the smallest clamped
// value, and shifts the resulting bin numbers back by that value. Clamping bounds the histogram to
// 1025 bins however wild the samples are.
std::vector<int32_t> SampleQuantiles(const std::vector<int32_t>& samples, bool absolute,
                                     uint64_t n) {
  if (samples.empty()) return {};
  auto clamped = [&](int32_t v) {
    // Widening before the negation matters: the smallest int32_t has no positive counterpart in 32
    // bits.
    int64_t x = absolute ? (v < 0 ? -int64_t{v} : int64_t{v}) : int64_t{v};
    return static_cast<int32_t>(std::min<int64_t>(kQuantileClamp, std::max<int64_t>(-kQuantileClamp, x)));
  };
  // The bounds start crossed so that the first sample sets both. The early return for empty input
  // guarantees hi >= lo when the histogram is sized.
  int32_t lo = kQuantileClamp, hi = -kQuantileClamp;
  for (int32_t v : samples) {
    lo = std::min(lo, clamped(v));
    hi = std::max(hi, clamped(v));
  }
  std::vector<uint64_t> histogram(static_cast<size_t>(hi - lo + 1), 0);
  for (int32_t v : samples) ++histogram[static_cast<size_t>(clamped(v) - lo)];
  std::vector<int32_t> thresholds = HistogramQuantiles(histogram, n);
  for (int32_t& t : thresholds) t += lo;
  return thresholds;
}

}  // namespace

// Packs the token into the low byte and the number of raw bits into the high byte. For example,
// residual 13 folds to u = 26, so n = 4 and d = 10, giving token 16 + 4 * 1 + 2 = 22 with 1 raw
// bit.
uint16_t SampleResidualToken(int64_t residual) {
  // Adding 1 before negating keeps even the smallest int64_t representable. Non-negative residuals
  // become even numbers and negative ones odd.
  const uint64_t u = residual >= 0 ? 2 * static_cast<uint64_t>(residual)
                                   : 2 * static_cast<uint64_t>(-(residual + 1)) + 1;
  if (u < 16) return static_cast<uint16_t>(u);
  const uint32_t n = 63 - static_cast<uint32_t>(__builtin_clzll(u));
  const uint64_t d = u - (uint64_t{1} << n);
  // The largest token for n = 33 is 8 * 33 - 16 + 7 = 255, which still fits the byte; the mask
  // keeps anything larger out of the raw-bit half.
  const uint32_t token =
      (8 * n - 16 + 4 * static_cast<uint32_t>(d >> (n - 1)) + static_cast<uint32_t>(d & 3)) & 0xFF;
  return static_cast<uint16_t>(token | ((n - 3) << 8));
}

// Replaces the residual columns with empty ones but leaves the counts and property columns alone,
// so it belongs before the first sample, while all columns still have equal length.
void TreeSampleStore::SetPredictors(std::vector<uint32_t> predictors) {
  predictors_ = std::move(predictors);
  residuals_.assign(predictors_.size(), {});
}

// Besides emptying the value columns, this drops all thresholds and lookup tables, so
// SetThresholds has to run again for each property afterwards.
void TreeSampleStore::SetProperties(std::vector<uint32_t> properties) {
  properties_ = std::move(properties);
  property_values_.assign(properties_.size(), {});
  thresholds_.assign(properties_.size(), {});
  quant_tables_.assign(properties_.size(), {});
}

// Precomputes, for each value in the sampled range, how many thresholds lie strictly below it.
// With thresholds {0, 10}, value 0 maps to 0, 10 to 1 and 11 to 2, so a quantised value above k
// means the property is greater than threshold k.
void TreeSampleStore::SetThresholds(size_t index, std::vector<int32_t> thresholds) {
  std::sort(thresholds.begin(), thresholds.end());
  thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
  // The cap keeps the largest possible count, 255, within a byte. The list is sorted by now, so
  // the highest thresholds are the ones dropped.
  if (thresholds.size() > kMaxThresholds) thresholds.resize(kMaxThresholds);
  std::array<uint8_t, kPropertyQuantTableSize>& table = quant_tables_[index];
  size_t below = 0;
  for (int32_t v = -kMaxSampledPropertyValue; v <= kMaxSampledPropertyValue; ++v) {
    while (below < thresholds.size() && thresholds[below] < v) ++below;
    table[static_cast<size_t>(v + kMaxSampledPropertyValue)] = static_cast<uint8_t>(below);
  }
  thresholds_[index] = std::move(thresholds);
}

// Values outside the table's range take the entry at its nearer end, which keeps the index valid
// for any input.
uint8_t TreeSampleStore::Quantize(size_t index, int64_t value) const {
  const int64_t v = std::min<int64_t>(kMaxSampledPropertyValue,
                                      std::max<int64_t>(-kMaxSampledPropertyValue, value));
  return quant_tables_[index][static_cast<size_t>(v + kMaxSampledPropertyValue)];
}

// Computes two hashes with different multipliers and column orders, so rows that collide in one
// are unlikely to collide in the other. They only pick table slots; SameSample decides equality.
void TreeSampleStore::HashSample(size_t index, uint64_t* h1, uint64_t* h2) const {
  uint64_t a = kHashMul1;
  for (const std::vector<uint16_t>& column : residuals_) {
    const uint16_t r = column[index];
    a = (a * kHashMul1 + (r & 0xFF)) * kHashMul1 + (r >> 8);
  }
  for (const std::vector<uint8_t>& column : property_values_) a = a * kHashMul1 + column[index];
  uint64_t b = kHashMul2;
  for (const std::vector<uint8_t>& column : property_values_) b = (b * kHashMul2) ^ column[index];
  for (const std::vector<uint16_t>& column : residuals_) {
    const uint16_t r = column[index];
    b = (r >> 8) ^ (((b * kHashMul2) ^ (r & 0xFF)) * kHashMul2);
  }
  *h1 = a;
  *h2 = b;
}

// Compares tokens and quantised values but not counts, so a row that has already absorbed
// duplicates still matches a new one.
bool TreeSampleStore::SameSample(size_t a, size_t b) const {
  for (const std::vector<uint16_t>& column : residuals_) {
    if (column[a] != column[b]) return false;
  }
  for (const std::vector<uint8_t>& column : property_values_) {
    if (column[a] != column[b]) return false;
  }
  return true;
}

// Takes the first free of the two candidate slots and never evicts. If both are occupied the row
// stays in the columns unindexed, and later copies of it become rows of their own.
void TreeSampleStore::InsertIntoTable(size_t index, uint64_t h1, uint64_t h2) {
  if (table_.empty()) return;
  // Masking replaces a modulo and relies on the table size being a power of two, which Reserve
  // ensures.
  const size_t mask = table_.size() - 1;
  uint32_t& slot1 = table_[(h1 >> 16) & mask];
  if (slot1 == kEmptySlot) {
    slot1 = static_cast<uint32_t>(index);
    return;
  }
  uint32_t& slot2 = table_[(h2 >> 16) & mask];
  if (slot2 == kEmptySlot) slot2 = static_cast<uint32_t>(index);
}

// Valid only while the last row is not yet in the hash table, otherwise a slot would point past
// the end of the columns. AddSample calls it before inserting.
void TreeSampleStore::RemoveLast() {
  for (std::vector<uint16_t>& column : residuals_) column.pop_back();
  for (std::vector<uint8_t>& column : property_values_) column.pop_back();
  counts_.pop_back();
}

namespace {

// Columns at least this large give their pages back before they are freed.
constexpr size_t kReleaseMinBytes = size_t{256} << 10;

template <typename T>
void FreeColumn(std::vector<T>* column) {
  const size_t bytes = column->capacity() * sizeof(T);
  if (bytes >= kReleaseMinBytes) ReleasePages(column->data(), bytes);
  // Swapping with an empty vector gives the memory up; clear() would keep the capacity.
  std::vector<T>().swap(*column);
}

}  // namespace

TreeSampleStore::~TreeSampleStore() {
  for (std::vector<uint16_t>& column : residuals_) FreeColumn(&column);
  for (std::vector<uint8_t>& column : property_values_) FreeColumn(&column);
  FreeColumn(&counts_);
  FreeColumn(&table_);
}

// Samples can still be added afterwards, but they are no longer merged until Reserve builds a new
// table.
void TreeSampleStore::ReleaseHashTable() { FreeColumn(&table_); }

// Moves the rows of `other` to the end of this store and leaves `other` without samples. Quantised
// bytes are copied as they are, so both stores need the same thresholds. Rows equal across the two
// stores are not merged, and the new rows are not entered in this store's hash table.
Status TreeSampleStore::Append(TreeSampleStore* other) {
  if (other->predictors_ != predictors_ || other->properties_ != properties_) {
    return VOG_FAILURE("samples of other predictors or properties");
  }
  for (size_t k = 0; k < residuals_.size(); ++k) {
    residuals_[k].insert(residuals_[k].end(), other->residuals_[k].begin(),
                         other->residuals_[k].end());
    // Freeing each source column right after its copy means only one column at a time exists
    // twice.
    FreeColumn(&other->residuals_[k]);
  }
  for (size_t i = 0; i < property_values_.size(); ++i) {
    property_values_[i].insert(property_values_[i].end(), other->property_values_[i].begin(),
                               other->property_values_[i].end());
    FreeColumn(&other->property_values_[i]);
  }
  counts_.insert(counts_.end(), other->counts_.begin(), other->counts_.end());
  FreeColumn(&other->counts_);
  added_ += other->added_;
  other->added_ = 0;
  FreeColumn(&other->table_);
  return STATUS_OK;
}

void TreeSampleStore::ReserveColumns(size_t n) {
  for (std::vector<uint16_t>& column : residuals_) column.reserve(column.size() + n);
  for (std::vector<uint8_t>& column : property_values_) column.reserve(column.size() + n);
  counts_.reserve(counts_.size() + n);
}

void TreeSampleStore::Reserve(size_t n) {
  ReserveColumns(n);
  // Sizes the table for at least 1.5 slots per row, rounded up to a power of two: 50 stored rows
  // and n = 100 want 225 slots and get 256.
  const double wanted = static_cast<double>(n + counts_.size()) * 1.5;
  size_t size = 1;
  while (static_cast<double>(size) < wanted) size <<= 1;
  // A table that is large enough already stays as it is.
  if (size <= table_.size()) return;
  table_.assign(size, kEmptySlot);
  for (size_t i = 0; i < counts_.size(); ++i) {
    // Full entries stay out of the rebuilt table, as a further duplicate would overflow their
    // count.
    if (counts_[i] >= kMaxSampleCount) continue;
    uint64_t h1, h2;
    HashSample(i, &h1, &h2);
    InsertIntoTable(i, h1, h2);
  }
}

// Appends the sample as a new row first, because hashing and comparison read rows by index, then
// removes it again if an equal row is found through either hash.
void TreeSampleStore::AddSample(int32_t pixel, const int32_t* properties,
                                const int64_t* predictions) {
  for (size_t k = 0; k < predictors_.size(); ++k) {
    residuals_[k].push_back(SampleResidualToken(int64_t{pixel} - predictions[k]));
  }
  for (size_t i = 0; i < properties_.size(); ++i) {
    property_values_[i].push_back(Quantize(i, properties[properties_[i]]));
  }
  counts_.push_back(1);
  // Counts duplicates as well, so this tracks samples seen rather than rows stored.
  ++added_;
  const size_t index = counts_.size() - 1;
  uint64_t h1, h2;
  HashSample(index, &h1, &h2);
  if (!table_.empty()) {
    const size_t mask = table_.size() - 1;
    for (uint64_t h : {h1, h2}) {
      uint32_t& slot = table_[(h >> 16) & mask];
      // An occupied slot may hold a different row with a colliding hash, so the second slot is
      // tried before the sample is taken as new.
      if (slot == kEmptySlot || !SameSample(slot, index)) continue;
      // A duplicate: count it on the stored sample instead.
      if (++counts_[slot] >= kMaxSampleCount) slot = kEmptySlot;
      RemoveLast();
      return;
    }
  }
  InsertIntoTable(index, h1, h2);
}

// Values 14 and 15 name sets rather than single predictors. Mode 1 ignores the request and uses
// the weighted predictor alone; mode 2 removes that predictor, so 14 leaves just the gradient one.
// On failure the store is unchanged.
Status ChoosePredictorSet(TreeSampleStore* store, int32_t predictor, int32_t tree_mode) {
  std::vector<uint32_t> set;
  if (tree_mode == 1) {
    set = {kPredictWeighted};
  } else {
    if (predictor == kPredictWeighted && tree_mode == 2) {
      return VOG_FAILURE("weighted predictor in a tree mode without it");
    }
    if (predictor == 14) {
      set = {kPredictWeighted, kPredictGradient};
    } else if (predictor == 15) {
      set = {6, 5, 2, 3, 4, 1, 0, 7, 8, 9, 10, 11, 12, 13};
    } else if (predictor >= 0 && predictor < static_cast<int32_t>(kNumModularPredictors)) {
      set = {static_cast<uint32_t>(predictor)};
    } else {
      return VOG_FAILURE("predictor %d", predictor);
    }
    if (tree_mode == 2) {
      auto it = std::find(set.begin(), set.end(), uint32_t{kPredictWeighted});
      if (it != set.end()) set.erase(it);
    }
  }
  if (set.empty()) return VOG_FAILURE("no candidate predictor");
  store->SetPredictors(std::move(set));
  return STATUS_OK;
}

// Modes 0 and 1 replace the caller's list with one property, mode 2 drops the weighted error
// property from it, and other modes keep it as given. A list that ends up empty fails before the
// store is touched.
Status ChoosePropertySet(TreeSampleStore* store, const std::vector<uint32_t>& properties,
                         int32_t tree_mode) {
  std::vector<uint32_t> set = properties;
  if (tree_mode == 0) {
    set = {kGradientProperty};
  } else if (tree_mode == 1) {
    set = {kWeightedErrorProperty};
  } else if (tree_mode == 2) {
    auto it = std::find(set.begin(), set.end(), uint32_t{kWeightedErrorProperty});
    if (it != set.end()) set.erase(it);
  }
  if (set.empty()) return VOG_FAILURE("no property to split on");
  store->SetProperties(std::move(set));
  return STATUS_OK;
}

// Walks the running sum and emits a bin whenever it reaches the next of n equal shares. For counts
// {3, 1, 4, 2} and n = 3 the total is 10 and the levels are 3 and 6: bin 0 reaches 3 and bin 2
// reaches 8, giving {0, 2}.
std::vector<int32_t> HistogramQuantiles(const std::vector<uint64_t>& counts, uint64_t n) {
  std::vector<int32_t> thresholds;
  if (counts.size() < 2 || n < 2) return thresholds;
  uint64_t total = 0;
  for (uint64_t c : counts) total += c;
  uint64_t sum = 0;
  uint64_t level = 1;
  // The last bin is never emitted, since no value lies above it to be split off.
  for (size_t i = 0; i + 1 < counts.size() && level < n; ++i) {
    sum += counts[i];
    if (sum < total * level / n) continue;
    thresholds.push_back(static_cast<int32_t>(i));
    // Each level gives at most one split value, so there are at most n - 1.
    ++level;
    while (level < n && total * level / n < sum) ++level;
  }
  return thresholds;
}

void SamplePixelsForThresholds(const ModularImage& image, const ModularEncodingSettings& settings,
                               uint32_t stream_index, ThresholdSamples* samples) {
  if (settings.tree_learning_fraction <= 0) return;
  // The cap below 1 keeps the logarithm of 1 - p finite.
  const double p = std::min(0.99, 0.1 * static_cast<double>(settings.tree_learning_fraction));
  const double log_keep = log(1.0 - p);
  XorShift128Plus rng;
  // Seeding from the stream index alone makes the chosen pixels repeatable for a stream, whatever
  // other streams were sampled before.
  rng.s0 = uint64_t{stream_index} - 0x40a7b892e31b1a47ull;
  rng.s1 = rng.s0 ^ (rng.s0 >> 5) ^ 0x4959c36592fde847ull;
  if (samples->stream_pixels.size() <= stream_index) samples->stream_pixels.resize(stream_index + 1, 0);
  uint64_t next = static_cast<uint64_t>(-0.3986046 / log_keep);
  uint64_t position = 0;  // Of the first pixel of the current channel.
  for (size_t c = 0; c < image.channels.size(); ++c) {
    const ModularChannel& channel = image.channels[c];
    // The first oversized channel ends the scan, so the channels after it are not sampled either;
    // meta channels are exempt from the limit.
    if (c >= image.nb_meta_channels &&
        (channel.w > settings.max_channel_size || channel.h > settings.max_channel_size)) {
      break;
    }
    // The first pixel of a row uses its right neighbour, so a channel needs at least two columns.
    if (channel.w <= 1 || channel.h == 0) continue;
    const uint64_t pixels = channel.w * channel.h;
    samples->stream_pixels[stream_index] += pixels;
    if (samples->channel_pixels.size() <= c) samples->channel_pixels.resize(c + 1, 0);
    samples->channel_pixels[c] += pixels;
    // `next` runs over all sampled channels as one sequence, so a gap may carry over into a
    // following channel and a small channel may yield no sample.
    while (next < position + pixels) {
      const uint64_t offset = next - position;
      const size_t y = static_cast<size_t>(offset / channel.w);
      const size_t x = static_cast<size_t>(offset % channel.w);
      const int32_t* row = channel.Row(y);
      samples->values.push_back(row[x]);
      const int32_t neighbour = x > 0 ? row[x - 1] : row[x + 1];
      // Unsigned subtraction wraps for extreme pixel values, where signed overflow would be
      // undefined.
      samples->residuals.push_back(
          static_cast<int32_t>(static_cast<uint32_t>(row[x]) - static_cast<uint32_t>(neighbour)));
      const double u = static_cast<double>(rng.Next() >> 41) / static_cast<double>(1 << 23);
      // Draws the gap to the next sample directly instead of deciding for each pixel. With
      // fraction 0.5, p is 0.05, and u = 0.5 gives 13 + 1 = 14 pixels. The added 1 guarantees
      // progress; u stays below 1, so the logarithm is finite.
      next += static_cast<uint64_t>(log(1.0 - u) / log_keep) + 1;
    }
    position += pixels;
  }
}

void ChoosePropertyThresholds(TreeSampleStore* store, const StaticPropertyRange& ranges,
                              const std::vector<MultiplierRecord>& records,
                              const ThresholdSamples& samples, uint64_t max_property_values) {
  std::vector<int32_t> static_points[2];
  for (const MultiplierRecord& record : records) {
    const uint32_t lower[2] = {record.channel_begin, record.stream_begin};
    const uint32_t upper[2] = {record.channel_end, record.stream_end};
    for (size_t p = 0; p < 2; ++p) {
      // Splits test for "greater than", so a boundary at b becomes threshold b - 1. In a channel
      // range 0 to 3, a record for channels 1 to 2 (end excluded) adds 0 and 1. Boundaries on the
      // range's own edge would separate nothing and are left out.
      if (lower[p] != ranges.lower[p]) static_points[p].push_back(static_cast<int32_t>(lower[p]) - 1);
      if (upper[p] != ranges.upper[p]) static_points[p].push_back(static_cast<int32_t>(upper[p]) - 1);
    }
  }
  const uint64_t n = max_property_values;
  for (size_t i = 0; i < store->properties().size(); ++i) {
    const uint32_t property = store->properties()[i];
    std::vector<int32_t> thresholds;
    if (property < 2) {
      if (!static_points[property].empty()) {
        thresholds = static_points[property];
      } else {
        // The pixel counts already form a histogram by channel or stream index, so the bin numbers
        // serve directly as thresholds.
        thresholds = HistogramQuantiles(
            property == 0 ? samples.channel_pixels : samples.stream_pixels, n);
      }
    } else if (property == 2 || property == 3) {
      // Spreads the thresholds evenly over 0 to 255: n = 4 gives 63, 127 and 191. Repeats that
      // arise when n exceeds 256 are removed by SetThresholds.
      for (uint64_t k = 1; k < n; ++k) thresholds.push_back(static_cast<int32_t>(256 * k / n) - 1);
    } else if (property == kWeightedErrorProperty) {
      static constexpr int32_t kSmall[] = {-127, -63, -31, -15, -7, -3, -1, 0,
                                           1,    3,   7,   15,  31, 63, 127};
      static constexpr int32_t kMedium[] = {-255, -191, -127, -95, -63, -47, -31, -23, -15, -11,
                                            -7,   -5,   -3,   -1,  0,   1,   3,   5,   7,   11,
                                            15,   23,   31,   47,  63,  95,  127, 191, 255};
      static constexpr int32_t kLarge[] = {
          -255, -223, -191, -159, -127, -111, -95, -79, -63, -55, -47, -39, -31, -27,
          -23,  -19,  -15,  -13,  -11,  -9,   -7,  -6,  -5,  -4,  -3,  -2,  -1,  0,
          1,    2,    3,    4,    5,    6,    7,   9,   11,  13,  15,  19,  23,  27,
          31,   39,   47,   55,   63,   79,   95,  111, 127, 159, 191, 223, 255};
      // The pixel samples hold no weighted errors, so this property uses fixed tables, denser
      // around zero, with n choosing only how fine they are.
      if (n < 32) {
        thresholds.assign(std::begin(kSmall), std::end(kSmall));
      } else if (n < 64) {
        thresholds.assign(std::begin(kMedium), std::end(kMedium));
      } else {
        thresholds.assign(std::begin(kLarge), std::end(kLarge));
      }
    } else {
      // Neighbourhood properties follow the values or the residuals, plain
      // or absolute; reference properties cycle through the same four.
      int kind;  // 0 |value|, 1 value, 2 |residual|, 3 residual
      if (property == 4 || property == 5) {
        kind = 0;
      } else if (property >= 6 && property <= 8) {
        kind = 1;
      } else if (property >= 9 && property <= 14) {
        kind = 3;
      } else {
        kind = static_cast<int>((property - kNumNonReferenceProperties) % 4);
      }
      // Bit 1 of `kind` selects the residuals and an even `kind` takes magnitudes, so kind 2
      // quantises absolute residuals.
      const std::vector<int32_t>& source = kind < 2 ? samples.values : samples.residuals;
      thresholds = SampleQuantiles(source, kind % 2 == 0, n);
    }
    store->SetThresholds(i, std::move(thresholds));
  }
}

}  // namespace vog
