// SPDX-License-Identifier: BSD-3-Clause
// The encoder's approximations of log2 and 2^x against the library functions,
// and 2^x at the ends of the float range.
#include "encode_entropy/fast_log2.h"

#include <gtest/gtest.h>
#include <math.h>

#include <limits>

namespace vog {
namespace {

TEST(FastPow2Test, FollowsExp2WithinItsError) {
  for (float x = -30.0f; x <= 30.0f; x += 0.0137f) {
    const float expected = exp2f(x);
    ASSERT_NEAR(FastPow2(x), expected, 1e-5f * expected) << x;
  }
}

TEST(FastPow2Test, UndoesFastLog2) {
  // The quantization estimates take the 16th root as 2^(log2(v) / 16).
  for (float v : {1e-6f, 0.01f, 0.5f, 1.0f, 3.0f, 1e4f, 1e20f}) {
    const float root = FastPow2(FastLog2(v) * 0.0625f);
    EXPECT_NEAR(root, powf(v, 0.0625f), 2e-5f * powf(v, 0.0625f)) << v;
  }
}

TEST(FastPow2Test, IntegersScaleTheFitAtZero) {
  // At r = 0 the fit is 98.55066 / 98.550667 (about 1): every integer x
  // gives exactly that value times 2^x while the numerator (about 98.6 ×
  // 2^x) and the result stay normal floats.
  const float at_zero = 98.55066f / 98.550667f;
  for (int e = -125; e <= 120; e += 7) {
    EXPECT_EQ(FastPow2(static_cast<float>(e)), ldexpf(at_zero, e)) << e;
  }
}

TEST(FastPow2Test, EndsOfTheRangeAndNaN) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x;
    float expected;
  };
  const Case cases[] = {
      {-127.5f, 0.0f},  // below the smallest normal exponent: 0, not a stray pattern
      {-1e30f, 0.0f},
      {-inf, 0.0f},
      {128.0f, inf},  // the exponent field of all ones
      {1e30f, inf},   // far out of int range: no conversion of it happens
      {inf, inf},
  };
  for (const Case& c : cases) EXPECT_EQ(FastPow2(c.x), c.expected) << c.x;
  EXPECT_TRUE(isnan(FastPow2(std::numeric_limits<float>::quiet_NaN())));
}

TEST(FastLog2Test, FollowsLog2WithinItsError) {
  for (float x = 1e-3f; x < 1e4f; x *= 1.01f) ASSERT_NEAR(FastLog2(x), log2f(x), 1e-4f) << x;
}

}  // namespace
}  // namespace vog
