// SPDX-License-Identifier: BSD-3-Clause
// Inverse palette transform: indices back to the channels they stand for,
// with implicit colour cubes, a fixed delta table and predicted delta entries.
#ifndef DECODE_INVERSE_PALETTE_H_
#define DECODE_INVERSE_PALETTE_H_

#include <stddef.h>
#include <stdint.h>

#include "core/parallel_tasks.h"
#include "core/status.h"
#include "decode/modular_image.h"
#include "decode/weighted_predictor.h"

namespace vog {

// Replaces channels begin_c .. end_c by one index channel (at begin_c) and
// inserts the palette channel of (nb_colors + nb_deltas) × nb at position 0.
Status MetaApplyPalette(ModularImage* image, size_t begin_c, size_t end_c, uint32_t nb_colors,
                        uint32_t nb_deltas);

Status InversePalette(ModularImage* image, size_t begin_c, uint32_t nb_colors,
                      uint32_t nb_deltas, uint32_t predictor,
                      const WeightedPredictorHeader& wp_header,
                      const ParallelRunnerHandle* runner);

// The value of channel c for a palette index: stored colours below
// palette_size, implicit colours above, delta-table entries below 0.
// `palette` points at row 0 of the palette channel, `stride` is its row
// distance. bit_depth is at most 24.
int32_t ComputePaletteEntryValue(const int32_t* palette, int32_t index, size_t c,
                                 int32_t palette_size, size_t stride, int32_t bit_depth);

}  // namespace vog

#endif  // DECODE_INVERSE_PALETTE_H_
