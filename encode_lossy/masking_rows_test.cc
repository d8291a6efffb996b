// SPDX-License-Identifier: BSD-3-Clause
// Masking row kernels: every compiled target against the plain loops on
// random rows and on rows of NaN, infinities and huge values, and the plain
// loops against the formulas in double.
#include "encode_lossy/masking_rows.h"

#include <float.h>
#include <math.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

namespace vog {
namespace {

struct Rows {
  std::vector<float> up, mid, down, x;
};

// Random rows of n pixels; with `special`, one in four samples is NaN, an
// infinity, a huge value or a negative one.
Rows MakeRows(size_t n, uint32_t seed, bool special) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float specials[] = {NAN, INFINITY, -INFINITY, 1e30f, -3.0f, 2e12f};
  const auto sample = [&]() {
    if (special && rng() % 4 == 0) return specials[rng() % 6];
    return unit(rng);
  };
  Rows rows;
  for (size_t i = 0; i < n; ++i) {
    rows.up.push_back(sample());
    rows.down.push_back(sample());
    rows.x.push_back(0.1f * (sample() - 0.5f));
  }
  for (size_t i = 0; i < n + 2; ++i) rows.mid.push_back(sample());
  return rows;
}

double Gdr(double v) {
  v = v < 0 ? 0 : v;
  return (157.18648 * v * v * v + 5.4044867) / (119.90658 * v * v + 0.01);
}

TEST(MaskingRowsTest, ScalarMatchesTheFormulas) {
  const size_t n = 64;
  const Rows rows = MakeRows(n, 1, false);
  std::vector<float> pre(n), mask(n), gamma(n);
  MaskingRowScalar(rows.up.data(), rows.mid.data(), rows.down.data(), n, pre.data(), mask.data());
  GammaRowScalar(rows.mid.data() + 1, rows.x.data(), n, gamma.data());
  for (size_t i = 0; i < n; ++i) {
    const double y = rows.mid[i + 1];
    const double d =
        (y - 0.25 * (rows.up[i] + rows.down[i] + rows.mid[i] + rows.mid[i + 2])) * Gdr(y + 0.019);
    const double expected_pre = sqrt(145487.34 * std::min(d * d, 0.2) + 27.505836);
    EXPECT_NEAR(pre[i], expected_pre, 1e-5 * expected_pre);
    const double expected_mask = 1 / (log1p(fabs(d)) + 0.01);
    EXPECT_NEAR(mask[i], expected_mask, 2e-5 * expected_mask);
    const double expected_gamma =
        1 / Gdr(y + 0.16 - rows.x[i]) + 1 / Gdr(y + 0.16 + rows.x[i]);
    EXPECT_NEAR(gamma[i], expected_gamma, 1e-5 * expected_gamma);
  }
}

TEST(MaskingRowsTest, EveryTargetMatchesScalar) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (size_t n : {8, 16, 40, 72}) {
      for (bool special : {false, true}) {
        SCOPED_TRACE(::testing::Message() << n << (special ? " special" : ""));
        const Rows rows = MakeRows(n, static_cast<uint32_t>(n + special), special);
        std::vector<float> pre(n), mask(n), gamma(n), pre_twin(n), mask_twin(n), gamma_twin(n);
        MaskingRow(rows.up.data(), rows.mid.data(), rows.down.data(), n, pre.data(), mask.data());
        MaskingRowScalar(rows.up.data(), rows.mid.data(), rows.down.data(), n, pre_twin.data(),
                         mask_twin.data());
        GammaRow(rows.mid.data() + 1, rows.x.data(), n, gamma.data());
        GammaRowScalar(rows.mid.data() + 1, rows.x.data(), n, gamma_twin.data());
        for (size_t i = 0; i < n; ++i) {
          ASSERT_TRUE(std::isfinite(pre[i]) && std::isfinite(mask[i]) && std::isfinite(gamma[i]))
              << i;
          ASSERT_GE(mask[i], 0.0f);
          ASSERT_GE(gamma[i], 0.0f);
          // Fused multiply-adds on some targets and the vector logarithm
          // (within a few ulp) move the last bits only; where the contrast
          // is not finite both give exactly 0.
          EXPECT_NEAR(pre[i], pre_twin[i], 1e-5f * pre_twin[i]) << i;
          if (mask_twin[i] == 0.0f) {
            EXPECT_EQ(mask[i], 0.0f) << i;
          } else {
            EXPECT_NEAR(mask[i], mask_twin[i], 1e-5f * mask_twin[i]) << i;
          }
          EXPECT_NEAR(gamma[i], gamma_twin[i], 1e-5f * gamma_twin[i] + 1e-30f) << i;
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

TEST(MaskingRowsTest, NonFiniteContrastTakesTheCapsAndZeroMask) {
  // A NaN centre pixel: NaN contrast, the largest pre-erosion value and a
  // mask of 0; an infinite one: the same (inf − inf is NaN). A gamma ratio of
  // NaN counts as 0.
  const float largest = sqrtf(145487.34f * 0.2f + 27.505836f);
  for (float bad : {NAN, INFINITY}) {
    std::vector<float> up(8, 0.5f), down(8, 0.5f), mid(10, 0.5f), x(8, 0.0f);
    mid[3] = bad;
    std::vector<float> pre(8), mask(8), gamma(8);
    MaskingRow(up.data(), mid.data(), down.data(), 8, pre.data(), mask.data());
    GammaRow(mid.data() + 1, x.data(), 8, gamma.data());
    EXPECT_NEAR(pre[2], largest, 1e-5f * largest);
    EXPECT_EQ(mask[2], 0.0f);
    EXPECT_EQ(gamma[2], 0.0f);
    EXPECT_NEAR(mask[0], 100.0f, 1e-3f);  // flat neighbours keep 1 / 0.01
  }
}

}  // namespace
}  // namespace vog
