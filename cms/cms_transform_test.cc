// SPDX-License-Identifier: BSD-3-Clause
// The default module's transforms against Little CMS itself and closed forms.
#include "cms/cms_transform.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <vog/cms.h>

#include <random>
#include <thread>
#include <vector>

#include "cms/cms_run_step.h"
#include "cms/cms_test_profiles.h"
#include "testing/icc_test_profiles.h"

namespace vog {
namespace {

using ::vog::testing::kAdobeChromaticities;
using ::vog::testing::kSrgbChromaticities;

// A transform made through the public record, destroyed at scope end.
class Transform {
 public:
  // The records point straight into the caller's vectors and last only until this constructor
  // returns. Creation reports failure as a null state, which tests read through ok() instead of an
  // assertion here, so that refused setups can be tested too.
  Transform(const std::vector<uint8_t>& in, size_t in_channels, const std::vector<uint8_t>& out,
            size_t out_channels, size_t pixels, float intensity = 255.0f, size_t threads = 1) {
    cms_ = VogGetDefaultCms();
    VogColorProfile input, output;
    // Clears the fields that are not set below, so init_transform does not read indeterminate
    // values from the stack.
    memset(&input, 0, sizeof(input));
    memset(&output, 0, sizeof(output));
    input.icc_data = in.data();
    input.icc_size = in.size();
    input.num_channels = in_channels;
    output.icc_data = out.data();
    output.icc_size = out.size();
    output.num_channels = out_channels;
    state_ = cms_->init_transform(cms_->init_opaque, threads, pixels, &input, &output, intensity);
  }
  // A copy would hold the same state_ pointer, and both destructors would destroy it.
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;
  ~Transform() {
    if (state_ != nullptr) cms_->destroy_transform(state_);
  }
  bool ok() const { return state_ != nullptr; }
  // The public record hands out an untyped pointer; for the default module it is a
  // CmsTransformState, so tests can see which steps were chosen. Check ok() first, since this
  // dereferences the pointer.
  const CmsTransformState& state() const { return *static_cast<CmsTransformState*>(state_); }
  float* In(size_t thread = 0) const { return cms_->get_input_buffer(state_, thread); }
  float* Out(size_t thread = 0) const { return cms_->get_output_buffer(state_, thread); }
  // The thread index moves to the end so that it can default to 0. Both row pointers are passed on
  // as they are, so a test may use the module's buffers or its own arrays.
  bool Run(const float* in, float* out, size_t n, size_t thread = 0) const {
    return cms_->run_transform(state_, thread, in, out, n) != 0;
  }

 private:
  const VogCmsInterface* cms_;
  void* state_ = nullptr;
};

// The white point (D65) and the intent (relative) are fixed, so two profiles from here differ only
// in colour space, primaries or transfer function.
std::vector<uint8_t> ProfileOf(VogColorSpace space, VogPrimaries primaries,
                               VogTransferFunction tf) {
  std::vector<uint8_t> icc = testing::SynthesisedIccProfile(testing::EnumeratedColourEncoding(
      space, VOG_WHITE_POINT_D65, primaries, tf, VOG_RENDERING_INTENT_RELATIVE));
  // A function that returns a value cannot use the ASSERT macros, so an empty profile is recorded
  // as a failure and still returned.
  EXPECT_FALSE(icc.empty());
  return icc;
}

// The fixed seed gives the same row on each run with a given standard library, so a failing index
// can be reproduced. Values lie in [lo, hi).
std::vector<float> RandomValues(size_t count, uint32_t seed, float lo = 0.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(count);
  for (float& x : v) x = dist(rng);
  return v;
}

// Callers pass the output profile: its header intent is the one the reference transform has to use
// to agree with the module.
cmsUInt32Number HeaderIntent(const std::vector<uint8_t>& icc) {
  cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), icc.size());
  const cmsUInt32Number intent = cmsGetHeaderRenderingIntent(profile);
  cmsCloseProfile(profile);
  return intent;
}

