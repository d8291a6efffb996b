// SPDX-License-Identifier: BSD-3-Clause
// Noise curves and the caller's splines in encoded frames: read back from
// the written file by the decoder's readers, against levels and values
// worked out by hand, and drawn by the decoder.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "core/bit_reader.h"
#include "core/fields.h"
#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/padded_bytes.h"
#include "decode/toc_reader.h"
#include "encoder_api/compression_params.h"
#include "encoder_api/encoder_test_helpers.h"
#include "encoder_api/frame_encoder.h"
#include "encoder_api/output_processor_wrapper.h"
#include "encoder_api/pixel_input.h"
#include "frame_decode/feature_readers.h"
#include "testing/codestream_reader.h"
#include "testing/feature_test_streams.h"
#include "testing/pixel_decode.h"
#include "testing/screenshot_pictures.h"
#include "testing/test_codestream.h"

namespace vog {
namespace {

using testing::Bytes;
using testing::FillSplineSet;
using testing::Heap;
using testing::TestSpline;

// Linear sRGB samples, three floats a pixel.
struct Picture {
  uint32_t xsize = 0, ysize = 0;
  std::vector<float> rgb;
  float& at(uint32_t x, uint32_t y, uint32_t c) { return rgb[(size_t{y} * xsize + x) * 3 + c]; }
};

// Grey `level` plus grey Gaussian noise of deviation `sigma` (the same
// value in all three channels), and a ramp of `slope` per pixel.
Picture GreyPicture(uint32_t xsize, uint32_t ysize, float level, float sigma, float slope) {
  Picture p;
  p.xsize = xsize;
  p.ysize = ysize;
  p.rgb.resize(size_t{xsize} * ysize * 3);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, sigma > 0.0f ? sigma : 1.0f);
  for (uint32_t y = 0; y < ysize; ++y) {
    for (uint32_t x = 0; x < xsize; ++x) {
      const float n = sigma > 0.0f ? noise(rng) : 0.0f;
      for (uint32_t c = 0; c < 3; ++c) p.at(x, y, c) = level + slope * (x + y) + n;
    }
  }
  return p;
}

// The image headers and the frame that EncodeFrame writes for `picture`
// (linear sRGB, in XYB unless the parameters ask for a modular frame in
// the picture's colours); empty when the frame is refused.
Bytes EncodeCodestream(const Picture& picture, const CompressionParams& params) {
  CodestreamMetadata metadata;
  EXPECT_TRUE(metadata.size.Set(picture.xsize, picture.ysize).ok());
  metadata.image_metadata.xyb_encoded = params.colour_transform == 0;
  metadata.image_metadata.colour_encoding = LinearColourEncodings(false);
  PixelBufferSource source;
  source.xsize = picture.xsize;
  source.ysize = picture.ysize;
  source.channels.emplace_back(Heap());
  const VogPixelFormat format = {3, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  EXPECT_TRUE(SetChannelBuffer(format, picture.rgb.data(), picture.rgb.size() * sizeof(float),
                               picture.xsize, picture.ysize, false, &source.channels[0])
                  .ok());
  OutputProcessorWrapper output(Heap());
  PaddedBytes bytes(Heap());
  EXPECT_TRUE(bytes.Resize(16).ok());
  uint8_t* next = bytes.data();
  size_t avail = bytes.size();
  EXPECT_TRUE(output.SetAvailOut(&next, &avail).ok());
  if (!EncodeFrame(Heap(), params, FrameEncodeInfo(), metadata, source, nullptr, nullptr, &output,
                   nullptr)
           .ok()) {
    return Bytes();
  }
  EXPECT_TRUE(output.FinalizePosition().ok());
  EXPECT_TRUE(output.CopyOutputToVector(&bytes, &next, &avail).ok());
  Bytes codestream = testing::TestCodestreamHeaders(&metadata);
  codestream.insert(codestream.end(), bytes.data(), bytes.data() + bytes.size());
  return codestream;
}

// What the decoder's readers find at the start of the frame's DC-global
// section.
struct ReadBack {
  CodestreamMetadata metadata;
  std::unique_ptr<FrameHeader> header;
  size_t num_sections = 0;
  bool permuted = false;
  SplineSet splines;
  NoiseCurve noise;
  // The curve's coded fields, round(value × 1024).
  int coded_noise[8] = {};
};

// Of frame `frame` (0: the first), the frames before it passed over.
::testing::AssertionResult ReadFeatures(const Bytes& codestream, ReadBack* out,
                                        size_t frame = 0) {
  if (codestream.size() < 2) return ::testing::AssertionFailure() << "no codestream";
  BitReader reader(codestream.data(), codestream.size());
  reader.SkipBits(16);
  CodestreamMetadata& metadata = out->metadata;
  if (!ReadBundle(&reader, &metadata.size).ok() ||
      !ReadBundle(&reader, &metadata.image_metadata).ok()) {
    return ::testing::AssertionFailure() << "image headers";
  }
  metadata.transform_data.xyb_encoded = metadata.image_metadata.xyb_encoded;
  if (!ReadBundle(&reader, &metadata.transform_data).ok() || !reader.JumpToByteBoundary().ok()) {
    return ::testing::AssertionFailure() << "transform data";
  }
  std::vector<uint32_t> sizes, permutation;
  for (size_t i = 0;; ++i) {
    out->header = std::make_unique<FrameHeader>(&metadata);
    if (!ReadFrameHeader(&reader, out->header.get()).ok()) {
      return ::testing::AssertionFailure() << "frame header " << i;
    }
    const FrameGrid grid = FrameGridFromHeader(*out->header);
    const uint64_t passes = out->header->passes.num_passes;
    out->num_sections =
        grid.num_groups == 1 && passes == 1
            ? 1
            : static_cast<size_t>(grid.num_dc_groups + 2 + grid.num_groups * passes);
    if (!ReadToc(Heap(), out->num_sections, &reader, &sizes, &permutation).ok()) {
      return ::testing::AssertionFailure() << "TOC " << i;
    }
    if (i == frame) break;
    if (out->header->is_last) return ::testing::AssertionFailure() << "no frame " << frame;
    uint64_t bytes = 0;
    for (uint32_t size : sizes) bytes += size;
    if (bytes > codestream.size() - reader.TotalBitsConsumed() / 8) {
      return ::testing::AssertionFailure() << "sections of frame " << i;
    }
    reader.SkipBits(bytes * 8);
  }
  const FrameHeader& header = *out->header;
  const FrameGrid grid = FrameGridFromHeader(header);
  out->permuted = !permutation.empty();
  // The DC-global section comes first in the file in either order.
  const uint64_t start = reader.TotalBitsConsumed() / 8;
  if (!reader.Close().ok() || sizes.empty() || start + sizes[0] > codestream.size()) {
    return ::testing::AssertionFailure() << "sections";
  }
  BitReader section(codestream.data() + start, sizes[0]);
  if ((header.flags & kFrameFlagSplines) != 0 &&
      !DecodeSplineSet(Heap(), &section, grid.xsize * grid.ysize, &out->splines).ok()) {
    return ::testing::AssertionFailure() << "splines";
  }
  if ((header.flags & kFrameFlagNoise) != 0) {
    const uint64_t at = section.TotalBitsConsumed();
    if (!ReadNoiseCurve(&section, &out->noise).ok()) {
      return ::testing::AssertionFailure() << "noise";
    }
    // The fields once more, as integers.
    BitReader fields(codestream.data() + start, sizes[0]);
    fields.SkipBits(at);
    for (int& q : out->coded_noise) q = static_cast<int>(fields.ReadBits(10));
    (void)fields.Close();
  }
  (void)section.Close();
  return ::testing::AssertionSuccess();
}

// The first frame decoded to interleaved float RGB; empty on failure.
std::vector<float> DecodeRgb(const Bytes& codestream) {
  testing::PixelDecodeOptions options;
  options.format = {3, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  const testing::PixelDecodeResult result = testing::DecodePixels(codestream, options);
  if (result.frames.empty() || result.events.empty() ||
      result.events.back() != VOG_DECODER_OK) {
    return {};
  }
  const std::vector<uint8_t>& bytes = result.frames[0].pixels;
  std::vector<float> out(bytes.size() / sizeof(float));
  memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

CompressionParams Lossy(int effort, float distance) {
  CompressionParams params;
  params.speed_tier = 10 - effort;
  params.distance = distance;
  return params;
}

TEST(FrameNoiseTest, MeasuredNoiseFollowsTheLevelAndCleanPicturesHaveNone) {
  // A grey g in linear light with grey noise of deviation s: every LMS mix
  // is g + n + b (the absorbance rows sum to 1), so X stays 0 and
  // Y = cbrt(g + n + b) − cbrt(b), and the estimator's v = (X + Y) / 2
  // carries noise of deviation s / (6 (g + b)^(2/3)). At g = 0.2 that is
  // s / 2.0780. The mean |Laplacian| of such noise over 8×8 blocks is 4.397
  // times its deviation, and at distance 2 (strength 1) the curve is 1.4
  // times that; the fit runs a little low (the quieter blocks, and misses
  // above the samples cost more).
  const float sigma = 0.0125f;
  const float expected = 1.4f * 4.397f * sigma / 2.0780f;
  struct Case {
    const char* what;
    Picture picture;
    bool noisy;
  };
  const Case cases[] = {
      {"noisy grey", GreyPicture(128, 128, 0.2f, sigma, 0.0f), true},
      {"clean gradient", GreyPicture(128, 128, 0.05f, 0.0f, 0.003f), false},
      {"flat grey", GreyPicture(64, 64, 0.2f, 0.0f, 0.0f), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompressionParams params = Lossy(3, 2.0f);
    params.noise = 1;
    const Bytes codestream = EncodeCodestream(c.picture, params);
    ReadBack read;
    ASSERT_TRUE(ReadFeatures(codestream, &read));
    ASSERT_EQ((read.header->flags & kFrameFlagNoise) != 0, c.noisy);
    if (c.noisy) {
      for (float v : read.noise.lut) {
        EXPECT_NEAR(v, expected, 0.15f * expected);
        EXPECT_LT(v, expected + 1.0f / 1024);
      }
    }
    // The decoder renders the frame, noise and all.
    EXPECT_EQ(DecodeRgb(codestream).size(), c.picture.rgb.size());
  }
}

TEST(FrameNoiseTest, PhotonAndManualCurvesAsWorkedByHand) {
  // Photon noise of a 64 × 48 frame at ISO 6400: E18 = (10 / 6400) × 2252
  // × 864000000 / 3072 = 989648.4, k = 0.18 / E18; at i / 6 the linear
  // value (2i/6 − cbrt(b))³ + b, its electrons E18 × linear / 0.18, the
  // noise sqrt(e + 9 + (0.005 e)²) and the slope (1/3) / cbrt(linear − b)²
  // give k × noise × slope / 0.3515735 × 1024 = 0.022, 1.928, 2.617, 4.148,
  // 5.741, 7.349, 8.962, 10.577: the fields round these.
  const int photon_6400[8] = {0, 2, 3, 4, 6, 7, 9, 11};
  // The same at ISO 100000 over a 4100 × 8 frame (coded one DC group at a
  // time): 3.634, 16.758, 8.013, 7.150, 7.561, 8.535, 9.785, 11.178. Over a
  // 2048-pixel chunk instead they would be 1.815, 11.804, 5.941, ...
  const int photon_chunked[8] = {4, 17, 8, 7, 8, 9, 10, 11};
  const std::vector<float> manual = {0.0f, 0.125f, 0.25f, 0.5f, 0.75f, 0.5f, 0.25f, 0.0625f};
  const int manual_fields[8] = {0, 128, 256, 512, 768, 512, 256, 64};
  struct Case {
    const char* what;
    uint32_t xsize;
    float iso;
    bool use_manual;
    // 0: VarDCT; 1: modular, lossless in the picture's colours (read by
    // rows); 2: modular in XYB (read into planes).
    int modular;
    const int* fields;
    bool chunked;
  };
  const Case cases[] = {
      {"photon noise", 64, 6400.0f, false, 0, photon_6400, false},
      {"photon noise wins over manual values", 64, 6400.0f, true, 0, photon_6400, false},
      {"manual values", 64, 0.0f, true, 0, manual_fields, false},
      {"photon noise on a lossless modular frame", 64, 6400.0f, false, 1, photon_6400, false},
      {"manual values on a lossless modular frame", 64, 0.0f, true, 1, manual_fields, false},
      {"photon noise on a modular XYB frame", 64, 6400.0f, false, 2, photon_6400, false},
      {"photon noise by DC groups", 4100, 100000.0f, false, 0, photon_chunked, true},
      {"lossless modular by DC groups", 4100, 100000.0f, false, 1, photon_chunked, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Picture picture = GreyPicture(c.xsize, c.chunked ? 8 : 48, 0.2f, 0.0f, 0.0f);
    CompressionParams params = Lossy(c.chunked ? 7 : 3, c.modular == 1 ? 0.0f : 1.0f);
    params.photon_noise_iso = c.iso;
    if (c.use_manual) params.manual_noise = manual;
    params.modular = c.modular != 0;
    if (c.modular == 1) params.colour_transform = 1;
    const Bytes codestream = EncodeCodestream(picture, params);
    ReadBack read;
    ASSERT_TRUE(ReadFeatures(codestream, &read));
    EXPECT_EQ(read.header->IsModular(), c.modular != 0);
    EXPECT_EQ(read.permuted, c.chunked) << "chunked frames have a permuted TOC";
    ASSERT_NE(read.header->flags & kFrameFlagNoise, 0u);
    for (size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(read.coded_noise[i], c.fields[i]) << i;
      EXPECT_FLOAT_EQ(read.noise.lut[i], c.fields[i] / 1024.0f) << i;
    }
    EXPECT_EQ(DecodeRgb(codestream).size(), picture.rgb.size());
  }
}

TEST(FrameNoiseTest, CurvesTooFaintToCodeLeaveTheFrameWithoutNoise) {
  // Eight zeros, or values all within 0.001 of 0, cannot be written: the
  // frame is coded without its noise flag rather than refused.
  for (const std::vector<float>& manual :
       {std::vector<float>(8, 0.0f), std::vector<float>(8, 0.0009f)}) {
    const Picture picture = GreyPicture(32, 32, 0.2f, 0.0f, 0.0f);
    CompressionParams params = Lossy(3, 1.0f);
    params.manual_noise = manual;
    const Bytes codestream = EncodeCodestream(picture, params);
    ReadBack read;
    ASSERT_TRUE(ReadFeatures(codestream, &read));
    EXPECT_EQ(read.header->flags & kFrameFlagNoise, 0u);
  }
  // A value the 10-bit field cannot hold fails the frame.
  for (float bad : {-0.25f, 1.0f, NAN}) {
    CompressionParams params = Lossy(3, 1.0f);
    params.manual_noise.assign(8, 0.5f);
    params.manual_noise[3] = bad;
    EXPECT_TRUE(EncodeCodestream(GreyPicture(32, 32, 0.2f, 0.0f, 0.0f), params).empty()) << bad;
  }
}

TEST(FrameNoiseTest, TheNoiseOptionsReachTheFileThroughTheEncoder) {
  // 8-bit sRGB grey, flat or with noise of deviation 4.
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 4.0f);
  std::vector<uint8_t> flat(64 * 64 * 3, 100), noisy(64 * 64 * 3);
  for (size_t i = 0; i < 64 * 64; ++i) {
    const float v = std::min(255.0f, std::max(0.0f, 100 + noise(rng)));
    for (size_t c = 0; c < 3; ++c) noisy[3 * i + c] = static_cast<uint8_t>(lroundf(v));
  }
  struct Case {
    const char* what;
    float iso;
    int64_t noise_option;
    const std::vector<uint8_t>* pixels;
    bool noisy;
    // How many of the curve's first fields hold the largest value, 1023.
    size_t saturated = 0;
  };
  const Case cases[] = {
      {"photon noise", 3200.0f, -1, &flat, true},
      {"noise on, a noisy picture", 0.0f, 1, &noisy, true},
      {"noise on, a flat picture", 0.0f, 1, &flat, false},
      // At ISO 1e9 over 64 × 64 pixels the curve's formula gives 4.43 and
      // 3.47 for the two darkest intensities, more than its fields hold:
      // they take the largest value rather than failing the frame.
      {"photon noise at ISO 1e9", 1e9f, -1, &flat, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::EncoderPtr enc = testing::NewEncoder();
    VogBasicInfo info = testing::BasicInfo(64, 64);
    ASSERT_EQ(VogEncoderSetBasicInfo(enc.get(), &info), VOG_ENCODER_SUCCESS);
    VogColorEncoding colour;
    VogColorEncodingSetToSRGB(&colour, VOG_FALSE);
    ASSERT_EQ(VogEncoderSetColorEncoding(enc.get(), &colour), VOG_ENCODER_SUCCESS);
    VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
    ASSERT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, 3),
              VOG_ENCODER_SUCCESS);
    ASSERT_EQ(VogEncoderSetFrameDistance(settings, 2.0f), VOG_ENCODER_SUCCESS);
    ASSERT_EQ(VogEncoderFrameSettingsSetFloatOption(settings, VOG_OPTION_PHOTON_NOISE, c.iso),
              VOG_ENCODER_SUCCESS);
    ASSERT_EQ(VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_NOISE, c.noise_option),
              VOG_ENCODER_SUCCESS);
    const VogPixelFormat format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
    ASSERT_EQ(VogEncoderAddImageFrame(settings, &format, c.pixels->data(), c.pixels->size()),
              VOG_ENCODER_SUCCESS);
    VogEncoderCloseInput(enc.get());
    Bytes file;
    ASSERT_EQ(testing::PullAll(enc.get(), &file), VOG_ENCODER_SUCCESS);
    const Bytes codestream = testing::ExtractCodestream(file);
    ReadBack read;
    ASSERT_TRUE(ReadFeatures(codestream, &read));
    EXPECT_EQ((read.header->flags & kFrameFlagNoise) != 0, c.noisy);
    for (size_t i = 0; i < 8; ++i) {
      if (i < c.saturated) {
        EXPECT_EQ(read.coded_noise[i], 1023) << i;
      } else {
        EXPECT_LT(read.coded_noise[i], 1023) << i;
      }
    }
    EXPECT_EQ(DecodeRgb(codestream).size(), 64u * 64 * 3);
  }
}

// A bright stroke across the left half of a 64 × 48 frame, from (6, 20).
TestSpline Stroke() {
  TestSpline s;
  s.start_x = 6;
  s.start_y = 20;
  s.double_deltas = {{12, 2}, {-2, 3}, {1, -4}};
  s.colour[1][0] = 20;
  s.colour[2][0] = 6;
  s.sigma[0] = 10;
  return s;
}

void ExpectSameSplines(const SplineSet& a, const SplineSet& b) {
  EXPECT_EQ(a.quant_adjustment(), b.quant_adjustment());
  ASSERT_EQ(a.splines().size(), b.splines().size());
  ASSERT_EQ(a.deltas().size(), b.deltas().size());
  for (size_t i = 0; i < a.splines().size(); ++i) {
    EXPECT_EQ(lroundf(a.starting_points()[i].x), lroundf(b.starting_points()[i].x));
    EXPECT_EQ(lroundf(a.starting_points()[i].y), lroundf(b.starting_points()[i].y));
    const QuantizedSpline& s = a.splines()[i];
    const QuantizedSpline& t = b.splines()[i];
    ASSERT_EQ(s.num_deltas, t.num_deltas);
    for (uint64_t k = 0; k < s.num_deltas; ++k) {
      EXPECT_EQ(a.deltas()[s.first_delta + k].dx, b.deltas()[t.first_delta + k].dx);
      EXPECT_EQ(a.deltas()[s.first_delta + k].dy, b.deltas()[t.first_delta + k].dy);
    }
    EXPECT_EQ(memcmp(s.colour_dct, t.colour_dct, sizeof(s.colour_dct)), 0);
    EXPECT_EQ(memcmp(s.sigma_dct, t.sigma_dct, sizeof(s.sigma_dct)), 0);
  }
}

// The largest difference of the green samples of two decodes of width
// `xsize` over the pixels within `radius` of (x0, y0), or in the columns
// from `x_from` on.
float LargestDifference(const std::vector<float>& a, const std::vector<float>& b,
                        uint32_t xsize, float x0, float y0, float radius, uint32_t x_from) {
  float largest = 0.0f;
  const uint32_t ysize = static_cast<uint32_t>(a.size() / 3 / xsize);
  for (uint32_t y = 0; y < ysize; ++y) {
    for (uint32_t x = 0; x < xsize; ++x) {
      const size_t i = (size_t{y} * xsize + x) * 3 + 1;
      if (hypotf(x - x0, y - y0) <= radius || x >= x_from) {
        largest = std::max(largest, fabsf(a[i] - b[i]));
      }
    }
  }
  return largest;
}

TEST(FrameSplinesTest, CallerSplinesAreWrittenAsGivenAndDrawnByTheDecoder) {
  auto splines = std::make_shared<SplineSet>();
  TestSpline second = Stroke();
  second.start_x = 14;
  second.start_y = 10;
  second.double_deltas = {{5, 1}};
  ASSERT_TRUE(FillSplineSet({Stroke(), second}, -1, splines.get()).ok());
  const Picture picture = GreyPicture(64, 48, 0.1f, 0.0f, 0.0f);
  struct Case {
    const char* what;
    int effort;
    bool modular;
    // The encoder takes the splines out of the picture first, so the
    // decoder's drawing puts back what was there.
    bool subtracted;
  };
  const Case cases[] = {
      {"effort 5: drawn on top", 5, false, false},
      {"effort 7: subtracted, then drawn back", 7, false, true},
      {"modular: drawn on top", 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompressionParams params = Lossy(c.effort, c.modular ? 0.0f : 1.0f);
    if (c.modular) {
      params.modular = true;
      params.colour_transform = 1;
    }
    const Bytes plain = EncodeCodestream(picture, params);
    params.custom_splines = splines;
    const Bytes with = EncodeCodestream(picture, params);
    ReadBack read;
    ASSERT_TRUE(ReadFeatures(with, &read));
    ASSERT_NE(read.header->flags & kFrameFlagSplines, 0u);
    EXPECT_EQ(read.header->flags & kFrameFlagNoise, 0u);
    ExpectSameSplines(*splines, read.splines);
    ReadBack read_plain;
    ASSERT_TRUE(ReadFeatures(plain, &read_plain));
    EXPECT_EQ(read_plain.header->flags & kFrameFlagSplines, 0u);

    const std::vector<float> a = DecodeRgb(plain), b = DecodeRgb(with);
    ASSERT_EQ(a.size(), picture.rgb.size());
    ASSERT_EQ(b.size(), picture.rgb.size());
    // Near the first control point of the stroke, and far from both
    // strokes (the right edge of the frame).
    const float near = LargestDifference(a, b, 64, 6.0f, 20.0f, 2.0f, UINT32_MAX);
    const float right = LargestDifference(a, b, 64, 0.0f, 0.0f, -1.0f, 56);
    if (c.subtracted) {
      EXPECT_LT(near, 0.05f);
    } else {
      EXPECT_GT(near, 0.2f);
    }
    EXPECT_LT(right, 1e-3f);
  }
}

TEST(FrameSplinesTest, SplinesTheDecoderWouldRefuseFailTheFrame) {
  const Picture picture = GreyPicture(16, 16, 0.1f, 0.0f, 0.0f);
  TestSpline coefficient = Stroke();
  coefficient.start_x = 2;
  coefficient.start_y = 2;
  coefficient.double_deltas = {{3, 3}};
  coefficient.colour[1][5] = INT32_MIN;
  TestSpline negative = coefficient;
  negative.colour[1][5] = 0;
  negative.start_x = -3;
  TestSpline standing = negative;
  standing.start_x = 2;
  standing.double_deltas = {{0, 0}};
  struct Case {
    const char* what;
    std::vector<TestSpline> splines;
  };
  const Case cases[] = {
      {"a coefficient of -2^31", {coefficient}},
      {"a negative first starting point", {negative}},
      {"two equal control points", {standing}},
      // 256 pixels hold at most 127 splines.
      {"more splines than the frame holds", std::vector<TestSpline>(128, negative)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto splines = std::make_shared<SplineSet>();
    std::vector<TestSpline> list = c.splines;
    if (list.size() > 1) {
      for (size_t i = 0; i < list.size(); ++i) list[i].start_x = 1 + i % 14;
    }
    ASSERT_TRUE(FillSplineSet(list, 0, splines.get()).ok());
    for (int effort : {3, 7}) {
      CompressionParams params = Lossy(effort, 1.0f);
      params.custom_splines = splines;
      EXPECT_TRUE(EncodeCodestream(picture, params).empty()) << effort;
    }
  }
}

TEST(FrameFeaturesTest, DcFramesCarryNeitherTheNoiseNorTheSplinesOfTheirFrame) {
  // With progressive DC the frame's DC goes first, as a frame of its own;
  // the photon noise and the splines are the frame's, not its DC's.
  auto splines = std::make_shared<SplineSet>();
  ASSERT_TRUE(FillSplineSet({Stroke()}, 0, splines.get()).ok());
  const Picture picture = GreyPicture(64, 48, 0.1f, 0.0f, 0.0f);
  CompressionParams params = Lossy(5, 1.0f);
  params.progressive_dc = 1;
  params.photon_noise_iso = 6400.0f;
  params.custom_splines = splines;
  const Bytes codestream = EncodeCodestream(picture, params);
  ReadBack read;
  ASSERT_TRUE(ReadFeatures(codestream, &read));
  EXPECT_EQ(read.header->frame_type, FrameType::kLfFrame);
  EXPECT_EQ(read.header->flags & (kFrameFlagNoise | kFrameFlagSplines), 0u);
  EXPECT_EQ(DecodeRgb(codestream).size(), picture.rgb.size());
}

TEST(FrameFeaturesTest, PatchReferenceFramesCarryNeitherTheNoiseNorTheSplinesOfTheirFrame) {
  // Repeated glyphs go to a reference-only frame ahead of the frame, whose
  // patches copy them back: noise or splines drawn into that frame would be
  // copied with every glyph, and the frame adds its own once more.
  const ThreePlaneImage text = testing::ScreenshotPicture(160, 80, 3, 12);
  Picture picture;
  picture.xsize = 160;
  picture.ysize = 80;
  picture.rgb.resize(160 * 80 * 3);
  for (uint32_t y = 0; y < 80; ++y) {
    for (uint32_t x = 0; x < 160; ++x) {
      const bool ink = text.Row<float>(1, y)[x] == testing::kInk[1];
      for (uint32_t c = 0; c < 3; ++c) picture.at(x, y, c) = ink ? 0.02f + 0.1f * c : 0.9f;
    }
  }
  auto splines = std::make_shared<SplineSet>();
  ASSERT_TRUE(FillSplineSet({Stroke()}, 0, splines.get()).ok());
  CompressionParams params = Lossy(7, 1.0f);
  params.photon_noise_iso = 1600.0f;
  params.custom_splines = splines;
  const Bytes codestream = EncodeCodestream(picture, params);
  ReadBack reference, frame;
  ASSERT_TRUE(ReadFeatures(codestream, &reference, 0));
  ASSERT_TRUE(ReadFeatures(codestream, &frame, 1));
  EXPECT_EQ(reference.header->frame_type, FrameType::kReferenceOnly);
  EXPECT_EQ(reference.header->flags & (kFrameFlagNoise | kFrameFlagSplines), 0u);
  EXPECT_EQ(frame.header->frame_type, FrameType::kRegular);
  EXPECT_NE(frame.header->flags & kFrameFlagPatches, 0u);
  EXPECT_NE(frame.header->flags & kFrameFlagNoise, 0u);
  EXPECT_NE(frame.header->flags & kFrameFlagSplines, 0u);
  EXPECT_EQ(DecodeRgb(codestream).size(), picture.rgb.size());
}

}  // namespace
}  // namespace vog
