// SPDX-License-Identifier: BSD-3-Clause
// The direct integer output through the public decoder: random modular
// frames come out byte for byte as the float pipeline writes them, and the
// path is taken for lossless 8-bit RGB but not where a stage changes the
// samples.
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <vog/cms.h>
#include <vog/decode.h>
#include <vog/encode.h>
#include <vog/thread_parallel_runner.h>

#include "render/integer_output_writer.h"
#include "testing/feature_test_streams.h"
#include "testing/lossless_encode_helpers.h"
#include "testing/pixel_decode.h"
#include "testing/test_codestream.h"
#include "testing/vardct_test_frame.h"

namespace vog {
namespace {

using testing::BitBuilder;
using testing::Bytes;
using testing::DecodePixels;
using testing::PixelDecodeOptions;
using testing::PixelDecodeResult;
using testing::TestFrame;
using testing::TestImageShape;

// Decodes `file` with the direct output allowed or not; `direct_frames`
// receives the number of frames that took it.
PixelDecodeResult Decode(const Bytes& file, const PixelDecodeOptions& options, bool allow_direct,
                         uint64_t* direct_frames) {
  SetIntegerOutputDisabledForTest(!allow_direct);
  const uint64_t before = IntegerOutputFramesForTest();
  PixelDecodeResult result = DecodePixels(file, options);
  *direct_frames = IntegerOutputFramesForTest() - before;
  SetIntegerOutputDisabledForTest(false);
  return result;
}

// Random frames around the group edges (groups of 128 and 256), grey, grey
// with alpha, RGB and RGBA (sometimes with a depth channel that is not
// output), 8 to 16 bits, samples far outside the range (leaves that give
// their residuals as samples) or wandering (random predictors), per-group
// and whole-image transforms, one or two shown frames, into buffers (some
// with padded rows) or the callback, in every byte order, on one thread or
// four: the direct output writes the float pipeline's bytes.
TEST(IntegerOutputPathTest, GivesTheFloatPipelinesBytesForRandomFrames) {
  std::mt19937 rng(20240611);
  void* runner = VogThreadParallelRunnerCreate(nullptr, 4);
  const uint32_t sizes[] = {1, 5, 127, 128, 129, 255, 256, 257, 300, 513};
  const uint32_t depths[] = {8, 8, 8, 16, 16, 10, 12};
  const VogEndianness orders[] = {VOG_ENDIAN_NATIVE, VOG_ENDIAN_LITTLE, VOG_ENDIAN_BIG};
  size_t below = 0, above = 0;
  for (uint32_t i = 0; i < 64; ++i) {
    TestImageShape shape;
    shape.xsize = sizes[rng() % 10];
    shape.ysize = sizes[rng() % 10];
    shape.bits = depths[rng() % 7];
    // Grey or colour, with or without alpha, in turn; a depth channel at
    // random.
    shape.grey = i % 2 == 0;
    shape.num_alpha = i / 2 % 2;
    shape.num_depth = rng() % 2;
    const size_t num_frames = rng() % 4 == 0 ? 2 : 1;
    shape.animation = num_frames > 1;
    CodestreamMetadata metadata = testing::TestMetadata(shape);
    // Sometimes the depth channel comes before the alpha.
    std::vector<ExtraChannelInfo>& extra = metadata.image_metadata.extra_channel_info;
    const bool alpha_second = extra.size() == 2 && i / 4 % 2 == 0;
    if (alpha_second) std::swap(extra[0].type, extra[1].type);
    const uint32_t group_size_shift = rng() % 2;
    const int32_t max = static_cast<int32_t>((1u << shape.bits) - 1);
    std::vector<TestFrame> frames(num_frames);
    std::string transforms;
    for (size_t f = 0; f < num_frames; ++f) {
      FrameHeader header = testing::TestFrameHeader(&metadata, f + 1 == num_frames);
      header.group_size_shift = group_size_shift;
      header.animation_frame.duration = shape.animation ? 1 : 0;
      testing::TestFrameOptions options;
      options.seed = 100 * i + static_cast<uint32_t>(f) + 1;
      if (rng() % 2 == 0) {
        // Signed residuals of up to max + 200 either way.
        options.zero_predictor = true;
        options.max_residual = 2 * static_cast<uint32_t>(max) + 400;
      }
      const uint32_t group_dim = 128u << group_size_shift;
      const bool single_group = shape.xsize <= group_dim && shape.ysize <= group_dim;
      options.rct = !shape.grey && rng() % 3 == 0;
      options.palette = single_group && !options.rct && rng() % 3 == 0;
      transforms += options.rct ? "R" : options.palette ? "P" : "-";
      ASSERT_TRUE(testing::MakeModularTestFrame(header, options, &frames[f]));
      for (const ModularChannel& channel : frames[f].samples.channels) {
        for (size_t y = 0; y < channel.h; ++y) {
          for (size_t x = 0; x < channel.w; ++x) {
            below += channel.Row(y)[x] < 0 ? 1 : 0;
            above += channel.Row(y)[x] > max ? 1 : 0;
          }
        }
      }
    }
    std::vector<const TestFrame*> pointers;
    for (const TestFrame& frame : frames) pointers.push_back(&frame);
    const Bytes codestream = testing::TestCodestream(&metadata, pointers);

    PixelDecodeOptions options;
    // Mostly with alpha when the image has one; a grey image also to RGB(A).
    const bool format_alpha = shape.num_alpha != 0 ? rng() % 4 != 0 : rng() % 2 == 0;
    const uint32_t channels =
        (shape.grey && rng() % 3 != 0 ? 1 : 3) + (format_alpha ? 1 : 0);
    const bool bytes = shape.bits == 8 && rng() % 4 != 0;
    options.format = {channels, bytes ? VOG_DATA_TYPE_UINT8 : VOG_DATA_TYPE_UINT16,
                      orders[rng() % 3], rng() % 3 == 0 ? size_t{64} : size_t{0}};
    // Levels of the image's own depth (the default is the type's).
    if (shape.bits != (bytes ? 8u : 16u)) {
      options.bit_depth = {VOG_BIT_DEPTH_FROM_CODESTREAM, 0, 0};
    }
    options.use_callback = rng() % 3 == 0;
    if (rng() % 2 == 0) {
      options.runner = VogThreadParallelRunner;
      options.runner_opaque = runner;
    }
    SCOPED_TRACE(::testing::Message()
                 << "case " << i << ": " << shape.xsize << "x" << shape.ysize << ", "
                 << shape.bits << " bits, " << (shape.grey ? "grey" : "RGB")
                 << (alpha_second ? "+depth+alpha" : "")
                 << (!alpha_second && shape.num_alpha ? "+alpha" : "")
                 << (!alpha_second && shape.num_depth ? "+depth" : "")
                 << ", groups of " << (128 << group_size_shift) << ", transforms " << transforms
                 << ", " << channels << " channels of " << (bytes ? 1 : 2) << " bytes, order "
                 << options.format.endianness << ", alignment " << options.format.row_alignment
                 << (options.use_callback ? ", callback" : ", buffer")
                 << (options.runner != nullptr ? ", 4 threads" : ""));
    uint64_t float_frames = 0, direct_frames = 0;
    const PixelDecodeResult reference = Decode(codestream, options, false, &float_frames);
    const PixelDecodeResult direct = Decode(codestream, options, true, &direct_frames);
    ASSERT_EQ(reference.events.back(), VOG_DECODER_OK);
    ASSERT_EQ(reference.frames.size(), num_frames);
    EXPECT_EQ(float_frames, 0u);
    EXPECT_EQ(direct_frames, num_frames);
    ASSERT_TRUE(direct == reference);
  }
  VogThreadParallelRunnerDestroy(runner);
  // The clamp had work on both sides.
  EXPECT_GT(below, 10000u);
  EXPECT_GT(above, 10000u);
}

// An image encoded losslessly by our encoder at its default settings, as
// the benchmark's tool does: `colour` channels (1 or 3) and `alpha`
// interleaved in `samples` of `bits` bits.
Bytes EncodeLossless(size_t xsize, size_t ysize, uint32_t colour, bool alpha, uint32_t bits,
                     const std::vector<uint16_t>& samples) {
  testing::EncoderPtr enc = testing::NewEncoder();
  VogBasicInfo info = testing::BasicInfo(static_cast<uint32_t>(xsize), static_cast<uint32_t>(ysize));
  info.uses_stored_profile = VOG_TRUE;
  info.bits_per_sample = bits;
  info.num_color_channels = colour;
  if (alpha) {
    info.num_extra_channels = 1;
    info.alpha_bits = bits;
  }
  if (VogEncoderSetBasicInfo(enc.get(), &info) != VOG_ENCODER_SUCCESS) return Bytes();
  VogColorEncoding srgb;
  VogColorEncodingSetToSRGB(&srgb, colour == 1 ? VOG_TRUE : VOG_FALSE);
  if (VogEncoderSetColorEncoding(enc.get(), &srgb) != VOG_ENCODER_SUCCESS) return Bytes();
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
  if (VogEncoderSetFrameLossless(settings, VOG_TRUE) != VOG_ENCODER_SUCCESS) return Bytes();
  const VogDataType type = bits <= 8 ? VOG_DATA_TYPE_UINT8 : VOG_DATA_TYPE_UINT16;
  const VogPixelFormat format = {colour + (alpha ? 1 : 0), type, VOG_ENDIAN_LITTLE, 0};
  const std::vector<uint8_t> bytes = testing::PackSamples(samples, type);
  if (VogEncoderAddImageFrame(settings, &format, bytes.data(), bytes.size()) !=
      VOG_ENCODER_SUCCESS) {
    return Bytes();
  }
  VogEncoderCloseInput(enc.get());
  Bytes file;
  if (testing::PullAll(enc.get(), &file) != VOG_ENCODER_SUCCESS) return Bytes();
  return file;
}

// Five colours in diagonal bands: few enough for a palette of the whole
// image, which keeps the image whole until every group is decoded.
std::vector<uint16_t> FiveColours(size_t xsize, size_t ysize) {
  const uint16_t colours[5][3] = {
      {0, 0, 0}, {255, 0, 0}, {12, 200, 40}, {255, 255, 255}, {90, 90, 250}};
  std::vector<uint16_t> samples;
  for (size_t y = 0; y < ysize; ++y) {
    for (size_t x = 0; x < xsize; ++x) {
      const uint16_t* colour = colours[(x / 37 + y / 29) % 5];
      samples.insert(samples.end(), colour, colour + 3);
    }
  }
  return samples;
}

// Images of our encoder, the benchmark's case first (an 8-bit RGB picture
// to 8-bit RGB), on one thread and four: they take the direct output, give
// the float pipeline's bytes and give the image back.
TEST(IntegerOutputPathTest, TakenForOurLosslessImages) {
  struct Case {
    const char* what;
    size_t xsize, ysize;
    uint32_t colour;
    bool alpha;
    uint32_t bits;
    std::vector<uint16_t> samples;
  };
  const Case cases[] = {
      {"8-bit RGB picture", 600, 400, 3, false, 8, testing::MakeSamples(600, 400, 3, 8, 3)},
      {"five colours in six groups", 600, 400, 3, false, 8, FiveColours(600, 400)},
      {"16-bit RGBA", 300, 270, 3, true, 16, testing::MakeSamples(300, 270, 4, 16, 5)},
      {"8-bit grey", 300, 270, 1, false, 8, testing::MakeSamples(300, 270, 1, 8, 6)},
  };
  void* runner = VogThreadParallelRunnerCreate(nullptr, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = EncodeLossless(c.xsize, c.ysize, c.colour, c.alpha, c.bits, c.samples);
    ASSERT_FALSE(file.empty());
    const VogDataType type = c.bits <= 8 ? VOG_DATA_TYPE_UINT8 : VOG_DATA_TYPE_UINT16;
    PixelDecodeOptions options;
    options.format = {c.colour + (c.alpha ? 1 : 0), type, VOG_ENDIAN_LITTLE, 0};
    for (bool threads : {false, true}) {
      options.runner = threads ? VogThreadParallelRunner : nullptr;
      options.runner_opaque = threads ? runner : nullptr;
      uint64_t float_frames = 0, direct_frames = 0;
      const PixelDecodeResult reference = Decode(file, options, false, &float_frames);
      const PixelDecodeResult direct = Decode(file, options, true, &direct_frames);
      ASSERT_EQ(direct.events.back(), VOG_DECODER_OK);
      ASSERT_EQ(direct.frames.size(), 1u);
      EXPECT_EQ(direct_frames, 1u);
      EXPECT_TRUE(direct == reference);
      EXPECT_TRUE(direct.frames[0].pixels == testing::PackSamples(c.samples, type));
    }
  }
  VogThreadParallelRunnerDestroy(runner);
}

// One random 8-bit modular frame of `shape` (300 × 270 pixels, three by
// three groups, unless it says otherwise), with its metadata, header and
// feature bits changed as a case asks.
Bytes EditedFrame(TestImageShape shape = {},
                  const std::function<void(CodestreamMetadata*)>& edit_metadata = nullptr,
                  const std::function<void(FrameHeader*)>& edit_header = nullptr,
                  const BitBuilder& features = BitBuilder()) {
  if (shape.xsize == 1) {
    shape.xsize = 300;
    shape.ysize = 270;
  }
  CodestreamMetadata metadata = testing::TestMetadata(shape);
  if (edit_metadata) edit_metadata(&metadata);
  FrameHeader header = testing::TestFrameHeader(&metadata);
  if (edit_header) edit_header(&header);
  testing::TestFrameOptions options;
  options.features = features;
  TestFrame frame;
  if (!testing::MakeModularTestFrame(header, options, &frame)) return Bytes();
  return testing::TestCodestream(&metadata, {&frame});
}

BitBuilder SplineBits() {
  testing::TestSpline spline;
  spline.start_x = 90;
  spline.start_y = 100;
  spline.double_deltas = {{60, 20}, {-10, 10}};
  spline.colour[0][0] = 60;
  spline.colour[1][0] = 40;
  spline.sigma[0] = 60;
  BitBuilder bits;
  testing::SplineStream({spline}, 0).WriteTo(&bits);
  return bits;
}

BitBuilder NoiseBits() {
  BitBuilder bits;
  for (uint32_t v : {200, 300, 400, 500, 600, 700, 800, 900}) bits.Bits(10, v);
  return bits;
}

// Two frames: a base kept as a reference and a layer added onto it.
Bytes BlendedFrames() {
  TestImageShape shape;
  shape.xsize = 300;
  shape.ysize = 270;
  shape.animation = true;
  CodestreamMetadata metadata = testing::TestMetadata(shape);
  FrameHeader base = testing::TestFrameHeader(&metadata, false);
  base.animation_frame.duration = 0;
  base.save_as_reference = 1;
  FrameHeader layer = testing::TestFrameHeader(&metadata, true);
  layer.animation_frame.duration = 1;
  layer.blending_info.mode = BlendMode::kAdd;
  layer.blending_info.source = 1;
  testing::TestFrameOptions options;
  TestFrame frames[2];
  if (!testing::MakeModularTestFrame(base, options, &frames[0]) ||
      !testing::MakeModularTestFrame(layer, options, &frames[1])) {
    return Bytes();
  }
  return testing::TestCodestream(&metadata, {&frames[0], &frames[1]});
}

// A VarDCT frame with no stage before the output (no filters, no colour
// transform): its samples are floats from the start.
Bytes VarDctFile() {
  TestImageShape shape;
  shape.xsize = 300;
  shape.ysize = 70;
  testing::VarDctTestOptions options;
  options.max_type = DCT8;
  return testing::VarDctTestCodestream(shape, options);
}

PixelDecodeOptions Output(uint32_t channels, VogDataType type) {
  PixelDecodeOptions options;
  options.format = {channels, type, VOG_ENDIAN_NATIVE, 0};
  return options;
}

// Every stage that changes samples, every output that is not the samples'
// own levels and every other output the direct path leaves out keeps the
// float pipeline; rows that expect 1 are controls, built the same way, that
// take the direct path.
TEST(IntegerOutputPathTest, TakenOnlyWhereTheSamplesReachTheOutputUnchanged) {
  const VogColorEncoding linear = [] {
    VogColorEncoding e;
    VogColorEncodingSetToLinearSRGB(&e, VOG_FALSE);
    return e;
  }();
  TestImageShape rgba;
  rgba.num_alpha = 1;
  TestImageShape depth;
  depth.num_depth = 1;
  TestImageShape deep;
  deep.bits = 16;
  TestImageShape rotated;
  rotated.orientation = 6;
  TestImageShape premultiplied = rgba;
  premultiplied.alpha_premultiplied = true;
  PixelDecodeOptions rgb8 = Output(3, VOG_DATA_TYPE_UINT8);
  PixelDecodeOptions rgba8 = Output(4, VOG_DATA_TYPE_UINT8);
  PixelDecodeOptions codestream_depth16 = Output(3, VOG_DATA_TYPE_UINT16);
  codestream_depth16.bit_depth = {VOG_BIT_DEPTH_FROM_CODESTREAM, 0, 0};
  PixelDecodeOptions kept_orientation = rgb8;
  kept_orientation.keep_orientation = true;
  PixelDecodeOptions unpremultiplied = rgba8;
  unpremultiplied.unpremultiply_alpha = true;
  PixelDecodeOptions with_extra_buffers = rgb8;
  with_extra_buffers.extra_buffers = true;
  with_extra_buffers.extra_format = {1, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  PixelDecodeOptions linear_output = rgb8;
  linear_output.cms = VogGetDefaultCms();
  linear_output.events |= VOG_EVENT_COLOUR_INFO;
  linear_output.at_colour_info = [&](VogDecoder* dec) {
    EXPECT_EQ(VogDecoderSetOutputColorProfile(dec, &linear, nullptr, 0), VOG_DECODER_OK);
  };
  auto alpha_bits = [](uint32_t bits) {
    return [bits](CodestreamMetadata* m) {
      m->image_metadata.extra_channel_info[0].bit_depth.bits_per_sample = bits;
    };
  };
  auto spot_colour = [](CodestreamMetadata* m) {
    m->image_metadata.extra_channel_info[0].type = ExtraChannelType::kSpotColour;
  };
  auto float_extra = [](CodestreamMetadata* m) {
    BitDepth& d = m->image_metadata.extra_channel_info[0].bit_depth;
    d.floating_point_sample = true;
    d.bits_per_sample = 16;
    d.exponent_bits_per_sample = 5;
  };
  auto upsampled = [](FrameHeader* h) { h->upsampling = 2; };
  auto gabor = [](FrameHeader* h) { h->restoration_filter.gab = true; };
  auto epf = [](FrameHeader* h) { h->restoration_filter.epf_iters = 1; };
  auto splines = [](FrameHeader* h) { h->flags |= kFrameFlagSplines; };
  auto noise = [](FrameHeader* h) { h->flags |= kFrameFlagNoise; };
  auto ycbcr = [](FrameHeader* h) { h->colour_transform = ColourTransform::kYCbCr; };

  struct Case {
    const char* what;
    Bytes file;
    PixelDecodeOptions options;
    uint64_t direct_frames;
  };
  const Case cases[] = {
      {"8-bit RGB to 8-bit RGB", EditedFrame(), rgb8, 1},
      {"float output", EditedFrame(), Output(3, VOG_DATA_TYPE_FLOAT32), 0},
      // 16 bits per sample, but v / 65535 in half floats.
      {"16-bit samples to half floats", EditedFrame(deep), Output(3, VOG_DATA_TYPE_FLOAT16), 0},
      {"16-bit samples to 16-bit levels", EditedFrame(deep), Output(3, VOG_DATA_TYPE_UINT16), 1},
      // 255 levels spread over 65535.
      {"8-bit samples to 16-bit levels", EditedFrame(), Output(3, VOG_DATA_TYPE_UINT16), 0},
      {"8-bit samples to 16-bit words of 8-bit levels", EditedFrame(), codestream_depth16, 1},
      {"upsampled frame", EditedFrame({}, nullptr, upsampled), rgb8, 0},
      {"Gabor smoothing", EditedFrame({}, nullptr, gabor), rgb8, 0},
      {"edge-preserving filter", EditedFrame({}, nullptr, epf), rgb8, 0},
      {"splines", EditedFrame({}, nullptr, splines, SplineBits()), rgb8, 0},
      {"noise", EditedFrame({}, nullptr, noise, NoiseBits()), rgb8, 0},
      {"YCbCr samples", EditedFrame({}, nullptr, ycbcr), rgb8, 0},
      {"another output colour encoding", EditedFrame(), linear_output, 0},
      {"a spot colour", EditedFrame(depth, spot_colour), rgb8, 0},
      // A depth channel that is not output changes nothing.
      {"an extra channel not output", EditedFrame(depth), rgb8, 1},
      {"extra channels into buffers of their own", EditedFrame(depth), with_extra_buffers, 0},
      {"a float extra channel", EditedFrame(depth, float_extra), rgb8, 0},
      {"RGBA", EditedFrame(rgba), rgba8, 1},
      {"alpha of another depth", EditedFrame(rgba, alpha_bits(10)), rgba8, 0},
      // The alpha is not output, so its depth does not matter.
      {"alpha of another depth left out", EditedFrame(rgba, alpha_bits(10)), rgb8, 1},
      {"premultiplied alpha kept", EditedFrame(premultiplied), rgba8, 1},
      {"premultiplied alpha undone", EditedFrame(premultiplied), unpremultiplied, 0},
      {"orientation undone", EditedFrame(rotated), rgb8, 0},
      {"orientation kept", EditedFrame(rotated), kept_orientation, 1},
      {"a layer blended onto a reference frame", BlendedFrames(), rgb8, 0},
      {"a VarDCT frame", VarDctFile(), rgb8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.file.empty());
    uint64_t direct_frames = 0;
    const PixelDecodeResult result = Decode(c.file, c.options, true, &direct_frames);
    ASSERT_EQ(result.events.back(), VOG_DECODER_OK);
    EXPECT_EQ(direct_frames, c.direct_frames);
  }
}

}  // namespace
}  // namespace vog