// Little CMS's own float transform between the two profiles, with the flags
// and intent the module uses.
std::vector<float> DirectTransform(const std::vector<uint8_t>& in, cmsUInt32Number in_format,
                                   const std::vector<uint8_t>& out, cmsUInt32Number out_format,
                                   cmsUInt32Number intent, const std::vector<float>& values,
                                   size_t pixels, size_t out_channels) {
  cmsHPROFILE a = cmsOpenProfileFromMem(in.data(), in.size());
  cmsHPROFILE b = cmsOpenProfileFromMem(out.data(), out.size());
  cmsHTRANSFORM t = cmsCreateTransform(
      a, in_format, b, out_format, intent,
      cmsFLAGS_NOCACHE | cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_BLACKPOINTCOMPENSATION);
  // Little CMS lets the profiles be closed once the transform has been created; only the transform
  // is needed from here on.
  cmsCloseProfile(a);
  cmsCloseProfile(b);
  // If creation fails the row stays at -1, so the caller's comparison fails as well instead of
  // reading an empty vector.
  std::vector<float> result(pixels * out_channels, -1.0f);
  EXPECT_NE(t, nullptr);
  if (t != nullptr) {
    // The size argument counts pixels, not floats; the format constants say how many floats make
    // up a pixel.
    cmsDoTransform(t, values.data(), result.data(), pixels);
    cmsDeleteTransform(t);
  }
  return result;
}

TEST(CmsTransformTest, MatchesLittleCmsBetweenTestProfiles) {
  const std::vector<uint8_t> srgb = testing::LcmsSrgbProfile();
  const std::vector<uint8_t> adobe = testing::RgbGammaProfile(kAdobeChromaticities, 2.2, 2.2, 2.2);
  const std::vector<uint8_t> gamma18 = testing::RgbGammaProfile(kSrgbChromaticities, 1.8, 1.8, 1.8);
  const std::vector<uint8_t> grey = testing::GreyGammaProfile(2.2);
  // The cases point at the profile vectors above, which have to outlive the table.
  struct Case {
    const char* what;
    const std::vector<uint8_t>* in;
    size_t in_channels;
    const std::vector<uint8_t>* out;
    size_t out_channels;
  };
  const Case cases[] = {
      {"sRGB -> Adobe", &srgb, 3, &adobe, 3},       {"Adobe -> gamma 1.8", &adobe, 3, &gamma18, 3},
      {"gamma 1.8 -> sRGB", &gamma18, 3, &srgb, 3}, {"grey -> sRGB", &grey, 1, &srgb, 3},
      {"Adobe -> grey", &adobe, 3, &grey, 1},
  };
  constexpr size_t kPixels = 257;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Transform t(*c.in, c.in_channels, *c.out, c.out_channels, kPixels);
    ASSERT_TRUE(t.ok());
    // Makes sure the values below really come from a conversion: a skipped transform would only
    // copy the row.
    EXPECT_FALSE(t.state().skip);
    const std::vector<float> in = RandomValues(kPixels * c.in_channels, 7);
    // This test feeds the module's own input buffer, while several others pass a row of their own;
    // both ways in have to work.
    memcpy(t.In(), in.data(), in.size() * sizeof(float));
    ASSERT_TRUE(t.Run(t.In(), t.Out(), kPixels));
    // The channel count selects the grey or RGB float layout, so the reference reads the same
    // interleaved row: 257 floats for grey, 771 for RGB.
    const std::vector<float> want =
        DirectTransform(*c.in, c.in_channels == 1 ? TYPE_GRAY_FLT : TYPE_RGB_FLT, *c.out,
                        c.out_channels == 1 ? TYPE_GRAY_FLT : TYPE_RGB_FLT, HeaderIntent(*c.out),
                        in, kPixels, c.out_channels);
    for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(t.Out()[i], want[i], 1e-5) << i;
  }
}

