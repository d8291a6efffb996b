// SPDX-License-Identifier: BSD-3-Clause
// The designed band tables against the 8x8 DCT's, through the weights the
// decoder computes from what the encoder writes.
#include "encode_lossy/quant_table_design.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include "encode_lossy/dequant_table_writer.h"
#include "encode_lossy/encoder_quant_encodings.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

using ::vog::testing::Heap;

// Tables holding the encoder's encodings of `design`, every kind computed.
void InstallDesign(const QuantTableDesign& design, DequantizationTables* tables) {
  ASSERT_EQ(SetCustomDequantMatrices(Heap(), EncoderQuantEncodings(design), tables), STATUS_OK);
  ASSERT_EQ(tables->EnsureComputed(Heap(), kAllTransformTypesMask), STATUS_OK);
}

// The spatial frequency (1 = Nyquist) of coefficient (x, y) of a block.
double Frequency(size_t x, size_t y, size_t rows, size_t columns) {
  const double fx = static_cast<double>(x) / static_cast<double>(columns);
  const double fy = static_cast<double>(y) / static_cast<double>(rows);
  return sqrt(fx * fx + fy * fy);
}

TEST(QuantTableDesignTest, Dct8CurveIsTheDecodersDct8Table) {
  DequantizationTables tables;
  ASSERT_EQ(tables.EnsureComputed(Heap(), 1u << DCT8), STATUS_OK);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 8; ++y) {
      for (size_t x = 0; x < 8; ++x) {
        if (x == 0 && y == 0) continue;
        const double expected = tables.Weights(DCT8, c)[y * 8 + x];
        EXPECT_NEAR(Dct8WeightAtFrequency(c, Frequency(x, y, 8, 8)), expected, 2e-3 * expected)
            << c << " " << x << " " << y;
      }
    }
  }
}

// Past the first band's lift, a larger transform's coefficient is weighted
// as the 8x8 coefficient of the same frequency times the support's gain,
// (pixels / 64)^(exponent / 2), in every channel. The old tables, the 8x8's
// band ratios under each kind's first band, missed this by up to 15 times.
TEST(QuantTableDesignTest, LargerTransformsFollowTheDct8AtEqualFrequency) {
  struct Kind {
    uint8_t type;
    size_t rows, columns;
  };
  const Kind kinds[] = {{DCT16X16, 16, 16}, {DCT32X32, 32, 32}, {DCT64X64, 64, 64},
                        {DCT8X16, 8, 16},   {DCT16X32, 16, 32}, {DCT32X64, 32, 64}};
  for (const float exponent : {1.0f, 0.5f}) {
    QuantTableDesign design;
    for (float& e : design.support_exponent) e = exponent;
    design.boost_reach = 0.3f;
    DequantizationTables tables;
    InstallDesign(design, &tables);
    for (const Kind& kind : kinds) {
      const double gain =
          pow(static_cast<double>(kind.rows * kind.columns) / 64.0, 0.5 * exponent);
      for (size_t c = 0; c < 3; ++c) {
        const float* dct8 = tables.Weights(DCT8, c);
        const float* weights = tables.Weights(kind.type, c);
        // The 8x8's coefficients from 3 up (frequency 3/8 and above).
        for (size_t y = 3; y < 8; ++y) {
          for (size_t x = 3; x < 8; ++x) {
            const size_t row = y * kind.rows / 8, column = x * kind.columns / 8;
            const double ratio = weights[row * kind.columns + column] / (gain * dct8[y * 8 + x]);
            EXPECT_LT(fabs(log(ratio)), log(1.2))
                << "type " << int{kind.type} << " channel " << c << " at " << x << ", " << y
                << " exponent " << exponent << ": ratio " << ratio;
          }
        }
      }
    }
  }
}

// The 4x8 transform (and AFV's 4x8 part) the same way: a coefficient of
// its 4 rows is one of the 8x8's rows 2 apart. Its 4 bands follow the
// 8x8's curve more loosely than the 7 or 8 of the larger kinds, and the
// band radius stretches its rows by 4 / 3 but its columns by 8 / 7, which
// no radial curve fits on both axes.
TEST(QuantTableDesignTest, Dct4x8FollowsTheDct8AtEqualFrequency) {
  QuantTableDesign design;
  for (float& e : design.support_exponent) e = 1.0f;
  design.boost_reach = 0.3f;
  DequantizationTables tables;
  InstallDesign(design, &tables);
  const double gain = sqrt(32.0 / 64.0);
  for (size_t c = 0; c < 3; ++c) {
    const float* dct8 = tables.Weights(DCT8, c);
    // The 4x8 kind's table holds the 4 x 8 weights in rows 0, 2, 4, 6.
    const float* weights = tables.Weights(DCT4X8, c);
    for (size_t y = 1; y < 4; ++y) {
      for (size_t x = 4; x < 8; ++x) {
        const double ratio = weights[2 * y * 8 + x] / (gain * dct8[2 * y * 8 + x]);
        EXPECT_LT(fabs(log(ratio)), log(1.4)) << c << " " << x << " " << y << ": " << ratio;
      }
    }
  }
}

// Below the reach the weights lie between the gain line and the kind's own
// first band, which they meet at frequency 0.
TEST(QuantTableDesignTest, LowFrequenciesLeadIntoTheFirstBand) {
  QuantTableDesign design;
  for (float& e : design.support_exponent) e = 1.0f;
  design.boost_reach = 0.5f;
  DequantizationTables tables;
  InstallDesign(design, &tables);
  const double gain = 4.0;  // 32 x 32 pixels
  for (size_t c = 0; c < 3; ++c) {
    const float* weights = tables.Weights(DCT32X32, c);
    const double first = LibraryQuantEncoding(kQuantKind[DCT32X32]).bands.values[c][0];
    // From the first coefficient outside the corner the DC fills up to the
    // reach (frequency 16 / 32).
    for (size_t x = 4; x < 16; ++x) {
      const double line = gain * Dct8WeightAtFrequency(c, x / 32.0);
      EXPECT_GT(weights[x], std::min(line, first) / 1.2) << c << " " << x;
      EXPECT_LT(weights[x], std::max(line, first) * 1.2) << c << " " << x;
    }
  }
}

// The luma exponent rises per doubling of the distance above 2; chroma and
// the reach keep theirs.
TEST(QuantTableDesignTest, LumaExponentRisesWithTheDistance) {
  QuantTableDesign design;
  design.luma_rise_per_octave = 0.1f;
  for (const float distance : {0.5f, 1.0f, 2.0f}) {
    EXPECT_EQ(DesignAtDistance(design, distance).support_exponent[1],
              design.support_exponent[1]);
  }
  const QuantTableDesign far = DesignAtDistance(design, 8.0f);
  EXPECT_FLOAT_EQ(far.support_exponent[1], design.support_exponent[1] + 0.2f);
  EXPECT_EQ(far.support_exponent[0], design.support_exponent[0]);
  EXPECT_EQ(far.support_exponent[2], design.support_exponent[2]);
  EXPECT_EQ(far.boost_reach, design.boost_reach);
}

}  // namespace
}  // namespace vog
