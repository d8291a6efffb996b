// SPDX-License-Identifier: BSD-3-Clause
// Forward palette: the exact palette of distinct colours, the single-channel
// compaction and the lossy palette with its dry run and error diffusion.
#include "encode_entropy/forward_palette.h"

#include <math.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/image_ops.h"
#include "decode/inverse_palette.h"
#include "decode/ma_tree.h"
#include "decode/modular_transform.h"
#include "decode/predictors.h"

namespace vog {
namespace {

// Indices T .. T + 188 name the implicit 4-level and 5-level colour cubes.
constexpr int32_t kNumImplicitColours = 64 + 125;
// Indices -1 .. -143 name the rows of the fixed delta table.
constexpr int32_t kNumDeltaTableIndices = 143;
// The largest colour and delta counts the transform's fields can carry.
constexpr uint32_t kMaxCodedColours = 5376 + 65535;
constexpr uint32_t kMaxCodedDeltas = 1281 + 65535;
// Lossy palettes keep at most this many stored deltas.
constexpr size_t kMaxLossyDeltas = 128;

// Colours of n channels in insertion order, found through an open-addressing
// table; colours compare as whole vectors.
class ColourSet {
 public:
  explicit ColourSet(size_t n) : n_(n), slots_(64, 0) {}

  size_t size() const { return count_; }
  const int32_t* colour(size_t i) const { return &colours_[i * n_]; }

  // The index of `colour`, or -1.
  int64_t Find(const int32_t* colour) const {
    const size_t mask = slots_.size() - 1;
    for (size_t slot = Hash(colour) & mask;; slot = (slot + 1) & mask) {
      const uint32_t entry = slots_[slot];
      if (entry == 0) return -1;
      if (std::equal(colour, colour + n_, this->colour(entry - 1))) return entry - 1;
    }
  }

  // Appends a colour that is not in the set yet.
  size_t Add(const int32_t* colour) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    colours_.insert(colours_.end(), colour, colour + n_);
    Insert(count_);
    return count_++;
  }

 private:
  uint64_t Hash(const int32_t* colour) const {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (size_t c = 0; c < n_; ++c) {
      h = (h ^ static_cast<uint32_t>(colour[c])) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 29;
    }
    return h;
  }
  void Insert(size_t index) {
    const size_t mask = slots_.size() - 1;
    size_t slot = Hash(colour(index)) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<uint32_t>(index + 1);
  }
  void Grow() {
    slots_.assign(slots_.size() * 2, 0);
    for (size_t i = 0; i < count_; ++i) Insert(i);
  }

