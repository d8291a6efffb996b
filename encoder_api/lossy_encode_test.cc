// SPDX-License-Identifier: BSD-3-Clause
// Lossy (VarDCT) encoding through the public interface: every effort and a
// range of distances on small synthetic pictures decode through our decoder
// to images whose error stays within a bound per distance and grows with
// the distance; the bytes do not depend on the thread count; odd input
// fails cleanly or encodes to a defined image.
#include <vog/encode.h>
#include <vog/thread_parallel_runner.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "testing/lossy_encode_helpers.h"

namespace vog {
namespace testing {
namespace {

constexpr float kDistances[] = {0.1f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 25.0f};

// The least PSNR (dB, 8-bit sRGB) of the 48 × 40 photo at each distance of
// kDistances, for every effort. Measured on the photo, whose saturated disc
// and texture cost most at the fastest tiers (fixed quant field, 8×8 DCTs
// only), and set about 1 dB below the lowest effort's value.
constexpr double kPhotoPsnrBound[] = {37.5, 30.0, 27.5, 25.0, 24.0, 22.5, 20.0};

struct Encoded {
  std::vector<uint8_t> file;
  std::vector<uint8_t> decoded;
};

Encoded EncodeAndDecode(const LossyRequest& request) {
  Encoded out;
  if (!EncodeLossy(request, &out.file)) return out;
  out.decoded = DecodeToBytes(out.file, request.channels);
  EXPECT_EQ(out.decoded.size(), request.pixels.size()) << "the file decodes";
  return out;
}

LossyRequest PhotoRequest(uint32_t xsize, uint32_t ysize, int effort, float distance) {
  LossyRequest request;
  request.xsize = xsize;
  request.ysize = ysize;
  request.pixels = MakePicture(Picture::kPhoto, xsize, ysize, 3);
  request.effort = effort;
  request.distance = distance;
  return request;
}

// Encodes the photo at every distance of kDistances with `effort`: each
// decodes within its bound, and the error only grows with the distance.
void ExpectEveryDistanceWithinItsBound(int effort) {
  double previous = 99;
  for (size_t i = 0; i < sizeof(kDistances) / sizeof(kDistances[0]); ++i) {
    SCOPED_TRACE(::testing::Message() << "effort " << effort << " distance " << kDistances[i]);
    const LossyRequest request = PhotoRequest(48, 40, effort, kDistances[i]);
    const Encoded e = EncodeAndDecode(request);
    const double psnr = Psnr(request.pixels, e.decoded, 3, 3);
    EXPECT_GE(psnr, kPhotoPsnrBound[i]);
    // Within noise.
    EXPECT_LE(psnr, previous + 0.5);
    previous = psnr;
    // The colour of every block survives at the distances meant to look
    // alike (the DC is coded near-losslessly there).
    if (kDistances[i] <= 2.0f) {
      EXPECT_GE(BlockMeanPsnr(request.pixels, e.decoded, 48, 40, 3, 3), 36.0);
    }
  }
}

// Efforts 1 to 10 choose the tools by speed tier (10 − effort): up to
// effort 4 a fixed quant field and 8×8 DCTs only, from effort 5 the adaptive
// quant field with transform choice and chroma from luma, from effort 7 the
// full search. Every effort runs every distance, a few efforts per test to
// keep each short.
class LossyEffortTest : public ::testing::TestWithParam<int> {};

TEST_P(LossyEffortTest, EveryDistanceStaysWithinItsBound) {
  ExpectEveryDistanceWithinItsBound(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Efforts, LossyEffortTest, ::testing::Range(1, 11));

TEST(LossyQualityTest, SizesAndPictures) {
  struct Case {
    Picture picture;
    uint32_t xsize, ysize;
    int effort;
    float distance;
    // Why: a bound the picture meets with room at every tier of the row.
    double min_psnr;
  };
  const Case cases[] = {
      // One pixel: one block, one group; the flat block is coded by its DC.
      {Picture::kFlat, 1, 1, 7, 1.0f, 45},
      {Picture::kPhoto, 1, 1, 3, 1.0f, 35},
      // Blocks cut by the frame edge in both directions. Smoothed at effort
      // 7: the decoder's smoothing repeats the frame's last column and row,
      // where the encoder sharpened its padding (30.0 dB measured).
      {Picture::kGradient, 7, 13, 7, 1.0f, 29},
      {Picture::kGradient, 7, 13, 2, 0.5f, 30},
      // Two group columns, the second one pixel wide; several DC classes.
      {Picture::kPhoto, 257, 129, 7, 1.0f, 33},
      {Picture::kPhoto, 257, 129, 3, 2.0f, 30},
      // Four groups of sharp edges.
      {Picture::kEdges, 300, 260, 5, 1.0f, 30},
      // A flat picture at any distance is near exact.
      {Picture::kFlat, 64, 64, 9, 8.0f, 40},
      // Noise masks itself: the bound is low, but the file must decode.
      {Picture::kNoise, 64, 64, 7, 1.0f, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.xsize << "x" << c.ysize << " picture "
                                      << static_cast<int>(c.picture) << " effort " << c.effort);
    LossyRequest request;
    request.xsize = c.xsize;
    request.ysize = c.ysize;
    request.pixels = MakePicture(c.picture, c.xsize, c.ysize, 3);
    request.effort = c.effort;
    request.distance = c.distance;
    const Encoded e = EncodeAndDecode(request);
    EXPECT_GE(Psnr(request.pixels, e.decoded, 3, 3), c.min_psnr);
  }
}

// The perceptual metric scores nothing below 8 pixels a side, so the
// quant-field refinement of efforts 8 to 10 has nothing to go by on such
// pictures: they keep the field they start with and come out as well as at
// effort 7 at distances 1 and 3, the file at 3 the smaller (a field driven
// to its coarsest bound gave 23 dB against 38.5 at effort 7 on 300 x 7, and
// a larger file at distance 3 than at 1).
TEST(LossyQualityTest, PicturesTooSmallForTheMetric) {
  struct Size {
    uint32_t xsize, ysize;
  };
  for (const Size size : {Size{300, 7}, Size{7, 300}}) {
    SCOPED_TRACE(::testing::Message() << size.xsize << "x" << size.ysize);
    double plain_psnr[2];
    for (size_t d = 0; d < 2; ++d) {
      const LossyRequest plain = PhotoRequest(size.xsize, size.ysize, 7, d == 0 ? 1.0f : 3.0f);
      plain_psnr[d] = Psnr(plain.pixels, EncodeAndDecode(plain).decoded, 3, 3);
    }
    for (const int effort : {8, 9, 10}) {
      SCOPED_TRACE(effort);
      size_t closest_size = 0;
      for (size_t d = 0; d < 2; ++d) {
        const LossyRequest request =
            PhotoRequest(size.xsize, size.ysize, effort, d == 0 ? 1.0f : 3.0f);
        const Encoded e = EncodeAndDecode(request);
        EXPECT_GT(Psnr(request.pixels, e.decoded, 3, 3), plain_psnr[d] - 1.0) << d;
        if (d == 0) {
          closest_size = e.file.size();
        } else {
          EXPECT_LT(e.file.size(), closest_size);
        }
      }
    }
  }
}

// The candidate search of effort 11 is for lossless frames: a lossy frame
// at effort 11 is the frame of effort 10.
TEST(LossyQualityTest, EffortElevenIsEffortTen) {
  LossyRequest request = PhotoRequest(48, 40, 10, 1.0f);
  request.expert = true;
  std::vector<uint8_t> ten, eleven;
  ASSERT_TRUE(EncodeLossy(request, &ten));
  request.effort = 11;
  ASSERT_TRUE(EncodeLossy(request, &eleven));
  EXPECT_EQ(eleven, ten);
}

TEST(LossyDeterminismTest, OneAndEightThreadsGiveTheSameBytes) {
  void* pool = VogThreadParallelRunnerCreate(nullptr, 8);
  ASSERT_NE(pool, nullptr);
  for (int effort : {3, 7}) {
    SCOPED_TRACE(effort);
    LossyRequest request = PhotoRequest(300, 260, effort, 1.5f);
    std::vector<uint8_t> inline_file, threaded_file;
    ASSERT_TRUE(EncodeLossy(request, &inline_file));
    request.runner = VogThreadParallelRunner;
    request.runner_opaque = pool;
    ASSERT_TRUE(EncodeLossy(request, &threaded_file));
    EXPECT_EQ(inline_file, threaded_file);
  }
  VogThreadParallelRunnerDestroy(pool);
}

// A frame wider than 2048 pixels is encoded one DC group at a time (two
// chunks here), its codes growing chunk by chunk, unless buffering is off:
// both files decode to the same quality.
TEST(LossyChunkedTest, ChunkedFramesDecodeAsWellAsWholeOnes) {
  for (int64_t passes : {1, 2}) {
    SCOPED_TRACE(passes);
    LossyRequest request = PhotoRequest(2200, 40, 7, 1.0f);
    if (passes == 2) request.options.push_back({VOG_OPTION_TWO_PASS_AC, 1});
    const Encoded chunked = EncodeAndDecode(request);
    request.options.push_back({VOG_OPTION_BUFFERING, 0});
    const Encoded whole = EncodeAndDecode(request);
    EXPECT_NE(chunked.file, whole.file) << "the chunked path was taken";
    const double chunked_psnr = Psnr(request.pixels, chunked.decoded, 3, 3);
    const double whole_psnr = Psnr(request.pixels, whole.decoded, 3, 3);
    EXPECT_GE(chunked_psnr, 33.0);
    EXPECT_NEAR(chunked_psnr, whole_psnr, 1.0);
    // The histograms of each chunk cost a little (about a tenth of this
    // small frame).
    EXPECT_LT(chunked.file.size(), whole.file.size() * 6 / 5);
  }
}

// Closes the input of `enc`, encodes its frame and decodes the file to
// float samples of `channels` channels; empty when either step fails or the
// file holds other than one frame.
std::vector<float> EncodeAndDecodeFloats(VogEncoder* enc, uint32_t channels) {
  VogEncoderCloseInput(enc);
  std::vector<uint8_t> file;
  EXPECT_EQ(PullAll(enc, &file), VOG_ENCODER_SUCCESS);
  PixelDecodeOptions options;
  options.format = {channels, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  const PixelDecodeResult result = DecodePixels(file, options);
  if (result.events.empty() || result.events.back() != VOG_DECODER_OK ||
      result.frames.size() != 1) {
    return {};
  }
  const std::vector<uint8_t>& bytes = result.frames[0].pixels;
  std::vector<float> decoded(bytes.size() / sizeof(float));
  memcpy(decoded.data(), bytes.data(), decoded.size() * sizeof(float));
  return decoded;
}

// Float samples that are not numbers, or infinite, reach the XYB conversion
// and every float-to-integer step of the encoder: the frame encodes to a
// file that decodes, with the finite pixels close to their input.
TEST(LossyInputTest, NonFiniteFloatSamplesEncodeToADefinedImage) {
  const uint32_t xsize = 40, ysize = 24;
  std::vector<float> samples(size_t{xsize} * ysize * 3);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f + 0.5f * ((i / 3) % 7) / 7.0f;
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 3e38f, -3e38f};
  for (size_t i = 0; i < 5; ++i) samples[3 * (5 + 41 * i) + i % 3] = specials[i];
  EncoderPtr enc = NewEncoder();
  VogBasicInfo info = BasicInfo(xsize, ysize);
  info.bits_per_sample = 32;
  info.exponent_bits_per_sample = 8;
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  const VogPixelFormat format = {3, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  ASSERT_EQ(VogEncoderAddImageFrame(settings, &format, samples.data(), samples.size() * 4),
            VOG_ENCODER_SUCCESS);
  const std::vector<float> decoded = EncodeAndDecodeFloats(enc.get(), 3);
  ASSERT_EQ(decoded.size(), samples.size());
  // Far from the special samples the picture is kept.
  const size_t far = 3 * (size_t{20} * xsize + 30);
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_TRUE(std::isfinite(decoded[far + c]));
    EXPECT_NEAR(decoded[far + c], samples[far + c], 0.1f);
  }
}

// The half-float bit pattern of `v`, a multiple of 2^-10 in [0, 1] (exact).
uint16_t ExactHalf(float v) {
  if (v == 0.0f) return 0;
  int exponent;
  const float mantissa = frexpf(v, &exponent);  // v = mantissa * 2^exponent
  const uint32_t fraction = static_cast<uint32_t>(ldexpf(mantissa * 2.0f - 1.0f, 10));
  return static_cast<uint16_t>((static_cast<uint32_t>(exponent - 1 + 15) << 10) | fraction);
}

// Float pictures (alpha included) in every lossy mode: VarDCT, modular in
// XYB, with DC frames, and at distance 20, where the extra channels are
// downsampled by 2 along with the colour; and in their own colours, where
// modular frames code the samples' bit patterns, with DC frames and with
// gaborish. Each encodes to a file whose pixels, read back as floats, stay
// close to the input: modular coding of XYB converts the float colour like
// any other, and float samples that averaging or sharpening moved off their
// format's values are rounded back to them.
TEST(LossyInputTest, FloatPicturesEncodeInEveryLossyMode) {
  struct Case {
    const char* what;
    VogDataType type;
    int64_t modular;
    int64_t progressive_dc;
    float distance;
    bool own_colours;
    int64_t gaborish;
    // Largest mean error of the colour, in 8-bit steps; largest error of
    // the alpha.
    double colour_error, alpha_error;
  };
  const Case kCases[] = {
      // Bounds about 1.5 times the errors measured (1.8, 3.7, 3.7, 2.0,
      // 7.9, 21.7, 6.6, 2.6 and 8.6 steps); the alpha, coded exactly at
      // full size, comes back exactly, and at half size within 0.004 of the
      // ramp. In their own colours, the modular DC frame and the sharpened
      // modular frame quantise the samples' bit patterns, which costs more
      // than quantising the values.
      {"half floats, VarDCT", VOG_DATA_TYPE_FLOAT16, 0, -1, 1.0f, false, -1, 3, 0},
      {"half floats, modular XYB", VOG_DATA_TYPE_FLOAT16, 1, -1, 1.0f, false, -1, 5.5, 0},
      {"single floats, modular XYB", VOG_DATA_TYPE_FLOAT32, 1, -1, 1.0f, false, -1, 5.5, 0},
      {"half floats, DC frames", VOG_DATA_TYPE_FLOAT16, 0, 1, 1.0f, false, -1, 3, 0},
      {"half floats, distance 20", VOG_DATA_TYPE_FLOAT16, -1, -1, 20.0f, false, -1, 12, 0.01},
      {"half floats, modular at distance 20", VOG_DATA_TYPE_FLOAT16, 1, -1, 20.0f, false, -1, 32,
       0.01},
      {"own colours, DC frame", VOG_DATA_TYPE_FLOAT16, 0, 1, 1.0f, true, -1, 10, 0},
      {"own colours, two DC levels", VOG_DATA_TYPE_FLOAT16, 0, 2, 1.0f, true, -1, 4, 0},
      {"own colours, modular gaborish", VOG_DATA_TYPE_FLOAT16, 1, -1, 1.0f, true, 1, 13, 0},
  };
  const uint32_t xsize = 48, ysize = 40;
  // Smooth colour; alpha a ramp of values that need every mantissa bit of
  // a half float, so that their averages fall between its values.
  std::vector<float> samples(size_t{xsize} * ysize * 4);
  for (uint32_t y = 0; y < ysize; ++y) {
    for (uint32_t x = 0; x < xsize; ++x) {
      float* p = &samples[(size_t{y} * xsize + x) * 4];
      p[0] = roundf(1024 * (0.5f + 0.3f * sinf(x / 9.0f) * cosf(y / 7.0f))) / 1024;
      p[1] = roundf(1024 * (0.4f + 0.25f * cosf((x + 2.0f * y) / 11.0f))) / 1024;
      p[2] = roundf(1024 * (0.45f + 0.2f * sinf((x - y) / 13.0f))) / 1024;
      p[3] = (513.0f + 5 * x + 3 * y) / 1024;
    }
  }
  std::vector<uint16_t> halves(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) halves[i] = ExactHalf(samples[i]);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EncoderPtr enc = NewEncoder();
    VogBasicInfo info = BasicInfo(xsize, ysize);
    const bool half = c.type == VOG_DATA_TYPE_FLOAT16;
    info.bits_per_sample = half ? 16 : 32;
    info.exponent_bits_per_sample = half ? 5 : 8;
    // Half-float alpha with either colour type: a 32-bit extra channel
    // leaves lossy modular frames no room for the squeeze.
    info.num_extra_channels = 1;
    info.alpha_bits = 16;
    info.alpha_exponent_bits = 5;
    info.uses_stored_profile = c.own_colours;
    ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
    VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
    ASSERT_EQ(VogEncoderSetFrameDistance(settings, c.distance), VOG_ENCODER_SUCCESS);
    ASSERT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_MODULAR, c.modular),
              VOG_ENCODER_SUCCESS);
    ASSERT_EQ(
        VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_PROGRESSIVE_DC, c.progressive_dc),
        VOG_ENCODER_SUCCESS);
    ASSERT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_GABORISH, c.gaborish),
              VOG_ENCODER_SUCCESS);
    const VogPixelFormat format = {4, c.type, VOG_ENDIAN_NATIVE, 0};
    const void* buffer = half ? static_cast<const void*>(halves.data()) : samples.data();
    const size_t size = samples.size() * (half ? 2 : 4);
    ASSERT_EQ(VogEncoderAddImageFrame(settings, &format, buffer, size), VOG_ENCODER_SUCCESS);
    const std::vector<float> decoded = EncodeAndDecodeFloats(enc.get(), 4);
    ASSERT_EQ(decoded.size(), samples.size());
    double colour_error = 0, alpha_error = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      const double e = fabs(decoded[i] - samples[i]);
      if (i % 4 == 3) {
        alpha_error = std::max(alpha_error, e);
      } else {
        colour_error += e * 255;
      }
    }
    EXPECT_LE(colour_error / (samples.size() / 4 * 3), c.colour_error);
    EXPECT_LE(alpha_error, c.alpha_error);
  }
}

TEST(LossyInputTest, DistancesOutOfRangeAreRefusedAtTheSetter) {
  EncoderPtr enc = NewEncoder();
  const VogBasicInfo info = BasicInfo(8, 8);
  ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  for (float d : {-0.5f, 25.5f, std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(VogEncoderSetFrameDistance(settings, d), VOG_ENCODER_ERROR);
    EXPECT_EQ(VogEncoderGetError(enc.get()), VOG_ENCODER_ERROR_API_USAGE);
  }
  // A quality that is not a number gives no distance the setter accepts.
  EXPECT_EQ(VogEncoderSetFrameDistance(
                settings, VogEncoderDistanceFromQuality(std::numeric_limits<float>::quiet_NaN())),
            VOG_ENCODER_ERROR);
}

TEST(LossyInputTest, ZeroSizesAreRefused) {
  EncoderPtr enc = NewEncoder();
  for (const VogBasicInfo& info : {BasicInfo(0, 8), BasicInfo(8, 0)}) {
    EXPECT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_ERROR);
  }
}

}  // namespace
}  // namespace testing
}  // namespace vog
