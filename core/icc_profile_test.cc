// SPDX-License-Identifier: BSD-3-Clause
// ICC synthesis judged by Little CMS (every profile opens with the right
// header, primaries map to the published D50 matrices, curves follow their
// formulas), the byte layout of the tags, the profile ID, and MD5 itself.
#include "core/icc_profile.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/colour_encoding.h"
#include "core/colour_maths.h"
#include "core/md5.h"
#include "testing/icc_test_profiles.h"

namespace vog {
namespace {

// Checks synthesised profiles from two sides. Small readers (U32At, Tags, FindTag) decode the
// bytes directly, and Little CMS opens the same bytes and evaluates their colours and curves.
// AllCases supplies the encodings that several tests loop over, with the header values expected of
// each. Reference curves, published matrices and the system's md5sum serve as outside measures, so
// an error in the library does not cancel itself out. The last test covers the matrix, adaptation,
// transfer and tone mapping functions the synthesis is built on.
constexpr auto Public = testing::EnumeratedColourEncoding;

std::vector<uint8_t> Profile(const VogColorEncoding& e) {
  std::vector<uint8_t> icc = testing::SynthesisedIccProfile(e);
  // A fatal assertion cannot be used in a function that returns a value. The test therefore goes
  // on after an empty result, and one that indexes the bytes needs its own check.
  EXPECT_FALSE(icc.empty());
  return icc;
}

// Reads four big-endian bytes without a bounds check. Each byte is widened before its shift, as a
// promoted int would overflow for 0x80 and above.
uint32_t U32At(const std::vector<uint8_t>& p, size_t at) {
  return (uint32_t{p[at]} << 24) | (uint32_t{p[at + 1]} << 16) | (uint32_t{p[at + 2]} << 8) |
         p[at + 3];
}
std::string TextAt(const std::vector<uint8_t>& p, size_t at, size_t n = 4) {
  return std::string(reinterpret_cast<const char*>(p.data() + at), n);
}

// One entry of the tag table, with the offset counted from the start of the profile.
struct Tag {
  std::string signature;
  uint32_t offset, size;
};
std::vector<Tag> Tags(const std::vector<uint8_t>& p) {
  std::vector<Tag> tags;
  // The count follows the 128-byte header, and the 12-byte entries start at 132 with signature,
  // offset and size.
  const uint32_t count = U32At(p, 128);
  for (uint32_t i = 0; i < count; ++i) {
    tags.push_back({TextAt(p, 132 + 12 * i), U32At(p, 136 + 12 * i), U32At(p, 140 + 12 * i)});
  }
  return tags;
}
// Keeps the order of the table, so a comparison also pins the order in which the tags are written.
std::vector<std::string> Signatures(const std::vector<uint8_t>& p) {
  std::vector<std::string> names;
  for (const Tag& t : Tags(p)) names.push_back(t.signature);
  return names;
}
// The tag entry of `signature`; an empty signature when there is none.
Tag FindTag(const std::vector<uint8_t>& profile, const std::string& signature) {
  for (const Tag& t : Tags(profile)) {
    if (t.signature == signature) return t;
  }
  return Tag{"", 0, 0};
}

// An encoding with the device class, colour space and connection space that Little CMS should
// report for it.
struct ProfileCase {
  const char* name;
  VogColorEncoding encoding;
  cmsProfileClassSignature device_class;
  cmsColorSpaceSignature space;
  cmsColorSpaceSignature pcs;
};

// Covers both profile forms: the PQ and HLG cases with matching named primaries and white expect
// Lab, while custom primaries with PQ expect XYZ. XYB is reported as an input device with RGB
// data.
std::vector<ProfileCase> AllCases() {
  std::vector<ProfileCase> cases = {
      {"sRGB", Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB,
                      VOG_TRANSFER_FUNCTION_SRGB, VOG_RENDERING_INTENT_PERCEPTUAL),
       cmsSigDisplayClass, cmsSigRgbData, cmsSigXYZData},
      {"Display P3", Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_P3,
                            VOG_TRANSFER_FUNCTION_SRGB, VOG_RENDERING_INTENT_RELATIVE),
       cmsSigDisplayClass, cmsSigRgbData, cmsSigXYZData},
      {"BT.2100 PQ", Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_2100,
                            VOG_TRANSFER_FUNCTION_PQ, VOG_RENDERING_INTENT_RELATIVE),
       cmsSigDisplayClass, cmsSigRgbData, cmsSigLabData},
      {"BT.2100 HLG", Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_2100,
                             VOG_TRANSFER_FUNCTION_HLG, VOG_RENDERING_INTENT_PERCEPTUAL),
       cmsSigDisplayClass, cmsSigRgbData, cmsSigLabData},
      {"DCI P3 PQ", Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_DCI, VOG_PRIMARIES_P3,
                           VOG_TRANSFER_FUNCTION_PQ, VOG_RENDERING_INTENT_ABSOLUTE),
       cmsSigDisplayClass, cmsSigRgbData, cmsSigLabData},
      {"BT.709 linear", Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB,
                               VOG_TRANSFER_FUNCTION_LINEAR, VOG_RENDERING_INTENT_RELATIVE),
       cmsSigDisplayClass, cmsSigRgbData, cmsSigXYZData},
      {"BT.709 curve", Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_2100,
                              VOG_TRANSFER_FUNCTION_709, VOG_RENDERING_INTENT_SATURATION),
       cmsSigDisplayClass, cmsSigRgbData, cmsSigXYZData},
      {"DCI curve, E white", Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_E, VOG_PRIMARIES_P3,
                                    VOG_TRANSFER_FUNCTION_DCI, VOG_RENDERING_INTENT_RELATIVE),
       cmsSigDisplayClass, cmsSigRgbData, cmsSigXYZData},
      {"grey linear", Public(VOG_COLOR_SPACE_GRAY, VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB,
                             VOG_TRANSFER_FUNCTION_LINEAR, VOG_RENDERING_INTENT_RELATIVE),
       cmsSigDisplayClass, cmsSigGrayData, cmsSigXYZData},
      {"grey PQ", Public(VOG_COLOR_SPACE_GRAY, VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB,
                         VOG_TRANSFER_FUNCTION_PQ, VOG_RENDERING_INTENT_RELATIVE),
       cmsSigDisplayClass, cmsSigGrayData, cmsSigXYZData},
      {"XYB", Public(VOG_COLOR_SPACE_XYB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB,
                     VOG_TRANSFER_FUNCTION_SRGB, VOG_RENDERING_INTENT_PERCEPTUAL),
       cmsSigInputClass, cmsSigRgbData, cmsSigXYZData},
  };
  ProfileCase gamma = {"gamma 1/2.2", Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65,
                                             VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_GAMMA,
                                             VOG_RENDERING_INTENT_RELATIVE),
                       cmsSigDisplayClass, cmsSigRgbData, cmsSigXYZData};
  // The field holds the encoding exponent, so 1 / 2.2 stands for a display gamma of 2.2.
  gamma.encoding.gamma = 1 / 2.2;
  cases.push_back(gamma);
  ProfileCase custom = {"custom primaries and white, PQ",
                        Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_CUSTOM, VOG_PRIMARIES_CUSTOM,
                               VOG_TRANSFER_FUNCTION_PQ, VOG_RENDERING_INTENT_RELATIVE),
                        cmsSigDisplayClass, cmsSigRgbData, cmsSigXYZData};
  // Red, green, blue and white in that order, two numbers each, as the copies below take them.
  const double xy[8] = {0.7, 0.29, 0.2, 0.75, 0.14, 0.05, 0.32, 0.34};
  memcpy(custom.encoding.primaries_red_xy, xy, sizeof(double) * 2);
  memcpy(custom.encoding.primaries_green_xy, xy + 2, sizeof(double) * 2);
  memcpy(custom.encoding.primaries_blue_xy, xy + 4, sizeof(double) * 2);
  memcpy(custom.encoding.white_point_xy, xy + 6, sizeof(double) * 2);
  cases.push_back(custom);
  return cases;
}

