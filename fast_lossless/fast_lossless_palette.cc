// SPDX-License-Identifier: BSD-3-Clause
// Palette detection and ordering of the fast lossless encoder.
#include "fast_lossless/fast_lossless_palette.h"

#include <math.h>

#include <algorithm>

namespace vog {
namespace {

// The 0.01 is added before the alpha factor so that black still has a key that grows with alpha:
// opaque black gets 0.01 * 255 = 2.55, half-transparent black about 1.28. A 4-channel pixel of
// alpha 0 gets key 0 whatever its colour.
float BrightnessKey(uint32_t p, size_t channels) {
  const float c0 = static_cast<float>(p & 0xFF);
  const float c1 = static_cast<float>((p >> 8) & 0xFF);
  const float c2 = static_cast<float>((p >> 16) & 0xFF);
  float key = fmaf(c2, 0.114f, fmaf(c0, 0.299f, c1 * 0.587f)) + 0.01f;
  if (channels == 4) key *= static_cast<float>(p >> 24);
  return key;
}

}  // namespace

bool FastLosslessDetectPalette(const uint8_t* pixels, size_t count, size_t channels,
                               uint32_t* table) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = PackedPixel(pixels + i * channels, channels);
    // Zero marks an empty slot, so the zero pixel is never stored and needs no entry.
    if (p == 0) continue;
    const uint32_t h = PaletteHash(p);
    // Slot 0 belongs to colour 0: a colour stored there would be read back
    // as index 0 by every zero pixel's lookup.
    if (h == PaletteHash(0)) return true;
    // A slot holds one colour, so later lookups can go by hash alone without comparing. Meeting
    // the same colour again is harmless.
    if (table[h] != 0 && table[h] != p) return true;
    table[h] = p;
  }
  return false;
}

void FastLosslessSortPalette(uint32_t* first, uint32_t* last, size_t channels) {
  // Zeros compare after everything else and equal to each other, which keeps the strict ordering
  // std::sort requires.
  std::sort(first, last, [channels](uint32_t a, uint32_t b) {
    if (a == 0) return false;
    if (b == 0) return true;
    return BrightnessKey(a, channels) < BrightnessKey(b, channels);
  });
}

// Finding no palette is not an error: the status stays OK and *found stays false. In that case
// `colours` may hold a partial list and `lookup` is untouched, so neither may be used before
// checking *found.
Status FastLosslessFindPalette(const FastLosslessFrameState& state, uint32_t* table,
                               std::vector<uint32_t>* colours, int16_t* lookup, bool* found) {
  *found = false;
  colours->clear();
  memset(table, 0, kFastLosslessPaletteLookupSize * sizeof(uint32_t));
  const VogChunkedFrameInputSource& input = state.input;
  for (uint64_t y0 = 0; y0 < state.height; y0 += kFastLosslessGroupDim) {
    for (uint64_t x0 = 0; x0 < state.width; x0 += kFastLosslessGroupDim) {
      const size_t xs = std::min<uint64_t>(state.width - x0, kFastLosslessGroupDim);
      const size_t ys = std::min<uint64_t>(state.height - y0, kFastLosslessGroupDim);
      size_t stride = 0;
      const uint8_t* pixels =
          static_cast<const uint8_t*>(input.colour_data(input.opaque, x0, y0, xs, ys, &stride));
      if (pixels == nullptr) return VOG_FAILURE("no pixels for palette tile");
      bool collision = false;
      for (size_t y = 0; y < ys && !collision; ++y) {
        collision = FastLosslessDetectPalette(pixels + y * stride, xs, state.channels, table);
      }
      // The tile goes back to its source before the collision return, so that giving up early does
      // not keep the buffer.
      if (input.release_buffer != nullptr) input.release_buffer(input.opaque, pixels);
      if (collision) return STATUS_OK;
    }
  }
  bool all_grey = true;
  uint32_t min_c1 = 255, max_c1 = 0;
  for (size_t i = 0; i < kFastLosslessPaletteLookupSize; ++i) {
    const uint32_t p = table[i];
    if (p == 0) continue;
    // Tested before the push, so exactly 511 colours pass and the next one gives up. With the
    // implicit colour 0 that makes 512 indices.
    if (colours->size() == kFastLosslessMaxPaletteColours) return STATUS_OK;
    colours->push_back(p);
    const uint32_t c0 = p & 0xFF, c1 = (p >> 8) & 0xFF, c2 = (p >> 16) & 0xFF;
    if (c0 != c1 || c0 != c2) all_grey = false;
    min_c1 = std::min(min_c1, c1);
    max_c1 = std::max(max_c1, c1);
  }
  const size_t k = colours->size();
  // A grey palette must be sparse in its range: 100 greys need a span of at least 140, and 200
  // would need 280, which bytes cannot reach. With no colours the span is 0 - 255 = -255, so the
  // test fails and an all-zero frame gets no palette; the signed casts keep that difference from
  // wrapping.
  if (all_grey && !(static_cast<float>(k) * 1.4f <=
                    static_cast<float>(static_cast<int32_t>(max_c1) -
                                       static_cast<int32_t>(min_c1)))) {
    colours->clear();
    return STATUS_OK;
  }
  FastLosslessSortPalette(colours->data(), colours->data() + k, state.channels);
  memset(lookup, 0, kFastLosslessPaletteLookupSize * sizeof(int16_t));
  // Indices follow the sorted order and start at 1, because index 0 stands for colour 0.
  for (size_t i = 0; i < k; ++i) lookup[PaletteHash((*colours)[i])] = static_cast<int16_t>(i + 1);
  *found = true;
  return STATUS_OK;
}

}  // namespace vog