TEST(CmsTransformTest, SrgbToLinearIsTheExactCurve) {
  // Both sides have the same primaries: the sRGB curve is applied by the
  // module and Little CMS is not needed at all.
  const std::vector<uint8_t> srgb =
      ProfileOf(VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_SRGB);
  // Only the curve differs from the first profile, which is what lets the conversion shrink to a
  // single curve step.
  const std::vector<uint8_t> linear =
      ProfileOf(VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_LINEAR);
  constexpr size_t kPixels = 100;
  Transform t(srgb, 3, linear, 3, kPixels);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.state().pre_step, CMS_STEP_SRGB);
  // The profiles are not equal, yet skip is set: once the sRGB curve has run as the pre step, both
  // sides are the same linear colour.
  EXPECT_TRUE(t.state().skip);
  const std::vector<float> in = RandomValues(kPixels * 3, 3);
  // The input is the caller's own row, not the module's buffer.
  ASSERT_TRUE(t.Run(in.data(), t.Out(), kPixels));
  for (size_t i = 0; i < in.size(); ++i) {
    const double x = in[i];
    // The two-piece sRGB decoding curve. For example, 0.04045 / 12.92 gives about 0.00313 on the
    // linear piece, and 0.5 gives (0.555 / 1.055)^2.4, about 0.214.
    const double want = x <= 0.04045 ? x / 12.92 : pow((x + 0.055) / 1.055, 2.4);
    ASSERT_NEAR(t.Out()[i], want, 1e-6) << i;
  }
  // And back.
  Transform back(linear, 3, srgb, 3, kPixels);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.state().post_step, CMS_STEP_SRGB);
  std::vector<float> round(in.size());
  // Reads the first transform's output buffer directly, so `t` has to stay alive until this call
  // is done.
  ASSERT_TRUE(back.Run(t.Out(), round.data(), kPixels));
  // The round trip carries the error of both directions, and its tolerance is twice that of the
  // single pass above.
  for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(round[i], in[i], 2e-6) << i;
}

TEST(CmsTransformTest, IdenticalProfilesCopy) {
  const std::vector<uint8_t> adobe = testing::RgbGammaProfile(kAdobeChromaticities, 2.2, 2.2, 2.2);
  constexpr size_t kPixels = 33;
  Transform t(adobe, 3, adobe, 3, kPixels);
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(t.state().skip);
  // Out-of-range values survive the copy unchanged.
  const std::vector<float> in = RandomValues(kPixels * 3, 5, -2.0f, 3.0f);
  std::vector<float> out(in.size(), 0.0f);
  ASSERT_TRUE(t.Run(in.data(), out.data(), kPixels));
  // Exact equality holds only because no arithmetic touches the row; even a curve and its inverse
  // would disturb the last bits.
  EXPECT_EQ(out, in);
}

// The PQ decoding curve in double precision, scaled so that 1.0 stands for 10000 cd/m2. At e = 1,
// p is 1 and the quotient is 0.1640625 / 0.1640625 = 1. `e` must not be negative, since pow of a
// negative base with a fractional exponent is NaN; the caller passes the magnitude.
double PqToLinear(double e) {
  const double m1 = 0.1593017578125, m2 = 78.84375;
  const double c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
  const double p = pow(e, 1 / m2);
  // Near black p falls below c1. At e = 0 the difference is -0.8359375, and without the clamp the
  // outer pow would return NaN instead of 0.
  return pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

// The inverse HLG OETF, from a code value in 0..1 to scene light in 0..1. The pieces meet at 0.5:
// the square gives 0.25 / 3 = 1/12, and the exponential gives (4a + b) / 12, also 1/12, because b
// is 1 - 4a.
double HlgToScene(double e) {
  const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * log(4 * a);
  return e <= 0.5 ? e * e / 3 : (exp((e - c) / a) + b) / 12;
}

TEST(CmsTransformTest, PqToLinearFollowsTheIntensityTarget) {
  const std::vector<uint8_t> pq =
      ProfileOf(VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_PQ);
  const std::vector<uint8_t> linear =
      ProfileOf(VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_LINEAR);
  // Code 1.0 is 10000 cd/m2: 1.0 of a 10000-nit display, 10.0 of a 1000-nit one.
  for (float target : {10000.0f, 1000.0f}) {
    SCOPED_TRACE(target);
    Transform t(pq, 3, linear, 3, 4, target);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.state().pre_step, CMS_STEP_PQ);
    const float in[12] = {1.0f, 1.0f, 1.0f, 0.5f,  0.25f, 0.75f,
                          0.0f, 0.1f, 0.9f, -0.5f, 0.3f,  0.6f};
    ASSERT_TRUE(t.Run(in, t.Out(), 4));
    // Output 1.0 means the display's peak, so the absolute PQ scale is divided by the target: the
    // factor is 1 at 10000 and 10 at 1000.
    const double scale = 10000.0 / target;
    EXPECT_NEAR(t.Out()[0], scale, 1e-5 * scale);
    for (size_t i = 0; i < 12; ++i) {
      // Negative codes are mirrored: the curve runs on the magnitude and the sign is put back. PQ
      // 0.5 is about 92 cd/m2, so at a 1000-nit target -0.5 has to give about -0.092.
      const double want = (in[i] < 0 ? -1 : 1) * PqToLinear(fabs(in[i])) * scale;
      // The tolerance is absolute up to 1 and relative above it: a wanted value of 10 may be off
      // by 1e-4.
      ASSERT_NEAR(t.Out()[i], want, 1e-5 * std::max(1.0, fabs(want))) << i;
    }
  }
}

