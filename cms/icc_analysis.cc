// SPDX-License-Identifier: BSD-3-Clause
// ICC profile analysis: "cicp" first, then the header, white point,
// colorants and transfer curves, the curves identified by comparing the
// profile with profiles synthesised for candidate descriptions.
#include "cms/icc_analysis.h"

#include <math.h>
#include <string.h>

#include <limits>
#include <vector>

#include "cms/cms_context.h"
#include "core/colour_encoding.h"
#include "core/colour_maths.h"
#include "core/icc_profile.h"

namespace vog {
namespace {

// D50, the white of the profile connection space.
constexpr cmsCIEXYZ kD50 = {0.96420288, 1.0, 0.8249054};

constexpr VogTransferFunction kCandidates[] = {
    VOG_TRANSFER_FUNCTION_709,  VOG_TRANSFER_FUNCTION_UNKNOWN, VOG_TRANSFER_FUNCTION_LINEAR,
    VOG_TRANSFER_FUNCTION_SRGB, VOG_TRANSFER_FUNCTION_PQ,      VOG_TRANSFER_FUNCTION_DCI,
    VOG_TRANSFER_FUNCTION_HLG};

// What the profile header says about its channels.
enum class ProfileSpace { kRgb, kGrey, kCmyk, kOther };

ProfileSpace SpaceOf(cmsHPROFILE profile) {
  switch (cmsGetColorSpace(profile)) {
    case cmsSigRgbData:
      return ProfileSpace::kRgb;
    case cmsSigGrayData:
      return ProfileSpace::kGrey;
    case cmsSigCmykData:
      return ProfileSpace::kCmyk;
    default:
      return ProfileSpace::kOther;
  }
}

// Transform from `profile` (grey or RGB doubles) to XYZ doubles with absolute
// colorimetric intent and no adaptation: it measures device values as the
// profile states them.
CmsTransform CreateMeasuringTransform(cmsContext context, cmsHPROFILE profile, bool grey) {
  CmsProfile xyz;
  if (!CreateXyzProfile(context, &xyz).ok()) return CmsTransform();
  cmsHPROFILE profiles[2] = {profile, xyz.get()};
  cmsBool bpc[2] = {0, 0};
  cmsUInt32Number intents[2] = {INTENT_ABSOLUTE_COLORIMETRIC, INTENT_ABSOLUTE_COLORIMETRIC};
  cmsFloat64Number adaptation[2] = {0.0, 0.0};
  return CmsTransform(cmsCreateExtendedTransform(context, 2, profiles, bpc, intents, adaptation,
                                                 nullptr, 0, grey ? TYPE_GRAY_DBL : TYPE_RGB_DBL,
                                                 TYPE_XYZ_DBL,
                                                 cmsFLAGS_NOOPTIMIZE | cmsFLAGS_HIGHRESPRECALC));
}

// The profile's white: its "wtpt" tag, unless that is missing or a "chad" tag
// says the tag holds the adapted D50; then the XYZ of device white, or
// X = Y = Z = 1 when that cannot be measured.
cmsCIEXYZ ProfileWhite(cmsContext context, cmsHPROFILE profile, bool grey) {
  const cmsCIEXYZ* tag = nullptr;
  if (!cmsIsTag(profile, cmsSigChromaticAdaptationTag)) {
    tag = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigMediaWhitePointTag));
  }
  if (tag != nullptr) return *tag;
  cmsCIEXYZ white = {1.0, 1.0, 1.0};
  CmsTransform transform = CreateMeasuringTransform(context, profile, grey);
  if (transform) {
    const double ones[3] = {1.0, 1.0, 1.0};
    cmsDoTransform(transform.get(), ones, &white, 1);
  }
  return white;
}

// Validates `c` the way the codec will read it (white point and primaries
// snapped to the named ones within 0.001, gamma checked) and gives it back in
// its canonical form.
Status Canonicalise(VogColorEncoding* c) {
  ColourEncoding encoding;
  VOG_RETURN_IF_ERROR(ColourEncodingFromPublic(&encoding, *c));
  *c = ColourEncodingToPublic(encoding);
  return STATUS_OK;
}

