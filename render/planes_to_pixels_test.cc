// SPDX-License-Identifier: BSD-3-Clause
// Tests of the whole-plane pixel writer: formats and orientations by hand,
// size checks, callbacks over a runner, and image packs with alpha.
#include "render/planes_to_pixels.h"

#include <math.h>
#include <string.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/image_headers.h"
#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

// Checks the pixel writer against bytes and floats worked out by hand. Planes come from a counting
// memory manager and are filled from small functions of position; a request then names a buffer or
// a set of row callbacks. Callback output, produced by two real threads, has to match the buffer
// output of the same plane byte for byte. The pack test goes through the same writer and also
// checks that the pack's own samples survive.
constexpr uint8_t kMarker = 0x88;

// value is a plain function pointer called with column, then row; lambdas without captures convert
// to it.
ImagePlane PlaneOf(const VogMemoryManager* manager, size_t w, size_t h,
                   float (*value)(size_t, size_t)) {
  ImagePlane plane = std::move(CreateFloatPlane(manager, w, h)).value();
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) plane.Row<float>(y)[x] = value(x, y);
  }
  return plane;
}

// Values are distinct as long as the plane is at most 10 wide: (2, 1) gives 12 and nothing else
// does.
float Index(size_t x, size_t y) { return static_cast<float>(y * 10 + x); }

PixelWriteRequest BufferRequest(uint32_t bits, bool is_float, void* buffer, size_t size,
                                size_t stride) {
  // Orientation 1, native byte order and unset callbacks stay at their defaults, so the buffer is
  // the only destination.
  PixelWriteRequest request;
  request.bits_per_sample = bits;
  request.float_samples = is_float;
  request.buffer = buffer;
  request.buffer_size = size;
  request.stride = stride;
  return request;
}

// A runner on two threads, as a caller would bind.
int TwoThreadRunner(void*, void* job, VogParallelRunInit init, VogParallelRunFunction task,
                    uint32_t start, uint32_t end) {
  // A refused init returns before any thread starts, so no row task can run.
  if (init(job, 2) != 0) return -1;
  std::atomic<uint32_t> next{start};
  auto worker = [&](size_t thread) {
    // fetch_add hands out each index once. Each worker stops on its first value at or past end, so
    // after 40 rows the counter stands at 42.
    for (uint32_t i; (i = next.fetch_add(1)) < end;) task(job, i, thread);
  };
  // The calling thread acts as thread 0 and this one as thread 1. The join has to come before the
  // return, since both workers use locals of this function and the caller's job.
  std::thread other(worker, 1);
  worker(0);
  other.join();
  return 0;
}

// Orientation o sends sample (x, y) of a W × H source to the column and row
// of the table; the samples hold their own position.
TEST(ConvertPlanesToPixelFormatTest, OrientationsFollowTheTable) {
  testing::CountingMemoryManager memory;
  // Unequal sides make a mix-up of width and height visible.
  const size_t w = 3, h = 2;
  ImagePlane plane = PlaneOf(memory.manager(), w, h, Index);
  const ImagePlane* planes[] = {&plane};
  for (uint32_t o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const bool transpose = o >= 5;
    const size_t out_w = transpose ? h : w, out_h = transpose ? w : h;
    std::vector<float> out(out_w * out_h);
    // 32-bit float output keeps the values exact, so they can be compared with EXPECT_EQ.
    PixelWriteRequest request = BufferRequest(32, true, out.data(), out.size() * 4, out_w * 4);
    request.orientation = o;
    ASSERT_TRUE(ConvertPlanesToPixelFormat(planes, 1, request, nullptr).ok());
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        size_t col = x, row = y;
        // The expected position is written out for each orientation instead of being taken from
        // the code under test; 1 has no case and keeps (x, y). For 6, sample (2, 0) goes to column
        // 1, row 2, which is out[2 × 2 + 1] with out_w = 2.
        switch (o) {
          case 2: col = w - 1 - x; break;
          case 3: col = w - 1 - x; row = h - 1 - y; break;
          case 4: row = h - 1 - y; break;
          case 5: col = y; row = x; break;
          case 6: col = h - 1 - y; row = x; break;
          case 7: col = h - 1 - y; row = w - 1 - x; break;
          case 8: col = y; row = w - 1 - x; break;
        }
        EXPECT_EQ(out[row * out_w + col], Index(x, y)) << x << "," << y;
      }
    }
  }
}

// Covers a value above the range, one below it, NaN, a rounding tie and the exact maximum.
float Special(size_t x, size_t) {
  const float values[] = {1.5f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 1.0f};
  return values[x];
}