TEST(IccProfileTest, EverySynthesisedProfileOpensInLittleCms) {
  for (const ProfileCase& c : AllCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> icc = Profile(c.encoding);
    ASSERT_FALSE(icc.empty());
    // The size field is written after everything else is joined, so it must match the final
    // length.
    EXPECT_EQ(U32At(icc, 0), icc.size());
    EXPECT_EQ(icc.size() % 4, 0u);
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(cmsGetEncodedICCversion(profile), 0x04400000u);
    EXPECT_EQ(cmsGetDeviceClass(profile), c.device_class);
    EXPECT_EQ(cmsGetColorSpace(profile), c.space);
    EXPECT_EQ(cmsGetPCS(profile), c.pcs);
    EXPECT_EQ(cmsGetHeaderRenderingIntent(profile),
              static_cast<cmsUInt32Number>(c.encoding.rendering_intent));
    // Every tag is readable. Little CMS 2.14 refuses 12-byte "cicp" tags
    // (it wants 16), although 12 is the tag's defined size; its bytes are
    // checked by hand in DefaultProfileLayout.
    const cmsInt32Number count = cmsGetTagCount(profile);
    // The smallest set is that of grey, with four tags: "desc", "cprt", "wtpt" and "kTRC".
    EXPECT_GT(count, 3);
    for (cmsInt32Number i = 0; i < count; ++i) {
      const cmsTagSignature sig = cmsGetTagSignature(profile, i);
      if (sig == cmsSigcicpTag) continue;
      // Opening a profile reads just the header and the table. Reading a tag is what makes Little
      // CMS parse its contents.
      EXPECT_NE(cmsReadTag(profile, sig), nullptr) << std::hex << sig;
    }
    char text[256] = {};
    ASSERT_GT(cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof(text)),
              0u);
    // Ties the text stored in the profile to the public function that produces it.
    EXPECT_EQ(std::string(text), ColourEncodingDescription(c.encoding));
    cmsCloseProfile(profile);
  }
}