  size_t n_;
  size_t count_ = 0;
  std::vector<int32_t> colours_;
  std::vector<uint32_t> slots_;
};

// What the dry run of a lossy palette records for the real run: per pixel
// the error it left and the cost of its choice.
struct LossyPaletteContext {
  bool apply = false;
  std::vector<int32_t> errors[3];
  std::vector<double> costs;
};

// The colour distance the lossy search minimises: weighted squared channel
// differences plus a luma-like term, with extra weight where the pair is
// bright in a channel.
double ColourDistance(const double* t, const double* c, size_t n) {
  double e[64];
  double y[64];
  const size_t m = std::min<size_t>(n, 64);
  for (size_t i = 0; i < m; ++i) {
    e[i] = i == 0 ? 3 : (i == 1 ? 5 : 2);
    y[i] = i == 0 ? 3 : (i == 1 ? 5 : 1);
  }
  if (m >= 3) {
    const double mean = 0.40333334 * (t[0] + c[0] + t[1] + c[1] + t[2] + c[2]);
    static constexpr double kBoost[3] = {1.15, 1.15, 1.12};
    for (size_t i = 0; i < 3; ++i) {
      if (mean <= t[i] + c[i]) e[i] += kBoost[i];
    }
    if (1.22 * mean > t[2] + c[2]) e[2] -= 0.5;
  }
  double sum = 0, ty = 0, cy = 0;
  for (size_t i = 0; i < m; ++i) {
    const double d = e[i] * (t[i] - c[i]);
    sum += d * d;
    ty += y[i] * t[i];
    cy += y[i] * c[i];
  }
  return 4 * sum + (ty - cy) * (ty - cy);
}

// Sort key of a stored colour: brightness-like, frequent colours first.
double PaletteColourKey(const int32_t* colour, size_t n, uint64_t frequency, uint64_t threshold) {
  double key = 0.299 * colour[0] + 0.587 * colour[1] + 0.114 * colour[2] + 0.1;
  if (n > 3) key *= colour[3] + 1.0;
  return frequency > threshold ? -key : key;
}

int64_t RoundHalfAway(double v) { return static_cast<int64_t>(v < 0 ? v - 0.5 : v + 0.5); }

inline int32_t Low32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// Exact palette of one channel: its distinct values in increasing order.
Status SingleChannelPalette(ModularImage* image, PaletteRequest* request) {
  ModularChannel& channel = image->channels[request->first];
  const size_t w = channel.w, h = channel.h;
  const uint32_t limit = request->colour_limit;
  int32_t lo = std::numeric_limits<int32_t>::max(), hi = std::numeric_limits<int32_t>::min();
  for (size_t y = 0; y < h; ++y) {
    const int32_t* row = channel.Row(y);
    for (size_t x = 0; x < w; ++x) {
      lo = std::min(lo, row[x]);
      hi = std::max(hi, row[x]);
    }
  }
  std::vector<int32_t> values;
  const int64_t range = int64_t{hi} - lo + 1;
  std::vector<int32_t> table;  // value - lo -> index + 1 (0: absent)
  if (range > 65536) {
    std::set<int32_t> seen;
    for (size_t y = 0; y < h; ++y) {
      const int32_t* row = channel.Row(y);
      for (size_t x = 0; x < w; ++x) {
        if (seen.count(row[x]) != 0) continue;
        if (seen.size() >= limit) return VOG_FAILURE("more than %u values", limit);
        seen.insert(row[x]);
      }
    }
    values.assign(seen.begin(), seen.end());
  } else {
    table.assign(static_cast<size_t>(range), 0);
    size_t count = 0;
    for (size_t y = 0; y < h; ++y) {
      const int32_t* row = channel.Row(y);
      for (size_t x = 0; x < w; ++x) {
        int32_t& entry = table[static_cast<size_t>(int64_t{row[x]} - lo)];
        if (entry != 0) continue;
        if (count >= limit) return VOG_FAILURE("more than %u values", limit);
        entry = 1;
        ++count;
      }
    }
    for (size_t i = 0; i < table.size(); ++i) {
      if (table[i] != 0) {
        table[i] = static_cast<int32_t>(values.size() + 1);
        values.push_back(static_cast<int32_t>(lo + static_cast<int64_t>(i)));
      }
    }
  }
  if (values.size() > kMaxCodedColours) return VOG_FAILURE("%zu palette values", values.size());
  VOG_ASSIGN_OR_RETURN(ModularChannel palette,
                       CreateModularChannel(image->memory_manager, values.size(), 1, -1, -1));
  std::copy(values.begin(), values.end(), palette.Row(0));
  for (size_t y = 0; y < h; ++y) {
    int32_t* row = channel.Row(y);
    for (size_t x = 0; x < w; ++x) {
      if (!table.empty()) {
        row[x] = table[static_cast<size_t>(int64_t{row[x]} - lo)] - 1;
      } else {
        row[x] = static_cast<int32_t>(std::lower_bound(values.begin(), values.end(), row[x]) -
                                      values.begin());
      }
    }
  }
  image->channels.insert(image->channels.begin(), std::move(palette));
  image->nb_meta_channels += 1;
  request->colour_limit = static_cast<uint32_t>(values.size());
  request->delta_count = 0;
  request->predictor = kPredictZero;
  return STATUS_OK;
}

// The stored deltas of a lossy palette from the dry run's records: errors
// grouped into buckets, the heaviest buckets (by cost and distance) kept.
std::vector<std::array<int32_t, 3>> DeltasFromRecords(const LossyPaletteContext& context,
                                                      int32_t bit_depth, size_t pixels) {
  std::vector<std::array<int32_t, 3>> deltas;
  const int64_t q = int64_t{3} << std::max(0, bit_depth - 8);
  std::map<std::array<int64_t, 3>, double> buckets;
  for (size_t i = 0; i < context.costs.size(); ++i) {
    std::array<int64_t, 3> bucket;
    for (size_t c = 0; c < 3; ++c) bucket[c] = RoundedDiv(context.errors[c][i], q);
    if (bucket[0] == 0 && bucket[1] == 0 && bucket[2] == 0) continue;
    buckets[bucket] += pow(std::max(0.0, context.costs[i]), 0.25);
  }
  std::vector<std::pair<double, std::array<int64_t, 3>>> weighted;
  for (const auto& entry : buckets) {
    const double zero[3] = {0, 0, 0};
    const double colour[3] = {static_cast<double>(entry.first[0]),
                              static_cast<double>(entry.first[1]),
                              static_cast<double>(entry.first[2])};
    const double weight = entry.second * (sqrt(ColourDistance(zero, colour, 3)) + 1) /
                          static_cast<double>(pixels);
    weighted.emplace_back(weight, entry.first);
  }
  // Heaviest first; equal weights keep the bucket order.
  std::stable_sort(weighted.begin(), weighted.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& entry : weighted) {
    if (entry.first < 17 || deltas.size() >= kMaxLossyDeltas) break;
    deltas.push_back({Low32(entry.second[0] * q), Low32(entry.second[1] * q),
                      Low32(entry.second[2] * q)});
  }
  return deltas;
}

// The lossy choice of every pixel's index, over a reconstruction of the
// channels (what the decoder rebuilds from the indices) with error
// diffusion. In the dry run (a context that is not applying) the targets
// carry no diffused error and each pixel's error and cost are recorded
// instead.
class LossyIndexChooser {
 public:
  LossyIndexChooser(const ModularImage& image, size_t first, size_t n,
                    const ModularChannel& palette, int32_t num_deltas, int32_t total,
                    uint32_t predictor, LossyPaletteContext* lossy)
      : image_(image),
        first_(first),
        n_(n),
        w_(image.channels[first].w),
        h_(image.channels[first].h),
        palette_rows_(palette.Row(0)),
        palette_stride_(palette.stride()),
        num_deltas_(num_deltas),
        total_(total),
        predictor_(predictor),
        lossy_(*lossy),
        apply_(lossy->apply),
        bit_depth_(image.bitdepth),
        s_(std::min(bit_depth_, 24)),
        scale_(32.0 / pow(4.0, std::max(0, s_ - 8))),
        max_value_((int64_t{1} << bit_depth_) - 1),
        half_(int64_t{1} << (s_ - 1)),
        full_((int64_t{1} << s_) - 1),
        cube_low_(int64_t{1} << std::max(0, s_ - 3)),
        stride_(w_ + 4),
        errors_(3 * n * stride_, 0.0f),
        target_(n),
        best_target_(n),
        candidate_(n),
        best_colour_(n),
        target75_(n),
        prediction_(n) {}

