// SPDX-License-Identifier: BSD-3-Clause
// Tests of the two noise stages: the high-pass of the random channels and
// the grain added at the strength the curve gives.
#include "render/noise.h"

#include <gtest/gtest.h>

#include "decode/chroma_from_luma.h"
#include "render/render_stage.h"
#include "render/stage_factories.h"
#include "testing/feature_stream_writer.h"

namespace vog {
namespace {

using testing::StageRowSet;

ChromaFromLumaMap TestCfl(float base_x, float base_b) {
  ChromaFromLumaMap cfl;
  cfl.base_correlation_x = base_x;
  cfl.base_correlation_b = base_b;
  return cfl;
}

TEST(ConvolveNoiseStageTest, HighPassOfEveryNoiseChannel) {
  auto stage = CreateConvolveNoiseStage(4);
  ASSERT_TRUE(stage.ok());
  RenderStage& s = *stage.value();
  EXPECT_STREQ(s.GetName(), "ConvNoise");
  EXPECT_EQ(s.border_x(), 2u);
  EXPECT_EQ(s.border_y(), 2u);
  for (size_t c = 0; c < 4; ++c) EXPECT_EQ(s.ChannelMode(c), CHANNEL_IGNORED);
  for (size_t c = 4; c < 7; ++c) EXPECT_EQ(s.ChannelMode(c), CHANNEL_IN_OUT);

  const size_t xsize = 9, xextra = 3;
  StageRowSet input(7, 5, xsize), output(7, 1, xsize);
  // Channel 4 constant (gives 0), channel 5 a single 1 (the kernel itself),
  // channel 6 a ramp in x (sums to −3.84·v + 0.16·(24·v) = 0 too).
  for (size_t k = 0; k < 5; ++k) {
    for (int64_t x = -8; x < 16; ++x) {
      input.At(4, k, x) = 1.5f;
      input.At(6, k, x) = 0.25f * x;
    }
  }
  input.At(5, 2, 4) = 1.0f;
  ASSERT_TRUE(s.ProcessRow(input.rows(), output.rows(), xextra, xsize, 0, 0, 0).ok());
  for (int64_t x = -static_cast<int64_t>(xextra); x < static_cast<int64_t>(xsize + xextra); ++x) {
    EXPECT_NEAR(output.At(4, 0, x), 0.0f, 1e-5f) << x;
    EXPECT_NEAR(output.At(6, 0, x), 0.0f, 1e-5f) << x;
    const float expected = x == 4 ? -3.84f : (x >= 2 && x <= 6 ? 0.16f : 0.0f);
    EXPECT_NEAR(output.At(5, 0, x), expected, 1e-6f) << x;
  }
}

struct AddNoiseCase {
  const char* name;
  float curve;      // every entry
  float x, y, b;    // colour before
  float noise;      // every noise sample
  float dy;         // expected change of Y
};

TEST(AddNoiseStageTest, StrengthAndMixing) {
  // Half strength, noise 1: nr = ng = 0.5·(0.22·0.9921875 + 0.0078125·0.22)
  // = 0.11, so Y grows by 0.22 and X by 0.22·ytox, B by 0.22·ytob.
  const AddNoiseCase cases[] = {
      {"half", 0.5f, 0.0f, 0.1f, 0.0f, 1.0f, 0.22f},
      {"silent", 0.001f, 0.0f, 0.1f, 0.0f, 1.0f, 0.0f},
      {"negative curve", -0.5f, 0.0f, 0.1f, 0.0f, 1.0f, 0.0f},
      {"curve above one", 3.0f, 0.0f, 0.1f, 0.0f, 1.0f, 0.44f},
      {"bright", 0.5f, 0.0f, 5.0f, 0.0f, 1.0f, 0.22f},
  };
  for (const AddNoiseCase& t : cases) {
    SCOPED_TRACE(t.name);
    NoiseCurve curve;
    for (float& v : curve.lut) v = t.curve;
    const ChromaFromLumaMap cfl = TestCfl(0.25f, 0.5f);
    auto stage = CreateAddNoiseStage(curve, cfl, 4);
    ASSERT_TRUE(stage.ok());
    RenderStage& s = *stage.value();
    EXPECT_EQ(s.ChannelMode(2), CHANNEL_IN_PLACE);
    EXPECT_EQ(s.ChannelMode(3), CHANNEL_IGNORED);
    EXPECT_EQ(s.ChannelMode(6), CHANNEL_INPUT_ONLY);
    StageRowSet rows(7, 1, 5);
    for (int64_t x = -4; x < 9; ++x) {
      rows.At(0, 0, x) = t.x;
      rows.At(1, 0, x) = t.y;
      rows.At(2, 0, x) = t.b;
      for (size_t c = 4; c < 7; ++c) rows.At(c, 0, x) = t.noise;
    }
    ASSERT_TRUE(s.ProcessRow(rows.rows(), StageRows(), 2, 5, 0, 0, 0).ok());
    for (int64_t x = -2; x < 7; ++x) {
      const bool own = x >= 0 && x < 5;
      const float dy = own ? t.dy : 0.0f;
      EXPECT_NEAR(rows.At(1, 0, x), t.y + dy, 1e-6f) << x;
      EXPECT_NEAR(rows.At(0, 0, x), t.x + 0.25f * dy, 1e-6f) << x;
      EXPECT_NEAR(rows.At(2, 0, x), t.b + 0.5f * dy, 1e-6f) << x;
    }
  }
}

TEST(AddNoiseStageTest, CurveInterpolationAndUncorrelatedParts) {
  // X + Y = 0.25 gives s = 0.75: between entries 0 and 1. Y − X = 0.05 gives
  // s = 0.15. Nr, Ng and Nc differ so each term's weight shows.
  NoiseCurve curve;
  for (size_t i = 0; i < 8; ++i) curve.lut[i] = 0.1f * static_cast<float>(i);
  const ChromaFromLumaMap cfl = TestCfl(0.0f, 1.0f);
  auto stage = CreateAddNoiseStage(curve, cfl, 3);
  ASSERT_TRUE(stage.ok());
  StageRowSet rows(6, 1, 1);
  rows.At(0, 0, 0) = 0.1f;
  rows.At(1, 0, 0) = 0.15f;
  rows.At(3, 0, 0) = 2.0f;
  rows.At(4, 0, 0) = -1.0f;
  rows.At(5, 0, 0) = 0.5f;
  ASSERT_TRUE(stage.value()->ProcessRow(rows.rows(), StageRows(), 0, 1, 0, 0, 0).ok());
  const double sr = 0.075, sg = 0.015;
  const double c = 0.5 * 0.22 * 0.9921875;
  const double nr = (c + 0.0078125 * 2.0 * 0.22) * sr;
  const double ng = (c + 0.0078125 * -1.0 * 0.22) * sg;
  EXPECT_NEAR(rows.At(1, 0, 0), 0.15 + nr + ng, 1e-6);
  EXPECT_NEAR(rows.At(0, 0, 0), 0.1 + (nr - ng), 1e-6);
  EXPECT_NEAR(rows.At(2, 0, 0), nr + ng, 1e-6);
}

}  // namespace
}  // namespace vog