// XYZ (D50) of the linear RGB triple `rgb` through Little CMS.
void LinearRgbToXyz(const std::vector<uint8_t>& icc, const double* rgb, double* xyz) {
  cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  cmsHPROFILE xyz_profile = cmsCreateXYZProfile();
  cmsHTRANSFORM transform = cmsCreateTransform(profile, TYPE_RGB_DBL, xyz_profile, TYPE_XYZ_DBL,
                                               INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  ASSERT_NE(transform, nullptr);
  cmsDoTransform(transform, rgb, xyz, 1);
  cmsDeleteTransform(transform);
  cmsCloseProfile(xyz_profile);
  cmsCloseProfile(profile);
}

TEST(IccProfileTest, PrimariesMapToThePublishedD50Matrices) {
  // The matrix is in row order, so the colorant of a channel is found at row × 3 + channel.
  struct Case {
    const char* name;
    VogPrimaries primaries;
    double matrix[9];  // columns: red, green, blue XYZ (D50, Bradford)
  };
  const Case cases[] = {
      {"sRGB",
       VOG_PRIMARIES_SRGB,
       {0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786, 0.0606169, 0.0139322, 0.0971045,
        0.7141733}},
      {"Display P3",
       VOG_PRIMARIES_P3,
       {0.515121, 0.291977, 0.157104, 0.241196, 0.692245, 0.066574, -0.001053, 0.041885,
        0.784073}},
      {"BT.2020",
       VOG_PRIMARIES_2100,
       {0.673459, 0.165661, 0.125100, 0.279033, 0.675338, 0.045628, -0.001931, 0.029979,
        0.797162}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> icc =
        Profile(Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, c.primaries,
                       VOG_TRANSFER_FUNCTION_LINEAR, VOG_RENDERING_INTENT_RELATIVE));
    for (int channel = 0; channel < 3; ++channel) {
      double rgb[3] = {0, 0, 0};
      // A single channel at 1 with linear curves brings out one column of the matrix.
      rgb[channel] = 1.0;
      double xyz[3];
      LinearRgbToXyz(icc, rgb, xyz);
      for (int row = 0; row < 3; ++row) {
        // The tolerance is far above the s15Fixed16 step of 1 / 65536 and leaves room for a
        // slightly different D50 white behind the published figures.
        EXPECT_NEAR(xyz[row], c.matrix[row * 3 + channel], 1.5e-3) << channel << " " << row;
      }
    }
    // White maps to the D50 white.
    const double white[3] = {1, 1, 1};
    double xyz[3];
    LinearRgbToXyz(icc, white, xyz);
    EXPECT_NEAR(xyz[0], 0.9642, 2e-3);
    EXPECT_NEAR(xyz[1], 1.0, 2e-3);
    EXPECT_NEAR(xyz[2], 0.8249, 2e-3);
  }
}

// The reference transfer curves, written out independently of the library.
double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4); }
// A signal of 1 stands for 10000 cd/m² and gives 1. At v = 0 the power is 0 and p - c1 negative;
// fmax turns that into 0, where pow would give NaN.
double PqToLinear(double v) {
  const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625,
               c3 = 18.6875;
  const double p = pow(v, 1 / m2);
  return pow(fmax(p - c1, 0) / (c2 - c3 * p), 1 / m1);
}
// Scaled so that a signal of 1 gives 1. Both pieces give 1/12 at the join, as 0.25 / 3 does.
double HlgToLinear(double v) {
  const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  return v <= 0.5 ? v * v / 3 : (exp((v - c) / a) + b) / 12;
}
// Straight with slope 1 / 4.5 up to 0.081, a power curve above.
double Bt709ToLinear(double v) { return v < 0.081 ? v / 4.5 : pow((v + 0.099) / 1.099, 1 / 0.45); }

TEST(IccProfileTest, TransferCurvesFollowTheirFormulas) {
  // The gamma field matters to the gamma case alone; the other rows leave it at 0.
  struct Case {
    const char* name;
    VogTransferFunction transfer;
    double gamma;
    double (*reference)(double);
    double tolerance;
    // Tables are compared at their own entries, i / 63.
    bool table;
  };
  // Lambdas without captures convert to plain function pointers, so they fit the same field as the
  // named reference functions.
  static double (*const gamma22)(double) = [](double v) { return pow(v, 2.2); };
  static double (*const gamma26)(double) = [](double v) { return pow(v, 2.6); };
  static double (*const linear)(double) = [](double v) { return v; };
  const Case cases[] = {
      {"sRGB", VOG_TRANSFER_FUNCTION_SRGB, 0, SrgbToLinear, 1e-4, false},
      {"BT.709", VOG_TRANSFER_FUNCTION_709, 0, Bt709ToLinear, 1e-3, false},
      {"linear", VOG_TRANSFER_FUNCTION_LINEAR, 0, linear, 1e-5, false},
      {"DCI", VOG_TRANSFER_FUNCTION_DCI, 0, gamma26, 1e-4, false},
      {"gamma 2.2", VOG_TRANSFER_FUNCTION_GAMMA, 1 / 2.2, gamma22, 1e-4, false},
      // 16-bit entries, and Little CMS rounds the input to 16 bits before it
      // looks a table up: half a step times the curve's slope (up to 8).
      {"PQ", VOG_TRANSFER_FUNCTION_PQ, 0, PqToLinear, 1e-4, true},
      {"HLG", VOG_TRANSFER_FUNCTION_HLG, 0, HlgToLinear, 1e-4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Custom primaries keep the PQ and HLG profiles on plain curves.
    VogColorEncoding e = Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_CUSTOM,
                                c.transfer, VOG_RENDERING_INTENT_RELATIVE);
    // The enumerator says custom, so these numbers are what the profile is built from. They are
    // sRGB's apart from the blue y.
    const double xy[6] = {0.64, 0.33, 0.3, 0.6, 0.15, 0.061};
    memcpy(e.primaries_red_xy, xy, sizeof(double) * 2);
    memcpy(e.primaries_green_xy, xy + 2, sizeof(double) * 2);
    memcpy(e.primaries_blue_xy, xy + 4, sizeof(double) * 2);
    e.gamma = c.gamma;
    const std::vector<uint8_t> icc = Profile(e);
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    ASSERT_NE(profile, nullptr);
    // The three entries share one tag, and asking for each shows that every entry leads to a
    // usable curve.
    for (cmsTagSignature sig : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
      const cmsToneCurve* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, sig));
      ASSERT_NE(curve, nullptr);
      // With 63 steps each input of a table case falls on an entry, so no interpolation error
      // enters. Formula curves can be sampled anywhere and get twice as many steps.
      const int steps = c.table ? 63 : 126;
      for (int i = 0; i <= steps; ++i) {
        const double v = i / static_cast<double>(steps);
        // Compares in floating point, so a formula curve is not first reduced to 16-bit steps.
        EXPECT_NEAR(cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(v)),
                    c.reference(v), c.tolerance)
            << v;
      }
    }
    cmsCloseProfile(profile);
  }
}

