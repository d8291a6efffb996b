// SPDX-License-Identifier: BSD-3-Clause
// Inverse palette transform and palette entry values.
#include "decode/inverse_palette.h"

#include <algorithm>
#include <utility>

#include "decode/ma_tree.h"
#include "decode/modular_transform.h"
#include "decode/predictors.h"

namespace vog {
namespace {

// Signed deltas named by negative indices, one row per pair of indices.
constexpr int32_t kDeltaPalette[72][3] = {
    {0, 0, 0}, {4, 4, 4}, {11, 0, 0}, {0, 0, -13}, {0, -12, 0}, {-10, -10, -10},
    {-18, -18, -18}, {-27, -27, -27}, {-18, -18, 0}, {0, 0, -32}, {-32, 0, 0}, {-37, -37, -37},
    {0, -32, -32}, {24, 24, 45}, {50, 50, 50}, {-45, -24, -24}, {-24, -45, -45}, {0, -24, -24},
    {-34, -34, 0}, {-24, 0, -24}, {-45, -45, -24}, {64, 64, 64}, {-32, 0, -32}, {0, -32, 0},
    {-32, 0, 32}, {-24, -45, -24}, {45, 24, 45}, {24, -24, -45}, {-45, -24, 24}, {80, 80, 80},
    {64, 0, 0}, {0, 0, -64}, {0, -64, -64}, {-24, -24, 45}, {96, 96, 96}, {64, 64, 0},
    {45, -24, -24}, {34, -34, 0}, {112, 112, 112}, {24, -45, -45}, {45, 45, -24}, {0, -32, 32},
    {24, -24, 45}, {0, 96, 96}, {45, -24, 24}, {24, -45, -24}, {-24, -45, 24}, {0, -64, 0},
    {96, 0, 0}, {128, 128, 128}, {64, 0, 64}, {144, 144, 144}, {96, 96, 0}, {-36, -36, 36},
    {45, -24, -45}, {45, -45, -24}, {0, 0, -96}, {0, 128, 128}, {0, 96, 0}, {45, 24, -45},
    {-128, 0, 0}, {24, -45, 24}, {-45, 24, -45}, {64, 0, -64}, {64, -64, -64}, {96, 0, 96},
    {45, -45, 24}, {24, 45, -45}, {64, 64, -64}, {128, 128, 0}, {0, 0, -128}, {-24, 45, -45}
};

// Four levels in each of three channels, 4 * 4 * 4, so an offset into this cube holds two bits per
// channel.
constexpr int32_t kSmallCubeSize = 64;

}  // namespace

// The tests run in order: negative indices, stored colours, the small cube, then the large cube.
// Only stored colours can give a channel above 2 a value other than 0, and for them the palette
// must have a row c.
int32_t ComputePaletteEntryValue(const int32_t* palette, int32_t index, size_t c,
                                 int32_t palette_size, size_t stride, int32_t bit_depth) {
  if (index < 0) {
    if (c >= 3) return 0;
    // In 64 bits: -INT32_MIN does not fit in 32.
    const int64_t i = (-int64_t{index} - 1) % 143;
    // i runs from 0 to 142 and i + 1 halved picks rows 0 to 71, so rows from 1 on serve two
    // indices each, once as written and once negated. Index -4 gives i = 3 and row 2 as it is;
    // index -5 gives i = 4 and row 2 negated.
    int32_t value = kDeltaPalette[(i + 1) >> 1][c];
    if ((i & 1) == 0) value = -value;
    // The table is in 8-bit units. A product is used because value may be negative; at 24 bits the
    // largest entry, 144 * 65536, still fits.
    if (bit_depth > 8) value *= int32_t{1} << (bit_depth - 8);
    return value;
  }
  if (index < palette_size) return palette[c * stride + static_cast<size_t>(index)];
  if (c >= 3) return 0;
  const int64_t max_value = (int64_t{1} << bit_depth) - 1;
  int64_t i = int64_t{index} - palette_size;
  if (i < kSmallCubeSize) {
    // Channel c takes bits 2c and 2c + 1 of the offset. Offset 27 is binary 011011, giving levels
    // 3, 2, 1 and, at 8 bits, the values 223, 159, 95.
    const int64_t v = (i >> (2 * c)) & 3;
    // The added term is half a level step (32 of 64 at 8 bits), which keeps the levels off zero.
    // The max keeps the shift count from going negative below 3 bits.
    return static_cast<int32_t>(((v * max_value) >> 2) +
                                (int64_t{1} << std::max(0, bit_depth - 3)));
  }
  // The large cube has five levels per channel, read as base-5 digits of the offset with channel 0
  // lowest. Higher digits are dropped, so the colours repeat every 125 indices.
  i -= kSmallCubeSize;
  if (c == 1) i /= 5;
  if (c == 2) i /= 25;
  return static_cast<int32_t>((i % 5) * max_value / 4);
}

// Only the channel list is reshaped here. The channel at begin_c stays on to hold the indices, and
// its samples and those of the new palette channel are filled in by the caller afterwards.
Status MetaApplyPalette(ModularImage* image, size_t begin_c, size_t end_c, uint32_t nb_colors,
                        uint32_t nb_deltas) {
  // InversePalette creates the outputs in the size of the one index channel, so the channels
  // replaced must agree in size.
  VOG_RETURN_IF_ERROR(CheckEqualChannelSizes(*image, begin_c, end_c));
  const size_t nb = end_c - begin_c + 1;
  if (begin_c < image->nb_meta_channels) {
    if (end_c >= image->nb_meta_channels) return VOG_FAILURE("palette mixes meta channels");
    // nb meta channels give way to two, the index channel and the palette.
    image->nb_meta_channels = image->nb_meta_channels + 2 - nb;
  } else {
    image->nb_meta_channels += 1;
  }
  std::vector<ModularChannel>& channels = image->channels;
  for (size_t c = begin_c + 1; c <= end_c; ++c) ReleaseImageChannel(*image, std::move(channels[c]));
  channels.erase(channels.begin() + begin_c + 1, channels.begin() + end_c + 1);
  // Summed in 64 bits, as two 32-bit counts could wrap.
  VOG_ASSIGN_OR_RETURN(ModularChannel palette,
                       CreateModularChannel(image->memory_manager,
                                            uint64_t{nb_colors} + nb_deltas, nb, -1, -1));
  // Every channel moves up by one, which is why InversePalette looks for the indices at begin_c +
  // 1.
  channels.insert(channels.begin(), std::move(palette));
  return STATUS_OK;
}

Status InversePalette(ModularImage* image, size_t begin_c, uint32_t nb_colors,
                      uint32_t nb_deltas, uint32_t predictor,
                      const WeightedPredictorHeader& wp_header,
                      const ParallelRunnerHandle* runner) {
  (void)nb_colors;  // The palette channel's own width is the palette size.
  std::vector<ModularChannel>& channels = image->channels;
  if (image->nb_meta_channels == 0) return VOG_FAILURE("palette without meta channel");
  if (begin_c + 1 >= channels.size()) return VOG_FAILURE("palette index channel missing");
  if (predictor >= kNumModularPredictors) return VOG_FAILURE("palette predictor %u", predictor);
  const size_t c0 = begin_c + 1;
  // This reference must not be used after the insertions below, which may reallocate the vector;
  // the palette row is fetched anew from channels[0] then.
  const ModularChannel& palette_channel = channels[0];
  const size_t nb = palette_channel.h;
  if (nb == 0) return VOG_FAILURE("palette of no channels");
  // The width becomes a signed 32-bit palette size, and the plane must really hold the rows and
  // entries read through raw pointers.
  if (palette_channel.w > INT32_MAX || palette_channel.plane.xsize() != palette_channel.w ||
      palette_channel.plane.ysize() != palette_channel.h) {
    return VOG_FAILURE("palette plane does not match its size");
  }
  const size_t w = channels[c0].w;
  const size_t h = channels[c0].h;
  if (channels[c0].plane.xsize() != w || channels[c0].plane.ysize() != h || h > UINT32_MAX) {
    return VOG_FAILURE("index plane does not match its size");
  }

  // The meta-channel count after the transform; checked before any change.
  size_t nb_meta = image->nb_meta_channels;
  if (c0 < nb_meta) {
    if (nb_meta + nb < 2) return VOG_FAILURE("meta channel count");
    // Reverses the count change of MetaApplyPalette: palette and index channel go, nb outputs
    // come.
    nb_meta = nb_meta + nb - 2;
    if (begin_c + nb - 1 >= nb_meta) return VOG_FAILURE("palette output beyond meta channels");
  } else {
    nb_meta -= 1;
  }

  const int32_t palette_size = static_cast<int32_t>(palette_channel.w);
  // Keeps to the limit of ComputePaletteEntryValue; deeper images get their implicit colours at
  // 24-bit scale.
  const int32_t bit_depth = std::min(image->bitdepth, 24);
  for (size_t i = 1; i < nb; ++i) {
    VOG_ASSIGN_OR_RETURN(ModularChannel out,
                         CreateImageChannel(*image, w, h, channels[c0].hshift, channels[c0].vshift));
    // The outputs end up side by side at c0 to c0 + nb - 1, with the index channel as the first.
    channels.insert(channels.begin() + c0 + i, std::move(out));
  }

  if (w > 0) {
    const int32_t* palette = channels[0].Row(0);
    const size_t palette_stride = channels[0].stride();
    Status status = STATUS_OK;
    // A predictor matters even without deltas, since negative indices also count as below
    // nb_deltas. Single-channel images taking this path do not have their indices clamped.
    if (nb_deltas > 0 || predictor != kPredictZero) {
      // Every channel's task reads all the indices, while predictions read output already rebuilt,
      // so channel c0 cannot be both and gets a fresh plane.
      ModularChannel indices = std::move(channels[c0]);
      VOG_ASSIGN_OR_RETURN(channels[c0],
                           CreateImageChannel(*image, w, h, indices.hshift, indices.vshift));
      // One task per channel, not per row: a prediction needs the earlier samples of its own
      // channel, but nothing from the others.
      status = RunTasksOrInline(
          runner, static_cast<uint32_t>(nb), [](size_t) -> Status { return STATUS_OK; },
          [&](uint32_t c, size_t) -> Status {
            ModularChannel& out = channels[c0 + c];
            const intptr_t stride = static_cast<intptr_t>(out.stride());
            WeightedPredictorState wp;
            if (predictor == kPredictWeighted) {
              VOG_RETURN_IF_ERROR(wp.Init(image->memory_manager, wp_header, w));
            }
            for (size_t y = 0; y < h; ++y) {
              const int32_t* index_row = indices.Row(y);
              int32_t* row = out.Row(y);
              for (size_t x = 0; x < w; ++x) {
                const int32_t index = index_row[x];
                int32_t v =
                    ComputePaletteEntryValue(palette, index, c, palette_size, palette_stride,
                                             bit_depth);
                // Compared in 64 bits, because against an unsigned 32-bit count a negative index
                // would turn into a huge one.
                if (int64_t{index} < int64_t{nb_deltas}) {
                  int64_t prediction;
                  if (predictor == kPredictWeighted) {
                    const Neighbourhood nb_values = GetNeighbourhood(row + x, stride, x, y, w);
                    prediction = wp.Predict(x, y, w, nb_values, nullptr);
                    // The weighted prediction carries three fraction bits. Adding 3 before the
                    // shift rounds to nearest with halves down: 20 (2.5) gives 2 and 21 gives 3.
                    // The sum is unsigned so that overflow wraps instead of being undefined.
                    prediction = static_cast<int64_t>(static_cast<uint64_t>(prediction) + 3) >> 3;
                  } else {
                    prediction = PredictOne(w, row + x, stride, x, y, predictor);
                  }
                  v = ReconstructSample(prediction, 1, v);
                }
                row[x] = v;
                // Runs for plain colours too, and after v is final, so that the predictor's state
                // covers every sample of the row.
                if (predictor == kPredictWeighted) wp.UpdateErrors(v, x, y, w);
              }
            }
            return STATUS_OK;
          });
      ReleaseImageChannel(*image, std::move(indices));
    } else if (nb == 1) {
      // Without predictions the rows are independent, so each task rewrites one index row in
      // place.
      status = RunTasksOrInline(
          runner, static_cast<uint32_t>(h), [](size_t) -> Status { return STATUS_OK; },
          [&](uint32_t y, size_t) -> Status {
            int32_t* row = channels[c0].Row(y);
            if (palette_size > 0) {
              // A clamped index always names a stored entry.
              const int32_t last = palette_size - 1;
              for (size_t x = 0; x < w; ++x) row[x] = palette[std::min(std::max(row[x], 0), last)];
              return STATUS_OK;
            }
            // An empty palette has nothing to clamp into; its indices then
            // name implicit colours as they do for several channels.
            for (size_t x = 0; x < w; ++x) {
              row[x] = ComputePaletteEntryValue(palette, row[x], 0, palette_size, palette_stride,
                                                bit_depth);
            }
            return STATUS_OK;
          });
    } else {
      status = RunTasksOrInline(
          runner, static_cast<uint32_t>(h), [](size_t) -> Status { return STATUS_OK; },
          [&](uint32_t y, size_t) -> Status {
            // Output 0 is the index row itself: each index is read once,
            // before its position is overwritten.
            int32_t* index_row = channels[c0].Row(y);
            constexpr size_t kMaxRowsAtHand = 4;
            if (nb <= kMaxRowsAtHand) {
              // Stored entries are by far the most common: read straight
              // from the palette rows; implicit and delta entries take the
              // general computation.
              int32_t* rows[kMaxRowsAtHand];
              const int32_t* entries[kMaxRowsAtHand];
              for (size_t c = 0; c < nb; ++c) {
                rows[c] = channels[c0 + c].Row(y);
                entries[c] = palette + c * palette_stride;
              }
              const uint32_t stored = static_cast<uint32_t>(palette_size);
              for (size_t x = 0; x < w; ++x) {
                const int32_t index = index_row[x];
                // One unsigned test covers both ends: a negative index becomes at least 2^31,
                // above any palette size. An empty palette sends every index to the general
                // computation.
                if (static_cast<uint32_t>(index) < stored) {
                  for (size_t c = nb; c-- > 0;) rows[c][x] = entries[c][index];
                  continue;
                }
                for (size_t c = nb; c-- > 0;) {
                  rows[c][x] = ComputePaletteEntryValue(palette, index, c, palette_size,
                                                        palette_stride, bit_depth);
                }
              }
              return STATUS_OK;
            }
            for (size_t x = 0; x < w; ++x) {
              const int32_t index = index_row[x];
              for (size_t c = nb; c-- > 0;) {
                // The general computation handles stored entries as well, so this path needs no
                // separate case for them.
                channels[c0 + c].Row(y)[x] = ComputePaletteEntryValue(
                    palette, index, c, palette_size, palette_stride, bit_depth);
              }
            }
            return STATUS_OK;
          });
    }
    // Checked only here so that the delta path has released its index plane first, even when a
    // task failed.
    VOG_RETURN_IF_ERROR(status);
  }
  image->nb_meta_channels = nb_meta;
  // Dropping the palette moves the outputs down to begin_c, where the channels stood before
  // MetaApplyPalette.
  channels.erase(channels.begin());
  return STATUS_OK;
}

}  // namespace vog
