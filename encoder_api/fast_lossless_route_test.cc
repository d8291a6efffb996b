// SPDX-License-Identifier: BSD-3-Clause
// Frames routed to the fast lossless encoder through the public encoder:
// which frames take that path, and that they decode exactly.
#include "encoder_api/fast_lossless_route.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <vog/encode.h>

#include "encoder_api/encoder.h"
#include "encoder_api/encoder_test_helpers.h"
#include "testing/codestream_reader.h"
#include "testing/lossless_encode_helpers.h"
#include "testing/pixel_decode.h"

namespace vog {
namespace {

using testing::BasicInfo;
using testing::DecodedCodestream;
using testing::DecodeModularCodestream;
using testing::EncoderPtr;
using testing::ExtractCodestream;
using testing::FormatOf;
using testing::NewEncoder;
using testing::ParseBoxes;
using testing::ParsedBox;

// Which encoder a queued frame was given to, as LastQueuedPath reads it from the queue entry.
enum class Path { kFast, kGeneral };

// An image to encode: its metadata and the buffer it is given in; each
// sample is stored multiplied by `scale`.
struct Shape : testing::ImageSpec {
  // Effort 1 is a condition of the fast path, so a shape is a candidate for it unless a case
  // changes the effort.
  Shape() { effort = 1; }
  uint32_t scale = 1;
  size_t channels() const { return colour_channels + (alpha ? 1 : 0); }
  size_t bytes_per_sample() const { return type == VOG_DATA_TYPE_UINT8 ? 1 : 2; }
  size_t stride() const {
    const size_t row = xsize * channels() * bytes_per_sample();
    // Rounds the row up to a multiple of `align`: a row of 100 bytes with an alignment of 64 gives
    // (100 + 63) / 64 * 64 = 128. Zero means rows without padding and also avoids dividing by
    // zero.
    return align == 0 ? row : (row + align - 1) / align * align;
  }
};

// Gradients with noise, some flat runs; for half floats only finite values.
std::vector<uint16_t> MakeSamples(const Shape& shape, uint32_t seed) {
  std::mt19937 rng(seed);
  // 0x7BFF is the largest finite half float; the next pattern, 0x7C00, is infinity. For integers
  // the limit follows the depth, such as 1023 for 10 bits.
  const uint32_t max = shape.float_image ? 0x7BFF : (1u << shape.bits) - 1;
  const size_t channels = shape.channels();
  std::vector<uint16_t> samples(size_t{shape.xsize} * shape.ysize * channels);
  for (size_t y = 0; y < shape.ysize; ++y) {
    for (size_t x = 0; x < shape.xsize; ++x) {
      for (size_t c = 0; c < channels; ++c) {
        // The factor c + 1 gives each channel its own slope, so that swapped channels show up: at
        // x = 3, y = 1 channel 0 has (3 + 2) * 7 = 35 and channel 1 has (6 + 2) * 7 = 56.
        uint32_t v = static_cast<uint32_t>(((x * (c + 1) + y * 2) * 7) % (max + 1));
        // Rows 0, 5, 10 and so on get no noise from this line; elsewhere it adds 0 to 8.
        if (y % 5 != 0) v += rng() % 9;
        // Rows 3, 10, 17 and so on are replaced by plain random values, which gives the encoder
        // data it can hardly predict. The generator is seeded by the caller, so the same shape and
        // seed repeat the same samples.
        if (y % 7 == 3) v = static_cast<uint32_t>(rng());
        // The noise and the random rows can pass the limit, and this brings them back into range:
        // with 8 bits, 250 + 8 = 258 becomes 2. For half floats it also keeps the sign bit clear.
        samples[(y * shape.xsize + x) * channels + c] = static_cast<uint16_t>(v % (max + 1));
      }
    }
  }
  return samples;
}

// The samples in the buffer layout of `shape`.
std::vector<uint8_t> PackSamples(const Shape& shape, const std::vector<uint16_t>& samples) {
  const size_t row_samples = shape.xsize * shape.channels();
  // The last row has no padding after it, so the buffer ends with the last sample. ExpectDecodesTo
  // compares whole buffers and relies on the decoder using this same size.
  std::vector<uint8_t> bytes(shape.stride() * (shape.ysize - 1) +
                             row_samples * shape.bytes_per_sample());
  for (size_t y = 0; y < shape.ysize; ++y) {
    uint8_t* row = bytes.data() + y * shape.stride();
    for (size_t i = 0; i < row_samples; ++i) {
      // The product has to fit in 16 bits: 255 * 257 = 65535 just does for 8-bit samples, and 1023
      // * 64 = 65472 does for 10-bit ones.
      const uint16_t v = static_cast<uint16_t>(samples[y * row_samples + i] * shape.scale);
      if (shape.bytes_per_sample() == 1) {
        row[i] = static_cast<uint8_t>(v);
      } else if (shape.endianness == VOG_ENDIAN_BIG) {
        row[2 * i] = static_cast<uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<uint8_t>(v);
      } else {
        memcpy(row + 2 * i, &v, 2);  // little-endian host, as everywhere we run
      }
    }
  }
  return bytes;
}

testing::LosslessEncoder MakeEncoder(const Shape& shape, VogBool animation = VOG_FALSE) {
  return testing::MakeLosslessEncoder(shape, animation);
}

// Looks at the entry still waiting in the queue, so it has to be called after a frame is added and
// before output is pulled.
Path LastQueuedPath(const VogEncoder& enc) {
  EXPECT_FALSE(enc.input_queue.empty());
  return enc.input_queue.back().fast_frame != nullptr ? Path::kFast : Path::kGeneral;
}

// Unlike the shared helper, this one lets a test choose the buffer size, so that output can be
// forced through many small pulls.
VogEncoderStatus PullAll(VogEncoder* enc, std::vector<uint8_t>* out, size_t chunk = 1 << 16) {
  return testing::PullOutput(enc, out, [chunk] { return chunk; });
}

// Every frame of `file` holds `frames[i]` exactly: the modular samples, and
// for 8- and 16-bit buffers also the public decoder's pixels in the buffer's
// own format.
void ExpectDecodesTo(const std::vector<uint8_t>& file, const Shape& shape,
                     const std::vector<std::vector<uint16_t>>& frames) {
  DecodedCodestream decoded;
  ASSERT_TRUE(DecodeModularCodestream(ExtractCodestream(file), &decoded).ok());
  // ASSERT leaves only this function when it fails; the calling test goes on with its next
  // statement.
  ASSERT_EQ(decoded.frames.size(), frames.size());
  const size_t channels = shape.channels();
  for (size_t f = 0; f < frames.size(); ++f) {
    const ModularImage& image = decoded.frames[f].image;
    ASSERT_EQ(image.channels.size(), channels);
    for (size_t c = 0; c < channels; ++c) {
      const ModularChannel& channel = image.channels[c];
      ASSERT_EQ(channel.w, shape.xsize);
      ASSERT_EQ(channel.h, shape.ysize);
      for (size_t y = 0; y < channel.h; ++y) {
        for (size_t x = 0; x < channel.w; ++x) {
          // Channels are stored apart in the decoded image but interleaved in `frames`, so the
          // pixel index is multiplied by the channel count and the channel added.
          ASSERT_EQ(channel.Row(y)[x], frames[f][(y * channel.w + x) * channels + c])
              << "frame " << f << " channel " << c << " at " << x << "," << y;
        }
      }
    }
  }
  // At other depths, such as 12 bits, the check ends with the modular samples above. Half floats
  // have 16 bits and go on to the pixel comparison.
  if (shape.bits != 8 && shape.bits != 16) return;
  testing::PixelDecodeOptions options;
  options.format = FormatOf(shape);
  options.coalescing = false;
  const testing::PixelDecodeResult result = testing::DecodePixels(file, options);
  ASSERT_FALSE(result.events.empty());
  EXPECT_EQ(result.events.back(), VOG_DECODER_OK);
  ASSERT_EQ(result.frames.size(), frames.size());
  for (size_t f = 0; f < frames.size(); ++f) {
    // Packing the samples again applies the scale, byte order and row padding of the input. An
    // 8-bit sample of 200 given in a u16 buffer with scale 257 is therefore expected back as
    // 51400.
    EXPECT_TRUE(result.frames[f].pixels == PackSamples(shape, frames[f])) << "frame " << f;
  }
}

struct RouteCase {
  const char* name;
  Shape shape;
  Path path;
  // False where the buffer's values are converted (floats into integers).
  bool exact = true;
};

// Takes the shape by value and returns the changed copy, as the other builders do, so that calls
// can be nested in the table. A size of 521 by 263 makes three by two groups, since each side is
// cut every 256 pixels.
Shape With(Shape s, uint32_t xsize, uint32_t ysize) {
  s.xsize = xsize;
  s.ysize = ysize;
  return s;
}

Shape Grey(uint32_t bits, VogDataType type, bool alpha) {
  Shape s;
  s.colour_channels = 1;
  s.alpha = alpha;
  s.bits = bits;
  s.type = type;
  return s;
}

Shape Colour(uint32_t bits, VogDataType type, bool alpha) {
  // Grey sets the common fields and this changes just the number of colour channels; alpha stays a
  // separate flag that adds one interleaved channel.
  Shape s = Grey(bits, type, alpha);
  s.colour_channels = 3;
  return s;
}

Shape HalfFloat(uint32_t colour_channels, bool alpha) {
  // Sixteen bits alone would describe an integer image, so `float_image` has to be set as well for
  // the buffer type to match.
  Shape s = Grey(16, VOG_DATA_TYPE_FLOAT16, alpha);
  s.colour_channels = colour_channels;
  s.float_image = true;
  return s;
}

Shape BigEndian(Shape s) {
  s.endianness = VOG_ENDIAN_BIG;
  return s;
}

Shape Aligned(Shape s, size_t align) {
  s.align = align;
  return s;
}

Shape Effort(Shape s, int effort) {
  s.effort = effort;
  return s;
}

// A u16 buffer whose bit depth follows the buffer type.
Shape U16Buffer(uint32_t bits, uint32_t scale) {
  // The scale spreads the samples over the 16-bit range, as a depth taken from the buffer type
  // expects: 257 maps 255 to 65535, and 64 maps 1023 to 65472.
  Shape s = Colour(bits, VOG_DATA_TYPE_UINT16, false);
  s.from_pixel_format = true;
  s.scale = scale;
  return s;
}

Shape InContainer(Shape s) {
  s.container = true;
  return s;
}

// Every pixel format the fast encoder takes, over sizes of one pixel, one
// row, primes and several groups; then settings that keep a frame on the
// general path.
const RouteCase kRouteCases[] = {
    {"grey8", Grey(8, VOG_DATA_TYPE_UINT8, false), Path::kFast},
    {"grey_alpha8", Grey(8, VOG_DATA_TYPE_UINT8, true), Path::kFast},
    {"rgb8", Colour(8, VOG_DATA_TYPE_UINT8, false), Path::kFast},
    {"rgba8", Colour(8, VOG_DATA_TYPE_UINT8, true), Path::kFast},
    {"grey16", Grey(16, VOG_DATA_TYPE_UINT16, false), Path::kFast},
    {"grey_alpha16", Grey(16, VOG_DATA_TYPE_UINT16, true), Path::kFast},
    {"rgb16", Colour(16, VOG_DATA_TYPE_UINT16, false), Path::kFast},
    {"rgba16_big_endian", BigEndian(Colour(16, VOG_DATA_TYPE_UINT16, true)), Path::kFast},
    {"rgb12_from_codestream", Colour(12, VOG_DATA_TYPE_UINT16, false), Path::kFast},
    {"rgba14_from_codestream", Colour(14, VOG_DATA_TYPE_UINT16, true), Path::kFast},
    {"grey5_from_codestream", Grey(5, VOG_DATA_TYPE_UINT8, false), Path::kFast},
    {"grey_half", HalfFloat(1, false), Path::kFast},
    {"rgba_half", HalfFloat(3, true), Path::kFast},
    {"rgb8_aligned_rows", Aligned(Colour(8, VOG_DATA_TYPE_UINT8, false), 64), Path::kFast},
    {"rgb8_1x1", With(Colour(8, VOG_DATA_TYPE_UINT8, false), 1, 1), Path::kFast},
    {"rgba8_1x300", With(Colour(8, VOG_DATA_TYPE_UINT8, true), 1, 300), Path::kFast},
    {"grey16_257x1", With(Grey(16, VOG_DATA_TYPE_UINT16, false), 257, 1), Path::kFast},
    {"rgb8_groups", With(Colour(8, VOG_DATA_TYPE_UINT8, false), 521, 263), Path::kFast},
    {"rgba16_groups_container",
     InContainer(With(Colour(16, VOG_DATA_TYPE_UINT16, true), 300, 290)), Path::kFast},
    {"rgb8_container", InContainer(Colour(8, VOG_DATA_TYPE_UINT8, false)), Path::kFast},
    // Effort 2 is the general lossless encoder.
    {"rgb8_effort2", Effort(Colour(8, VOG_DATA_TYPE_UINT8, false), 2), Path::kGeneral},
    // The buffer type must match the image's samples.
    {"u16_buffer_8bit_image", U16Buffer(8, 257), Path::kGeneral},
    // Bit depth from the buffer type needs whole bytes.
    {"u16_buffer_10bit_image", U16Buffer(10, 64), Path::kGeneral, false},
    {"f16_buffer_16bit_integer_image", Colour(16, VOG_DATA_TYPE_FLOAT16, false),
     Path::kGeneral, false},
};

// gtest finds this overload by argument lookup and prints the case's name in messages instead of
// the raw bytes of the struct.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class FastLosslessRouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(FastLosslessRouteTest, TakesItsPathAndDecodesExactly) {
  const RouteCase& c = GetParam();
  const Shape& shape = c.shape;
  testing::LosslessEncoder s = MakeEncoder(shape);
  const std::vector<uint16_t> samples = MakeSamples(shape, 7);
  const std::vector<uint8_t> bytes = PackSamples(shape, samples);
  const VogPixelFormat format = FormatOf(shape);
  ASSERT_EQ(VogEncoderAddImageFrame(s.settings, &format, bytes.data(), bytes.size()),
            VOG_ENCODER_SUCCESS);
  // The path is checked before the output is pulled, while the frame is still in the queue.
  // Decoding alone could not tell the paths apart, as both are lossless.
  EXPECT_EQ(LastQueuedPath(*s.enc), c.path);
  VogEncoderCloseInput(s.enc.get());
  std::vector<uint8_t> file;
  ASSERT_EQ(PullAll(s.enc.get(), &file), VOG_ENCODER_SUCCESS);
  // Samples of more than 12 bits need level 10, which takes a container.
  if (shape.container || shape.bits > 12) {
    std::vector<ParsedBox> boxes;
    ASSERT_TRUE(ParseBoxes(file, &boxes));
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes.back().type, "jxlc");
  } else {
    ASSERT_GE(file.size(), 2u);
    // 0xFF 0x0A is the signature that starts a bare codestream, so this also shows that no
    // container was written around it.
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0x0A);
  }
  if (c.exact) {
    ExpectDecodesTo(file, shape, {samples});
  } else {
    // The samples were converted on the way in and cannot be compared with the buffer, so it is
    // enough that the file decodes.
    DecodedCodestream decoded;
    EXPECT_TRUE(DecodeModularCodestream(ExtractCodestream(file), &decoded).ok());
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FastLosslessRouteTest, ::testing::ValuesIn(kRouteCases),
                         [](const ::testing::TestParamInfo<RouteCase>& info) {
                           // gtest needs parameter names that are unique and made of letters,
                           // digits and underscores, which the names in the table are.
                           return std::string(info.param.name);
                         });

