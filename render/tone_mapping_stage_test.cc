// SPDX-License-Identifier: BSD-3-Clause
// Tone mapping: when a stage exists, its parameters, every target against the
// plain loop, the PQ roll-off against the double-precision tone mapper, dark
// pixels, the HLG system gamma, the gamut mapping and the PQ output scales.
#include "render/tone_mapping_stage.h"

#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "core/colour_maths.h"
#include "render/stage_factories.h"
#include "testing/colour_stage_info.h"

namespace vog {
namespace {

using testing::EncodingOf;
using testing::OutputColourInfoFor;

const ColourEncoding& Pq2100() {
  static const ColourEncoding c = EncodingOf(Primaries::k2100, TransferFunctionType::kPq);
  return c;
}
const ColourEncoding& Hlg2100() {
  static const ColourEncoding c = EncodingOf(Primaries::k2100, TransferFunctionType::kHlg);
  return c;
}
const ColourEncoding& Srgb() {
  static const ColourEncoding c = EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb);
  return c;
}

OutputColourInfo Info(const ColourEncoding& own, const ColourEncoding& output, float source,
                      float target) {
  OutputColourInfo info = OutputColourInfoFor(own, output, source);
  info.desired_intensity_target = target;
  return info;
}

// One pixel through the vector kernel, in rows with the room for a whole
// group of 4 that the kernel reads and writes.
void MapPixel(const ToneMappingParams& p, float* r, float* g, float* b) {
  float rows[3][4] = {{*r, *r, *r, *r}, {*g, *g, *g, *g}, {*b, *b, *b, *b}};
  ToneMapRows(p, rows[0], rows[1], rows[2], 1);
  *r = rows[0][0];
  *g = rows[1][0];
  *b = rows[2][0];
}

bool HasStage(const OutputColourInfo& info) {
  StageOrStatus made = CreateToneMappingStage(info);
  EXPECT_TRUE(made.ok());
  if (made.ok() && made.value() != nullptr) {
    EXPECT_STREQ("ToneMapping", made.value()->GetName());
    EXPECT_EQ(CHANNEL_IN_PLACE, made.value()->ChannelMode(2));
    EXPECT_EQ(CHANNEL_IGNORED, made.value()->ChannelMode(3));
  }
  return made.ok() && made.value() != nullptr;
}

TEST(ToneMappingStageTest, StageOnlyWhereItMapsSomething) {
  EXPECT_FALSE(HasStage(Info(Pq2100(), Srgb(), 4000, 4000)));  // same peak
  EXPECT_FALSE(HasStage(Info(Pq2100(), Srgb(), 1000, 4000)));  // brighter display
  EXPECT_TRUE(HasStage(Info(Pq2100(), Srgb(), 4000, 1000)));
  EXPECT_FALSE(HasStage(Info(Hlg2100(), Hlg2100(), 1000, 500)));  // delivered as HLG
  EXPECT_TRUE(HasStage(Info(Hlg2100(), Srgb(), 1000, 500)));
  EXPECT_TRUE(HasStage(Info(Hlg2100(), Srgb(), 1000, 2000)));
  EXPECT_FALSE(HasStage(Info(Srgb(), Srgb(), 255, 100)));  // neither PQ nor HLG
}

TEST(ToneMappingStageTest, Parameters) {
  ToneMappingParams p;
  ASSERT_TRUE(ToneMappingParamsFor(Info(Pq2100(), Srgb(), 4000, 1000), &p));
  EXPECT_TRUE(p.tone_map);
  EXPECT_FALSE(p.hlg_ootf);
  EXPECT_EQ(4000.0f, p.source_max);
  EXPECT_EQ(1000.0f, p.target_max);
  EXPECT_EQ(0.0f, p.pq_min);
  EXPECT_NEAR(PqInverseEotf(0.4), p.range, 1e-6);
  EXPECT_FLOAT_EQ(1.0f / p.range, p.inv_range);
  EXPECT_NEAR(PqInverseEotf(0.1) / PqInverseEotf(0.4), p.max_lum, 1e-6);
  EXPECT_FLOAT_EQ(1.5f * p.max_lum - 0.5f, p.ks);
  EXPECT_FLOAT_EQ(4.0f, p.normalizer);
  EXPECT_FLOAT_EQ(0.001f, p.inv_target);
  // Not a PQ output: no scaling on either side.
  EXPECT_EQ(1.0f, p.input_scale);
  EXPECT_EQ(1.0f, p.output_scale);
  // A PQ output: 10000 / A on entry, D / 10000 on exit.
  ASSERT_TRUE(ToneMappingParamsFor(Info(Pq2100(), Pq2100(), 4000, 1000), &p));
  EXPECT_FLOAT_EQ(2.5f, p.input_scale);
  EXPECT_FLOAT_EQ(0.1f, p.output_scale);

  // HLG at half the peak: e = 1.111^−1 − 1 ≈ −0.0999, applied.
  ASSERT_TRUE(ToneMappingParamsFor(Info(Hlg2100(), Srgb(), 1000, 500), &p));
  EXPECT_FALSE(p.tone_map);
  EXPECT_TRUE(p.hlg_ootf);
  EXPECT_TRUE(p.hlg_apply);
  EXPECT_NEAR(1 / 1.111 - 1, p.hlg_exponent, 1e-6);
  EXPECT_FLOAT_EQ(Info(Hlg2100(), Srgb(), 1000, 500).luminances[0], p.luminances[0]);
  // Near equal peaks the exponent is small and the system gamma is skipped.
  ASSERT_TRUE(ToneMappingParamsFor(Info(Hlg2100(), Srgb(), 1000, 1050), &p));
  EXPECT_TRUE(p.hlg_ootf);
  EXPECT_FALSE(p.hlg_apply);
}

void ExpectRowsMatchScalar(const ToneMappingParams& p, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-0.05f, 1.3f);
  for (size_t count : {1, 4, 5, 29}) {
    std::vector<float> v[3], s[3];
    for (size_t c = 0; c < 3; ++c) {
      v[c].resize(count + 3);
      for (float& x : v[c]) x = dist(rng);
      s[c] = v[c];
    }
    ToneMapRows(p, v[0].data(), v[1].data(), v[2].data(), count);
    ToneMapRowsScalar(p, s[0].data(), s[1].data(), s[2].data(), count);
    for (size_t c = 0; c < 3; ++c) {
      for (size_t i = 0; i < count; ++i) {
        ASSERT_NEAR(s[c][i], v[c][i], 1e-5f + 1e-4f * fabsf(s[c][i])) << c << " " << i;
      }
    }
  }
}

