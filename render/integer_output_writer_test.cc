// SPDX-License-Identifier: BSD-3-Clause
// Tests of the direct integer output: the float conversion it stands in for
// gives the clamped integers on every target, and the writer clips, refuses
// and calls back as the output stage does.
#include "render/integer_output_writer.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "decode/modular_transform.h"
#include "decode/scale_samples.h"
#include "render/integer_pixel_conversion.h"
#include "render/pixel_conversion.h"
#include "testing/modular_test_image.h"

namespace vog {
namespace {

constexpr uint8_t kMarker = 0x88;

// What the float path does to integer samples of `bits` bits on their way to
// an output of the same depth: the modular decoder's scaling, then the output
// stage's conversion (the fused RGB one for bytes, with the dither).
std::vector<uint8_t> FloatPath(const std::vector<int32_t>& values, uint32_t bits, size_t dither_y,
                               size_t phase) {
  const float max_value = static_cast<float>((1u << bits) - 1);
  std::vector<float> scaled(values.size());
  ScaleSamples(values.data(), scaled.data(), values.size(),
               static_cast<float>(1.0 / (ldexp(1.0, bits) - 1.0)));
  const size_t bytes = bits <= 8 ? 1 : 2;
  std::vector<uint8_t> out(values.size() * bytes);
  if (bytes == 2) {
    ConvertSamples(scaled.data(), scaled.size(), VOG_DATA_TYPE_UINT16, max_value, nullptr, 0,
                   out.data());
    return out;
  }
  const float* rows[3] = {scaled.data(), scaled.data(), scaled.data()};
  std::vector<uint8_t> rgb(3 * values.size());
  ConvertInterleaveBytes(rows, 3, scaled.size(), max_value, DitherRow(dither_y), phase,
                         rgb.data());
  for (size_t i = 0; i < values.size(); ++i) out[i] = rgb[3 * i];
  return out;
}

// The premise of the direct output: for integers of the output's depth the
// float path gives exactly clamp(v, 0, 2^bits − 1), whatever the dither row
// and phase, on every target, inside the range and far outside it.
TEST(IntegerOutputWriterTest, FloatConversionOfIntegersIsTheClamp) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (uint32_t bits : {1, 8, 10, 16}) {
      const int32_t max = static_cast<int32_t>((1u << bits) - 1);
      std::vector<int32_t> values;
      for (int32_t v = -1000; v <= max + 1000; ++v) values.push_back(v);
      for (int32_t v : {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                        -(1 << 24), 1 << 24, 1 << 30}) {
        values.push_back(v);
      }
      const int32_t* row[1] = {values.data()};
      std::vector<uint8_t> clamped(values.size() * (bits <= 8 ? 1 : 2));
      ClampInterleaveSamplesScalar(row, 1, values.size(), max, bits <= 8 ? 1 : 2, false,
                                   clamped.data());
      const size_t dither_rows = bits <= 8 ? 8 : 1;
      for (size_t y = 0; y < dither_rows; ++y) {
        for (size_t phase = 0; phase < dither_rows; ++phase) {
          ASSERT_EQ(FloatPath(values, bits, y, phase), clamped)
              << bits << " bits, dither row " << y << ", phase " << phase;
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

ImageOutputTarget BufferTarget(uint32_t channels, VogDataType type, std::vector<uint8_t>* buffer,
                               size_t width, size_t height) {
  ImageOutputTarget target;
  target.format = {channels, type, VOG_ENDIAN_NATIVE, 0};
  target.bits_per_sample = type == VOG_DATA_TYPE_UINT8 ? 8 : 16;
  target.stride = width * channels * BytesPerSample(type);
  buffer->assign(target.stride * height, kMarker);
  target.buffer = buffer->data();
  target.buffer_size = buffer->size();
  return target;
}

// An RGB image of w × h samples of v = 40·c + 3·x − 2·y, some below 0.
ModularImage RgbImage(size_t w, size_t h) {
  ModularImage image = testing::MakeModularImage({{w, h}, {w, h}, {w, h}}, 8);
  image.w = w;
  image.h = h;
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        image.channels[c].Row(y)[x] = static_cast<int32_t>(40 * c + 3 * x) - 2 * static_cast<int32_t>(y);
      }
    }
  }
  return image;
}

std::unique_ptr<IntegerOutputWriter> MakeWriter(const ImageOutputTarget& target, size_t width,
                                                size_t height, uint64_t frame_xsize,
                                                uint64_t frame_ysize) {
  ImageMetadata metadata;
  auto made = IntegerOutputWriter::Create(target, width, height, frame_xsize, frame_ysize,
                                          metadata, testing::Heap());
  EXPECT_TRUE(made.ok());
  return made.ok() ? std::move(made).value() : nullptr;
}

// A group at the frame's corner reaches past the frame, and the frame past
// the output: only pixels of both are written, each the clamped sample.
TEST(IntegerOutputWriterTest, WritesOnlyPixelsOfTheFrameAndTheOutput) {
  std::vector<uint8_t> buffer;
  const size_t width = 21, height = 11;
  const ImageOutputTarget target = BufferTarget(3, VOG_DATA_TYPE_UINT8, &buffer, width, height);
  // A frame of 23 × 12 in groups of 16: the last group holds 7 × 4 pixels,
  // of which 5 × 3 are in the output.
  std::unique_ptr<IntegerOutputWriter> writer = MakeWriter(target, width, height, 23, 12);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->PrepareForThreads(1).ok());
  ModularImage group = RgbImage(7, 4);
  group.w = 16;  // a group image keeps the group's size; its channels are cut
  group.h = 16;
  ASSERT_TRUE(writer->WriteRect(group, Rect{0, 0, 16, 16}, 16, 8, 0).ok());
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      for (size_t c = 0; c < 3; ++c) {
        const uint8_t got = buffer[(y * width + x) * 3 + c];
        if (x < 16 || y < 8) {
          ASSERT_EQ(got, kMarker) << x << "," << y;
          continue;
        }
        const int32_t v = group.channels[c].Row(y - 8)[x - 16];
        ASSERT_EQ(got, std::min(std::max(v, 0), 255)) << x << "," << y << " " << c;
      }
    }
  }
}

