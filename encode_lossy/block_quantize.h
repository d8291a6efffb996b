// SPDX-License-Identifier: BSD-3-Clause
// Quantization of the AC coefficients of one varblock, the per-block
// adjustment of its quant value, and the round trip of its Y channel
// through the decoder's dequantization.
//
// Coefficients are in the varblock layout: 8h rows of 8w values, where
// w = LayoutBlocksX(type) and h = LayoutBlocksY(type) (w >= h), so
// 64 h w values per channel. Thresholds are per quadrant of that block:
// 0 the low rows and low columns, 1 low rows and high columns, 2 high rows
// and low columns, 3 both high (high = in the second half). The tables
// must be computed for the type (DequantizationTables::EnsureComputed) and
// quant values lie in 1..256.
#ifndef ENCODE_LOSSY_BLOCK_QUANTIZE_H_
#define ENCODE_LOSSY_BLOCK_QUANTIZE_H_

#include <stddef.h>
#include <stdint.h>

#include "decode/dequant_tables.h"
#include "decode/quantizer.h"

namespace vog {

// The quantized value of a float that is NaN or outside the int32 range:
// NaN is 0, the rest saturate at the largest float magnitude below 2^31.
inline constexpr float kMaxQuantizedMagnitude = 2147483520.0f;

// What the Y round trip reads of the frame besides quantizer and tables.
struct YRoundtripSettings {
  // 10 - effort; at tiers above 5 the quant value is not adjusted.
  int32_t speed_tier = 7;
  // Per-frame scales of the X and B quantization (1.25^(scale - 2) of the
  // frame header's two quant-matrix scales).
  float x_qm_multiplier = 1.0f;
  float b_qm_multiplier = 1.0f;
};

// Quantizes channel `c` of a varblock: each coefficient times its table
// weight, `multiplier` and the quantizer's scale x `quant`, rounded to
// nearest (ties to even), or 0 below its quadrant's threshold. For X and B
// of blocks of 4 or more 8x8 blocks, the thresholds are first lowered (to
// no less than 0.5) and stay so.
void QuantizeBlockAc(const Quantizer& quantizer, const DequantizationTables& tables, size_t c,
                     float multiplier, uint8_t type, float thresholds[4],
                     const float* coefficients, int32_t quant, int32_t* quantized);

// Adjusts `*quant` (and the thresholds) of channel `c` of a varblock from a
// trial quantization: raised where high frequencies would be lost or the
// error is large for the block size, lowered where many coefficients
// survive; the result is at least 4 and at most 256. Identity, 2x2, 4x4,
// 4x8, 8x4 and AFV blocks are left as they are.
void AdjustQuantBlockAc(const Quantizer& quantizer, const DequantizationTables& tables, size_t c,
                        float multiplier, uint8_t type, float thresholds[4],
                        const float* coefficients, int32_t* quant);

// Chooses the block's quant value (the largest adjustment over Y, X and B
// at speed tiers up to 5, else unchanged), quantizes Y into `quantized_y`
// and replaces Y in `channels[1]` by what the decoder will dequantize from
// it with `biases` (the image's quantization biases). channels[c] holds
// the coefficients of channel c (X, Y, B).
void QuantizeRoundtripYBlock(const YRoundtripSettings& settings, const Quantizer& quantizer,
                             const DequantizationTables& tables, uint8_t type,
                             const float biases[4], int32_t* quant, float* const channels[3],
                             int32_t* quantized_y);

}  // namespace vog

#endif  // ENCODE_LOSSY_BLOCK_QUANTIZE_H_
