// SPDX-License-Identifier: BSD-3-Clause
// XYB and YCbCr stages: every target against the plain loops, known colours
// against values derived from the forward XYB matrix, the scaled XYB and
// YCbCr constants, and the stages' row contract.
#include "render/xyb_ycbcr_stages.h"

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "core/allocator.h"
#include "core/image_headers.h"
#include "render/output_colour_decisions.h"
#include "render/stage_factories.h"
#include "testing/colour_stage_info.h"

namespace vog {
namespace {

using testing::EncodingOf;
using testing::OutputColourInfoFor;

OutputColourInfo DefaultXybInfo(float intensity_target = 255.0f, bool xyb_output = false) {
  const ColourEncoding srgb = EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb);
  OutputColourInfo info = OutputColourInfoFor(srgb, testing::LinearTwin(srgb), intensity_target);
  if (xyb_output) info.output_encoding.colour_space = ColourSpace::kXyb;
  return info;
}

void Convert(const OutputColourInfo& info, float* x, float* y, float* b) {
  float rows[3][8] = {{*x}, {*y}, {*b}};
  XybToLinearRows(info.opsin_params, rows[0], rows[1], rows[2], 1);
  *x = rows[0][0];
  *y = rows[1][0];
  *b = rows[2][0];
}

// White (1, 1, 1): every absorbance row sums to 1, so L = M = S and X = 0,
// Y = B = cbrt(1.0037930734) − cbrt(0.0037930734) ≈ 0.845309. Black cancels
// to rounding error.
TEST(XybStageTest, WhiteAndBlackByHand) {
  const OutputColourInfo info = DefaultXybInfo();
  const float white_y = static_cast<float>(cbrt(1.0037930734) - cbrt(0.0037930734));
  EXPECT_NEAR(0.845309, white_y, 1e-6);
  float x = 0, y = white_y, b = white_y;
  Convert(info, &x, &y, &b);
  EXPECT_NEAR(1.0f, x, 1e-5);
  EXPECT_NEAR(1.0f, y, 1e-5);
  EXPECT_NEAR(1.0f, b, 1e-5);
  x = y = b = 0;
  Convert(info, &x, &y, &b);
  EXPECT_NEAR(0.0f, x, 1e-8);
  EXPECT_NEAR(0.0f, y, 1e-8);
  EXPECT_NEAR(0.0f, b, 1e-8);
}

// Known colours made XYB by the forward matrix come back as the same linear
// RGB; at intensity target 1000 the inverse matrix is scaled by 255/1000.
TEST(XybStageTest, KnownColoursInvertTheForwardMatrix) {
  const double colours[][3] = {{1, 0, 0},       {0, 1, 0},       {0, 0, 1},        {1, 1, 0},
                               {0.5, 0.5, 0.5}, {0.2, 0.7, 0.1}, {0.01, 0.02, 0.9}};
  for (float intensity : {255.0f, 1000.0f}) {
    const OutputColourInfo info = DefaultXybInfo(intensity);
    for (const auto& rgb : colours) {
      double xyb[3];
      testing::LinearToXyb(rgb, intensity, xyb);
      float x = xyb[0], y = xyb[1], b = xyb[2];
      Convert(info, &x, &y, &b);
      SCOPED_TRACE(::testing::Message()
                   << intensity << ": " << rgb[0] << " " << rgb[1] << " " << rgb[2]);
      EXPECT_NEAR(rgb[0], x, 2e-5);
      EXPECT_NEAR(rgb[1], y, 2e-5);
      EXPECT_NEAR(rgb[2], b, 2e-5);
    }
  }
}

// Without fused multiply-adds (SSE4 and below) the cube and the matrix round
// twice; the results stay within a few units in the last place.
TEST(XybStageTest, EveryTargetMatchesScalar) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-0.1f, 1.0f);
  const OutputColourInfo info = DefaultXybInfo(300.0f);
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (size_t count : {1, 4, 6, 33}) {
      std::vector<float> a[3], s[3];
      for (size_t c = 0; c < 3; ++c) {
        a[c].resize(count + 3);
        for (float& v : a[c]) v = dist(rng) * (c == 0 ? 0.05f : 1.0f);
      }
      for (int kernel = 0; kernel < 3; ++kernel) {
        for (size_t c = 0; c < 3; ++c) s[c] = a[c];
        std::vector<float> v[3] = {a[0], a[1], a[2]};
        if (kernel == 0) {
          XybToLinearRows(info.opsin_params, v[0].data(), v[1].data(), v[2].data(), count);
          XybToLinearRowsScalar(info.opsin_params, s[0].data(), s[1].data(), s[2].data(), count);
        } else if (kernel == 1) {
          XybToScaledXybRows(v[0].data(), v[1].data(), v[2].data(), count);
          XybToScaledXybRowsScalar(s[0].data(), s[1].data(), s[2].data(), count);
        } else {
          YCbCrToRgbRows(v[0].data(), v[1].data(), v[2].data(), count);
          YCbCrToRgbRowsScalar(s[0].data(), s[1].data(), s[2].data(), count);
        }
        for (size_t c = 0; c < 3; ++c) {
          for (size_t i = 0; i < count; ++i) {
            ASSERT_NEAR(s[c][i], v[c][i], 1e-6f + 1e-6f * fabsf(s[c][i]))
                << "kernel " << kernel << " channel " << c << " sample " << i;
          }
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// The XYB stage with the output's curve in one pass gives the samples of
// the XYB stage followed by the from-linear stage, bit for bit on every
// target, for each curve that treats samples alone; HLG, linear output and
// XYB output keep their separate stages.
TEST(XybStageTest, FromLinearInTheSamePassGivesTheTwoStagesSamples) {
  ColourEncoding gamma = EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb);
  ASSERT_TRUE(gamma.tf.SetGamma(1 / 2.2).ok());
  struct Case {
    const char* name;
    ColourEncoding output;
    bool fused;
  };
  const Case cases[] = {
      {"sRGB", EncodingOf(Primaries::kSrgb, TransferFunctionType::kSrgb), true},
      {"PQ", EncodingOf(Primaries::k2100, TransferFunctionType::kPq), true},
      {"709", EncodingOf(Primaries::kSrgb, TransferFunctionType::k709), true},
      {"DCI", EncodingOf(Primaries::kP3, TransferFunctionType::kDci), true},
      {"gamma", gamma, true},
      {"HLG", EncodingOf(Primaries::k2100, TransferFunctionType::kHlg), false},
      {"linear", EncodingOf(Primaries::kSrgb, TransferFunctionType::kLinear), false},
  };
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> dist(-0.1f, 1.0f);
  EXPECT_EQ(nullptr, CreateXybFromLinearStage(DefaultXybInfo(255.0f, true)).value());
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const OutputColourInfo info = OutputColourInfoFor(test.output, test.output, 300.0f);
    StageOrStatus both = CreateXybFromLinearStage(info);
    ASSERT_TRUE(both.ok());
    ASSERT_EQ(test.fused, both.value() != nullptr);
    if (!test.fused) continue;
    StageOrStatus xyb = CreateXybStage(info), from_linear = CreateFromLinearStage(info);
    ASSERT_TRUE(xyb.ok() && from_linear.ok() && from_linear.value() != nullptr);
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
      hwy::SetSupportedTargetsForTest(target);
      SCOPED_TRACE(hwy::TargetName(target));
      for (size_t count : {1, 4, 6, 8, 13, 33}) {
        std::vector<float> one[3], two[3];
        float* one_rows[3];
        float* two_rows[3];
        for (size_t c = 0; c < 3; ++c) {
          one[c].resize(kRowXOffset + count + 3);
          for (float& v : one[c]) v = dist(rng) * (c == 0 ? 0.05f : 1.0f);
          two[c] = one[c];
          one_rows[c] = one[c].data();
          two_rows[c] = two[c].data();
        }
        ASSERT_TRUE(both.value()->ProcessRow(StageRows(one_rows, 1), StageRows(), 0, count, 0, 0,
                                             0).ok());
        ASSERT_TRUE(
            xyb.value()->ProcessRow(StageRows(two_rows, 1), StageRows(), 0, count, 0, 0, 0).ok());
        ASSERT_TRUE(from_linear.value()
                        ->ProcessRow(StageRows(two_rows, 1), StageRows(), 0, count, 0, 0, 0)
                        .ok());
        for (size_t c = 0; c < 3; ++c) {
          ASSERT_EQ(0, memcmp(one[c].data() + kRowXOffset, two[c].data() + kRowXOffset,
                              count * sizeof(float)))
              << "channel " << c << ", " << count << " samples";
        }
      }
    }
    hwy::SetSupportedTargetsForTest(0);
  }
}