// Channels that the float path's group inputs would not take are refused,
// and nothing is written.
TEST(IntegerOutputWriterTest, RefusesChannelsThatDoNotMatchTheFrame) {
  struct Case {
    const char* what;
    void (*change)(ModularImage* image);
  };
  const Case cases[] = {
      {"a channel missing", [](ModularImage* image) { image->channels.pop_back(); }},
      {"a subsampled channel", [](ModularImage* image) { image->channels[1].hshift = 1; }},
      {"a channel narrower than the frame", [](ModularImage* image) { image->channels[2].w = 9; }},
      {"a channel without samples",
       [](ModularImage* image) { image->channels[0] = ModularChannelShape(10, 6, 0, 0); }},
      {"transforms left",
       [](ModularImage* image) {
         image->transforms.push_back(ModularTransform::Construct(ModularTransformKind::kRct));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> buffer;
    const ImageOutputTarget target = BufferTarget(3, VOG_DATA_TYPE_UINT16, &buffer, 10, 6);
    std::unique_ptr<IntegerOutputWriter> writer = MakeWriter(target, 10, 6, 10, 6);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->PrepareForThreads(2).ok());
    ModularImage image = RgbImage(10, 6);
    ASSERT_TRUE(writer->WriteRect(image, Rect{0, 0, 10, 6}, 0, 0, 1).ok());
    std::fill(buffer.begin(), buffer.end(), kMarker);
    c.change(&image);
    EXPECT_FALSE(writer->WriteRect(image, Rect{0, 0, 10, 6}, 0, 0, 0).ok());
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == kMarker; }));
  }
}

