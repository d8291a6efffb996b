// SPDX-License-Identifier: BSD-3-Clause
// Integer-to-float scaling: exact values by hand, and every SIMD target
// against the plain loop.
#include "decode/scale_samples.h"

#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

namespace vog {
namespace {

TEST(ScaleSamplesTest, EightBitCodesGiveTheirFractions) {
  std::vector<int32_t> in(256);
  for (int32_t i = 0; i < 256; ++i) in[i] = i;
  std::vector<float> out(256);
  ScaleSamples(in.data(), out.data(), in.size(), 1.0f / 255);
  for (int32_t i = 0; i < 256; ++i) {
    ASSERT_EQ(out[i], static_cast<float>(i) * (1.0f / 255)) << i;
    // Back to the code through the output scaling.
    ASSERT_EQ(static_cast<int32_t>(out[i] * 255 + 0.5f), i);
  }
}

// Random samples of up to 24 bits and negatives, counts around the vector
// widths: bit-identical to the plain loop on every target, nothing written
// past the count.
TEST(ScaleSamplesTest, EveryTargetMatchesScalar) {
  std::mt19937 rng(3);
  std::vector<int32_t> in(300);
  for (int32_t& v : in) v = static_cast<int32_t>(rng() % (1u << 25)) - (1 << 24);
  in[0] = INT32_MIN;
  in[1] = INT32_MAX;
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (size_t count : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 33, 300}) {
      for (float factor : {1.0f / 255, 1.0f / 4095, 1.0f / 65535, 0.0078125f}) {
        std::vector<float> simd(count + 8, -7.0f), scalar(count + 8, -7.0f);
        ScaleSamples(in.data(), simd.data(), count, factor);
        ScaleSamplesScalar(in.data(), scalar.data(), count, factor);
        ASSERT_EQ(memcmp(simd.data(), scalar.data(), simd.size() * sizeof(float)), 0)
            << count << " " << factor;
        for (size_t i = count; i < simd.size(); ++i) ASSERT_EQ(simd[i], -7.0f);
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
}  // namespace vog
