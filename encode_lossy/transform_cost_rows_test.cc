// SPDX-License-Identifier: BSD-3-Clause
// Transform cost loops: every compiled target gives the plain loops' bits
// on coefficient-like values and on NaN, infinities and values past the
// rounding trick's range; the plain loops follow the formulas.
#include "encode_lossy/transform_cost_rows.h"

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

namespace vog {
namespace {

std::vector<float> RandomValues(size_t n, float spread, uint32_t seed, bool special) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, spread);
  const float specials[] = {NAN, INFINITY, -INFINITY, 1e7f, -6e6f, 0.5f, -2.5f, -0.0f};
  std::vector<float> values(n);
  for (float& v : values) v = special && rng() % 6 == 0 ? specials[rng() % 8] : normal(rng);
  return values;
}

// Equal bits, or both NaN (whose payload the arithmetic does not fix).
bool SameFloat(float a, float b) {
  return (a != a && b != b) || memcmp(&a, &b, sizeof(a)) == 0;
}

TEST(TransformCostRowsTest, QuantizeEveryTargetMatchesThePlainLoop) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    uint32_t seed = 1;
    for (size_t n : {64, 128, 1024}) {
      for (bool special : {false, true}) {
        const std::vector<float> chroma = RandomValues(n, 0.05f, seed++, special);
        const std::vector<float> luma = RandomValues(n, 0.2f, seed++, special);
        const std::vector<float> weights = RandomValues(n, 0.01f, seed++, false);
        const std::vector<float> inverse = RandomValues(n, 300.0f, seed++, false);
        for (float factor : {0.0f, 0.37f}) {
          std::vector<float> error(n), roots(n), plain_error(n), plain_roots(n);
          const uint64_t count = QuantizeForCost(chroma.data(), luma.data(), factor,
                                                 inverse.data(), weights.data(), 1.7f, n,
                                                 error.data(), roots.data());
          const uint64_t plain = QuantizeForCostScalar(chroma.data(), luma.data(), factor,
                                                       inverse.data(), weights.data(), 1.7f, n,
                                                       plain_error.data(), plain_roots.data());
          EXPECT_EQ(count, plain) << "n " << n << " special " << special;
          for (size_t k = 0; k < n; ++k) {
            ASSERT_TRUE(SameFloat(error[k], plain_error[k])) << k << ": " << error[k];
            ASSERT_TRUE(SameFloat(roots[k], plain_roots[k])) << k << ": " << roots[k];
          }
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// Values chosen by hand: halves round to even, the count leaves out exact
// zeros only, and the error is what the rounding leaves, weighted.
TEST(TransformCostRowsTest, QuantizePlainLoopRoundsHalvesToEven) {
  std::vector<float> chroma(64, 0.0f), luma(64, 0.0f), inverse(64, 1.0f), weights(64, 2.0f);
  const float values[] = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, 0.49f, 3.75f, 1e7f, NAN};
  const float rounded[] = {0.0f, 2.0f, 2.0f, 0.0f, -2.0f, 0.0f, 4.0f, 1e7f, NAN};
  for (size_t k = 0; k < 9; ++k) chroma[k] = values[k];
  std::vector<float> error(64), roots(64);
  const uint64_t count = QuantizeForCostScalar(chroma.data(), luma.data(), 0.0f, inverse.data(),
                                               weights.data(), 1.0f, 64, error.data(),
                                               roots.data());
  // 1.5, 2.5, -1.5, 3.75, 1e7 and NaN.
  EXPECT_EQ(count, 6u);
  for (size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(error[k], 2.0f * (values[k] - rounded[k])) << k;
    EXPECT_EQ(roots[k], sqrtf(fabsf(rounded[k]))) << k;
  }
  EXPECT_TRUE(error[8] != error[8]);
}

TEST(TransformCostRowsTest, ErrorPowersEveryTargetMatchesThePlainLoop) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    uint32_t seed = 100;
    for (size_t columns : {8, 16, 64}) {
      for (bool special : {false, true}) {
        const size_t stride = columns + 4;
        const std::vector<float> pixels = RandomValues(columns * columns, 0.3f, seed++, special);
        const std::vector<float> mask = RandomValues(columns * stride, 2.0f, seed++, false);
        for (size_t rows : {size_t{1}, columns}) {
          for (size_t groups : {size_t{1}, columns / 4}) {
            float lanes[4] = {0.25f, 0.0f, 1.0f, 3.0f};
            float plain[4] = {0.25f, 0.0f, 1.0f, 3.0f};
            AddMaskedErrorPowers(pixels.data(), columns, mask.data(), stride, rows, groups,
                                 lanes);
            AddMaskedErrorPowersScalar(pixels.data(), columns, mask.data(), stride, rows, groups,
                                       plain);
            for (size_t j = 0; j < 4; ++j) {
              EXPECT_TRUE(SameFloat(lanes[j], plain[j]))
                  << "columns " << columns << " rows " << rows << " groups " << groups
                  << " lane " << j << ": " << lanes[j] << " vs " << plain[j];
            }
          }
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// Two rows of eight pixels, strides wider than the rows: lane j sums
// (|mask| × pixel)^8 of columns j and j + 4 of both rows, and columns past
// the groups are not read.
TEST(TransformCostRowsTest, ErrorPowersPlainLoopSumsLanesByColumn) {
  const float pixels[2][8] = {{1, 2, 0, 1, 1, 0, 0, 0}, {0, 0, 1, 1, 1, 1, 1, 1}};
  const float mask[2][10] = {{1, -1, 1, 1, 2, 1, 1, 1, NAN, NAN},
                             {1, 1, -0.5f, 1, 1, 1, 1, 1, NAN, NAN}};
  float lanes[4] = {};
  AddMaskedErrorPowersScalar(&pixels[0][0], 8, &mask[0][0], 10, 2, 2, lanes);
  EXPECT_EQ(lanes[0], 1.0f + 256.0f + 0.0f + 1.0f);
  EXPECT_EQ(lanes[1], 256.0f + 0.0f + 0.0f + 1.0f);
  EXPECT_EQ(lanes[2], 0.0f + 0.0f + 1.0f / 256.0f + 1.0f);
  EXPECT_EQ(lanes[3], 1.0f + 0.0f + 1.0f + 1.0f);
}

}  // namespace
}  // namespace vog