// Maps a device value of the profile under test to the value that the
// candidate profile is given for the same colour; none passes it unchanged.
using CandidateInput = double (*)(double);

bool ProfilesAgree(cmsContext context, cmsHPROFILE profile, const uint8_t* candidate,
                   size_t candidate_size, bool grey, CandidateInput to_candidate);

// Whether the profile synthesised for `c` agrees with `profile`. Profiles
// written by earlier versions of this library adapted their colorants to a
// slightly different D50; they are recognised too.
bool SynthesisedProfileMatches(cmsContext context, cmsHPROFILE profile, const VogColorEncoding& c,
                               CandidateInput to_candidate = nullptr) {
  for (ProfileAdaptation adaptation :
       {ProfileAdaptation::kDeclaredWhite, ProfileAdaptation::kEarlierD50}) {
    std::vector<uint8_t> icc;
    if (!CreateIccProfileFromPublic(c, &icc, adaptation).ok()) return false;
    if (ProfilesAgree(context, profile, icc.data(), icc.size(),
                      c.color_space == VOG_COLOR_SPACE_GRAY, to_candidate)) {
      return true;
    }
  }
  return false;
}

double PqSignalToLinear(double v) { return PqEotf(v); }
double HlgSignalToLinear(double v) { return HlgInverseOetf(static_cast<float>(v)); }

// Whether the curves of `profile` are the closed form of the PQ or HLG
// transfer function of `c`: its colours must be those of the linear-light
// profile of the same colour given the closed form's values. The profile
// synthesised for `c` is no judge of third-party curves: for named primaries
// it is a tone-mapped table that no colorimetric profile matches, and its
// 64-entry curves stray from the closed form by more than the tolerance near
// the peak.
bool CurvesAreClosedForm(cmsContext context, cmsHPROFILE profile, const VogColorEncoding& c) {
  VogColorEncoding linear = c;
  linear.transfer_function = VOG_TRANSFER_FUNCTION_LINEAR;
  linear.gamma = 0.0;
  return SynthesisedProfileMatches(
      context, profile, linear,
      c.transfer_function == VOG_TRANSFER_FUNCTION_PQ ? PqSignalToLinear : HlgSignalToLinear);
}

// A Little CMS gamma estimate as an exponent: 1/g, or 0 when there is none.
double CurveExponent(cmsHPROFILE profile, cmsTagSignature signature) {
  const cmsToneCurve* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, signature));
  if (curve == nullptr) return 0.0;
  const double g = cmsEstimateGamma(curve, 1e-4);
  return g > 0.0 ? 1.0 / g : 0.0;
}

// Reads a 12-byte "cicp" tag with matrix coefficients 0 and full range into
// `c`, when its primaries and transfer codes name one of the descriptions the
// codec has. Returns whether it did.
bool DescriptionFromCicp(cmsHPROFILE profile, VogColorEncoding* c) {
  uint8_t cicp[12];
  if (cmsReadRawTag(profile, cmsSigcicpTag, cicp, sizeof(cicp)) != sizeof(cicp)) return false;
  if (cicp[10] != 0 || cicp[11] != 1) return false;
  const uint8_t primaries = cicp[8];
  const uint8_t transfer = cicp[9];
  switch (transfer) {
    case 1:
    case 8:
    case 13:
    case 16:
    case 17:
    case 18:
      break;
    default:
      return false;
  }
  VogColorEncoding result = *c;
  switch (primaries) {
    case 1:
      result.primaries = VOG_PRIMARIES_SRGB;
      result.white_point = VOG_WHITE_POINT_D65;
      break;
    case 9:
      result.primaries = VOG_PRIMARIES_2100;
      result.white_point = VOG_WHITE_POINT_D65;
      break;
    case 11:
      result.primaries = VOG_PRIMARIES_P3;
      result.white_point = VOG_WHITE_POINT_DCI;
      break;
    case 12:
      result.primaries = VOG_PRIMARIES_P3;
      result.white_point = VOG_WHITE_POINT_D65;
      break;
    default:
      return false;
  }
  result.color_space = VOG_COLOR_SPACE_RGB;
  result.transfer_function = static_cast<VogTransferFunction>(transfer);
  result.gamma = 0.0;
  *c = result;
  return true;
}