TEST(CmsTransformTest, HlgOotfAgainstClosedForm) {
  const std::vector<uint8_t> hlg =
      ProfileOf(VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_HLG);
  const std::vector<uint8_t> linear =
      ProfileOf(VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_LINEAR);
  // BT.2100 luminance weights.
  const double kr = 0.2627, kg = 0.6780, kb = 0.0593;
  const float in[9] = {0.5f, 0.5f, 0.5f, 0.8f, 0.3f, 0.1f, 0.2f, 0.9f, 0.6f};
  struct Case {
    float target;
    double gamma;  // system gamma of the OOTF
  };
  // At 300 nits no OOTF is applied; at 1000 nits the system gamma is 1.2.
  for (const Case& c : {Case{300.0f, 1.0}, Case{1000.0f, 1.2}}) {
    SCOPED_TRACE(c.target);
    Transform t(hlg, 3, linear, 3, 3, c.target);
    ASSERT_TRUE(t.ok());
    // Set at both targets. The flag says that exactly one side is HLG, not that the OOTF changes
    // any value.
    EXPECT_TRUE(t.state().apply_hlg_ootf);
    EXPECT_NEAR(t.state().hlg_luminances[0], kr, 1e-4);
    EXPECT_NEAR(t.state().hlg_luminances[1], kg, 1e-4);
    EXPECT_NEAR(t.state().hlg_luminances[2], kb, 1e-4);
    ASSERT_TRUE(t.Run(in, t.Out(), 3));
    for (size_t p = 0; p < 3; ++p) {
      const double r = HlgToScene(in[3 * p]), g = HlgToScene(in[3 * p + 1]),
                   b = HlgToScene(in[3 * p + 2]);
      // The weights sum to 1, so for a neutral pixel y equals the channel value itself.
      const double y = kr * r + kg * g + kb * b;
      // One gain from the pixel's luminance scales all three channels, which keeps their ratios.
      // The first pixel, code 0.5, has scene light 1/12; at 1000 nits the gain is (1/12)^0.2,
      // about 0.608, and the result about 0.0507. A gamma of 1 makes the gain 1, leaving plain
      // scene light.
      const double m = pow(y, c.gamma - 1.0);
      EXPECT_NEAR(t.Out()[3 * p + 0], r * m, 1e-5);
      EXPECT_NEAR(t.Out()[3 * p + 1], g * m, 1e-5);
      EXPECT_NEAR(t.Out()[3 * p + 2], b * m, 1e-5);
    }
  }
}

TEST(CmsTransformTest, HlgGreyUsesTheSingleChannelOotf) {
  const std::vector<uint8_t> hlg =
      ProfileOf(VOG_COLOR_SPACE_GRAY, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_HLG);
  const std::vector<uint8_t> linear =
      ProfileOf(VOG_COLOR_SPACE_GRAY, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_LINEAR);
  Transform t(hlg, 1, linear, 1, 5, 1000.0f);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.state().hlg_channels, 1u);
  EXPECT_EQ(t.state().channels_in, 1u);
  const float in[5] = {0.0f, 0.1f, 0.5f, 0.75f, 1.0f};
  ASSERT_TRUE(t.Run(in, t.Out(), 5));
  // With one channel the value is its own luminance, so the gain v^0.2 times v becomes v^1.2.
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(t.Out()[i], pow(HlgToScene(in[i]), 1.2), 1e-5);
  // And back to HLG: the inverse OOTF before the OETF.
  Transform back(linear, 1, hlg, 1, 5, 1000.0f);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.state().post_step, CMS_STEP_HLG);
  float round[5];
  ASSERT_TRUE(back.Run(t.Out(), round, 5));
  // The 0 in the row matters here: the inverse gain has a negative exponent, which is infinite at
  // black. A NaN coming back would fail this comparison.
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(round[i], in[i], 1e-5);
}

