// SPDX-License-Identifier: BSD-3-Clause
// Varblock quantization and quant adjustment on blocks whose arithmetic is
// exact (weights of 1024, quantizer scale 1/64), so that every expected
// value follows by hand; the Y round trip against the decoder's kernel.
#include "encode_lossy/block_quantize.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <vector>

#include "core/opsin_constants.h"
#include "decode/dequantize_block.h"
#include "encode_lossy/dequant_table_writer.h"
#include "encode_lossy/encoder_quant_encodings.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

using ::vog::testing::Heap;

class BlockQuantizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Weight 1024 at every position but the lowest-frequency corner (0).
    const float weights[3] = {1024, 1024, 1024};
    ASSERT_EQ(SetCustomDequantMatrices(Heap(), SingleBandQuantEncodings(weights), &tables_),
              STATUS_OK);
    ASSERT_EQ(tables_.EnsureComputed(Heap(), kAllTransformTypesMask), STATUS_OK);
    ASSERT_EQ(quantizer_.scale(), 1.0f / 64);
  }

  // Coefficients of `type` whose quantized value at `quant` (multiplier 1)
  // is `value` everywhere: value / (1024 x quant / 64), exact for quant a
  // power of two and dyadic values.
  static std::vector<float> Filled(uint8_t type, int32_t quant, float value) {
    return std::vector<float>(CoefficientCount(type), value / (16.0f * quant));
  }

  DequantizationTables tables_;
  Quantizer quantizer_{&tables_};  // Global scale 1024: scale 1/64.
};

TEST_F(BlockQuantizeTest, QuantizesByQuadrantThresholdRoundingHalvesToEven) {
  // An 8x8 block at quant 2: 32 x coefficient is the quantized value.
  struct Case {
    size_t y, x;
    float value;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 1, 0.5f, 0},         // below 0.56 (quadrant 0)
      {1, 0, 0.5625f, 1},      // at the threshold: kept
      {2, 2, 2.5f, 2},         // a half rounds to even
      {3, 3, 3.5f, 4},
      {0, 5, 0.59375f, 0},     // quadrant 1, below 0.62
      {5, 0, -2.5f, -2},       // quadrant 2
      {7, 7, -0.65625f, -1},   // quadrant 3, above 0.62
      {0, 0, 1000.0f, 0},      // the corner has weight 0
  };
  std::vector<float> coefficients(64, 0.0f);
  for (const Case& c : cases) coefficients[8 * c.y + c.x] = c.value / 32;
  float thresholds[4] = {0.56f, 0.62f, 0.62f, 0.62f};
  std::vector<int32_t> out(64, 88);
  QuantizeBlockAc(quantizer_, tables_, 1, 1.0f, DCT8, thresholds, coefficients.data(), 2,
                  out.data());
  for (const Case& c : cases) EXPECT_EQ(out[8 * c.y + c.x], c.expected) << c.value;
  EXPECT_EQ(out[9], 0);
  EXPECT_EQ(thresholds[0], 0.56f);  // 8x8 blocks keep them

  // Blocks of 4 or more: X and B lower their thresholds by 0.00744 per 8x8
  // block, to no less than 0.5; Y keeps them.
  const std::vector<float> zero(256, 0.0f);
  std::vector<int32_t> out256(256);
  for (size_t c = 0; c < 3; ++c) {
    float t[4] = {0.58f, 0.62f, 0.62f, 0.52f};
    QuantizeBlockAc(quantizer_, tables_, c, 1.0f, DCT16X16, t, zero.data(), 2, out256.data());
    EXPECT_EQ(t[0], c == 1 ? 0.58f : 0.58f - 0.00744f * 4);
    EXPECT_EQ(t[3], c == 1 ? 0.52f : 0.5f);
  }
}

