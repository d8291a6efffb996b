// SPDX-License-Identifier: BSD-3-Clause
// Frames read through the caller's chunked callbacks and streamed through an
// output processor, frames in centre-first group order, in progressive
// passes and from the effort-11 candidate search: each decodes exactly, and
// a frame gives the same bytes whichever way its pixels come in.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <vog/encode.h>
#include <vog/thread_parallel_runner.h>

#include "core/frame_grid.h"
#include "encoder_api/frame_encoder.h"
#include "encoder_api/group_order.h"
#include "testing/lossless_encode_helpers.h"
#include "testing/codestream_reader.h"
#include "testing/counting_memory_manager.h"
#include "testing/pixel_decode.h"

namespace vog {
namespace {

using testing::DecodedCodestream;
using testing::DecodeModularCodestream;
using testing::ExpectSamples;
using testing::ExtractCodestream;
using testing::FormatOf;
using testing::ImageSpec;
using testing::LosslessEncoder;
using testing::MakeLosslessEncoder;
using testing::MakeSamples;
using testing::PackSamples;
using testing::PullAll;

// A chunked source over one interleaved buffer. It hands out rectangles of
// the buffer, records what was asked, and gives no data from call
// `fail_from` on (counted from 0; negative: never).
struct CallbackImage {
  std::vector<uint8_t> bytes;
  VogPixelFormat format = {};
  size_t xsize = 0, ysize = 0;
  // A row offset to report instead of the buffer's (0: the buffer's).
  size_t forced_row_offset = 0;
  int fail_from = -1;
  int calls = 0;
  int outstanding = 0;
  uint64_t largest_area = 0;

  size_t Pixel() const {
    return format.num_channels * (format.data_type == VOG_DATA_TYPE_UINT8 ? 1 : 2);
  }

  static void Format(void* opaque, VogPixelFormat* format) {
    *format = static_cast<CallbackImage*>(opaque)->format;
  }
  static const void* Data(void* opaque, size_t x, size_t y, size_t w, size_t h,
                          size_t* row_offset) {
    CallbackImage* self = static_cast<CallbackImage*>(opaque);
    const int call = self->calls++;
    if (self->fail_from >= 0 && call >= self->fail_from) return nullptr;
    if (x + w > self->xsize || y + h > self->ysize) return nullptr;
    self->largest_area = std::max<uint64_t>(self->largest_area, uint64_t{w} * h);
    ++self->outstanding;
    const size_t stride = self->xsize * self->Pixel();
    *row_offset = self->forced_row_offset != 0 ? self->forced_row_offset : stride;
    return self->bytes.data() + y * stride + x * self->Pixel();
  }
  static void Release(void* opaque, const void*) { --static_cast<CallbackImage*>(opaque)->outstanding; }

  VogChunkedFrameInputSource Source() {
    VogChunkedFrameInputSource source = {};
    source.opaque = this;
    source.colour_pixel_format = Format;
    source.colour_data = Data;
    source.release_buffer = Release;
    return source;
  }
};

// An output processor that writes into a byte vector, with or without seek.
struct VectorOutput {
  std::vector<uint8_t> file;
  std::vector<uint8_t> scratch;
  uint64_t position = 0;
  uint64_t finalized = 0;
  bool with_seek = true;

