// SPDX-License-Identifier: BSD-3-Clause
// Varblock AC quantization, quant-value adjustment and the Y round trip.
#include "encode_lossy/block_quantize.h"

#include <math.h>

#include <algorithm>

#include "decode/dequantize_block.h"
#include "decode/transform_type.h"

namespace vog {
namespace {

// Error limits of the larger DCTs per size row (16x16; 32x16 and 16x32;
// 32x32; every other) and channel X, Y, B: a constant share per
// coefficient and a share of the sum of the quantized magnitudes.
constexpr double kErrorPerCoefficient[4][3] = {
    {0.22080615753848404, 0.4579747982426201, 0.29859235095977965},
    {0.7010948651028683, 0.1618528130551264, 0.14387691730035473},
    {0.11498596445621864, 0.44656840441027695, 0.10587658215149048},
    {0.46849665264409396, 0.41239077937781954, 0.08866740776718544}};
constexpr double kErrorPerMagnitude[4][3] = {
    {0.27450281941822197, 1.1255766549984996, 0.9895045913412839},
    {0.4652168675598285, 0.4094580798345582, 0.36581899811751367},
    {0.28034972424715715, 0.9182653201929738, 1.5581531543057416},
    {0.2687311811403373, 0.6886371239039248, 1.2082185408666786}};

// Keeps the float-to-int conversions defined whatever the coefficients.
float ClampToQuantizedRange(float v) {
  if (v != v) return 0.0f;
  return std::min(kMaxQuantizedMagnitude, std::max(-kMaxQuantizedMagnitude, v));
}

size_t Quadrant(size_t y, size_t x, size_t h, size_t w) {
  return 2 * static_cast<size_t>(y >= 4 * h) + static_cast<size_t>(x >= 4 * w);
}

// The blocks whose quant value the adjustment leaves alone.
bool KeepsQuant(uint8_t type) {
  switch (type) {
    case IDENTITY:
    case DCT2X2:
    case DCT4X4:
    case DCT4X8:
    case DCT8X4:
    case AFV0:
    case AFV1:
    case AFV2:
    case AFV3:
      return true;
    default:
      return false;
  }
}

size_t ErrorLimitRow(uint8_t type) {
  switch (type) {
    case DCT16X16:
      return 0;
    case DCT32X16:
    case DCT16X32:
      return 1;
    case DCT32X32:
      return 2;
    default:
      return 3;
  }
}

}  // namespace

void QuantizeBlockAc(const Quantizer& quantizer, const DequantizationTables& tables, size_t c,
                     float multiplier, uint8_t type, float thresholds[4],
                     const float* coefficients, int32_t quant, int32_t* quantized) {
  const size_t w = LayoutBlocksX(type), h = LayoutBlocksY(type);
  if (c != 1 && h * w >= 4) {
    for (size_t i = 0; i < 4; ++i) {
      thresholds[i] = std::max(0.5f, thresholds[i] - 0.00744f * static_cast<float>(h * w));
    }
  }
  const float* weights = tables.Weights(type, c);
  const float scale = multiplier * (quantizer.scale() * static_cast<float>(quant));
  const size_t columns = 8 * w;
  for (size_t y = 0; y < 8 * h; ++y) {
    for (size_t x = 0; x < columns; ++x) {
      const size_t k = y * columns + x;
      const float v = ClampToQuantizedRange((weights[k] * scale) * coefficients[k]);
      const float threshold = thresholds[Quadrant(y, x, h, w)];
      // nearbyintf rounds halves to even in the default rounding mode.
      quantized[k] = fabsf(v) < threshold ? 0 : static_cast<int32_t>(nearbyintf(v));
    }
  }
}

void AdjustQuantBlockAc(const Quantizer& quantizer, const DequantizationTables& tables, size_t c,
                        float multiplier, uint8_t type, float thresholds[4],
                        const float* coefficients, int32_t* quant) {
  if (KeepsQuant(type)) return;
  const size_t w = LayoutBlocksX(type), h = LayoutBlocksY(type);
  const size_t blocks = h * w;
  if (blocks > 1) {
    const double lowered = std::min(0.08, 0.003 * static_cast<double>(blocks));
    for (size_t i = 0; i < 4; ++i) {
      thresholds[i] = static_cast<float>(std::max(0.54, thresholds[i] - lowered));
    }
  }
  const float* weights = tables.Weights(type, c);
  const float scale = quantizer.scale() * static_cast<float>(*quant);
  const size_t rows = 8 * h, columns = 8 * w;
  // Trial quantization: error sum, magnitude sum, per quadrant the
  // magnitudes kept and (Y) the largest error of a value set to 0, and the
  // magnitude kept at the highest frequencies.
  float error_sum = 0, magnitude_sum = 0, high_frequency = 0;
  float kept[4] = {0, 0, 0, 0}, max_zeroed_error[4] = {0, 0, 0, 0};
  for (size_t y = 0; y < rows; ++y) {
    for (size_t x = 0; x < columns; ++x) {
      // The lowest frequencies come from the DC.
      if (y < h && x < w) continue;
      const size_t k = y * columns + x;
      const size_t quadrant = Quadrant(y, x, h, w);
      const float v =
          ClampToQuantizedRange(coefficients[k] * (multiplier * (scale * weights[k])));
      const float r = fabsf(v) < thresholds[quadrant] ? 0.0f : nearbyintf(v);
      const float error = fabsf(v - r);
      error_sum += error;
      magnitude_sum += fabsf(r);
      if (r != 0) {
        kept[quadrant] += fabsf(r);
        const bool last_eighth = y >= 7 * h && x >= 7 * w;
        const bool last_line = (y == rows - 1 || x == columns - 1) && y >= 4 * h && x >= 4 * w;
        if (last_eighth || last_line) high_frequency += fabsf(v);
      } else if (c == 1) {
        max_zeroed_error[quadrant] = std::max(max_zeroed_error[quadrant], error);
      }
    }
  }
  auto zeroed_near_one = [&](size_t i) {
    return kept[i] == 0 && static_cast<double>(max_zeroed_error[i]) > 0.46;
  };
  // Nearly empty Y blocks: a value that just missed its threshold gets a
  // finer step and a threshold just below it.
  if (c == 1 && 8 * magnitude_sum < static_cast<float>(blocks)) {
    const int32_t old_quant = *quant;
    if (zeroed_near_one(1) || zeroed_near_one(2) || zeroed_near_one(3)) ++*quant;
    const double ratio = static_cast<double>(*quant) / old_quant;
    if (zeroed_near_one(3)) {
      thresholds[3] = static_cast<float>(0.9999 * max_zeroed_error[3] * ratio);
    } else if (zeroed_near_one(1) || zeroed_near_one(2)) {
      thresholds[1] = thresholds[2] = static_cast<float>(
          0.9999 * std::max(max_zeroed_error[1], max_zeroed_error[2]) * ratio);
    } else if (zeroed_near_one(0)) {
      thresholds[0] = static_cast<float>(0.9999 * max_zeroed_error[0] * ratio);
    }
  }
  // High frequencies pull the quant value up in proportion to their share.
  const float kept_sum = kept[0] + kept[1] + kept[2] + kept[3];
  static constexpr float kHighFrequencyPull[3] = {70, 30, 60};
  const float pull = kHighFrequencyPull[c] * high_frequency;
  if (pull >= kept_sum + 1) {
    const float raised = static_cast<float>(*quant) + pull / (kept_sum + 1);
    // The sums are finite (the values are clamped), so only the cap matters.
    *quant = raised >= 255.0f ? 255 : static_cast<int32_t>(raised);
  }
  if (type == DCT8) {
    if (kept_sum < 11) *quant = std::min(*quant, 254) + 1;
  } else {
    const size_t row = ErrorLimitRow(type);
    const float error = static_cast<float>(2.294270834328472 * error_sum);
    const float magnitude = static_cast<float>(2.294270834328472 * magnitude_sum);
    const double limit = kErrorPerCoefficient[row][c] * static_cast<double>(blocks * 64) +
                         kErrorPerMagnitude[row][c] * magnitude;
    if (limit < error) {
      const double excess = error / limit;
      const int32_t raise = excess >= 2 ? 2 : static_cast<int32_t>(excess);
      *quant = std::min(255, *quant + raise);
    }
  }
  // Many surviving coefficients per 8x8 block allow a coarser step.
  const int64_t n = static_cast<int64_t>(blocks);
  int64_t fewest = INT64_MAX;
  for (size_t i = 0; i < 4; ++i) {
    fewest = std::min(fewest, (static_cast<int64_t>(kept[i]) + n / 2) / n);
  }
  const int32_t reduction = static_cast<int32_t>(std::min<int64_t>(15, fewest));
  if (c == 1) {
    for (size_t i = 1; i < 4; ++i) thresholds[i] += 0.01f * static_cast<float>(reduction);
  }
  *quant = std::max(4, std::max(*quant / 2, *quant - reduction));
}

void QuantizeRoundtripYBlock(const YRoundtripSettings& settings, const Quantizer& quantizer,
                             const DequantizationTables& tables, uint8_t type,
                             const float biases[4], int32_t* quant, float* const channels[3],
                             int32_t* quantized_y) {
  float y_thresholds[4] = {0.56f, 0.62f, 0.62f, 0.62f};
  if (settings.speed_tier <= 5) {
    const float multipliers[3] = {settings.x_qm_multiplier, 1.0f, settings.b_qm_multiplier};
    const int32_t initial = *quant;
    int32_t chosen = 0;
    for (size_t c : {size_t{1}, size_t{0}, size_t{2}}) {
      float thresholds[4] = {0.58f, 0.64f, 0.64f, 0.64f};
      int32_t q = initial;
      AdjustQuantBlockAc(quantizer, tables, c, multipliers[c], type, thresholds, channels[c], &q);
      if (c == 1) std::copy(thresholds, thresholds + 4, y_thresholds);
      chosen = std::max(chosen, q);
    }
    *quant = chosen;
  }
  QuantizeBlockAc(quantizer, tables, 1, 1.0f, type, y_thresholds, channels[1], *quant,
                  quantized_y);
  const float scale = quantizer.inverse_global_scale() / static_cast<float>(*quant);
  DequantizeChannel(quantized_y, tables.Multipliers(type, 1), scale, biases[1], biases[3],
                    CoefficientCount(type), channels[1]);
}

}  // namespace vog
