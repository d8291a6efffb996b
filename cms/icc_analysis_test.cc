// SPDX-License-Identifier: BSD-3-Clause
// ICC profile analysis against profiles made by Little CMS and Debian's free
// profiles.
#include "cms/icc_analysis.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cms/cms_context.h"
#include "cms/cms_test_profiles.h"
#include "core/colour_encoding.h"
#include "core/icc_profile.h"

namespace vog {
namespace {

using ::vog::testing::Chromaticities;
using ::vog::testing::kAdobeChromaticities;
using ::vog::testing::kSrgbChromaticities;

struct Parsed {
  bool ok;
  VogColorEncoding c;
  VogBool cmyk;
};

Parsed Parse(const std::vector<uint8_t>& icc) {
  Parsed p;
  memset(&p.c, 0x55, sizeof(p.c));
  p.cmyk = 7;
  p.ok = ParseIccProfile(nullptr, icc.data(), icc.size(), &p.c, &p.cmyk) != 0;
  return p;
}

TEST(ParseIccProfileTest, RefusesEmptyAndMissingOutputs) {
  VogColorEncoding c;
  memset(&c, 0x55, sizeof(c));
  VogBool cmyk = 7;
  const uint8_t byte = 0;
  EXPECT_FALSE(ParseIccProfile(nullptr, &byte, 0, &c, &cmyk));
  // Even a refused profile leaves an unknown description behind.
  EXPECT_EQ(c.color_space, VOG_COLOR_SPACE_UNKNOWN);
  EXPECT_EQ(c.transfer_function, VOG_TRANSFER_FUNCTION_UNKNOWN);
  EXPECT_EQ(cmyk, 0);
  const std::vector<uint8_t> srgb = testing::LcmsSrgbProfile();
  EXPECT_FALSE(ParseIccProfile(nullptr, srgb.data(), srgb.size(), nullptr, &cmyk));
  EXPECT_FALSE(ParseIccProfile(nullptr, srgb.data(), srgb.size(), &c, nullptr));
}

TEST(ParseIccProfileTest, LittleCmsSrgbIsSrgb) {
  const Parsed p = Parse(testing::LcmsSrgbProfile());
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.cmyk, 0);
  EXPECT_EQ(p.c.color_space, VOG_COLOR_SPACE_RGB);
  EXPECT_EQ(p.c.white_point, VOG_WHITE_POINT_D65);
  EXPECT_EQ(p.c.primaries, VOG_PRIMARIES_SRGB);
  EXPECT_EQ(p.c.transfer_function, VOG_TRANSFER_FUNCTION_SRGB);
  // Little CMS writes a perceptual header intent.
  EXPECT_EQ(p.c.rendering_intent, VOG_RENDERING_INTENT_PERCEPTUAL);
}

TEST(ParseIccProfileTest, RenderingIntentAboveThreeIsRefused) {
  std::vector<uint8_t> icc = testing::LcmsSrgbProfile();
  ASSERT_GT(icc.size(), 68u);
  // Header bytes 64..67: the rendering intent, big-endian.
  icc[67] = 3;
  EXPECT_TRUE(Parse(icc).ok);
  EXPECT_EQ(Parse(icc).c.rendering_intent, VOG_RENDERING_INTENT_ABSOLUTE);
  icc[67] = 4;
  EXPECT_FALSE(Parse(icc).ok);
}

TEST(ParseIccProfileTest, CicpTagDecidesAloneWithFullRange) {
  // The tags say sRGB primaries with a gamma of 2.2; the "cicp" tag says
  // BT.2100 PQ. With full range (byte 11 = 1) and matrix 0 the tag wins.
  const uint8_t pq2100[4] = {9, 16, 0, 1};
  Parsed p = Parse(testing::RgbGammaProfile(kSrgbChromaticities, 2.2, 2.2, 2.2, pq2100));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.c.color_space, VOG_COLOR_SPACE_RGB);
  EXPECT_EQ(p.c.white_point, VOG_WHITE_POINT_D65);
  EXPECT_EQ(p.c.primaries, VOG_PRIMARIES_2100);
  EXPECT_EQ(p.c.transfer_function, VOG_TRANSFER_FUNCTION_PQ);