  static void* Request(void* opaque, size_t* size) {
    VectorOutput* self = static_cast<VectorOutput*>(opaque);
    self->scratch.assign(std::max<size_t>(*size, 1), 0);
    *size = self->scratch.size();
    return self->scratch.data();
  }
  static void Commit(void* opaque, size_t written) {
    VectorOutput* self = static_cast<VectorOutput*>(opaque);
    if (self->file.size() < self->position + written) self->file.resize(self->position + written);
    memcpy(self->file.data() + self->position, self->scratch.data(), written);
    self->position += written;
  }
  static void Seek(void* opaque, uint64_t position) {
    static_cast<VectorOutput*>(opaque)->position = position;
  }
  static void Finalize(void* opaque, uint64_t position) {
    static_cast<VectorOutput*>(opaque)->finalized = position;
  }
  VogEncoderOutputProcessor Processor() {
    return {this, Request, Commit, with_seek ? Seek : nullptr, Finalize};
  }
};

enum class Input { kBuffer, kCallbacks, kStreamedWithSeek, kStreamedInOrder };

struct Encoded {
  VogEncoderStatus status = VOG_ENCODER_ERROR;
  VogEncoderError error = VOG_ENCODER_ERROR_NONE;
  std::vector<uint8_t> file;
  uint64_t finalized = 0;
  int outstanding = 0;
  uint64_t largest_area = 0;
};

// Encodes one frame of `samples` with its pixels coming in as `input`.
Encoded EncodeFrom(const ImageSpec& shape, const std::vector<uint16_t>& samples, Input input,
                   CallbackImage image = CallbackImage(),
                   const VogMemoryManager* manager = nullptr) {
  Encoded out;
  LosslessEncoder e = MakeLosslessEncoder(shape, VOG_FALSE, manager);
  image.format = FormatOf(shape);
  image.xsize = shape.xsize;
  image.ysize = shape.ysize;
  image.bytes = PackSamples(samples, shape.type);
  VectorOutput output;
  output.with_seek = input != Input::kStreamedInOrder;
  const bool streamed = input == Input::kStreamedWithSeek || input == Input::kStreamedInOrder;
  if (streamed) {
    EXPECT_EQ(VogEncoderSetOutputProcessor(e.enc.get(), output.Processor()), VOG_ENCODER_SUCCESS);
  }
  if (input == Input::kBuffer) {
    out.status = VogEncoderAddImageFrame(e.settings, &image.format, image.bytes.data(),
                                         image.bytes.size());
    VogEncoderCloseInput(e.enc.get());
  } else {
    out.status = VogEncoderAddChunkedFrame(e.settings, VOG_TRUE, image.Source());
  }
  if (out.status == VOG_ENCODER_SUCCESS && !streamed) {
    out.status = PullAll(e.enc.get(), &out.file);
  } else if (streamed) {
    out.file = output.file;
    out.finalized = output.finalized;
  }
  out.error = VogEncoderGetError(e.enc.get());
  out.outstanding = image.outstanding;
  out.largest_area = image.largest_area;
  return out;
}

struct ChunkedCase {
  const char* name;
  ImageSpec shape;
};

// Frames of several groups both ways (encoded whole), and frames past 2048
// pixels in one direction (encoded one 2048-pixel DC group at a time).
const ChunkedCase kChunkedCases[] = {
    {"groups_both_ways", {600, 520, 3, true, 8, VOG_DATA_TYPE_UINT8, 2, false}},
    {"dc_groups_wide", {2100, 130, 3, false, 8, VOG_DATA_TYPE_UINT8, 2, false}},
    {"dc_groups_tall_grey16", {90, 2200, 1, true, 16, VOG_DATA_TYPE_UINT16, 3, false}},
    {"dc_groups_container", {2060, 70, 3, true, 8, VOG_DATA_TYPE_UINT8, 7, true}},
};

void PrintTo(const ChunkedCase& c, std::ostream* os) { *os << c.name; }

class ChunkedInputTest : public ::testing::TestWithParam<ChunkedCase> {};

TEST_P(ChunkedInputTest, SameBytesAsTheWholeBufferAndDecodesExactly) {
  const ImageSpec& shape = GetParam().shape;
  const size_t channels = shape.colour_channels + (shape.alpha ? 1 : 0);
  const std::vector<uint16_t> samples =
      MakeSamples(shape.xsize, shape.ysize, channels, shape.bits, 11);
  const Encoded reference = EncodeFrom(shape, samples, Input::kBuffer);
  ASSERT_EQ(reference.status, VOG_ENCODER_SUCCESS);
  for (Input input : {Input::kCallbacks, Input::kStreamedWithSeek, Input::kStreamedInOrder}) {
    SCOPED_TRACE(static_cast<int>(input));
    const Encoded encoded = EncodeFrom(shape, samples, input);
    ASSERT_EQ(encoded.status, VOG_ENCODER_SUCCESS);
    EXPECT_TRUE(encoded.file == reference.file);
    EXPECT_EQ(encoded.finalized, input == Input::kCallbacks ? 0 : encoded.file.size());
    EXPECT_EQ(encoded.outstanding, 0);
    if (input != Input::kCallbacks && std::max(shape.xsize, shape.ysize) > 2048) {
      // Streamed large frames are read one DC group at a time.
      EXPECT_LE(encoded.largest_area, uint64_t{2048} * std::min(shape.xsize, shape.ysize));
    }
  }
  DecodedCodestream decoded;
  ASSERT_TRUE(DecodeModularCodestream(ExtractCodestream(reference.file), &decoded).ok());
  ASSERT_EQ(decoded.frames.size(), 1u);
  ExpectSamples(decoded, 0, samples, channels);
  testing::PixelDecodeOptions options;
  options.format = FormatOf(shape);
  const testing::PixelDecodeResult result = testing::DecodePixels(reference.file, options);
  ASSERT_FALSE(result.events.empty());
  EXPECT_EQ(result.events.back(), VOG_DECODER_OK);
  ASSERT_EQ(result.frames.size(), 1u);
  EXPECT_TRUE(result.frames[0].pixels == PackSamples(samples, shape.type));
}

INSTANTIATE_TEST_SUITE_P(Frames, ChunkedInputTest, ::testing::ValuesIn(kChunkedCases),
                         [](const ::testing::TestParamInfo<ChunkedCase>& info) {
                           return std::string(info.param.name);
                         });

// A chunked source whose alpha comes through the extra-channel callback,
// apart from the colour; `give_alpha` false makes that callback fail.
struct SeparateAlphaImage : CallbackImage {
  std::vector<uint8_t> alpha;
  int alpha_outstanding = 0;
  // Alpha asked for while a colour buffer was still out.
  bool alpha_beside_colour = false;
  bool give_alpha = true;