// Settings of the frame or the image that the fast encoder cannot carry.
TEST(FastLosslessRouteTest, FrameAndImageSettingsKeepTheGeneralPath) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. An ASSERT inside one
    // returns from that lambda, not from the test.
    void (*apply)(VogEncoderFrameSettings* settings);
  };
  const Case cases[] = {
      {"name", [](VogEncoderFrameSettings* s) { ASSERT_EQ(VogEncoderSetFrameName(s, "a"), 0); }},
      {"frame_index",
       [](VogEncoderFrameSettings* s) {
         ASSERT_EQ(VogEncoderFrameSettingsSetOption(s, VOG_OPTION_FRAME_INDEX, 1), 0);
       }},
      {"not_lossless",
       [](VogEncoderFrameSettings* s) { ASSERT_EQ(VogEncoderSetFrameLossless(s, VOG_FALSE), 0); }},
  };
  // The same kind of image as the rgb8 case, which takes the fast path, so a general path below
  // can come only from the setting that was changed.
  const Shape shape = Colour(8, VOG_DATA_TYPE_UINT8, false);
  const std::vector<uint16_t> samples = MakeSamples(shape, 3);
  const std::vector<uint8_t> bytes = PackSamples(shape, samples);
  const VogPixelFormat format = FormatOf(shape);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new encoder for each case keeps one case's setting from reaching the next.
    testing::LosslessEncoder s = MakeEncoder(shape);
    c.apply(s.settings);
    ASSERT_EQ(VogEncoderAddImageFrame(s.settings, &format, bytes.data(), bytes.size()),
              VOG_ENCODER_SUCCESS);
    EXPECT_EQ(LastQueuedPath(*s.enc), Path::kGeneral);
    // A lossy frame would not give the samples back, so this case ends with the path check.
    if (strcmp(c.name, "not_lossless") == 0) continue;
    VogEncoderCloseInput(s.enc.get());
    std::vector<uint8_t> file;
    ASSERT_EQ(PullAll(s.enc.get(), &file), VOG_ENCODER_SUCCESS);
    ExpectDecodesTo(file, shape, {samples});
  }
  {
    SCOPED_TRACE("crop");
    testing::LosslessEncoder s = MakeEncoder(shape);
    VogFrameHeader header;
    VogEncoderInitFrameHeader(&header);
    header.layer_info.have_crop = VOG_TRUE;
    // The crop covers the whole image and changes no pixel; `have_crop` by itself is what keeps
    // the frame off the fast path.
    header.layer_info.xsize = shape.xsize;
    header.layer_info.ysize = shape.ysize;
    ASSERT_EQ(VogEncoderSetFrameHeader(s.settings, &header), VOG_ENCODER_SUCCESS);
    ASSERT_EQ(VogEncoderAddImageFrame(s.settings, &format, bytes.data(), bytes.size()),
              VOG_ENCODER_SUCCESS);
    EXPECT_EQ(LastQueuedPath(*s.enc), Path::kGeneral);
  }
  {
    SCOPED_TRACE("extra channel that is not alpha");
    testing::LosslessEncoder s = MakeEncoder(shape);
    // MakeEncoder has already described an image without extra channels, so the encoder is reset
    // before the image with a depth channel is described.
    VogEncoderReset(s.enc.get());
    VogBasicInfo info = BasicInfo(shape.xsize, shape.ysize);
    info.uses_stored_profile = VOG_TRUE;
    info.num_extra_channels = 1;
    ASSERT_EQ(VogEncoderSetBasicInfo(s.enc.get(), &info), VOG_ENCODER_SUCCESS);
    VogExtraChannelInfo depth;
    VogEncoderInitExtraChannelInfo(VOG_EXTRA_CHANNEL_DEPTH, &depth);
    depth.bits_per_sample = 8;
    ASSERT_EQ(VogEncoderSetExtraChannelInfo(s.enc.get(), 0, &depth), VOG_ENCODER_SUCCESS);
    // New settings are made after the reset, and lossless and effort 1 are set on them again;
    // otherwise a missing setting, not the depth channel, could be what chooses the general path.
    s.settings = VogEncoderFrameSettingsCreate(s.enc.get(), nullptr);
    ASSERT_EQ(VogEncoderSetFrameLossless(s.settings, VOG_TRUE), VOG_ENCODER_SUCCESS);
    ASSERT_EQ(VogEncoderFrameSettingsSetOption(s.settings, VOG_OPTION_EFFORT, 1), 0);
    ASSERT_EQ(VogEncoderAddImageFrame(s.settings, &format, bytes.data(), bytes.size()),
              VOG_ENCODER_SUCCESS);
    // No samples are given for the depth channel and nothing is pulled, so this block tests the
    // routing alone.
    EXPECT_EQ(LastQueuedPath(*s.enc), Path::kGeneral);
  }
}

