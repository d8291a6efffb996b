// The modular encoder writes the same bytes whatever the thread count and
// whichever SIMD target runs its kernels.
#include <gtest/gtest.h>

#include <hwy/highway.h>
#include <hwy/targets.h>
#include <vog/thread_parallel_runner.h>

#include "encode_entropy/modular_stream_encoder.h"
#include "testing/modular_frame_codec.h"
#include "testing/modular_test_content.h"

namespace vog {
namespace {

using testing::LosslessModularParams;
using testing::ModularFrameSpec;
using testing::ModularSections;

class ThreadPool {
 public:
  explicit ThreadPool(size_t workers) : runner_(VogThreadParallelRunnerCreate(nullptr, workers)) {}
  ~ThreadPool() { VogThreadParallelRunnerDestroy(runner_); }
  ParallelRunnerHandle handle() const { return {&VogThreadParallelRunner, runner_}; }

 private:
  void* runner_;
};

struct Frame {
  ModularFrameSpec shape;
  ModularImage image;
};

// A frame of two DC groups and many groups, and a frame of one group whose
// global stream is prepared next to the others.
std::vector<Frame> Frames() {
  std::vector<Frame> frames(2);
  frames[0].shape.xsize = 1030;
  frames[0].shape.ysize = 24;
  frames[0].shape.group_size_shift = 0;
  frames[0].shape.extra_channels = {{8, 0}};
  frames[0].image = testing::MakeTestContent(testing::TestContent::kPhoto, 1030, 24, 4, 8, 3);
  frames[1].shape.xsize = 100;
  frames[1].shape.ysize = 90;
  frames[1].image = testing::MakeTestContent(testing::TestContent::kScreenshot, 100, 90, 3, 8, 4);
  return frames;
}

ModularSections Encode(const Frame& frame, const ModularParams& params,
                       const ParallelRunnerHandle* pool) {
  ModularSections sections;
  EXPECT_TRUE(testing::EncodeModularFrame(frame.shape, frame.image, params, pool, false, &sections).ok());
  return sections;
}

TEST(ModularEncoderDeterminismTest, SameBytesOnOneAndManyThreads) {
  ThreadPool one(1), many(6);
  const ParallelRunnerHandle one_handle = one.handle(), many_handle = many.handle();
  for (const Frame& frame : Frames()) {
    for (int effort : {3, 7, 9}) {
      SCOPED_TRACE(effort);
      ModularParams params = LosslessModularParams(effort);
      const ModularSections inline_bytes = Encode(frame, params, nullptr);
      EXPECT_EQ(inline_bytes.bytes, Encode(frame, params, &one_handle).bytes);
      EXPECT_EQ(inline_bytes.bytes, Encode(frame, params, &many_handle).bytes);
    }
  }
}

TEST(ModularEncoderDeterminismTest, SameBytesOnEverySimdTarget) {
  const std::vector<Frame> frames = Frames();
  for (int effort : {3, 8}) {
    SCOPED_TRACE(effort);
    ModularParams params = LosslessModularParams(effort);
    std::vector<ModularSections> expected;
    for (const Frame& frame : frames) expected.push_back(Encode(frame, params, nullptr));
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
      hwy::SetSupportedTargetsForTest(target);
      SCOPED_TRACE(hwy::TargetName(target));
      for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(expected[i].bytes, Encode(frames[i], params, nullptr).bytes);
      }
    }
    hwy::SetSupportedTargetsForTest(0);
  }
}

}  // namespace
}  // namespace vog