  // Fills `indices`; `uses_deltas` tells whether any pixel took a delta
  // entry.
  Status Run(ModularChannel* indices, bool* uses_deltas) {
    for (size_t c = 0; c < n_; ++c) {
      const ModularChannel& source = image_.channels[first_ + c];
      VOG_ASSIGN_OR_RETURN(ModularChannel copy,
                           CreateModularChannel(image_.memory_manager, w_, h_, source.hshift,
                                                source.vshift));
      VOG_RETURN_IF_ERROR(CopyPlane(source.plane, &copy.plane));
      recon_.push_back(std::move(copy));
    }
    if (!apply_) {
      for (size_t c = 0; c < 3; ++c) lossy_.errors[c].assign(w_ * h_, 0);
      lossy_.costs.assign(w_ * h_, 0.0);
    }
    *uses_deltas = false;
    for (size_t y = 0; y < h_; ++y) {
      int32_t* out = indices->Row(y);
      for (size_t x = 0; x < w_; ++x) {
        const int32_t index = ChooseIndex(x, y);
        out[x] = index;
        *uses_deltas |= index < num_deltas_;
        for (size_t c = 0; c < n_; ++c) {
          recon_[c].Row(y)[x] = static_cast<int32_t>(static_cast<int64_t>(best_colour_[c]));
        }
        if (!apply_) {
          RecordDryRun(x, y);
          continue;
        }
        DiffuseError(x);
      }
      if (apply_) NextErrorRow();
    }
    return STATUS_OK;
  }