TEST(CmsTransformTest, CmykInputIsConvertedNeverCopied) {
  const std::vector<uint8_t> cmyk = testing::CmykProfile();
  const std::vector<uint8_t> srgb = testing::LcmsSrgbProfile();
  ASSERT_FALSE(cmyk.empty());
  constexpr size_t kPixels = 31;
  Transform t(cmyk, 4, srgb, 3, kPixels);
  ASSERT_TRUE(t.ok());
  // The CMYK profile parses to the default sRGB fields, like the output; the
  // rows must still go through Little CMS, four values in, three out.
  EXPECT_FALSE(t.state().skip);
  EXPECT_EQ(t.state().pre_step, CMS_STEP_NONE);
  EXPECT_EQ(t.state().channels_in, 4u);
  EXPECT_EQ(t.state().channels_out, 3u);
  const std::vector<float> inks = RandomValues(kPixels * 4, 11);
  // The inks come from the caller's own array; the thread buffer holds
  // garbage that must not be read. The output is exactly 3 values per pixel
  // (AddressSanitizer catches a 4-value copy).
  for (size_t i = 0; i < kPixels * 4; ++i) t.In()[i] = 0.5f;
  // Holds 93 floats; copying the CMYK row as it stands would write 124.
  std::vector<float> out(kPixels * 3);
  ASSERT_TRUE(t.Run(inks.data(), out.data(), kPixels));
  std::vector<float> scaled(inks.size());
  // The module takes 1 as no ink and 0 as full ink, while the Little CMS float format counts ink
  // in percent from 0 to 100. An input of 0.25 therefore becomes 75.
  for (size_t i = 0; i < inks.size(); ++i) scaled[i] = 100.0f - 100.0f * inks[i];
  const std::vector<float> want = DirectTransform(cmyk, TYPE_CMYK_FLT, srgb, TYPE_RGB_FLT,
                                                  HeaderIntent(srgb), scaled, kPixels, 3);
  for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(out[i], want[i], 1e-5) << i;

  // CMYK to a linear profile of the default fields: the CMYK side is never
  // replaced by a synthesised RGB profile.
  const std::vector<uint8_t> linear =
      ProfileOf(VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_LINEAR);
  Transform to_linear(cmyk, 4, linear, 3, kPixels);
  ASSERT_TRUE(to_linear.ok());
  EXPECT_EQ(to_linear.state().pre_step, CMS_STEP_NONE);
  EXPECT_FALSE(to_linear.state().skip);
  // Only success is checked here; the values of a CMYK conversion were compared above.
  ASSERT_TRUE(to_linear.Run(inks.data(), out.data(), kPixels));

  // CMYK cannot be an output.
  Transform to_cmyk(srgb, 3, cmyk, 4, kPixels);
  EXPECT_FALSE(to_cmyk.ok());
  // Identical profiles on both sides must not open a way round the refusal through the copy path.
  Transform cmyk_to_cmyk(cmyk, 4, cmyk, 4, kPixels);
  EXPECT_FALSE(cmyk_to_cmyk.ok());
}

