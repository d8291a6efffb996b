// Forward palette: the exact palette of distinct colours, the single-channel
// compaction and the lossy palette with its dry run and error diffusion.
#include "encode_entropy/forward_palette.h"

#include <math.h>

#include <algorithm>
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

// One run of the palette search over channels first .. last; with a lossy
// context that is not applying, the image is left as it is.
Status SearchPalette(ModularImage* image, PaletteRequest* request,
                     const WeightedPredictorHeader& /*wp_header*/, LossyPaletteContext* lossy) {
  const size_t first = request->first, last = request->last;
  const size_t n = last - first + 1;
  const bool apply = lossy == nullptr || lossy->apply;
  const ModularChannel& base = image->channels[first];
  const size_t w = base.w, h = base.h;
  const int32_t bit_depth = image->bitdepth;
  const int32_t entry_depth = std::min(bit_depth, 24);
  const uint32_t limit = request->colour_limit;
  if (lossy != nullptr && request->predictor == kPredictWeighted) {
    // The decoder updates the weighted predictor only on delta pixels; the
    // search, which predicts every pixel, cannot follow that.
    return VOG_FAILURE("lossy palette with the weighted predictor");
  }

  auto load = [&](size_t x, size_t y, int32_t* colour) {
    for (size_t c = 0; c < n; ++c) colour[c] = image->channels[first + c].Row(y)[x];
  };
  std::vector<int32_t> colour(n);

  // Stored deltas (lossy real run) come first in the palette.
  std::vector<std::array<int32_t, 3>> deltas;
  if (lossy != nullptr && apply) deltas = DeltasFromRecords(*lossy, bit_depth, w * h);
  const uint32_t num_deltas = static_cast<uint32_t>(deltas.size());

  ColourSet palette(n);
  std::vector<uint64_t> frequency;
  if (lossy != nullptr && w > 2 && h > 2) {
    // Colours of flat interior pixels (all four neighbours alike) that are
    // frequent enough become palette colours, in increasing colour order.
    ColourSet flat(n);
    std::vector<uint64_t> flat_count;
    std::vector<int32_t> other(n);
    for (size_t y = 1; y + 1 < h; ++y) {
      for (size_t x = 1; x + 1 < w; ++x) {
        load(x, y, colour.data());
        bool same = true;
        const size_t nx[4] = {x + 1, x - 1, x, x};
        const size_t ny[4] = {y, y, y + 1, y - 1};
        for (size_t k = 0; k < 4 && same; ++k) {
          load(nx[k], ny[k], other.data());
          same = other == colour;
        }
        if (!same) continue;
        const int64_t found = flat.Find(colour.data());
        if (found >= 0) {
          ++flat_count[static_cast<size_t>(found)];
        } else {
          flat.Add(colour.data());
          flat_count.push_back(1);
        }
      }
    }
    const uint64_t min_count = static_cast<uint64_t>(0.01 * static_cast<double>(w * h) + 5);
    std::vector<std::vector<int32_t>> frequent;
    for (size_t i = 0; i < flat.size(); ++i) {
      if (flat_count[i] > min_count) frequent.emplace_back(flat.colour(i), flat.colour(i) + n);
    }
    std::sort(frequent.begin(), frequent.end());
    for (const std::vector<int32_t>& c : frequent) {
      palette.Add(c.data());
      frequency.push_back(0);
    }
  }

  // The implicit colours, as a palette with no stored entries defines them.
  ColourSet implicit(n);
  std::vector<int32_t> implicit_index;  // implicit set entry -> cube index j
  for (int32_t j = 0; j < kNumImplicitColours; ++j) {
    for (size_t c = 0; c < n; ++c) {
      colour[c] = ComputePaletteEntryValue(nullptr, j, c, 0, 0, entry_depth);
    }
    if (implicit.Find(colour.data()) < 0) {
      implicit.Add(colour.data());
      implicit_index.push_back(j);
    }
  }
  std::vector<uint64_t> implicit_frequency(kNumImplicitColours, 0);

  // Exact scan in raster order; a lossy palette stops collecting at the limit.
  bool scanning = true;
  for (size_t y = 0; y < h && scanning; ++y) {
    for (size_t x = 0; x < w; ++x) {
      if (lossy != nullptr && palette.size() >= limit) {
        scanning = false;
        break;
      }
      load(x, y, colour.data());
      const int64_t found = palette.Find(colour.data());
      if (found >= 0) {
        ++frequency[static_cast<size_t>(found)];
        continue;
      }
      const int64_t cube = implicit.Find(colour.data());
      if (cube >= 0) {
        ++implicit_frequency[implicit_index[static_cast<size_t>(cube)]];
        continue;
      }
      if (palette.size() >= limit) {
        if (lossy == nullptr) return VOG_FAILURE("more than %u colours", limit);
        scanning = false;
        break;
      }
      palette.Add(colour.data());
      frequency.push_back(1);
    }
  }
  if (lossy == nullptr) {
    size_t implicit_seen = 0;
    for (uint64_t f : implicit_frequency) implicit_seen += f != 0;
    if (palette.size() + implicit_seen <= 1) return VOG_FAILURE("a single colour");
  }
  // Frequent implicit colours are cheaper stored.
  std::vector<bool> implicit_stored(kNumImplicitColours, false);
  for (int32_t j = 0; j < kNumImplicitColours; ++j) {
    if (implicit_frequency[j] <= 10) continue;
    for (size_t c = 0; c < n; ++c) {
      colour[c] = ComputePaletteEntryValue(nullptr, j, c, 0, 0, entry_depth);
    }
    if (palette.Find(colour.data()) >= 0) continue;
    palette.Add(colour.data());
    frequency.push_back(implicit_frequency[j]);
    implicit_stored[j] = true;
  }
  const size_t num_colours = palette.size();
  if (num_colours > kMaxCodedColours || num_deltas > kMaxCodedDeltas) {
    return VOG_FAILURE("palette of %zu colours", num_colours);
  }
  const int32_t total = static_cast<int32_t>(num_deltas + num_colours);

  // Colour order: first appearance, or by key for three or more channels.
  std::vector<size_t> order(num_colours);
  for (size_t i = 0; i < num_colours; ++i) order[i] = i;
  if (request->ordered && n >= 3) {
    std::vector<double> keys(num_colours);
    for (size_t i = 0; i < num_colours; ++i) {
      keys[i] = PaletteColourKey(palette.colour(i), n, frequency[i], 4);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  }
  std::vector<int32_t> position(num_colours);
  for (size_t k = 0; k < num_colours; ++k) position[order[k]] = static_cast<int32_t>(num_deltas + k);

  VOG_ASSIGN_OR_RETURN(ModularChannel palette_channel,
                       CreateModularChannel(image->memory_manager, static_cast<uint64_t>(total),
                                            n, -1, -1));
  for (size_t c = 0; c < n; ++c) {
    int32_t* row = palette_channel.Row(c);
    for (uint32_t k = 0; k < num_deltas; ++k) row[k] = c < 3 ? deltas[k][c] : 0;
    for (size_t k = 0; k < num_colours; ++k) row[num_deltas + k] = palette.colour(order[k])[c];
  }

  // Indices, in a channel of their own until the palette is applied.
  VOG_ASSIGN_OR_RETURN(ModularChannel indices, CreateModularChannel(image->memory_manager, w, h,
                                                                    base.hshift, base.vshift));
  bool uses_deltas = false;
  if (lossy == nullptr) {
    for (size_t y = 0; y < h; ++y) {
      int32_t* out = indices.Row(y);
      for (size_t x = 0; x < w; ++x) {
        load(x, y, colour.data());
        const int64_t found = palette.Find(colour.data());
        if (found >= 0) {
          out[x] = position[static_cast<size_t>(found)];
          continue;
        }
        const int64_t cube = implicit.Find(colour.data());
        VOG_ENSURE(cube >= 0);
        out[x] = total + implicit_index[static_cast<size_t>(cube)];
      }
    }
  } else {
    // Lossy index choice with error diffusion over a reconstruction of the
    // channels, which is what the decoder rebuilds from the indices.
    std::vector<ModularChannel> recon;
    for (size_t c = 0; c < n; ++c) {
      const ModularChannel& source = image->channels[first + c];
      VOG_ASSIGN_OR_RETURN(ModularChannel copy,
                           CreateModularChannel(image->memory_manager, w, h, source.hshift,
                                                source.vshift));
      VOG_RETURN_IF_ERROR(CopyPlane(source.plane, &copy.plane));
      recon.push_back(std::move(copy));
    }
    const int32_t s = std::min(bit_depth, 24);
    const double scale = 32.0 / pow(4.0, std::max(0, s - 8));
    const int64_t max_value = (int64_t{1} << bit_depth) - 1;
    const int64_t half = int64_t{1} << (s - 1);
    const int64_t full = (int64_t{1} << s) - 1;
    const int64_t cube_low = int64_t{1} << std::max(0, s - 3);
    // Three error rows per channel, two columns of margin on each side.
    const size_t stride = w + 4;
    std::vector<float> errors(3 * n * stride, 0.0f);
    auto error_at = [&](size_t row, size_t c, size_t x_plus_2) -> float& {
      return errors[(row * n + c) * stride + x_plus_2];
    };
    if (!apply) {
      for (size_t c = 0; c < 3; ++c) lossy->errors[c].assign(w * h, 0);
      lossy->costs.assign(w * h, 0.0);
    }
    const int32_t* palette_rows = palette_channel.Row(0);
    const size_t palette_stride = palette_channel.stride();
    std::vector<double> target(n), best_target(n), candidate(n), best_colour(n);
    std::vector<int64_t> prediction(n);
    static constexpr float kStrengths[2] = {0.55f, 0.75f};
    static constexpr int kSpread[11][2] = {{0, 1},  {1, 0},  {2, 0},  {-1, 1}, {1, 1}, {0, 2},
                                           {-2, 1}, {2, 1},  {-1, 2}, {1, 2},  {-2, 2}};
    for (size_t y = 0; y < h; ++y) {
      int32_t* out = indices.Row(y);
      for (size_t x = 0; x < w; ++x) {
        for (size_t c = 0; c < n; ++c) {
          const ModularChannel& rc = recon[c];
          prediction[c] = PredictOne(w, rc.Row(y) + x, static_cast<intptr_t>(rc.stride()), x, y,
                                     request->predictor);
        }
        double best_cost = std::numeric_limits<double>::infinity();
        int32_t best_index = 0;
        std::vector<double> target75(n);
        for (float strength : kStrengths) {
          const double weight = apply ? strength : 0.0;
          for (size_t c = 0; c < n; ++c) {
            target[c] = image->channels[first + c].Row(y)[x] + weight * error_at(0, c, x + 2);
          }
          if (strength == kStrengths[1]) target75 = target;
          auto consider = [&](int32_t index) {
            for (size_t c = 0; c < n; ++c) {
              int64_t v = ComputePaletteEntryValue(palette_rows, index, c, total, palette_stride,
                                                   entry_depth);
              if (index < static_cast<int32_t>(num_deltas)) v = Low32(v + prediction[c]);
              candidate[c] = static_cast<double>(v);
            }
            double penalty;
            if (index == -1) {
              penalty = -124;
            } else if (index < 0) {
              penalty = -2.0 * index;
            } else if (index < static_cast<int32_t>(num_deltas)) {
              penalty = 250;
            } else if (index < total) {
              penalty = 150;
            } else if (index < total + 64) {
              penalty = 70;
            } else {
              penalty = 256;
            }
            const double cost = penalty + scale * ColourDistance(target.data(), candidate.data(), n);
            if (cost < best_cost) {
              best_cost = cost;
              best_index = index;
              best_colour = candidate;
              best_target = target;
            }
          };
          for (int32_t index = -kNumDeltaTableIndices; index < total; ++index) consider(index);
          int64_t small = 0, large = 0, p4 = 1, p5 = 1;
          for (size_t c = 0; c < std::min<size_t>(n, 3); ++c) {
            const int64_t v = std::min(max_value, std::max<int64_t>(0, RoundHalfAway(target[c])));
            small += std::min<int64_t>(3, (half + 4 * std::max<int64_t>(0, v - cube_low)) / full) * p4;
            large += ((half + 4 * v) / full) * p5;
            p4 *= 4;
            p5 *= 5;
          }
          consider(total + static_cast<int32_t>(small));
          consider(total + 64 + static_cast<int32_t>(large));
        }
        out[x] = best_index;
        uses_deltas |= best_index < static_cast<int32_t>(num_deltas);
        for (size_t c = 0; c < n; ++c) {
          recon[c].Row(y)[x] = static_cast<int32_t>(static_cast<int64_t>(best_colour[c]));
        }
        if (!apply) {
          for (size_t c = 0; c < 3 && c < n; ++c) {
            lossy->errors[c][y * w + x] =
                static_cast<int32_t>(best_target[c] - best_colour[c]);
          }
          lossy->costs[y * w + x] = best_cost;
          continue;
        }
        // Diffuse what the choice left of the stronger target.
        double norm = 0;
        std::vector<double> err(n);
        for (size_t c = 0; c < n; ++c) {
          err[c] = target75[c] - best_colour[c];
          norm += err[c] * err[c];
        }
        norm = sqrt(norm);
        for (size_t c = 0; c < n; ++c) {
          double waiting = 0;
          auto for_opposite = [&](auto&& fn) {
            for (const auto& d : kSpread) {
              const int64_t px = static_cast<int64_t>(x) + d[0];
              if (px < -2 || px >= static_cast<int64_t>(w) + 2) continue;
              float& e = error_at(static_cast<size_t>(d[1]), c, static_cast<size_t>(px + 2));
              if ((e < 0 && err[c] > 0) || (e > 0 && err[c] < 0)) fn(e);
            }
          };
          for_opposite([&](float& e) { waiting += e; });
          const double f = std::min(1.0, fabs(err[c]) / (fabs(waiting) + 0.001));
          for_opposite([&](float& e) { e = static_cast<float>(e * (1 - f)); });
          err[c] += f * waiting;
        }
        const double limit_norm = 38.0 * static_cast<double>(int64_t{1} << std::max(0, s - 8));
        const double shrink = norm > 0 ? std::min(1.0, limit_norm / norm) : 1.0;
        for (size_t c = 0; c < n; ++c) {
          const float e = static_cast<float>(err[c] * shrink / 14);
          error_at(0, c, x + 3) += 2 * e;
          error_at(0, c, x + 4) += e;
          error_at(1, c, x) += 2 * e;
          for (size_t k = 1; k <= 4; ++k) error_at(1, c, x + k) += e;
          for (size_t k = 0; k <= 4; ++k) error_at(2, c, x + k) += e;
        }
      }
      if (apply) {
        // The error rows move up by one; the new last row starts empty.
        for (size_t c = 0; c < n; ++c) {
          std::copy(&error_at(1, c, 0), &error_at(1, c, 0) + stride, &error_at(0, c, 0));
          std::copy(&error_at(2, c, 0), &error_at(2, c, 0) + stride, &error_at(1, c, 0));
          std::fill(&error_at(2, c, 0), &error_at(2, c, 0) + stride, 0.0f);
        }
      }
    }
  }
  if (!uses_deltas) request->predictor = kPredictZero;
  if (!apply) return STATUS_OK;

  std::vector<ModularChannel>& channels = image->channels;
  channels[first] = std::move(indices);
  channels.erase(channels.begin() + first + 1, channels.begin() + last + 1);
  channels.insert(channels.begin(), std::move(palette_channel));
  image->nb_meta_channels += 1;
  request->colour_limit = static_cast<uint32_t>(num_colours);
  request->delta_count = num_deltas;
  return STATUS_OK;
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