 private:
  // Strengths of the diffused error in the two targets each pixel tries.
  static constexpr float kStrengths[2] = {0.55f, 0.75f};
  // Where errors wait that an opposite error may cancel.
  static constexpr int kSpread[11][2] = {{0, 1},  {1, 0}, {2, 0},  {-1, 1}, {1, 1}, {0, 2},
                                         {-2, 1}, {2, 1}, {-1, 2}, {1, 2},  {-2, 2}};

  // Three error rows per channel, two columns of margin on each side.
  float& ErrorAt(size_t row, size_t c, size_t x_plus_2) {
    return errors_[(row * n_ + c) * stride_ + x_plus_2];
  }

  // The index of the lowest cost over both targets (the first on ties):
  // every delta and stored entry, then the two implicit cubes' nearest
  // colours. Leaves its colour in best_colour_.
  int32_t ChooseIndex(size_t x, size_t y) {
    for (size_t c = 0; c < n_; ++c) {
      const ModularChannel& rc = recon_[c];
      prediction_[c] = PredictOne(w_, rc.Row(y) + x, static_cast<intptr_t>(rc.stride()), x, y,
                                  predictor_);
    }
    best_cost_ = std::numeric_limits<double>::infinity();
    best_index_ = 0;
    for (float strength : kStrengths) {
      const double weight = apply_ ? strength : 0.0;
      for (size_t c = 0; c < n_; ++c) {
        target_[c] = image_.channels[first_ + c].Row(y)[x] + weight * ErrorAt(0, c, x + 2);
      }
      if (strength == kStrengths[1]) target75_ = target_;
      for (int32_t index = -kNumDeltaTableIndices; index < total_; ++index) Consider(index);
      int64_t small = 0, large = 0, p4 = 1, p5 = 1;
      for (size_t c = 0; c < std::min<size_t>(n_, 3); ++c) {
        const int64_t v = std::min(max_value_, std::max<int64_t>(0, RoundHalfAway(target_[c])));
        small += std::min<int64_t>(3, (half_ + 4 * std::max<int64_t>(0, v - cube_low_)) / full_) * p4;
        large += ((half_ + 4 * v) / full_) * p5;
        p4 *= 4;
        p5 *= 5;
      }
      Consider(total_ + static_cast<int32_t>(small));
      Consider(total_ + 64 + static_cast<int32_t>(large));
    }
    return best_index_;
  }

  // The cost of `index` for the current target: a penalty by kind of
  // entry plus the colour distance.
  void Consider(int32_t index) {
    for (size_t c = 0; c < n_; ++c) {
      int64_t v =
          ComputePaletteEntryValue(palette_rows_, index, c, total_, palette_stride_, s_);
      if (index < num_deltas_) v = Low32(v + prediction_[c]);
      candidate_[c] = static_cast<double>(v);
    }
    double penalty;
    if (index == -1) {
      penalty = -124;
    } else if (index < 0) {
      penalty = -2.0 * index;
    } else if (index < num_deltas_) {
      penalty = 250;
    } else if (index < total_) {
      penalty = 150;
    } else if (index < total_ + 64) {
      penalty = 70;
    } else {
      penalty = 256;
    }
    const double cost = penalty + scale_ * ColourDistance(target_.data(), candidate_.data(), n_);
    if (cost < best_cost_) {
      best_cost_ = cost;
      best_index_ = index;
      best_colour_ = candidate_;
      best_target_ = target_;
    }
  }

