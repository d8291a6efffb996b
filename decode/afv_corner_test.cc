// SPDX-License-Identifier: BSD-3-Clause
// AFV corner kernels: every target bit for bit against the plain loops, and
// the basis's hand facts (orthonormal rows, the first one flat).
#include "decode/afv_corner.h"

#include <gtest/gtest.h>
#include <hwy/highway.h>
#include <hwy/targets.h>
#include <math.h>
#include <string.h>

#include <random>

namespace vog {
namespace {

// Both kernels promise the plain loops' rounding (fused steps where the
// target has them, libm's fmaf where it has not), so they must agree
// exactly, signed zeros and all.
TEST(AfvCornerTest, EveryTargetMatchesScalarExactly) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-300.0f, 300.0f);
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (int round = 0; round < 200; ++round) {
      float in[16];
      for (float& v : in) v = dist(rng);
      // Some rounds hold zeros of both signs, whose sums depend on the
      // order and on where the accumulation starts.
      if (round % 4 == 0) {
        for (size_t i = 0; i < 16; i += 3) in[i] = i % 2 ? -0.0f : 0.0f;
      }
      float expected[16], actual[16];
      memset(actual, 0x88, sizeof(actual));
      AfvCornerToPixelsScalar(in, expected);
      AfvCornerToPixels(in, actual);
      ASSERT_EQ(memcmp(expected, actual, sizeof(actual)), 0) << "to pixels, round " << round;
      memset(actual, 0x88, sizeof(actual));
      AfvCornerFromPixelsScalar(in, expected);
      AfvCornerFromPixels(in, actual);
      ASSERT_EQ(memcmp(expected, actual, sizeof(actual)), 0) << "from pixels, round " << round;
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// The rows are orthonormal, so the forward kernel undoes the inverse, and
// a flat corner of 1 has only coefficient 0, which is 16 x 0.25 = 4.
TEST(AfvCornerTest, ForwardUndoesInverseAndFlatCornerIsCoefficientZero) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  float coefficients[16], pixels[16], back[16];
  for (float& v : coefficients) v = dist(rng);
  AfvCornerToPixels(coefficients, pixels);
  AfvCornerFromPixels(pixels, back);
  for (size_t m = 0; m < 16; ++m) EXPECT_NEAR(back[m], coefficients[m], 1e-5) << m;
  float flat[16];
  for (float& v : flat) v = 1.0f;
  AfvCornerFromPixels(flat, back);
  EXPECT_NEAR(back[0], 4.0f, 1e-6);
  for (size_t m = 1; m < 16; ++m) EXPECT_NEAR(back[m], 0.0f, 1e-6) << m;
}

}  // namespace
}  // namespace vog
