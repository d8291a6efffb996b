// SPDX-License-Identifier: BSD-3-Clause
// Varblock dequantization (alone and fused with the 8 x 8 inverse DCT) and
// DC smoothing kernels against their scalar versions on every target, with
// the hand facts of both, DC dequantization and the simplest inverse
// transforms.
#include <gtest/gtest.h>
#include <hwy/highway.h>
#include <hwy/targets.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/allocator.h"
#include "decode/dc_dequant.h"
#include "decode/dct.h"
#include "decode/dequantize_block.h"
#include "decode/transform_type.h"
#include "decode/varblock_transform.h"
#include "testing/reciprocal_estimate.h"

namespace vog {
namespace {

const float kBiases[4] = {0.3f, 0.2f, 0.25f, 0.15f};

TEST(DequantizeBlockTest, BiasAdjustment) {
  EXPECT_EQ(AdjustQuantBias(0, 0, kBiases), 0.0f);
  EXPECT_EQ(AdjustQuantBias(1, 1, kBiases), 0.2f);
  EXPECT_EQ(AdjustQuantBias(-1, 2, kBiases), -0.25f);
  EXPECT_FLOAT_EQ(AdjustQuantBias(2, 0, kBiases), 2 - 0.15f / 2);
  EXPECT_FLOAT_EQ(AdjustQuantBias(-4, 0, kBiases), -4 + 0.15f / 4);
}

// The kernels use the processor's reciprocal estimate where the scalar
// version divides: b3 / |x| <= 0.075 carries the estimate's relative error
// (2^-8 on Arm, 1.5 x 2^-12 on x86), then the products add a few ulps; the
// products here stay below 0.2.
TEST(DequantizeBlockTest, EveryTargetMatchesScalar) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> values(-40, 40);
  const size_t size = 256;
  std::vector<float> multipliers[3];
  std::vector<int32_t> q32[3];
  std::vector<int16_t> q16[3];
  for (size_t c = 0; c < 3; ++c) {
    multipliers[c].resize(size);
    for (size_t k = 0; k < size; ++k) {
      multipliers[c][k] = 0.001f * (1 + k % 17);
      const int v = k % 3 == 0 ? values(rng) % 2 : values(rng);
      q32[c].push_back(v);
      q16[c].push_back(static_cast<int16_t>(v));
    }
  }
  BlockDequantization params{{multipliers[0].data(), multipliers[1].data(), multipliers[2].data()},
                             {3.0f, 2.0f, 0.5f},
                             0.4f,
                             -1.2f,
                             kBiases};
  const int32_t* p32[3] = {q32[0].data(), q32[1].data(), q32[2].data()};
  const int16_t* p16[3] = {q16[0].data(), q16[1].data(), q16[2].data()};
  std::vector<float> expected(3 * size);
  DequantizeBlockScalar(params, p32, size, expected.data());
  // The hand rule at one position: X = x_factor * Y + X.
  const float y = AdjustQuantBias(q32[1][5], 1, kBiases) * (multipliers[1][5] * 2.0f);
  const float x = AdjustQuantBias(q32[0][5], 0, kBiases) * (multipliers[0][5] * 3.0f);
  EXPECT_FLOAT_EQ(expected[5], 0.4f * y + x);
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    std::vector<float> out32(3 * size, 88.0f), out16(3 * size, 88.0f);
    DequantizeBlock(params, p32, size, out32.data());
    DequantizeBlock(params, p16, size, out16.data());
    const double tolerance = 1e-4 * std::max(1.0, testing::ReciprocalEstimateError(target) /
                                                      testing::ReciprocalEstimateError(HWY_AVX2));
    for (size_t i = 0; i < 3 * size; ++i) {
      ASSERT_NEAR(out32[i], expected[i], tolerance * (1 + fabsf(expected[i]))) << i;
      ASSERT_EQ(out16[i], out32[i]) << i;
    }
    // The clearing kernel: the same samples, and the values it read left 0.
    std::vector<int32_t> copies[3] = {q32[0], q32[1], q32[2]};
    int32_t* const cleared[3] = {copies[0].data(), copies[1].data(), copies[2].data()};
    std::vector<float> out_cleared(3 * size, 88.0f);
    DequantizeBlockAndClear(params, cleared, size, out_cleared.data());
    ASSERT_EQ(out_cleared, out32);
    for (size_t c = 0; c < 3; ++c) ASSERT_EQ(copies[c], std::vector<int32_t>(size, 0)) << c;
  }
  hwy::SetSupportedTargetsForTest(0);
}

