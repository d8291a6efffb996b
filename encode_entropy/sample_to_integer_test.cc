// SPDX-License-Identifier: BSD-3-Clause
// Float rows to modular integers: rounding of integer samples, the exact
// re-encoding of floats into narrower formats with its refusals, the
// rounding of floats to a narrower format's values, and the steps of lossy
// float channels on the bit patterns.
#include "encode_entropy/sample_to_integer.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <vector>

namespace vog {
namespace {

TEST(ConvertRowToIntegerTest, IntegerSamplesRoundHalfAway) {
  const float in[] = {0.0f, 127.5f / 255, 1.0f, -1.5f / 255, 2.0f,
                      std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f};
  int32_t out[8];
  ASSERT_TRUE(ConvertRowToInteger(in, out, 8, 8, 0, false, 255.0f).ok());
  EXPECT_EQ(0, out[0]);
  EXPECT_EQ(128, out[1]);
  EXPECT_EQ(255, out[2]);
  EXPECT_EQ(-2, out[3]);
  EXPECT_EQ(510, out[4]);
  // Out-of-range inputs saturate instead of overflowing the conversion.
  EXPECT_EQ(0, out[5]);
  EXPECT_EQ(INT32_MAX, out[6]);
  EXPECT_EQ(INT32_MIN, out[7]);
  // 24 bits go through double precision: every value of the range comes back.
  const float deep[] = {16777215.0f / 16777215, 12345.0f / 16777215};
  ASSERT_TRUE(ConvertRowToInteger(deep, out, 2, 24, 0, false, 16777215.0f).ok());
  EXPECT_EQ(16777215, out[0]);
  EXPECT_EQ(12345, out[1]);
  EXPECT_FALSE(ConvertRowToInteger(deep, out, 2, 33, 0, false, 1.0f).ok());
}

// Half floats worked by hand: sign, 5 exponent bits (bias 15), 10 mantissa
// bits. 2^-15 has a re-biased exponent of exactly 0: it is the subnormal
// 0x0200, not zero.
TEST(ConvertRowToIntegerTest, HalfFloatsAreExact) {
  struct Case {
    float value;
    uint32_t half;
  };
  const Case kCases[] = {
      {0.0f, 0x0000},          {-0.0f, 0x8000},           {1.0f, 0x3C00},
      {-2.0f, 0xC000},         {65504.0f, 0x7BFF},        {ldexpf(1, -14), 0x0400},
      {ldexpf(1, -15), 0x0200}, {ldexpf(1, -24), 0x0001}, {ldexpf(3, -24), 0x0003},
      {ldexpf(1023, -24), 0x03FF}, {1.0f + ldexpf(1, -10), 0x3C01},
  };
  for (const Case& c : kCases) {
    int32_t out;
    ASSERT_TRUE(ConvertRowToInteger(&c.value, &out, 1, 16, 5, true, 1.0f).ok()) << c.value;
    EXPECT_EQ(c.half, static_cast<uint32_t>(out)) << c.value;
  }
}

TEST(ConvertRowToIntegerTest, FloatsThatDoNotFitFail) {
  const float kRefused[] = {ldexpf(1, -25),  // below the smallest subnormal
                            ldexpf(3, -25),  // subnormal with a lost bit
                            1.0f + ldexpf(1, -11),  // 11 mantissa bits
                            131072.0f,              // exponent beyond 5 bits
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
  for (float value : kRefused) {
    int32_t out;
    EXPECT_FALSE(ConvertRowToInteger(&value, &out, 1, 16, 5, true, 1.0f).ok()) << value;
  }
  const float one = 1.0f;
  int32_t out;
  EXPECT_FALSE(ConvertRowToInteger(&one, &out, 1, 0, 0, true, 1.0f).ok());
  EXPECT_FALSE(ConvertRowToInteger(&one, &out, 1, 32, 5, true, 1.0f).ok());
}

TEST(ConvertRowToIntegerTest, SingleFloatsCopyTheirBits) {
  const float in[] = {1.5f, -0.0f, std::numeric_limits<float>::denorm_min(), 3.4e38f};
  int32_t out[4];
  ASSERT_TRUE(ConvertRowToInteger(in, out, 4, 32, 8, true, 1.0f).ok());
  EXPECT_EQ(0, memcmp(in, out, sizeof(in)));
  // 24-bit floats with 8 exponent bits keep single-precision subnormals:
  // 2^-140 is mantissa 2^9 of 2^-149, which is 2 in 15 mantissa bits.
  const float tiny = ldexpf(1, -140);
  int32_t narrow;
  ASSERT_TRUE(ConvertRowToInteger(&tiny, &narrow, 1, 24, 8, true, 1.0f).ok());
  EXPECT_EQ(2, narrow);
}

// Half floats again, worked by hand: the spacing of the values is 2^-10
// in [1, 2), 32 in [2^15, 2^16) and 2^-24 among the subnormals; ties go to
// the even mantissa.
TEST(RoundRowToFloatFormatTest, HalfFloatsRoundToTheNearestValue) {
  struct Case {
    const char* why;
    float value;
    uint32_t half;
  };
  const Case kCases[] = {
      {"tie between 0x3C00 and 0x3C01: even", 1.0f + ldexpf(1, -11), 0x3C00},
      {"tie between 0x3C01 and 0x3C02: even", 1.0f + ldexpf(3, -11), 0x3C02},
      {"just above the tie", 1.0f + ldexpf(1, -11) + ldexpf(1, -20), 0x3C01},
      {"negative tie", -(1.0f + ldexpf(3, -11)), 0xBC02},
      {"0.1 to 0.0999755859375", 0.1f, 0x2E66},
      {"half the smallest subnormal: even, zero", ldexpf(1, -25), 0x0000},
      {"1.5 subnormal steps: even, 2", ldexpf(3, -25), 0x0002},
      {"0.6 subnormal steps", 0.6f * ldexpf(1, -24), 0x0001},
      {"65504.5 to 65504", 65504.5f, 0x7BFF},
      // The all-ones exponent is a finite value in these formats.
      {"above the largest value: the largest", 131072.0f, 0x7FFF},
      {"negative zero stays", -0.0f, 0x8000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    float v = c.value;
    RoundRowToFloatFormat(&v, 1, 16, 5);
    int32_t out;
    ASSERT_TRUE(ConvertRowToInteger(&v, &out, 1, 16, 5, true, 1.0f).ok()) << v;
    EXPECT_EQ(c.half, static_cast<uint32_t>(out)) << v;
  }
  // Every finite half value stays as it is.
  std::vector<float> all;
  for (int e = 0; e < 32; ++e) {
    for (int m = 0; m < 1024; ++m) {
      all.push_back(e == 0 ? ldexpf(m, -24) : ldexpf(1024 + m, e - 25));
      all.push_back(-all.back());
    }
  }
  std::vector<float> rounded = all;
  RoundRowToFloatFormat(rounded.data(), rounded.size(), 16, 5);
  EXPECT_EQ(rounded, all);
  // Not numbers stay, and still fail the conversion.
  float special[2] = {std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN()};
  RoundRowToFloatFormat(special, 2, 16, 5);
  EXPECT_TRUE(std::isinf(special[0]));
  EXPECT_TRUE(std::isnan(special[1]));
}

TEST(RoundRowToFloatFormatTest, EightExponentBitsAndSingleFloats) {
  // 16 bits with 8 exponent bits keep 7 mantissa bits: 1 + 2^-8 is a tie
  // (even: 1), and the largest single float rounds up past the format's
  // largest value, (2 - 2^-7) * 2^127, which it becomes.
  float v[3] = {1.0f + ldexpf(1, -8), std::numeric_limits<float>::max(), ldexpf(3, -134)};
  RoundRowToFloatFormat(v, 3, 16, 8);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], ldexpf(255, 120));
  // Below the smallest normal value the spacing stays 2^-133.
  EXPECT_EQ(v[2], ldexpf(2, -133));
  int32_t out[3];
  EXPECT_TRUE(ConvertRowToInteger(v, out, 3, 16, 8, true, 1.0f).ok());
  // 32-bit floats are what they are.
  float single = 1.0f + ldexpf(1, -23);
  RoundRowToFloatFormat(&single, 1, 32, 8);
  EXPECT_EQ(single, 1.0f + ldexpf(1, -23));
}

// Steps of lossy float channels: powers of two, at most one per binade.
TEST(FloatPatternStepTest, PowersOfTwoUpToTheMantissa) {
  EXPECT_EQ(FloatPatternStep(1.9, 16, 5), 1u);
  EXPECT_EQ(FloatPatternStep(2.0, 16, 5), 2u);
  EXPECT_EQ(FloatPatternStep(127.9, 16, 5), 64u);
  EXPECT_EQ(FloatPatternStep(1e9, 16, 5), 1024u);
  EXPECT_EQ(FloatPatternStep(1e12, 32, 8), 1u << 23);
  EXPECT_EQ(FloatPatternStep(-5.0, 32, 8), 1u);
}

// Patterns worked out by hand: the mantissa rounds with halves away from
// zero and a carry into the exponent, the sign stays, and the top of the
// format holds.
TEST(RoundFloatPatternsTest, MantissaRoundsSignStaysTopHolds) {
  // Half floats, step 64: 1.0, 1 + 31/1024, 1 + 32/1024 (a half), -1 -
  // 32/1024, the largest pattern and the largest negative one (step 1024).
  int32_t half[4] = {0x3C00, 0x3C1F, 0x3C20, 0xBC20};
  RoundFloatPatterns(half, 4, 64, 16, 5);
  EXPECT_EQ(half[0], 0x3C00);
  EXPECT_EQ(half[1], 0x3C00);
  EXPECT_EQ(half[2], 0x3C40);
  EXPECT_EQ(half[3], 0xBC40);
  int32_t top[2] = {0x7FFF, 0xFFFF};
  RoundFloatPatterns(top, 2, 1024, 16, 5);
  EXPECT_EQ(top[0], 0x7C00);
  EXPECT_EQ(top[1], 0xFC00);
  // Single floats, one step per binade: 1.5 becomes 2, 1.4 becomes 1, -0
  // stays, the largest value, NaN and -infinity stay below infinity.
  const float values[6] = {1.5f, 1.4f, -0.0f, std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::infinity()};
  int32_t single[6];
  memcpy(single, values, sizeof(values));
  RoundFloatPatterns(single, 6, 1u << 23, 32, 8);
  float got[6];
  memcpy(got, single, sizeof(got));
  EXPECT_EQ(got[0], 2.0f);
  EXPECT_EQ(got[1], 1.0f);
  EXPECT_TRUE(got[2] == 0.0f && std::signbit(got[2]));
  EXPECT_EQ(got[3], ldexpf(1, 127));
  EXPECT_EQ(got[4], ldexpf(1, 127));
  EXPECT_EQ(got[5], -ldexpf(1, 127));
  // 24 bits with 8 exponent bits: the all-ones exponent is infinity there
  // too; 5 exponent bits are finite up to the sign bit.
  int32_t wide[1] = {0x7F7FFF};
  RoundFloatPatterns(wide, 1, 1u << 15, 24, 8);
  EXPECT_EQ(wide[0], 0x7F0000);
}

}  // namespace
}  // namespace vog
