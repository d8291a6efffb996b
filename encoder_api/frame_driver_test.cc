// SPDX-License-Identifier: BSD-3-Clause
// The frame driver's decisions: settling the parameters (VarDCT's smallest
// distance, automatic resampling at large distances), whole or chunked
// encoding, and the frame inputs of the lossy path (invisible pixels, the
// quant-matrix scales).
#include <gtest/gtest.h>

#include <vector>

#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/image_plane.h"
#include "encoder_api/compression_params.h"
#include "encoder_api/frame_encoder.h"
#include "encoder_api/frame_input_planes.h"
#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

TEST(CompressionParamsTest, NormaliseSettlesDistanceAndResampling) {
  struct Case {
    float distance;
    bool modular;
    int32_t resampling;
    bool already_downsampled;
    float distance_after;
    int32_t resampling_after;
  };
  const Case cases[] = {
      // VarDCT has no distance 0; modular frames keep it (lossless).
      {0.0f, false, -1, false, 0.001f, 1},
      {0.0f, true, -1, false, 0.0f, 1},
      // From 20 on, half the resolution at 6 + (d − 20) / 4.
      {19.5f, false, -1, false, 19.5f, 1},
      {20.0f, false, -1, false, 6.0f, 2},
      {24.0f, false, -1, false, 7.0f, 2},
      {25.0f, true, 0, false, 7.25f, 2},
      // An explicit factor, or input already downsampled, keep the distance.
      {24.0f, false, 1, false, 24.0f, 1},
      {24.0f, false, 2, false, 24.0f, 2},
      {24.0f, false, -1, true, 24.0f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.distance << " " << c.modular << " " << c.resampling);
    CompressionParams params;
    params.distance = c.distance;
    params.modular = c.modular;
    params.resampling = c.resampling;
    params.already_downsampled = c.already_downsampled;
    ASSERT_TRUE(params.Normalise().ok());
    EXPECT_FLOAT_EQ(params.distance, c.distance_after);
    EXPECT_EQ(params.resampling, c.resampling_after);
    EXPECT_EQ(params.ec_resampling, c.resampling_after);
    EXPECT_FLOAT_EQ(params.full_size_distance, c.distance == 0.0f && !c.modular ? 0.001f
                                                                                  : c.distance);
  }
  CompressionParams noise;
  noise.manual_noise.assign(7, 0.1f);
  EXPECT_FALSE(noise.Normalise().ok());
  CompressionParams factors;
  factors.manual_xyb_factors.assign(2, 1.0f);
  EXPECT_FALSE(factors.Normalise().ok());
}

TEST(UseChunkedEncodingTest, LargeVarDctFramesAtTheFasterTiersAreChunked) {
  CodestreamMetadata metadata;
  metadata.image_metadata.xyb_encoded = true;
  struct Case {
    uint64_t xsize, ysize;
    int32_t tier;
    float distance;
    bool extra_channel;
    bool chunked;
  };
  const Case cases[] = {
      {2048, 4096, 3, 1.0f, false, true},
      // At tier 3 distances from 3 on keep the frame whole.
      {2048, 4096, 3, 3.0f, false, false},
      {2048, 2048, 3, 1.0f, false, false},
      {3000, 100, 7, 8.0f, false, true},
      {3000, 100, 1, 1.0f, false, false},
      {3000, 100, 1, 0.5f, false, true},
      {3000, 100, 0, 0.1f, false, false},
      // A VarDCT frame counts as lossless in its modular part, so extra
      // channels do not keep it whole.
      {3000, 100, 7, 1.0f, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.xsize << "x" << c.ysize << " tier " << c.tier);
    CompressionParams params;
    params.speed_tier = c.tier;
    params.distance = c.distance;
    ASSERT_TRUE(params.Normalise().ok());
    metadata.image_metadata.extra_channel_info.resize(c.extra_channel ? 1 : 0);
    PixelBufferSource source;
    source.xsize = c.xsize;
    source.ysize = c.ysize;
    EXPECT_EQ(UseChunkedEncoding(params, metadata, source), c.chunked);
  }
}

// Planes of `xsize` × `ysize` holding `value`, and an alpha plane.
ThreePlaneImage Planes(const VogMemoryManager* m, size_t xsize, size_t ysize, float value) {
  ThreePlaneImage image = std::move(CreateThreePlaneImage(m, xsize, ysize).value());
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < ysize; ++y) {
      for (size_t x = 0; x < xsize; ++x) image.Row<float>(c, y)[x] = value + c;
    }
  }
  return image;
}

