// SPDX-License-Identifier: BSD-3-Clause
// Recompressed JPEG files decoded to pixels show what the JPEG file shows:
// files made by cjpeg, recompressed with the default options (chroma from
// luma on), against a decode of the file's own coefficients written here
// (dequantization, an 8 × 8 inverse DCT in double, the triangle chroma
// upsampling, the JFIF YCbCr matrix), and the same files back byte for
// byte.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vog/decode.h>
#include <vog/encode.h>

#include "core/jpeg_data.h"
#include "core/opsin_constants.h"
#include "encoder_api/jpeg_file_round_trip.h"
#include "testing/bundle_bits.h"
#include "testing/jpeg_codec.h"
#include "testing/jpeg_tools.h"
#include "testing/pixel_decode.h"

namespace vog {
namespace {

using Bytes = std::vector<uint8_t>;

// Patches of saturated colours with edges off the 8 × 8 grid on a grey
// gradient, a diagonal edge and mild noise: the chroma steps where the
// luma steps, which is where chroma from luma takes factors and where
// chroma coefficients that miss show as coloured fringes.
Bytes ColourEdgesPnm(uint32_t width, uint32_t height, uint32_t seed) {
  static constexpr uint8_t kColours[8][3] = {{220, 40, 40},  {40, 180, 50},  {40, 50, 210},
                                             {225, 215, 40}, {40, 205, 215}, {205, 45, 200},
                                             {235, 235, 235}, {30, 30, 30}};
  const std::string header =
      "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  Bytes pnm(header.begin(), header.end());
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t patch = (x + 3) / 13 + 5 * ((y + 5) / 11);
      const bool on_patch = patch % 3 != 1;
      const bool across = x + 2 * y > width;
      for (uint32_t c = 0; c < 3; ++c) {
        int value = static_cast<int>(60 + (x + y) * 120 / (width + height));
        if (on_patch) value = kColours[(patch + (across ? 3 : 0)) % 8][c];
        value += static_cast<int>(rng() % 9) - 4;
        pnm.push_back(static_cast<uint8_t>(std::min(255, std::max(0, value))));
      }
    }
  }
  return pnm;
}

// The file's pixels from its quantized coefficients: interleaved 8-bit
// samples, one channel for grey files, three for YCbCr ones and for those
// whose components are named R, G and B (no colour transform). Every step
// keeps doubles; samples are clamped to 0..255 only at the end. With
// `biases` (b0..b3 of the frame's channels X, Y, B) the AC coefficients are
// first moved as every VarDCT frame of the format moves them: ±1 to ±b of
// the component's channel, larger values v to v − b3 / v.
Bytes ReferencePixels(const JpegData& jpeg, const float* biases) {
  double basis[8][8];  // basis[x][u]: JPEG's orthonormal 8-point DCT-III
  for (size_t x = 0; x < 8; ++x) {
    for (size_t u = 0; u < 8; ++u) {
      basis[x][u] = (u == 0 ? sqrt(0.5) : 1.0) * cos((2.0 * x + 1) * u * M_PI / 16) / 2;
    }
  }
  uint32_t max_h = 1, max_v = 1;
  for (const JpegComponent& c : jpeg.components) {
    max_h = std::max(max_h, c.h_samp_factor);
    max_v = std::max(max_v, c.v_samp_factor);
  }
  const size_t width = jpeg.width, height = jpeg.height;
  std::vector<std::vector<double>> planes;
  const bool rgb = jpeg.components.size() == 3 && jpeg.components[0].id == 'R' &&
                   jpeg.components[1].id == 'G' && jpeg.components[2].id == 'B';
  for (size_t k = 0; k < jpeg.components.size(); ++k) {
    const JpegComponent& component = jpeg.components[k];
    static constexpr size_t kChannelOfComponent[3] = {1, 0, 2};  // Y, Cb, Cr
    const size_t channel = jpeg.components.size() == 1 ? 1 : rgb ? k : kChannelOfComponent[k];
    auto adjusted = [&](int32_t v) -> double {
      if (biases == nullptr || v == 0) return v;
      if (v == 1 || v == -1) return v * double{biases[channel]};
      return v - double{biases[3]} / v;
    };
    const size_t bw = component.width_in_blocks, stride = 8 * bw;
    std::vector<double> samples(stride * 8 * component.height_in_blocks);
    const JpegQuantTable& table = jpeg.quant[component.quant_idx];
    for (size_t b = 0; b < component.num_blocks(); ++b) {
      const int16_t* coefficients = component.coefficients() + 64 * b;
      for (size_t y = 0; y < 8; ++y) {
        for (size_t x = 0; x < 8; ++x) {
          double sum = 0;
          for (size_t v = 0; v < 8; ++v) {
            for (size_t u = 0; u < 8; ++u) {
              const size_t i = 8 * v + u;
              const double value = i == 0 ? coefficients[0] : adjusted(coefficients[i]);
              sum += basis[y][v] * basis[x][u] * value * table.values[i];
            }
          }
          samples[(8 * (b / bw) + y) * stride + 8 * (b % bw) + x] = sum + 128;
        }
      }
    }
    // Upsampled to the image's size: 3/4 of the nearer and 1/4 of the
    // farther sample each way, the samples beyond the component's edge
    // repeating its last one.
    const size_t fx = max_h / component.h_samp_factor, fy = max_v / component.v_samp_factor;
    const size_t cw = (width + fx - 1) / fx, ch = (height + fy - 1) / fy;
    auto at = [&](ptrdiff_t x, ptrdiff_t y) {
      x = std::min<ptrdiff_t>(std::max<ptrdiff_t>(x, 0), static_cast<ptrdiff_t>(cw) - 1);
      y = std::min<ptrdiff_t>(std::max<ptrdiff_t>(y, 0), static_cast<ptrdiff_t>(ch) - 1);
      return samples[static_cast<size_t>(y) * stride + static_cast<size_t>(x)];
    };
    auto taps = [](size_t i, size_t f, ptrdiff_t* near, ptrdiff_t* far) {
      *near = static_cast<ptrdiff_t>(i / f);
      *far = f == 1 ? *near : *near + (i % 2 == 0 ? -1 : 1);
    };
    std::vector<double> full(width * height);
    for (size_t y = 0; y < height; ++y) {
      ptrdiff_t ny, fy_;
      taps(y, fy, &ny, &fy_);
      for (size_t x = 0; x < width; ++x) {
        ptrdiff_t nx, fx_;
        taps(x, fx, &nx, &fx_);
        const double wy = fy == 1 ? 1.0 : 0.75, wx = fx == 1 ? 1.0 : 0.75;
        full[y * width + x] = wy * (wx * at(nx, ny) + (1 - wx) * at(fx_, ny)) +
                              (1 - wy) * (wx * at(nx, fy_) + (1 - wx) * at(fx_, fy_));
      }
    }
    planes.push_back(std::move(full));
  }
  const size_t channels = planes.size();
  Bytes pixels(width * height * channels);
  for (size_t i = 0; i < width * height; ++i) {
    double out[3] = {planes[0][i], rgb ? planes[1][i] : 0, rgb ? planes[2][i] : 0};
    if (channels == 3 && !rgb) {
      const double luma = planes[0][i], cb = planes[1][i] - 128, cr = planes[2][i] - 128;
      out[0] = luma + 1.402 * cr;
      out[1] = luma - 0.344136 * cb - 0.714136 * cr;
      out[2] = luma + 1.772 * cb;
    }
    for (size_t c = 0; c < channels; ++c) {
      pixels[i * channels + c] = static_cast<uint8_t>(lround(std::min(255.0, std::max(0.0, out[c]))));
    }
  }
  return pixels;
}