struct StageRowsOf {
  explicit StageRowsOf(const float values[3]) {
    for (size_t c = 0; c < 3; ++c) {
      planes[c].assign(kRowXOffset + 8, values[c]);
      pointers[c] = planes[c].data();
    }
  }
  StageRows rows() const { return StageRows(pointers, 1); }
  float at(size_t c, size_t x) const { return planes[c][kRowXOffset + x]; }
  std::vector<float> planes[3];
  float* pointers[3];
};

// Scaled XYB of (0, 0, 0) is (0.015386134 × 22.995789, 0, 0.2777046 × 1.5021414).
TEST(XybStageTest, ScaledXybOutput) {
  StageOrStatus made = CreateXybStage(DefaultXybInfo(255.0f, /*xyb_output=*/true));
  ASSERT_TRUE(made.ok());
  const float zero[3] = {0, 0, 0};
  StageRowsOf rows(zero);
  ASSERT_TRUE(made.value()->ProcessRow(rows.rows(), StageRows(), 0, 1, 0, 0, 0).ok());
  EXPECT_FLOAT_EQ(0.3538163f, rows.at(0, 0));
  EXPECT_EQ(0.0f, rows.at(1, 0));
  EXPECT_FLOAT_EQ(0.41715157f, rows.at(2, 0));
}