// Animation frames are not for the fast encoder; several frames of a still
// image are, each in its own frame with the last one marked.
TEST(FastLosslessRouteTest, SeveralFramesAnimatedOrNot) {
  for (const bool animation : {false, true}) {
    for (const bool alpha : {false, true}) {
      SCOPED_TRACE(std::string(animation ? "animation" : "still") + (alpha ? " alpha" : ""));
      Shape shape = With(Colour(8, VOG_DATA_TYPE_UINT8, alpha), 270, 20);
      // Tying the container to the alpha covers both file layouts without a third loop. The width
      // of 270 makes two groups, 256 and 14 pixels wide.
      shape.container = alpha;
      testing::LosslessEncoder s = MakeEncoder(shape, animation ? VOG_TRUE : VOG_FALSE);
      const VogPixelFormat format = FormatOf(shape);
      std::vector<std::vector<uint16_t>> frames;
      for (uint32_t f = 0; f < 3; ++f) {
        // Seeds 10, 11 and 12 give each frame its own samples, so frames that were swapped or
        // repeated would fail the comparison.
        frames.push_back(MakeSamples(shape, 10 + f));
        const std::vector<uint8_t> bytes = PackSamples(shape, frames.back());
        ASSERT_EQ(VogEncoderAddImageFrame(s.settings, &format, bytes.data(), bytes.size()),
                  VOG_ENCODER_SUCCESS);
        EXPECT_EQ(LastQueuedPath(*s.enc), animation ? Path::kGeneral : Path::kFast);
      }
      VogEncoderCloseInput(s.enc.get());
      std::vector<uint8_t> file;
      ASSERT_EQ(PullAll(s.enc.get(), &file), VOG_ENCODER_SUCCESS);
      ExpectDecodesTo(file, shape, frames);
      DecodedCodestream decoded;
      ASSERT_TRUE(DecodeModularCodestream(ExtractCodestream(file), &decoded).ok());
      for (size_t f = 0; f < decoded.frames.size(); ++f) {
        // With three frames, only index 2 satisfies 2 + 1 == 3 and may be marked as last.
        EXPECT_EQ(decoded.frames[f].header->is_last, f + 1 == decoded.frames.size());
      }
    }
  }
}