  // Each of these makes the tag not apply, so the curves and colorants decide.
  const uint8_t ignored[][4] = {
      {9, 16, 0, 0},  // limited range
      {9, 16, 1, 1},  // matrix coefficients other than 0
      {9, 4, 0, 1},   // transfer characteristics the codec has no name for
      {5, 16, 0, 1},  // primaries the codec has no name for
  };
  for (const uint8_t* cicp : ignored) {
    SCOPED_TRACE(::testing::Message() << int(cicp[0]) << " " << int(cicp[1]) << " " << int(cicp[2])
                                      << " " << int(cicp[3]));
    p = Parse(testing::RgbGammaProfile(kSrgbChromaticities, 2.2, 2.2, 2.2, cicp));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.c.primaries, VOG_PRIMARIES_SRGB);
    EXPECT_EQ(p.c.transfer_function, VOG_TRANSFER_FUNCTION_GAMMA);
    EXPECT_NEAR(p.c.gamma, 1 / 2.2, 1e-6);
  }

  // Primaries 11 and 12 are P3 with the DCI and the D65 white.
  const uint8_t p3_dci[4] = {11, 18, 0, 1};
  p = Parse(testing::RgbGammaProfile(kSrgbChromaticities, 2.2, 2.2, 2.2, p3_dci));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.c.primaries, VOG_PRIMARIES_P3);
  EXPECT_EQ(p.c.white_point, VOG_WHITE_POINT_DCI);
  EXPECT_EQ(p.c.transfer_function, VOG_TRANSFER_FUNCTION_HLG);
  const uint8_t p3_d65[4] = {12, 13, 0, 1};
  p = Parse(testing::RgbGammaProfile(kSrgbChromaticities, 2.2, 2.2, 2.2, p3_d65));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.c.primaries, VOG_PRIMARIES_P3);
  EXPECT_EQ(p.c.white_point, VOG_WHITE_POINT_D65);
  EXPECT_EQ(p.c.transfer_function, VOG_TRANSFER_FUNCTION_SRGB);
}

TEST(ParseIccProfileTest, CurvesAndColorants) {
  struct Case {
    const char* what;
    Chromaticities chromaticities;
    double gamma_r, gamma_g, gamma_b;
    VogPrimaries primaries;
    VogTransferFunction transfer;
    double gamma;  // expected exponent for VOG_TRANSFER_FUNCTION_GAMMA
  };
  const Case cases[] = {
      // Equal pure power curves become that gamma exponent.
      {"gamma 2.2", kSrgbChromaticities, 2.2, 2.2, 2.2, VOG_PRIMARIES_SRGB,
       VOG_TRANSFER_FUNCTION_GAMMA, 1 / 2.2},
      // Exponent 1/2.6 is DCI's.
      {"gamma 2.6", kSrgbChromaticities, 2.6, 2.6, 2.6, VOG_PRIMARIES_SRGB,
       VOG_TRANSFER_FUNCTION_DCI, 0},
      // Channels with different curves match no single transfer function.
      {"unequal curves", kSrgbChromaticities, 2.2, 1.8, 2.2, VOG_PRIMARIES_SRGB,
       VOG_TRANSFER_FUNCTION_UNKNOWN, 0},
      // An exponent beyond the codec's range (curve 1/0.5 = exponent 2).
      {"gamma 0.5", kSrgbChromaticities, 0.5, 0.5, 0.5, VOG_PRIMARIES_SRGB,
       VOG_TRANSFER_FUNCTION_UNKNOWN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Parsed p =
        Parse(testing::RgbGammaProfile(c.chromaticities, c.gamma_r, c.gamma_g, c.gamma_b));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.cmyk, 0);
    EXPECT_EQ(p.c.color_space, VOG_COLOR_SPACE_RGB);
    EXPECT_EQ(p.c.white_point, VOG_WHITE_POINT_D65);
    EXPECT_EQ(p.c.primaries, c.primaries);
    EXPECT_EQ(p.c.transfer_function, c.transfer);
    if (c.transfer == VOG_TRANSFER_FUNCTION_GAMMA) {
      EXPECT_NEAR(p.c.gamma, c.gamma, 1e-6);
    }
    if (c.primaries == VOG_PRIMARIES_CUSTOM) {
      EXPECT_NEAR(p.c.primaries_red_xy[0], c.chromaticities.rx, 1e-4);
      EXPECT_NEAR(p.c.primaries_red_xy[1], c.chromaticities.ry, 1e-4);
      EXPECT_NEAR(p.c.primaries_green_xy[0], c.chromaticities.gx, 1e-4);
      EXPECT_NEAR(p.c.primaries_green_xy[1], c.chromaticities.gy, 1e-4);
      EXPECT_NEAR(p.c.primaries_blue_xy[0], c.chromaticities.bx, 1e-4);
      EXPECT_NEAR(p.c.primaries_blue_xy[1], c.chromaticities.by, 1e-4);
    }
  }
}

