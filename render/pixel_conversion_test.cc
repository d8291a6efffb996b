// SPDX-License-Identifier: BSD-3-Clause
// Tests of the sample conversion kernels: values derived by hand from the
// formats' definitions, and every SIMD target against the plain loops.
#include "render/pixel_conversion.h"

#include <math.h>
#include <string.h>

#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

namespace vog {
namespace {

uint16_t Half(float value) {
  uint16_t h;
  ConvertSamples(&value, 1, VOG_DATA_TYPE_FLOAT16, 0, nullptr, 0, &h);
  return h;
}

TEST(PixelConversionTest, HalfFloatsRoundToNearestEven) {
  struct Case {
    float value;
    uint16_t half;
  };
  const float kInf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {0.1f, 0x2E66},  // 0.0999755859375; the next half is further away
      {65504.0f, 0x7BFF},   // the largest finite half
      {65519.0f, 0x7BFF},   // below the halfway point 65520
      {65520.0f, 0x7C00},   // halfway to 65536: ties to even, which overflows
      {1e10f, 0x7C00},
      {kInf, 0x7C00},
      {-kInf, 0xFC00},
      {ldexpf(1, -14), 0x0400},     // the smallest normal half
      {ldexpf(1, -24), 0x0001},     // the smallest subnormal
      {ldexpf(1, -25), 0x0000},     // halfway between 0 and 2^-24: even is 0
      {ldexpf(3, -25), 0x0002},     // halfway between 1 and 2 units: even is 2
      {ldexpf(1023, -24), 0x03FF},  // the largest subnormal
      {ldexpf(2047, -25), 0x0400},  // rounds up into the normals
      {1.0f + ldexpf(1, -11), 0x3C00},       // halfway 1 .. 1 + 2^-10: even
      {1.0f + ldexpf(3, -11), 0x3C02},       // halfway 1 + 2^-10 .. 1 + 2^-9: even
      {2047.0f / 1024.0f + ldexpf(1, -11), 0x4000},  // a mantissa carry into the exponent
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Half(c.value), c.half) << c.value;
    uint16_t scalar;
    ConvertSamplesScalar(&c.value, 1, VOG_DATA_TYPE_FLOAT16, 0, nullptr, 0, &scalar);
    EXPECT_EQ(scalar, c.half) << c.value;
  }
  EXPECT_EQ(Half(std::numeric_limits<float>::quiet_NaN()), 0x7E00);
}

TEST(PixelConversionTest, IntegersClampAndRoundToNearestEven) {
  const float in[] = {0.5f, 1.0f, 1.5f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 0.0f,
                      0.25f, 2.5f / 255};
  uint8_t out8[8];
  ConvertSamples(in, 8, VOG_DATA_TYPE_UINT8, 255, nullptr, 0, out8);
  // 127.5 rounds to even 128; 63.75 to 64; 2.5 to even 2.
  const uint8_t expect8[] = {128, 255, 255, 0, 0, 0, 64, 2};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(out8[i], expect8[i]) << i;

  uint16_t out16[8];
  ConvertSamples(in, 8, VOG_DATA_TYPE_UINT16, 65535, nullptr, 0, out16);
  // 32767.5 rounds to even 32768; 16383.75 to 16384; (2.5 / 255) × 65535 is
  // 642.4999….
  const uint16_t expect16[] = {32768, 65535, 65535, 0, 0, 0, 16384, 642};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(out16[i], expect16[i]) << i;

  // 12-bit codes in 16-bit samples.
  ConvertSamples(in, 3, VOG_DATA_TYPE_UINT16, 4095, nullptr, 0, out16);
  EXPECT_EQ(out16[0], 2048);  // 2047.5 → even 2048
  EXPECT_EQ(out16[1], 4095);
}