// A grey image without a colour encoding of its own is announced as grey,
// whichever path its frame takes.
TEST(FastLosslessRouteTest, DefaultColourSpaceFollowsTheBuffer) {
  for (const int effort : {1, 2}) {
    SCOPED_TRACE(effort);
    // Effort 1 takes the fast path and effort 2 the general one, so the same grey image goes
    // through both.
    const Shape shape = Effort(Grey(8, VOG_DATA_TYPE_UINT8, false), effort);
    testing::LosslessEncoder s = MakeEncoder(shape);
    const std::vector<uint16_t> samples = MakeSamples(shape, 5);
    const std::vector<uint8_t> bytes = PackSamples(shape, samples);
    const VogPixelFormat format = FormatOf(shape);
    ASSERT_EQ(VogEncoderAddImageFrame(s.settings, &format, bytes.data(), bytes.size()),
              VOG_ENCODER_SUCCESS);
    VogEncoderCloseInput(s.enc.get());
    std::vector<uint8_t> file;
    ASSERT_EQ(PullAll(s.enc.get(), &file), VOG_ENCODER_SUCCESS);
    DecodedCodestream decoded;
    ASSERT_TRUE(DecodeModularCodestream(ExtractCodestream(file), &decoded).ok());
    EXPECT_TRUE(decoded.metadata->image_metadata.colour_encoding.IsGrey());
    ExpectDecodesTo(file, shape, {samples});
  }
}

