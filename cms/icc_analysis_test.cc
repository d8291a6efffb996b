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
      // Its 1024-entry curves differ from our sRGB profile by 2.1e-4 in Z for
      // saturated blue, just beyond the agreement tolerance of 2e-4 (the
      // profile adapts to the ICC D50, our synthesis to the CIE D50), so the
      // curve stays unknown and the colour is carried by the ICC bytes.
      {"sRGB.icc", VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_UNKNOWN},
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
