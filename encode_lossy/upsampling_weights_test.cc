// SPDX-License-Identifier: BSD-3-Clause
// The encoder's 4× and 8× upsampling weights: half-float exact, summing to
// 1 at every phase, placed so that the decoder's kernels rebuild a linear
// ramp, and carried through the image header unchanged.
#include "encode_lossy/upsampling_weights.h"

#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/fields.h"
#include "render/upsampling_stage.h"
#include "testing/bundle_bits.h"
#include "testing/upsampling_rows.h"

namespace vog {
namespace {

// Tests the weights at three points: the rounding of single values to half precision, the kernels
// that ExpandUpsamplingWeights builds from a weight list, and the header bundle that transports
// the lists. The helper sends one value through the F16 writer and reader, so a value that returns
// unchanged is exactly a half float. One table of factors 4 and 8 drives the sum and ramp tests,
// which both generate the weights, expand them, and then examine the kernels or the rows upsampled
// with them.
float HalfRoundTrip(float value) {
  const std::vector<uint8_t> bytes =
      testing::BitStream([&](BitWriter* writer) { EXPECT_TRUE(WriteF16(value, writer).ok()); });
  BitReader reader(bytes.data(), bytes.size());
  float back = -1.0f;
  EXPECT_TRUE(ReadF16(&reader, &back).ok());
  EXPECT_TRUE(reader.Close().ok());
  return back;
}

TEST(UpsamplingWeightsTest, RoundsToTheNearestHalfFloat) {
  struct Case {
    float in, out;
  };
  // Half floats keep 11 significant bits, so 1/3 lies in steps of 1/4096: 1365.33 steps round to
  // 1365, which is 0.333251953125. Likewise 3e-6 is 50.33 steps of 2^-24 and goes to 50.
  const Case cases[] = {
      {1.0f, 1.0f},
      {1.0f / 3.0f, 0.333251953125f},       // 0x3555
      {-0.1f, -0.0999755859375f},           // 0xAE66
      {1.0f + 1.5f / 1024, 1.0f + 2.0f / 1024},  // a tie goes to the even step
      {3e-6f, 50.0f / 16777216.0f},          // subnormal: steps of 2^-24
      {0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RoundToHalfFloat(c.in), c.out);
    // The rounded value must also pass the header's coder unchanged, or encoder and decoder would
    // work with different weights.
    EXPECT_EQ(HalfRoundTrip(RoundToHalfFloat(c.in)), c.out);
  }
}

// A factor with the length of its weight list; SmoothUpsamplingWeights refuses a length that
// belongs to another factor.
struct FactorCase {
  uint32_t factor;
  size_t count;
};
const FactorCase kFactors[] = {{4, kUpsampling4Weights}, {8, kUpsampling8Weights}};

TEST(UpsamplingWeightsTest, PhasesSumToOneAndSurviveHalfFloats) {
  for (const FactorCase& fc : kFactors) {
    SCOPED_TRACE(fc.factor);
    std::vector<float> w(fc.count);
    ASSERT_TRUE(SmoothUpsamplingWeights(fc.factor, w.data(), w.size()).ok());
    for (float v : w) EXPECT_EQ(HalfRoundTrip(v), v);
    UpsamplingKernels kernels;
    const size_t log2 = fc.factor == 4 ? 2 : 3;
    ExpandUpsamplingWeights(w.data(), log2, &kernels);
    // The kernels hold 25 weights (5 × 5 input samples) for a quarter of the factor × factor
    // output positions: 4 blocks at factor 4, 16 at factor 8.
    const size_t phases = (fc.factor / 2) * (fc.factor / 2);
    for (size_t p = 0; p < phases; ++p) {
      double sum = 0.0;
      for (size_t i = 0; i < 25; ++i) sum += kernels.weights[p * 25 + i];
      // Each weight is rounded on its own, so a sum may miss 1 slightly; the tolerance covers
      // that.
      EXPECT_NEAR(sum, 1.0, 2.5e-4) << "phase block " << p;
    }
  }
}

// Each output sample of a linear ramp lands where its position says: a
// kernel centred on the wrong phase, or mirrored, misses by a fraction of
// the slope. A flat row stays exactly flat.
TEST(UpsamplingWeightsTest, DecoderKernelsRebuildRampsAndFlats) {
  constexpr size_t kXsize = 9;
  for (const FactorCase& fc : kFactors) {
    SCOPED_TRACE(fc.factor);
    std::vector<float> w(fc.count);
    ASSERT_TRUE(SmoothUpsamplingWeights(fc.factor, w.data(), w.size()).ok());
    UpsamplingKernels kernels;
    ExpandUpsamplingWeights(w.data(), fc.factor == 4 ? 2 : 3, &kernels);
    const size_t f = fc.factor;
    for (const bool flat : {false, true}) {
      // Slopes of different size and sign expose swapped axes as well as mirrored kernels.
      const double sx = flat ? 0.0 : 0.05, sy = flat ? 0.0 : -0.08;
      testing::Rows5 in(kXsize);
      for (int r = -2; r <= 2; ++r) {
        // Two extra samples on either side, because a five-tap kernel centred on an edge sample
        // reaches that far.
        for (int x = -2; x < static_cast<int>(kXsize) + 2; ++x) {
          in.data[r + 2][x + 4] = static_cast<float>(0.4 + sx * x + sy * r);
        }
      }
      testing::OutRows out(f, kXsize);
      UpsampleRowScalar(kernels, in.pointers, kXsize, out.pointers);
      for (size_t py = 0; py < f; ++py) {
        // Sample centres in input units, relative to row 0: at factor 4 the four output rows lie
        // at -0.375, -0.125, 0.125 and 0.375.
        const double y = (py + 0.5) / f - 0.5;
        for (size_t X = 0; X < f * kXsize; ++X) {
          const double x = (X + 0.5) / f - 0.5;
          const float expected = static_cast<float>(0.4 + sx * x + sy * y);
          if (flat) {
            ASSERT_EQ(out.data[py][X], 0.4f) << py << "," << X;
          } else {
            // At factor 8 neighbouring outputs differ by 0.05 / 8 = 0.00625 along x, so a shift by
            // one phase exceeds this tolerance about four times.
            ASSERT_NEAR(out.data[py][X], expected, 1.5e-3) << py << "," << X;
          }
        }
      }
    }
  }
}

TEST(UpsamplingWeightsTest, HeaderCarriesTheWeightsAndKeepsTheCallersChoice) {
  CustomTransformData data;
  EXPECT_FALSE(HasUpsamplingWeights(data, 4));
  EXPECT_FALSE(HasUpsamplingWeights(data, 8));
  EXPECT_TRUE(HasUpsamplingWeights(data, 2));
  EXPECT_TRUE(HasUpsamplingWeights(data, 1));
  EXPECT_FALSE(RequireUpsamplingWeights(3, &data).ok());
  ASSERT_TRUE(RequireUpsamplingWeights(2, &data).ok());
  EXPECT_EQ(data.custom_weights_mask, 0u) << "the 2x kernel has a default";
  // A caller's 4x kernel (a set bit) stays; the 8x one is added.
  data.custom_weights_mask = 2;
  // A single nonzero entry marks the caller's list: if it were regenerated, entry 19 or entry 0
  // would change.
  data.upsampling4_weights[19] = 1.0f;
  ASSERT_TRUE(RequireUpsamplingWeights(4, &data).ok());
  ASSERT_TRUE(RequireUpsamplingWeights(8, &data).ok());
  // Bit 1 marks the 4x list and bit 2 the 8x list: 2 | 4 = 6.
  EXPECT_EQ(data.custom_weights_mask, 6u);
  EXPECT_EQ(data.upsampling4_weights[19], 1.0f);
  EXPECT_EQ(data.upsampling4_weights[0], 0.0f);
  std::vector<float> smooth8(kUpsampling8Weights);
  ASSERT_TRUE(SmoothUpsamplingWeights(8, smooth8.data(), smooth8.size()).ok());

  data.xyb_encoded = false;
  uint64_t bits = 0;
  const std::vector<uint8_t> bytes = testing::BundleBytes(&data, &bits);
  // all_default, the mask and 55 + 210 half floats.
  EXPECT_EQ(bits, 1 + 3 + 16 * (kUpsampling4Weights + kUpsampling8Weights));
  CustomTransformData back;
  // The flag is not among the bits counted above, so the reader has to be given the same value
  // before it parses the bundle.
  back.xyb_encoded = false;
  BitReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(ReadBundle(&reader, &back).ok());
  ASSERT_TRUE(reader.Close().ok());
  EXPECT_EQ(back.custom_weights_mask, 6u);
  for (size_t i = 0; i < kUpsampling4Weights; ++i) {
    EXPECT_EQ(back.upsampling4_weights[i], data.upsampling4_weights[i]) << i;
  }
  for (size_t i = 0; i < kUpsampling8Weights; ++i) {
    EXPECT_EQ(back.upsampling8_weights[i], smooth8[i]) << i;
  }
}

TEST(UpsamplingWeightsTest, RefusesOtherFactorsAndCounts) {
  // Large enough for every count below, so a refusal comes from the factor or from its pairing
  // with the count, not from a short buffer.
  std::vector<float> w(kUpsampling8Weights);
  EXPECT_FALSE(SmoothUpsamplingWeights(2, w.data(), kUpsampling2Weights).ok());
  EXPECT_FALSE(SmoothUpsamplingWeights(4, w.data(), kUpsampling8Weights).ok());
  EXPECT_FALSE(SmoothUpsamplingWeights(8, w.data(), kUpsampling4Weights).ok());
}

}  // namespace
}  // namespace vog