// Our own synthesised profile of `c` with its "cicp" tag removed, so that the
// tags and curves have to identify it.
std::vector<uint8_t> SynthesisedWithoutCicp(const VogColorEncoding& c) {
  // The codec's reading of `c` fills in the xy of named white points and
  // primaries.
  ColourEncoding encoding;
  EXPECT_TRUE(ColourEncodingFromPublic(&encoding, c).ok());
  std::vector<uint8_t> icc;
  EXPECT_TRUE(CreateIccProfileFromPublic(ColourEncodingToPublic(encoding), &icc).ok());
  cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), icc.size());
  if (profile == nullptr) return {};
  cmsWriteTag(profile, cmsSigcicpTag, nullptr);
  EXPECT_FALSE(cmsIsTag(profile, cmsSigcicpTag));
  return testing::SaveAndClose(profile);
}

TEST(ParseIccProfileTest, SynthesisedProfilesRoundTrip) {
  struct Case {
    VogColorSpace space;
    VogWhitePoint white;
    VogPrimaries primaries;
    VogTransferFunction transfer;
    double gamma;
  };
  const Case cases[] = {
      {VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_SRGB, 0},
      {VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_LINEAR,
       0},
      {VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_P3, VOG_TRANSFER_FUNCTION_709, 0},
      {VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_DCI, VOG_PRIMARIES_P3, VOG_TRANSFER_FUNCTION_DCI, 0},
      {VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_PQ, 0},
      {VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_HLG, 0},
      {VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_CUSTOM, VOG_TRANSFER_FUNCTION_PQ, 0},
      {VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_E, VOG_PRIMARIES_CUSTOM, VOG_TRANSFER_FUNCTION_GAMMA,
       1 / 1.8},
      {VOG_COLOR_SPACE_GRAY, VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_SRGB,
       0},
      {VOG_COLOR_SPACE_GRAY, VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_HLG, 0},
      {VOG_COLOR_SPACE_GRAY, VOG_WHITE_POINT_DCI, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_GAMMA,
       1 / 2.4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message()
                 << k.space << " " << k.white << " " << k.primaries << " " << k.transfer);
    VogColorEncoding c;
    memset(&c, 0, sizeof(c));
    c.color_space = k.space;
    c.white_point = k.white;
    c.white_point_xy[0] = 0.3127;
    c.white_point_xy[1] = 0.329;
    c.primaries = k.primaries;
    // Adobe RGB's, for the custom cases.
    const double custom[6] = {0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
    memcpy(c.primaries_red_xy, custom, 2 * sizeof(double));
    memcpy(c.primaries_green_xy, custom + 2, 2 * sizeof(double));
    memcpy(c.primaries_blue_xy, custom + 4, 2 * sizeof(double));
    c.transfer_function = k.transfer;
    c.gamma = k.gamma;
    c.rendering_intent = VOG_RENDERING_INTENT_PERCEPTUAL;
    const Parsed p = Parse(SynthesisedWithoutCicp(c));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.cmyk, 0);
    EXPECT_EQ(p.c.color_space, k.space);
    EXPECT_EQ(p.c.white_point, k.white);
    if (k.space == VOG_COLOR_SPACE_RGB) {
      EXPECT_EQ(p.c.primaries, k.primaries);
      if (k.primaries == VOG_PRIMARIES_CUSTOM) {
        for (int i = 0; i < 2; ++i) {
          EXPECT_NEAR(p.c.primaries_red_xy[i], custom[i], 1e-4);
          EXPECT_NEAR(p.c.primaries_green_xy[i], custom[2 + i], 1e-4);
          EXPECT_NEAR(p.c.primaries_blue_xy[i], custom[4 + i], 1e-4);
        }
      }
    }
    EXPECT_EQ(p.c.transfer_function, k.transfer);
    if (k.transfer == VOG_TRANSFER_FUNCTION_GAMMA) {
      // The profile stores 1/gamma as s15Fixed16: 2^-16 of about 2.
      EXPECT_NEAR(p.c.gamma, k.gamma, 1e-5);
    }
    EXPECT_EQ(p.c.rendering_intent, VOG_RENDERING_INTENT_PERCEPTUAL);
  }
}

