// SPDX-License-Identifier: BSD-3-Clause
// Output colour through the public interface: an image stored in its own
// (not XYB) encoding converted to other encodings and to an ICC profile
// through the default colour-management module, judged by Little CMS with
// profiles it builds itself; refusals without a module or between grey and
// colour.
#include <lcms2.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>
#include <vog/cms.h>
#include <vog/decode.h>
#include <vog/thread_parallel_runner.h>

#include "core/colour_encoding.h"
#include "testing/pixel_decode.h"
#include "testing/test_codestream.h"

namespace vog {
namespace {

using testing::Bytes;
using testing::DecodePixels;
using testing::PixelDecodeOptions;
using testing::PixelDecodeResult;
using testing::TestFrame;
using testing::TestImageShape;

// With these sizes a decoded frame holds 150 × 140 = 21000 pixels, so the interleaved RGB vectors
// compared below have 63000 floats.
constexpr uint32_t kXsize = 150;
constexpr uint32_t kYsize = 140;

// An sRGB image of random samples in 2 × 2 groups, and what it holds.
struct SrgbImage {
  // The frame header is made from the metadata, and the codestream from both the metadata and the
  // frame, so the three must be built in this order. The fixed seed belongs to the frame options;
  // another seed would change which pixels lie in range.
  SrgbImage() {
    TestImageShape shape;
    shape.xsize = kXsize;
    shape.ysize = kYsize;
    shape.bits = 12;
    metadata = testing::TestMetadata(shape);
    testing::TestFrameOptions options;
    options.seed = 9;
    // A constructor cannot return a failure, so it is kept here; the tests assert `ok` before they
    // use the samples or the codestream.
    ok = testing::MakeModularTestFrame(testing::TestFrameHeader(&metadata), options, &frame);
    codestream = testing::TestCodestream(&metadata, {&frame});
  }
  // The samples interleaved, as Little CMS takes them.
  std::vector<float> Interleaved() const {
    // `frame.expected` holds one plane per channel, so sample i of plane c moves to 3 * i + c:
    // pixel 2 of channel 1 lands at index 7.
    std::vector<float> out(kXsize * kYsize * 3);
    for (size_t i = 0; i < kXsize * kYsize; ++i) {
      for (size_t c = 0; c < 3; ++c) out[3 * i + c] = frame.expected[c][i];
    }
    return out;
  }
  bool ok = false;
  CodestreamMetadata metadata;
  TestFrame frame;
  Bytes codestream;
};

// Reads the decoder's byte buffer as floats by copying, which avoids aliasing a byte array through
// a float pointer. The bytes must be in native order, as RgbFloat asks. A full frame of 252000
// bytes gives 63000 floats.
std::vector<float> AsFloats(const Bytes& bytes) {
  std::vector<float> out(bytes.size() / 4);
  memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// Little CMS's own description of a target: D65, three primaries, one
// curve for all channels.
struct Target {
  const char* name;
  // What the decoder is asked for. `primaries` and `curve` describe the same colour space to
  // Little CMS, so a change to one side needs the matching change to the other, or the comparison
  // measures two different targets.
  VogColorEncoding encoding;
  cmsCIExyYTRIPLE primaries;
  // Returns a new tone curve from code value to linear light; the caller frees it.
  cmsToneCurve* (*curve)();
};

// Parametric type 4 takes its parameters as g, a, b, c, d: (aX + b)^g from d upwards and cX below
// it. At the join, 0.04045 / 12.92 and the power branch both give about 0.0031, so the curve has
// no visible step there.
cmsToneCurve* SrgbCurve() {
  const double params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(nullptr, 4, params);
}
cmsToneCurve* LinearCurve() { return cmsBuildGamma(nullptr, 1.0); }
// Decodes with exponent 2.2, while the matching VogColorEncoding states the inverse exponent, 1 /
// 2.2.
cmsToneCurve* Gamma22Curve() { return cmsBuildGamma(nullptr, 2.2); }
cmsToneCurve* Bt709Curve() {
  // Inverse of 1.099 L^0.45 − 0.099 above 0.018, 4.5 L below.
  const double params[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
  // The join is given as a code value: 4.5 × 0.018 = 0.081. Below it the curve divides by 4.5,
  // which brings 0.081 back to 0.018.
  return cmsBuildParametricToneCurve(nullptr, 4, params);
}

constexpr cmsCIExyYTRIPLE kSrgbPrimaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
constexpr cmsCIExyYTRIPLE kP3Primaries = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
constexpr cmsCIExyYTRIPLE k2100Primaries = {
    {0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};

// Fields not set here stay zero. `gamma` matters for the gamma transfer function only, so the
// other callers leave it out. The relative intent matches the one given to the Little CMS
// transforms, which keeps both sides comparable.
VogColorEncoding Encoding(VogPrimaries primaries, VogTransferFunction transfer,
                          double gamma = 0.0) {
  VogColorEncoding e = {};
  e.color_space = VOG_COLOR_SPACE_RGB;
  e.white_point = VOG_WHITE_POINT_D65;
  e.primaries = primaries;
  e.transfer_function = transfer;
  e.gamma = gamma;
  e.rendering_intent = VOG_RENDERING_INTENT_RELATIVE;
  return e;
}

// The caller closes the returned profile. One curve serves all three channels and is freed once,
// which is allowed because the profile keeps its own copies.
cmsHPROFILE LittleCmsProfile(const Target& t) {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  cmsToneCurve* curve = t.curve();
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &t.primaries, curves);
  cmsFreeToneCurve(curve);
  return profile;
}

// Gives the reference result: the stored samples, taken as sRGB, converted to the profile `to`,
// which stays owned by the caller. The input is interleaved RGB, so the pixel count is a third of
// the vector's size.
std::vector<float> LittleCmsFromSrgb(cmsHPROFILE to, const std::vector<float>& pixels) {
  cmsHPROFILE from = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform = cmsCreateTransform(from, TYPE_RGB_FLT, to, TYPE_RGB_FLT,
                                               INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  std::vector<float> out(pixels.size());
  if (transform != nullptr) {
    cmsDoTransform(transform, pixels.data(), out.data(),
                   static_cast<cmsUInt32Number>(pixels.size() / 3));
    cmsDeleteTransform(transform);
  } else {
    // ASSERT macros need a function returning void, so the failure is recorded and a vector of
    // zeros of the full size is returned.
    ADD_FAILURE() << "no Little CMS transform";
  }
  cmsCloseProfile(from);
  return out;
}

// A size mismatch returns infinity, so an upper bound on the difference fails when a decode gave
// too few pixels. Two empty vectors give 0, which is why the tests first assert how many pixels
// are in range.
float MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return INFINITY;
  float worst = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, fabsf(a[i] - b[i]));
  return worst;
}

// The pixels (interleaved RGB) whose stored samples all lie in [0, 1]: the
// random test samples also reach outside, where colour conversions of
// different modules may clip differently.
std::vector<size_t> InRangePixels(const std::vector<float>& stored) {
  std::vector<size_t> pixels;
  for (size_t i = 0; i < stored.size() / 3; ++i) {
    // One channel outside the range drops the whole pixel, since a change of primaries mixes the
    // channels: {0.5, 1.2, 0.1} would carry its 1.2 into all three outputs.
    bool in = true;
    for (size_t c = 0; c < 3; ++c) {
      in = in && stored[3 * i + c] >= 0.0f && stored[3 * i + c] <= 1.0f;
    }
    if (in) pixels.push_back(i);
  }
  return pixels;
}

// Picks whole pixels out of interleaved samples. `pixels` must ascend, as InRangePixels leaves it,
// because only its last index is checked against the size.
std::vector<float> Select(const std::vector<float>& all, const std::vector<size_t>& pixels) {
  std::vector<float> out;
  // For pixels {0, 2} at least 9 samples are needed, and samples 0 to 2 and 6 to 8 are taken. A
  // shorter input gives an empty result instead of a read past its end.
  if (all.size() < 3 * (pixels.empty() ? 0 : pixels.back() + 1)) return out;
  for (size_t i : pixels) out.insert(out.end(), all.begin() + 3 * i, all.begin() + 3 * i + 3);
  return out;
}

// Three interleaved native-endian floats per pixel, the layout that AsFloats and the Little CMS
// buffers share. Tests that must run without a colour-management module clear `cms` afterwards.
PixelDecodeOptions RgbFloat() {
  PixelDecodeOptions options;
  options.format = {3, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  options.cms = VogGetDefaultCms();
  return options;
}

// For each target the stored samples go through two separate paths, the decoder with its module
// and Little CMS with a profile built from the same description, and the results are compared over
// the in-range pixels.
TEST(ColourOutputTest, AnImageInItsOwnEncodingIsConvertedThroughTheModule) {
  const SrgbImage image;
  ASSERT_TRUE(image.ok);
  const Target targets[] = {
      {"Display P3", Encoding(VOG_PRIMARIES_P3, VOG_TRANSFER_FUNCTION_SRGB), kP3Primaries,
       SrgbCurve},
      {"linear sRGB", Encoding(VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_LINEAR), kSrgbPrimaries,
       LinearCurve},
      {"BT.2100 primaries, gamma 2.2",
       Encoding(VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_GAMMA, 1.0 / 2.2), k2100Primaries,
       Gamma22Curve},
      {"sRGB primaries, BT.709 curve", Encoding(VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_709),
       kSrgbPrimaries, Bt709Curve},
  };
  const std::vector<float> samples = image.Interleaved();
  const std::vector<size_t> in_range = InRangePixels(samples);
  // Guards the comparisons below: with no pixels selected, both sides would be empty and the
  // difference 0.
  ASSERT_GT(in_range.size(), 500u);
  void* runner = VogThreadParallelRunnerCreate(nullptr, 3);
  for (const Target& t : targets) {
    cmsHPROFILE profile = LittleCmsProfile(t);
    const std::vector<float> expected = LittleCmsFromSrgb(profile, samples);
    cmsCloseProfile(profile);
    PixelDecodeOptions options = RgbFloat();
    // Starts as a failure, so the check on it also catches a callback that was never called.
    VogDecoderStatus set = VOG_DECODER_FAILED;
    options.at_colour_info = [&](VogDecoder* dec) {
      set = VogDecoderSetOutputColorProfile(dec, &t.encoding, nullptr, 0);
    };
    const PixelDecodeResult result = DecodePixels(image.codestream, options);
    EXPECT_EQ(set, VOG_DECODER_OK) << t.name;
    ASSERT_EQ(result.events.back(), VOG_DECODER_OK) << t.name;
    ASSERT_EQ(result.frames.size(), 1u);
    const std::vector<float> decoded = AsFloats(result.frames[0].pixels);
    // The bound of 2e-3 is about half of one 8-bit step (1 / 255 is about 0.0039) and leaves room
    // for rounding differences between the two conversions.
    EXPECT_LE(MaxDifference(Select(decoded, in_range), Select(expected, in_range)), 2e-3f)
        << t.name;
    // The conversion did happen: the samples moved.
    EXPECT_GT(MaxDifference(Select(decoded, in_range), Select(samples, in_range)), 0.01f)
        << t.name;
    // The same pixels on three threads.
    options.runner = VogThreadParallelRunner;
    // The runner function and its object go together. The output-profile callback is still in
    // `options`, so this decode makes the same request again.
    options.runner_opaque = runner;
    EXPECT_TRUE(DecodePixels(image.codestream, options) == result) << t.name;
  }
  VogThreadParallelRunnerDestroy(runner);
}

TEST(ColourOutputTest, AnIccOutputProfileMadeByLittleCms) {
  const SrgbImage image;
  ASSERT_TRUE(image.ok);
  // The encoding stays empty because LittleCmsProfile reads only the primaries and the curve; the
  // decoder gets this target as ICC bytes.
  const Target p3 = {"Display P3", {}, kP3Primaries, SrgbCurve};
  cmsHPROFILE profile = LittleCmsProfile(p3);
  cmsUInt32Number size = 0;
  // The call with a null buffer only reports the size; the second call writes the profile into a
  // buffer of that size.
  ASSERT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
  std::vector<uint8_t> icc(size);
  ASSERT_TRUE(cmsSaveProfileToMem(profile, icc.data(), &size));
  const std::vector<float> samples = image.Interleaved();
  const std::vector<float> expected = LittleCmsFromSrgb(profile, samples);
  cmsCloseProfile(profile);
  const std::vector<size_t> in_range = InRangePixels(samples);

  PixelDecodeOptions options = RgbFloat();
  VogDecoderStatus set = VOG_DECODER_FAILED;
  options.at_colour_info = [&](VogDecoder* dec) {
    set = VogDecoderSetOutputColorProfile(dec, nullptr, icc.data(), icc.size());
  };
  const PixelDecodeResult result = DecodePixels(image.codestream, options);
  EXPECT_EQ(set, VOG_DECODER_OK);
  ASSERT_EQ(result.events.back(), VOG_DECODER_OK);
  ASSERT_EQ(result.frames.size(), 1u);
  EXPECT_LE(MaxDifference(Select(AsFloats(result.frames[0].pixels), in_range),
                          Select(expected, in_range)),
            2e-3f);
}

TEST(ColourOutputTest, RefusedWithoutAModuleOrBetweenGreyAndColour) {
  const SrgbImage image;
  ASSERT_TRUE(image.ok);
  const std::vector<float> samples = image.Interleaved();
  // Only the colour space is changed to grey below; the remaining fields still describe sRGB.
  VogColorEncoding grey = Encoding(VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_SRGB);
  grey.color_space = VOG_COLOR_SPACE_GRAY;
  const VogColorEncoding p3 = Encoding(VOG_PRIMARIES_P3, VOG_TRANSFER_FUNCTION_SRGB);
  struct Case {
    const char* name;
    bool with_module;
    const VogColorEncoding* request;
  };
  // The grey case has a module, so its refusal comes from the channel mismatch and not from the
  // lack of a converter.
  const Case cases[] = {
      {"P3 without a module", false, &p3},
      {"grey for a colour image", true, &grey},
  };
  for (const Case& c : cases) {
    PixelDecodeOptions options = RgbFloat();
    if (!c.with_module) options.cms = nullptr;
    // Starts as OK, the opposite of the expected refusal, so a callback that never ran cannot
    // pass.
    VogDecoderStatus set = VOG_DECODER_OK;
    options.at_colour_info = [&](VogDecoder* dec) {
      set = VogDecoderSetOutputColorProfile(dec, c.request, nullptr, 0);
    };
    const PixelDecodeResult result = DecodePixels(image.codestream, options);
    // The request is refused and the image comes out as it is stored.
    EXPECT_EQ(set, VOG_DECODER_FAILED) << c.name;
    ASSERT_EQ(result.events.back(), VOG_DECODER_OK) << c.name;
    ASSERT_EQ(result.frames.size(), 1u);
    // Compares all pixels, those outside [0, 1] included, and exactly: with no conversion made,
    // even a rounding difference would count as a change.
    EXPECT_EQ(MaxDifference(AsFloats(result.frames[0].pixels), samples), 0.0f) << c.name;
  }
}

// The PQ code of a luminance relative to 10000 cd/m² (SMPTE ST 2084).
double Pq(double luminance) {
  // The input is a fraction of 10000 cd/m² and must not be negative. At 1 the quotient is 19.6875
  // / 19.6875, so the code is 1; 10 cd/m², given as 0.001, has a code of about 0.30.
  const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
  const double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
  const double p = pow(luminance, m1);
  return pow((c1 + c2 * p) / (1 + c3 * p), m2);
}

// An XYB image's outputs against its linear sRGB output: sRGB and PQ by
// their closed forms, Display P3 and an ICC profile by Little CMS.
TEST(ColourOutputTest, AnXybImageInEveryOutputEncoding) {
  TestImageShape shape;
  shape.xsize = kXsize;
  shape.ysize = kYsize;
  CodestreamMetadata metadata = testing::TestMetadata(shape);
  // The metadata flag and the frame header's colour transform both have to say XYB; the flag is
  // set before the header is made from the metadata.
  metadata.image_metadata.xyb_encoded = true;
  FrameHeader header = testing::TestFrameHeader(&metadata);
  header.colour_transform = ColourTransform::kXyb;
  testing::TestFrameOptions frame_options;
  frame_options.zero_predictor = true;
  frame_options.max_residual = 90;
  TestFrame frame;
  ASSERT_TRUE(testing::MakeModularTestFrame(header, frame_options, &frame));
  const Bytes codestream = testing::TestCodestream(&metadata, {&frame});

  // Decodes with a request given as fields, as an ICC profile, or not at all. `set` starts as OK
  // because with both arguments null no request is made.
  auto decode = [&](const VogColorEncoding* encoding, const std::vector<uint8_t>* icc) {
    PixelDecodeOptions options = RgbFloat();
    VogDecoderStatus set = VOG_DECODER_OK;
    options.at_colour_info = [&](VogDecoder* dec) {
      if (encoding != nullptr) set = VogDecoderSetOutputColorProfile(dec, encoding, nullptr, 0);
      if (icc != nullptr) {
        set = VogDecoderSetOutputColorProfile(dec, nullptr, icc->data(), icc->size());
      }
    };
    const PixelDecodeResult result = DecodePixels(codestream, options);
    EXPECT_EQ(set, VOG_DECODER_OK);
    // The empty vector makes Select return nothing, and MaxDifference then reports infinity
    // against the non-empty expectation.
    if (result.frames.size() != 1) return std::vector<float>();
    return AsFloats(result.frames[0].pixels);
  };
  const VogColorEncoding linear = Encoding(VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_LINEAR);
  // The decoder's own linear output is the base for the other outputs, so this test checks that
  // they agree with each other, not the XYB inverse itself.
  const std::vector<float> reference = decode(&linear, nullptr);
  const std::vector<size_t> in_range = InRangePixels(reference);
  ASSERT_GT(in_range.size(), 500u);
  const std::vector<float> ref = Select(reference, in_range);
  float brightest = 0.0f;
  for (float v : ref) brightest = std::max(brightest, v);
  // A nearly black image would satisfy the absolute bounds below whatever the curves did.
  EXPECT_GT(brightest, 0.05f);

  // sRGB, the image's own encoding, and PQ of sRGB primaries: closed forms
  // of the linear samples (1 is the image's 255 cd/m²).
  std::vector<float> srgb(ref.size()), pq(ref.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    const double v = ref[i];
    srgb[i] = static_cast<float>(v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1 / 2.4) - 0.055);
    // Linear 1 is 255 / 10000 = 0.0255 of the PQ range, a code of about 0.60.
    pq[i] = static_cast<float>(Pq(v * 255.0 / 10000.0));
  }
  // With no request the output is the image's own sRGB. No colour-management module result is
  // involved, so the bound is tighter than for Display P3.
  EXPECT_LE(MaxDifference(Select(decode(nullptr, nullptr), in_range), srgb), 1e-4f);
  const VogColorEncoding pq_encoding = Encoding(VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_PQ);
  EXPECT_LE(MaxDifference(Select(decode(&pq_encoding, nullptr), in_range), pq), 1e-3f);

  // Display P3 as fields and as an ICC profile, through the module.
  const Target p3 = {"Display P3", Encoding(VOG_PRIMARIES_P3, VOG_TRANSFER_FUNCTION_SRGB),
                     kP3Primaries, SrgbCurve};
  cmsHPROFILE profile = LittleCmsProfile(p3);
  cmsUInt32Number size = 0;
  ASSERT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
  std::vector<uint8_t> icc(size);
  ASSERT_TRUE(cmsSaveProfileToMem(profile, icc.data(), &size));
  const Target linear_target = {"linear sRGB", linear, kSrgbPrimaries, LinearCurve};
  cmsHPROFILE linear_profile = LittleCmsProfile(linear_target);
  // The source is a linear profile because `ref` holds linear samples; LittleCmsFromSrgb would
  // apply the sRGB curve to them.
  cmsHTRANSFORM transform = cmsCreateTransform(linear_profile, TYPE_RGB_FLT, profile, TYPE_RGB_FLT,
                                               INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  ASSERT_NE(transform, nullptr);
  std::vector<float> expected(ref.size());
  cmsDoTransform(transform, ref.data(), expected.data(),
                 static_cast<cmsUInt32Number>(ref.size() / 3));
  cmsDeleteTransform(transform);
  cmsCloseProfile(linear_profile);
  cmsCloseProfile(profile);
  EXPECT_LE(MaxDifference(Select(decode(&p3.encoding, nullptr), in_range), expected), 2e-3f);
  EXPECT_LE(MaxDifference(Select(decode(nullptr, &icc), in_range), expected), 2e-3f);
}

TEST(ColourOutputTest, PqImageToneMappedToADimmerDisplay) {
  TestImageShape shape;
  shape.xsize = kXsize;
  shape.ysize = kYsize;
  // Samples that are the coded residuals themselves, −20 … 20 of 15: many
  // bright codes within [0, 1].
  shape.bits = 4;
  CodestreamMetadata metadata = testing::TestMetadata(shape);
  metadata.image_metadata.colour_encoding =
      MakeColourEncodingPair(Primaries::k2100, TransferFunctionType::kPq)[0];
  // Puts the image's peak at the top of the PQ range, so a display target of 10 cd/m² calls for
  // strong compression.
  metadata.image_metadata.tone_mapping.intensity_target = 10000.0f;
  testing::TestFrameOptions frame_options;
  frame_options.zero_predictor = true;
  TestFrame frame;
  ASSERT_TRUE(testing::MakeModularTestFrame(testing::TestFrameHeader(&metadata), frame_options,
                                            &frame));
  const Bytes codestream = testing::TestCodestream(&metadata, {&frame});
  std::vector<float> stored(kXsize * kYsize * 3);
  for (size_t i = 0; i < kXsize * kYsize; ++i) {
    for (size_t c = 0; c < 3; ++c) stored[3 * i + c] = frame.expected[c][i];
  }
  // PQ codes mean something only within [0, 1].
  const std::vector<size_t> in_range = InRangePixels(stored);
  float brightest = 0.0f;
  for (float v : Select(stored, in_range)) brightest = std::max(brightest, v);
  // The frame reaches far above the display's peak, so the curve has work.
  const float target = 10.0f;
  // Fewer pixels qualify here than in the other tests: 16 of the 41 values from −20 to 20 lie in 0
  // … 15. If they were evenly spread, about 6% of the pixels, some 1250, would have all three
  // samples in range.
  ASSERT_GT(in_range.size(), 200u) << brightest;
  // Twice the target, 20 cd/m², is a code of about 0.36; the brightest sample must exceed it.
  ASSERT_GT(brightest, Pq(2 * target / 10000.0));

  PixelDecodeOptions options = RgbFloat();
  options.cms = nullptr;  // no conversion is needed: PQ in and out
  const PixelDecodeResult as_stored = DecodePixels(codestream, options);
  ASSERT_EQ(as_stored.events.back(), VOG_DECODER_OK);
  ASSERT_EQ(as_stored.frames.size(), 1u);
  EXPECT_EQ(MaxDifference(AsFloats(as_stored.frames[0].pixels), stored), 0.0f);

  options.desired_intensity_target = target;
  const PixelDecodeResult mapped = DecodePixels(codestream, options);
  ASSERT_EQ(mapped.events.back(), VOG_DECODER_OK);
  ASSERT_EQ(mapped.frames.size(), 1u);
  const std::vector<float> pixels = Select(AsFloats(mapped.frames[0].pixels), in_range);
  // Select returns nothing for a short frame, and the loop below would then leave the maximum at 0
  // and meet both bounds.
  ASSERT_EQ(pixels.size(), 3 * in_range.size());
  // Every sample stays within the display's peak (PQ codes are absolute),
  // and the brightest ones came down.
  float mapped_brightest = 0.0f;
  for (float v : pixels) mapped_brightest = std::max(mapped_brightest, v);
  // The target's code is about 0.30; the 1e-3 allows for rounding in the curve.
  EXPECT_LE(mapped_brightest, Pq(target / 10000.0) + 1e-3);
  EXPECT_LT(mapped_brightest, brightest - 0.05f);
  // The same pixels on three threads.
  void* runner = VogThreadParallelRunnerCreate(nullptr, 3);
  options.runner = VogThreadParallelRunner;
  options.runner_opaque = runner;
  EXPECT_TRUE(DecodePixels(codestream, options) == mapped);
  VogThreadParallelRunnerDestroy(runner);

  // Given once the colour information is known, the target still applies to
  // the frame to come; 0 given then goes back to the image's own.
  struct Late {
    // Set one after another in the same callback, so the last one is what the frame is decoded
    // with.
    std::vector<float> targets;
    const PixelDecodeResult* expected;
  };
  const Late late_cases[] = {{{target}, &mapped}, {{target, 0.0f}, &as_stored}};
  for (const Late& late : late_cases) {
    SCOPED_TRACE(late.targets.size());
    PixelDecodeOptions late_options = RgbFloat();
    late_options.cms = nullptr;
    late_options.at_colour_info = [&late](VogDecoder* dec) {
      for (float t : late.targets) {
        EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetDesiredIntensityTarget(dec, t));
      }
    };
    const PixelDecodeResult result = DecodePixels(codestream, late_options);
    ASSERT_EQ(result.frames.size(), 1u);
    // Only the frame's pixel bytes are compared, and they must be identical: setting the target
    // late has to give exactly what setting it up front gave.
    EXPECT_TRUE(result.frames[0].pixels == late.expected->frames[0].pixels);
  }
}

}  // namespace
}  // namespace vog
