// SPDX-License-Identifier: BSD-3-Clause
// The cost of coding a varblock of one transform type at one place of a
// VarDCT frame: an estimate of the bits of its quantized coefficients plus
// the visible error that their quantization leaves, weighted by the
// pixel-level masking.
#ifndef ENCODE_LOSSY_TRANSFORM_ENTROPY_ESTIMATE_H_
#define ENCODE_LOSSY_TRANSFORM_ENTROPY_ESTIMATE_H_

#include <stddef.h>
#include <stdint.h>

#include "decode/dequant_tables.h"
#include "decode/varblock_transform.h"

namespace vog {

// What every estimate of one frame reads; set up once by
// TransformSelector::Init and read-only during the search. Planes are
// indexed from the frame's origin: block (x, y) has quant field entry
// quant_field[y * quant_field_stride + x] and its pixels start at
// source[c][8y * source_stride + 8x].
struct TransformSelectorConfig {
  const DequantizationTables* tables = nullptr;
  const float* quant_field = nullptr;
  size_t quant_field_stride = 0;
  // Per-block masking; recorded for the callers of the selection, the
  // estimate does not read it.
  const float* masking = nullptr;
  size_t masking_stride = 0;
  // Per-pixel masking (none: width 0). The estimate reads whole groups of
  // four pixels inside its width and rows inside its height.
  const float* pixel_masking = nullptr;
  size_t pixel_masking_stride = 0;
  size_t pixel_masking_width = 0;
  size_t pixel_masking_height = 0;
  const float* source[3] = {nullptr, nullptr, nullptr};
  size_t source_stride = 0;
  // The channels' error weights (TransformSelectionOptions::error_weights).
  float error_weights[3] = {0.0f, 0.0f, 0.0f};
  // From the distance.
  float info_loss_multiplier = 0.0f;
  float cost_delta = 0.0f;
  float zeros_multiplier = 0.0f;
};

// Scratch floats of one estimate: three coefficient blocks, the error
// block of one channel, its pixels, and the transforms' own scratch.
inline constexpr size_t kTransformEstimateBlockFloats = 256 * 256;
inline constexpr size_t kTransformEstimateScratchFloats =
    5 * kTransformEstimateBlockFloats + kVarblockScratchFloats;

// Cost of the varblock of `type` whose top-left pixel is (x, y) of the
// frame, with X and B predicted from Y by colour_factors[0] and [2]
// (colour_factors[1] is 0): multiplier × (bits of the quantized
// coefficients) + the information-loss term. The caller keeps the varblock
// inside the frame and the type's tables computed. NaN samples give a NaN
// cost, which no comparison of the search takes as better.
float EstimateTransformEntropy(const TransformSelectorConfig& config, uint8_t type,
                               float multiplier, size_t x, size_t y,
                               const float colour_factors[3], float* scratch);

}  // namespace vog

#endif  // ENCODE_LOSSY_TRANSFORM_ENTROPY_ESTIMATE_H_