TEST(ParseIccProfileTest, GreyProfiles) {
  Parsed p = Parse(testing::GreyGammaProfile(1.0));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.c.color_space, VOG_COLOR_SPACE_GRAY);
  EXPECT_EQ(p.c.white_point, VOG_WHITE_POINT_D65);
  EXPECT_EQ(p.c.transfer_function, VOG_TRANSFER_FUNCTION_LINEAR);
  p = Parse(testing::GreyGammaProfile(2.2));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.c.color_space, VOG_COLOR_SPACE_GRAY);
  EXPECT_EQ(p.c.transfer_function, VOG_TRANSFER_FUNCTION_GAMMA);
  EXPECT_NEAR(p.c.gamma, 1 / 2.2, 1e-6);
}

TEST(ParseIccProfileTest, CmykProfileSetsTheFlag) {
  const std::vector<uint8_t> cmyk = testing::CmykProfile();
  ASSERT_FALSE(cmyk.empty());
  const Parsed p = Parse(cmyk);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.cmyk, 1);
  // The fields keep the defaults; the flag is what tells the inks apart.
  EXPECT_EQ(p.c.color_space, VOG_COLOR_SPACE_RGB);
}

TEST(ParseIccProfileTest, DebianFreeProfiles) {
  struct Case {
    const char* file;
    VogColorSpace space;
    VogPrimaries primaries;  // checked for RGB
    VogTransferFunction transfer;
  };
  const Case cases[] = {
      // 1024-entry curves and colorants adapted to the ICC D50, the white our
      // profiles declare and adapt to, so it is sRGB by fields.
      {"sRGB.icc", VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_SRGB},
      // 0.64/0.33, 0.21/0.71, 0.15/0.06 with a 563/256 power curve.
      {"compatibleWithAdobeRGB1998.icc", VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_CUSTOM,
       VOG_TRANSFER_FUNCTION_GAMMA},
      // A linear grey curve with the D50 white.
      {"Gray.icc", VOG_COLOR_SPACE_GRAY, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_LINEAR},
      // L* curves are none of the candidates.
      {"LStar-RGB.icc", VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_CUSTOM, VOG_TRANSFER_FUNCTION_UNKNOWN},
      {"Gray-CIE_L.icc", VOG_COLOR_SPACE_GRAY, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_UNKNOWN},
      // A Lab identity profile: no RGB or grey description.
      {"LCMSLABI.ICM", VOG_COLOR_SPACE_UNKNOWN, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> icc =
        testing::ReadFileBytes(std::string(testing::kSystemIccProfileDir) + "/" + c.file);
    ASSERT_FALSE(icc.empty()) << "install icc-profiles-free";
    const Parsed p = Parse(icc);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.cmyk, 0);
    EXPECT_EQ(p.c.color_space, c.space);
    if (c.space == VOG_COLOR_SPACE_RGB) {
      EXPECT_EQ(p.c.primaries, c.primaries);
    }
    EXPECT_EQ(p.c.transfer_function, c.transfer);
    if (c.transfer == VOG_TRANSFER_FUNCTION_GAMMA) {
      EXPECT_NEAR(p.c.gamma, 256.0 / 563.0, 1e-4);
    }
  }
}