// The XYB stage refuses extra columns; it converts only the row itself.
TEST(XybStageTest, RefusesBorderColumns) {
  StageOrStatus made = CreateXybStage(DefaultXybInfo());
  ASSERT_TRUE(made.ok());
  RenderStage& stage = *made.value();
  EXPECT_STREQ("XYB", stage.GetName());
  EXPECT_EQ(CHANNEL_IN_PLACE, stage.ChannelMode(0));
  EXPECT_EQ(CHANNEL_IGNORED, stage.ChannelMode(3));
  const float zero[3] = {0, 0, 0};
  StageRowsOf rows(zero);
  EXPECT_FALSE(stage.ProcessRow(rows.rows(), StageRows(), 1, 4, 0, 0, 0).ok());
  EXPECT_TRUE(stage.ProcessRow(rows.rows(), StageRows(), 0, 4, 0, 0, 0).ok());
}

// YCbCr: (0, 0, 0) is mid grey 128/255; Y = −128/255 with no chroma is black;
// chroma moves R by 1.402·Cr, B by 1.772·Cb and G by both.
TEST(YCbCrStageTest, JpegConstants) {
  StageOrStatus made = CreateYCbCrStage();
  ASSERT_TRUE(made.ok());
  RenderStage& stage = *made.value();
  EXPECT_STREQ("YCbCr", stage.GetName());
  struct Case {
    float cb, y, cr;
    float r, g, b;
  };
  const Case cases[] = {
      {0, 0, 0, 0.5019608f, 0.5019608f, 0.5019608f},
      {0, -0.5019608f, 0, 0, 0, 0},
      {0.25f, 0, 0, 0.5019608f, 0.5019608f - 0.34413627f * 0.25f, 0.5019608f + 1.772f * 0.25f},
      {0, 0.1f, -0.5f, 0.6019608f - 0.701f, 0.6019608f + 0.35706812f, 0.6019608f},
  };
  for (const Case& test : cases) {
    const float values[3] = {test.cb, test.y, test.cr};
    StageRowsOf rows(values);
    ASSERT_TRUE(stage.ProcessRow(rows.rows(), StageRows(), 0, 3, 0, 0, 0).ok());
    for (size_t x = 0; x < 3; ++x) {
      EXPECT_NEAR(test.r, rows.at(0, x), 1e-6);
      EXPECT_NEAR(test.g, rows.at(1, x), 1e-6);
      EXPECT_NEAR(test.b, rows.at(2, x), 1e-6);
    }
  }
  // An empty row changes nothing.
  const float values[3] = {0, 0, 0};
  StageRowsOf rows(values);
  ASSERT_TRUE(stage.ProcessRow(rows.rows(), StageRows(), 0, 0, 0, 0, 0).ok());
  EXPECT_EQ(0.0f, rows.at(0, 0));
}