  SeparateAlphaImage(const ImageSpec& shape, const std::vector<uint16_t>& samples) {
    format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_LITTLE, 0};
    xsize = shape.xsize;
    ysize = shape.ysize;
    for (size_t i = 0; i + 3 < samples.size(); i += 4) {
      for (size_t c = 0; c < 3; ++c) bytes.push_back(static_cast<uint8_t>(samples[i + c]));
      alpha.push_back(static_cast<uint8_t>(samples[i + 3]));
    }
  }
  static const void* Alpha(void* opaque, size_t index, size_t x, size_t y, size_t, size_t,
                           size_t* row_offset) {
    SeparateAlphaImage* self = static_cast<SeparateAlphaImage*>(static_cast<CallbackImage*>(opaque));
    if (index != 0 || !self->give_alpha) return nullptr;
    self->alpha_beside_colour |= self->outstanding != 0;
    ++self->alpha_outstanding;
    *row_offset = self->xsize;
    return self->alpha.data() + y * self->xsize + x;
  }
  static void ReleaseAny(void* opaque, const void* buffer) {
    SeparateAlphaImage* self = static_cast<SeparateAlphaImage*>(static_cast<CallbackImage*>(opaque));
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    if (p >= self->alpha.data() && p < self->alpha.data() + self->alpha.size()) {
      --self->alpha_outstanding;
    } else {
      CallbackImage::Release(opaque, buffer);
    }
  }
  VogChunkedFrameInputSource WithAlpha() {
    VogChunkedFrameInputSource source = Source();
    source.extra_channel_data = Alpha;
    source.release_buffer = ReleaseAny;
    return source;
  }
};

// Separate alpha gives the bytes of the same samples interleaved in one
// buffer, whole and one DC group at a time, read at once or streamed; the
// colour buffer is given back before alpha is asked for, so a caller may
// hand out one scratch buffer at a time.
TEST(ChunkedExtraChannelTest, SeparateAlphaGivesTheInterleavedBytes) {
  for (uint32_t xsize : {300u, 2100u}) {
    SCOPED_TRACE(xsize);
    const ImageSpec shape = {xsize, 60, 3, true, 8, VOG_DATA_TYPE_UINT8, 3, false};
    const std::vector<uint16_t> samples = MakeSamples(shape.xsize, shape.ysize, 4, 8, 9);
    const Encoded reference = EncodeFrom(shape, samples, Input::kBuffer);
    ASSERT_EQ(reference.status, VOG_ENCODER_SUCCESS);
    for (Input input : {Input::kCallbacks, Input::kStreamedWithSeek}) {
      SCOPED_TRACE(static_cast<int>(input));
      SeparateAlphaImage image(shape, samples);
      LosslessEncoder e = MakeLosslessEncoder(shape);
      VectorOutput output;
      if (input == Input::kStreamedWithSeek) {
        ASSERT_EQ(VogEncoderSetOutputProcessor(e.enc.get(), output.Processor()),
                  VOG_ENCODER_SUCCESS);
      }
      ASSERT_EQ(VogEncoderAddChunkedFrame(e.settings, VOG_TRUE, image.WithAlpha()),
                VOG_ENCODER_SUCCESS);
      std::vector<uint8_t> file = output.file;
      if (input == Input::kCallbacks) {
        ASSERT_EQ(PullAll(e.enc.get(), &file), VOG_ENCODER_SUCCESS);
      }
      EXPECT_TRUE(file == reference.file);
      EXPECT_EQ(image.alpha_outstanding, 0);
      EXPECT_EQ(image.outstanding, 0);
      EXPECT_FALSE(image.alpha_beside_colour);
    }
  }
}

// An extra channel whose callback gives no data fails the frame: at once
// when streaming; read before the call returns, the channel is left out
// and the frame fails when it is encoded. No buffer stays outstanding.
TEST(ChunkedExtraChannelTest, MissingExtraChannelDataFailsTheFrame) {
  const ImageSpec shape = {2100, 40, 3, true, 8, VOG_DATA_TYPE_UINT8, 3, false};
  const std::vector<uint16_t> samples = MakeSamples(shape.xsize, shape.ysize, 4, 8, 3);
  for (Input input : {Input::kCallbacks, Input::kStreamedWithSeek}) {
    SCOPED_TRACE(static_cast<int>(input));
    SeparateAlphaImage image(shape, samples);
    image.give_alpha = false;
    LosslessEncoder e = MakeLosslessEncoder(shape);
    VectorOutput output;
    std::vector<uint8_t> file;
    if (input == Input::kStreamedWithSeek) {
      ASSERT_EQ(VogEncoderSetOutputProcessor(e.enc.get(), output.Processor()),
                VOG_ENCODER_SUCCESS);
      EXPECT_EQ(VogEncoderAddChunkedFrame(e.settings, VOG_TRUE, image.WithAlpha()),
                VOG_ENCODER_ERROR);
    } else {
      ASSERT_EQ(VogEncoderAddChunkedFrame(e.settings, VOG_TRUE, image.WithAlpha()),
                VOG_ENCODER_SUCCESS);
      EXPECT_EQ(PullAll(e.enc.get(), &file), VOG_ENCODER_ERROR);
    }
    EXPECT_EQ(image.alpha_outstanding, 0);
    EXPECT_EQ(image.outstanding, 0);
  }
}

// FNV-1a over a file's bytes.
uint64_t FileHash(const std::vector<uint8_t>& file) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : file) h = (h ^ b) * 1099511628211ull;
  return h;
}

