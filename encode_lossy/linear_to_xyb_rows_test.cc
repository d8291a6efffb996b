// SPDX-License-Identifier: BSD-3-Clause
// Forward XYB rows: every target against the plain loops with stray-write
// markers, known colours against a double-precision evaluation of the
// absorbance table, the decoder's inverse as the judge of a round trip, the
// cube root and the sRGB curve against the maths library, and defined
// results for non-finite and out-of-range samples.
#include "encode_lossy/linear_to_xyb_rows.h"

#include <math.h>

#include <array>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "core/allocator.h"
#include "render/xyb_ycbcr_stages.h"
#include "testing/colour_stage_info.h"

namespace vog {
namespace {

constexpr float kMarker = -12345.0f;

enum class Kernel { kLinear, kSrgb, kSrgbAndLinear };

// Rows of `count` samples followed by markers.
struct Rows {
  explicit Rows(size_t count) {
    for (auto& row : samples) row.assign(count + 8, kMarker);
  }
  float* Row(size_t c) { return samples[c].data(); }
  std::vector<float> samples[6];
};

void RunKernel(Kernel kernel, bool scalar, const PremultipliedAbsorbance& p, Rows* rows,
               size_t count) {
  float* r[6];
  for (size_t c = 0; c < 6; ++c) r[c] = rows->Row(c);
  switch (kernel) {
    case Kernel::kLinear:
      (scalar ? LinearRgbToXybRowScalar : LinearRgbToXybRow)(p, r[0], r[1], r[2], count);
      break;
    case Kernel::kSrgb:
      (scalar ? SrgbToXybRowScalar : SrgbToXybRow)(p, r[0], r[1], r[2], count);
      break;
    case Kernel::kSrgbAndLinear:
      (scalar ? SrgbToXybAndLinearRowScalar : SrgbToXybAndLinearRow)(p, r[0], r[1], r[2], r[3],
                                                                     r[4], r[5], count);
      break;
  }
}

// Targets without fused multiply-add round each product of the mixes, the
// Newton steps and the sRGB polynomials apart; the outputs stay below
// about 2 in magnitude, so those roundings stay within 1e-5.
constexpr float kTargetTolerance = 1e-5f;

TEST(LinearToXybRowsTest, EveryTargetMatchesScalarAndWritesOnlyItsSamples) {
  std::mt19937 rng(7);
  // Out-of-gamut negatives and values above 1 included.
  std::uniform_real_distribution<float> dist(-0.3f, 1.6f);
  PremultipliedAbsorbance p;
  ComputePremultipliedAbsorbance(300.0f, &p);
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (Kernel kernel : {Kernel::kLinear, Kernel::kSrgb, Kernel::kSrgbAndLinear}) {
      for (size_t count = 1; count <= 40; ++count) {
        SCOPED_TRACE(count);
        Rows vector_rows(count), scalar_rows(count);
        for (size_t c = 0; c < 3; ++c) {
          for (size_t x = 0; x < count; ++x) {
            vector_rows.Row(c)[x] = scalar_rows.Row(c)[x] = dist(rng);
          }
        }
        RunKernel(kernel, false, p, &vector_rows, count);
        RunKernel(kernel, true, p, &scalar_rows, count);
        const size_t rows = kernel == Kernel::kSrgbAndLinear ? 6 : 3;
        for (size_t c = 0; c < 6; ++c) {
          for (size_t x = 0; x < count + 8; ++x) {
            if (c < rows && x < count) {
              ASSERT_NEAR(scalar_rows.Row(c)[x], vector_rows.Row(c)[x], kTargetTolerance)
                  << "row " << c << " x " << x;
            } else {
              ASSERT_EQ(kMarker, vector_rows.Row(c)[x]) << "row " << c << " x " << x;
            }
          }
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// The image runners on odd heights give every row what the row kernel
// gives it.
TEST(LinearToXybRowsTest, ImageRunnersConvertEveryRow) {
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  PremultipliedAbsorbance p;
  ComputePremultipliedAbsorbance(255.0f, &p);
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (size_t xsize : {1, 5, 16, 37}) {
      for (size_t ysize : {1, 3, 7}) {
        ThreePlaneImage images[3], linear;
        for (auto& image : images) {
          ValueOrStatus<ThreePlaneImage> made = CreateThreePlaneImage(&memory, xsize, ysize);
          ASSERT_TRUE(made.ok());
          image = std::move(made).value();
        }
        ValueOrStatus<ThreePlaneImage> made = CreateThreePlaneImage(&memory, xsize, ysize);
        ASSERT_TRUE(made.ok());
        linear = std::move(made).value();
        for (size_t c = 0; c < 3; ++c) {
          for (size_t y = 0; y < ysize; ++y) {
            for (size_t x = 0; x < xsize; ++x) {
              const float v = dist(rng);
              for (auto& image : images) image.Row<float>(c, y)[x] = v;
            }
          }
        }
        std::vector<float> original[3];
        for (size_t c = 0; c < 3; ++c) {
          for (size_t y = 0; y < ysize; ++y) {
            const float* row = images[0].Row<float>(c, y);
            original[c].insert(original[c].end(), row, row + xsize);
          }
        }
        ASSERT_TRUE(LinearRgbToXybRows(p, ParallelRunnerHandle(), &images[0]).ok());
        ASSERT_TRUE(SrgbToXybRows(p, ParallelRunnerHandle(), &images[1]).ok());
        ASSERT_TRUE(SrgbToXybAndLinearRows(p, ParallelRunnerHandle(), &images[2], &linear).ok());
        for (size_t y = 0; y < ysize; ++y) {
          float expected[2][3][40];
          for (size_t c = 0; c < 3; ++c) {
            for (size_t x = 0; x < xsize; ++x) {
              expected[0][c][x] = expected[1][c][x] = original[c][y * xsize + x];
            }
          }
          LinearRgbToXybRowScalar(p, expected[0][0], expected[0][1], expected[0][2], xsize);
          SrgbToXybRowScalar(p, expected[1][0], expected[1][1], expected[1][2], xsize);
          for (size_t c = 0; c < 3; ++c) {
            for (size_t x = 0; x < xsize; ++x) {
              ASSERT_NEAR(expected[0][c][x], images[0].Row<float>(c, y)[x], kTargetTolerance);
              ASSERT_NEAR(expected[1][c][x], images[1].Row<float>(c, y)[x], kTargetTolerance);
              ASSERT_NEAR(expected[1][c][x], images[2].Row<float>(c, y)[x], kTargetTolerance);
              ASSERT_NEAR(SrgbToLinearApproxScalar(original[c][y * xsize + x]),
                          linear.Row<float>(c, y)[x], kTargetTolerance);
            }
          }
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

TEST(LinearToXybRowsTest, RunnersRefuseMismatchedPlanes) {
  VogMemoryManager memory;
  ASSERT_TRUE(InitMemoryManager(&memory, nullptr).ok());
  PremultipliedAbsorbance p;
  ComputePremultipliedAbsorbance(255.0f, &p);
  ThreePlaneImage image = CreateThreePlaneImage(&memory, 4, 3).value();
  ThreePlaneImage narrower = CreateThreePlaneImage(&memory, 3, 3).value();
  EXPECT_FALSE(SrgbToXybAndLinearRows(p, ParallelRunnerHandle(), &image, &narrower).ok());
  EXPECT_FALSE(SrgbToXybAndLinearRows(p, ParallelRunnerHandle(), &image, &image).ok());
  image.Plane(1) = CreateFloatPlane(&memory, 4, 2).value();
  EXPECT_FALSE(LinearRgbToXybRows(p, ParallelRunnerHandle(), &image).ok());
  image.Plane(1) = CreateBytePlane(&memory, 4, 3).value();
  EXPECT_FALSE(SrgbToXybRows(p, ParallelRunnerHandle(), &image).ok());
}

// Black, white, the primaries, their mixes and a grey ramp, against the
// absorbance table evaluated in double precision; at intensity target 255
// and at 1000 (the matrix scaled by 1000/255).
TEST(LinearToXybRowsTest, KnownColoursMatchTheAbsorbanceTable) {
  std::vector<std::array<double, 3>> colours = {{0, 0, 0}, {1, 1, 1}, {1, 0, 0},
                                                {0, 1, 0}, {0, 0, 1}, {1, 1, 0},
                                                {0, 1, 1}, {1, 0, 1}, {0.25, 0.5, 0.75}};
  for (int i = 1; i <= 10; ++i) colours.push_back({i / 10.0, i / 10.0, i / 10.0});
  for (float intensity : {255.0f, 1000.0f}) {
    PremultipliedAbsorbance p;
    ComputePremultipliedAbsorbance(intensity, &p);
    for (const auto& rgb : colours) {
      SCOPED_TRACE(::testing::Message()
                   << intensity << ": " << rgb[0] << " " << rgb[1] << " " << rgb[2]);
      double expected[3];
      testing::LinearToXyb(rgb.data(), intensity, expected);
      float r = static_cast<float>(rgb[0]), g = static_cast<float>(rgb[1]),
            b = static_cast<float>(rgb[2]);
      float vr = r, vg = g, vb = b;
      LinearRgbToXybRowScalar(p, &r, &g, &b, 1);
      LinearRgbToXybRow(p, &vr, &vg, &vb, 1);
      // The cube root is good to about 1e-6 relative; the table's entries
      // are rounded to float.
      EXPECT_NEAR(expected[0], r, 2e-6);
      EXPECT_NEAR(expected[1], g, 2e-6);
      EXPECT_NEAR(expected[2], b, 2e-6);
      EXPECT_NEAR(expected[0], vr, 2e-6);
      EXPECT_NEAR(expected[1], vg, 2e-6);
      EXPECT_NEAR(expected[2], vb, 2e-6);
    }
  }
  // Black: the cube root of the bias less the same root. Grey: X = 0.
  PremultipliedAbsorbance p;
  ComputePremultipliedAbsorbance(255.0f, &p);
  float r = 0, g = 0, b = 0;
  LinearRgbToXybRowScalar(p, &r, &g, &b, 1);
  EXPECT_NEAR(0.0f, r, 1e-7);
  EXPECT_NEAR(0.0f, g, 1e-7);
  EXPECT_NEAR(0.0f, b, 1e-7);
}

// The decoder's inverse transform with the default parameters gives the
// linear samples back: the known colours within 1e-5, random colours within
// 2e-5. The forward cube root (three Newton steps and a last one from an
// estimate up to 21% low) keeps up to about 3.5e-7 of relative error,
// which cubing triples and the inverse matrix (rows of absolute sum up to
// 21) amplifies; a million random colours reach 1.4e-5.
TEST(LinearToXybRowsTest, DecoderInverseGivesTheInputBack) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  for (float intensity : {255.0f, 400.0f}) {
    SCOPED_TRACE(intensity);
    PremultipliedAbsorbance p;
    ComputePremultipliedAbsorbance(intensity, &p);
    OpsinParams inverse;
    InitOpsinParams(&inverse, intensity);
    std::vector<std::array<float, 3>> colours = {{0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0},
                                                 {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    for (int i = 1; i < 16; ++i) colours.push_back({i / 16.0f, i / 16.0f, i / 16.0f});
    const size_t known = colours.size();
    for (int i = 0; i < 20000; ++i) colours.push_back({dist(rng), dist(rng), dist(rng)});
    for (size_t i = 0; i < colours.size(); ++i) {
      const std::array<float, 3>& rgb = colours[i];
      float r = rgb[0], g = rgb[1], b = rgb[2];
      LinearRgbToXybRowScalar(p, &r, &g, &b, 1);
      XybToLinearRowsScalar(inverse, &r, &g, &b, 1);
      const double tolerance = i < known ? 1e-5 : 2e-5;
      ASSERT_NEAR(rgb[0], r, tolerance) << i;
      ASSERT_NEAR(rgb[1], g, tolerance) << i;
      ASSERT_NEAR(rgb[2], b, tolerance) << i;
    }
  }
}

TEST(LinearToXybRowsTest, CubeRootIsAccurateOverItsRange) {
  EXPECT_EQ(-0.5f, CubeRootAndAddScalar(0.0f, -0.5f));
  for (double e = -80; e <= 80; e += 0.37) {
    const float x = static_cast<float>(exp2(e));
    const double root = cbrt(static_cast<double>(x));
    ASSERT_NEAR(root, CubeRootAndAddScalar(x, 0.0f), 1e-6 * root) << x;
  }
  // Every mantissa between two powers of two: the estimate ignores it.
  for (float x = 1.0f; x < 2.0f; x += 1.0f / 1024) {
    ASSERT_NEAR(cbrt(static_cast<double>(x)), CubeRootAndAddScalar(x, 0.0f), 1e-6) << x;
  }
}

double SrgbToLinearExact(double v) {
  const double a = fabs(v);
  const double linear = a <= 0.04045 ? a / 12.92 : pow((a + 0.055) / 1.055, 2.4);
  return v < 0 ? -linear : linear;
}

TEST(LinearToXybRowsTest, SrgbCurveApproximatesTheExactCurveOddly) {
  for (int i = 0; i <= 4096; ++i) {
    const float v = i / 4096.0f;
    const double exact = SrgbToLinearExact(v);
    ASSERT_NEAR(exact, SrgbToLinearApproxScalar(v), 3e-7) << v;
    // Odd: negative samples give the negated decoding of their magnitude.
    ASSERT_EQ(-SrgbToLinearApproxScalar(v), SrgbToLinearApproxScalar(-v)) << v;
  }
}

// NaN, infinities and huge or tiny samples give defined, finite XYB on
// every target: NaN mixes and negative ones are 0, huge ones clamp.
TEST(LinearToXybRowsTest, NonFiniteAndExtremeSamplesGiveFiniteXyb) {
  const float kInf = INFINITY;
  const float specials[] = {NAN, -NAN, kInf, -kInf, 1e30f, -1e30f, 3e38f, 1e-40f, -1e-40f, 0.0f};
  PremultipliedAbsorbance p;
  ComputePremultipliedAbsorbance(255.0f, &p);
  // A pixel whose three mixes are all negative becomes the XYB of zero mixes.
  float zero_mix[3] = {-1, -1, -1};
  LinearRgbToXybRowScalar(p, &zero_mix[0], &zero_mix[1], &zero_mix[2], 1);
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (Kernel kernel : {Kernel::kLinear, Kernel::kSrgb, Kernel::kSrgbAndLinear}) {
      for (bool scalar : {false, true}) {
        const size_t count = 10 * 10 * 10;
        Rows rows(count);
        size_t i = 0;
        for (float r : specials) {
          for (float g : specials) {
            for (float b : specials) {
              rows.Row(0)[i] = r;
              rows.Row(1)[i] = g;
              rows.Row(2)[i] = b;
              ++i;
            }
          }
        }
        RunKernel(kernel, scalar, p, &rows, count);
        for (size_t j = 0; j < count; ++j) {
          for (size_t c = 0; c < 3; ++c) {
            ASSERT_TRUE(isfinite(rows.Row(c)[j])) << j << " " << c << " " << scalar;
            ASSERT_LT(fabsf(rows.Row(c)[j]), 1e9f);
          }
        }
        // NaN in every channel: every mix is NaN, taken as 0.
        for (size_t c = 0; c < 3; ++c) ASSERT_EQ(zero_mix[c], rows.Row(c)[0]) << c;
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// A mix between 0 and the smallest root input counts as 0: with a crafted
// matrix the bias cancels and a tiny positive mix of 1e-30 is left, whose
// fourth-power Newton steps would overflow.
TEST(LinearToXybRowsTest, TinyPositiveMixCountsAsZero) {
  PremultipliedAbsorbance p;
  ComputePremultipliedAbsorbance(255.0f, &p);
  const float row_weights[3] = {0.0f, 1.0f, 1.0f};
  for (size_t row = 0; row < 3; ++row) {
    for (size_t k = 0; k < 3; ++k) {
      for (size_t lane = 0; lane < 4; ++lane) p.values[4 * (3 * row + k) + lane] = row_weights[k];
    }
  }
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (bool scalar : {false, true}) {
      // Mix = bias + (−bias) + 1e-30, fused in the order bias, b, g, r.
      float r = 0.0f, g = 1e-30f, b = -0.0037930734f;
      (scalar ? LinearRgbToXybRowScalar : LinearRgbToXybRow)(p, &r, &g, &b, 1);
      EXPECT_EQ(0.0f, r);
      EXPECT_FLOAT_EQ(-cbrtf(0.0037930734f), g);
      EXPECT_FLOAT_EQ(-cbrtf(0.0037930734f), b);
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

TEST(LinearToXybRowsTest, PremultipliedConstantsFollowTheIntensityTarget) {
  PremultipliedAbsorbance p;
  ComputePremultipliedAbsorbance(510.0f, &p);
  const double table[9] = {0.3,
                           0.622,
                           0.078,
                           0.23,
                           0.692,
                           0.078,
                           0.24342268705368042,
                           0.20476745069026947,
                           0.5518098473548889};
  for (size_t k = 0; k < 12; ++k) {
    const double expected = k < 9 ? 2 * table[k] : -cbrt(0.0037930734);
    for (size_t lane = 0; lane < 4; ++lane) {
      EXPECT_NEAR(expected, p.values[4 * k + lane], 1e-7) << k;
    }
  }
}

}  // namespace
}  // namespace vog
