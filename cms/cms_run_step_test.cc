// SPDX-License-Identifier: BSD-3-Clause
// Transfer-curve and ink kernels: every SIMD target against the scalar
// version, and the scalar version against the closed forms.
#include "cms/cms_run_step.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>
#include <math.h>

#include <random>
#include <vector>

namespace vog {
namespace {

// Closed forms written out independently of the kernels.
double PqToLinear(double e) {
  const double m1 = 0.1593017578125, m2 = 78.84375;
  const double c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
  const double p = pow(e, 1 / m2);
  return pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

double SrgbToLinear(double e) { return e <= 0.04045 ? e / 12.92 : pow((e + 0.055) / 1.055, 2.4); }

double HlgToLinear(double e) {
  const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * log(4 * a);
  return e <= 0.5 ? e * e / 3 : (exp((e - c) / a) + b) / 12;
}

TEST(CmsRunStepTest, PqAnchors) {
  // Code 1.0 is 10000 cd/m2: 1.0 at a scale of 1 (target 10000 nits), 10.0 at
  // a scale of 10 (target 1000 nits).
  const float one = 1.0f;
  float out;
  LineariseValues(CMS_STEP_PQ, &one, &out, 1, 1.0f);
  EXPECT_NEAR(out, 1.0, 1e-6);
  LineariseValues(CMS_STEP_PQ, &one, &out, 1, 10.0f);
  EXPECT_NEAR(out, 10.0, 1e-5);
  // And back: 10 at 1000 nits (scale 1000 * 1e-4) encodes as code 1.0.
  float v = 10.0f;
  EncodeValues(CMS_STEP_PQ, &v, 1, 0.1f);
  EXPECT_NEAR(v, 1.0, 1e-6);
}

TEST(CmsRunStepTest, ScalarMatchesClosedForms) {
  struct Case {
    int32_t step;
    double (*closed)(double);
  };
  const Case cases[] = {
      {CMS_STEP_PQ, PqToLinear}, {CMS_STEP_SRGB, SrgbToLinear}, {CMS_STEP_HLG, HlgToLinear}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    for (int i = 0; i <= 1000; ++i) {
      const float e = i / 1000.0f;
      float linear;
      LineariseValuesScalar(c.step, &e, &linear, 1, 1.0f);
      const double want = c.closed(e);
      EXPECT_NEAR(linear, want, 1e-6 * std::max(1.0, want)) << e;
      // The encoding direction inverts the decoding one.
      EncodeValuesScalar(c.step, &linear, 1, 1.0f);
      EXPECT_NEAR(linear, e, 2e-6) << e;
      // Negative values mirror positive ones.
      const float minus = -e;
      float out;
      LineariseValuesScalar(c.step, &minus, &out, 1, 1.0f);
      EXPECT_NEAR(out, -want, 1e-6 * std::max(1.0, want));
    }
  }
  // The HLG OETF takes the sign of its input and is continuous at 1/12.
  EXPECT_EQ(HlgOetf(0.0), 0.0);
  EXPECT_NEAR(HlgOetf(1.0 / 12.0), 0.5, 1e-7);
  EXPECT_NEAR(HlgOetf(1.0 / 12.0 + 1e-9), 0.5, 1e-7);
  EXPECT_NEAR(HlgOetf(1.0), 1.0, 1e-7);
  EXPECT_EQ(HlgOetf(-0.25), -HlgOetf(0.25));
}

// Inputs covering both branches of every curve, negative values, zero and
// values above 1.
std::vector<float> TestValues(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.25f, 1.25f);
  std::vector<float> v(count);
  for (size_t i = 0; i < count; ++i) v[i] = dist(rng);
  if (count > 0) v[0] = 0.0f;
  if (count > 1) v[1] = 1e-5f;
  return v;
}

void ExpectNearRelative(const std::vector<float>& got, const std::vector<float>& want) {
  for (size_t i = 0; i < got.size(); ++i) {
    // Single-precision exp/log in the kernels against double precision in the
    // scalar version: a few units in the last place.
    const double tolerance = 2e-6 * std::max(1.0, fabs(static_cast<double>(want[i]))) + 1e-7;
    ASSERT_NEAR(got[i], want[i], tolerance) << "index " << i;
  }
}

TEST(CmsRunStepTest, EveryTargetMatchesScalar) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (int32_t step : {CMS_STEP_NONE, CMS_STEP_PQ, CMS_STEP_HLG, CMS_STEP_SRGB}) {
      SCOPED_TRACE(step);
      // Odd sizes and an unaligned start exercise the tail lanes.
      for (size_t count : {0, 1, 3, 7, 16, 33, 130}) {
        for (size_t offset : {0, 1}) {
          const std::vector<float> in = TestValues(count + offset, count * 7 + step);
          const float scale = step == CMS_STEP_PQ ? 4.0f : 1.0f;
          std::vector<float> got(count + offset, 0.5f), want(count + offset, 0.5f);
          LineariseValues(step, in.data() + offset, got.data() + offset, count, scale);
          LineariseValuesScalar(step, in.data() + offset, want.data() + offset, count, scale);
          ExpectNearRelative(got, want);
          // In place, encoding; PQ encodes from up to 1.25 * 0.25.
          std::vector<float> enc_got = in, enc_want = in;
          EncodeValues(step, enc_got.data() + offset, count, 0.25f);
          EncodeValuesScalar(step, enc_want.data() + offset, count, 0.25f);
          ExpectNearRelative(enc_got, enc_want);
          std::vector<float> ink_got(count + offset, 7.0f), ink_want(count + offset, 7.0f);
          ScaleInkValues(in.data() + offset, ink_got.data() + offset, count);
          ScaleInkValuesScalar(in.data() + offset, ink_want.data() + offset, count);
          // 100 * v rounds once or not at all (with or without a fused
          // multiply-add): one unit in the last place of the larger of 100
          // and the result.
          for (size_t i = 0; i < ink_got.size(); ++i) {
            ASSERT_NEAR(ink_got[i], ink_want[i], 1.5e-7 * std::max(100.0f, fabsf(ink_want[i])));
          }
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
}  // namespace vog