TEST(IccProfileTest, DefaultProfileLayout) {
  ColourEncoding c;  // sRGB, D65, relative
  // A default-constructed encoding already carries its profile, so nothing is synthesised here.
  const std::vector<uint8_t>& icc = c.icc;
  // Fatal, because the fixed offsets read below have to exist.
  ASSERT_GT(icc.size(), 200u);
  EXPECT_EQ(TextAt(icc, 4), "vog ");
  EXPECT_EQ(U32At(icc, 8), 0x04400000u);
  EXPECT_EQ(TextAt(icc, 12), "mntr");
  EXPECT_EQ(TextAt(icc, 16), "RGB ");
  EXPECT_EQ(TextAt(icc, 20), "XYZ ");
  // Six 16-bit big-endian fields, which must not vary between runs, as they are part of the hashed
  // bytes.
  const uint8_t date[12] = {0x07, 0xE3, 0, 12, 0, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(icc.data() + 24, date, 12), 0);
  EXPECT_EQ(TextAt(icc, 36), "acsp");
  EXPECT_EQ(TextAt(icc, 40), "APPL");
  EXPECT_EQ(U32At(icc, 64), 1u);  // relative intent
  // The D50 illuminant in s15Fixed16: 0xF6D6 / 65536 is about 0.9642 and 0xD32D / 65536 about
  // 0.8249.
  EXPECT_EQ(U32At(icc, 68), 0x0000F6D6u);
  EXPECT_EQ(U32At(icc, 72), 0x00010000u);
  EXPECT_EQ(U32At(icc, 76), 0x0000D32Du);
  EXPECT_EQ(TextAt(icc, 80), "vog ");
  // The table lists tags in the order they were written, with the two aliases right after the
  // curve they share.
  EXPECT_EQ(Signatures(icc),
            (std::vector<std::string>{"desc", "cprt", "wtpt", "chad", "cicp", "rXYZ", "gXYZ",
                                      "bXYZ", "rTRC", "gTRC", "bTRC"}));
  const std::vector<Tag> tags = Tags(icc);
  // The description as UTF-16BE text after the 28-byte record header.
  const Tag desc = FindTag(icc, "desc");
  const std::string expected = "RGB_D65_SRG_Rel_SRG";
  // The field at 20 is the text length in bytes, so 19 characters give 38.
  EXPECT_EQ(U32At(icc, desc.offset + 20), expected.size() * 2);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(icc[desc.offset + 28 + 2 * i], 0);
    EXPECT_EQ(icc[desc.offset + 29 + 2 * i], static_cast<uint8_t>(expected[i]));
  }
  // 28 + 38 = 66 is padded to 68, and the entry records the padded size.
  EXPECT_EQ(desc.size, 28 + 2 * expected.size() + 2);  // padded to 4
  const Tag cicp = FindTag(icc, "cicp");
  EXPECT_EQ(cicp.size, 12u);
  EXPECT_EQ(TextAt(icc, cicp.offset), "cicp");
  // The four cicp bytes: 1 for BT.709 primaries, 13 for the sRGB transfer function, 0 for identity
  // matrix coefficients and 1 for full range.
  EXPECT_EQ(icc[cicp.offset + 8], 1);
  EXPECT_EQ(icc[cicp.offset + 9], 13);
  EXPECT_EQ(icc[cicp.offset + 10], 0);
  EXPECT_EQ(icc[cicp.offset + 11], 1);
  // The three curves share one tag.
  EXPECT_EQ(FindTag(icc, "rTRC").offset, FindTag(icc, "bTRC").offset);
  EXPECT_EQ(FindTag(icc, "rTRC").size, FindTag(icc, "gTRC").size);
  // The tag area ends the profile.
  EXPECT_EQ(tags.back().offset + tags.back().size, icc.size());
}

