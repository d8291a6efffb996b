// SPDX-License-Identifier: BSD-3-Clause
// Palette detection of the fast lossless encoder: distinct pixel values in a
// hash table without probing, given up at the first collision or at 512
// colours, ordered by brightness.
#ifndef FAST_LOSSLESS_FAST_LOSSLESS_PALETTE_H_
#define FAST_LOSSLESS_FAST_LOSSLESS_PALETTE_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "core/status.h"
#include "fast_lossless/fast_lossless_frame.h"

namespace vog {

inline constexpr size_t kFastLosslessMaxPaletteColours = 511;

// The pixel's 1 to 4 bytes as a little-endian integer.
inline uint32_t PackedPixel(const uint8_t* pixel, size_t channels) {
  uint32_t p = 0;
  for (size_t c = 0; c < channels; ++c) p |= uint32_t{pixel[c]} << (8 * c);
  return p;
}

inline uint32_t PaletteHash(uint32_t packed) { return (packed * 0x9E3779B1u) >> 16; }

// Inserts `count` packed pixels into the 65,536-slot table. Slot 0 is taken
// by the implicit colour 0 (all zero bytes): another colour hashing there
// collides with it. Returns true on a collision.
bool FastLosslessDetectPalette(const uint8_t* pixels, size_t count, size_t channels,
                               uint32_t* table);

// Sorts colours by brightness (alpha-weighted for 4 channels); colour 0 first.
void FastLosslessSortPalette(uint32_t* first, uint32_t* last, size_t channels);

// Runs detection over the frame's tiles. On success with a usable palette,
// `colours` gets the sorted colours (colour 0 not among them), and `lookup`
// (65,536 entries) the index of each slot. Returns false in *found when the
// frame is coded without palette.
Status FastLosslessFindPalette(const FastLosslessFrameState& state, uint32_t* table,
                               std::vector<uint32_t>* colours, int16_t* lookup, bool* found);

}  // namespace vog

#endif  // FAST_LOSSLESS_FAST_LOSSLESS_PALETTE_H_