  void RecordDryRun(size_t x, size_t y) {
    for (size_t c = 0; c < 3 && c < n_; ++c) {
      lossy_.errors[c][y * w_ + x] = static_cast<int32_t>(best_target_[c] - best_colour_[c]);
    }
    lossy_.costs[y * w_ + x] = best_cost_;
  }

  // Spreads what the choice left of the stronger target: first it cancels
  // waiting errors of the opposite sign, then, limited in size, it goes to
  // the pixels ahead in fourteenths.
  void DiffuseError(size_t x) {
    double norm = 0;
    std::vector<double> err(n_);
    for (size_t c = 0; c < n_; ++c) {
      err[c] = target75_[c] - best_colour_[c];
      norm += err[c] * err[c];
    }
    norm = sqrt(norm);
    for (size_t c = 0; c < n_; ++c) {
      double waiting = 0;
      auto for_opposite = [&](auto&& fn) {
        for (const auto& d : kSpread) {
          const int64_t px = static_cast<int64_t>(x) + d[0];
          if (px < -2 || px >= static_cast<int64_t>(w_) + 2) continue;
          float& e = ErrorAt(static_cast<size_t>(d[1]), c, static_cast<size_t>(px + 2));
          if ((e < 0 && err[c] > 0) || (e > 0 && err[c] < 0)) fn(e);
        }
      };
      for_opposite([&](float& e) { waiting += e; });
      const double f = std::min(1.0, fabs(err[c]) / (fabs(waiting) + 0.001));
      for_opposite([&](float& e) { e = static_cast<float>(e * (1 - f)); });
      err[c] += f * waiting;
    }
    const double limit_norm = 38.0 * static_cast<double>(int64_t{1} << std::max(0, s_ - 8));
    const double shrink = norm > 0 ? std::min(1.0, limit_norm / norm) : 1.0;
    for (size_t c = 0; c < n_; ++c) {
      const float e = static_cast<float>(err[c] * shrink / 14);
      ErrorAt(0, c, x + 3) += 2 * e;
      ErrorAt(0, c, x + 4) += e;
      ErrorAt(1, c, x) += 2 * e;
      for (size_t k = 1; k <= 4; ++k) ErrorAt(1, c, x + k) += e;
      for (size_t k = 0; k <= 4; ++k) ErrorAt(2, c, x + k) += e;
    }
  }

  // The error rows move up by one; the new last row starts empty.
  void NextErrorRow() {
    for (size_t c = 0; c < n_; ++c) {
      std::copy(&ErrorAt(1, c, 0), &ErrorAt(1, c, 0) + stride_, &ErrorAt(0, c, 0));
      std::copy(&ErrorAt(2, c, 0), &ErrorAt(2, c, 0) + stride_, &ErrorAt(1, c, 0));
      std::fill(&ErrorAt(2, c, 0), &ErrorAt(2, c, 0) + stride_, 0.0f);
    }
  }

  const ModularImage& image_;
  const size_t first_, n_, w_, h_;
  const int32_t* palette_rows_;
  const size_t palette_stride_;
  const int32_t num_deltas_, total_;
  const uint32_t predictor_;
  LossyPaletteContext& lossy_;
  const bool apply_;
  const int32_t bit_depth_;
  // The bit depth the implicit colours and the cost scale are made for.
  const int32_t s_;
  const double scale_;
  const int64_t max_value_, half_, full_, cube_low_;
  const size_t stride_;
  std::vector<float> errors_;
  std::vector<ModularChannel> recon_;
  std::vector<double> target_, best_target_, candidate_, best_colour_, target75_;
  std::vector<int64_t> prediction_;
  double best_cost_ = 0;
  int32_t best_index_ = 0;
};

// One run of the palette search over channels first .. last, step by step;
// with a lossy context that is not applying, the image is left as it is.
class PaletteSearch {
 public:
  PaletteSearch(ModularImage* image, PaletteRequest* request, LossyPaletteContext* lossy)
      : image_(*image),
        request_(*request),
        lossy_(lossy),
        first_(request->first),
        n_(request->last - request->first + 1),
        w_(image->channels[request->first].w),
        h_(image->channels[request->first].h),
        entry_depth_(std::min(image->bitdepth, 24)),
        limit_(request->colour_limit),
        apply_(lossy == nullptr || lossy->apply),
        palette_(n_),
        implicit_(n_),
        colour_(n_) {}