TEST(IccProfileTest, TagSetsOfTheSpecialEncodings) {
  // Grey: the white point's own XYZ and a single curve.
  const std::vector<uint8_t> grey =
      Profile(Public(VOG_COLOR_SPACE_GRAY, VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB,
                     VOG_TRANSFER_FUNCTION_LINEAR, VOG_RENDERING_INTENT_RELATIVE));
  // Grey has no "chad", colorants or "cicp", and its curve is entered once as "kTRC".
  EXPECT_EQ(Signatures(grey), (std::vector<std::string>{"desc", "cprt", "wtpt", "kTRC"}));
  const Tag wtpt = FindTag(grey, "wtpt");
  // D65 (0.3127, 0.329): X = 0.3127 / 0.329, Z = 0.3583 / 0.329.
  EXPECT_NEAR(static_cast<int32_t>(U32At(grey, wtpt.offset + 8)) / 65536.0, 0.950456, 1e-4);
  // Y is exactly 1, because the white is scaled by 1 / y.
  EXPECT_EQ(U32At(grey, wtpt.offset + 12), 0x00010000u);
  EXPECT_NEAR(static_cast<int32_t>(U32At(grey, wtpt.offset + 16)) / 65536.0, 1.089058, 1e-4);
  VogColorEncoding grey_e = Public(VOG_COLOR_SPACE_GRAY, VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB,
                                   VOG_TRANSFER_FUNCTION_LINEAR, VOG_RENDERING_INTENT_RELATIVE);
  EXPECT_EQ(ColourEncodingDescription(grey_e), "Gra_D65_Rel_Lin");

  // XYB needs the perceptual intent.
  ColourEncoding xyb;
  // The record itself is accepted with the relative intent; it is the synthesis that refuses it.
  ASSERT_TRUE(ColourEncodingFromPublic(&xyb, Public(VOG_COLOR_SPACE_XYB, VOG_WHITE_POINT_D65,
                                                    VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_SRGB,
                                                    VOG_RENDERING_INTENT_RELATIVE))
                  .ok());
  EXPECT_EQ(CreateIccProfile(&xyb), STATUS_ERROR);
  // The failed call must not leave the profile of the encoding's former values behind.
  EXPECT_TRUE(xyb.icc.empty());
  xyb.rendering_intent = RenderingIntent::kPerceptual;
  ASSERT_TRUE(CreateIccProfile(&xyb).ok());
  EXPECT_EQ(TextAt(xyb.icc, 12), "scnr");
  EXPECT_EQ(Signatures(xyb.icc),
            (std::vector<std::string>{"desc", "cprt", "wtpt", "chad", "A2B0", "B2A0"}));
  // The description leaves out white, primaries and transfer function for XYB.
  EXPECT_EQ(ColourEncodingDescription(ColourEncodingToPublic(xyb)), "XYB_Per");
  const Tag a2b0 = FindTag(xyb.icc, "A2B0");
  EXPECT_EQ(TextAt(xyb.icc, a2b0.offset), "mAB ");
  EXPECT_EQ(a2b0.size, 292u);  // 244 + the 48-byte matrix with offsets

  // BT.2100 PQ: Lab connection and the 8-bit table; with custom primaries a
  // 64-entry curve and XYZ.
  const std::vector<uint8_t> pq =
      Profile(Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_2100,
                     VOG_TRANSFER_FUNCTION_PQ, VOG_RENDERING_INTENT_RELATIVE));
  EXPECT_EQ(TextAt(pq, 20), "Lab ");
  EXPECT_EQ(Signatures(pq), (std::vector<std::string>{"desc", "cprt", "wtpt", "chad", "cicp",
                                                      "rXYZ", "gXYZ", "bXYZ", "A2B0", "B2A0"}));
  const Tag table = FindTag(pq, "A2B0");
  // The 8-bit table type.
  EXPECT_EQ(TextAt(pq, table.offset), "mft1");
  // 48 header bytes, 3 × 256 input, 729 × 3 grid, 3 × 256 output bytes.
  EXPECT_EQ(table.size, (48u + 768 + 2187 + 768 + 3) / 4 * 4);
  // Same transfer function as above, so the change to a curve comes from the primaries alone.
  VogColorEncoding custom = Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65,
                                   VOG_PRIMARIES_CUSTOM, VOG_TRANSFER_FUNCTION_PQ,
                                   VOG_RENDERING_INTENT_RELATIVE);
  const double xy[6] = {0.7, 0.3, 0.2, 0.7, 0.1, 0.05};
  // 16 bytes are the two doubles of one xy pair.
  memcpy(custom.primaries_red_xy, xy, 16);
  memcpy(custom.primaries_green_xy, xy + 2, 16);
  memcpy(custom.primaries_blue_xy, xy + 4, 16);
  const std::vector<uint8_t> custom_pq = Profile(custom);
  EXPECT_EQ(TextAt(custom_pq, 20), "XYZ ");
  const Tag curve = FindTag(custom_pq, "rTRC");
  EXPECT_EQ(TextAt(custom_pq, curve.offset), "curv");
  // The entry count follows the signature and the reserved word.
  EXPECT_EQ(U32At(custom_pq, curve.offset + 8), 64u);
  EXPECT_TRUE(FindTag(custom_pq, "cicp").signature.empty());  // custom primaries have no code

  // A gamma exponent of 0.5 is a type-0 curve with parameter 2.
  VogColorEncoding half = Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB,
                                 VOG_TRANSFER_FUNCTION_GAMMA, VOG_RENDERING_INTENT_RELATIVE);
  half.gamma = 0.5;
  const std::vector<uint8_t> gamma = Profile(half);
  const Tag para = FindTag(gamma, "rTRC");
  EXPECT_EQ(TextAt(gamma, para.offset), "para");
  // One read covers two 16-bit fields, the function type and the reserved word.
  EXPECT_EQ(U32At(gamma, para.offset + 8), 0u);  // type 0, reserved 0
  // 1 / 0.5 = 2 as s15Fixed16.
  EXPECT_EQ(U32At(gamma, para.offset + 12), 0x00020000u);
  // A gamma encoding has no cicp transfer code, so the tag is left out even though the sRGB
  // primaries with D65 have one.
  EXPECT_TRUE(FindTag(gamma, "cicp").signature.empty());
  EXPECT_EQ(ColourEncodingDescription(half), "RGB_D65_SRG_Rel_g0.5");
}

