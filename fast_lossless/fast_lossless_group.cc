// SPDX-License-Identifier: BSD-3-Clause
// Group tasks and sampling of the fast lossless encoder.
#include "fast_lossless/fast_lossless_group.h"

#include <string.h>

#include <algorithm>

#include "core/zigzag.h"
#include "decode/predictors.h"
#include "fast_lossless/fast_lossless_palette.h"
#include "fast_lossless/fast_lossless_residuals.h"
#include "fast_lossless/fast_lossless_ycocg.h"

namespace vog {
namespace {

// Rows start this many samples into their buffers, so that the sample left of
// x = 0 and every lane of the last chunk lie inside.
constexpr size_t kRowStart = 32;
constexpr size_t kRowBuffer = kRowStart + kFastLosslessGroupDim + 2 * kFastLosslessChunk;

// Prediction and packed residuals of up to 16 samples from x on.
inline void Residuals(const int32_t* row, const int32_t* left, const int32_t* top,
                      const int32_t* top_left, size_t x, size_t n, uint32_t* out) {
  for (size_t j = 0; j < n; ++j) {
    // The decoder's own predictor, exact for every sample width.
    const int32_t pred = ClampedGradient(top[x + j], left[x + j], top_left[x + j]);
    out[j] = PackSigned(row[x + j] - pred);
  }
}

// Residuals of a row are computed this many samples at a time.
constexpr size_t kResidualBlock = 256;

inline size_t ZeroPrefix(const uint32_t* residuals, size_t n) {
  size_t prefix = 0;
  while (prefix < n && residuals[prefix] == 0) ++prefix;
  return prefix;
}

// The pixels of one rectangle from the frame's source, given back on scope exit.
class SourceRect {
 public:
  SourceRect(const FastLosslessFrameState& state, size_t x0, size_t y0, size_t xs, size_t ys)
      : input_(state.input) {
    pixels_ = static_cast<const uint8_t*>(
        input_.colour_data(input_.opaque, x0, y0, xs, ys, &stride_));
  }
  ~SourceRect() {
    if (pixels_ != nullptr && input_.release_buffer != nullptr) input_.release_buffer(input_.opaque, pixels_);
  }
  SourceRect(const SourceRect&) = delete;
  SourceRect& operator=(const SourceRect&) = delete;
  const uint8_t* pixels() const { return pixels_; }
  size_t stride() const { return stride_; }