TEST(CmsTransformTest, RefusedSetups) {
  const std::vector<uint8_t> srgb = testing::LcmsSrgbProfile();
  const std::vector<uint8_t> grey = testing::GreyGammaProfile(2.2);
  // Longer than the 128-byte ICC header, so there is a whole header to read, but it lacks the
  // "acsp" signature.
  const std::vector<uint8_t> junk(200, 0x41);
  const std::vector<uint8_t> empty;
  // Each of these fails during creation; under the sanitizers none leaks.
  EXPECT_FALSE(Transform(empty, 3, srgb, 3, 8).ok());
  EXPECT_FALSE(Transform(srgb, 3, empty, 3, 8).ok());
  EXPECT_FALSE(Transform(junk, 3, srgb, 3, 8).ok());
  EXPECT_FALSE(Transform(srgb, 3, junk, 3, 8).ok());
  // Channel counts that do not fit the profiles.
  EXPECT_FALSE(Transform(srgb, 1, srgb, 3, 8).ok());
  // The count is judged against each side's own profile: the output fits here, but three values
  // per pixel do not fit a grey input.
  EXPECT_FALSE(Transform(grey, 3, grey, 1, 8).ok());
  EXPECT_FALSE(Transform(srgb, 3, srgb, 4, 8).ok());
  // No threads.
  EXPECT_FALSE(Transform(srgb, 3, srgb, 3, 8, 255.0f, 0).ok());
  // An intensity target of 0 (or NaN) only matters where it divides: PQ and
  // the HLG OOTF.
  const std::vector<uint8_t> pq =
      ProfileOf(VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_PQ);
  const std::vector<uint8_t> hlg =
      ProfileOf(VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_HLG);
  // The same target of 0 is accepted here because neither side is PQ or HLG, and it is refused in
  // the next line, where PQ is the input.
  EXPECT_TRUE(Transform(srgb, 3, srgb, 3, 8, 0.0f).ok());
  EXPECT_FALSE(Transform(pq, 3, srgb, 3, 8, 0.0f).ok());
  EXPECT_FALSE(Transform(srgb, 3, hlg, 3, 8, NAN).ok());
  // Grey to colour and back are real conversions.
  EXPECT_TRUE(Transform(grey, 1, srgb, 3, 8).ok());
  EXPECT_TRUE(Transform(srgb, 3, grey, 1, 8).ok());
  // Without the record as opaque.
  VogColorProfile p;
  memset(&p, 0, sizeof(p));
  p.icc_data = srgb.data();
  p.icc_size = srgb.size();
  p.num_channels = 3;
  // The profiles themselves are usable, so the null opaque pointer is what causes the refusal.
  EXPECT_EQ(InitTransform(nullptr, 1, 8, &p, &p, 255.0f), nullptr);
  DestroyTransform(nullptr);
}

TEST(CmsTransformTest, RunChecksItsArguments) {
  const std::vector<uint8_t> pq =
      ProfileOf(VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_PQ);
  const std::vector<uint8_t> linear =
      ProfileOf(VOG_COLOR_SPACE_RGB, VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_LINEAR);
  Transform t(linear, 3, pq, 3, 8, 1000.0f, 2);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.state().post_step, CMS_STEP_PQ);
  // Zero pixels with a PQ post step write nothing.
  float out[24];
  // A marker value that shows any write to the row.
  for (float& v : out) v = 123.0f;
  ASSERT_TRUE(t.Run(t.In(), out, 0));
  for (float v : out) EXPECT_EQ(v, 123.0f);
  // Beyond the thread count or the row width: refused.
  EXPECT_FALSE(t.Run(t.In(), out, 9));
  // Two threads were asked for, so 0 and 1 are valid and 2 is the first index out of range.
  EXPECT_FALSE(t.Run(t.In(), out, 1, 2));
  EXPECT_EQ(t.In(2), nullptr);
  // Each thread has its own 128-byte aligned buffers, a padded row apart.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t.In(0)) % 128, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t.Out(0)) % 128, 0u);
  // The difference counts floats. A row is 8 pixels of 3 floats, 96 bytes, which is padded to 128
  // bytes or 32 floats so that the second thread's row is aligned too.
  EXPECT_EQ(t.In(1) - t.In(0), 32);
}

TEST(CmsTransformTest, ThreadsRunConcurrently) {
  const std::vector<uint8_t> srgb = testing::LcmsSrgbProfile();
  const std::vector<uint8_t> adobe = testing::RgbGammaProfile(kAdobeChromaticities, 2.2, 2.2, 2.2);
  constexpr size_t kPixels = 64, kThreads = 4;
  // All threads share this one state; they are kept apart only by the thread index, which selects
  // each one's buffers.
  Transform t(srgb, 3, adobe, 3, kPixels, 255.0f, kThreads);
  ASSERT_TRUE(t.ok());
  const std::vector<float> in = RandomValues(kPixels * 3, 9);
  std::vector<float> single(in.size());
  // The reference row is made before any thread starts, so nothing can disturb it.
  ASSERT_TRUE(t.Run(in.data(), single.data(), kPixels));
  std::vector<std::thread> threads;
  // Not vector<bool>: that packs its elements into shared words, and threads writing neighbouring
  // elements would race.
  std::vector<int> same(kThreads, 0);
  for (size_t i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, i] {
      bool all = true;
      for (int round = 0; round < 20; ++round) {
        memcpy(t.In(i), in.data(), in.size() * sizeof(float));
        // The comparison is bitwise, as the same input through the same transform has to give the
        // same bits. After a first mismatch the short circuit stops further runs but keeps the
        // result false.
        all = all && t.Run(t.In(i), t.Out(i), kPixels) &&
              memcmp(t.Out(i), single.data(), single.size() * sizeof(float)) == 0;
      }
      same[i] = all;
    });
  }
  // Joining makes the writes to `same` visible here, and it has to happen before the vectors and
  // the transform go out of scope.
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < kThreads; ++i) EXPECT_TRUE(same[i]) << i;
}

