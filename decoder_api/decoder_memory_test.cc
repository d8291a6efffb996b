// What the decoder holds through the caller's memory manager: a tiny image
// costs kilobytes, and everything it takes is given back.
#include <gtest/gtest.h>
#include <vog/decode.h>
#include <vog/thread_parallel_runner.h>

#include "testing/container_builder.h"
#include "testing/counting_memory_manager.h"
#include "testing/pixel_decode.h"
#include "testing/test_codestream.h"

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
    testing::PixelDecodeOptions options;
    options.memory_manager = counting.manager();
    void* runner = c.threads > 1 ? VogThreadParallelRunnerCreate(nullptr, c.threads) : nullptr;
    if (runner != nullptr) {
      options.runner = VogThreadParallelRunner;
      options.runner_opaque = runner;
    }
    const testing::PixelDecodeResult result = testing::DecodePixels(file, options);
    if (runner != nullptr) VogThreadParallelRunnerDestroy(runner);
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

}  // namespace
}  // namespace vog
