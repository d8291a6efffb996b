// SPDX-License-Identifier: BSD-3-Clause
// Output colour decisions: the first output of an image, requests the
// decoder can and cannot serve, and the parameters that follow.
#include "render/output_colour_decisions.h"

#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "core/colour_maths.h"

namespace vog {
namespace {

CodestreamMetadata Metadata(bool xyb, const ColourEncoding& colour, float intensity = 255.0f) {
  CodestreamMetadata m;
  m.image_metadata.xyb_encoded = xyb;
  m.image_metadata.colour_encoding = colour;
  m.image_metadata.tone_mapping.intensity_target = intensity;
  return m;
}

ColourEncoding IccOnly(bool grey) {
  ColourEncoding c = SrgbColourEncodings(grey);
  EXPECT_TRUE(c.SetIccProfileUnparsed(std::vector<uint8_t>(200, 7)).ok());
  return c;
}

ColourEncoding P3() {
  ColourEncoding c;
  c.primaries = Primaries::kP3;
  EXPECT_TRUE(CreateIccProfile(&c).ok());
  return c;
}

TEST(OutputColourDecisionsTest, FirstOutputEncoding) {
  struct Case {
    const char* what;
    bool xyb;
    ColourEncoding own;
    ColourEncoding expected;
  };
  const Case cases[] = {
      // XYB samples are converted: to linear sRGB when the own encoding
      // cannot be produced (grey for a grey image).
      {"xyb, icc only", true, IccOnly(false), LinearColourEncodings(false)},
      {"xyb grey, icc only", true, IccOnly(true), LinearColourEncodings(true)},
      {"xyb, srgb", true, SrgbColourEncodings(false), SrgbColourEncodings(false)},
      // Other samples are already in the own encoding, whatever it is.
      {"not xyb, icc only", false, IccOnly(false), IccOnly(false)},
      {"not xyb, p3", false, P3(), P3()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutputColourInfo info;
    ASSERT_TRUE(SetOutputColourFromMetadata(&info, Metadata(c.xyb, c.own)).ok());
    EXPECT_TRUE(SameColourEncoding(info.output_encoding, c.expected));
    EXPECT_EQ(info.output_is_own_encoding, SameColourEncoding(c.own, c.expected));
    EXPECT_EQ(info.linear_output_encoding.tf.transfer_function, TransferFunctionType::kLinear);
  }
}

TEST(OutputColourDecisionsTest, RequestsForImagesNotInXyb) {
  OutputColourInfo info;
  ASSERT_TRUE(SetOutputColourFromMetadata(&info, Metadata(false, SrgbColourEncodings(false))).ok());
  const OutputColourInfo before = info;
  // Another encoding would come out mislabelled: without a
  // colour-management module no stage converts the samples.
  EXPECT_FALSE(SetRequestedOutputColour(&info, P3()).ok());
  EXPECT_FALSE(SetRequestedOutputColour(&info, LinearColourEncodings(false)).ok());
  EXPECT_TRUE(SameColourEncoding(info.output_encoding, before.output_encoding));
  // Only ICC bytes cannot be output at all.
  EXPECT_FALSE(SetRequestedOutputColour(&info, IccOnly(false)).ok());
  // The own encoding is always fine.
  EXPECT_TRUE(SetRequestedOutputColour(&info, SrgbColourEncodings(false)).ok());
  EXPECT_TRUE(info.output_is_own_encoding);
}

TEST(OutputColourDecisionsTest, RequestsForXybImages) {
  OutputColourInfo info;
  ASSERT_TRUE(SetOutputColourFromMetadata(&info, Metadata(true, SrgbColourEncodings(false))).ok());
  EXPECT_TRUE(info.all_default_opsin);
  ASSERT_TRUE(SetRequestedOutputColour(&info, P3()).ok());
  // Luminances are the Y row of the P3 matrix.
  double xy[6];
  double white[2];
  ASSERT_TRUE(NamedPrimariesXy(static_cast<uint32_t>(Primaries::kP3), xy));
  ASSERT_TRUE(NamedWhitePointXy(static_cast<uint32_t>(WhitePoint::kD65), white));
  float matrix[9];
  ASSERT_TRUE(PrimariesToXyzMatrix(static_cast<float>(xy[0]), static_cast<float>(xy[1]),
                                   static_cast<float>(xy[2]), static_cast<float>(xy[3]),
                                   static_cast<float>(xy[4]), static_cast<float>(xy[5]),
                                   static_cast<float>(white[0]), static_cast<float>(white[1]),
                                   matrix)
                  .ok());
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(info.luminances[i], matrix[3 + i]);
  EXPECT_FALSE(info.all_default_opsin);

  // XYB output after a PQ output is refused, and the PQ output stays.
  ColourEncoding pq = SrgbColourEncodings(false);
  pq.tf.transfer_function = TransferFunctionType::kPq;
  ASSERT_TRUE(CreateIccProfile(&pq).ok());
  ASSERT_TRUE(SetRequestedOutputColour(&info, pq).ok());
  ColourEncoding xyb;
  xyb.colour_space = ColourSpace::kXyb;
  EXPECT_FALSE(SetRequestedOutputColour(&info, xyb).ok());
  EXPECT_TRUE(info.output_encoding.tf.IsPq());
}

TEST(OutputColourDecisionsTest, DefaultOpsinAtIntensityNear255) {
  struct Case {
    float intensity;
    bool all_default;
  };
  const Case cases[] = {{255.0f, true}, {255.05f, true}, {255.2f, false}, {1000.0f, false}};
  for (const Case& c : cases) {
    OutputColourInfo info;
    ASSERT_TRUE(
        SetOutputColourFromMetadata(&info, Metadata(true, SrgbColourEncodings(false), c.intensity))
            .ok());
    EXPECT_EQ(info.all_default_opsin, c.all_default) << c.intensity;
  }
}

TEST(OutputColourDecisionsTest, AFailedEncodingChangesNothing) {
  OutputColourInfo info;
  ASSERT_TRUE(SetOutputColourFromMetadata(&info, Metadata(true, SrgbColourEncodings(false))).ok());
  // Primaries on one line give no RGB-to-XYZ matrix.
  ColourEncoding degenerate;
  degenerate.primaries = Primaries::kCustom;
  ASSERT_TRUE(degenerate.red.Set(0.3, 0.3).ok());
  ASSERT_TRUE(degenerate.green.Set(0.3, 0.3).ok());
  ASSERT_TRUE(degenerate.blue.Set(0.3, 0.3).ok());
  EXPECT_FALSE(SetOutputColourEncoding(&info, degenerate).ok());
  EXPECT_TRUE(SameColourEncoding(info.output_encoding, SrgbColourEncodings(false)));
  EXPECT_TRUE(info.output_is_own_encoding);
  EXPECT_EQ(info.linear_output_encoding.primaries, Primaries::kSrgb);
}

TEST(OutputColourDecisionsTest, CanOutputToEncoding) {
  ColourEncoding unknown_curve = SrgbColourEncodings(false);
  unknown_curve.tf.transfer_function = TransferFunctionType::kUnknown;
  ColourEncoding grey_e = SrgbColourEncodings(true);
  grey_e.white_point = WhitePoint::kE;
  EXPECT_TRUE(CanOutputToEncoding(SrgbColourEncodings(false)));
  EXPECT_TRUE(CanOutputToEncoding(LinearColourEncodings(true)));
  EXPECT_FALSE(CanOutputToEncoding(unknown_curve));
  EXPECT_FALSE(CanOutputToEncoding(grey_e));
  EXPECT_FALSE(CanOutputToEncoding(IccOnly(false)));
}

}  // namespace
}  // namespace vog