TEST(ConvertPlanesToPixelFormatTest, SamplesAndMissingAlphaByHand) {
  testing::CountingMemoryManager memory;
  ImagePlane grey = PlaneOf(memory.manager(), 5, 1, Special);
  const ImagePlane* planes[] = {&grey, nullptr};
  // Grey with a missing alpha plane: alpha reads 1.0, written as 255. 1.5
  // saturates, −0.5 and NaN give 0, 0.5 is 127.5 and rounds to even 128.
  uint8_t out8[10];
  // Five pixels of two one-byte channels fill the 10 bytes exactly.
  ASSERT_TRUE(ConvertPlanesToPixelFormat(planes, 2, BufferRequest(8, false, out8, 10, 10), nullptr)
                  .ok());
  const uint8_t expect8[] = {255, 255, 0, 255, 0, 255, 128, 255, 255, 255};
  EXPECT_EQ(memcmp(out8, expect8, 10), 0);
  // 16-bit big-endian: the high byte first.
  uint8_t out16[10];
  PixelWriteRequest request = BufferRequest(16, false, out16, 10, 10);
  request.endianness = VOG_ENDIAN_BIG;
  ASSERT_TRUE(ConvertPlanesToPixelFormat(planes, 1, request, nullptr).ok());
  // Half of 65535 is 32767.5, a tie that rounds to the even 32768, bytes 0x80 0x00.
  const uint8_t expect16[] = {0xFF, 0xFF, 0, 0, 0, 0, 0x80, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(memcmp(out16, expect16, 10), 0);
  // Half floats, little-endian: 1.5 is 0x3E00, 0.5 is 0x3800.
  uint8_t half[10];
  // The request leaves the byte order native, so the bytes checked below hold on a little-endian
  // host.
  ASSERT_TRUE(ConvertPlanesToPixelFormat(planes, 1, BufferRequest(16, true, half, 10, 10), nullptr)
                  .ok());
  EXPECT_EQ(half[0], 0x00);
  EXPECT_EQ(half[1], 0x3E);
  // Bytes 6 and 7 are the fourth sample, the 0.5.
  EXPECT_EQ(half[6], 0x00);
  EXPECT_EQ(half[7], 0x38);
}

TEST(ConvertPlanesToPixelFormatTest, RefusesBadArgumentsAndShortBuffers) {
  testing::CountingMemoryManager memory;
  ImagePlane plane = PlaneOf(memory.manager(), 4, 3, Index);
  const ImagePlane* planes[] = {&plane, &plane, &plane};
  // The vector is larger than some of the sizes declared below, so a refusal depends on the
  // declared size alone.
  std::vector<uint8_t> buffer(64);
  // RGB8 rows of 12 bytes: with stride 16 the buffer needs 12 + 16 × 2 = 44.
  EXPECT_TRUE(ConvertPlanesToPixelFormat(planes, 3, BufferRequest(8, false, buffer.data(), 44, 16),
                                         nullptr)
                  .ok());
  // One byte less than the rows need.
  EXPECT_FALSE(ConvertPlanesToPixelFormat(planes, 3,
                                          BufferRequest(8, false, buffer.data(), 43, 16), nullptr)
                   .ok());
  // A stride of 11 is one byte shorter than a row, although the buffer itself would be large
  // enough.
  EXPECT_FALSE(ConvertPlanesToPixelFormat(planes, 3,
                                          BufferRequest(8, false, buffer.data(), 64, 11), nullptr)
                   .ok());
  // A stride so large that stride × (H − 1) wraps.
  EXPECT_FALSE(ConvertPlanesToPixelFormat(
                   planes, 3, BufferRequest(8, false, buffer.data(), 64, SIZE_MAX / 2 + 1), nullptr)
                   .ok());
  // The base request is valid for three channels, so the calls that reuse it fail for the one
  // thing they change.
  const PixelWriteRequest good = BufferRequest(8, false, buffer.data(), 64, 16);
  EXPECT_FALSE(ConvertPlanesToPixelFormat(planes, 0, good, nullptr).ok());
  // The array holds only three pointers; the count has to be refused before any of them is read.
  EXPECT_FALSE(ConvertPlanesToPixelFormat(planes, 5, good, nullptr).ok());
  // The first plane sets the image size, so unlike the later ones it may not be null.
  const ImagePlane* no_first[] = {nullptr, &plane};
  EXPECT_FALSE(ConvertPlanesToPixelFormat(no_first, 2, good, nullptr).ok());
  EXPECT_FALSE(ConvertPlanesToPixelFormat(planes, 3, BufferRequest(24, true, buffer.data(), 64, 16),
                                          nullptr)
                   .ok());
  EXPECT_FALSE(ConvertPlanesToPixelFormat(planes, 3, BufferRequest(17, false, buffer.data(), 64, 16),
                                          nullptr)
                   .ok());
  // Neither a buffer nor a callback is set.
  EXPECT_FALSE(ConvertPlanesToPixelFormat(planes, 3, BufferRequest(8, false, nullptr, 64, 16),
                                          nullptr)
                   .ok());
  PixelWriteRequest both = good;
  both.callbacks.run = [](void*, size_t, size_t, size_t, size_t, const void*) {};
  // With init present, the refusal comes from having two destinations and not from a missing init.
  both.callbacks.init = [](void* o, size_t, size_t) { return o; };
  EXPECT_FALSE(ConvertPlanesToPixelFormat(planes, 3, both, nullptr).ok());
}

// Rows padded by the stride keep the marker after each row.
TEST(ConvertPlanesToPixelFormatTest, WritesNothingPastTheRows) {
  testing::CountingMemoryManager memory;
  ImagePlane plane = PlaneOf(memory.manager(), 7, 5, Index);
  const ImagePlane* planes[] = {&plane, &plane, &plane, &plane};
  for (uint32_t bits : {8u, 16u}) {
    for (size_t channels = 1; channels <= 4; ++channels) {
      // Three 16-bit channels give rows of 7 × 3 × 2 = 42 bytes and a stride of 47, leaving five
      // marker bytes between rows.
      const size_t row = 7 * channels * bits / 8, stride = row + 5;
      // The 16 bytes past the declared size catch writes beyond the last row. Index yields 0 or
      // values from 1 up, so samples come out as all zero or all one bits and cannot imitate the
      // marker.
      std::vector<uint8_t> buffer(stride * 4 + row + 16, kMarker);
      ASSERT_TRUE(ConvertPlanesToPixelFormat(
                      planes, channels,
                      BufferRequest(bits, false, buffer.data(), stride * 4 + row, stride), nullptr)
                      .ok());
      for (size_t y = 0; y < 5; ++y) {
        // After the last row the check runs to the end of the vector, not just to the next stride.
        const size_t end = y < 4 ? (y + 1) * stride : buffer.size();
        for (size_t i = y * stride + row; i < end; ++i) ASSERT_EQ(buffer[i], kMarker);
      }
    }
  }
}

// Callback target that counts calls and collects rows. The counters are atomic because Run is
// entered from several threads; image needs no lock, since each row has its own bytes, but it must
// be sized before the conversion starts.
struct RowLog {
  std::atomic<int> inits{0}, destroys{0}, runs{0};
  bool fail_init = false;
  size_t init_threads = 0, init_stride = 0;
  std::vector<uint8_t> image;  // rows copied out, width × 3 bytes each
  static void* Init(void* opaque, size_t threads, size_t stride) {
    auto* log = static_cast<RowLog*>(opaque);
    // Returns before counting, so a refused init leaves inits at 0.
    if (log->fail_init) return nullptr;
    ++log->inits;
    log->init_threads = threads;
    log->init_stride = stride;
    return log;
  }
  static void Run(void* opaque, size_t, size_t x, size_t y, size_t count, const void* pixels) {
    auto* log = static_cast<RowLog*>(opaque);
    ++log->runs;
    // Using count as the image width works because the writer delivers whole rows: with 9 pixels
    // per row, row 2 starts at byte 54.
    memcpy(&log->image[(y * count + x) * 3], pixels, count * 3);
  }
  static void Destroy(void* opaque) { ++static_cast<RowLog*>(opaque)->destroys; }
};

TEST(ConvertPlanesToPixelFormatTest, RowCallbacksOverARunner) {
  testing::CountingMemoryManager memory;
  // The values run from 0 to 1 in eighths and shift by one from row to row, so neighbouring rows
  // that change places would show.
  ImagePlane plane = PlaneOf(memory.manager(), 9, 40, [](size_t x, size_t y) {
    return static_cast<float>((x + y) % 9) / 8.0f;
  });
  const ImagePlane* planes[] = {&plane, &plane, &plane};
  const ParallelRunnerHandle runner{TwoThreadRunner, nullptr};
  RowLog log;
  log.image.resize(9 * 40 * 3);
  PixelWriteRequest request;
  // 9 pixels of 3 bytes, with no padding; the sample size stays at the default 8 bits.
  request.stride = 27;
  request.callbacks = {RowLog::Init, RowLog::Run, RowLog::Destroy, &log};
  ASSERT_TRUE(ConvertPlanesToPixelFormat(planes, 3, request, &runner).ok());
  EXPECT_EQ(log.inits.load(), 1);
  // Init learns the thread count from the runner, here 2, before the first row.
  EXPECT_EQ(log.init_threads, 2u);
  EXPECT_EQ(log.init_stride, 27u);
  EXPECT_EQ(log.runs.load(), 40);
  EXPECT_EQ(log.destroys.load(), 1);
  // The same bytes as the buffer path.
  std::vector<uint8_t> direct(9 * 40 * 3);
  // Run without a runner, so equality also shows that the result does not depend on the order of
  // the rows.
  ASSERT_TRUE(ConvertPlanesToPixelFormat(planes, 3,
                                         BufferRequest(8, false, direct.data(), direct.size(), 27),
                                         nullptr)
                  .ok());
  EXPECT_EQ(log.image, direct);

  // A refused init fails the conversion; nothing runs and nothing is
  // destroyed.
  RowLog refusing;
  // The image of this log stays empty, as no row may reach it.
  refusing.fail_init = true;
  request.callbacks = {RowLog::Init, RowLog::Run, RowLog::Destroy, &refusing};
  // Refused once through the runner and once inline, since both paths have to pass on the failure
  // of init.
  EXPECT_FALSE(ConvertPlanesToPixelFormat(planes, 3, request, &runner).ok());
  EXPECT_FALSE(ConvertPlanesToPixelFormat(planes, 3, request, nullptr).ok());
  EXPECT_EQ(refusing.runs.load(), 0);
  EXPECT_EQ(refusing.destroys.load(), 0);
  // Without a destroy callback nothing is called after the rows.
  RowLog no_destroy;
  no_destroy.image.resize(9 * 40 * 3);
  request.callbacks = {RowLog::Init, RowLog::Run, nullptr, &no_destroy};
  EXPECT_TRUE(ConvertPlanesToPixelFormat(planes, 3, request, &runner).ok());
  // The scratch planes of the successful and the refused conversions have all been released by
  // now.
  EXPECT_EQ(memory.num_live(), 1u);  // only the source plane
}

TEST(ConvertImagePackToPixelFormatTest, AlphaAndUnpremultiply) {
  testing::CountingMemoryManager memory;
  ImageMetadata metadata;
  metadata.num_extra_channels = 1;
  metadata.extra_channel_info.resize(1);
  metadata.extra_channel_info[0].type = ExtraChannelType::kAlpha;
  // Marks the colour as premultiplied; without this flag the unpremultiply argument would change
  // nothing.
  metadata.extra_channel_info[0].alpha_associated = true;
  ImagePack pack(memory.manager(), &metadata);
  ThreePlaneImage colour = std::move(CreateThreePlaneImage(memory.manager(), 2, 1)).value();
  for (size_t c = 0; c < 3; ++c) {
    colour.Row<float>(c, 0)[0] = 0.25f;
    // The second pixel holds 0, 0.1 and 0.2, with alpha 0 below, so out[5], its second channel,
    // shows how a nonzero colour is divided.
    colour.Row<float>(c, 0)[1] = 0.1f * static_cast<float>(c);
  }
  ASSERT_TRUE(pack.SetColourImage(std::move(colour), ColourEncoding()).ok());
  std::vector<ImagePlane> extra;
  extra.push_back(PlaneOf(memory.manager(), 2, 1, [](size_t x, size_t) { return x == 0 ? 0.5f : 0.0f; }));
  ASSERT_TRUE(pack.SetExtraChannels(std::move(extra)).ok());

  float out[8];
  // One row of two pixels with four 4-byte channels takes 32 bytes.
  const PixelWriteRequest request = BufferRequest(32, true, out, sizeof(out), 32);
  ASSERT_TRUE(ConvertImagePackToPixelFormat(pack, 4, request, /*unpremultiply=*/false, nullptr).ok());
  EXPECT_EQ(out[0], 0.25f);
  EXPECT_EQ(out[3], 0.5f);
  ASSERT_TRUE(ConvertImagePackToPixelFormat(pack, 4, request, true, nullptr).ok());
  // 0.25 divided by alpha 0.5 gives 0.5, while alpha itself is written unchanged.
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[3], 0.5f);
  // Alpha 0 divides by 2^-26, never by 0.
  EXPECT_EQ(out[5], 0.1f * 67108864.0f);
  // The pack itself keeps premultiplied colour.
  EXPECT_EQ(pack.colour().Row<float>(0, 0)[0], 0.25f);
  // Grey with alpha takes colour plane 0 and the alpha plane.
  float grey[4];
  // Two pixels of two floats take 16 bytes; the metadata says premultiplied, but the colour stays
  // 0.25 because unpremultiply is false.
  ASSERT_TRUE(ConvertImagePackToPixelFormat(pack, 2, BufferRequest(32, true, grey, 16, 16), false,
                                            nullptr)
                  .ok());
  EXPECT_EQ(grey[0], 0.25f);
  EXPECT_EQ(grey[1], 0.5f);
}

}  // namespace
}  // namespace vog