// Reaches several distinct refusals, from the checks at the start to a matrix that cannot be built
// after some tags are written.
TEST(IccProfileTest, FailuresLeaveNoProfile) {
  VogColorEncoding no_y = Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_CUSTOM, VOG_PRIMARIES_SRGB,
                                 VOG_TRANSFER_FUNCTION_SRGB, VOG_RENDERING_INTENT_RELATIVE);
  no_y.white_point_xy[0] = 0.3;
  no_y.white_point_xy[1] = 0.0;
  // Starts with content, so that an untouched vector would be noticed.
  std::vector<uint8_t> icc = {1, 2, 3};
  EXPECT_EQ(CreateIccProfileFromPublic(no_y, &icc), STATUS_ERROR);
  EXPECT_TRUE(icc.empty());
  // Grey takes another path with its own check of y, where RGB fails before the adaptation matrix.
  VogColorEncoding grey_no_y = no_y;
  grey_no_y.color_space = VOG_COLOR_SPACE_GRAY;
  EXPECT_EQ(CreateIccProfileFromPublic(grey_no_y, &icc), STATUS_ERROR);
  VogColorEncoding unknown = Public(VOG_COLOR_SPACE_UNKNOWN, VOG_WHITE_POINT_D65,
                                    VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_SRGB,
                                    VOG_RENDERING_INTENT_RELATIVE);
  EXPECT_EQ(CreateIccProfileFromPublic(unknown, &icc), STATUS_ERROR);
  VogColorEncoding unknown_tf = Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65,
                                       VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_UNKNOWN,
                                       VOG_RENDERING_INTENT_RELATIVE);
  EXPECT_EQ(CreateIccProfileFromPublic(unknown_tf, &icc), STATUS_ERROR);
  // Degenerate primaries: all on one line.
  VogColorEncoding flat = Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_CUSTOM,
                                 VOG_TRANSFER_FUNCTION_SRGB, VOG_RENDERING_INTENT_RELATIVE);
  // The points lie on x = y and span no area, so no combination of them can be solved for the
  // white.
  const double line[6] = {0.1, 0.1, 0.2, 0.2, 0.3, 0.3};
  memcpy(flat.primaries_red_xy, line, 16);
  memcpy(flat.primaries_green_xy, line + 2, 16);
  memcpy(flat.primaries_blue_xy, line + 4, 16);
  EXPECT_EQ(CreateIccProfileFromPublic(flat, &icc), STATUS_ERROR);
  EXPECT_TRUE(icc.empty());
}

// An s15Fixed16 number of the profile.
double FixedAt(const std::vector<uint8_t>& p, size_t at) {
  // The cast to a signed type comes before the division; without it a small negative value would
  // read as nearly 65536.
  return static_cast<int32_t>(U32At(p, at)) / 65536.0;
}

// A matrix/shaper profile must take device white to the white it declares:
// the colorants sum to "wtpt", "chad" takes the encoding's white there, and
// Little CMS finds white neutral.
TEST(IccProfileTest, WhiteIsTheDeclaredWhite) {
  for (const ProfileCase& c : AllCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> icc = Profile(c.encoding);
    // Grey, XYB and the HDR tables have no colorants.
    if (FindTag(icc, "rXYZ").signature.empty() || !FindTag(icc, "A2B0").signature.empty()) {
      continue;
    }
    const Tag wtpt = FindTag(icc, "wtpt");
    double declared[3];
    // The values begin after the 4-byte signature and 4 reserved bytes.
    for (int i = 0; i < 3; ++i) declared[i] = FixedAt(icc, wtpt.offset + 8 + 4 * i);

    // Each sum of three s15Fixed16 values is off by at most 1.5 units of
    // 2^-16 from the exact one; the declared white by half a unit.
    const char* const colorants[3] = {"rXYZ", "gXYZ", "bXYZ"};
    for (int row = 0; row < 3; ++row) {
      double sum = 0;
      for (const char* name : colorants) {
        sum += FixedAt(icc, FindTag(icc, name).offset + 8 + 4 * row);
      }
      // 1.5 units from the colorants and half a unit from the declared white make the limit of 2.
      EXPECT_NEAR(sum, declared[row], 2.0 / 65536) << row;
    }
    ColourEncoding encoding;
    ASSERT_TRUE(ColourEncodingFromPublic(&encoding, c.encoding).ok());
    double wx, wy;
    WhitePointXy(encoding, &wx, &wy);
    // The white's XYZ at Y = 1, from X = x / y and Z = (1 - x - y) / y.
    const double white[3] = {wx / wy, 1.0, (1 - wx - wy) / wy};
    const Tag chad = FindTag(icc, "chad");
    for (int row = 0; row < 3; ++row) {
      double adapted = 0;
      for (int k = 0; k < 3; ++k) {
        adapted += FixedAt(icc, chad.offset + 8 + 4 * (row * 3 + k)) * white[k];
      }
      // Half a unit of rounding in each matrix entry is weighted by the white. For D65 that is
      // (0.95 + 1 + 1.09) / 2, about 1.5 units, plus half a unit for the declared white, which
      // stays below 3.
      EXPECT_NEAR(adapted, declared[row], 3.0 / 65536) << row;
    }

    double xyz[3];
    const double ones[3] = {1, 1, 1};
    LinearRgbToXyz(icc, ones, xyz);
    // Neutral: the chromaticity of the D50 white, to the precision of the
    // colorants.
    const double sum = xyz[0] + xyz[1] + xyz[2];
    const double d50_sum = declared[0] + declared[1] + declared[2];
    // Dividing by the sums compares chromaticity and drops overall brightness, so a tint shows up
    // even where the absolute values are close.
    EXPECT_NEAR(xyz[0] / sum, declared[0] / d50_sum, 1e-5);
    EXPECT_NEAR(xyz[1] / sum, declared[1] / d50_sum, 1e-5);
  }
}

