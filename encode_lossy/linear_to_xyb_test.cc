// SPDX-License-Identifier: BSD-3-Clause
// The three paths to XYB: sRGB input against its exact decoding followed by
// the linear path, other encodings through the default colour-management
// module against colour maths done here, the linear copy, and the checks
// that refuse a call before the image is touched.
#include "encode_lossy/linear_to_xyb.h"

#include <math.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <vog/cms.h>

#include "core/allocator.h"
#include "encode_lossy/linear_to_xyb_rows.h"
#include "testing/colour_stage_info.h"

namespace vog {
namespace {

class LinearToXybTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitMemoryManager(&memory_, nullptr).ok()); }

  ThreePlaneImage Image(size_t xsize, size_t ysize) {
    ValueOrStatus<ThreePlaneImage> image = CreateThreePlaneImage(&memory_, xsize, ysize);
    EXPECT_TRUE(image.ok());
    return std::move(image).value();
  }

  // Random samples in [lo, hi), the same in all planes when grey.
  ThreePlaneImage RandomImage(size_t xsize, size_t ysize, float lo, float hi, bool grey,
                              uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    ThreePlaneImage image = Image(xsize, ysize);
    for (size_t y = 0; y < ysize; ++y) {
      for (size_t x = 0; x < xsize; ++x) {
        const float first = dist(rng);
        for (size_t c = 0; c < 3; ++c)
          image.Row<float>(c, y)[x] = grey || c == 0 ? first : dist(rng);
      }
    }
    return image;
  }

  ThreePlaneImage Copy(const ThreePlaneImage& image) {
    ThreePlaneImage copy = Image(image.xsize(), image.ysize());
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < image.ysize(); ++y) {
        for (size_t x = 0; x < image.xsize(); ++x) {
          copy.Row<float>(c, y)[x] = image.Row<float>(c, y)[x];
        }
      }
    }
    return copy;
  }

  VogMemoryManager memory_;
};

double SrgbToLinearExact(double v) {
  const double a = fabs(v);
  const double linear = a <= 0.04045 ? a / 12.92 : pow((a + 0.055) / 1.055, 2.4);
  return v < 0 ? -linear : linear;
}

void ExpectNear(const ThreePlaneImage& expected, const ThreePlaneImage& actual, double tolerance) {
  ASSERT_EQ(expected.xsize(), actual.xsize());
  ASSERT_EQ(expected.ysize(), actual.ysize());
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < expected.ysize(); ++y) {
      for (size_t x = 0; x < expected.xsize(); ++x) {
        ASSERT_NEAR(expected.Row<float>(c, y)[x], actual.Row<float>(c, y)[x], tolerance)
            << "plane " << c << " at " << x << ", " << y;
      }
    }
  }
}

const VogCmsInterface& Cms() { return *VogGetDefaultCms(); }

// sRGB input decoded by the rational curve gives what the exact decoding
// followed by the linear path gives. The curve is within 3e-7 of the exact
// one; near black the cube root's slope (about 14 at the bias) makes that
// up to about 4e-6 of XYB.
TEST_F(LinearToXybTest, SrgbPathMatchesExactDecodingThenLinear) {
  for (bool grey : {false, true}) {
    SCOPED_TRACE(grey);
    ThreePlaneImage srgb = RandomImage(19, 5, -0.05f, 1.05f, grey, 1);
    ThreePlaneImage decoded = Copy(srgb);
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < 5; ++y) {
        float* row = decoded.Row<float>(c, y);
        for (size_t x = 0; x < 19; ++x) row[x] = static_cast<float>(SrgbToLinearExact(row[x]));
      }
    }
    ThreePlaneImage expected_linear = Copy(decoded);
    ThreePlaneImage linear = Image(19, 5);
    ASSERT_TRUE(ConvertLinearToXyb(SrgbColourEncodings(grey), nullptr, ParallelRunnerHandle(),
                                   &srgb, Cms(), &linear, 255.0f)
                    .ok());
    ASSERT_TRUE(ConvertLinearToXyb(LinearColourEncodings(grey), nullptr, ParallelRunnerHandle(),
                                   &decoded, Cms(), nullptr, 255.0f)
                    .ok());
    ExpectNear(decoded, srgb, 1e-5);
    ExpectNear(expected_linear, linear, 1e-5);
  }
}

// Linear input: the linear copy is the input itself, and the XYB is the
// absorbance table's.
TEST_F(LinearToXybTest, LinearPathKeepsAnExactCopy) {
  ThreePlaneImage image = RandomImage(7, 3, 0.0f, 1.0f, false, 2);
  const ThreePlaneImage input = Copy(image);
  ThreePlaneImage linear = Image(7, 3);
  ASSERT_TRUE(ConvertLinearToXyb(LinearColourEncodings(false), nullptr, ParallelRunnerHandle(),
                                 &image, Cms(), &linear, 300.0f)
                  .ok());
  ExpectNear(input, linear, 0.0);
  for (size_t y = 0; y < 3; ++y) {
    for (size_t x = 0; x < 7; ++x) {
      const double rgb[3] = {input.Row<float>(0, y)[x], input.Row<float>(1, y)[x],
                             input.Row<float>(2, y)[x]};
      double xyb[3];
      testing::LinearToXyb(rgb, 300.0, xyb);
      for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(xyb[c], image.Row<float>(c, y)[x], 2e-6);
    }
  }
}