// The caller's pixels through chunked callbacks, counting what is handed
// out; `fail` makes every request give nothing.
struct ChunkedPixels {
  // Borrowed: the vector has to outlive this object and any source made from it.
  const std::vector<uint8_t>* bytes = nullptr;
  VogPixelFormat format = {};
  size_t stride = 0;
  size_t bytes_per_pixel = 0;
  // Buffers handed out and not yet released; zero after a call shows that each one was given back.
  int outstanding = 0;
  // Counts failed requests too, so a test can see whether any pixels were asked for after a
  // certain point.
  int requests = 0;
  bool fail = false;

  VogChunkedFrameInputSource Record() {
    VogChunkedFrameInputSource source{};
    // The source holds a pointer to this object, so the object must not move or go away while the
    // encoder may still call back. The tests call Record() on a named local for that reason.
    source.opaque = this;
    source.colour_pixel_format = [](void* opaque, VogPixelFormat* format) {
      *format = static_cast<ChunkedPixels*>(opaque)->format;
    };
    source.colour_data = [](void* opaque, size_t x, size_t y, size_t, size_t,
                            size_t* row_offset) -> const void* {
      ChunkedPixels* self = static_cast<ChunkedPixels*>(opaque);
      ++self->requests;
      // The request fails before `outstanding` is raised, since a null result hands out nothing
      // that could be released.
      if (self->fail) return nullptr;
      ++self->outstanding;
      *row_offset = self->stride;
      // For RGB in u8 with a stride of 900, x = 256 and y = 2 give 1800 + 768 = 2568 bytes from
      // the start.
      return self->bytes->data() + y * self->stride + x * self->bytes_per_pixel;
    };
    source.release_buffer = [](void* opaque, const void*) {
      --static_cast<ChunkedPixels*>(opaque)->outstanding;
    };
    return source;
  }
};

