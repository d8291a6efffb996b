// SPDX-License-Identifier: BSD-3-Clause
// Dequantization of one varblock's quantized coefficients: the quantization
// bias adjustment, the per-position multipliers and chroma from luma.
#ifndef DECODE_DEQUANTIZE_BLOCK_H_
#define DECODE_DEQUANTIZE_BLOCK_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// What one varblock's dequantization needs besides its coefficients.
struct BlockDequantization {
  // Multipliers (1 / weight) of the varblock's type, per channel X, Y, B.
  const float* multipliers[3];
  // inverse global scale / quantization value, times the channel's dequant
  // multiplier for X and B.
  float scale[3];
  // Chroma-from-luma factors of the varblock's tile.
  float x_factor;
  float b_factor;
  // Quantization biases b0..b3 of the output colour information.
  const float* biases;
};

// Quantization-bias adjustment of one value: 0 stays 0, +-1 become +-b_c,
// larger values move towards zero by b3 / value.
float AdjustQuantBias(int32_t value, size_t channel, const float* biases);

// `size` (a multiple of 4) coefficients per channel, from quantized[c]
// into out + c * size. The lowest-frequency positions are dequantized too
// and are overwritten by the caller from the DC.
void DequantizeBlock(const BlockDequantization& params, const int32_t* const quantized[3],
                     size_t size, float* out);
void DequantizeBlock(const BlockDequantization& params, const int16_t* const quantized[3],
                     size_t size, float* out);
// DequantizeBlock that leaves the values it read at 0, for a buffer kept
// zeroed between blocks: its kernels clear each vector once it is loaded,
// while its cache lines are at hand.
void DequantizeBlockAndClear(const BlockDequantization& params, int32_t* const quantized[3],
                             size_t size, float* out);
// One channel as DequantizeBlock computes it, without chroma from luma:
// out[k] = bias-adjusted quantized[k] x (multipliers[k] x scale), with
// `bias` the channel's b_c and `b3` the shared b3. `size` is a multiple of
// 4. Encoders that must see the coefficients the decoder will see call
// this, not the scalar version.
void DequantizeChannel(const int32_t* quantized, const float* multipliers, float scale,
                       float bias, float b3, size_t size, float* out);

// An 8 x 8 varblock (DCT8) of three channels straight to pixels:
// DequantizeBlock of its 64 positions, the DC dc[c] in place of position 0
// of channel c, then the inverse DCT of each channel into 8 rows of 8
// samples at pixels[c] (rows strides[c] floats apart). A null pixels[c]
// skips channel c (a subsampled channel without a block at this position;
// its dc[c] is not read); the luma values are dequantized all the same, as
// the chroma of the others take a share of them. The same
// operations in the same order as those steps (DequantizeBlock,
// InverseDct2D), so the samples agree bit for bit on every target.
void DequantizeDct8ToPixels(const BlockDequantization& params, const int32_t* const quantized[3],
                            const float dc[3], float* const pixels[3], const size_t strides[3]);
// DequantizeDct8ToPixels that leaves the values of the luma and of the
// channels with pixels at 0 (and those of the others, on targets that read
// them too).
void DequantizeDct8ToPixelsAndClear(const BlockDequantization& params,
                                    int32_t* const quantized[3], const float dc[3],
                                    float* const pixels[3], const size_t strides[3]);

// The scalar versions divide exactly where the kernels use the processor's
// reciprocal estimate.
void DequantizeBlockScalar(const BlockDequantization& params, const int32_t* const quantized[3],
                           size_t size, float* out);
void DequantizeBlockScalar(const BlockDequantization& params, const int16_t* const quantized[3],
                           size_t size, float* out);

}  // namespace vog

#endif  // DECODE_DEQUANTIZE_BLOCK_H_
