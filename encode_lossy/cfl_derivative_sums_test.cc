// SPDX-License-Identifier: BSD-3-Clause
// Derivative sums of the chroma-from-luma search: every compiled target
// gives the plain loop's bits, on ordinary lists, on lists with NaN,
// infinities and residuals past the cut-off, and on counts that are not
// whole vectors; the plain loop follows the formula.
#include "encode_lossy/cfl_derivative_sums.h"

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

namespace vog {
namespace {

struct Pairs {
  std::vector<float> m, s;
};

// Coefficient-like values (quantized units, mostly small, some large); with
// `special` one in five is NaN, an infinity, a huge value or a signed zero.
Pairs MakePairs(size_t n, uint32_t seed, bool special) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 3.0f);
  const float specials[] = {NAN, INFINITY, -INFINITY, 3e4f, -5e3f, 0.0f, -0.0f};
  const auto sample = [&]() {
    if (special && rng() % 5 == 0) return specials[rng() % 7];
    return rng() % 9 == 0 ? 40.0f * normal(rng) : normal(rng);
  };
  Pairs pairs;
  for (size_t i = 0; i < n; ++i) {
    pairs.m.push_back(sample());
    // Partly correlated with m, as chroma is with luma.
    pairs.s.push_back(0.3f * pairs.m.back() + sample());
  }
  return pairs;
}

TEST(CflDerivativeSumsTest, EveryTargetMatchesThePlainLoop) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    uint32_t seed = 1;
    for (size_t n : {0, 1, 3, 4, 7, 64, 257, 4096}) {
      for (bool special : {false, true}) {
        const Pairs pairs = MakePairs(n, seed++, special);
        for (float base : {0.0f, 1.0f}) {
          for (float x : {0.0f, -17.25f, 63.0f, NAN}) {
            float simd[3], plain[3];
            CflDerivativeSums(pairs.m.data(), pairs.s.data(), n, base, x, simd);
            CflDerivativeSumsScalar(pairs.m.data(), pairs.s.data(), n, base, x, plain);
            EXPECT_EQ(memcmp(simd, plain, sizeof(simd)), 0)
                << "n " << n << " special " << special << " base " << base << " x " << x
                << ": " << simd[0] << " " << simd[1] << " " << simd[2] << " vs " << plain[0]
                << " " << plain[1] << " " << plain[2];
          }
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// Against the formula in double: pairs whose residual at x reaches 100 are
// left out of all three sums, the others count with their sign.
TEST(CflDerivativeSumsTest, PlainLoopFollowsTheFormula) {
  const Pairs pairs = MakePairs(203, 7, false);
  for (float base : {0.0f, 1.0f}) {
    for (float x : {0.0f, 30.0f, -90.0f}) {
      double expected[3] = {0, 0, 0};
      size_t left_out = 0;
      const double t[3] = {x, x + 100.0, x - 100.0};
      for (size_t i = 0; i < pairs.m.size(); ++i) {
        const double a = pairs.m[i] / 84.0;
        const double b = base * pairs.m[i] - pairs.s[i];
        if (fabs(a * x + b) >= 100) {
          ++left_out;
          continue;
        }
        for (size_t k = 0; k < 3; ++k) {
          const double v = a * t[k] + b;
          expected[k] += 2.0 / 3.0 * a * (fabs(v) + 1) * (v < 0 ? -1 : 1);
        }
      }
      float sums[3];
      CflDerivativeSumsScalar(pairs.m.data(), pairs.s.data(), pairs.m.size(), base, x, sums);
      for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(sums[k], expected[k], 1e-4 * (1 + fabs(expected[k])))
            << "base " << base << " x " << x << " k " << k;
      }
      // The cut-off is exercised.
      if (x == 0.0f && base == 1.0f) {
        EXPECT_GT(left_out, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace vog