// Steps after the header: fills `c` from an open profile.
Status AnalyseProfile(cmsContext context, cmsHPROFILE profile, VogColorEncoding* c, VogBool* cmyk) {
  if (DescriptionFromCicp(profile, c)) return Canonicalise(c);
  const ProfileSpace space = SpaceOf(profile);
  c->color_space = space == ProfileSpace::kGrey    ? VOG_COLOR_SPACE_GRAY
                   : space == ProfileSpace::kOther ? VOG_COLOR_SPACE_UNKNOWN
                                                   : VOG_COLOR_SPACE_RGB;
  if (space == ProfileSpace::kCmyk) {
    // The inks have no description by fields; the record keeps the defaults
    // and the flag tells every user so.
    *cmyk = 1;
    return Canonicalise(c);
  }
  const cmsCIEXYZ white = ProfileWhite(context, profile, space == ProfileSpace::kGrey);
  cmsCIExyY white_xyy;
  cmsXYZ2xyY(&white_xyy, &white);
  c->white_point = VOG_WHITE_POINT_CUSTOM;
  c->white_point_xy[0] = white_xyy.x;
  c->white_point_xy[1] = white_xyy.y;
  VOG_RETURN_IF_ERROR(Canonicalise(c));
  VOG_RETURN_IF_ERROR(DetectPrimaries(context, profile, white, c));
  return DetectTransferFunction(context, profile, c);
}

// Opens the bytes in the thread's context and describes them.
Status ParseOpenedBytes(const uint8_t* icc, size_t size, VogColorEncoding* out, VogBool* cmyk) {
  const cmsContext context = GetThreadCmsContext();
  if (context == nullptr) return VOG_FAILURE("no Little CMS context");
  CmsProfile profile;
  VOG_RETURN_IF_ERROR(OpenIccProfile(context, icc, size, &profile));
  const cmsUInt32Number intent = cmsGetHeaderRenderingIntent(profile.get());
  if (intent > 3) return VOG_FAILURE("rendering intent %u", intent);

  // The starting point: sRGB as the codec describes it, with the profile's
  // rendering intent.
  VogColorEncoding result;
  memset(&result, 0, sizeof(result));
  result.color_space = VOG_COLOR_SPACE_RGB;
  result.white_point = VOG_WHITE_POINT_D65;
  result.primaries = VOG_PRIMARIES_SRGB;
  result.transfer_function = VOG_TRANSFER_FUNCTION_SRGB;
  result.rendering_intent = static_cast<VogRenderingIntent>(intent);
  VOG_RETURN_IF_ERROR(AnalyseProfile(context, profile.get(), &result, cmyk));
  *out = result;
  return STATUS_OK;
}

}  // namespace

Status OpenIccProfile(cmsContext context, const uint8_t* icc, size_t size, CmsProfile* profile) {
  profile->reset();
  if (icc == nullptr || size == 0) return VOG_FAILURE("empty ICC profile");
  if (size > std::numeric_limits<cmsUInt32Number>::max()) {
    return VOG_FAILURE("ICC profile of %zu bytes", size);
  }
  profile->reset(cmsOpenProfileFromMemTHR(context, icc, static_cast<cmsUInt32Number>(size)));
  if (!*profile) return VOG_FAILURE("Little CMS refused the ICC profile");
  return STATUS_OK;
}

Status CreateXyzProfile(cmsContext context, CmsProfile* profile) {
  profile->reset(cmsCreateXYZProfileTHR(context));
  if (!*profile) return VOG_FAILURE("no XYZ profile");
  return STATUS_OK;
}

CandidateList CandidateTransferFunctions() {
  return {kCandidates, sizeof(kCandidates) / sizeof(kCandidates[0])};
}

