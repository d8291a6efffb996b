// SPDX-License-Identifier: BSD-3-Clause
// Test profiles made with Little CMS itself, the independent judge of the
// module's tests.
#ifndef CMS_CMS_TEST_PROFILES_H_
#define CMS_CMS_TEST_PROFILES_H_

#include <lcms2.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>
#include "testing/read_file.h"

namespace vog {
namespace testing {

// The serialised bytes of `profile`, which is closed.
inline std::vector<uint8_t> SaveAndClose(cmsHPROFILE profile) {
  std::vector<uint8_t> bytes;
  cmsUInt32Number size = 0;
  if (profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &size)) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  if (profile != nullptr) cmsCloseProfile(profile);
  return bytes;
}

inline std::vector<uint8_t> LcmsSrgbProfile() { return SaveAndClose(cmsCreate_sRGBProfile()); }

struct Chromaticities {
  double wx, wy, rx, ry, gx, gy, bx, by;
};
constexpr Chromaticities kSrgbChromaticities = {0.3127, 0.329, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
constexpr Chromaticities kAdobeChromaticities = {0.3127, 0.329, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06};

constexpr Chromaticities k2020Chromaticities = {0.3127, 0.329, 0.708, 0.292,
                                                0.170,  0.797, 0.131, 0.046};
constexpr Chromaticities kDciP3Chromaticities = {0.314, 0.351, 0.680, 0.320,
                                                 0.265, 0.690, 0.150, 0.060};

// An RGB matrix/shaper profile of the given ICC version with `curve` on every
// channel (Little CMS adapts the colorants to its D50 with Bradford).
inline std::vector<uint8_t> RgbCurveProfile(const Chromaticities& c, const cmsToneCurve* curve,
                                            double version = 4.3) {
  const cmsCIExyY white = {c.wx, c.wy, 1.0};
  const cmsCIExyYTRIPLE primaries = {{c.rx, c.ry, 1.0}, {c.gx, c.gy, 1.0}, {c.bx, c.by, 1.0}};
  cmsToneCurve* curves[3] = {const_cast<cmsToneCurve*>(curve), const_cast<cmsToneCurve*>(curve),
                             const_cast<cmsToneCurve*>(curve)};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  if (profile != nullptr) cmsSetProfileVersion(profile, version);
  return SaveAndClose(profile);
}

// A grey profile of a D65 white with `curve`.
inline std::vector<uint8_t> GreyCurveProfile(const cmsToneCurve* curve) {
  const cmsCIExyY white = {0.3127, 0.329, 1.0};
  return SaveAndClose(cmsCreateGrayProfile(&white, curve));
}

// The SMPTE ST 2084 and HLG (ITU-R BT.2100) signal-to-linear curves, written
// out from their published constants (1 = 10000 cd/m² for PQ).
inline double PqSignalToLinear(double v) {
  const double m1 = 2610.0 / 16384, m2 = 2523.0 / 32, c1 = 3424.0 / 4096, c2 = 2413.0 / 128,
               c3 = 2392.0 / 128;
  const double p = pow(v, 1 / m2);
  return pow(fmax(p - c1, 0) / (c2 - c3 * p), 1 / m1);
}
inline double HlgSignalToLinear(double v) {
  const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * log(4 * a);
  return v <= 0.5 ? v * v / 3 : (exp((v - c) / a) + b) / 12;
}

// A 4096-entry 16-bit table of `signal_to_linear`, clamped to 0..1, the way
// tools store curves that have no parametric form.
inline cmsToneCurve* TabulatedCurve(double (*signal_to_linear)(double)) {
  std::vector<cmsUInt16Number> table(4096);
  for (size_t i = 0; i < table.size(); ++i) {
    const double v = signal_to_linear(i / 4095.0);
    table[i] = static_cast<cmsUInt16Number>(lround(fmin(fmax(v, 0.0), 1.0) * 65535));
  }
  return cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()),
                                      table.data());
}

// An RGB matrix/shaper profile with one gamma curve per channel.
inline std::vector<uint8_t> RgbGammaProfile(const Chromaticities& c, double gamma_r, double gamma_g,
                                            double gamma_b, const uint8_t* cicp = nullptr) {
  const cmsCIExyY white = {c.wx, c.wy, 1.0};
  const cmsCIExyYTRIPLE primaries = {{c.rx, c.ry, 1.0}, {c.gx, c.gy, 1.0}, {c.bx, c.by, 1.0}};
  cmsToneCurve* curves[3] = {cmsBuildGamma(nullptr, gamma_r), cmsBuildGamma(nullptr, gamma_g),
                             cmsBuildGamma(nullptr, gamma_b)};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  for (cmsToneCurve* curve : curves) cmsFreeToneCurve(curve);
  if (profile != nullptr && cicp != nullptr) {
    uint8_t tag[12] = {'c', 'i', 'c', 'p', 0, 0, 0, 0, cicp[0], cicp[1], cicp[2], cicp[3]};
    cmsWriteRawTag(profile, cmsSigcicpTag, tag, sizeof(tag));
  }
  return SaveAndClose(profile);
}

// A grey profile of a D65 white with a gamma curve.
inline std::vector<uint8_t> GreyGammaProfile(double gamma) {
  cmsCIExyY white = {0.3127, 0.329, 1.0};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsHPROFILE profile = cmsCreateGrayProfile(&white, curve);
  cmsFreeToneCurve(curve);
  return SaveAndClose(profile);
}

// Lab of a CMYK ink amount in 0..1, a smooth made-up printing process.
inline int SampleCmykToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
  cmsCIELab lab;
  lab.L = 100.0 * (1.0 - k) * (1.0 - 0.3 * c - 0.5 * m - 0.1 * y);
  lab.a = 60.0 * (m - 0.5 * c) * (1.0 - k);
  lab.b = 60.0 * (y - 0.5 * c - 0.2 * m) * (1.0 - k);
  cmsFloat2LabEncoded(out, &lab);
  return 1;
}

// An output-class CMYK profile with a CMYK -> Lab table (A2B0: identity
// curves, a 9-point grid, identity curves).
inline std::vector<uint8_t> CmykProfile() {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  if (profile == nullptr) return {};
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  bool ok =
      pipeline != nullptr && clut != nullptr &&
      cmsStageSampleCLut16bit(clut, SampleCmykToLab, nullptr, 0) &&
      cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr)) &&
      cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
  if (!ok && clut != nullptr) cmsStageFree(clut);
  ok = ok &&
       cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  ok = ok && cmsWriteTag(profile, cmsSigAToB0Tag, pipeline) &&
       cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  if (pipeline != nullptr) cmsPipelineFree(pipeline);
  if (!ok) {
    cmsCloseProfile(profile);
    return {};
  }
  return SaveAndClose(profile);
}

}  // namespace testing
}  // namespace vog

#endif  // CMS_CMS_TEST_PROFILES_H_