  Status Run() {
    if (lossy_ != nullptr && request_.predictor == kPredictWeighted) {
      // The decoder updates the weighted predictor only on delta pixels; the
      // search, which predicts every pixel, cannot follow that.
      return VOG_FAILURE("lossy palette with the weighted predictor");
    }
    // Stored deltas (lossy real run) come first in the palette.
    if (lossy_ != nullptr && apply_) deltas_ = DeltasFromRecords(*lossy_, image_.bitdepth, w_ * h_);
    num_deltas_ = static_cast<uint32_t>(deltas_.size());
    if (lossy_ != nullptr && w_ > 2 && h_ > 2) AddFrequentFlatColours();
    ListImplicitColours();
    VOG_RETURN_IF_ERROR(ScanColours());
    StoreFrequentImplicitColours();
    VOG_RETURN_IF_ERROR(MakePaletteChannel());
    // Indices, in a channel of their own until the palette is applied.
    const ModularChannel& base = image_.channels[first_];
    VOG_ASSIGN_OR_RETURN(ModularChannel indices, CreateModularChannel(image_.memory_manager, w_,
                                                                      h_, base.hshift,
                                                                      base.vshift));
    bool uses_deltas = false;
    if (lossy_ == nullptr) {
      VOG_RETURN_IF_ERROR(ChooseExactIndices(&indices));
    } else {
      LossyIndexChooser chooser(image_, first_, n_, palette_channel_,
                                static_cast<int32_t>(num_deltas_), total_, request_.predictor,
                                lossy_);
      VOG_RETURN_IF_ERROR(chooser.Run(&indices, &uses_deltas));
    }
    if (!uses_deltas) request_.predictor = kPredictZero;
    if (!apply_) return STATUS_OK;
    Apply(std::move(indices));
    return STATUS_OK;
  }

 private:
  void Load(size_t x, size_t y, int32_t* colour) const {
    for (size_t c = 0; c < n_; ++c) colour[c] = image_.channels[first_ + c].Row(y)[x];
  }

  // Colours of flat interior pixels (all four neighbours alike) that are
  // frequent enough become palette colours, in increasing colour order.
  void AddFrequentFlatColours() {
    ColourSet flat(n_);
    std::vector<uint64_t> flat_count;
    std::vector<int32_t> other(n_);
    for (size_t y = 1; y + 1 < h_; ++y) {
      for (size_t x = 1; x + 1 < w_; ++x) {
        Load(x, y, colour_.data());
        bool same = true;
        const size_t nx[4] = {x + 1, x - 1, x, x};
        const size_t ny[4] = {y, y, y + 1, y - 1};
        for (size_t k = 0; k < 4 && same; ++k) {
          Load(nx[k], ny[k], other.data());
          same = other == colour_;
        }
        if (!same) continue;
        const int64_t found = flat.Find(colour_.data());
        if (found >= 0) {
          ++flat_count[static_cast<size_t>(found)];
        } else {
          flat.Add(colour_.data());
          flat_count.push_back(1);
        }
      }
    }
    const uint64_t min_count = static_cast<uint64_t>(0.01 * static_cast<double>(w_ * h_) + 5);
    std::vector<std::vector<int32_t>> frequent;
    for (size_t i = 0; i < flat.size(); ++i) {
      if (flat_count[i] > min_count) frequent.emplace_back(flat.colour(i), flat.colour(i) + n_);
    }
    std::sort(frequent.begin(), frequent.end());
    for (const std::vector<int32_t>& c : frequent) {
      palette_.Add(c.data());
      frequency_.push_back(0);
    }
  }