// The bias adjustment of |x| >= 2 is x - b3 * r with r the processor's
// reciprocal estimate of x, taken as it comes (no refinement step). With
// b3 = x^2 the fused multiply-subtract gives x - x^2 r = x (1 - x r), so the
// output divided by x is the estimate's relative error itself: every target
// must stay within the error its instruction states, and the SIMD targets
// must show an estimate, Arm's its 8 bits (beyond x86's bound).
TEST(DequantizeBlockTest, ReciprocalEstimateKeepsItsStatedPrecision) {
  const size_t size = 16;
  const std::vector<float> ones(size, 1.0f);
  const float biases[4] = {0.5f, 0.5f, 0.5f, 0.0f};
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    const double stated = testing::ReciprocalEstimateError(target);
    double largest = 0.0;
    // x^2 is exact in single precision; 2 .. 4095 meets every leading
    // mantissa pattern an 8-bit table tells apart.
    for (int32_t x = -4095; x <= 4095; ++x) {
      if (x > -2 && x < 2) continue;
      const std::vector<int32_t> q(size, x);
      std::vector<float> out(size, 88.0f);
      const float b3 = static_cast<float>(x) * static_cast<float>(x);
      DequantizeChannel(q.data(), ones.data(), 1.0f, biases[1], b3, size, out.data());
      for (size_t k = 0; k < size; ++k) {
        const double error = fabs(out[k] / x);
        // Two more roundings where the target has no fused multiply-add.
        ASSERT_LE(error, stated + 2.0 / 16777216) << x;
        largest = std::max(largest, error);
      }
    }
    if (stated == testing::ReciprocalEstimateError(HWY_NEON)) {
      EXPECT_GT(largest, testing::ReciprocalEstimateError(HWY_AVX2));
    } else if (stated == testing::ReciprocalEstimateError(HWY_AVX2)) {
      EXPECT_GT(largest, 1.0 / 65536);
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// The encoder reproduces the decoder's Y coefficients with the one-channel
// kernel: it must agree with the block kernel exactly, reciprocal estimate
// and all, on every target.
TEST(DequantizeBlockTest, ChannelKernelIsTheBlockKernelsY) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> values(-3000, 3000);
  const size_t size = 128;
  std::vector<float> multipliers[3];
  std::vector<int32_t> q[3];
  for (size_t c = 0; c < 3; ++c) {
    for (size_t k = 0; k < size; ++k) {
      multipliers[c].push_back(0.0007f * (1 + k % 13));
      q[c].push_back(k % 4 == 0 ? values(rng) % 3 : values(rng));
    }
  }
  const BlockDequantization params{
      {multipliers[0].data(), multipliers[1].data(), multipliers[2].data()},
      {1.5f, 0.37f, 2.0f},
      0.0f,
      0.0f,
      kBiases};
  const int32_t* p[3] = {q[0].data(), q[1].data(), q[2].data()};
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    std::vector<float> block(3 * size, 88.0f), channel(size, 88.0f);
    DequantizeBlock(params, p, size, block.data());
    DequantizeChannel(q[1].data(), multipliers[1].data(), 0.37f, kBiases[1], kBiases[3], size,
                      channel.data());
    for (size_t k = 0; k < size; ++k) ASSERT_EQ(channel[k], block[size + k]) << k;
  }
  hwy::SetSupportedTargetsForTest(0);
}

