// SPDX-License-Identifier: BSD-3-Clause
// What the decoder holds through the caller's memory manager: a tiny image
// costs kilobytes, and everything it takes is given back.
#include <gtest/gtest.h>
#include <vog/decode.h>
#include <vog/thread_parallel_runner.h>

#include "testing/container_builder.h"
#include "testing/counting_memory_manager.h"
#include "testing/lossless_encode_helpers.h"
#include "testing/pixel_decode.h"
#include "testing/test_codestream.h"
#include "testing/vardct_test_frame.h"

namespace vog {
namespace {

using testing::Bytes;
using testing::TestImageShape;

Bytes OneFrameFile(const TestImageShape& shape) {
  CodestreamMetadata metadata = testing::TestMetadata(shape);
  testing::TestFrame frame;
  EXPECT_TRUE(testing::MakeModularTestFrame(testing::TestFrameHeader(&metadata),
                                            testing::TestFrameOptions(), &frame));
  return testing::TestCodestream(&metadata, {&frame});
}

// Decodes `file` on `threads` threads (1: inline) into `format` through
// `counting`.
testing::PixelDecodeResult DecodeCounted(const Bytes& file, size_t threads,
                                         const VogPixelFormat& format,
                                         testing::CountingMemoryManager* counting) {
  testing::PixelDecodeOptions options;
  options.memory_manager = counting->manager();
  options.format = format;
  void* runner = threads > 1 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr;
  if (runner != nullptr) {
    options.runner = VogThreadParallelRunner;
    options.runner_opaque = runner;
  }
  testing::PixelDecodeResult result = testing::DecodePixels(file, options);
  if (runner != nullptr) VogThreadParallelRunnerDestroy(runner);
  return result;
}

TEST(DecoderFootprintTest, TinyImagesCostKilobytes) {
  struct Case {
    const char* what;
    TestImageShape shape;
    bool container;
    size_t threads;
  };
  TestImageShape one;
  TestImageShape alpha;
  alpha.num_alpha = 1;
  TestImageShape grey;
  grey.xsize = 8;
  grey.ysize = 8;
  grey.grey = true;
  const Case cases[] = {
      {"1 x 1 RGB", one, false, 1},
      {"1 x 1 RGB in a container", one, true, 1},
      {"1 x 1 RGBA", alpha, false, 1},
      {"8 x 8 grey", grey, false, 1},
      // Buffers are per thread: a frame of one group uses one set.
      {"1 x 1 RGB on 8 threads", one, false, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = OneFrameFile(c.shape);
    if (c.container) {
      file = testing::ContainerBuilder().Signature().Ftyp().Jxlc(file).bytes();
    }
    testing::CountingMemoryManager counting;
    const testing::PixelDecodeResult result =
        DecodeCounted(file, c.threads, testing::PixelDecodeOptions().format, &counting);
    ASSERT_EQ(result.events.back(), VOG_DECODER_OK);
    ASSERT_EQ(result.frames.size(), 1u);
    // About 70 KiB: the decoder object, a few planes of a row or two and
    // the output stage's conversion runs. Buffers of a whole group for a
    // one-pixel image would be hundreds of kilobytes a channel.
    EXPECT_LT(counting.peak_bytes(), size_t{128} << 10);
    EXPECT_EQ(counting.num_live(), 0u);
    EXPECT_EQ(counting.num_foreign_frees(), 0u);
  }
}

// Files of our encoder and VarDCT frames: tables sized for the largest case
// (a 4 MiB LZ77 window, 3 MiB of dequantization tables) would cost
// megabytes whatever the image.
TEST(DecoderFootprintTest, TinyEncodedAndVarDctFilesCostKilobytes) {
  struct Case {
    const char* what;
    int effort;  // 0: a VarDCT frame of `size` × `size`
    uint32_t size;
    size_t threads;
    size_t bound;
  };
  const Case cases[] = {
      {"1 x 1 at effort 1 (LZ77 coded)", 1, 1, 1, size_t{128} << 10},
      {"1 x 1 at effort 1 on 8 threads", 1, 1, 8, size_t{128} << 10},
      {"1 x 1 at effort 7", 7, 1, 1, size_t{128} << 10},
      {"8 x 8 VarDCT", 0, 8, 1, size_t{160} << 10},
      {"64 x 64 VarDCT", 0, 64, 1, size_t{256} << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file;
    if (c.effort > 0) {
      testing::ImageSpec image;
      image.xsize = image.ysize = c.size;
      image.effort = c.effort;
      file = testing::EncodeOneFrame(image, testing::MakeSamples(c.size, c.size, 3, 8, 1));
    } else {
      TestImageShape shape;
      shape.xsize = shape.ysize = c.size;
      testing::VarDctTestOptions options;
      options.seed = c.size;
      options.max_type = DCT8;
      file = testing::VarDctTestCodestream(shape, options);
      ASSERT_FALSE(file.empty());
    }
    testing::CountingMemoryManager counting;
    const testing::PixelDecodeResult result =
        DecodeCounted(file, c.threads, {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0}, &counting);
    ASSERT_EQ(result.events.back(), VOG_DECODER_OK);
    ASSERT_EQ(result.frames.size(), 1u);
    EXPECT_LT(counting.peak_bytes(), c.bound);
    EXPECT_EQ(counting.num_live(), 0u);
  }
}

}  // namespace
}  // namespace vog