  // The implicit colours, as a palette with no stored entries defines them.
  void ListImplicitColours() {
    for (int32_t j = 0; j < kNumImplicitColours; ++j) {
      for (size_t c = 0; c < n_; ++c) {
        colour_[c] = ComputePaletteEntryValue(nullptr, j, c, 0, 0, entry_depth_);
      }
      if (implicit_.Find(colour_.data()) < 0) {
        implicit_.Add(colour_.data());
        implicit_index_.push_back(j);
      }
    }
    implicit_frequency_.assign(kNumImplicitColours, 0);
  }

  // Exact scan in raster order: colours not yet seen are counted as
  // implicit or appended; a lossy palette stops collecting at the limit,
  // an exact one fails past it, or with a single colour.
  Status ScanColours() {
    bool scanning = true;
    for (size_t y = 0; y < h_ && scanning; ++y) {
      for (size_t x = 0; x < w_; ++x) {
        if (lossy_ != nullptr && palette_.size() >= limit_) {
          scanning = false;
          break;
        }
        Load(x, y, colour_.data());
        const int64_t found = palette_.Find(colour_.data());
        if (found >= 0) {
          ++frequency_[static_cast<size_t>(found)];
          continue;
        }
        const int64_t cube = implicit_.Find(colour_.data());
        if (cube >= 0) {
          ++implicit_frequency_[implicit_index_[static_cast<size_t>(cube)]];
          continue;
        }
        if (palette_.size() >= limit_) {
          if (lossy_ == nullptr) return VOG_FAILURE("more than %u colours", limit_);
          scanning = false;
          break;
        }
        palette_.Add(colour_.data());
        frequency_.push_back(1);
      }
    }
    if (lossy_ == nullptr) {
      size_t implicit_seen = 0;
      for (uint64_t f : implicit_frequency_) implicit_seen += f != 0;
      if (palette_.size() + implicit_seen <= 1) return VOG_FAILURE("a single colour");
    }
    return STATUS_OK;
  }

  // Frequent implicit colours are cheaper stored.
  void StoreFrequentImplicitColours() {
    for (int32_t j = 0; j < kNumImplicitColours; ++j) {
      if (implicit_frequency_[j] <= 10) continue;
      for (size_t c = 0; c < n_; ++c) {
        colour_[c] = ComputePaletteEntryValue(nullptr, j, c, 0, 0, entry_depth_);
      }
      if (palette_.Find(colour_.data()) >= 0) continue;
      palette_.Add(colour_.data());
      frequency_.push_back(implicit_frequency_[j]);
    }
  }