TEST(PixelConversionTest, DitherTableAndEightBitDither) {
  // (B + 0.5) / 64 − 0.5 for B[0][0] = 0, B[7][0] = 63, B[3][4] = 62.
  EXPECT_FLOAT_EQ(DitherRow(0)[0], -0.4921875f);
  EXPECT_FLOAT_EQ(DitherRow(7)[0], 0.4921875f);
  EXPECT_FLOAT_EQ(DitherRow(3)[4], (62 + 0.5f) / 64 - 0.5f);
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 8; ++x) EXPECT_EQ(DitherRow(y)[x], DitherRow(y)[x + 8]);
  }
  // 0.5 at 8 bits is 127.5 plus an offset below ±0.5: 127 or 128 by the
  // entry's sign. 1.0 and 0 stay 255 and 0 for every entry.
  std::vector<float> half(8, 0.5f), ones(8, 1.0f), zeros(8, 0.0f), negative(8, -0.1f);
  for (size_t y = 0; y < 8; ++y) {
    for (size_t phase = 0; phase < 8; ++phase) {
      uint8_t out[8];
      ConvertSamples(half.data(), 8, VOG_DATA_TYPE_UINT8, 255, DitherRow(y), phase, out);
      for (size_t i = 0; i < 8; ++i) {
        const float d = DitherRow(y)[(phase + i) & 7];
        EXPECT_EQ(out[i], d < 0 ? 127 : 128) << y << " " << phase << " " << i;
      }
      ConvertSamples(ones.data(), 8, VOG_DATA_TYPE_UINT8, 255, DitherRow(y), phase, out);
      for (uint8_t v : out) EXPECT_EQ(v, 255);
      ConvertSamples(zeros.data(), 8, VOG_DATA_TYPE_UINT8, 255, DitherRow(y), phase, out);
      for (uint8_t v : out) EXPECT_EQ(v, 0);
      ConvertSamples(negative.data(), 8, VOG_DATA_TYPE_UINT8, 255, DitherRow(y), phase, out);
      for (uint8_t v : out) EXPECT_EQ(v, 0);
    }
  }
}

TEST(PixelConversionTest, InterleaveAndSwap) {
  const uint8_t a[] = {1, 2, 3, 4}, b[] = {5, 6, 7, 8}, c[] = {9, 10, 11, 12};
  const uint8_t* planes[] = {a, b, c};
  uint8_t out[12];
  InterleaveSamples(planes, 3, 2, 2, out);
  const uint8_t expect[] = {1, 2, 5, 6, 9, 10, 3, 4, 7, 8, 11, 12};
  EXPECT_EQ(memcmp(out, expect, 12), 0);
  SwapSampleBytes(out, 6, 2);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 1);
  uint8_t word[] = {1, 2, 3, 4};
  SwapSampleBytes(word, 1, 4);
  EXPECT_EQ(word[0], 4);
  EXPECT_EQ(word[3], 1);
}