VogBool ParseIccProfile(void* /*opaque*/, const uint8_t* icc, size_t size, VogColorEncoding* c,
                        VogBool* cmyk) {
  if (c == nullptr || cmyk == nullptr) return 0;
  *cmyk = 0;
  memset(c, 0, sizeof(*c));
  c->color_space = VOG_COLOR_SPACE_UNKNOWN;
  c->transfer_function = VOG_TRANSFER_FUNCTION_UNKNOWN;
  if (icc == nullptr || size == 0) return 0;

  // The encodings hold their ICC bytes in standard containers; no exception
  // may leave through the C interface.
  try {
    VogColorEncoding result;
    VogBool is_cmyk = 0;
    if (!ParseOpenedBytes(icc, size, &result, &is_cmyk).ok()) return 0;
    *c = result;
    *cmyk = is_cmyk;
    return 1;
  } catch (...) {
    return 0;
  }
}

Status DetectPrimaries(cmsContext context, cmsHPROFILE profile, const cmsCIEXYZ& white_xyz,
                       VogColorEncoding* c) {
  if (c->color_space == VOG_COLOR_SPACE_GRAY || c->color_space == VOG_COLOR_SPACE_XYB) {
    return STATUS_OK;
  }
  const ProfileSpace space = SpaceOf(profile);
  if (space == ProfileSpace::kOther || space == ProfileSpace::kGrey) return STATUS_OK;

  cmsCIEXYZ colorants[3];
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                   cmsSigBlueColorantTag};
  bool have_tags = true;
  for (size_t i = 0; i < 3; ++i) {
    const cmsCIEXYZ* tag = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[i]));
    if (tag == nullptr) {
      have_tags = false;
      break;
    }
    colorants[i] = *tag;
  }
  if (!have_tags) {
    CmsTransform transform = CreateMeasuringTransform(context, profile, /*grey=*/false);
    if (!transform) return VOG_FAILURE("cannot measure the colorants");
    const double units[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    cmsDoTransform(transform.get(), units, colorants, 3);
  }

  double xy[3][2];
  for (size_t i = 0; i < 3; ++i) {
    cmsCIEXYZ adapted;
    if (!cmsAdaptToIlluminant(&adapted, &kD50, &white_xyz, &colorants[i])) {
      return VOG_FAILURE("cannot adapt colorant %zu", i);
    }
    cmsCIExyY xyy;
    cmsXYZ2xyY(&xyy, &adapted);
    xy[i][0] = xyy.x;
    xy[i][1] = xyy.y;
  }
  VogColorEncoding result = *c;
  result.primaries = VOG_PRIMARIES_CUSTOM;
  memcpy(result.primaries_red_xy, xy[0], sizeof(xy[0]));
  memcpy(result.primaries_green_xy, xy[1], sizeof(xy[1]));
  memcpy(result.primaries_blue_xy, xy[2], sizeof(xy[2]));
  VOG_RETURN_IF_ERROR(Canonicalise(&result));
  *c = result;
  return STATUS_OK;
}