// The encoder's output for fixed inputs, recorded once: changes to how the
// encoder reads and holds its samples must not change a byte. Whole frames
// and frames encoded one DC group at a time, at efforts 2, 3 and 7.
TEST(FixedOutputTest, BytesOfRecordedFramesStayTheSame) {
  struct Case {
    const char* name;
    ImageSpec shape;
    size_t size;
    uint64_t hash;
  } const kCases[] = {
      {"whole_rgba8_e2", {600, 520, 3, true, 8, VOG_DATA_TYPE_UINT8, 2, false}, 391524,
       0x0e363b563994af18ull},
      {"chunked_rgb8_e2", {2100, 130, 3, false, 8, VOG_DATA_TYPE_UINT8, 2, false}, 267738,
       0x78b5abd80108798bull},
      {"chunked_grey16_e3", {90, 2200, 1, true, 16, VOG_DATA_TYPE_UINT16, 3, false}, 193559,
       0x5a9210c113c293b4ull},
      {"chunked_rgb8_e7", {2100, 130, 3, false, 8, VOG_DATA_TYPE_UINT8, 7, false}, 180460,
       0xbea0f58edb31d89aull},
      {"chunked_rgba8_e3", {2100, 130, 3, true, 8, VOG_DATA_TYPE_UINT8, 3, false}, 292985,
       0xecc13e20d1f1e6bdull},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t channels = c.shape.colour_channels + (c.shape.alpha ? 1 : 0);
    const std::vector<uint16_t> samples =
        MakeSamples(c.shape.xsize, c.shape.ysize, channels, c.shape.bits, 5);
    for (Input input : {Input::kBuffer, Input::kStreamedWithSeek}) {
      const Encoded encoded = EncodeFrom(c.shape, samples, input);
      ASSERT_EQ(encoded.status, VOG_ENCODER_SUCCESS);
      EXPECT_EQ(encoded.file.size(), c.size);
      EXPECT_EQ(FileHash(encoded.file), c.hash);
    }
  }
}

// A streamed frame holds one DC group of samples at a time: its peak memory
// does not grow with the frame and stays well below the whole frame's
// working planes; the same frame from a buffer holds a copy of the buffer
// on top of that.
TEST(StreamingTest, PeakMemoryStaysAtOneDcGroup) {
  auto peak = [](uint32_t xsize, Input input, std::vector<uint8_t>* file) {
    const ImageSpec shape = {xsize, 32, 3, false, 8, VOG_DATA_TYPE_UINT8, 2, false};
    const std::vector<uint16_t> samples = MakeSamples(shape.xsize, shape.ysize, 3, 8, 4);
    testing::CountingMemoryManager memory;
    const Encoded encoded = EncodeFrom(shape, samples, input, CallbackImage(), memory.manager());
    EXPECT_EQ(encoded.status, VOG_ENCODER_SUCCESS);
    EXPECT_EQ(memory.num_live(), 0u);
    *file = encoded.file;
    return memory.peak_bytes();
  };
  std::vector<uint8_t> file5, file10, buffered_file;
  const size_t five_groups = peak(5 * 2048, Input::kStreamedWithSeek, &file5);
  const size_t ten_groups = peak(10 * 2048, Input::kStreamedWithSeek, &file10);
  const size_t buffered = peak(10 * 2048, Input::kBuffer, &buffered_file);
  EXPECT_TRUE(file10 == buffered_file);
  RecordProperty("streamed_peak_bytes", std::to_string(ten_groups));
  RecordProperty("buffered_peak_bytes", std::to_string(buffered));
  const size_t rgb_bytes = size_t{10 * 2048} * 32 * 3;
  const size_t float_planes = rgb_bytes * sizeof(float);
  EXPECT_LT(ten_groups, five_groups + five_groups / 10);
  EXPECT_LT(ten_groups, float_planes / 2);
  EXPECT_GE(buffered, ten_groups + rgb_bytes);
}