// Without fused multiply-adds the PQ fits and the roll-off round apart; the
// gains they give differ by about 1e-5 relative, more where the knee's
// cubic amplifies it, and the gamut mapping's divisions by small distances
// to grey carry that into the mix.
TEST(ToneMappingStageTest, EveryTargetMatchesScalar) {
  const OutputColourInfo infos[] = {
      Info(Pq2100(), Srgb(), 4000, 1000), Info(Pq2100(), Pq2100(), 10000, 250),
      Info(Hlg2100(), Srgb(), 1000, 500), Info(Hlg2100(), Srgb(), 1000, 2000)};
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    uint32_t seed = 0;
    for (const OutputColourInfo& info : infos) {
      ToneMappingParams p;
      ASSERT_TRUE(ToneMappingParamsFor(info, &p));
      ExpectRowsMatchScalar(p, ++seed);
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// Greys are left alone by the gamut mapping, so a grey through the stage's
// kernel equals the double-precision tone mapper (within the precision of
// the PQ fits); no mapped luminance exceeds the target peak.
TEST(ToneMappingStageTest, PqRollOffFollowsTheToneMapper) {
  ToneMappingParams p;
  const OutputColourInfo info = Info(Pq2100(), Srgb(), 4000, 1000);
  ASSERT_TRUE(ToneMappingParamsFor(info, &p));
  ToneMapper mapper;
  InitToneMapper(info.luminances, 0, 4000, 0, 1000, &mapper);
  for (int i = 1; i <= 400; ++i) {
    const float v = i / 400.0f;
    float r = v, g = v, b = v;
    MapPixel(p, &r, &g, &b);
    float expected[3] = {v, v, v};
    ApplyToneMapper(mapper, expected);
    EXPECT_NEAR(expected[0], r, 1e-3 * expected[0] + 1e-6) << v;
    EXPECT_FLOAT_EQ(r, g);
    EXPECT_FLOAT_EQ(r, b);
    EXPECT_LE(r, 1.0f + 1e-6f) << v;
  }
  // Colours keep their mapped luminance at or below the target.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  for (int i = 0; i < 500; ++i) {
    float rgb[3] = {dist(rng), dist(rng), dist(rng)};
    MapPixel(p, &rgb[0], &rgb[1], &rgb[2]);
    const float y =
        info.luminances[0] * rgb[0] + info.luminances[1] * rgb[1] + info.luminances[2] * rgb[2];
    EXPECT_LE(y, 1.0f + 1e-5f);
    for (float c : rgb) EXPECT_LE(c, 1.0f + 1e-6f);
  }
}

// A pixel of luminance at most 1e-6 cd/m² becomes grey L'/D; the PQ fits
// bottom out near 0.006 cd/m², which is 6e-6 of the 1000 cd/m² target.
TEST(ToneMappingStageTest, DarkPixelsBecomeGrey) {
  ToneMappingParams p;
  ASSERT_TRUE(ToneMappingParamsFor(Info(Pq2100(), Srgb(), 4000, 1000), &p));
  float r = 1e-10f, g = 0.0f, b = 0.0f;
  ToneMapRowsScalar(p, &r, &g, &b, 1);
  EXPECT_EQ(r, g);
  EXPECT_EQ(r, b);
  EXPECT_GE(r, 0.0f);
  EXPECT_LT(r, 1e-5f);
}

// HLG at half the peak: a grey v becomes v·v^e (its luminance is v), then
// the gamut mapping leaves it alone.
TEST(ToneMappingStageTest, HlgSystemGamma) {
  ToneMappingParams p;
  ASSERT_TRUE(ToneMappingParamsFor(Info(Hlg2100(), Srgb(), 1000, 500), &p));
  for (float v : {0.01f, 0.2f, 0.5f, 0.9f}) {
    float r = v, g = v, b = v;
    MapPixel(p, &r, &g, &b);
    EXPECT_NEAR(v * powf(v, p.hlg_exponent), r, 1e-4f * r) << v;
    EXPECT_FLOAT_EQ(r, g);
  }
}

// The gamut mapping alone (an HLG system gamma of exponent −1e-20 scales by
// 1 within rounding): colours inside 0..1 stay, a channel above 1 ends at 1,
// and a negative channel is pulled up toward the grey.
TEST(ToneMappingStageTest, GamutMapping) {
  ToneMappingParams p;
  p.hlg_ootf = true;
  p.hlg_apply = true;
  p.hlg_exponent = -1e-20f;
  struct Case {
    float rgb[3];
  };
  const Case inside[] = {{{0.2f, 0.5f, 0.9f}}, {{1.0f, 0.0f, 0.3f}}, {{0.4f, 0.4f, 0.4f}}};
  for (const Case& test : inside) {
    float rgb[3] = {test.rgb[0], test.rgb[1], test.rgb[2]};
    ToneMapRowsScalar(p, &rgb[0], &rgb[1], &rgb[2], 1);
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(test.rgb[c], rgb[c], 1e-6);
  }
  float bright[3] = {1.6f, 0.3f, 0.2f};
  MapPixel(p, &bright[0], &bright[1], &bright[2]);
  EXPECT_NEAR(1.0f, *std::max_element(bright, bright + 3), 1e-6);
  float negative[3] = {-0.2f, 0.6f, 0.5f};
  const float y = p.luminances[0] * -0.2f + p.luminances[1] * 0.6f + p.luminances[2] * 0.5f;
  MapPixel(p, &negative[0], &negative[1], &negative[2]);
  EXPECT_GT(negative[0], -0.2f);
  EXPECT_LT(negative[1], 0.6f);
  EXPECT_GT(negative[1], y);
}

}  // namespace
}  // namespace vog
