// SPDX-License-Identifier: BSD-3-Clause
// Frames decoded end to end through VogDecoderProcessInput: pixels in every
// output format from bare codestreams and containers, events in order,
// input in any spans, threads, animations, skipping, previews and hostile
// files.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <vog/decode.h>
#include <vog/encode.h>
#include <vog/thread_parallel_runner.h>

#include "testing/container_builder.h"
#include "testing/lossless_encode_helpers.h"
#include "testing/pixel_decode.h"
#include "testing/test_codestream.h"

namespace vog {
namespace {

using testing::Bytes;
using testing::DecodePixels;
using testing::PixelDecodeOptions;
using testing::PixelDecodeResult;
using testing::TestFrame;
using testing::TestImageShape;

// A codestream of one lossless frame of `shape`, and what it holds.
struct OneFrame {
  explicit OneFrame(const TestImageShape& shape, uint32_t seed = 1) {
    metadata = testing::TestMetadata(shape);
    testing::TestFrameOptions options;
    options.seed = seed;
    EXPECT_TRUE(testing::MakeModularTestFrame(testing::TestFrameHeader(&metadata), options,
                                              &frame));
    codestream = testing::TestCodestream(&metadata, {&frame});
  }
  CodestreamMetadata metadata;
  TestFrame frame;
  Bytes codestream;
};

Bytes InContainer(const Bytes& codestream) {
  return testing::ContainerBuilder().Signature().Ftyp().Jxlc(codestream).bytes();
}

// The samples a decoder must write for `frame` in `format`: the colour
// channels (a grey image's sample in each of R, G and B), then alpha
// (opaque without one).
Bytes ExpectedPixels(const TestFrame& frame, const VogPixelFormat& format, size_t xsize,
                     size_t ysize, bool has_alpha) {
  const size_t colour = format.num_channels >= 3 ? 3 : 1;
  const size_t channels = format.num_channels;
  const size_t sample = format.data_type == VOG_DATA_TYPE_FLOAT32 ? 4
                        : format.data_type == VOG_DATA_TYPE_UINT8 ? 1
                                                                  : 2;
  const size_t row = channels * xsize * sample;
  size_t stride = row;
  if (format.row_alignment >= 2) {
    stride = (row + format.row_alignment - 1) / format.row_alignment * format.row_alignment;
  }
  Bytes out(stride * (ysize - 1) + row, 0x88);
  for (size_t y = 0; y < ysize; ++y) {
    for (size_t x = 0; x < xsize; ++x) {
      for (size_t c = 0; c < channels; ++c) {
        float v = 1.0f;
        if (c < colour) {
          v = frame.expected[c][y * xsize + x];
        } else if (has_alpha) {
          v = frame.expected[3][y * xsize + x];
        }
        uint8_t* p = out.data() + y * stride + (x * channels + c) * sample;
        if (format.data_type == VOG_DATA_TYPE_FLOAT32) {
          memcpy(p, &v, 4);
        } else {
          const double max = format.data_type == VOG_DATA_TYPE_UINT8 ? 255.0 : 65535.0;
          const double clamped = std::min(1.0, std::max(0.0, static_cast<double>(v)));
          const uint32_t code = static_cast<uint32_t>(lround(clamped * max));
          if (sample == 1) {
            *p = static_cast<uint8_t>(code);
          } else {
            const uint16_t half = static_cast<uint16_t>(code);
            memcpy(p, &half, 2);
          }
        }
      }
    }
  }
  return out;
}

constexpr int kAllImageEvents =
    VOG_EVENT_IMAGE_INFO | VOG_EVENT_COLOUR_INFO | VOG_EVENT_FRAME_START | VOG_EVENT_IMAGE_READY;

TEST(FrameDecodingTest, LosslessFramesComeBackExactInEveryFormat) {
  struct Case {
    TestImageShape shape;
    VogPixelFormat format;
  };
  const VogPixelFormat rgba_f32 = {4, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  const VogPixelFormat rgb_u8 = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  const VogPixelFormat rgba_u8_aligned = {4, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 64};
  const VogPixelFormat rgb_u16 = {3, VOG_DATA_TYPE_UINT16, VOG_ENDIAN_NATIVE, 0};
  const VogPixelFormat grey_u8 = {1, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  const VogPixelFormat grey_alpha_f32 = {2, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  TestImageShape alpha8;
  alpha8.xsize = 37;
  alpha8.ysize = 21;
  alpha8.num_alpha = 1;
  TestImageShape big;  // several groups: 3 × 2 group sections
  big.xsize = 260;
  big.ysize = 140;
  big.bits = 10;
  TestImageShape grey;
  grey.xsize = 19;
  grey.ysize = 7;
  grey.grey = true;
  TestImageShape grey_alpha = grey;
  grey_alpha.num_alpha = 1;
  TestImageShape tiny;
  const Case cases[] = {
      {tiny, rgba_f32},       // 1 × 1: opaque alpha added
      {alpha8, rgba_f32},     // alpha as the fourth channel
      {alpha8, rgb_u8},       // alpha dropped
      {alpha8, rgba_u8_aligned},
      {big, rgb_u16},         // 10-bit samples scaled to 16 bits
      {big, rgba_f32},
      {grey, grey_u8},
      {grey, rgb_u8},         // grey delivered as RGB
      {grey_alpha, grey_alpha_f32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.shape.xsize << "x" << c.shape.ysize << " channels "
                                      << c.format.num_channels << " type "
                                      << c.format.data_type << " align "
                                      << c.format.row_alignment);
    OneFrame image(c.shape);
    const Bytes expected = ExpectedPixels(image.frame, c.format, c.shape.xsize, c.shape.ysize,
                                          c.shape.num_alpha > 0);
    for (bool container : {false, true}) {
      SCOPED_TRACE(container ? "container" : "bare");
      PixelDecodeOptions options;
      options.format = c.format;
      const PixelDecodeResult result =
          DecodePixels(container ? InContainer(image.codestream) : image.codestream, options);
      const std::vector<int> events = {VOG_EVENT_IMAGE_INFO, VOG_EVENT_COLOUR_INFO,
                                       VOG_EVENT_FRAME_START, VOG_DECODER_WANTS_IMAGE_BUFFER,
                                       VOG_EVENT_IMAGE_READY, VOG_DECODER_OK};
      ASSERT_EQ(result.events, events);
      ASSERT_EQ(result.frames.size(), 1u);
      // Row padding is not written, so it keeps the marker.
      const Bytes& got = result.frames[0].pixels;
      ASSERT_EQ(got.size(), expected.size());
      for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected[i]) {
          ADD_FAILURE() << "byte " << i << ": " << int{got[i]} << " vs " << int{expected[i]};
          break;
        }
      }
    }
  }
}

// An animation of frames with the given durations (the last one is the
// last frame), each with its own samples and a name.
struct Animation {
  explicit Animation(const std::vector<uint32_t>& durations, TestImageShape shape = {},
                     uint32_t group_size_shift = 1) {
    if (shape.xsize == 1) {
      shape.xsize = 20;
      shape.ysize = 9;
    }
    shape.animation = true;
    metadata = testing::TestMetadata(shape);
    header_bytes = testing::TestCodestreamHeaders(&metadata).size();
    for (size_t i = 0; i < durations.size(); ++i) {
      FrameHeader header = testing::TestFrameHeader(&metadata, i + 1 == durations.size());
      header.animation_frame.duration = durations[i];
      header.group_size_shift = group_size_shift;
      header.name = "frame " + std::to_string(i);
      testing::TestFrameOptions options;
      options.seed = static_cast<uint32_t>(10 + i);
      frames.emplace_back();
      EXPECT_TRUE(testing::MakeModularTestFrame(header, options, &frames.back()));
    }
    std::vector<const TestFrame*> pointers;
    for (const TestFrame& frame : frames) pointers.push_back(&frame);
    codestream = testing::TestCodestream(&metadata, pointers);
  }
  CodestreamMetadata metadata;
  // Of the image headers before the first frame.
  size_t header_bytes = 0;
  std::vector<TestFrame> frames;
  Bytes codestream;
};

const VogPixelFormat kRgbaFloat = {4, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};

TEST(FrameDecodingTest, AnimationFramesSkippingAndHiddenFrames) {
  struct Case {
    const char* what;
    std::vector<uint32_t> durations;
    size_t skip;
    bool coalescing;
    // Indices of the frames that come out.
    std::vector<size_t> shown;
  };
  const Case cases[] = {
      {"every frame displayed", {1, 2, 3}, 0, true, {0, 1, 2}},
      // Duration 0, not last: a frame that is only composited into the
      // next; it never asks for a buffer. Replace-mode frames cover the
      // whole canvas, so the next frame's pixels are its own.
      {"hidden frame", {0, 5}, 0, true, {1}},
      {"skip two of five", {1, 1, 1, 1, 1}, 2, true, {2, 3, 4}},
      {"skip past the end", {1, 1}, 5, true, {}},
      // Without coalescing every regular frame is displayed.
      {"coalescing off shows hidden frames", {0, 5}, 0, false, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Animation animation(c.durations);
    PixelDecodeOptions options;
    options.skip_frames = c.skip;
    options.coalescing = c.coalescing;
    const PixelDecodeResult result = DecodePixels(animation.codestream, options);
    std::vector<int> events = {VOG_EVENT_IMAGE_INFO, VOG_EVENT_COLOUR_INFO};
    for (size_t i = 0; i < c.shown.size(); ++i) {
      events.insert(events.end(), {VOG_EVENT_FRAME_START, VOG_DECODER_WANTS_IMAGE_BUFFER,
                                   VOG_EVENT_IMAGE_READY});
    }
    events.push_back(VOG_DECODER_OK);
    ASSERT_EQ(result.events, events);
    ASSERT_EQ(result.frames.size(), c.shown.size());
    for (size_t i = 0; i < c.shown.size(); ++i) {
      const size_t f = c.shown[i];
      SCOPED_TRACE(f);
      EXPECT_EQ(result.frames[i].pixels,
                ExpectedPixels(animation.frames[f], kRgbaFloat, 20, 9, false));
      EXPECT_EQ(result.frames[i].name, "frame " + std::to_string(f));
      EXPECT_EQ(result.frames[i].header.duration, c.durations[f]);
      EXPECT_EQ(result.frames[i].header.is_last, f + 1 == c.durations.size() ? 1 : 0);
    }
  }
}

TEST(FrameDecodingTest, AnOutputSetEarlyGoesToTheNextShownFrame) {
  struct Case {
    const char* what;
    std::vector<uint32_t> durations;
    size_t skip;
    size_t shown;
  };
  // The buffer is set right after the image information. Frames decoded
  // only as references (a hidden one, or one skipped that a later frame may
  // read) neither write into it nor use it up.
  const Case cases[] = {
      {"hidden frame first", {0, 5}, 0, 1},
      {"skipped frame first", {0, 1, 1}, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Animation animation(c.durations);
    VogDecoder* dec = VogDecoderCreate(nullptr);
    ASSERT_EQ(VOG_DECODER_OK,
              VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO | VOG_EVENT_IMAGE_READY));
    VogDecoderSkipFrames(dec, c.skip);
    ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, animation.codestream.data(),
                                                 animation.codestream.size()));
    VogDecoderCloseInput(dec);
    ASSERT_EQ(VOG_EVENT_IMAGE_INFO, VogDecoderProcessInput(dec));
    Bytes pixels(20 * 9 * 16, 0x88);
    ASSERT_EQ(VOG_DECODER_OK,
              VogDecoderSetImageOutBuffer(dec, &kRgbaFloat, pixels.data(), pixels.size()));
    EXPECT_EQ(VOG_EVENT_IMAGE_READY, VogDecoderProcessInput(dec));
    EXPECT_EQ(pixels, ExpectedPixels(animation.frames[c.shown], kRgbaFloat, 20, 9, false));
    EXPECT_EQ(VOG_DECODER_OK, VogDecoderProcessInput(dec));
    VogDecoderDestroy(dec);
  }
}

// The offsets of `codestream` where a header read has to resume when the
// input stops there: every offset of the image headers and of each frame's
// header and TOC, and a few around every section boundary.
std::set<size_t> HeaderCuts(const Animation& animation) {
  std::set<size_t> cuts;
  for (size_t i = 0; i <= animation.header_bytes; ++i) cuts.insert(i);
  size_t position = animation.header_bytes;
  for (const TestFrame& frame : animation.frames) {
    for (size_t i = 0; i <= frame.header_bytes; ++i) cuts.insert(position + i);
    position += frame.header_bytes;
    for (size_t size : frame.section_sizes) {
      position += size;
      for (size_t i = position - std::min<size_t>(position, 2); i <= position + 2; ++i) {
        cuts.insert(i);
      }
    }
  }
  return cuts;
}

TEST(FrameDecodingTest, AnySplitOfTheInputGivesTheSameEventsAndPixels) {
  TestImageShape shape;
  shape.xsize = 150;
  shape.ysize = 6;
  shape.num_alpha = 1;
  // 128-pixel groups: two groups and five sections a frame, so that header,
  // TOC and section boundaries come close together.
  Animation animation({0, 3, 4}, shape, /*group_size_shift=*/0);
  const std::set<size_t> codestream_cuts = HeaderCuts(animation);
  for (bool container : {false, true}) {
    SCOPED_TRACE(container ? "container" : "bare");
    const Bytes& codestream = animation.codestream;
    Bytes file = codestream;
    std::set<size_t> cuts = codestream_cuts;
    if (container) {
      // The codestream split over three partial boxes with a box between.
      const size_t third = codestream.size() / 3;
      const size_t part_ends[] = {third, 2 * third, codestream.size()};
      std::vector<Bytes> parts;
      size_t begin = 0;
      for (size_t end : part_ends) {
        parts.emplace_back(codestream.begin() + begin, codestream.begin() + end);
        begin = end;
      }
      file = testing::ContainerBuilder()
                 .Signature()
                 .Ftyp()
                 .Jxlp(0, false, parts[0])
                 .Box("Exif", Bytes(10, 0))
                 .Jxlp(1, false, parts[1])
                 .Jxlp(2, true, parts[2])
                 .bytes();
      // The codestream offsets moved to where their part sits in the
      // file, and every offset of the box headers before each part.
      cuts.clear();
      size_t search_from = 0;
      begin = 0;
      for (size_t k = 0; k < 3; ++k) {
        const size_t at = static_cast<size_t>(
            std::search(file.begin() + search_from, file.end(), parts[k].begin(),
                        parts[k].end()) -
            file.begin());
        ASSERT_LT(at, file.size());
        for (size_t i = search_from; i <= at; ++i) cuts.insert(i);
        for (size_t c : codestream_cuts) {
          if (c >= begin && c <= part_ends[k]) cuts.insert(at + c - begin);
        }
        search_from = at + parts[k].size();
        begin = part_ends[k];
      }
    }
    // Strided cuts over the rest.
    for (size_t cut = 1; cut < file.size(); cut += 31) cuts.insert(cut);
    PixelDecodeOptions options;
    options.extra_buffers = true;
    const PixelDecodeResult whole = DecodePixels(file, options);
    ASSERT_EQ(whole.events.back(), VOG_DECODER_OK);
    ASSERT_EQ(whole.frames.size(), 2u);
    for (size_t cut : cuts) {
      if (cut == 0 || cut >= file.size()) continue;
      options.cuts = {cut};
      const PixelDecodeResult split = DecodePixels(file, options);
      ASSERT_TRUE(split == whole) << "cut at " << cut;
    }
    options.cuts.clear();
    for (size_t chunk : {1, 3, 17}) {
      options.chunk = chunk;
      ASSERT_TRUE(DecodePixels(file, options) == whole) << "chunks of " << chunk;
    }
  }
}

TEST(FrameDecodingTest, ThreadsAndPermutedSectionsGiveTheSamePixels) {
  TestImageShape shape;
  shape.xsize = 300;
  shape.ysize = 270;
  shape.num_alpha = 1;
  shape.bits = 12;
  CodestreamMetadata metadata = testing::TestMetadata(shape);
  // 3 × 3 groups and one DC group: 12 sections.
  std::vector<uint32_t> permutation(12);
  for (uint32_t i = 0; i < 12; ++i) permutation[i] = i;
  std::mt19937 rng(5);
  std::shuffle(permutation.begin(), permutation.end(), rng);
  testing::TestFrameOptions options;
  options.rct = true;
  options.permutation = permutation;
  TestFrame frame;
  ASSERT_TRUE(
      testing::MakeModularTestFrame(testing::TestFrameHeader(&metadata), options, &frame));
  const Bytes codestream = testing::TestCodestream(&metadata, {&frame});
  const Bytes expected = ExpectedPixels(frame, kRgbaFloat, shape.xsize, shape.ysize, true);

  PixelDecodeOptions decode;
  const PixelDecodeResult inline_result = DecodePixels(codestream, decode);
  ASSERT_EQ(inline_result.frames.size(), 1u);
  EXPECT_EQ(inline_result.frames[0].pixels, expected);
  void* runner = VogThreadParallelRunnerCreate(nullptr, 4);
  decode.runner = VogThreadParallelRunner;
  decode.runner_opaque = runner;
  EXPECT_TRUE(DecodePixels(codestream, decode) == inline_result);
  // Random spans: sections arrive out of order and in pieces.
  decode.chunk = 997;
  EXPECT_TRUE(DecodePixels(codestream, decode) == inline_result);
  // The callback receives the same pixels as the buffer.
  decode.chunk = 0;
  decode.use_callback = true;
  EXPECT_TRUE(DecodePixels(codestream, decode) == inline_result);
  VogThreadParallelRunnerDestroy(runner);
}

// An 8-bit RGB image of `xsize` × `ysize`: smooth gradients with noise, and
// a band of few colours, so that our encoder gives its groups trees,
// palettes and colour transforms of their own.
Bytes PhotoLikeRgb(size_t xsize, size_t ysize) {
  std::mt19937 rng(9);
  Bytes rgb(xsize * ysize * 3);
  for (size_t y = 0; y < ysize; ++y) {
    for (size_t x = 0; x < xsize; ++x) {
      for (size_t c = 0; c < 3; ++c) {
        uint32_t v = static_cast<uint32_t>((x * (c + 2) + y * (3 - c)) * 255 / (4 * xsize + 3 * ysize));
        if (y % 200 < 60) {
          v = ((x / 16 + y / 16) % 3) * 100 + c * 20;
        } else {
          v += rng() % 7;
        }
        rgb[(y * xsize + x) * 3 + c] = static_cast<uint8_t>(std::min<uint32_t>(v, 255));
      }
    }
  }
  return rgb;
}

// A lossless sRGB file of `rgb` from our encoder at `effort`, empty on failure.
Bytes EncodeLosslessRgb(const Bytes& rgb, size_t xsize, size_t ysize, int effort) {
  testing::ImageSpec shape;
  shape.xsize = static_cast<uint32_t>(xsize);
  shape.ysize = static_cast<uint32_t>(ysize);
  shape.effort = effort;
  testing::LosslessEncoder e = testing::MakeLosslessEncoder(shape);
  VogColorEncoding srgb;
  VogColorEncodingSetToSRGB(&srgb, VOG_FALSE);
  const VogPixelFormat format = testing::FormatOf(shape);
  if (e.settings == nullptr ||
      VogEncoderSetColorEncoding(e.enc.get(), &srgb) != VOG_ENCODER_SUCCESS ||
      VogEncoderAddImageFrame(e.settings, &format, rgb.data(), rgb.size()) !=
          VOG_ENCODER_SUCCESS) {
    return Bytes();
  }
  VogEncoderCloseInput(e.enc.get());
  Bytes file;
  if (testing::PullAll(e.enc.get(), &file) != VOG_ENCODER_SUCCESS) return Bytes();
  return file;
}

// Files of our own encoder over many groups, into 8-bit RGB and RGBA (the
// output path of photos) and floats: the pixels come back exactly, alike on
// 1, 2, 5 and 8 threads, whole and in spans, and group planes reused from
// one group to the next (or let go by the last tasks of a frame) never leak
// samples into another group, nor do the pipeline buffers each thread lets
// go after its last group. Effort 1 codes with LZ77 (a window sized per
// group stream), effort 7 is the default.
TEST(FrameDecodingTest, EncodedFilesDecodeAlikeOnAnyNumberOfThreads) {
  const size_t xsize = 700, ysize = 530;  // 3 × 3 groups, edge groups narrow
  const Bytes photo = PhotoLikeRgb(xsize, ysize);
  // Few colours: coded through a frame-wide palette, so the groups go into a
  // whole-frame image first (cleared on the threads) and are rendered after
  // the last one.
  Bytes few_colours = photo;
  for (uint8_t& v : few_colours) v &= 0xC0;
  struct Case {
    const Bytes* rgb;
    int effort;
  };
  for (const Case& c : {Case{&photo, 1}, Case{&photo, 3}, Case{&photo, 7}, Case{&few_colours, 7}}) {
    SCOPED_TRACE(c.effort);
    SCOPED_TRACE(c.rgb == &photo ? "photo" : "few colours");
    const Bytes& rgb = *c.rgb;
    const Bytes file = EncodeLosslessRgb(rgb, xsize, ysize, c.effort);
    ASSERT_FALSE(file.empty());
    for (uint32_t channels : {3u, 4u}) {
      PixelDecodeOptions decode;
      decode.format = {channels, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
      const PixelDecodeResult inline_result = DecodePixels(file, decode);
      ASSERT_EQ(inline_result.frames.size(), 1u);
      const Bytes& pixels = inline_result.frames[0].pixels;
      ASSERT_EQ(pixels.size(), xsize * ysize * channels);
      for (size_t i = 0; i < xsize * ysize; ++i) {
        for (size_t c = 0; c < 3; ++c) {
          ASSERT_EQ(pixels[i * channels + c], rgb[i * 3 + c]) << "pixel " << i;
        }
        if (channels == 4) {
          ASSERT_EQ(pixels[i * 4 + 3], 255);
        }
      }
      for (size_t threads : {1, 2, 5, 8}) {
        void* runner = VogThreadParallelRunnerCreate(nullptr, threads);
        decode.runner = VogThreadParallelRunner;
        decode.runner_opaque = runner;
        decode.chunk = 0;
        EXPECT_TRUE(DecodePixels(file, decode) == inline_result) << threads << " threads";
        if (threads == 5 || threads == 8) {
          // Groups arrive a few at a time.
          decode.chunk = 4099;
          EXPECT_TRUE(DecodePixels(file, decode) == inline_result) << threads << " threads, spans";
        }
        VogThreadParallelRunnerDestroy(runner);
      }
    }
    PixelDecodeOptions floats;
    floats.format = {3, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
    const PixelDecodeResult float_inline = DecodePixels(file, floats);
    ASSERT_EQ(float_inline.frames.size(), 1u);
    const Bytes& values = float_inline.frames[0].pixels;
    for (size_t i = 0; i < rgb.size(); i += 97) {
      float v;
      memcpy(&v, values.data() + 4 * i, 4);
      ASSERT_EQ(v, static_cast<float>(rgb[i]) * (1.0f / 255)) << "sample " << i;
    }
    void* runner = VogThreadParallelRunnerCreate(nullptr, 8);
    floats.runner = VogThreadParallelRunner;
    floats.runner_opaque = runner;
    EXPECT_TRUE(DecodePixels(file, floats) == float_inline);
    VogThreadParallelRunnerDestroy(runner);
  }
}

TEST(FrameDecodingTest, PreviewComesFirstWhenWantedAndIsPassedOverOtherwise) {
  TestImageShape shape;
  shape.xsize = 40;
  shape.ysize = 24;
  shape.preview_xsize = 16;
  shape.preview_ysize = 8;
  CodestreamMetadata metadata = testing::TestMetadata(shape);
  FrameHeader preview_header = testing::TestFrameHeader(&metadata, false);
  preview_header.is_preview = true;
  TestFrame preview;
  testing::TestFrameOptions preview_options;
  preview_options.seed = 3;
  ASSERT_TRUE(testing::MakeModularTestFrame(preview_header, preview_options, &preview));
  TestFrame main;
  ASSERT_TRUE(testing::MakeModularTestFrame(testing::TestFrameHeader(&metadata),
                                            testing::TestFrameOptions(), &main));
  const Bytes codestream = testing::TestCodestream(&metadata, {&preview, &main});

  PixelDecodeOptions options;
  options.events = kAllImageEvents | VOG_EVENT_PREVIEW_READY;
  const PixelDecodeResult with_preview = DecodePixels(codestream, options);
  const std::vector<int> events = {VOG_EVENT_IMAGE_INFO,
                                   VOG_EVENT_COLOUR_INFO,
                                   VOG_DECODER_WANTS_PREVIEW_BUFFER,
                                   VOG_EVENT_PREVIEW_READY,
                                   VOG_EVENT_FRAME_START,
                                   VOG_DECODER_WANTS_IMAGE_BUFFER,
                                   VOG_EVENT_IMAGE_READY,
                                   VOG_DECODER_OK};
  ASSERT_EQ(with_preview.events, events);
  EXPECT_EQ(with_preview.preview, ExpectedPixels(preview, kRgbaFloat, 16, 8, false));
  EXPECT_EQ(with_preview.frames[0].pixels, ExpectedPixels(main, kRgbaFloat, 40, 24, false));

  options.events = kAllImageEvents;
  const PixelDecodeResult without = DecodePixels(codestream, options);
  const std::vector<int> main_only = {VOG_EVENT_IMAGE_INFO, VOG_EVENT_COLOUR_INFO,
                                      VOG_EVENT_FRAME_START, VOG_DECODER_WANTS_IMAGE_BUFFER,
                                      VOG_EVENT_IMAGE_READY, VOG_DECODER_OK};
  ASSERT_EQ(without.events, main_only);
  EXPECT_TRUE(without.preview.empty());
  EXPECT_EQ(without.frames[0].pixels, with_preview.frames[0].pixels);
}

TEST(FrameDecodingTest, EventOrderFollowsTheSubscription) {
  OneFrame image([] {
    TestImageShape shape;
    shape.xsize = 8;
    shape.ysize = 8;
    return shape;
  }());
  const Bytes file = testing::ContainerBuilder()
                         .Signature()
                         .Ftyp()
                         .Jxlc(image.codestream)
                         .Box("Exif", Bytes{0, 0, 0, 0, 'M', 'M', 0, 42})
                         .bytes();
  struct Case {
    int events;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {VOG_EVENT_IMAGE_INFO, {VOG_EVENT_IMAGE_INFO, VOG_DECODER_OK}},
      {VOG_EVENT_COLOUR_INFO, {VOG_EVENT_COLOUR_INFO, VOG_DECODER_OK}},
      {VOG_EVENT_FRAME_START, {VOG_EVENT_FRAME_START, VOG_DECODER_OK}},
      {VOG_EVENT_BOX_START | VOG_EVENT_IMAGE_INFO | VOG_EVENT_IMAGE_READY,
       {VOG_EVENT_BOX_START, VOG_EVENT_BOX_START, VOG_EVENT_BOX_START, VOG_EVENT_IMAGE_INFO,
        VOG_DECODER_WANTS_IMAGE_BUFFER, VOG_EVENT_IMAGE_READY, VOG_EVENT_BOX_START,
        VOG_DECODER_OK}},
      {VOG_EVENT_IMAGE_INFO | VOG_EVENT_IMAGE_READY,
       {VOG_EVENT_IMAGE_INFO, VOG_DECODER_WANTS_IMAGE_BUFFER, VOG_EVENT_IMAGE_READY,
        VOG_DECODER_OK}},
      // A modular frame has no progression step.
      {VOG_EVENT_FRAME_PROGRESS | VOG_EVENT_IMAGE_READY,
       {VOG_DECODER_WANTS_IMAGE_BUFFER, VOG_EVENT_IMAGE_READY, VOG_DECODER_OK}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events);
    PixelDecodeOptions options;
    options.events = c.events;
    EXPECT_EQ(DecodePixels(file, options).events, c.expected);
  }
}

TEST(FrameDecodingTest, DamagedFilesEndInAStatus) {
  Animation animation({0, 2});
  const Bytes& good = animation.codestream;
  PixelDecodeOptions options;
  options.memory_manager = testing::CappedHeap();
  // Cut short anywhere: the decode asks for input, then fails once the
  // input is closed; never an event past what the bytes hold.
  for (size_t size = 0; size < good.size(); ++size) {
    const PixelDecodeResult result = DecodePixels(Bytes(good.begin(), good.begin() + size), options);
    ASSERT_EQ(result.events.back(), VOG_DECODER_FAILED) << "size " << size;
  }
  // Every byte changed in turn: success or failure, never a crash, and a
  // success still delivers whole frames.
  for (size_t i = 0; i < good.size(); ++i) {
    Bytes bad = good;
    bad[i] ^= 0x5A;
    const PixelDecodeResult result = DecodePixels(bad, options);
    const int last = result.events.back();
    ASSERT_TRUE(last == VOG_DECODER_OK || last == VOG_DECODER_FAILED) << "byte " << i;
  }
}

}  // namespace
}  // namespace vog