// A chunk of several rows of groups is read band by band as its streams
// are cut: the streamed frame holds far less than the integer samples of
// one DC group, with or without interleaved alpha, and its bytes are those
// of the same frame from a buffer.
TEST(StreamingTest, ChunkIsCutFromItsRowsWithoutItsIntegerImage) {
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha);
    const ImageSpec shape = {2100, 1024, 3, alpha, 8, VOG_DATA_TYPE_UINT8, 2, false};
    const size_t channels = alpha ? 4 : 3;
    const std::vector<uint16_t> samples = MakeSamples(shape.xsize, shape.ysize, channels, 8, 6);
    testing::CountingMemoryManager memory;
    const Encoded streamed =
        EncodeFrom(shape, samples, Input::kStreamedWithSeek, CallbackImage(), memory.manager());
    ASSERT_EQ(streamed.status, VOG_ENCODER_SUCCESS);
    EXPECT_EQ(memory.num_live(), 0u);
    const Encoded buffered = EncodeFrom(shape, samples, Input::kBuffer);
    ASSERT_EQ(buffered.status, VOG_ENCODER_SUCCESS);
    EXPECT_TRUE(streamed.file == buffered.file);
    const size_t chunk_integers = size_t{2048} * shape.ysize * channels * sizeof(int32_t);
    RecordProperty(alpha ? "rgba_peak_bytes" : "rgb_peak_bytes",
                   std::to_string(memory.peak_bytes()));
    EXPECT_LT(memory.peak_bytes(), chunk_integers / 2);
  }
}

// Allocations failing anywhere in a frame, its token storage included,
// end it in an error with every block given back: streamed one DC group at
// a time, and a whole frame under one tree.
TEST(StreamingTest, AllocationFailuresEndTheFrameInAnError) {
  struct Case {
    ImageSpec shape;
    Input input;
  } const kCases[] = {
      {{2100, 300, 3, false, 8, VOG_DATA_TYPE_UINT8, 2, false}, Input::kStreamedWithSeek},
      {{300, 200, 3, true, 8, VOG_DATA_TYPE_UINT8, 7, false}, Input::kBuffer},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.shape.xsize);
    const size_t channels = c.shape.alpha ? 4 : 3;
    const std::vector<uint16_t> samples =
        MakeSamples(c.shape.xsize, c.shape.ysize, channels, 8, 7);
    // Allocations of the encoder's set-up, which the helpers expect to pass.
    size_t setup = 0;
    {
      testing::CountingMemoryManager memory;
      LosslessEncoder e = MakeLosslessEncoder(c.shape, VOG_FALSE, memory.manager());
      VectorOutput output;
      if (c.input != Input::kBuffer) {
        ASSERT_EQ(VogEncoderSetOutputProcessor(e.enc.get(), output.Processor()),
                  VOG_ENCODER_SUCCESS);
      }
      setup = memory.num_allocations();
    }
    testing::CountingMemoryManager memory;
    ASSERT_EQ(EncodeFrom(c.shape, samples, c.input, CallbackImage(), memory.manager()).status,
              VOG_ENCODER_SUCCESS);
    const size_t total = memory.num_allocations();
    ASSERT_GT(total, setup + 20);
    for (size_t fail = setup; fail < total; fail += (total - setup) / 16) {
      SCOPED_TRACE(fail);
      testing::CountingMemoryManager failing;
      failing.FailFromAllocation(static_cast<int64_t>(fail));
      const Encoded encoded =
          EncodeFrom(c.shape, samples, c.input, CallbackImage(), failing.manager());
      EXPECT_EQ(encoded.status, VOG_ENCODER_ERROR);
      EXPECT_EQ(failing.num_live(), 0u);
      EXPECT_EQ(failing.num_foreign_frees(), 0u);
    }
  }
}

struct FailingCallbackCase {
  const char* name;
  Input input;
  int fail_from;
  size_t forced_row_offset;
  VogEncoderError error;
};

