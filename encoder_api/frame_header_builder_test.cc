// SPDX-License-Identifier: BSD-3-Clause
// The lossy branches of the frame header of a frame from pixels: EPF
// iterations and sigma, the noise and DC-frame flags, DC levels, upsampling
// and sizes.
#include "encoder_api/frame_header_builder.h"

#include <gtest/gtest.h>

#include "core/frame_header.h"
#include "core/image_headers.h"
#include "encoder_api/progressive_passes.h"

namespace vog {
namespace {

CodestreamMetadata Metadata(uint32_t xsize, uint32_t ysize, bool xyb) {
  CodestreamMetadata metadata;
  EXPECT_TRUE(metadata.size.Set(xsize, ysize).ok());
  metadata.image_metadata.xyb_encoded = xyb;
  return metadata;
}

// The parameters of a frame after the driver settled them.
CompressionParams Settled(float distance, bool modular) {
  CompressionParams params;
  params.distance = distance;
  params.modular = modular;
  params.colour_transform = modular ? 1 : 0;
  EXPECT_TRUE(params.Normalise().ok());
  return params;
}

TEST(FrameHeaderBuilderTest, EpfIterationsFollowTheDistanceAndDecodingSpeed) {
  struct Case {
    float distance;
    uint64_t decoding_speed;
    int32_t option;
    bool modular;
    uint32_t iterations;
  };
  const Case cases[] = {
      // One iteration per threshold 0.7, 1.5, 4.0 reached.
      {0.5f, 0, -1, false, 0},
      {1.0f, 0, -1, false, 1},
      {1.5f, 0, -1, false, 2},
      {4.0f, 0, -1, false, 3},
      // Decoding speed 2 skips the first threshold, 3 and up every one.
      {4.0f, 2, -1, false, 2},
      {4.0f, 3, -1, false, 0},
      // The option wins; modular frames have none unless asked.
      {4.0f, 0, 1, false, 1},
      {0.1f, 0, 3, false, 3},
      {4.0f, 0, -1, true, 0},
      {4.0f, 0, 2, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.distance << " " << c.decoding_speed << " " << c.option);
    CompressionParams params = Settled(c.distance, c.modular);
    params.decoding_speed = c.decoding_speed;
    params.epf_iterations = c.option;
    EXPECT_EQ(ChooseEpfIterations(params, !c.modular), c.iterations);
    params.perceptual_tools_off = true;
    if (c.option == -1) {
      EXPECT_EQ(ChooseEpfIterations(params, !c.modular), 0u);
    }
  }
}

TEST(FrameHeaderBuilderTest, LossyModularSigmaFollowsTheDistance) {
  const CodestreamMetadata metadata = Metadata(64, 64, false);
  struct Case {
    float distance;
    bool lossy_palette;
    float sigma;
  };
  // Lossless frames keep the default; lossy ones filter as strongly as
  // their distance (at least 1); the lossy palette keeps 1.
  const Case cases[] = {{0.0f, false, 1.0f}, {0.5f, false, 1.0f}, {3.0f, false, 3.0f},
                        {3.0f, true, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    CompressionParams params = Settled(c.distance, true);
    params.epf_iterations = 1;
    params.lossy_palette = c.lossy_palette;
    FrameHeader header(&metadata);
    ASSERT_TRUE(BuildFrameHeader(64, 64, params, PassLayout(), FrameEncodeInfo(), &header).ok());
    EXPECT_EQ(header.restoration_filter.epf_iters, 1u);
    EXPECT_EQ(header.restoration_filter.epf_sigma_for_modular, c.sigma);
  }
}

TEST(FrameHeaderBuilderTest, VarDctFrameHeader) {
  const CodestreamMetadata metadata = Metadata(200, 200, true);
  CompressionParams params = Settled(1.0f, false);
  FrameHeader header(&metadata);
  PassLayout layout;
  params.progressive_ac = 1;
  ChooseProgressivePasses(params, &layout);
  FrameEncodeInfo info;
  ASSERT_TRUE(BuildFrameHeader(100, 100, params, layout, info, &header).ok());
  EXPECT_EQ(header.encoding, FrameEncoding::kVarDct);
  EXPECT_EQ(header.colour_transform, ColourTransform::kXyb);
  EXPECT_EQ(header.flags, 0u);
  // The Gabor-like smoothing is on by default for VarDCT frames.
  EXPECT_TRUE(header.restoration_filter.gab);
  // Three passes: downsampling 4 after pass 0, 2 after pass 1.
  EXPECT_EQ(header.passes.num_passes, 3u);
  EXPECT_EQ(header.passes.num_downsample, 2u);
  EXPECT_EQ(header.passes.downsample[0], 4u);
  EXPECT_EQ(header.passes.last_pass[1], 1u);
  // A frame smaller than the image has a size of its own.
  EXPECT_TRUE(header.custom_size_or_origin);
  EXPECT_EQ(header.frame_xsize, 100u);
  EXPECT_EQ(header.upsampling, 1u);

  // Progressive DC sets the DC-frame flag of VarDCT frames only.
  params.progressive_dc = 1;
  ASSERT_TRUE(BuildFrameHeader(200, 200, params, layout, info, &header).ok());
  EXPECT_EQ(header.flags, kFrameFlagUseLfFrame);
  EXPECT_FALSE(header.custom_size_or_origin);
  // With resampling the DC frames are refused.
  params.resampling = 2;
  EXPECT_FALSE(BuildFrameHeader(200, 200, params, layout, info, &header).ok());
  // Without, resampling 2 is the frame's upsampling.
  params.progressive_dc = 0;
  ASSERT_TRUE(BuildFrameHeader(200, 200, params, layout, info, &header).ok());
  EXPECT_EQ(header.upsampling, 2u);
  // Resampling must be 1, 2, 4 or 8, DC levels below 3.
  params.resampling = 3;
  EXPECT_FALSE(BuildFrameHeader(200, 200, params, layout, info, &header).ok());
  params.resampling = 1;
  info.dc_level = 3;
  EXPECT_FALSE(BuildFrameHeader(200, 200, params, layout, info, &header).ok());
  // YCbCr is for VarDCT frames; modular frames and values past it are
  // refused.
  info.dc_level = 0;
  params.colour_transform = 2;
  ASSERT_TRUE(BuildFrameHeader(200, 200, params, layout, info, &header).ok());
  EXPECT_EQ(header.colour_transform, ColourTransform::kYCbCr);
  params.modular = true;
  EXPECT_FALSE(BuildFrameHeader(200, 200, params, layout, info, &header).ok());
  params.modular = false;
  params.colour_transform = 3;
  EXPECT_FALSE(BuildFrameHeader(200, 200, params, layout, info, &header).ok());
}

TEST(FrameHeaderBuilderTest, NoiseFlagFollowsTheOptionAndTheDistance) {
  const CodestreamMetadata metadata = Metadata(64, 64, true);
  for (bool modular : {false, true}) {
    SCOPED_TRACE(modular);
    CompressionParams params = Settled(1.0f, modular);
    params.colour_transform = 0;
    params.distance = 99.0f;
    FrameHeader header(&metadata);
    ASSERT_TRUE(BuildFrameHeader(64, 64, params, PassLayout(), FrameEncodeInfo(), &header).ok());
    // At distance 99 the automatic choice adds noise, to VarDCT frames only.
    EXPECT_EQ(header.flags & kFrameFlagNoise, modular ? 0u : kFrameFlagNoise);
    params.noise = 0;
    ASSERT_TRUE(BuildFrameHeader(64, 64, params, PassLayout(), FrameEncodeInfo(), &header).ok());
    EXPECT_EQ(header.flags & kFrameFlagNoise, 0u);
  }
}

}  // namespace
}  // namespace vog