// The default parameters are those the decoder derives from default XYB
// metadata delivered in sRGB, at any intensity target.
TEST(XybImageConversionTest, DefaultParametersAreTheDecodersOwn) {
  for (float intensity : {255.0f, 1000.0f}) {
    CodestreamMetadata metadata;
    metadata.image_metadata.xyb_encoded = true;
    metadata.image_metadata.tone_mapping.intensity_target = intensity;
    OutputColourInfo info;
    ASSERT_TRUE(SetOutputColourFromMetadata(&info, metadata).ok());
    OpsinParams params;
    InitOpsinParams(&params, intensity);
    for (size_t i = 0; i < 36; ++i) {
      EXPECT_EQ(info.opsin_params.inverse_opsin_matrix[i], params.inverse_opsin_matrix[i]) << i;
    }
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(info.opsin_params.opsin_biases[i], params.opsin_biases[i]) << i;
      EXPECT_EQ(info.opsin_params.opsin_biases_cbrt[i], params.opsin_biases_cbrt[i]) << i;
      EXPECT_EQ(info.opsin_params.quant_biases[i], params.quant_biases[i]) << i;
    }
  }
}

// A rectangle of an image converts sample by sample as the row kernel's
// plain twin does, at widths that leave partial groups of 4, and nothing
// outside the output's size is written.
TEST(XybImageConversionTest, RectangleConvertsLikeTheRowKernel) {
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-0.05f, 0.9f);
  OpsinParams params;
  InitOpsinParams(&params, 255.0f);
  ThreePlaneImage xyb = CreateThreePlaneImage(&memory, 12, 5).value();
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 5; ++y) {
      for (size_t x = 0; x < 12; ++x) xyb.Row<float>(c, y)[x] = dist(rng) * (c == 0 ? 0.05f : 1);
    }
  }
  for (size_t width = 1; width <= 9; ++width) {
    const Rect rect{2, 1, width, 3};
    ThreePlaneImage out = CreateThreePlaneImage(&memory, width, 3).value();
    ASSERT_TRUE(ConvertXybToLinear(xyb, rect, ParallelRunnerHandle(), &out, params).ok());
    for (size_t y = 0; y < 3; ++y) {
      for (size_t x = 0; x < width; ++x) {
        float v[3];
        for (size_t c = 0; c < 3; ++c) v[c] = xyb.Row<float>(c, y + 1)[x + 2];
        XybToLinearRowsScalar(params, &v[0], &v[1], &v[2], 1);
        for (size_t c = 0; c < 3; ++c) {
          ASSERT_NEAR(v[c], out.Row<float>(c, y)[x], 1e-6f + 1e-6f * fabsf(v[c]))
              << width << " " << x << " " << y;
        }
      }
    }
  }
  ThreePlaneImage wrong = CreateThreePlaneImage(&memory, 4, 4).value();
  EXPECT_FALSE(ConvertXybToLinear(xyb, Rect{0, 0, 4, 3}, ParallelRunnerHandle(), &wrong, params)
                   .ok());
  EXPECT_FALSE(ConvertXybToLinear(xyb, Rect{10, 0, 4, 4}, ParallelRunnerHandle(), &wrong, params)
                   .ok());
}

}  // namespace
}  // namespace vog