// The first, or a later DC group's, colour data missing, and rows that
// overlap; read at once without an output processor, or while streaming.
const FailingCallbackCase kFailingCallbacks[] = {
    {"first_read_buffered", Input::kCallbacks, 0, 0, VOG_ENCODER_ERROR_API_USAGE},
    {"short_rows_buffered", Input::kCallbacks, -1, 100, VOG_ENCODER_ERROR_API_USAGE},
    {"first_chunk_streamed", Input::kStreamedWithSeek, 0, 0, VOG_ENCODER_ERROR_GENERIC},
    {"second_chunk_streamed", Input::kStreamedWithSeek, 1, 0, VOG_ENCODER_ERROR_GENERIC},
    {"second_chunk_in_order", Input::kStreamedInOrder, 1, 0, VOG_ENCODER_ERROR_GENERIC},
    {"short_rows_streamed", Input::kStreamedWithSeek, -1, 100, VOG_ENCODER_ERROR_GENERIC},
};

TEST(StreamingTest, FailingCallbacksEndInTheirErrorWithNothingFinal) {
  const ImageSpec shape = {2100, 40, 3, false, 8, VOG_DATA_TYPE_UINT8, 2, false};
  const std::vector<uint16_t> samples = MakeSamples(shape.xsize, shape.ysize, 3, 8, 2);
  const Encoded reference = EncodeFrom(shape, samples, Input::kBuffer);
  DecodedCodestream decoded;
  ASSERT_TRUE(DecodeModularCodestream(reference.file, &decoded).ok());
  const uint64_t frame_start = decoded.frames[0].codestream_offset;
  for (const FailingCallbackCase& c : kFailingCallbacks) {
    SCOPED_TRACE(c.name);
    CallbackImage image;
    image.fail_from = c.fail_from;
    image.forced_row_offset = c.forced_row_offset;
    const Encoded encoded = EncodeFrom(shape, samples, c.input, image);
    EXPECT_EQ(encoded.status, VOG_ENCODER_ERROR);
    EXPECT_EQ(encoded.error, c.error);
    EXPECT_EQ(encoded.outstanding, 0);
    // No byte of the broken frame was declared final (an output processor
    // without seek takes the codestream headers before it at once).
    EXPECT_LE(encoded.finalized, frame_start);
    if (c.input == Input::kCallbacks) {
      EXPECT_TRUE(encoded.file.empty());
    }
  }
}

// The DC global section's TOC entry is sized before the other sections
// exist; the slack of (20n − 13) / 8 bytes they may leave decides whether
// it moves up to the next size class (starting at 1024, 17408 and 4211712
// bytes).
TEST(ChunkedTocTest, DcGlobalRoomMovesUpWhenThePaddingCouldCrossAClass) {
  struct Case {
    uint64_t bytes, sections, room;
  } const kCases[] = {
      {1000, 20, 1024},       // 1000 + 48 crosses 1024
      {900, 20, 900},         // 900 + 48 stays below
      {975, 20, 975},         // 1023: still below
      {976, 20, 1024},        // 1024: crosses
      {17400, 10, 17408},     // 17400 + 23 crosses 17408
      {4211708, 3, 4211712},  // 4211708 + 5 crosses 4211712
      {4211706, 3, 4211706},  // 4211711: still below
      {20000, 20, 20000},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ChunkedDcGlobalRoom(c.bytes, c.sections), c.room) << c.bytes << " " << c.sections;
  }
}

// Groups of a 1024 × 1024 frame of 256-pixel groups around the automatic
// centre (512, 512), which snaps to (640, 640): group 10 first, then its
// ring swept by angle from the left neighbour, worked out by hand from
// the angles atan2(dy, dx) + pi/4 of the eight neighbours.
TEST(GroupOrderTest, CentreFirstOrderAndCentresOutside) {
  FrameGrid grid;
  grid.Set(1024, 1024, 1, 0, 0, true, 1);
  ASSERT_EQ(grid.num_groups, 16u);
  auto order = CentreFirstGroupOrder(grid, -1, -1);
  ASSERT_TRUE(order.ok());
  const std::vector<uint32_t> ring(order.value().begin(), order.value().begin() + 9);
  EXPECT_EQ(ring, (std::vector<uint32_t>{10, 9, 5, 6, 7, 11, 15, 14, 13}));
  std::vector<uint32_t> sorted = order.value();
  std::sort(sorted.begin(), sorted.end());
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(sorted[i], i);
  // An explicit centre anywhere in group 10 gives the same order.
  auto explicit_centre = CentreFirstGroupOrder(grid, 640, 700);
  ASSERT_TRUE(explicit_centre.ok());
  EXPECT_EQ(explicit_centre.value()[0], 10u);
  // A centre past the last column or row is taken there: the order starts
  // at the nearest edge group (3 on the right of row 0, 12 at the bottom of
  // column 0, 11 on the right of the automatic row).
  using Centre = std::pair<int64_t, int64_t>;
  const std::vector<std::tuple<Centre, Centre, uint32_t>> centres = {
      {{1024, 0}, {1023, 0}, 3}, {{0, 5000}, {0, 1023}, 12}, {{1 << 30, -1}, {1023, 512}, 11}};
  for (const auto& [outside, inside, first] : centres) {
    auto moved = CentreFirstGroupOrder(grid, outside.first, outside.second);
    auto edge = CentreFirstGroupOrder(grid, inside.first, inside.second);
    ASSERT_TRUE(moved.ok() && edge.ok());
    EXPECT_EQ(moved.value(), edge.value());
    EXPECT_EQ(moved.value()[0], first);
  }
  EXPECT_FALSE(CentreFirstGroupOrder(grid, -2, 0).ok());
}