// Profiles that Little CMS builds from chromaticities and curves, the way
// other software makes them: no "cicp" tag, so the colorants and curves must
// identify them.
TEST(ParseIccProfileTest, ProfilesMadeByLittleCms) {
  using testing::k2020Chromaticities;
  using testing::kDciP3Chromaticities;
  constexpr Chromaticities kP3D65 = {0.3127, 0.329, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  // BT.709's curve, y = ((x + 0.099) / 1.099)^(1/0.45) above 0.081, x / 4.5
  // below, as Little CMS's parametric type 4.
  const double bt709[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
  cmsToneCurve* rec709 = cmsBuildParametricToneCurve(nullptr, 4, bt709);
  cmsToneCurve* gamma26 = cmsBuildGamma(nullptr, 2.6);
  // Stored in a version 2 one-entry curve as 8.8 fixed point: Little CMS
  // truncates 2.6 to 665/256; 666/256 = 2.6016 is what rounding gives.
  cmsToneCurve* gamma666 = cmsBuildGamma(nullptr, 666 / 256.0);
  cmsToneCurve* pq = testing::TabulatedCurve(testing::PqSignalToLinear);
  cmsToneCurve* hlg = testing::TabulatedCurve(testing::HlgSignalToLinear);
  struct Case {
    const char* what;
    std::vector<uint8_t> icc;
    VogColorSpace space;
    VogWhitePoint white;
    VogPrimaries primaries;  // checked for RGB
    VogTransferFunction transfer;
    double gamma;  // checked for VOG_TRANSFER_FUNCTION_GAMMA
  };
  const Case cases[] = {
      // Colorants adapted to the ICC D50 match ours only when ours are too.
      {"linear sRGB", testing::RgbCurveProfile(kSrgbChromaticities, linear), VOG_COLOR_SPACE_RGB,
       VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_LINEAR, 0},
      {"linear BT.2020", testing::RgbCurveProfile(k2020Chromaticities, linear),
       VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_LINEAR,
       0},
      {"BT.2020 with the BT.709 curve", testing::RgbCurveProfile(k2020Chromaticities, rec709),
       VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_709, 0},
      {"DCI-P3, version 4", testing::RgbCurveProfile(kDciP3Chromaticities, gamma26),
       VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_DCI, VOG_PRIMARIES_P3, VOG_TRANSFER_FUNCTION_DCI, 0},
      // The stored exponent is within 0.001 of DCI's but its curve is not
      // DCI's within the tolerance: the measured exponent stands.
      {"DCI-P3, version 2", testing::RgbCurveProfile(kDciP3Chromaticities, gamma26, 2.1),
       VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_DCI, VOG_PRIMARIES_P3, VOG_TRANSFER_FUNCTION_GAMMA,
       256 / 665.0},
      {"DCI-P3, version 2, 2.6016", testing::RgbCurveProfile(kDciP3Chromaticities, gamma666, 2.1),
       VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_DCI, VOG_PRIMARIES_P3, VOG_TRANSFER_FUNCTION_GAMMA,
       256 / 666.0},
      // PQ and HLG as 4096-entry tables: the closed forms judge them.
      {"BT.2100 PQ", testing::RgbCurveProfile(k2020Chromaticities, pq), VOG_COLOR_SPACE_RGB,
       VOG_WHITE_POINT_D65, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_PQ, 0},
      {"BT.2100 HLG", testing::RgbCurveProfile(k2020Chromaticities, hlg), VOG_COLOR_SPACE_RGB,
       VOG_WHITE_POINT_D65, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_HLG, 0},
      {"Display P3 PQ", testing::RgbCurveProfile(kP3D65, pq), VOG_COLOR_SPACE_RGB,
       VOG_WHITE_POINT_D65, VOG_PRIMARIES_P3, VOG_TRANSFER_FUNCTION_PQ, 0},
      {"grey PQ", testing::GreyCurveProfile(pq), VOG_COLOR_SPACE_GRAY, VOG_WHITE_POINT_D65,
       VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_PQ, 0},
      {"grey HLG", testing::GreyCurveProfile(hlg), VOG_COLOR_SPACE_GRAY, VOG_WHITE_POINT_D65,
       VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_HLG, 0},
  };
  for (cmsToneCurve* curve : {linear, rec709, gamma26, gamma666, pq, hlg}) {
    cmsFreeToneCurve(curve);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.icc.empty());
    const Parsed p = Parse(c.icc);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.c.color_space, c.space);
    EXPECT_EQ(p.c.white_point, c.white);
    if (c.space == VOG_COLOR_SPACE_RGB) {
      EXPECT_EQ(p.c.primaries, c.primaries);
    }
    EXPECT_EQ(p.c.transfer_function, c.transfer);
    if (c.transfer == VOG_TRANSFER_FUNCTION_GAMMA) {
      EXPECT_NEAR(p.c.gamma, c.gamma, 1e-5);
    }
  }
}