ChunkedPixels ChunkedOver(const Shape& shape, const std::vector<uint8_t>* bytes) {
  ChunkedPixels pixels;
  pixels.bytes = bytes;
  pixels.format = FormatOf(shape);
  pixels.stride = shape.stride();
  pixels.bytes_per_pixel = shape.channels() * shape.bytes_per_sample();
  return pixels;
}

// An output processor that seeks, writing into a vector in buffers of
// `chunk` bytes.
struct SeekingOutput {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> buffer;
  uint64_t position = 0;
  // The last position the encoder declared final; the streamed case expects it to equal the file
  // size at the end.
  uint64_t finalized = 0;
  size_t chunk = 4096;

  VogEncoderOutputProcessor Processor(bool with_seek) {
    VogEncoderOutputProcessor p = {};
    p.opaque = this;
    p.request_buffer = [](void* opaque, size_t* size) -> void* {
      SeekingOutput* self = static_cast<SeekingOutput*>(opaque);
      *size = std::min(*size, self->chunk);
      // The buffer may be smaller than asked for, because the size was cut to `chunk`; the encoder
      // has to go on with another request. The next request reuses this storage, so committed
      // bytes have to be copied out first.
      self->buffer.assign(*size, 0);
      return self->buffer.data();
    };
    p.commit_buffer = [](void* opaque, size_t written) {
      SeekingOutput* self = static_cast<SeekingOutput*>(opaque);
      // The file only ever grows. After a seek back to position 10 in a file of 100 bytes,
      // committing 5 bytes overwrites bytes 10 to 14 and keeps the rest.
      if (self->bytes.size() < self->position + written) {
        self->bytes.resize(self->position + written);
      }
      memcpy(self->bytes.data() + self->position, self->buffer.data(), written);
      self->position += written;
    };
    // Without this the `seek` pointer stays null, which is how the encoder is offered an output
    // that cannot go back.
    if (with_seek) {
      p.seek = [](void* opaque, uint64_t position) {
        static_cast<SeekingOutput*>(opaque)->position = position;
      };
    }
    p.finalize_position = [](void* opaque, uint64_t position) {
      static_cast<SeekingOutput*>(opaque)->finalized = position;
    };
    return p;
  }
};