TEST(FillInvisiblePixelsTest, InvisiblePixelsTakeTheirNeighboursColour) {
  testing::CountingMemoryManager counting;
  const VogMemoryManager* m = counting.manager();
  ImagePlane alpha = std::move(CreateFloatPlane(m, 3, 2).value());
  // Row 0 invisible; row 1 visible with colours 4, 8, 12 in plane 0.
  const float alphas[2][3] = {{0, 0, 0}, {1, 1, 1}};
  for (size_t y = 0; y < 2; ++y) {
    for (size_t x = 0; x < 3; ++x) alpha.Row<float>(y)[x] = alphas[y][x];
  }
  ThreePlaneImage image = Planes(m, 3, 2, 100.0f);
  for (size_t x = 0; x < 3; ++x) image.Row<float>(0, 1)[x] = 4.0f * (x + 1);
  ThreePlaneImage zeroed = Planes(m, 3, 2, 100.0f);
  FillInvisiblePixels(&zeroed, alpha, /*zero_only=*/true);
  for (size_t x = 0; x < 3; ++x) {
    EXPECT_EQ(zeroed.Row<float>(0, 0)[x], 0.0f);
    EXPECT_EQ(zeroed.Row<float>(0, 1)[x], 100.0f);
  }
  FillInvisiblePixels(&image, alpha, false);
  // (0, 0): below 4 (weight 2), below-right 8 (weight 2): 6.
  EXPECT_FLOAT_EQ(image.Row<float>(0, 0)[0], 6.0f);
  // (1, 0): left 6 (invisible, weight 1), below-right 12 and below 8
  // (weight 2 each): (6 + 24 + 16) / 5.
  EXPECT_FLOAT_EQ(image.Row<float>(0, 0)[1], 46.0f / 5);
  // (2, 0): left (weight 1) and below 12 (weight 2).
  EXPECT_FLOAT_EQ(image.Row<float>(0, 0)[2], (46.0f / 5 + 24.0f) / 3);
  // Visible pixels are left alone.
  EXPECT_EQ(image.Row<float>(0, 1)[1], 8.0f);
  // A first row with nothing visible below fills from the left only: the
  // first pixel has no neighbour and becomes 0.
  ImagePlane none = std::move(CreateFloatPlane(m, 3, 1).value());
  for (size_t x = 0; x < 3; ++x) none.Row<float>(0)[x] = 0;
  ThreePlaneImage row = Planes(m, 3, 1, 7.0f);
  FillInvisiblePixels(&row, none, false);
  for (size_t x = 0; x < 3; ++x) EXPECT_EQ(row.Row<float>(0, 0)[x], 0.0f);
}

TEST(ChooseQuantMatrixScaleTest, ScalesFromTheDistanceAndTheGradients) {
  testing::CountingMemoryManager counting;
  const VogMemoryManager* m = counting.manager();
  CodestreamMetadata metadata;
  metadata.image_metadata.xyb_encoded = true;
  FrameHeader header(&metadata);
  header.encoding = FrameEncoding::kVarDct;
  // A flat image: the X scale from the distance alone (3 + thresholds 2.5,
  // 5.5, 9.5 exceeded), B 2.
  ThreePlaneImage flat = Planes(m, 16, 16, 0.1f);
  struct Case {
    float distance;
    int32_t tier;
    uint32_t x_scale;
  };
  for (const Case& c : {Case{1.0f, 3, 3}, Case{3.0f, 3, 4}, Case{6.0f, 7, 5}, Case{10.0f, 0, 6}}) {
    SCOPED_TRACE(c.distance);
    CompressionParams params;
    params.distance = c.distance;
    params.speed_tier = c.tier;
    ASSERT_TRUE(params.Normalise().ok());
    ChooseQuantMatrixScale(params, flat, Rect{0, 0, 16, 16}, &header);
    EXPECT_EQ(header.x_qm_scale, c.x_scale);
    EXPECT_EQ(header.b_qm_scale, 2u);
  }
  // Steep X and B − Y at tier 3: X scale 5 (a step of 0.03), B scale 2 + 2
  // (a B − Y step above 0.38) + 1 (B far above 1.2 Y with a step ≥ 0.13).
  ThreePlaneImage steep = Planes(m, 16, 16, 0.0f);
  for (size_t y = 0; y < 16; ++y) {
    for (size_t x = 0; x < 16; ++x) {
      steep.Row<float>(0, y)[x] = x == 8 ? 0.03f : 0.0f;
      steep.Row<float>(1, y)[x] = 0.1f;
      steep.Row<float>(2, y)[x] = x >= 8 ? 0.6f : 0.1f;
    }
  }
  CompressionParams params;
  params.distance = 1.0f;
  params.speed_tier = 3;
  ASSERT_TRUE(params.Normalise().ok());
  ChooseQuantMatrixScale(params, steep, Rect{0, 0, 16, 16}, &header);
  EXPECT_EQ(header.x_qm_scale, 5u);
  EXPECT_EQ(header.b_qm_scale, 5u);
  // One row: nothing to compare with.
  ChooseQuantMatrixScale(params, steep, Rect{0, 0, 16, 1}, &header);
  EXPECT_EQ(header.x_qm_scale, 3u);
  EXPECT_EQ(header.b_qm_scale, 2u);
}

TEST(ChooseQuantMatrixScaleTest, FramesInTheImagesOwnColoursKeepTheScalesTheirHeadersCode) {
  // Only XYB frames code the scales; a decoder reads 2 and 2 for the others,
  // and the encoder's quantization must use what the decoder reads.
  testing::CountingMemoryManager counting;
  CodestreamMetadata metadata;
  metadata.image_metadata.xyb_encoded = false;
  ThreePlaneImage steep = Planes(counting.manager(), 16, 16, 0.0f);
  for (size_t y = 0; y < 16; ++y) steep.Row<float>(0, y)[8] = 0.5f;
  for (ColourTransform transform : {ColourTransform::kNone, ColourTransform::kYCbCr}) {
    for (float distance : {0.1f, 1.0f, 10.0f}) {
      FrameHeader header(&metadata);
      header.encoding = FrameEncoding::kVarDct;
      header.colour_transform = transform;
      CompressionParams params;
      params.distance = distance;
      params.speed_tier = 3;
      ASSERT_TRUE(params.Normalise().ok());
      ChooseQuantMatrixScale(params, steep, Rect{0, 0, 16, 16}, &header);
      EXPECT_EQ(header.x_qm_scale, 2u);
      EXPECT_EQ(header.b_qm_scale, 2u);
    }
  }
}

}  // namespace
}  // namespace vog