// Profiles that earlier versions of this library wrote adapted their
// colorants to (0.96422, 1, 0.82521) while declaring the ICC D50; stored
// files still hold them.
TEST(ParseIccProfileTest, ProfilesOfTheEarlierAdaptationAreRecognised) {
  struct Case {
    VogColorSpace space;
    VogWhitePoint white;
    VogPrimaries primaries;
    VogTransferFunction transfer;
  };
  const Case cases[] = {
      {VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_LINEAR},
      {VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_DCI, VOG_PRIMARIES_P3, VOG_TRANSFER_FUNCTION_DCI},
      {VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_PQ},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.white << " " << k.primaries << " " << k.transfer);
    VogColorEncoding c;
    memset(&c, 0, sizeof(c));
    c.color_space = k.space;
    c.white_point = k.white;
    c.primaries = k.primaries;
    c.transfer_function = k.transfer;
    c.rendering_intent = VOG_RENDERING_INTENT_RELATIVE;
    std::vector<uint8_t> earlier, declared;
    ASSERT_TRUE(CreateIccProfileFromPublic(c, &earlier, ProfileAdaptation::kEarlierD50).ok());
    ASSERT_TRUE(CreateIccProfileFromPublic(c, &declared).ok());
    // The two differ (in "chad" and the colorants), and only the second sums
    // to its own white.
    ASSERT_NE(earlier, declared);
    cmsHPROFILE profile = cmsOpenProfileFromMem(earlier.data(), earlier.size());
    ASSERT_NE(profile, nullptr);
    cmsWriteTag(profile, cmsSigcicpTag, nullptr);
    const Parsed p = Parse(testing::SaveAndClose(profile));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.c.white_point, k.white);
    EXPECT_EQ(p.c.primaries, k.primaries);
    EXPECT_EQ(p.c.transfer_function, k.transfer);
  }
}

TEST(ParseIccProfileTest, DamagedProfilesFailCleanly) {
  // Truncations and byte flips of a valid profile: any answer, no crash, and
  // under the sanitizers no invalid access or leak.
  const std::vector<uint8_t> good = testing::RgbGammaProfile(kAdobeChromaticities, 2.2, 2.2, 2.2);
  ASSERT_FALSE(good.empty());
  for (size_t size = 0; size < good.size(); size += 13) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + size);
    Parse(cut);
  }
  uint32_t state = 12345;
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> bad = good;
    for (int flips = 0; flips < 4; ++flips) {
      state = state * 1664525u + 1013904223u;
      bad[state % bad.size()] ^= static_cast<uint8_t>(state >> 24);
    }
    const Parsed p = Parse(bad);
    if (p.ok) {
      EXPECT_LE(static_cast<uint32_t>(p.c.color_space), 3u);
      EXPECT_LE(static_cast<uint32_t>(p.c.rendering_intent), 3u);
    }
  }
}

TEST(ProfileMatchesCandidateTest, AgreesWithItselfNotWithAnother) {
  const cmsContext context = GetThreadCmsContext();
  const std::vector<uint8_t> a = testing::RgbGammaProfile(kSrgbChromaticities, 2.2, 2.2, 2.2);
  const std::vector<uint8_t> b = testing::RgbGammaProfile(kSrgbChromaticities, 2.0, 2.0, 2.0);
  CmsProfile profile;
  ASSERT_TRUE(OpenIccProfile(context, a.data(), a.size(), &profile).ok());
  EXPECT_TRUE(ProfileMatchesCandidate(context, profile.get(), a.data(), a.size(), false));
  EXPECT_FALSE(ProfileMatchesCandidate(context, profile.get(), b.data(), b.size(), false));
  // A candidate that does not open disagrees.
  EXPECT_FALSE(ProfileMatchesCandidate(context, profile.get(), b.data(), 100, false));
}

}  // namespace
}  // namespace vog