struct PixelDifference {
  int max = 0;
  double psnr = 0;
};

PixelDifference Compare(const Bytes& a, const Bytes& b) {
  PixelDifference d;
  double squares = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int diff = abs(int{a[i]} - int{b[i]});
    d.max = std::max(d.max, diff);
    squares += double{1} * diff * diff;
  }
  const double mse = squares / static_cast<double>(a.size());
  d.psnr = mse == 0 ? 99.0 : 10 * log10(255.0 * 255.0 / mse);
  return d;
}

testing::PixelDecodeResult DecodeFile(const Bytes& file, uint32_t channels, VogDataType type) {
  testing::PixelDecodeOptions options;
  options.format = {channels, type, VOG_ENDIAN_NATIVE, 0};
  return testing::DecodePixels(file, options);
}

struct PixelCase {
  const char* name;
  const char* cjpeg;
  bool grey;
};

// Widths and heights that are no multiple of 8 and span 3 × 2 tiles of
// chroma-from-luma factors.
constexpr uint32_t kWidth = 150, kHeight = 90;

const PixelCase kPixelCases[] = {
    {"444_q30", "-quality 30 -sample 1x1,1x1,1x1", false},
    {"444_q75", "-quality 75 -sample 1x1,1x1,1x1", false},
    {"444_q95", "-quality 95 -sample 1x1,1x1,1x1", false},
    {"444_q100", "-quality 100 -sample 1x1,1x1,1x1", false},
    {"420_q75", "-quality 75", false},
    {"grey_q75", "-quality 75 -grayscale", true},
    {"rgb_q75", "-quality 75 -rgb", false},
    {"progressive_444", "-quality 85 -progressive -sample 1x1,1x1,1x1", false},
    {"progressive_420", "-quality 85 -progressive", false},
    {"restart_rows_444", "-quality 80 -restart 1 -sample 1x1,1x1,1x1", false},
    {"restart_blocks_420", "-quality 80 -restart 3B", false},
    // Every scan of these has the same restart interval: one DRI segment.
    {"progressive_restart_rows_444", "-quality 80 -progressive -restart 1 -sample 1x1,1x1,1x1",
     false},
    {"progressive_restart_blocks_420", "-quality 80 -progressive -restart 2B", false},
    {"progressive_restart_rows_grey", "-quality 80 -progressive -restart 1 -grayscale", true},
};

class JpegPixelsTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(JpegPixelsTest, DecodesToTheJpegFilesPixelsAndComesBack) {
  const PixelCase& c = GetParam();
  const Bytes jpeg = testing::RunCjpeg(c.cjpeg, ColourEdgesPnm(kWidth, kHeight, 7));
  if (jpeg.empty()) GTEST_SKIP() << "cjpeg is not installed";
  JpegData coefficients(testing::Heap());
  ASSERT_TRUE(testing::ReadJpegBytes(jpeg, &coefficients).ok());

  testing::JpegRecompressOptions options;
  options.store = true;
  const Bytes file = testing::RecompressJpegFile(jpeg, options);
  ASSERT_FALSE(file.empty());
  const testing::PixelDecodeResult decoded = DecodeFile(file, c.grey ? 1 : 3, VOG_DATA_TYPE_UINT8);
  ASSERT_EQ(decoded.events.back(), VOG_DECODER_OK);
  ASSERT_EQ(decoded.frames.size(), 1u);
  const Bytes& pixels = decoded.frames[0].pixels;
  // The JPEG file's own pixels, as any JPEG decoder shows them: the
  // quantization biases of the format (a coefficient of ±1 decodes to
  // about ±0.94 of its step, larger ones lose 0.145 / value) part us by a
  // few levels at the sharpest edges, as much as two JPEG decoders differ.
  const Bytes plain = ReferencePixels(coefficients, nullptr);
  ASSERT_EQ(pixels.size(), plain.size());
  const PixelDifference d = Compare(pixels, plain);
  EXPECT_LE(d.max, 9);
  EXPECT_GE(d.psnr, 45.0);
  // With the biases applied too, only the rounding of our float transforms
  // against the reference's doubles is left.
  const PixelDifference biased = Compare(pixels, ReferencePixels(coefficients, kDefaultQuantBiases));
  EXPECT_LE(biased.max, 1);
  EXPECT_GE(biased.psnr, 53.0);
  EXPECT_EQ(testing::RebuildJpegFile(file, 0, jpeg.size(), false), jpeg);
}

INSTANTIATE_TEST_SUITE_P(Cjpeg, JpegPixelsTest, ::testing::ValuesIn(kPixelCases),
                         [](const ::testing::TestParamInfo<PixelCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(JpegPixelsTest, ChromaFromLumaChangesTheFileButNotThePixels) {
  // With the option on, chroma is stored less an integer share of luma and
  // the file is another; decoded, the share comes back before
  // dequantization, so every float sample is the one of the file coded
  // without it.
  for (const char* args : {"-quality 30 -sample 1x1,1x1,1x1", "-quality 90 -sample 1x1,1x1,1x1",
                           "-quality 85 -progressive -sample 1x1,1x1,1x1"}) {
    SCOPED_TRACE(args);
    const Bytes jpeg = testing::RunCjpeg(args, ColourEdgesPnm(kWidth, kHeight, 7));
    if (jpeg.empty()) GTEST_SKIP() << "cjpeg is not installed";
    testing::JpegRecompressOptions with, without;
    without.chroma_from_luma = 0;
    const Bytes predicted = testing::RecompressJpegFile(jpeg, with);
    const Bytes plain = testing::RecompressJpegFile(jpeg, without);
    ASSERT_FALSE(predicted.empty());
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(predicted != plain) << "no tile took a factor";
    const testing::PixelDecodeResult a = DecodeFile(predicted, 3, VOG_DATA_TYPE_FLOAT32);
    const testing::PixelDecodeResult b = DecodeFile(plain, 3, VOG_DATA_TYPE_FLOAT32);
    ASSERT_EQ(a.events.back(), VOG_DECODER_OK);
    ASSERT_EQ(a.frames.size(), 1u);
    ASSERT_EQ(b.frames.size(), 1u);
    EXPECT_TRUE(a.frames[0].pixels == b.frames[0].pixels);
  }
}

TEST(JpegPixelsTest, RestartIntervalsThatChangeBetweenScansAreRefused) {
  // With subsampled chroma, cjpeg -progressive -restart 1 gives each scan
  // the MCUs of one row as its interval: 10 for the interleaved DC scans,
  // 19 for luma alone, 10 for one chroma component, each announced by its
  // own DRI segment. The reconstruction data holds one restart interval for
  // the whole file, so the file cannot come back and is refused as bad
  // input; one DRI (4:4:4 or grey) is taken (kPixelCases).
  const Bytes jpeg =
      testing::RunCjpeg("-quality 80 -progressive -restart 1", ColourEdgesPnm(kWidth, kHeight, 5));
  if (jpeg.empty()) GTEST_SKIP() << "cjpeg is not installed";
  size_t dri_segments = 0;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) dri_segments += jpeg[i] == 0xFF && jpeg[i + 1] == 0xDD;
  ASSERT_GT(dri_segments, 1u);
  for (bool store : {false, true}) {
    testing::JpegRecompressOptions options;
    options.store = store;
    int error = 0;
    EXPECT_TRUE(testing::RecompressJpegFile(jpeg, options, &error).empty());
    EXPECT_EQ(error, VOG_ENCODER_ERROR_BAD_INPUT);
  }
}

}  // namespace
}  // namespace vog