// NaN and values beyond int32 never reach an undefined conversion: NaN is
// 0, the rest saturate at the largest float below 2^31.
TEST_F(BlockQuantizeTest, NanAndHugeCoefficientsSaturate) {
  std::vector<float> coefficients(64, 0.0f);
  coefficients[1] = NAN;
  coefficients[2] = 1e30f;
  coefficients[3] = -INFINITY;
  coefficients[4] = 67108864.0f;  // x 32 = 2^31, just out of range
  coefficients[0] = INFINITY;     // x weight 0 is NaN
  float thresholds[4] = {0.56f, 0.62f, 0.62f, 0.62f};
  std::vector<int32_t> out(64, 88);
  QuantizeBlockAc(quantizer_, tables_, 0, 1.0f, DCT8, thresholds, coefficients.data(), 2,
                  out.data());
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 2147483520);
  EXPECT_EQ(out[3], -2147483520);
  EXPECT_EQ(out[4], 2147483520);
  int32_t quant = 16;
  AdjustQuantBlockAc(quantizer_, tables_, 1, 1.0f, DCT8, thresholds, coefficients.data(), &quant);
  EXPECT_GE(quant, 4);
  EXPECT_LE(quant, 255);
}

TEST_F(BlockQuantizeTest, SmallTypesKeepTheirQuantValue) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
  std::vector<float> coefficients(64);
  for (float& v : coefficients) v = dist(rng);
  for (uint8_t type : {IDENTITY, DCT2X2, DCT4X4, DCT4X8, DCT8X4, AFV0, AFV1, AFV2, AFV3}) {
    for (size_t c = 0; c < 3; ++c) {
      float thresholds[4] = {0.58f, 0.64f, 0.64f, 0.64f};
      int32_t quant = 2;
      AdjustQuantBlockAc(quantizer_, tables_, c, 1.0f, type, thresholds, coefficients.data(),
                         &quant);
      EXPECT_EQ(quant, 2) << +type;
      EXPECT_EQ(thresholds[1], 0.64f) << +type;
    }
  }
}

// A flat 8x8 block (no value kept) gets a finer step, up to 255; no
// adjusted block ends below 4.
TEST_F(BlockQuantizeTest, FlatDct8GetsOneMoreAndNeverLessThanFour) {
  const std::vector<float> flat(64, 0.0f);
  const int32_t cases[][2] = {{20, 21}, {254, 255}, {255, 255}, {2, 4}, {1, 4}};
  for (const auto& c : cases) {
    for (size_t channel = 0; channel < 3; ++channel) {
      float thresholds[4] = {0.58f, 0.64f, 0.64f, 0.64f};
      int32_t quant = c[0];
      AdjustQuantBlockAc(quantizer_, tables_, channel, 1.0f, DCT8, thresholds, flat.data(),
                         &quant);
      EXPECT_EQ(quant, c[1]) << c[0];
    }
  }
}

// Y value 0.5 at (7, 7), everything else 0, quant 16: it falls below 0.64
// with an error above 0.46 in quadrant 3 of a nearly empty block, so the
// quant grows to 17 and that threshold drops to 0.9999 x 0.5 x 17/16; the
// block stays flat, which adds one more (18).
TEST_F(BlockQuantizeTest, NearlyEmptyYBlockLowersTheMissedThreshold) {
  std::vector<float> coefficients(64, 0.0f);
  coefficients[63] = 0.5f / 256;
  float thresholds[4] = {0.58f, 0.64f, 0.64f, 0.64f};
  int32_t quant = 16;
  AdjustQuantBlockAc(quantizer_, tables_, 1, 1.0f, DCT8, thresholds, coefficients.data(), &quant);
  EXPECT_EQ(quant, 18);
  EXPECT_EQ(thresholds[3], static_cast<float>(0.9999 * 0.5 * (17.0 / 16)));
  EXPECT_EQ(thresholds[1], 0.64f);
  // X keeps no such errors.
  float x_thresholds[4] = {0.58f, 0.64f, 0.64f, 0.64f};
  quant = 16;
  AdjustQuantBlockAc(quantizer_, tables_, 0, 1.0f, DCT8, x_thresholds, coefficients.data(),
                     &quant);
  EXPECT_EQ(quant, 17);
  EXPECT_EQ(x_thresholds[3], 0.64f);
}