// The fused 8 x 8 kernel against the steps it replaces, run on the same
// target: dequantization, the DC in position 0, the inverse DCT. They must
// agree bit for bit (decoded pixels are pinned), write the 8 x 8 samples at
// each channel's own stride and nothing around them; the scalar steps,
// which divide exactly, stay close.
TEST(DequantizeBlockTest, FusedDct8MatchesTheStepsOnEveryTarget) {
  struct Case {
    const char* name;
    int range;        // values drawn from [-range, range]
    int zero_share;   // one position in zero_share keeps its value
    float x_factor, b_factor;
  };
  const Case cases[] = {
      {"DC only", 0, 1, 0.0f, 0.0f},
      {"sparse, no chroma from luma", 60, 5, 0.0f, 0.0f},
      {"dense with chroma from luma", 2000, 1, 0.35f, -0.8f},
      {"small values around +-1", 2, 1, -0.1f, 0.2f},
  };
  const size_t strides[3] = {8, 13, 21};
  std::mt19937 rng(11);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::uniform_int_distribution<int> values(-test.range, test.range);
    std::vector<float> multipliers[3];
    int32_t q[3][64];
    for (size_t c = 0; c < 3; ++c) {
      for (size_t k = 0; k < 64; ++k) {
        multipliers[c].push_back(0.0009f * (1 + (k * 7 + c) % 19));
        q[c][k] = rng() % test.zero_share == 0 ? values(rng) : 0;
      }
    }
    const BlockDequantization params{
        {multipliers[0].data(), multipliers[1].data(), multipliers[2].data()},
        {2.5f, 0.8f, 1.25f},
        test.x_factor,
        test.b_factor,
        kBiases};
    const int32_t* p[3] = {q[0], q[1], q[2]};
    const float dc[3] = {-0.02f, 0.41f, 0.13f};
    // The scalar steps.
    float scalar[3][64];
    {
      float block[3 * 64];
      float scratch[DctScratchFloats(8, 8)];
      DequantizeBlockScalar(params, p, 64, block);
      for (size_t c = 0; c < 3; ++c) {
        block[64 * c] = dc[c];
        InverseDct2DScalar(8, 8, block + 64 * c, StridedBlock{8, scalar[c]}, scratch);
      }
    }
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
      hwy::SetSupportedTargetsForTest(target);
      SCOPED_TRACE(hwy::TargetName(target));
      float steps[3][64];
      float block[3 * 64];
      float scratch[DctScratchFloats(8, 8)];
      DequantizeBlock(params, p, 64, block);
      for (size_t c = 0; c < 3; ++c) {
        block[64 * c] = dc[c];
        InverseDct2D(8, 8, block + 64 * c, StridedBlock{8, steps[c]}, scratch);
      }
      std::vector<float> planes[3];
      float* out[3];
      for (size_t c = 0; c < 3; ++c) {
        planes[c].assign(strides[c] * 9 + 8, 77.0f);
        out[c] = planes[c].data() + strides[c];
      }
      DequantizeDct8ToPixels(params, p, dc, out, strides);
      for (size_t c = 0; c < 3; ++c) {
        for (size_t i = 0; i < planes[c].size(); ++i) {
          const size_t row = i / strides[c], column = i % strides[c];
          if (row >= 1 && row <= 8 && column < 8) {
            const float sample = planes[c][i];
            ASSERT_EQ(sample, steps[c][8 * (row - 1) + column]) << c << " " << i;
            ASSERT_NEAR(sample, scalar[c][8 * (row - 1) + column], 2e-3) << c << " " << i;
          } else {
            ASSERT_EQ(planes[c][i], 77.0f) << "written outside the block: " << c << " " << i;
          }
        }
      }
      // A subsampled frame's block positions without chroma (or with chroma
      // only): the channels given keep their samples, the others are left.
      for (const bool present : {false, true}) {
        float* some[3];
        for (size_t c = 0; c < 3; ++c) {
          planes[c].assign(strides[c] * 9 + 8, 77.0f);
          some[c] = (c == 1) == present ? planes[c].data() + strides[c] : nullptr;
        }
        DequantizeDct8ToPixels(params, p, dc, some, strides);
        for (size_t c = 0; c < 3; ++c) {
          for (size_t i = 0; i < planes[c].size(); ++i) {
            const size_t row = i / strides[c], column = i % strides[c];
            const bool inside = some[c] != nullptr && row >= 1 && row <= 8 && column < 8;
            ASSERT_EQ(planes[c][i], inside ? steps[c][8 * (row - 1) + column] : 77.0f)
                << present << " " << c << " " << i;
          }
        }
        // The clearing kernel: the same samples; the luma and the channels
        // with pixels left 0, the others as they were or 0 (the targets
        // that take the two steps read all three).
        const std::vector<float> kept[3] = {planes[0], planes[1], planes[2]};
        int32_t copies[3][64];
        memcpy(copies, q, sizeof(copies));
        int32_t* const cleared[3] = {copies[0], copies[1], copies[2]};
        for (size_t c = 0; c < 3; ++c) planes[c].assign(strides[c] * 9 + 8, 77.0f);
        DequantizeDct8ToPixelsAndClear(params, cleared, dc, some, strides);
        for (size_t c = 0; c < 3; ++c) {
          ASSERT_EQ(planes[c], kept[c]) << present << " " << c;
          const bool read = c == 1 || some[c] != nullptr;
          for (size_t k = 0; k < 64; ++k) {
            ASSERT_TRUE(copies[c][k] == 0 || (!read && copies[c][k] == q[c][k]))
                << present << " " << c << " " << k;
          }
        }
      }
    }
    hwy::SetSupportedTargetsForTest(0);
  }
}

class DcTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitMemoryManager(&mm_, nullptr), STATUS_OK); }
  ThreePlaneImage Image(size_t w, size_t h, uint32_t seed, float spread) {
    auto made = CreateThreePlaneImage(&mm_, w, h);
    EXPECT_TRUE(made.ok());
    ThreePlaneImage image = std::move(made).value();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-spread, spread);
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) image.Row<float>(c, y)[x] = 0.5f + dist(rng);
      }
    }
    return image;
  }
  VogMemoryManager mm_;
};

// Both versions evaluate the same fused steps; a target without FMA rounds
// each product once more.
TEST_F(DcTest, SmoothingRowMatchesScalarOnEveryTarget) {
  const float multipliers[3] = {0.01f, 0.02f, 0.05f};
  for (size_t width : {3, 4, 5, 9, 33}) {
    ThreePlaneImage in = Image(width, 3, static_cast<uint32_t>(width), 0.02f);
    ThreePlaneImage expected = Image(width, 3, 0, 0);
    SmoothDcRowScalar(in, multipliers, 1, width, &expected);
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
      hwy::SetSupportedTargetsForTest(target);
      SCOPED_TRACE(hwy::TargetName(target));
      ThreePlaneImage out = Image(width, 3, 0, 0);
      SmoothDcRow(in, multipliers, 1, width, &out);
      for (size_t c = 0; c < 3; ++c) {
        for (size_t x = 0; x < width; ++x) {
          ASSERT_NEAR(out.Row<float>(c, 1)[x], expected.Row<float>(c, 1)[x], 1e-6) << x;
        }
      }
    }
    hwy::SetSupportedTargetsForTest(0);
  }
}