// Random and special values, sizes around the vector width, every type,
// with and without dither: every compiled target writes exactly what the
// plain loops write, and nothing past the count.
TEST(PixelConversionTest, EveryTargetMatchesScalar) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-0.5f, 1.5f);
  std::vector<float> in(300);
  for (float& v : in) v = dist(rng);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 65520.0f, ldexpf(1, -25),
                            ldexpf(3, -20), -0.0f, 1e-40f, 70000.0f, -65519.0f};
  for (size_t i = 0; i < 10; ++i) in[3 + 17 * i] = specials[i];
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (VogDataType type : {VOG_DATA_TYPE_FLOAT32, VOG_DATA_TYPE_UINT8, VOG_DATA_TYPE_UINT16,
                             VOG_DATA_TYPE_FLOAT16}) {
      for (size_t count : {1, 3, 4, 5, 8, 13, 255, 300}) {
        for (bool dither : {false, true}) {
          const float max_value = type == VOG_DATA_TYPE_UINT8 ? 255 : 1023;
          const float* table = dither ? DitherRow(count) : nullptr;
          std::vector<uint8_t> simd(count * 4 + 16, 0x88), scalar(count * 4 + 16, 0x88);
          ConvertSamples(in.data(), count, type, max_value, table, count, simd.data());
          ConvertSamplesScalar(in.data(), count, type, max_value, table, count, scalar.data());
          for (size_t i = 0; i < simd.size(); ++i) {
            ASSERT_EQ(simd[i], scalar[i]) << type << " " << count << " " << dither << " byte " << i;
          }
          for (size_t i = count * BytesPerSample(type); i < simd.size(); ++i) {
            ASSERT_EQ(simd[i], 0x88);
          }
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// Every channel count and sample size, counts around the vector widths:
// every target interleaves what the plain loops do, and nothing past the
// pixels.
TEST(PixelConversionTest, EveryTargetInterleavesLikeScalar) {
  std::mt19937 rng(11);
  std::vector<uint8_t> planes[4];
  for (std::vector<uint8_t>& plane : planes) {
    plane.resize(4 * 300);
    for (uint8_t& v : plane) v = static_cast<uint8_t>(rng());
  }
  const uint8_t* channels[4] = {planes[0].data(), planes[1].data(), planes[2].data(),
                                planes[3].data()};
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (size_t num_channels = 1; num_channels <= 4; ++num_channels) {
      for (size_t bytes : {1, 2, 4}) {
        for (size_t count : {1, 15, 16, 17, 31, 32, 33, 64, 65, 130, 300}) {
          const size_t size = num_channels * count * bytes;
          std::vector<uint8_t> simd(size + 16, 0x88), scalar(size + 16, 0x88);
          InterleaveSamples(channels, num_channels, count, bytes, simd.data());
          InterleaveSamplesScalar(channels, num_channels, count, bytes, scalar.data());
          ASSERT_EQ(simd, scalar) << num_channels << " channels of " << bytes << " bytes, "
                                  << count;
          for (size_t i = size; i < simd.size(); ++i) ASSERT_EQ(simd[i], 0x88);
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// RGB and RGBA bytes in one pass: every target writes what the per-channel
// plain loops and the interleaving write, for every dither phase and counts
// around the vector widths, and nothing past the pixels.
TEST(PixelConversionTest, EveryTargetConvertsAndInterleavesBytesLikeScalar) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> dist(-0.25f, 1.25f);
  std::vector<float> planes[4];
  for (std::vector<float>& plane : planes) {
    plane.resize(300);
    for (float& v : plane) v = dist(rng);
  }
  // Exact codes k / 255 (as 8-bit images give), ties, NaN and infinities.
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 0.5f / 255, 2.5f / 255,
                            -0.0f, 1.0f, 0.0f, 128.0f / 255, 254.5f / 255};
  for (size_t i = 0; i < 10; ++i) planes[i % 4][5 + 13 * i] = specials[i];
  for (size_t i = 0; i < 64; ++i) planes[1][200 + i] = static_cast<float>(i * 4) / 255;
  const float* rows[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (size_t num_channels : {3, 4}) {
      for (size_t count : {1, 3, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18, 24, 31, 255, 300}) {
        for (size_t phase : {0, 5}) {
          for (bool dither : {false, true}) {
            const float max_value = dither ? 255 : 127;
            const float* table = dither ? DitherRow(count + phase) : nullptr;
            std::vector<uint8_t> separate[4];
            const uint8_t* channels[4];
            for (size_t c = 0; c < num_channels; ++c) {
              separate[c].resize(count);
              ConvertSamplesScalar(rows[c], count, VOG_DATA_TYPE_UINT8, max_value, table, phase,
                                   separate[c].data());
              channels[c] = separate[c].data();
            }
            const size_t size = num_channels * count;
            std::vector<uint8_t> fused(size + 16, 0x88), scalar(size + 16, 0x88);
            ConvertInterleaveBytes(rows, num_channels, count, max_value, table, phase,
                                   fused.data());
            InterleaveSamplesScalar(channels, num_channels, count, 1, scalar.data());
            ASSERT_EQ(fused, scalar) << num_channels << " channels, " << count << " pixels, phase "
                                     << phase << (dither ? ", dither" : "");
          }
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
}  // namespace vog