// Every AC value 20 in an 8x8 Y block at quant 16: kept magnitudes per
// quadrant 300, 320, 320, 320 (A = 1260), 20 x 7 at the highest
// frequencies (the last-eighth corner, the ends of the last row and
// column). The pull adds trunc(30 x 140 / 1261) = 3 (19); each quadrant
// keeps >= 15 per block, so the step is 15 coarser: max(19 / 2, 19 - 15)
// = 9, and Y's thresholds 1 to 3 grow by 0.15. X pulls harder (70): 16 +
// 7 = 23, then max(11, 8) = 11.
TEST_F(BlockQuantizeTest, BusyBlockPullsUpThenCoarsens) {
  const std::vector<float> busy = Filled(DCT8, 16, 20.0f);
  float thresholds[4] = {0.58f, 0.64f, 0.64f, 0.64f};
  int32_t quant = 16;
  AdjustQuantBlockAc(quantizer_, tables_, 1, 1.0f, DCT8, thresholds, busy.data(), &quant);
  EXPECT_EQ(quant, 9);
  EXPECT_EQ(thresholds[0], 0.58f);
  EXPECT_EQ(thresholds[2], 0.64f + 0.01f * 15);
  float x_thresholds[4] = {0.58f, 0.64f, 0.64f, 0.64f};
  quant = 16;
  AdjustQuantBlockAc(quantizer_, tables_, 0, 1.0f, DCT8, x_thresholds, busy.data(), &quant);
  EXPECT_EQ(quant, 11);
  EXPECT_EQ(x_thresholds[2], 0.64f);
}

// A 16x16 block of values 0.5 at quant 16. Thresholds drop by 0.012 (4
// blocks), every value still falls below them: error 252 x 0.5 = 126,
// weighed 2.29427 x 126 = 289.08 against the limit of 4 x 64 coefficients
// (Y: x 0.45797 = 117.24, X: x 0.22081 = 56.53), which raises the quant by
// min(2, trunc(ratio)) = 2. Y also finds its missed values (+1).
TEST_F(BlockQuantizeTest, LargeDctErrorLimit) {
  const std::vector<float> half = Filled(DCT16X16, 16, 0.5f);
  float thresholds[4] = {0.58f, 0.64f, 0.64f, 0.64f};
  int32_t quant = 16;
  AdjustQuantBlockAc(quantizer_, tables_, 1, 1.0f, DCT16X16, thresholds, half.data(), &quant);
  EXPECT_EQ(quant, 19);
  EXPECT_EQ(thresholds[0], static_cast<float>(0.58f - 0.012));
  float x_thresholds[4] = {0.58f, 0.64f, 0.64f, 0.64f};
  quant = 16;
  AdjustQuantBlockAc(quantizer_, tables_, 0, 1.0f, DCT16X16, x_thresholds, half.data(), &quant);
  EXPECT_EQ(quant, 18);
}

// The Y coefficients after the round trip are exactly what the decoder's
// block kernel dequantizes from the quantized Y.
void ExpectDecoderY(const DequantizationTables& tables, const Quantizer& quantizer, uint8_t type,
                    int32_t quant, const std::vector<int32_t>& quantized_y,
                    const std::vector<float>& y) {
  const size_t size = CoefficientCount(type);
  const std::vector<int32_t> zero(size, 0);
  BlockDequantization params;
  for (size_t c = 0; c < 3; ++c) params.multipliers[c] = tables.Multipliers(type, c);
  const float scale = quantizer.inverse_global_scale() / static_cast<float>(quant);
  params.scale[0] = params.scale[1] = params.scale[2] = scale;
  params.x_factor = params.b_factor = 0;
  params.biases = kDefaultQuantBiases;
  const int32_t* quantized[3] = {zero.data(), quantized_y.data(), zero.data()};
  std::vector<float> decoded(3 * size);
  DequantizeBlock(params, quantized, size, decoded.data());
  for (size_t k = 0; k < size; ++k) ASSERT_EQ(y[k], decoded[size + k]) << k;
}