TEST(GroupOrderTest, CentreFirstFramesDecodeExactly) {
  const ImageSpec shape = {600, 520, 3, false, 8, VOG_DATA_TYPE_UINT8, 2, false};
  const std::vector<uint16_t> samples = MakeSamples(shape.xsize, shape.ysize, 3, 8, 6);
  const std::vector<uint8_t> bytes = PackSamples(samples, shape.type);
  const VogPixelFormat format = FormatOf(shape);
  auto encode = [&](int64_t centre_x, std::vector<uint8_t>* file) {
    LosslessEncoder e = MakeLosslessEncoder(shape);
    EXPECT_EQ(VogEncoderFrameSettingsSetOption(e.settings, VOG_OPTION_CENTRE_FIRST_GROUP_ORDER, 1),
              VOG_ENCODER_SUCCESS);
    EXPECT_EQ(VogEncoderFrameSettingsSetOption(e.settings, VOG_OPTION_GROUP_ORDER_CENTRE_X,
                                               centre_x),
              VOG_ENCODER_SUCCESS);
    EXPECT_EQ(VogEncoderAddImageFrame(e.settings, &format, bytes.data(), bytes.size()),
              VOG_ENCODER_SUCCESS);
    VogEncoderCloseInput(e.enc.get());
    const VogEncoderStatus status = PullAll(e.enc.get(), file);
    return status == VOG_ENCODER_SUCCESS ? VOG_ENCODER_ERROR_NONE : VogEncoderGetError(e.enc.get());
  };
  std::vector<uint8_t> file;
  ASSERT_EQ(encode(-1, &file), VOG_ENCODER_ERROR_NONE);
  DecodedCodestream decoded;
  ASSERT_TRUE(DecodeModularCodestream(ExtractCodestream(file), &decoded).ok());
  ExpectSamples(decoded, 0, samples, 3);
  // 3 × 3 groups, one DC group: the middle group (4) is the first group in
  // the file, right after the DC global, DC group and AC global sections.
  const std::vector<uint32_t>& permutation = decoded.frames[0].permutation;
  ASSERT_EQ(permutation.size(), 12u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(permutation[i], i);
  EXPECT_EQ(permutation[3 + 4], 3u);
  testing::PixelDecodeOptions options;
  options.format = format;
  const testing::PixelDecodeResult result = testing::DecodePixels(file, options);
  ASSERT_EQ(result.frames.size(), 1u);
  EXPECT_TRUE(result.frames[0].pixels == bytes);
  // A centre on the right edge or past it is taken in the last column.
  std::vector<uint8_t> last_column, outside;
  ASSERT_EQ(encode(599, &last_column), VOG_ENCODER_ERROR_NONE);
  ASSERT_EQ(encode(600, &outside), VOG_ENCODER_ERROR_NONE);
  EXPECT_EQ(outside, last_column);
  EXPECT_NE(outside, file);
  EXPECT_TRUE(testing::DecodePixels(outside, options).frames[0].pixels == bytes);
}

struct PassCase {
  const char* name;
  int three_pass;
  int two_pass;
  uint32_t passes;
  uint32_t downsample_steps;
};

// Two-pass AC wins when both are asked for.
const PassCase kPassCases[] = {
    {"three_pass", 1, -1, 3, 2},
    {"two_pass", -1, 1, 2, 1},
    {"both", 1, 1, 2, 1},
};

TEST(ProgressivePassesTest, SqueezedFramesInPassesDecodeExactly) {
  const ImageSpec shape = {300, 280, 3, true, 8, VOG_DATA_TYPE_UINT8, 3, false};
  const std::vector<uint16_t> samples = MakeSamples(shape.xsize, shape.ysize, 4, 8, 8);
  const std::vector<uint8_t> bytes = PackSamples(samples, shape.type);
  const VogPixelFormat format = FormatOf(shape);
  for (const PassCase& c : kPassCases) {
    SCOPED_TRACE(c.name);
    LosslessEncoder e = MakeLosslessEncoder(shape);
    ASSERT_EQ(VogEncoderFrameSettingsSetOption(e.settings, VOG_OPTION_RESPONSIVE, 1),
              VOG_ENCODER_SUCCESS);
    ASSERT_EQ(VogEncoderFrameSettingsSetOption(e.settings, VOG_OPTION_THREE_PASS_AC, c.three_pass),
              VOG_ENCODER_SUCCESS);
    ASSERT_EQ(VogEncoderFrameSettingsSetOption(e.settings, VOG_OPTION_TWO_PASS_AC, c.two_pass),
              VOG_ENCODER_SUCCESS);
    ASSERT_EQ(VogEncoderAddImageFrame(e.settings, &format, bytes.data(), bytes.size()),
              VOG_ENCODER_SUCCESS);
    VogEncoderCloseInput(e.enc.get());
    std::vector<uint8_t> file;
    ASSERT_EQ(PullAll(e.enc.get(), &file), VOG_ENCODER_SUCCESS);
    DecodedCodestream decoded;
    ASSERT_TRUE(DecodeModularCodestream(ExtractCodestream(file), &decoded).ok());
    const FrameHeader& header = *decoded.frames[0].header;
    EXPECT_EQ(header.passes.num_passes, c.passes);
    EXPECT_EQ(header.passes.num_downsample, c.downsample_steps);
    // DC global, DC group, AC global and the one group of each pass.
    EXPECT_EQ(decoded.frames[0].num_sections, 3u + c.passes);
    ExpectSamples(decoded, 0, samples, 4);
    testing::PixelDecodeOptions options;
    options.format = format;
    const testing::PixelDecodeResult result = testing::DecodePixels(file, options);
    ASSERT_EQ(result.frames.size(), 1u);
    EXPECT_TRUE(result.frames[0].pixels == bytes);
  }
}

// Effort 11 encodes the frame with many candidate settings (in parallel on
// the runner) and writes the smallest: the same bytes inline and on four
// threads, decoded exactly.
TEST(CandidateSearchTest, EffortElevenIsDeterministicAndExact) {
  const ImageSpec shape = {48, 40, 1, true, 16, VOG_DATA_TYPE_UINT16, 10, false};
  const std::vector<uint16_t> samples = MakeSamples(shape.xsize, shape.ysize, 2, 16, 12);
  const std::vector<uint8_t> bytes = PackSamples(samples, shape.type);
  const VogPixelFormat format = FormatOf(shape);
  auto encode = [&](int effort, size_t threads, std::vector<uint8_t>* file) {
    LosslessEncoder e = MakeLosslessEncoder(shape);
    void* runner = threads > 0 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr;
    if (runner != nullptr) {
      ASSERT_EQ(VogEncoderSetParallelRunner(e.enc.get(), VogThreadParallelRunner, runner),
                VOG_ENCODER_SUCCESS);
    }
    VogEncoderAllowExpertOptions(e.enc.get());
    ASSERT_EQ(VogEncoderFrameSettingsSetOption(e.settings, VOG_OPTION_EFFORT, effort),
              VOG_ENCODER_SUCCESS);
    ASSERT_EQ(VogEncoderAddImageFrame(e.settings, &format, bytes.data(), bytes.size()),
              VOG_ENCODER_SUCCESS);
    VogEncoderCloseInput(e.enc.get());
    EXPECT_EQ(PullAll(e.enc.get(), file), VOG_ENCODER_SUCCESS);
    e.enc.reset();
    if (runner != nullptr) VogThreadParallelRunnerDestroy(runner);
  };
  std::vector<uint8_t> inline_file, threaded_file;
  encode(11, 0, &inline_file);
  encode(11, 4, &threaded_file);
  ASSERT_FALSE(inline_file.empty());
  EXPECT_TRUE(inline_file == threaded_file);
  DecodedCodestream decoded;
  ASSERT_TRUE(DecodeModularCodestream(ExtractCodestream(inline_file), &decoded).ok());
  ExpectSamples(decoded, 0, samples, 2);
  testing::PixelDecodeOptions options;
  options.format = format;
  const testing::PixelDecodeResult result = testing::DecodePixels(inline_file, options);
  ASSERT_EQ(result.frames.size(), 1u);
  EXPECT_TRUE(result.frames[0].pixels == bytes);
}

}  // namespace
}  // namespace vog