TEST_F(DcTest, SmoothingKeepsBordersEdgesAndFlatBlocks) {
  const float multipliers[3] = {1.0f, 1.0f, 1.0f};
  // Too small in one direction: unchanged.
  ThreePlaneImage narrow = Image(2, 9, 1, 0.3f);
  const float before = narrow.Row<float>(0, 4)[1];
  ASSERT_EQ(SmoothDcAdaptively(&mm_, multipliers, &narrow, ParallelRunnerHandle{}), STATUS_OK);
  EXPECT_EQ(narrow.Row<float>(0, 4)[1], before);
  // A 5x4 image: borders keep their values; a block equal to its
  // neighbours stays; a steep block (gap > 3/4 step) stays.
  ThreePlaneImage image = Image(5, 4, 2, 0.0f);
  image.Row<float>(1, 2)[3] = 9.0f;  // far from its neighbours in Y
  ThreePlaneImage copy = Image(5, 4, 2, 0.0f);
  copy.Row<float>(1, 2)[3] = 9.0f;
  ASSERT_EQ(SmoothDcAdaptively(&mm_, multipliers, &image, ParallelRunnerHandle{}), STATUS_OK);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 4; ++y) {
      for (size_t x = 0; x < 5; ++x) {
        const bool border = x == 0 || y == 0 || x == 4 || y == 3;
        if (border || (x == 1 && y == 1) || (c == 1 && x == 3 && y == 2)) {
          EXPECT_NEAR(image.Row<float>(c, y)[x], copy.Row<float>(c, y)[x], 1e-7)
              << c << " " << x << "," << y;
        }
      }
    }
  }
  // Small differences are smoothed.
  ThreePlaneImage gentle = Image(4, 4, 3, 0.0f);
  gentle.Row<float>(0, 1)[1] = 0.6f;
  ASSERT_EQ(SmoothDcAdaptively(&mm_, multipliers, &gentle, ParallelRunnerHandle{}), STATUS_OK);
  EXPECT_LT(gentle.Row<float>(0, 1)[1], 0.6f);
}

TEST_F(DcTest, DequantizeDcWithChromaFromLumaAndClasses) {
  auto made = ModularImage::Construct(&mm_, 2, 1, 8, 3);
  ASSERT_TRUE(made.ok());
  ModularImage image = std::move(made).value();
  // Channels Y, X, B.
  image.channels[0].Row(0)[0] = 10, image.channels[0].Row(0)[1] = -2;
  image.channels[1].Row(0)[0] = 1, image.channels[1].Row(0)[1] = 0;
  image.channels[2].Row(0)[0] = 3, image.channels[2].Row(0)[1] = 4;
  ThreePlaneImage dc = Image(2, 1, 0, 0);
  auto quant_dc = CreateBytePlane(&mm_, 2, 1);
  ASSERT_TRUE(quant_dc.ok());
  const float multipliers[3] = {0.5f, 0.25f, 2.0f};
  const float factors[4] = {0.1f, 0, 1.0f, 0};
  BlockContextMap map;
  map.dc_thresholds[0] = {0};  // X above 0: class 1
  map.num_dc_classes = 2;
  ChromaSubsampling none;
  ASSERT_EQ(DequantizeDc(Rect{0, 0, 2, 1}, &dc, &quant_dc.value(), image, multipliers, 2.0f,
                         factors, none, map),
            STATUS_OK);
  EXPECT_FLOAT_EQ(dc.Row<float>(1, 0)[0], 10 * 0.5f);
  EXPECT_FLOAT_EQ(dc.Row<float>(0, 0)[0], 5.0f * 0.1f + 1 * 1.0f);
  EXPECT_FLOAT_EQ(dc.Row<float>(2, 0)[1], -1.0f * 1.0f + 4 * 4.0f);
  EXPECT_EQ(quant_dc.value().Row<uint8_t>(0)[0], 1);
  EXPECT_EQ(quant_dc.value().Row<uint8_t>(0)[1], 0);
}

TEST(TransformToPixelsTest, DcOnlyBlocksAreFlat) {
  std::vector<float> scratch(kVarblockScratchFloats);
  for (uint8_t type = 0; type < kNumTransformTypes; ++type) {
    SCOPED_TRACE(static_cast<int>(type));
    std::vector<float> coefficients(CoefficientCount(type), 0.0f);
    std::vector<float> dc(CoveredBlocks(type), 0.625f);
    LowestFrequenciesFromDc(type, dc.data(), kCoveredBlocksX[type], coefficients.data(),
                            scratch.data());
    const size_t rows = 8 * size_t{kCoveredBlocksY[type]}, columns = 8 * size_t{kCoveredBlocksX[type]};
    std::vector<float> pixels(rows * columns, 88.0f);
    TransformToPixels(type, coefficients.data(), {columns, pixels.data()}, scratch.data());
    for (float p : pixels) ASSERT_NEAR(p, 0.625f, 1e-5);
  }
}

}  // namespace
}  // namespace vog
