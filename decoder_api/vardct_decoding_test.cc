// SPDX-License-Identifier: BSD-3-Clause
// VarDCT codestreams decoded through VogDecoderProcessInput give the pixels
// of the frame decoder (whose own tests rebuild them from the coded
// coefficients), whole or in small spans, on one thread or several.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include <vog/decode.h>
#include <vog/thread_parallel_runner.h>

#include "core/image_pack.h"
#include "frame_decode/decoder_pass_state.h"
#include "frame_decode/frame_decoder.h"
#include "testing/pixel_decode.h"
#include "testing/test_codestream.h"
#include "testing/vardct_test_frame.h"

namespace vog {
namespace {

TEST(VarDctDecodingTest, PublicDecoderGivesTheFrameDecodersPixels) {
  struct Case {
    const char* what;
    uint32_t xsize, ysize, passes;
    uint8_t max_type;
    bool subsampled;
  };
  const Case cases[] = {
      {"every type, two groups", 300, 70, 1, kNumTransformTypes - 1, false},
      {"two passes", 72, 40, 2, DCT32X32, false},
      {"4:2:0", 80, 48, 1, DCT8, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    testing::TestImageShape shape;
    shape.xsize = test.xsize;
    shape.ysize = test.ysize;
    CodestreamMetadata metadata = testing::TestMetadata(shape);
    FrameHeader header = testing::TestFrameHeader(&metadata);
    header.encoding = FrameEncoding::kVarDct;
    header.group_size_shift = 1;  // VarDCT groups are 256 pixels (the field is not coded)
    header.flags = kFrameFlagSkipAdaptiveLfSmoothing;
    header.passes.num_passes = test.passes;
    if (test.passes == 2) {
      header.passes.shift[0] = 2;
      header.passes.shift[1] = 0;
    }
    if (test.subsampled) {
      header.colour_transform = ColourTransform::kYCbCr;
      header.chroma_subsampling.channel_mode[1] = 1;
      header.chroma_subsampling.max_hshift = header.chroma_subsampling.max_vshift = 1;
    }
    testing::VarDctTestOptions options;
    options.seed = test.xsize;
    options.max_type = test.max_type;
    testing::VarDctTestFrame vardct;
    ASSERT_TRUE(testing::MakeVarDctTestFrame(header, options, &vardct));

    // The frame decoder's pixels.
    DecoderPassState state;
    ASSERT_TRUE(ConstructDecoderPassState(&state, testing::Heap()).ok());
    state.output_colour.own_encoding = metadata.image_metadata.colour_encoding;
    state.output_colour.output_encoding = metadata.image_metadata.colour_encoding;
    ImagePack pack(testing::Heap(), &metadata.image_metadata);
    ASSERT_TRUE(DecodeFrameFromBuffer(&state, nullptr, vardct.bytes.data(), vardct.bytes.size(),
                                      nullptr, &pack, &metadata, false)
                    .ok());

    testing::TestFrame frame;
    frame.bytes = vardct.bytes;
    const testing::Bytes file = testing::TestCodestream(&metadata, {&frame});
    testing::PixelDecodeOptions decode;
    decode.format = {3, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
    const testing::PixelDecodeResult whole = testing::DecodePixels(file, decode);
    ASSERT_FALSE(whole.events.empty());
    ASSERT_EQ(whole.events.back(), VOG_DECODER_OK);
    ASSERT_EQ(whole.frames.size(), 1u);
    const testing::Bytes& pixels = whole.frames[0].pixels;
    ASSERT_EQ(pixels.size(), size_t{test.xsize} * test.ysize * 3 * sizeof(float));
    for (size_t y = 0; y < test.ysize; ++y) {
      for (size_t x = 0; x < test.xsize; ++x) {
        for (size_t c = 0; c < 3; ++c) {
          float v;
          memcpy(&v, pixels.data() + ((y * test.xsize + x) * 3 + c) * sizeof(float), 4);
          ASSERT_EQ(v, pack.colour().Plane(c).Row<float>(y)[x])
              << "channel " << c << " at " << x << "," << y;
        }
      }
    }

    // In spans of 97 bytes on four threads.
    void* runner = VogThreadParallelRunnerCreate(nullptr, 4);
    decode.chunk = 97;
    decode.runner = VogThreadParallelRunner;
    decode.runner_opaque = runner;
    const testing::PixelDecodeResult pieces = testing::DecodePixels(file, decode);
    VogThreadParallelRunnerDestroy(runner);
    EXPECT_TRUE(pieces == whole);
  }
}

}  // namespace
}  // namespace vog

namespace vog {
namespace {

// A YCbCr frame written field by field with DC steps and chroma-from-luma
// DC fields of its own and no AC coefficients: every pixel of a block is
// the block's DC, rebuilt by hand from the coded fields. The DC-global
// section codes the steps (a half float of 128 times each) and the DC
// factors (base + tile value / colour factor); the DC group stores its
// samples as Y, Cb, Cr, which the frame holds as channels 1, 0, 2; Cb and
// Cr add their factor times Y; the YCbCr stage turns (Cb, Y, Cr) into RGB
// with Y offset by 128/255 and the JPEG constants.
TEST(VarDctDecodingTest, YCbCrFrameDcFromItsOwnStepsAndChromaFromLuma) {
  testing::TestImageShape shape;
  shape.xsize = 24;
  shape.ysize = 8;
  CodestreamMetadata metadata = testing::TestMetadata(shape);
  FrameHeader header = testing::TestFrameHeader(&metadata);
  header.encoding = FrameEncoding::kVarDct;
  header.group_size_shift = 1;
  header.flags = kFrameFlagSkipAdaptiveLfSmoothing;
  header.colour_transform = ColourTransform::kYCbCr;
  testing::VarDctTestOptions options;
  options.max_type = DCT8;
  options.density = 0;
  // Global scale 1024 and DC quantizer 64: each DC multiplier is its step.
  options.global_scale = 1024;
  options.dc_quantizer = 64;
  options.dc_steps = {1.0f / 256, 1.0f / 1024, 1.0f / 512};
  options.code_cfl = true;
  options.cfl_colour_factor = 84;
  options.cfl_base_x = 0.25f;
  options.cfl_base_b = -0.5f;
  options.cfl_dc_x = 42;   // factor 0.25 + 42 / 84 = 0.75
  options.cfl_dc_b = -21;  // factor -0.5 - 21 / 84 = -0.75
  options.dc_values = {100, -20, 30};  // Y, Cb, Cr
  testing::VarDctTestFrame vardct;
  ASSERT_TRUE(testing::MakeVarDctTestFrame(header, options, &vardct));
  testing::TestFrame frame;
  frame.bytes = vardct.bytes;
  const testing::Bytes file = testing::TestCodestream(&metadata, {&frame});

  const double y = 100.0 / 1024;
  const double cb = 0.75 * y - 20.0 / 256;
  const double cr = -0.75 * y + 30.0 / 512;
  const double luma = y + 128.0 / 255;
  const double want[3] = {luma + 1.402 * cr, luma - 0.34413627 * cb - 0.71413624 * cr,
                          luma + 1.772 * cb};

  testing::PixelDecodeOptions decode;
  decode.format = {3, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  const testing::PixelDecodeResult result = testing::DecodePixels(file, decode);
  ASSERT_FALSE(result.events.empty());
  ASSERT_EQ(result.events.back(), VOG_DECODER_OK);
  ASSERT_EQ(result.frames.size(), 1u);
  const testing::Bytes& pixels = result.frames[0].pixels;
  ASSERT_EQ(pixels.size(), size_t{shape.xsize} * shape.ysize * 3 * sizeof(float));
  for (size_t i = 0; i < pixels.size() / sizeof(float); ++i) {
    float v;
    memcpy(&v, pixels.data() + i * sizeof(float), sizeof(float));
    ASSERT_NEAR(v, want[i % 3], 2e-6) << "channel " << i % 3 << " of pixel " << i / 3;
  }
}

}  // namespace
}  // namespace vog