TEST(CmsTransformTest, TransformOutlivesTheThreadThatMadeIt) {
  const std::vector<uint8_t> srgb = testing::LcmsSrgbProfile();
  const std::vector<uint8_t> adobe = testing::RgbGammaProfile(kAdobeChromaticities, 2.2, 2.2, 2.2);
  // The public record is used directly because creation has to happen on another thread than use
  // and destruction.
  const VogCmsInterface* cms = VogGetDefaultCms();
  VogColorProfile in, out;
  memset(&in, 0, sizeof(in));
  memset(&out, 0, sizeof(out));
  in.icc_data = srgb.data();
  in.icc_size = srgb.size();
  in.num_channels = 3;
  out.icc_data = adobe.data();
  out.icc_size = adobe.size();
  out.num_channels = 3;
  void* state = nullptr;
  // The join ends the creating thread, along with its thread-local objects, before the state is
  // first used.
  std::thread([&] {
    state = cms->init_transform(cms->init_opaque, 1, 4, &in, &out, 255.0f);
  }).join();
  ASSERT_NE(state, nullptr);
  float* buffer = cms->get_input_buffer(state, 0);
  for (size_t i = 0; i < 12; ++i) buffer[i] = 0.1f * i;
  // Not an ASSERT: a failure must still reach destroy_transform below, or the state would leak.
  EXPECT_TRUE(cms->run_transform(state, 0, buffer, cms->get_output_buffer(state, 0), 4));
  cms->destroy_transform(state);
}

TEST(CmsTransformTest, PrimaryLuminancesAndMatrixInverse) {
  VogColorEncoding c;
  memset(&c, 0, sizeof(c));
  c.white_point_xy[0] = 0.3127;
  c.white_point_xy[1] = 0.329;
  // The x, y pairs of red, green and blue in that order, so green starts at index 2 and blue at 4.
  const double srgb[6] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
  memcpy(c.primaries_red_xy, srgb, 2 * sizeof(double));
  memcpy(c.primaries_green_xy, srgb + 2, 2 * sizeof(double));
  memcpy(c.primaries_blue_xy, srgb + 4, 2 * sizeof(double));
  float lum[3];
  ASSERT_TRUE(ComputePrimaryLuminances(c, lum).ok());
  // The Rec. 709 luma weights.
  EXPECT_NEAR(lum[0], 0.2126, 1e-4);
  EXPECT_NEAR(lum[1], 0.7152, 1e-4);
  EXPECT_NEAR(lum[2], 0.0722, 1e-4);
  // Turning the white point's xy into XYZ divides by y, so a y of 0 has to be reported as an
  // error.
  c.white_point_xy[1] = 0.0;
  EXPECT_FALSE(ComputePrimaryLuminances(c, lum).ok());

  // The matrix is not symmetric, so a mixed-up row and column order shows: the off-diagonal 1 at
  // the lower left must become -0.5 in the same place, not at the upper right.
  double m[9] = {2, 0, 0, 0, 4, 0, 1, 0, 1};
  ASSERT_TRUE(InvertDoubleMatrix3(m).ok());
  const double want[9] = {0.5, 0, 0, 0, 0.25, 0, -0.5, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(m[i], want[i]);
  // The second row is twice the first, so the determinant is 0 and below the limit.
  double singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
  const double copy[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
  EXPECT_FALSE(InvertDoubleMatrix3(singular).ok());
  // Compares bytes to show that a failed inversion has not left a partly written matrix behind.
  EXPECT_EQ(memcmp(singular, copy, sizeof(copy)), 0);
}

}  // namespace
}  // namespace vog