TEST(IccProfileTest, NamedValuesNeedNoChromaticities) {
  // Records whose xy fields are left empty: the enumerations describe them
  // fully, so each gives the profile of its complete form.
  const VogColorEncoding cases[] = {
      Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB,
             VOG_TRANSFER_FUNCTION_SRGB, VOG_RENDERING_INTENT_PERCEPTUAL),
      Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_DCI, VOG_PRIMARIES_P3, VOG_TRANSFER_FUNCTION_DCI,
             VOG_RENDERING_INTENT_RELATIVE),
      Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_E, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_PQ,
             VOG_RENDERING_INTENT_RELATIVE),
      Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_2100,
             VOG_TRANSFER_FUNCTION_HLG, VOG_RENDERING_INTENT_RELATIVE),
      Public(VOG_COLOR_SPACE_GRAY, VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB,
             VOG_TRANSFER_FUNCTION_LINEAR, VOG_RENDERING_INTENT_RELATIVE),
      Public(VOG_COLOR_SPACE_XYB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_SRGB,
             VOG_TRANSFER_FUNCTION_SRGB, VOG_RENDERING_INTENT_PERCEPTUAL),
  };
  // Goes directly through the public function and compares whole profiles byte for byte, so the
  // size, the ID and every tag must agree.
  for (const VogColorEncoding& bare : cases) {
    SCOPED_TRACE(ColourEncodingDescription(bare));
    std::vector<uint8_t> icc;
    ASSERT_TRUE(CreateIccProfileFromPublic(bare, &icc).ok());
    EXPECT_EQ(icc, Profile(bare));
  }
}

// Device white and black are corners of the 9×9×9 grid, so the results show stored entries and not
// interpolated ones.
TEST(IccProfileTest, HdrTablesMapWhiteAndBlackThroughLittleCms) {
  for (VogTransferFunction transfer : {VOG_TRANSFER_FUNCTION_PQ, VOG_TRANSFER_FUNCTION_HLG}) {
    SCOPED_TRACE(transfer);
    const std::vector<uint8_t> icc =
        Profile(Public(VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, VOG_PRIMARIES_2100, transfer,
                       VOG_RENDERING_INTENT_RELATIVE));
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    // A null white point selects D50.
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // Relative colorimetric: the perceptual intent of version 4 would lift
    // black to the reference medium's.
    cmsHTRANSFORM transform = cmsCreateTransform(profile, TYPE_RGB_DBL, lab, TYPE_Lab_DBL,
                                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    ASSERT_NE(transform, nullptr);
    // For PQ this is 10000 cd/m², which the tone mapper brings to the 250 cd/m² peak that the
    // table stores as full lightness.
    const double white[3] = {1, 1, 1};
    const double black[3] = {0, 0, 0};
    double out[3];
    cmsDoTransform(transform, white, out, 1);
    EXPECT_NEAR(out[0], 100.0, 0.5);  // tone-mapped peak is the white
    EXPECT_NEAR(out[1], 0.0, 1.0);
    EXPECT_NEAR(out[2], 0.0, 1.0);
    cmsDoTransform(transform, black, out, 1);
    // Lightness alone is compared for black.
    EXPECT_NEAR(out[0], 0.0, 0.5);
    cmsDeleteTransform(transform);
    cmsCloseProfile(lab);
    cmsCloseProfile(profile);
  }
}

std::string Hex(const uint8_t* digest) {
  char text[33];
  // Writes two digits and a terminator at a time, the next pair overwriting the terminator. The
  // last one lands at index 32, hence 33 bytes.
  for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

TEST(Md5Test, MatchesTheRfcVectors) {
  struct Case {
    const char* input;
    const char* digest;
  };
  // The 62 and 80 character inputs need a second 64-byte block once the marker byte and the 8-byte
  // length are added: 62 + 9 = 71.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    uint8_t digest[16];
    Md5(reinterpret_cast<const uint8_t*>(c.input), strlen(c.input), digest);
    EXPECT_EQ(Hex(digest), c.digest);
  }
}

// MD5 by the system's md5sum, over a temporary file.
std::string SystemMd5(const std::vector<uint8_t>& bytes) {
  char path[] = "/tmp/vog_icc_XXXXXX";
  // Replaces the X characters in place, so path must be a writable array and names the real file
  // from here on.
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  // A short write counts as a failure, since the digest would belong to other bytes.
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  std::string result;
  if (written) {
    const std::string command = std::string("md5sum ") + path + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe != nullptr) {
      char text[33] = {};
      // Reads just the 32 hex digits and not the file name that follows. The zeroed 33rd byte ends
      // the string.
      if (fread(text, 1, 32, pipe) == 32) result = text;
      pclose(pipe);
    }
  }
  // Reached on both the written and the unwritten path, so no temporary file is left behind.
  unlink(path);
  return result;
}