ColourEncoding Gamma22(bool grey) {
  ColourEncoding encoding = SrgbColourEncodings(grey);
  EXPECT_TRUE(encoding.tf.SetGamma(1 / 2.2).ok());
  EXPECT_TRUE(CreateIccProfile(&encoding).ok());
  return encoding;
}

// Other encodings go through the colour-management module to linear sRGB;
// the expectation is computed here: Display P3 by its sRGB curve and the
// published P3-to-sRGB matrix (7 digits), gamma 2.2 by the power. The
// profiles store their matrices in 16.16 fixed point, and the samples agree
// to about 3e-5.
TEST_F(LinearToXybTest, OtherEncodingsGoThroughTheColourModule) {
  static const double kP3ToSrgb[3][3] = {{1.2249401, -0.2249404, 0.0},
                                         {-0.0420569, 1.0420571, 0.0},
                                         {-0.0196376, -0.0786361, 1.0982735}};
  struct Case {
    const char* name;
    ColourEncoding encoding;
    bool grey;
  };
  const Case cases[] = {
      {"Display P3", MakeColourEncodingPair(Primaries::kP3, TransferFunctionType::kSrgb)[0], false},
      {"gamma 2.2", Gamma22(false), false},
      {"grey gamma 2.2", Gamma22(true), true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ThreePlaneImage image = RandomImage(11, 3, 0.05f, 1.0f, test.grey, 3);
    const ThreePlaneImage input = Copy(image);
    ThreePlaneImage in_place = Copy(image);
    ThreePlaneImage linear = Image(11, 3);
    ASSERT_TRUE(ConvertLinearToXyb(test.encoding, nullptr, ParallelRunnerHandle(), &image, Cms(),
                                   &linear, 255.0f)
                    .ok());
    ASSERT_TRUE(ConvertLinearToXyb(test.encoding, nullptr, ParallelRunnerHandle(), &in_place, Cms(),
                                   nullptr, 255.0f)
                    .ok());
    // With and without the linear copy, the same XYB.
    ExpectNear(image, in_place, 0.0);
    for (size_t y = 0; y < 3; ++y) {
      for (size_t x = 0; x < 11; ++x) {
        double v[3], rgb[3];
        for (size_t c = 0; c < 3; ++c) v[c] = input.Row<float>(c, y)[x];
        if (test.encoding.primaries == Primaries::kP3) {
          for (double& s : v) s = SrgbToLinearExact(s);
          for (size_t c = 0; c < 3; ++c) {
            rgb[c] = kP3ToSrgb[c][0] * v[0] + kP3ToSrgb[c][1] * v[1] + kP3ToSrgb[c][2] * v[2];
          }
        } else {
          for (size_t c = 0; c < 3; ++c) rgb[c] = pow(v[c], 2.2);
        }
        double xyb[3];
        testing::LinearToXyb(rgb, 255.0, xyb);
        for (size_t c = 0; c < 3; ++c) {
          EXPECT_NEAR(rgb[c], linear.Row<float>(c, y)[x], 1e-4) << c << " at " << x << ", " << y;
          // And so do the XYB values computed from them.
          EXPECT_NEAR(xyb[c], image.Row<float>(c, y)[x], 1e-4) << c << " at " << x << ", " << y;
        }
      }
    }
  }
}

TEST_F(LinearToXybTest, ColourModuleFailuresAreReturned) {
  ThreePlaneImage image = RandomImage(4, 2, 0.0f, 1.0f, false, 4);
  const VogCmsInterface none = {};
  const ColourEncoding p3 = MakeColourEncodingPair(Primaries::kP3, TransferFunctionType::kSrgb)[0];
  EXPECT_FALSE(
      ConvertLinearToXyb(p3, nullptr, ParallelRunnerHandle(), &image, none, nullptr, 255.0f).ok());
  // The sRGB and linear paths need no module.
  EXPECT_TRUE(ConvertLinearToXyb(SrgbColourEncodings(false), nullptr, ParallelRunnerHandle(),
                                 &image, none, nullptr, 255.0f)
                  .ok());
}

// A black plane or linear output of another size, or an intensity target
// that is not a positive finite number, fails before the image changes.
TEST_F(LinearToXybTest, BadArgumentsFailWithoutTouchingTheImage) {
  ThreePlaneImage image = RandomImage(6, 4, 0.0f, 1.0f, false, 5);
  const ThreePlaneImage before = Copy(image);
  ImagePlane black = CreateFloatPlane(&memory_, 6, 3).value();
  ThreePlaneImage narrow = Image(5, 4);
  const ColourEncoding& srgb = SrgbColourEncodings(false);
  EXPECT_FALSE(
      ConvertLinearToXyb(srgb, &black, ParallelRunnerHandle(), &image, Cms(), nullptr, 255.0f)
          .ok());
  EXPECT_FALSE(
      ConvertLinearToXyb(srgb, nullptr, ParallelRunnerHandle(), &image, Cms(), &narrow, 255.0f)
          .ok());
  for (float intensity : {0.0f, -1.0f, NAN, INFINITY}) {
    EXPECT_FALSE(
        ConvertLinearToXyb(srgb, nullptr, ParallelRunnerHandle(), &image, Cms(), nullptr, intensity)
            .ok())
        << intensity;
  }
  ExpectNear(before, image, 0.0);
}

}  // namespace
}  // namespace vog
