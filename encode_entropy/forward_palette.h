// SPDX-License-Identifier: BSD-3-Clause
// Forward palette transform: a run of channels becomes one index channel and
// a meta channel listing the colours, exactly (distinct colours) or lossily
// (the cheapest of stored colours, predicted deltas and implicit colours,
// with error diffusion).
#ifndef ENCODE_ENTROPY_FORWARD_PALETTE_H_
#define ENCODE_ENTROPY_FORWARD_PALETTE_H_

#include <stddef.h>
#include <stdint.h>

#include "core/status.h"
#include "decode/modular_image.h"
#include "decode/weighted_predictor.h"

namespace vog {

// The fields of a palette transform that its search reads and writes.
struct PaletteRequest {
  // Channels first .. last (inclusive) of the image.
  size_t first = 0;
  size_t last = 0;
  // In: the most colours to store. Out: the colours stored (deltas excluded).
  uint32_t colour_limit = 0;
  // Out: the stored delta entries (lossy palettes only).
  uint32_t delta_count = 0;
  // In: predictor of the delta entries. Out: 0 unless a pixel uses a delta.
  uint32_t predictor = 0;
  bool ordered = false;
  bool lossy = false;
};

// Builds the palette and applies it to the image. A failure only means that
// no palette is applied: too many colours, a single colour (exact palettes),
// unequal channel sizes, a meta channel, a bit depth above 31, a limit of 1
// or less (exact palettes) or a failing allocation. The image is unchanged
// then.
Status TryPalette(ModularImage* image, PaletteRequest* request,
                  const WeightedPredictorHeader& wp_header);

// Rounded division; b = 0 gives 0, b = -1 gives -a, halves move away from
// zero for negative a.
int64_t RoundedDiv(int64_t a, int64_t b);

}  // namespace vog

#endif  // ENCODE_ENTROPY_FORWARD_PALETTE_H_