  // The palette meta channel: the deltas, then the colours in their order
  // (first appearance, or by key for three or more channels).
  Status MakePaletteChannel() {
    const size_t num_colours = palette_.size();
    if (num_colours > kMaxCodedColours || num_deltas_ > kMaxCodedDeltas) {
      return VOG_FAILURE("palette of %zu colours", num_colours);
    }
    total_ = static_cast<int32_t>(num_deltas_ + num_colours);
    std::vector<size_t> order(num_colours);
    for (size_t i = 0; i < num_colours; ++i) order[i] = i;
    if (request_.ordered && n_ >= 3) {
      std::vector<double> keys(num_colours);
      for (size_t i = 0; i < num_colours; ++i) {
        keys[i] = PaletteColourKey(palette_.colour(i), n_, frequency_[i], 4);
      }
      std::stable_sort(order.begin(), order.end(),
                       [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    }
    position_.resize(num_colours);
    for (size_t k = 0; k < num_colours; ++k) {
      position_[order[k]] = static_cast<int32_t>(num_deltas_ + k);
    }
    VOG_ASSIGN_OR_RETURN(palette_channel_,
                         CreateModularChannel(image_.memory_manager, static_cast<uint64_t>(total_),
                                              n_, -1, -1));
    for (size_t c = 0; c < n_; ++c) {
      int32_t* row = palette_channel_.Row(c);
      for (uint32_t k = 0; k < num_deltas_; ++k) row[k] = c < 3 ? deltas_[k][c] : 0;
      for (size_t k = 0; k < num_colours; ++k) row[num_deltas_ + k] = palette_.colour(order[k])[c];
    }
    return STATUS_OK;
  }

  // Every pixel takes its colour's position, or its implicit colour's index.
  Status ChooseExactIndices(ModularChannel* indices) {
    for (size_t y = 0; y < h_; ++y) {
      int32_t* out = indices->Row(y);
      for (size_t x = 0; x < w_; ++x) {
        Load(x, y, colour_.data());
        const int64_t found = palette_.Find(colour_.data());
        if (found >= 0) {
          out[x] = position_[static_cast<size_t>(found)];
          continue;
        }
        const int64_t cube = implicit_.Find(colour_.data());
        VOG_ENSURE(cube >= 0);
        out[x] = total_ + implicit_index_[static_cast<size_t>(cube)];
      }
    }
    return STATUS_OK;
  }

  // The first channel holds the indices, the others go, and the palette
  // comes in front as a meta channel.
  void Apply(ModularChannel indices) {
    std::vector<ModularChannel>& channels = image_.channels;
    channels[first_] = std::move(indices);
    channels.erase(channels.begin() + first_ + 1, channels.begin() + request_.last + 1);
    channels.insert(channels.begin(), std::move(palette_channel_));
    image_.nb_meta_channels += 1;
    request_.colour_limit = static_cast<uint32_t>(palette_.size());
    request_.delta_count = num_deltas_;
  }

  ModularImage& image_;
  PaletteRequest& request_;
  LossyPaletteContext* lossy_;
  const size_t first_, n_, w_, h_;
  const int32_t entry_depth_;
  const uint32_t limit_;
  const bool apply_;

  std::vector<std::array<int32_t, 3>> deltas_;
  uint32_t num_deltas_ = 0;
  // The stored colours and how often each occurs.
  ColourSet palette_;
  std::vector<uint64_t> frequency_;
  // The implicit colours, each set entry's cube index, and how often each
  // cube index occurs.
  ColourSet implicit_;
  std::vector<int32_t> implicit_index_;
  std::vector<uint64_t> implicit_frequency_;
  // Deltas and colours together.
  int32_t total_ = 0;
  // Per stored colour, its column in the palette channel.
  std::vector<int32_t> position_;
  ModularChannel palette_channel_;
  std::vector<int32_t> colour_;
};

Status SearchPalette(ModularImage* image, PaletteRequest* request,
                     const WeightedPredictorHeader& /*wp_header*/, LossyPaletteContext* lossy) {
  PaletteSearch search(image, request, lossy);
  return search.Run();
}

}  // namespace

int64_t RoundedDiv(int64_t a, int64_t b) {
  if (b == 0) return 0;
  if (b == -1) return -a;
  if (a < 0) return -RoundedDiv(-a, b);
  return (a + b / 2) / b;
}

Status TryPalette(ModularImage* image, PaletteRequest* request,
                  const WeightedPredictorHeader& wp_header) {
  const size_t first = request->first, last = request->last;
  VOG_RETURN_IF_ERROR(CheckEqualChannelSizes(*image, first, last));
  if (first < image->nb_meta_channels) return VOG_FAILURE("palette of a meta channel");
  if (image->bitdepth > 31) return VOG_FAILURE("palette at bit depth %d", image->bitdepth);
  if (!request->lossy && request->colour_limit <= 1) return VOG_FAILURE("colour limit <= 1");
  const ModularChannel& channel = image->channels[first];
  if (channel.w == 0 || channel.h == 0) return VOG_FAILURE("palette of an empty channel");
  if (!request->lossy) {
    if (first == last) return SingleChannelPalette(image, request);
    return SearchPalette(image, request, wp_header, nullptr);
  }
  LossyPaletteContext context;
  if (image->bitdepth >= 8) {
    // The dry run only records what each pixel would cost.
    PaletteRequest dry = *request;
    context.apply = false;
    VOG_RETURN_IF_ERROR(SearchPalette(image, &dry, wp_header, &context));
    request->predictor = dry.predictor;
  }
  context.apply = true;
  return SearchPalette(image, request, wp_header, &context);
}

}  // namespace vog