Status DetectTransferFunction(cmsContext context, cmsHPROFILE profile, VogColorEncoding* c) {
  if (c->color_space == VOG_COLOR_SPACE_XYB) return VOG_FAILURE("XYB profile");

  double exponent = 0.0;
  if (cmsIsTag(profile, cmsSigGrayTRCTag)) {
    exponent = CurveExponent(profile, cmsSigGrayTRCTag);
  } else {
    const double r = CurveExponent(profile, cmsSigRedTRCTag);
    const double g = CurveExponent(profile, cmsSigGreenTRCTag);
    const double b = CurveExponent(profile, cmsSigBlueTRCTag);
    if (r != 0.0 && fabs(r - g) < 1e-4 && fabs(g - b) < 1e-4) exponent = r;
  }

  if (exponent != 0.0) {
    VogColorEncoding measured = *c;
    measured.transfer_function = VOG_TRANSFER_FUNCTION_GAMMA;
    measured.gamma = exponent;
    // Canonicalise refuses exponents outside the codec's range and turns
    // those within 0.001 of 1 and 1/2.6 into the linear and DCI curves.
    VogColorEncoding snapped = measured;
    if (Canonicalise(&snapped).ok()) {
      if (SynthesisedProfileMatches(context, profile, snapped)) {
        *c = snapped;
        return STATUS_OK;
      }
      // A profile may store the exponent more coarsely than the named curve
      // needs (a version 2 one-entry curve holds 2.6 as 2.6016): it is still
      // the power curve it measures as.
      if (snapped.transfer_function != VOG_TRANSFER_FUNCTION_GAMMA &&
          SynthesisedProfileMatches(context, profile, measured)) {
        *c = measured;
        return STATUS_OK;
      }
    }
  }

  for (VogTransferFunction tf : kCandidates) {
    if (tf == VOG_TRANSFER_FUNCTION_UNKNOWN) continue;
    VogColorEncoding candidate = *c;
    candidate.transfer_function = tf;
    candidate.gamma = 0.0;
    const bool hdr = tf == VOG_TRANSFER_FUNCTION_PQ || tf == VOG_TRANSFER_FUNCTION_HLG;
    // For PQ and HLG the synthesised profile still recognises profiles of our
    // own (tables, and curves of 64 entries).
    if ((hdr && CurvesAreClosedForm(context, profile, candidate)) ||
        SynthesisedProfileMatches(context, profile, candidate)) {
      *c = candidate;
      return STATUS_OK;
    }
  }
  c->transfer_function = VOG_TRANSFER_FUNCTION_UNKNOWN;
  c->gamma = 0.0;
  return STATUS_OK;
}

bool ProfileMatchesCandidate(cmsContext context, cmsHPROFILE profile, const uint8_t* candidate,
                             size_t candidate_size, bool grey) {
  return ProfilesAgree(context, profile, candidate, candidate_size, grey, nullptr);
}

namespace {

bool ProfilesAgree(cmsContext context, cmsHPROFILE profile, const uint8_t* candidate,
                   size_t candidate_size, bool grey, CandidateInput to_candidate) {
  const auto candidate_value = [to_candidate](double v) {
    return to_candidate != nullptr ? to_candidate(v) : v;
  };
  CmsProfile other;
  if (!OpenIccProfile(context, candidate, candidate_size, &other).ok()) return false;
  CmsProfile xyz;
  if (!CreateXyzProfile(context, &xyz).ok()) return false;
  const cmsUInt32Number format = grey ? TYPE_GRAY_DBL : TYPE_RGB_DBL;
  const cmsUInt32Number flags =
      cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_NOOPTIMIZE;
  CmsTransform from_profile(cmsCreateTransformTHR(context, profile, format, xyz.get(), TYPE_XYZ_DBL,
                                                  INTENT_RELATIVE_COLORIMETRIC, flags));
  CmsTransform from_candidate(cmsCreateTransformTHR(
      context, other.get(), format, xyz.get(), TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, flags));
  if (!from_profile || !from_candidate) return false;

  constexpr double kTolerance = 2e-4;
  if (grey) {
    for (int i = 0; 0.001 + 0.025 * i < 1.0; ++i) {
      const double v = 0.001 + 0.025 * i;
      const double w = candidate_value(v);
      double a[3], b[3];
      cmsDoTransform(from_profile.get(), &v, a, 1);
      cmsDoTransform(from_candidate.get(), &w, b, 1);
      if (!(fabs(a[0] - b[0]) <= kTolerance)) return false;
    }
    return true;
  }
  for (int r = 0; r < 5; ++r) {
    for (int g = 0; g < 5; ++g) {
      for (int b = 0; b < 5; ++b) {
        const double rgb[3] = {0.001 + 0.2 * r, 0.001 + 0.2 * g, 0.001 + 0.2 * b};
        const double mapped[3] = {candidate_value(rgb[0]), candidate_value(rgb[1]),
                                  candidate_value(rgb[2])};
        double p[3], q[3];
        cmsDoTransform(from_profile.get(), rgb, p, 1);
        cmsDoTransform(from_candidate.get(), mapped, q, 1);
        for (int k = 0; k < 3; ++k) {
          // Written so that NaN disagrees.
          if (!(fabs(p[k] - q[k]) <= kTolerance)) return false;
        }
      }
    }
  }
  return true;
}

}  // namespace
}  // namespace vog