// The same frame from a buffer pulled with VogEncoderProcessOutput, from a
// buffer into an output processor, and from chunked callbacks with and
// without an output processor (the last is streamed: its groups are encoded
// while they are written). The first three give the same bytes; every file
// decodes exactly.
TEST(FastLosslessRouteTest, BuffersCallbacksAndOutputProcessorsAgree) {
  struct Case {
    const char* name;
    Shape shape;
  };
  const Case cases[] = {
      {"rgb8_25_groups", With(Colour(8, VOG_DATA_TYPE_UINT8, false), 1100, 1030)},
      {"rgba16_container", InContainer(With(Colour(16, VOG_DATA_TYPE_UINT16, true), 520, 300))},
      {"grey8_one_group", With(Grey(8, VOG_DATA_TYPE_UINT8, false), 200, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Shape& shape = c.shape;
    const std::vector<uint16_t> samples = MakeSamples(shape, 21);
    const std::vector<uint8_t> bytes = PackSamples(shape, samples);
    const VogPixelFormat format = FormatOf(shape);

    std::vector<uint8_t> pulled;
    {
      testing::LosslessEncoder s = MakeEncoder(shape);
      ASSERT_EQ(VogEncoderAddImageFrame(s.settings, &format, bytes.data(), bytes.size()),
                VOG_ENCODER_SUCCESS);
      VogEncoderCloseInput(s.enc.get());
      // Pulling 1000 bytes at a time makes the frame cross many buffer borders. The result is the
      // reference for the output processor runs below.
      ASSERT_EQ(PullAll(s.enc.get(), &pulled, 1000), VOG_ENCODER_SUCCESS);
    }
    ExpectDecodesTo(pulled, shape, {samples});
    for (const bool with_seek : {true, false}) {
      SCOPED_TRACE(with_seek ? "seek" : "no seek");
      testing::LosslessEncoder s = MakeEncoder(shape);
      SeekingOutput out;
      ASSERT_EQ(VogEncoderSetOutputProcessor(s.enc.get(), out.Processor(with_seek)),
                VOG_ENCODER_SUCCESS);
      ASSERT_EQ(VogEncoderAddImageFrame(s.settings, &format, bytes.data(), bytes.size()),
                VOG_ENCODER_SUCCESS);
      VogEncoderCloseInput(s.enc.get());
      // With an output processor set, flushing is what writes the queued frame; nothing is pulled.
      ASSERT_EQ(VogEncoderFlushInput(s.enc.get()), VOG_ENCODER_SUCCESS);
      EXPECT_TRUE(out.bytes == pulled);
    }
    {
      SCOPED_TRACE("chunked, read at once");
      testing::LosslessEncoder s = MakeEncoder(shape);
      ChunkedPixels pixels = ChunkedOver(shape, &bytes);
      ASSERT_EQ(VogEncoderAddChunkedFrame(s.settings, VOG_TRUE, pixels.Record()),
                VOG_ENCODER_SUCCESS);
      EXPECT_EQ(LastQueuedPath(*s.enc), Path::kFast);
      // A chunked frame without an output processor is encoded inside the call that adds it, so
      // the buffers have all been returned by now and only encoded data remains queued.
      EXPECT_EQ(pixels.outstanding, 0);
      const int requests = pixels.requests;
      EXPECT_GT(requests, 0);
      std::vector<uint8_t> file;
      // VogEncoderCloseInput is not called before this pull: the chunked call was given VOG_TRUE,
      // and the pull still has to end in success.
      ASSERT_EQ(PullAll(s.enc.get(), &file), VOG_ENCODER_SUCCESS);
      EXPECT_EQ(pixels.requests, requests);  // nothing read at output time
      ExpectDecodesTo(file, shape, {samples});
    }
    for (const bool with_seek : {true, false}) {
      SCOPED_TRACE(with_seek ? "streamed, seek" : "streamed, no seek");
      testing::LosslessEncoder s = MakeEncoder(shape);
      SeekingOutput out;
      // An odd size makes the buffer ends fall at uneven places in the streamed data.
      out.chunk = 777;
      ASSERT_EQ(VogEncoderSetOutputProcessor(s.enc.get(), out.Processor(with_seek)),
                VOG_ENCODER_SUCCESS);
      ChunkedPixels pixels = ChunkedOver(shape, &bytes);
      ASSERT_EQ(VogEncoderAddChunkedFrame(s.settings, VOG_TRUE, pixels.Record()),
                VOG_ENCODER_SUCCESS);
      // The queue is already empty with no flush, because a streamed frame is written out within
      // the call that adds it.
      EXPECT_TRUE(s.enc->input_queue.empty());
      EXPECT_EQ(pixels.outstanding, 0);
      EXPECT_EQ(out.finalized, out.bytes.size());
      // Streamed files are checked by decoding and not against `pulled`, so their bytes are
      // allowed to differ.
      ExpectDecodesTo(out.bytes, shape, {samples});
    }
  }
}

// Pixels the fast encoder cannot take fail the call that hands them over,
// with a generic error and nothing queued.
TEST(FastLosslessRouteTest, UnreadableOrOutOfRangePixelsFailTheirCall) {
  {
    SCOPED_TRACE("samples above the bit depth");
    const Shape shape = Colour(10, VOG_DATA_TYPE_UINT16, false);
    testing::LosslessEncoder s = MakeEncoder(shape);
    std::vector<uint16_t> samples = MakeSamples(shape, 1);
    // 1024 is the first value that 10 bits cannot hold. The format itself is eligible, so the
    // frame reaches the fast encoder and fails there on its samples.
    samples[samples.size() / 2] = 1024;
    const std::vector<uint8_t> bytes = PackSamples(shape, samples);
    const VogPixelFormat format = FormatOf(shape);
    EXPECT_EQ(VogEncoderAddImageFrame(s.settings, &format, bytes.data(), bytes.size()),
              VOG_ENCODER_ERROR);
    EXPECT_EQ(VogEncoderGetError(s.enc.get()), VOG_ENCODER_ERROR_GENERIC);
    // Preparing or encoding failed before the frame was queued, so both the queue and the frame
    // count have to be unchanged.
    EXPECT_TRUE(s.enc->input_queue.empty());
    EXPECT_EQ(s.enc->num_queued_frames, 0u);
  }
  // At 300 pixels wide the image has two groups, so the failing callbacks below are met in a frame
  // of several groups.
  const Shape shape = With(Colour(8, VOG_DATA_TYPE_UINT8, false), 300, 40);
  const std::vector<uint8_t> bytes = PackSamples(shape, MakeSamples(shape, 2));
  {
    SCOPED_TRACE("callbacks that give no pixels");
    testing::LosslessEncoder s = MakeEncoder(shape);
    ChunkedPixels pixels = ChunkedOver(shape, &bytes);
    pixels.fail = true;
    EXPECT_EQ(VogEncoderAddChunkedFrame(s.settings, VOG_TRUE, pixels.Record()),
              VOG_ENCODER_ERROR);
    EXPECT_EQ(VogEncoderGetError(s.enc.get()), VOG_ENCODER_ERROR_GENERIC);
    EXPECT_TRUE(s.enc->input_queue.empty());
  }
  {
    SCOPED_TRACE("streamed callbacks that give no pixels");
    testing::LosslessEncoder s = MakeEncoder(shape);
    SeekingOutput out;
    // The output processor makes this frame a streamed one, whose pixels are read while it is
    // written; the failure still has to come back from the same call.
    ASSERT_EQ(VogEncoderSetOutputProcessor(s.enc.get(), out.Processor(true)),
              VOG_ENCODER_SUCCESS);
    ChunkedPixels pixels = ChunkedOver(shape, &bytes);
    pixels.fail = true;
    EXPECT_EQ(VogEncoderAddChunkedFrame(s.settings, VOG_TRUE, pixels.Record()),
              VOG_ENCODER_ERROR);
    EXPECT_EQ(VogEncoderGetError(s.enc.get()), VOG_ENCODER_ERROR_GENERIC);
    EXPECT_TRUE(s.enc->input_queue.empty());
    // A failed request hands out nothing, so a release without a matching buffer would show here
    // as -1.
    EXPECT_EQ(pixels.outstanding, 0);
  }
}

// A frame prepared for the fast encoder takes no extra-channel buffer: the
// call is refused and the queued frame is written as it was.
TEST(FastLosslessRouteTest, ExtraChannelBufferAfterAFastFrameIsRefused) {
  const Shape shape = Colour(8, VOG_DATA_TYPE_UINT8, true);
  testing::LosslessEncoder s = MakeEncoder(shape);
  VogColorEncoding srgb;
  VogColorEncodingSetToSRGB(&srgb, VOG_FALSE);
  ASSERT_EQ(VogEncoderSetColorEncoding(s.enc.get(), &srgb), VOG_ENCODER_SUCCESS);
  const std::vector<uint16_t> samples = MakeSamples(shape, 4);
  const std::vector<uint8_t> bytes = PackSamples(shape, samples);
  const VogPixelFormat format = FormatOf(shape);
  ASSERT_EQ(VogEncoderAddImageFrame(s.settings, &format, bytes.data(), bytes.size()),
            VOG_ENCODER_SUCCESS);
  ASSERT_EQ(LastQueuedPath(*s.enc), Path::kFast);
  const std::vector<uint8_t> alpha(size_t{shape.xsize} * shape.ysize, 7);
  const VogPixelFormat one = {1, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  // Index 0 is the alpha that was already given interleaved with the colour and encoded when the
  // frame was added, so it can no longer be replaced.
  EXPECT_EQ(VogEncoderSetExtraChannelBuffer(s.settings, &one, alpha.data(), alpha.size(), 0),
            VOG_ENCODER_ERROR);
  // The refusal is reported as wrong use of the interface, unlike the generic error that bad
  // pixels give.
  EXPECT_EQ(VogEncoderGetError(s.enc.get()), VOG_ENCODER_ERROR_API_USAGE);
  EXPECT_EQ(s.enc->input_queue.size(), 1u);
  VogEncoderCloseInput(s.enc.get());
  std::vector<uint8_t> file;
  ASSERT_EQ(PullAll(s.enc.get(), &file), VOG_ENCODER_SUCCESS);
  // The alpha expected here is the one in `samples`; had the refused buffer been used, every alpha
  // sample would be 7.
  ExpectDecodesTo(file, shape, {samples});
}

}  // namespace
}  // namespace vog