// Threads beyond the prepared count, rectangles outside the frame and
// buffers that cannot hold the output fail cleanly.
TEST(IntegerOutputWriterTest, RefusesWhatWasNotPrepared) {
  std::vector<uint8_t> buffer;
  ImageOutputTarget target = BufferTarget(3, VOG_DATA_TYPE_UINT8, &buffer, 10, 6);
  std::unique_ptr<IntegerOutputWriter> writer = MakeWriter(target, 10, 6, 10, 6);
  ASSERT_NE(writer, nullptr);
  const ModularImage image = RgbImage(10, 6);
  EXPECT_FALSE(writer->WriteRect(image, Rect{0, 0, 10, 6}, 0, 0, 0).ok());
  ASSERT_TRUE(writer->PrepareForThreads(2).ok());
  EXPECT_FALSE(writer->WriteRect(image, Rect{0, 0, 10, 6}, 0, 0, 2).ok());
  EXPECT_FALSE(writer->WriteRect(image, Rect{0, 0, 10, 6}, 11, 0, 0).ok());
  EXPECT_FALSE(writer->WriteRect(image, Rect{0, 7, 10, 6}, 0, 0, 0).ok());
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == kMarker; }));
  // One byte short of the last row.
  target.buffer_size = buffer.size() - 1;
  std::unique_ptr<IntegerOutputWriter> short_writer = MakeWriter(target, 10, 6, 10, 6);
  ASSERT_NE(short_writer, nullptr);
  EXPECT_FALSE(short_writer->PrepareForThreads(1).ok());
}

// What the callbacks saw: inits and destroys, and every run.
struct CallbackLog {
  struct Run {
    size_t thread, x, y, count;
    std::vector<uint8_t> pixels;
  };
  size_t inits = 0;
  size_t destroys = 0;
  size_t threads = 0;
  std::vector<Run> runs;

  static void* Init(void* opaque, size_t num_threads, size_t num_pixels) {
    CallbackLog* log = static_cast<CallbackLog*>(opaque);
    ++log->inits;
    log->threads = num_threads;
    EXPECT_EQ(num_pixels, kOutputRunPixels);
    return log;
  }
  static void RunPixels(void* opaque, size_t thread, size_t x, size_t y, size_t count,
                        const void* pixels) {
    const uint8_t* bytes = static_cast<const uint8_t*>(pixels);
    static_cast<CallbackLog*>(opaque)->runs.push_back(
        {thread, x, y, count, std::vector<uint8_t>(bytes, bytes + count * 6)});
  }
  static void Destroy(void* opaque) { ++static_cast<CallbackLog*>(opaque)->destroys; }
};

// A row wider than a run goes out in runs of at most kOutputRunPixels, in
// the caller's byte order; every init is matched by one destroy.
TEST(IntegerOutputWriterTest, CallbackRunsAreCutAndInitsDestroyed) {
  CallbackLog log;
  ImageOutputTarget target;
  target.format = {3, VOG_DATA_TYPE_UINT16, VOG_ENDIAN_BIG, 0};
  target.bits_per_sample = 16;
  target.callbacks = {CallbackLog::Init, CallbackLog::RunPixels, CallbackLog::Destroy, &log};
  const size_t width = 2 * kOutputRunPixels + 100;
  {
    std::unique_ptr<IntegerOutputWriter> writer = MakeWriter(target, width, 2, width, 2);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->PrepareForThreads(4).ok());
    ASSERT_TRUE(writer->PrepareForThreads(3).ok());
    EXPECT_EQ(log.inits, 2u);
    EXPECT_EQ(log.destroys, 1u);
    EXPECT_EQ(log.threads, 3u);
    const ModularImage image = RgbImage(width, 2);
    ASSERT_TRUE(writer->WriteRect(image, Rect{0, 1, width, 1}, 0, 0, 2).ok());
  }
  EXPECT_EQ(log.destroys, 2u);
  ASSERT_EQ(log.runs.size(), 3u);
  size_t x = 0;
  for (const CallbackLog::Run& run : log.runs) {
    EXPECT_EQ(run.thread, 2u);
    EXPECT_EQ(run.y, 1u);
    EXPECT_EQ(run.x, x);
    EXPECT_EQ(run.count, std::min(kOutputRunPixels, width - x));
    for (size_t i = 0; i < run.count; ++i) {
      for (size_t c = 0; c < 3; ++c) {
        const int32_t v = static_cast<int32_t>(40 * c + 3 * (x + i)) - 2;
        const uint8_t* sample = run.pixels.data() + (i * 3 + c) * 2;
        ASSERT_EQ(sample[0] * 256 + sample[1], std::max(v, 0)) << x + i << " " << c;
      }
    }
    x += run.count;
  }
  EXPECT_EQ(x, width);
}

}  // namespace
}  // namespace vog
