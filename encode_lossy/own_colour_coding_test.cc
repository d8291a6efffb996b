// SPDX-License-Identifier: BSD-3-Clause
// The coding of frames in the image's own colours: the YCbCr conversion
// against the decoder's inverse, and tables that the decoder reads back and
// that keep luma's weights where they say they do.
#include "encode_lossy/own_colour_coding.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "decode/transform_type.h"
#include "encode_lossy/dequant_table_writer.h"
#include "encode_lossy/encoder_quant_encodings.h"
#include "render/xyb_ycbcr_stages.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

using ::vog::testing::Heap;

constexpr uint32_t kAllTypes = (1u << kNumTransformTypes) - 1;

TEST(OwnColourCodingTest, YCbCrIsUndoneByTheDecodersConversion) {
  // Corners of the cube, greys and a few colours in between.
  std::vector<float> r, g, b;
  for (float vr : {0.0f, 0.25f, 1.0f}) {
    for (float vg : {0.0f, 0.6f, 1.0f}) {
      for (float vb : {0.0f, 0.1f, 1.0f}) {
        r.push_back(vr);
        g.push_back(vg);
        b.push_back(vb);
      }
    }
  }
  std::vector<float> cb = r, y = g, cr = b;
  RgbToYCbCrRows(cb.data(), y.data(), cr.data(), cb.size());
  // Channel 1 is luma less 128/255: black and white sit about ±0.5.
  EXPECT_NEAR(y.front(), -0.5019608f, 1e-6f);
  EXPECT_NEAR(y.back(), 1.0f - 0.5019608f, 1e-6f);
  YCbCrToRgbRowsScalar(cb.data(), y.data(), cr.data(), cb.size());
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_NEAR(cb[i], r[i], 2e-6f) << i;
    EXPECT_NEAR(y[i], g[i], 2e-6f) << i;
    EXPECT_NEAR(cr[i], b[i], 2e-6f) << i;
  }
}

TEST(OwnColourCodingTest, GreyHasNoChromaAtAll) {
  std::vector<float> r, g, b;
  for (int v = 0; v <= 255; ++v) {
    r.push_back(v / 255.0f);
    g.push_back(v / 255.0f);
    b.push_back(v / 255.0f);
  }
  const std::vector<float> grey = g;
  RgbToYCbCrRows(r.data(), g.data(), b.data(), r.size());
  for (size_t i = 0; i < r.size(); ++i) {
    ASSERT_EQ(r[i], 0.0f) << i;
    ASSERT_EQ(b[i], 0.0f) << i;
    ASSERT_EQ(g[i], grey[i] - 0.5019608f) << i;
  }
}

TEST(OwnColourCodingTest, TablesReadBackForEveryKindAndDistance) {
  for (ColourTransform transform : {ColourTransform::kNone, ColourTransform::kYCbCr}) {
    for (float distance : {0.05f, 0.1f, 0.3f, 1.0f, 3.0f, 25.0f}) {
      const QuantTableDesign design = DesignAtDistance(DefaultQuantTableDesign(), distance);
      DequantizationTables tables;
      ASSERT_EQ(SetCustomDequantMatrices(
                    Heap(), OwnColourQuantEncodings(transform, design, distance), &tables),
                STATUS_OK)
          << static_cast<int>(transform) << " " << distance;
      // The decoder's computation refuses weights out of its range.
      ASSERT_EQ(tables.EnsureComputed(Heap(), kAllTypes), STATUS_OK);
      // Every kind is stated: none is left to the library's XYB defaults.
      for (size_t k = 0; k < kNumQuantKinds; ++k) {
        EXPECT_NE(tables.encoding(k).mode, QUANT_MODE_LIBRARY) << k;
      }
      float dc[3];
      OwnColourDcWeights(transform, dc);
      ASSERT_EQ(SetDcQuantWeights(Heap(), dc, &tables), STATUS_OK);
    }
  }
}

// Weights of every type and channel of the tables from `encodings`.
DequantizationTables Computed(const std::vector<QuantTableEncoding>& encodings) {
  DequantizationTables tables;
  EXPECT_EQ(SetCustomDequantMatrices(Heap(), encodings, &tables), STATUS_OK);
  EXPECT_EQ(tables.EnsureComputed(Heap(), kAllTypes), STATUS_OK);
  return tables;
}

TEST(OwnColourCodingTest, LumaKeepsXybLumasTablesAndTheChromaFollowItsShapeCloseUp) {
  const QuantTableDesign design = DesignAtDistance(DefaultQuantTableDesign(), 1.0f);
  DequantizationTables xyb = Computed(EncoderQuantEncodings(design));
  DequantizationTables ycbcr =
      Computed(OwnColourQuantEncodings(ColourTransform::kYCbCr, design, 1.0f));
  for (uint8_t type = 0; type < kNumTransformTypes; ++type) {
    for (size_t i = 0; i < CoefficientCount(type); ++i) {
      // Written as half floats where XYB's library kinds are not written.
      const float w = xyb.Weights(type, 1)[i];
      ASSERT_NEAR(ycbcr.Weights(type, 1)[i], w, 2e-3f * w) << +type << " " << i;
    }
  }
  // At distance 0.1 every channel has luma's shape: a weight of Cb or Cr
  // over luma's is one factor across a whole table (but for the rounding
  // of the written half floats).
  const QuantTableDesign close = DesignAtDistance(DefaultQuantTableDesign(), 0.1f);
  for (ColourTransform transform : {ColourTransform::kNone, ColourTransform::kYCbCr}) {
    DequantizationTables tables = Computed(OwnColourQuantEncodings(transform, close, 0.1f));
    for (uint8_t type = 0; type < kNumTransformTypes; ++type) {
      for (size_t c : {0u, 2u}) {
        const float* chroma = tables.Weights(type, c);
        const float* luma = tables.Weights(type, 1);
        // The lowest frequencies come from the DC and weigh 0.
        const size_t first = CoefficientCount(type) - 1;
        const float ratio = chroma[first] / luma[first];
        for (size_t i = 0; i < CoefficientCount(type); ++i) {
          if (luma[i] == 0.0f) continue;
          ASSERT_NEAR(chroma[i] / luma[i] / ratio, 1.0f, 0.02f) << +type << " " << c << " " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vog