TEST_F(BlockQuantizeTest, YRoundTripIsTheDecodersDequantization) {
  // Tables of the encoder's own encodings, for a realistic spread of weights.
  DequantizationTables tables;
  ASSERT_EQ(SetCustomDequantMatrices(Heap(), EncoderQuantEncodings(), &tables), STATUS_OK);
  ASSERT_EQ(tables.EnsureComputed(Heap(), kAllTransformTypesMask), STATUS_OK);
  Quantizer quantizer(&tables, 64, 4000);
  std::mt19937 rng(17);
  std::normal_distribution<float> dist(0.0f, 0.02f);
  for (uint8_t type : {DCT8, DCT4X4, AFV2, DCT16X32, DCT64X64}) {
    for (int32_t tier : {3, 7}) {
      SCOPED_TRACE(::testing::Message() << "type " << +type << " tier " << tier);
      const size_t size = CoefficientCount(type);
      std::vector<float> channels[3];
      for (auto& channel : channels) {
        channel.resize(size);
        for (float& v : channel) v = dist(rng);
      }
      const std::vector<float> y_before = channels[1];
      float* pointers[3] = {channels[0].data(), channels[1].data(), channels[2].data()};
      YRoundtripSettings settings;
      settings.speed_tier = tier;
      int32_t quant = 30;
      std::vector<int32_t> quantized_y(size, 88);
      QuantizeRoundtripYBlock(settings, quantizer, tables, type, kDefaultQuantBiases, &quant,
                              pointers, quantized_y.data());
      // At tier 7 the quant stays and Y is quantized with fixed thresholds.
      if (tier > 5) {
        EXPECT_EQ(quant, 30);
        float thresholds[4] = {0.56f, 0.62f, 0.62f, 0.62f};
        std::vector<int32_t> expected(size);
        QuantizeBlockAc(quantizer, tables, 1, 1.0f, type, thresholds, y_before.data(), quant,
                        expected.data());
        EXPECT_EQ(quantized_y, expected);
      }
      ExpectDecoderY(tables, quantizer, type, quant, quantized_y, channels[1]);
    }
  }
}

// From speed tier 6 on, Y is quantized with {0.56, 0.62, 0.62, 0.62} at
// the quant it came with: at quant 16 a coefficient is 256 x its value.
// A kept 1 dequantizes to b1 x (1/1024 x 65536/1024 / 16), no estimate
// involved.
TEST_F(BlockQuantizeTest, FastTiersQuantizeYWithFixedThresholds) {
  std::vector<float> y(64, 0.0f), x(64, 0.0f), b(64, 0.0f);
  y[1] = 0.5625f / 256;    // quadrant 0, above 0.56
  y[7] = 0.609375f / 256;  // quadrant 1, below 0.62
  y[63] = 0.625f / 256;    // quadrant 3, above 0.62
  float* channels[3] = {x.data(), y.data(), b.data()};
  YRoundtripSettings settings;
  settings.speed_tier = 6;
  int32_t quant = 16;
  std::vector<int32_t> quantized(64, 88);
  QuantizeRoundtripYBlock(settings, quantizer_, tables_, DCT8, kDefaultQuantBiases, &quant,
                          channels, quantized.data());
  EXPECT_EQ(quant, 16);
  std::vector<int32_t> expected(64, 0);
  expected[1] = expected[63] = 1;
  EXPECT_EQ(quantized, expected);
  EXPECT_EQ(y[1], kDefaultQuantBiases[1] * (1.0f / 256));
  EXPECT_EQ(y[7], 0.0f);
}

// Y flat, X of values 0.5 in a 16x16 block at quant 16: Y keeps 16, X asks
// for 18 (the error limit above), B keeps 16; the block takes 18, at speed
// tiers up to 5 only. Y is quantized with its own adjusted thresholds.
TEST_F(BlockQuantizeTest, YRoundTripTakesTheLargestChannelQuant) {
  for (int32_t tier : {5, 6}) {
    std::vector<float> x = Filled(DCT16X16, 16, 0.5f);
    std::vector<float> y(256, 0.0f), b(256, 0.0f);
    float* channels[3] = {x.data(), y.data(), b.data()};
    YRoundtripSettings settings;
    settings.speed_tier = tier;
    int32_t quant = 16;
    std::vector<int32_t> quantized_y(256, 88);
    QuantizeRoundtripYBlock(settings, quantizer_, tables_, DCT16X16, kDefaultQuantBiases, &quant,
                            channels, quantized_y.data());
    EXPECT_EQ(quant, tier <= 5 ? 18 : 16);
    EXPECT_EQ(quantized_y, std::vector<int32_t>(256, 0));
    EXPECT_EQ(y, std::vector<float>(256, 0.0f));
    EXPECT_EQ(x[5], 0.5f / 256);  // X and B are left to the caller
  }
}

}  // namespace
}  // namespace vog
