// SPDX-License-Identifier: BSD-3-Clause
// The spline series kernel of every compiled SIMD target against its plain loop.
#include "render/spline_series.h"

#include <string.h>

#include <random>

#include <gtest/gtest.h>
#include <hwy/targets.h>

namespace vog {
namespace {

TEST(SplineSeriesAtTest, EveryTargetMatchesScalarBitForBit) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // Series of the magnitudes dequantization gives (small colours, widths of
  // a few pixels) and some far larger, at every t a spline can use.
  float series[4][kSplineDctSize];
  for (size_t k = 0; k < 4; ++k) {
    const float scale = k == 3 ? 3.0f : (k == 0 ? 0.004f : 1000.0f);
    for (float& v : series[k]) v = unit(rng) * scale;
  }
  const float* const rows[4] = {series[0], series[1], series[2], series[3]};
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (int step = 0; step <= 3100; ++step) {
      const float t = 0.5f + static_cast<float>(step) * 0.01f;
      float simd[4], scalar[4];
      SplineSeriesAt(rows, t, simd);
      SplineSeriesAtScalar(rows, t, scalar);
      for (size_t k = 0; k < 4; ++k) {
        uint32_t a, b;
        memcpy(&a, &simd[k], 4);
        memcpy(&b, &scalar[k], 4);
        ASSERT_EQ(a, b) << "series " << k << " at t " << t;
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
}  // namespace vog
