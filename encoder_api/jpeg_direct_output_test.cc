// SPDX-License-Identifier: BSD-3-Clause
// The direct 8-bit output of recompressed JPEG files through the public
// decoder: cjpeg files of every sampling JPEG files use, of sizes across the
// 256-pixel groups and the 2048-pixel DC groups, come out byte for byte as
// the float pipeline writes them, into buffers and callbacks, on one thread
// or four, with the file whole or in pieces; and the direct output is taken
// only where it applies.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vog/decode.h>
#include <vog/thread_parallel_runner.h>

#include "encoder_api/jpeg_file_round_trip.h"
#include "render/ycbcr_byte_output.h"
#include "testing/jpeg_tools.h"
#include "testing/pixel_decode.h"

namespace vog {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::PixelDecodeOptions;
using testing::PixelDecodeResult;

// Decodes `file` with the direct output allowed or not; `direct_frames`
// receives the number of frames that took it.
PixelDecodeResult Decode(const Bytes& file, const PixelDecodeOptions& options, bool allow,
                         uint64_t* direct_frames) {
  YCbCrByteOutput::SetDisabledForTest(!allow);
  const uint64_t before = YCbCrByteOutput::FramesForTest();
  PixelDecodeResult result = testing::DecodePixels(file, options);
  *direct_frames = YCbCrByteOutput::FramesForTest() - before;
  YCbCrByteOutput::SetDisabledForTest(false);
  return result;
}

struct DirectCase {
  const char* name;
  const char* cjpeg;
  uint32_t width, height;
  bool grey;
  // Progressive AC passes of the recompressed file.
  int passes;
  // Output channels, callbacks instead of a buffer, four threads, input
  // in pieces of this many bytes (0: whole).
  uint32_t channels;
  bool callback;
  bool threads;
  size_t chunk;
};

// Each sampling with its border pass between groups of subsampled chroma;
// widths and heights just past 256 (one group and a sliver), odd ones (the
// chroma grid's last sample mirrored) and past 2048 (two DC groups); every
// channel count; the file in pieces, so that groups arrive over many calls
// and their borders are written as their neighbours come.
constexpr DirectCase kCases[] = {
    {"4:4:4", "-quality 90 -sample 1x1", 263, 517, false, 1, 3, false, false, 0},
    {"4:4:4 RGBA", "-quality 85 -sample 1x1", 300, 270, false, 1, 4, false, true, 0},
    {"4:2:0", "-quality 90", 517, 263, false, 1, 3, false, false, 0},
    {"4:2:0 threads", "-quality 75", 771, 529, false, 1, 3, false, true, 0},
    {"4:2:0 callback", "-quality 90", 515, 517, false, 1, 4, true, true, 0},
    {"4:2:0 pieces", "-quality 90", 777, 523, false, 1, 3, false, true, 3000},
    {"4:2:0 wide", "-quality 80", 2057, 61, false, 1, 3, false, true, 0},
    {"4:2:0 two passes", "-quality 90 -progressive", 301, 299, false, 2, 3, false, true, 1500},
    {"4:2:2", "-quality 90 -sample 2x1", 519, 300, false, 1, 3, false, false, 0},
    {"4:2:2 tall", "-quality 90 -sample 2x1", 45, 2051, false, 1, 3, true, true, 0},
    {"4:4:0", "-quality 90 -sample 1x2", 300, 519, false, 1, 3, false, true, 0},
    {"grey", "-quality 90 -grayscale", 267, 259, true, 1, 1, false, false, 0},
    {"grey to RGB", "-quality 90 -grayscale", 257, 263, true, 3, 3, false, true, 0},
    {"grey and alpha", "-quality 90 -grayscale", 259, 33, true, 1, 2, true, false, 0},
    {"tiny", "-quality 90", 5, 3, false, 1, 3, false, false, 0},
};

TEST(JpegDirectOutputTest, GivesTheFloatPipelinesBytes) {
  void* runner = VogThreadParallelRunnerCreate(nullptr, 4);
  ASSERT_NE(runner, nullptr);
  for (const DirectCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes jpeg =
        testing::RunCjpeg(c.cjpeg, testing::MakeTestPnm(c.width, c.height, c.grey, c.width));
    ASSERT_FALSE(jpeg.empty()) << "cjpeg failed";
    testing::JpegRecompressOptions recompress;
    recompress.passes = c.passes;
    const Bytes file = testing::RecompressJpegFile(jpeg, recompress);
    ASSERT_FALSE(file.empty()) << "recompression failed";
    PixelDecodeOptions options;
    options.format = {c.channels, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
    options.use_callback = c.callback;
    options.chunk = c.chunk;
    if (c.threads) {
      options.runner = VogThreadParallelRunner;
      options.runner_opaque = runner;
    }
    uint64_t float_frames = 0, direct_frames = 0;
    const PixelDecodeResult reference = Decode(file, options, false, &float_frames);
    const PixelDecodeResult direct = Decode(file, options, true, &direct_frames);
    ASSERT_EQ(reference.events.back(), VOG_DECODER_OK);
    ASSERT_EQ(reference.frames.size(), 1u);
    EXPECT_EQ(float_frames, 0u);
    EXPECT_EQ(direct_frames, 1u);
    ASSERT_EQ(direct.frames.size(), 1u);
    const Bytes& want = reference.frames[0].pixels;
    const Bytes& got = direct.frames[0].pixels;
    ASSERT_EQ(got.size(), want.size());
    size_t differ = 0, first = want.size();
    for (size_t i = 0; i < want.size(); ++i) {
      if (got[i] == want[i]) continue;
      if (differ++ == 0) first = i;
    }
    const size_t pixel = first / c.channels;
    EXPECT_EQ(differ, 0u) << "first at pixel (" << pixel % c.width << ", " << pixel / c.width
                          << ")";
    EXPECT_TRUE(direct == reference);
  }
  VogThreadParallelRunnerDestroy(runner);
}

// Outputs the direct path does not write keep the pipeline: 16-bit and
// float samples, and 8-bit samples of fewer bits.
TEST(JpegDirectOutputTest, OtherOutputsKeepThePipeline) {
  const Bytes jpeg = testing::RunCjpeg("-quality 90", testing::MakeTestPnm(40, 30, false, 1));
  ASSERT_FALSE(jpeg.empty()) << "cjpeg failed";
  const Bytes file = testing::RecompressJpegFile(jpeg, testing::JpegRecompressOptions());
  ASSERT_FALSE(file.empty());
  struct Output {
    VogDataType type;
    uint32_t bits;
    uint64_t direct;
  };
  const Output outputs[] = {{VOG_DATA_TYPE_UINT8, 0, 1},
                            {VOG_DATA_TYPE_UINT16, 0, 0},
                            {VOG_DATA_TYPE_FLOAT32, 0, 0},
                            {VOG_DATA_TYPE_UINT8, 6, 0}};
  for (const Output& o : outputs) {
    PixelDecodeOptions options;
    options.format = {3, o.type, VOG_ENDIAN_NATIVE, 0};
    if (o.bits != 0) options.bit_depth = {VOG_BIT_DEPTH_CUSTOM, o.bits, 0};
    uint64_t direct_frames = 0;
    const PixelDecodeResult result = Decode(file, options, true, &direct_frames);
    ASSERT_EQ(result.events.back(), VOG_DECODER_OK);
    EXPECT_EQ(direct_frames, o.direct) << "type " << o.type << ", " << o.bits << " bits";
  }
}

}  // namespace
}  // namespace vog