TEST(IccProfileTest, ProfileIdIsTheDigestWithFlagsIntentAndIdZeroed) {
  for (const ProfileCase& c : AllCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> icc = Profile(c.encoding);
    std::vector<uint8_t> zeroed = icc;
    // The flags take 44 to 47 and the intent 64 to 67.
    for (size_t i : {44, 45, 46, 47, 64, 65, 66, 67}) zeroed[i] = 0;
    for (size_t i = 84; i < 100; ++i) zeroed[i] = 0;
    const std::string independent = SystemMd5(zeroed);
    // Leaves the whole test, including the part after the loop that does not need md5sum.
    if (independent.empty()) GTEST_SKIP() << "md5sum not available";
    EXPECT_EQ(Hex(icc.data() + 84), independent);
  }
  // Bytes inside the zeroed ranges do not enter the ID; any other byte does.
  ColourEncoding c;
  std::vector<uint8_t> zeroed = c.icc;
  for (size_t i = 84; i < 100; ++i) zeroed[i] = 0;
  // The first and last byte of each field are enough: the flags are all zero and the intent, a
  // small big-endian number, sits in byte 67.
  for (size_t i : {44, 47, 64, 67}) zeroed[i] = 0;
  uint8_t base[16];
  Md5(zeroed.data(), zeroed.size(), base);
  EXPECT_EQ(memcmp(base, c.icc.data() + 84, 16), 0);
  std::vector<uint8_t> changed = zeroed;
  // A byte of the tag count. The result is no longer a valid profile, but it is hashed here and
  // not parsed.
  changed[130] ^= 1;
  uint8_t other[16];
  Md5(changed.data(), changed.size(), other);
  EXPECT_NE(memcmp(base, other, 16), 0);
}

TEST(ColourMathsTest, MatricesAdaptationAndCurves) {
  // The determinant is 2 × 12 + 1 × 1 = 25, so an inverse exists.
  float m[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
  float inverse[9];
  // InvertMatrix3 works in place, so the original is kept for the product.
  memcpy(inverse, m, sizeof(m));
  ASSERT_TRUE(InvertMatrix3(inverse).ok());
  float product[9];
  MultiplyMatrix3(m, inverse, product);
  // Indices 0, 4 and 8 are the diagonal of a 3×3 matrix.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(product[i], i % 4 == 0 ? 1.0f : 0.0f, 1e-6f);
  // The second row is twice the first, so the determinant is 0.
  float singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
  EXPECT_EQ(InvertMatrix3(singular), STATUS_ERROR);
  // Bradford D65 to D50 (0.96422, 1, 0.82521), as published.
  const float d65_to_d50[9] = {1.0478112f, 0.0228866f, -0.0501270f, 0.0295424f, 0.9904844f,
                               -0.0170491f, -0.0092345f, 0.0150436f, 0.7521316f};
  const float published_d50[3] = {0.96422f, 1.0f, 0.82521f};
  float adapt[9];
  ASSERT_TRUE(AdaptationToD50Matrix(0.3127f, 0.329f, adapt, published_d50).ok());
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(adapt[i], d65_to_d50[i], 2e-4f) << i;
  // By default the white goes to exactly the white profiles declare.
  ASSERT_TRUE(AdaptationToD50Matrix(0.3127f, 0.329f, adapt).ok());
  const double d65[3] = {0.3127 / 0.329, 1.0, (1 - 0.3127 - 0.329) / 0.329};
  for (int row = 0; row < 3; ++row) {
    const double adapted =
        adapt[row * 3] * d65[0] + adapt[row * 3 + 1] * d65[1] + adapt[row * 3 + 2] * d65[2];
    // Much tighter than the check against the published matrix, because the target white has to be
    // met exactly up to float rounding.
    EXPECT_NEAR(adapted, kProfileConnectionWhite[row], 1e-6) << row;
  }
  // A white with y = 0 has no XYZ at Y = 1, and an x of 1.5 lies outside the chromaticity range.
  EXPECT_EQ(AdaptationToD50Matrix(0.3f, 0.0f, adapt), STATUS_ERROR);
  EXPECT_EQ(AdaptationToD50Matrix(1.5f, 0.3f, adapt), STATUS_ERROR);
  // HLG: x²/3 up to 0.5, the exponential above, sign carried.
  EXPECT_EQ(HlgInverseOetf(0.0f), 0.0f);
  EXPECT_NEAR(HlgInverseOetf(0.5f), 1.0f / 12, 1e-7f);
  EXPECT_NEAR(HlgInverseOetf(1.0f), 1.0f, 1e-3f);
  // The tolerance of 0 asks for an exact mirror image and not just a close one.
  EXPECT_NEAR(HlgInverseOetf(-0.75f), -HlgInverseOetf(0.75f), 0.0f);
  EXPECT_NEAR(PqEotf(PqInverseEotf(0.01)), 0.01, 1e-12);
  EXPECT_NEAR(PqEotf(1.0), 1.0, 1e-12);
  // The tone mapper keeps black and brings the source peak to the target peak.
  const float luminances[3] = {0.2627f, 0.6780f, 0.0593f};
  ToneMapper mapper;
  // Source range 0 to 10000 and target range 0 to 250 cd/m², the values WriteHdrTable uses for PQ.
  InitToneMapper(luminances, 0, 10000, 0, 250, &mapper);
  // Values are relative on both sides: 1 going in means 10000 cd/m², 1 coming out means 250.
  float peak[3] = {1, 1, 1};
  ApplyToneMapper(mapper, peak);
  for (float v : peak) EXPECT_NEAR(v, 1.0f, 1e-3f);
  float black[3] = {0, 0, 0};
  ApplyToneMapper(mapper, black);
  for (float v : black) EXPECT_NEAR(v, 0.0f, 1e-6f);
  // 100 cd/m² is compressed a little, never brightened.
  float grey[3] = {0.01f, 0.01f, 0.01f};
  ApplyToneMapper(mapper, grey);
  // 0.01 × 10000 is the 100 cd/m² going in. Multiplying the result by 250 gives cd/m² again, so
  // the stored value has to lie between 0.2 and 0.4.
  EXPECT_GT(grey[0] * 250, 50.0f);
  EXPECT_LE(grey[0] * 250, 100.0f);
}

}  // namespace
}  // namespace vog
