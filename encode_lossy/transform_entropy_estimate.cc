// SPDX-License-Identifier: BSD-3-Clause
// Cost estimate of one varblock: forward transform, quantization with the
// frame's tables, and the masked error of the dequantized result.
#include "encode_lossy/transform_entropy_estimate.h"

#include <math.h>

#include <algorithm>

#include "core/log2.h"
#include "decode/transform_type.h"
#include "encode_entropy/fast_log2.h"
#include "encode_lossy/forward_block_transform.h"
#include "encode_lossy/transform_cost_rows.h"

namespace vog {

namespace {

// The quant field value a varblock is quantized with: its block's for one
// block, the larger for two, else a power mean of order 16 that leans
// towards the finest.
float VarblockQuant(const TransformSelectorConfig& config, uint8_t type, size_t bx, size_t by) {
  const float* field = config.quant_field;
  const size_t stride = config.quant_field_stride;
  const size_t covered_x = kCoveredBlocksX[type], covered_y = kCoveredBlocksY[type];
  const float first = field[by * stride + bx];
  if (covered_x * covered_y == 1) return first;
  if (covered_x * covered_y == 2) {
    const float second =
        covered_x == 1 ? field[(by + 1) * stride + bx] : field[by * stride + bx + 1];
    return first > second ? first : second;
  }
  float sum = 0.0f;
  for (size_t iy = 0; iy < covered_y; ++iy) {
    for (size_t ix = 0; ix < covered_x; ++ix) {
      const float q = field[(by + iy) * stride + bx + ix];
      const float q2 = q * q, q4 = q2 * q2, q8 = q4 * q4;
      sum += q8 * q8;
    }
  }
  const float mean = sum / static_cast<float>(covered_x * covered_y);
  // The decoder's tables declare functions of the same names.
  return encoder_fast_math::FastPow2(encoder_fast_math::FastLog2(mean) * 0.0625f);
}

}  // namespace

float EstimateTransformEntropy(const TransformSelectorConfig& config, uint8_t type,
                               float multiplier, size_t x, size_t y,
                               const float colour_factors[3], float* scratch) {
  const size_t covered_x = kCoveredBlocksX[type], covered_y = kCoveredBlocksY[type];
  const size_t size = CoefficientCount(type);
  float* coefficients[3];
  for (size_t c = 0; c < 3; ++c) coefficients[c] = scratch + c * kTransformEstimateBlockFloats;
  float* error = scratch + 3 * kTransformEstimateBlockFloats;
  float* pixels = scratch + 4 * kTransformEstimateBlockFloats;
  float* transform_scratch = scratch + 5 * kTransformEstimateBlockFloats;
  for (size_t c = 0; c < 3; ++c) {
    ForwardBlockTransform(type, config.source[c] + y * config.source_stride + x,
                          config.source_stride, coefficients[c], transform_scratch);
  }
  const float quant = VarblockQuant(config, type, x / 8, y / 8);

  const size_t pixel_columns = 8 * covered_x, pixel_rows = 8 * covered_y;
  float cost = 0.0f;
  float loss[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (size_t c = 0; c < 3; ++c) {
    const float* weights = config.tables->Multipliers(type, c);
    const float* inverse_weights = config.tables->Weights(type, c);
    const float* luma = coefficients[1];
    const float* chroma = coefficients[c];
    const float factor = colour_factors[c];
    // Each channel's coefficients are coded with a non-zero count of their
    // own, so both sums start again per channel. The roots go where the
    // pixels will be, which are made after the roots are summed.
    float* roots = pixels;
    const uint64_t non_zeros = QuantizeForCost(chroma, luma, factor, inverse_weights, weights,
                                               quant, size, error, roots);
    float root_sum = 0.0f;
    for (size_t k = 0; k < size; ++k) root_sum += roots[k];
    TransformToPixels(type, error, {pixel_columns, pixels}, transform_scratch);
    // Rows inside the masking plane's height, whole groups of four pixels
    // inside its width.
    float channel[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const size_t height = config.pixel_masking_height, width = config.pixel_masking_width;
    const size_t rows = y >= height ? 0 : std::min(pixel_rows, height - y);
    const size_t groups = x >= width ? 0 : std::min(pixel_columns / 4, (width - x) / 4);
    if (rows > 0 && groups > 0) {
      const float* mask = config.pixel_masking + y * config.pixel_masking_stride + x;
      AddMaskedErrorPowers(pixels, pixel_columns, mask, config.pixel_masking_stride, rows, groups,
                           channel);
    }
    for (size_t j = 0; j < 4; ++j) loss[j] += channel[j] * config.error_weights[c];
    cost += config.cost_delta * root_sum;
    const uint32_t count_bits = CeilLog2(non_zeros + 1);
    cost += config.zeros_multiplier * static_cast<float>(count_bits + CeilLog2(count_bits + 18) + 1);
  }
  const float loss_sum = (loss[0] + loss[1]) + (loss[2] + loss[3]);
  const double n = static_cast<double>(size);
  const float info = static_cast<float>(pow(loss_sum / n, 0.125) * n / quant);
  return multiplier * cost + config.info_loss_multiplier * info;
}

}  // namespace vog