 private:
  const VogChunkedFrameInputSource& input_;
  const uint8_t* pixels_ = nullptr;
  size_t stride_ = 0;
};

// The reversible colour transform of one pixel into planes 0, 1, 2 at x.
inline void StoreYCoCg(int32_t r, int32_t g, int32_t b, int32_t* const* planes, size_t x) {
  const int32_t co = r - b;
  const int32_t t = b + (co >> 1);
  const int32_t cg = g - t;
  planes[0][x] = t + (cg >> 1);
  planes[1][x] = co;
  planes[2][x] = cg;
}

// ConvertRow for one-byte samples of `kChannels` channels: the same planes,
// without a branch per sample. Returns every sample ORed together.
template <size_t kChannels>
uint32_t ConvertBytesRow(const uint8_t* pixels, size_t xs, int32_t* const* planes) {
  uint32_t seen = 0;
  for (size_t x = 0; x < xs; ++x) {
    const uint8_t* p = pixels + x * kChannels;
    if (kChannels >= 3) {
      seen |= uint32_t{p[0]} | p[1] | p[2];
      StoreYCoCg(p[0], p[1], p[2], planes, x);
      if (kChannels == 4) {
        seen |= p[3];
        planes[3][x] = p[3];
      }
    } else {
      for (size_t c = 0; c < kChannels; ++c) {
        seen |= p[c];
        planes[c][x] = p[c];
      }
    }
  }
  return seen;
}

// Splits one row of interleaved samples into planes, YCoCg for colour.
Status ConvertRow(const FastLosslessFrameState& state, const uint8_t* pixels, size_t xs,
                  int32_t* const* planes) {
  const size_t channels = state.channels;
  if (state.bits <= 8) {
    uint32_t seen = 0;
    switch (channels) {
      case 1: seen = ConvertBytesRow<1>(pixels, xs, planes); break;
      case 2: seen = ConvertBytesRow<2>(pixels, xs, planes); break;
      case 3: seen = FastLosslessYCoCgRow(pixels, xs, planes); break;
      default: seen = ConvertBytesRow<4>(pixels, xs, planes); break;
    }
    if (seen > (1u << state.bits) - 1) {
      return VOG_FAILURE("sample above %u in a frame of %u bits", (1u << state.bits) - 1,
                         state.bits);
    }
    return STATUS_OK;
  }
  const uint32_t max_value = (1u << state.bits) - 1;
  uint32_t seen = 0;
  int32_t sample[4];
  for (size_t x = 0; x < xs; ++x) {
    for (size_t c = 0; c < channels; ++c) {
      uint32_t v;
      if (state.bits <= 8) {
        v = pixels[x * channels + c];
      } else {
        const uint8_t* p = pixels + 2 * (x * channels + c);
        v = state.big_endian ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
      }
      seen |= v;
      sample[c] = static_cast<int32_t>(v);
    }
    if (channels >= 3) {
      StoreYCoCg(sample[0], sample[1], sample[2], planes, x);
      if (channels == 4) planes[3][x] = sample[3];
    } else {
      for (size_t c = 0; c < channels; ++c) planes[c][x] = sample[c];
    }
  }
  if (seen > max_value) {
    return VOG_FAILURE("sample above %u in a frame of %u bits", max_value, state.bits);
  }
  return STATUS_OK;
}

// Palette indices of one row of 8-bit pixels.
void PaletteRow(const FastLosslessFrameState& state, const uint8_t* pixels, size_t xs,
                int32_t* out) {
  const int16_t* lookup = state.lookup();
  for (size_t x = 0; x < xs; ++x) {
    out[x] = lookup[PaletteHash(PackedPixel(pixels + x * state.channels, state.channels))];
  }
}

// Sets the neighbours left of x = 0 of a row and the row above.
inline void SetLeftEdge(int32_t* cur, int32_t* prev, bool first_row) {
  const int32_t v = first_row ? 0 : prev[0];
  cur[-1] = v;
  prev[-1] = v;
}

}  // namespace

void FastLosslessRowCoder::CodeRow(const int32_t* row, const int32_t* left, const int32_t* top,
                                   const int32_t* top_left, size_t n) {
  // The residuals of a block of the row at once, in SIMD lanes; lanes past
  // a short last chunk are read by the packing and then dropped.
  uint32_t block[kResidualBlock + kFastLosslessChunk];
  for (size_t x = 0; x < n; x += kFastLosslessChunk) {
    const size_t lanes = std::min(kFastLosslessChunk, n - x);
    if (x % kResidualBlock == 0) {
      const size_t m = std::min(kResidualBlock, n - x);
      FastLosslessResiduals(row + x, left + x, top + x, top_left + x, m, block);
      std::fill(block + m, block + m + kFastLosslessChunk, 0u);
    }
    const uint32_t* residuals = block + x % kResidualBlock;
    const size_t prefix = ZeroPrefix(residuals, lanes);
    if (prefix == lanes && (run_ > 0 || lanes >= 8)) {
      run_ += lanes;
    } else if (run_ + prefix >= 8) {
      FastLosslessWriteZeroRun(*code_, writer_, run_ + prefix);
      FastLosslessEncodeChunk(depth_class_, residuals, lanes, prefix, tables_, writer_);
      run_ = 0;
    } else {
      FastLosslessEncodeChunk(depth_class_, residuals, lanes, 0, tables_, writer_);
    }
  }
}

void FastLosslessRowCounter::CountRow(const int32_t* row, const int32_t* left, const int32_t* top,
                                      const int32_t* top_left, size_t n) {
  // Lanes past a short last chunk are read by the packing and then dropped.
  uint32_t residuals[kFastLosslessChunk] = {};
  const size_t whole = n / kFastLosslessChunk * kFastLosslessChunk;
  for (size_t x = 0; x < whole; x += kFastLosslessChunk) {
    Residuals(row, left, top, top_left, x, kFastLosslessChunk, residuals);
    const size_t prefix = ZeroPrefix(residuals, kFastLosslessChunk);
    size_t first = 0;
    if (prefix == kFastLosslessChunk) {
      run_ += kFastLosslessChunk;
      continue;
    }
    if (run_ + prefix >= 8) {
      uint32_t s, k, v;
      ZeroRunSymbol(static_cast<uint32_t>(run_ + prefix - 8), &s, &k, &v);
      counts_->raw[0]++;
      counts_->runs[s]++;
      first = prefix;
    }
    run_ = 0;
    for (size_t j = first; j < kFastLosslessChunk; ++j) {
      counts_->raw[std::min<uint32_t>(FastLosslessToken(residuals[j]), 18)]++;
    }
  }
}

size_t FastLosslessBitsPerSample(uint32_t bits) {
  // Up to 8 bits: a 7-bit code and 9 extra bits. Above: an 8-bit code and
  // the extra bits of a chroma residual of bits + 2 significant bits.
  return bits <= 8 ? 16 : 8 + bits + 1;
}

Status FastLosslessEncodeGroup(const FastLosslessFrameState& state, size_t g,
                               FastLosslessWriterSet* set, uint64_t* section_size) {
  const size_t gx = g % state.groups_x, gy = g / state.groups_x;
  const size_t x0 = gx * kFastLosslessGroupDim, y0 = gy * kFastLosslessGroupDim;
  const size_t xs = std::min<uint64_t>(state.width - x0, kFastLosslessGroupDim);
  const size_t ys = std::min<uint64_t>(state.height - y0, kFastLosslessGroupDim);
  const bool single = state.single_group();
  SourceRect rect(state, x0, y0, xs, ys);
  if (rect.pixels() == nullptr) return VOG_FAILURE("no pixels for group %zu", g);
  const FastLosslessDepthClass depth_class = DepthClassOf(state.bits);
  const bool palette = !state.no_palette;
  const size_t planes = palette ? 1 : state.channels;
  const size_t bits_per_sample = palette ? 16 : FastLosslessBitsPerSample(state.bits);
  const size_t group_bytes = (xs * ys * bits_per_sample + 7) / 8 + 16;
  for (size_t c = 0; c < planes; ++c) {
    FastLosslessBitWriter& writer = set->writers[c];
    if (c == 0 && single) {
      // Channel 0 follows the global section in the same writer.
      VOG_RETURN_IF_ERROR(writer.Grow(state.memory_manager, group_bytes));
    } else {
      VOG_RETURN_IF_ERROR(writer.Allocate(state.memory_manager, group_bytes));
    }
  }
  for (size_t c = planes; c < 4; ++c) set->writers[c].Release();
  if (!single) {
    // Global tree, default weighted-predictor parameters, no transforms.
    set->writers[0].Write(1, 1);
    set->writers[0].Write(1, 1);
    set->writers[0].Write(2, 0);
  }

  int32_t rows[4][2][kRowBuffer];
  memset(rows, 0, sizeof(rows));
  std::vector<FastLosslessRowCoder> coders;
  coders.reserve(planes);
  for (size_t c = 0; c < planes; ++c) {
    const size_t code = palette ? (single ? 1 : 0) : c;
    coders.emplace_back(palette ? FastLosslessDepthClass::kUpTo8 : depth_class,
                        &state.codes[code], &set->writers[c]);
  }
  for (size_t y = 0; y < ys; ++y) {
    int32_t* cur[4];
    int32_t* prev[4];
    for (size_t c = 0; c < planes; ++c) {
      cur[c] = rows[c][y & 1] + kRowStart;
      prev[c] = rows[c][(y + 1) & 1] + kRowStart;
    }
    const uint8_t* pixels = rect.pixels() + y * rect.stride();
    if (palette) {
      PaletteRow(state, pixels, xs, cur[0]);
    } else {
      VOG_RETURN_IF_ERROR(ConvertRow(state, pixels, xs, cur));
    }
    for (size_t c = 0; c < planes; ++c) {
      SetLeftEdge(cur[c], prev[c], y == 0);
      const int32_t* above = y == 0 ? cur[c] - 1 : prev[c];
      const int32_t* above_left = y == 0 ? cur[c] - 1 : prev[c] - 1;
      coders[c].CodeRow(cur[c], cur[c] - 1, above, above_left, xs);
    }
  }
  for (FastLosslessRowCoder& coder : coders) coder.Finish();
  for (size_t c = 0; c < planes; ++c) {
    VOG_ENSURE(set->writers[c].WithinCapacity());
  }
  *section_size = set->JoinedSize();
  return STATUS_OK;
}

Status FastLosslessCollectSamples(const FastLosslessFrameState& state, size_t gx, size_t gy,
                                  size_t rows_wanted, FastLosslessCounts* counts) {
  const size_t x0 = gx * kFastLosslessGroupDim, y0 = gy * kFastLosslessGroupDim;
  const size_t xs = std::min<uint64_t>(state.width - x0, kFastLosslessGroupDim);
  const size_t ys = std::min<uint64_t>(state.height - y0, kFastLosslessGroupDim);
  const size_t y_begin = (ys > rows_wanted ? ys - rows_wanted : 0) / 2;
  const size_t count = std::min(ys - y_begin, rows_wanted);
  // Rows past the group's last are not the caller's to read.
  const size_t y_end = std::min(y_begin + count, ys - 1);
  const size_t x_max = xs / kFastLosslessChunk * kFastLosslessChunk;
  SourceRect rect(state, x0, y0, xs, ys);
  if (rect.pixels() == nullptr) return VOG_FAILURE("no pixels for sampled group");
  const bool palette = !state.no_palette;
  int32_t rows[4][2][kRowBuffer];
  memset(rows, 0, sizeof(rows));
  if (palette) {
    FastLosslessRowCounter counter(&counts[state.single_group() ? 1 : 0]);
    for (size_t y = y_begin; y <= y_end && count > 0; ++y) {
      const size_t i = y - y_begin;
      int32_t* cur = rows[0][i & 1] + kRowStart;
      int32_t* prev = rows[0][(i + 1) & 1] + kRowStart;
      PaletteRow(state, rect.pixels() + y * rect.stride(), xs, cur);
      SetLeftEdge(cur, prev, i == 0);
      const int32_t* above = i == 0 ? cur - 1 : prev;
      const int32_t* above_left = i == 0 ? cur - 1 : prev - 1;
      counter.CountRow(cur, cur - 1, above, above_left, x_max);
    }
    return STATUS_OK;
  }
  std::vector<FastLosslessRowCounter> counters;
  for (size_t c = 0; c < state.channels; ++c) counters.emplace_back(&counts[c]);
  for (size_t y = y_begin; y <= y_end; ++y) {
    const size_t i = y - y_begin;
    int32_t* cur[4];
    int32_t* prev[4];
    for (size_t c = 0; c < state.channels; ++c) {
      cur[c] = rows[c][i & 1] + kRowStart;
      prev[c] = rows[c][(i + 1) & 1] + kRowStart;
    }
    VOG_RETURN_IF_ERROR(ConvertRow(state, rect.pixels() + y * rect.stride(), xs, cur));
    if (i == 0) continue;
    for (size_t c = 0; c < state.channels; ++c) {
      SetLeftEdge(cur[c], prev[c], false);
      counters[c].CountRow(cur[c], cur[c] - 1, prev[c], prev[c] - 1, x_max);
    }
  }
  return STATUS_OK;
}

}  // namespace vog
