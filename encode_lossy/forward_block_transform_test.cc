// SPDX-License-Identifier: BSD-3-Clause
// Forward block transforms against the decoder's inverse ones, for every
// transform type.
#include "encode_lossy/forward_block_transform.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <vector>

#include "decode/transform_type.h"
#include "decode/varblock_transform.h"

namespace vog {
namespace {

size_t PixelRows(uint8_t type) { return 8 * size_t{kCoveredBlocksY[type]}; }
size_t PixelColumns(uint8_t type) { return 8 * size_t{kCoveredBlocksX[type]}; }

TEST(ForwardBlockTransformTest, DecoderInverseGivesThePixelsBack) {
  // A fixed seed makes a failure repeatable.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> scratch(kVarblockScratchFloats);
  for (uint8_t type = 0; type < kNumTransformTypes; ++type) {
    SCOPED_TRACE(static_cast<int>(type));
    const size_t rows = PixelRows(type), columns = PixelColumns(type);
    // Five extra samples per row make the stride differ from the width, so code that mixes up the
    // two fails here.
    const size_t stride = columns + 5;
    std::vector<float> pixels(rows * stride);
    for (float& v : pixels) v = dist(rng);
    // The fill value 88 is far from anything samples between -1 and 1 produce, so a position left
    // unwritten stands out.
    std::vector<float> coefficients(rows * columns, 88.0f);
    ForwardBlockTransform(type, pixels.data(), stride, coefficients.data(), scratch.data());
    for (float c : coefficients) ASSERT_NE(c, 88.0f);  // every position written
    std::vector<float> out(rows * stride, 88.0f);
    TransformToPixels(type, coefficients.data(), {stride, out.data()}, scratch.data());
    // Up to eight recursion levels of float rounding for 256-point sides.
    const float tolerance = rows * columns > 64 * 64 ? 3e-5f : 1e-5f;
    for (size_t y = 0; y < rows; ++y) {
      // The loop runs over the padding too: there the output must still hold 88, which shows that
      // the inverse writes nothing beyond the varblock's width.
      for (size_t x = 0; x < stride; ++x) {
        const float expected = x < columns ? pixels[y * stride + x] : 88.0f;
        ASSERT_NEAR(out[y * stride + x], expected, tolerance) << y << "," << x;
      }
    }
  }
}

// This fixes the scale as well as the shape: the first coefficient has to be the plain mean of the
// pixels for every type, including those that merge the means of several parts. A round trip alone
// would not notice a scale that both directions share.
TEST(ForwardBlockTransformTest, ConstantBlocksHaveOnlyTheFirstCoefficient) {
  std::vector<float> scratch(kVarblockScratchFloats);
  for (uint8_t type = 0; type < kNumTransformTypes; ++type) {
    SCOPED_TRACE(static_cast<int>(type));
    const size_t rows = PixelRows(type), columns = PixelColumns(type);
    std::vector<float> pixels(rows * columns, 0.75f);
    std::vector<float> coefficients(rows * columns);
    ForwardBlockTransform(type, pixels.data(), columns, coefficients.data(), scratch.data());
    EXPECT_NEAR(coefficients[0], 0.75f, 1e-6);
    for (size_t i = 1; i < coefficients.size(); ++i) ASSERT_NEAR(coefficients[i], 0.0f, 1e-6) << i;
  }
}

TEST(ForwardBlockTransformTest, DcRoundTripsThroughTheLowestFrequencies) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> scratch(kVarblockScratchFloats);
  for (uint8_t type = 0; type < kNumTransformTypes; ++type) {
    SCOPED_TRACE(static_cast<int>(type));
    const size_t cw = kCoveredBlocksX[type], ch = kCoveredBlocksY[type];
    std::vector<float> dc(cw * ch), back(cw * ch, 88.0f);
    for (float& v : dc) v = dist(rng);
    std::vector<float> coefficients(CoefficientCount(type), 0.0f);
    // The DC grid is packed, so its stride is the covered width. Only the lowest-frequency corner
    // matters here; the other coefficients start at zero.
    LowestFrequenciesFromDc(type, dc.data(), cw, coefficients.data(), scratch.data());
    DcFromLowestFrequencies(type, coefficients.data(), back.data(), cw, scratch.data());
    for (size_t i = 0; i < dc.size(); ++i) ASSERT_NEAR(back[i], dc[i], 1e-5) << i;
  }
  // The DC of a 16x8 varblock is one above the other; of an 8x16 side by
  // side: coefficients 0 and 1 are (d0 + d1) / 2 and s_2[1] (d0 - d1) / 2.
  const float dc[2] = {3.0f, 1.0f};
  float coefficients[128] = {};
  for (uint8_t type : {DCT16X8, DCT8X16}) {
    // The stride follows the shape of the DC grid, one column for DCT16X8 and two for DCT8X16.
    // Both types must give the same two coefficients, because the layout puts the long side along
    // a row in either case.
    LowestFrequenciesFromDc(type, dc, type == DCT16X8 ? 1 : 2, coefficients, scratch.data());
    EXPECT_NEAR(coefficients[0], 2.0f, 1e-6);
    // Half the difference of 3 and 1 is 1, so the coefficient equals the scale itself.
    EXPECT_NEAR(coefficients[1], 1.1089374f * 1.0f, 1e-6);
  }
}

TEST(ForwardBlockTransformTest, ResamplingScalesHandValues) {
  // The encoder's published scales are the reciprocals of the decoder's:
  // S32[i] = 1 / s_32[i], and an n-point grid uses s_32[i * 32 / n].
  const float encoder_scales[32] = {
      1,          0.9996047f,  0.99841946f, 0.99644583f, 0.99368662f, 0.99014562f, 0.9858278f,
      0.98073918f, 0.97488683f, 0.96827883f, 0.96092439f, 0.95283377f, 0.94401807f, 0.93448967f,
      0.92426157f, 0.91334808f, 0.90176421f, 0.88952589f, 0.87665009f, 0.86315441f, 0.8490575f,
      0.8343786f,  0.81913787f, 0.80335617f, 0.7870549f,  0.7702564f,  0.75298339f, 0.73525929f,
      0.71710813f, 0.69855434f, 0.67962283f, 0.66033912f};
  for (size_t n = 2; n <= 32; n *= 2) {
    const float* s = LowestFrequencyScales(n);
    // For n = 4 and i = 3 the table index is 24, and 1 / 0.7870549 is the 1.2705593 expected
    // below.
    for (size_t i = 0; i < n; ++i) EXPECT_NEAR(s[i] * encoder_scales[i * 32 / n], 1.0f, 1e-6);
  }
  // These literals check the decoder's scales directly, without going through the table above.
  EXPECT_FLOAT_EQ(LowestFrequencyScales(2)[1], 1.1089374f);
  EXPECT_FLOAT_EQ(LowestFrequencyScales(4)[3], 1.2705593f);
  EXPECT_FLOAT_EQ(LowestFrequencyScales(8)[7], 1.3944899f);
  EXPECT_FLOAT_EQ(LowestFrequencyScales(32)[31], 1.5143734f);
}

}  // namespace
}  // namespace vog
