// SPDX-License-Identifier: BSD-3-Clause
// The modular encoder writes the same bytes whatever the thread count and
// whichever SIMD target runs its kernels: the stream encoder alone, and the
// whole lossless frame path (a frame at once and a frame a DC group at a
// time) through the encoder's interface.
#include <vector>

#include <gtest/gtest.h>

#include <hwy/highway.h>
#include <hwy/targets.h>
#include <vog/encode.h>
#include <vog/thread_parallel_runner.h>

#include "encode_entropy/modular_group_encode.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_entropy/tree_learning.h"
#include "encode_entropy/tree_samples.h"
#include "testing/codestream_reader.h"
#include "testing/lossless_encode_helpers.h"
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
  // One thread is the inline run; then two and eight threads.
  ThreadPool two(2), eight(8);
  const ParallelRunnerHandle pools[] = {two.handle(), eight.handle()};
  for (const Frame& frame : Frames()) {
    for (int effort : {2, 3, 7, 9}) {
      SCOPED_TRACE(effort);
      ModularParams params = LosslessModularParams(effort);
      const ModularSections inline_bytes = Encode(frame, params, nullptr);
      for (const ParallelRunnerHandle& pool : pools) {
        EXPECT_EQ(inline_bytes.bytes, Encode(frame, params, &pool).bytes);
      }
    }
  }
}

// The file of `samples` encoded through the encoder's interface with groups
// of 128 << `group_shift` pixels, on `threads` threads of the pool.
std::vector<uint8_t> EncodeFile(const testing::ImageSpec& shape, int group_shift,
                                const std::vector<uint16_t>& samples, size_t threads) {
  testing::LosslessEncoder e = testing::MakeLosslessEncoder(shape);
  EXPECT_EQ(VogEncoderFrameSettingsSetOption(e.settings, VOG_OPTION_MODULAR_GROUP_SIZE, group_shift),
            VOG_ENCODER_SUCCESS);
  ThreadPool pool(threads);
  EXPECT_EQ(VogEncoderSetParallelRunner(e.enc.get(), VogThreadParallelRunner,
                                        pool.handle().runner_opaque),
            VOG_ENCODER_SUCCESS);
  const VogPixelFormat format = testing::FormatOf(shape);
  const std::vector<uint8_t> bytes = testing::PackSamples(samples, shape.type);
  EXPECT_EQ(VogEncoderAddImageFrame(e.settings, &format, bytes.data(), bytes.size()),
            VOG_ENCODER_SUCCESS);
  VogEncoderCloseInput(e.enc.get());
  std::vector<uint8_t> file;
  EXPECT_EQ(testing::PullAll(e.enc.get(), &file), VOG_ENCODER_SUCCESS);
  return file;
}

// A frame of three groups written at once (the frame-wide tree and code, the
// sections written as tasks), and frames wider than a DC group, which these
// efforts write a DC group at a time from batches of streams written as
// tasks, each task reading its own group's rows from the caller's
// interleaved samples (in two strips for the groups of 70 rows). Each file
// must decode to its samples.
TEST(ModularEncoderDeterminismTest, FramePathWritesSameFileOnOneAndManyThreads) {
  struct Shape {
    testing::ImageSpec image;
    int group_shift;
    std::vector<int> efforts;
  };
  Shape whole = {{}, 0, {2, 3, 7, 9}};
  whole.image.xsize = 260;
  whole.image.ysize = 70;
  Shape chunked = {{}, 1, {2, 3, 7, 9}};
  chunked.image.xsize = 2100;
  chunked.image.ysize = 4;
  chunked.image.alpha = true;
  // 16 groups of 70 rows (read in two strips) in the first DC group, more
  // streams than threads in one batch.
  Shape tall = {{}, 0, {3, 7}};
  tall.image.xsize = 2100;
  tall.image.ysize = 70;
  tall.image.colour_channels = 1;
  tall.image.alpha = true;
  tall.image.bits = 12;
  tall.image.type = VOG_DATA_TYPE_UINT16;
  for (const Shape& frame : {whole, chunked, tall}) {
    const testing::ImageSpec& base = frame.image;
    const size_t channels = base.colour_channels + (base.alpha ? 1 : 0);
    const std::vector<uint16_t> samples =
        testing::MakeSamples(base.xsize, base.ysize, channels, base.bits, base.xsize);
    for (int effort : frame.efforts) {
      SCOPED_TRACE(::testing::Message() << base.xsize << " x " << base.ysize << " effort " << effort);
      testing::ImageSpec shape = base;
      shape.effort = effort;
      const std::vector<uint8_t> expected = EncodeFile(shape, frame.group_shift, samples, 1);
      for (size_t threads : {2, 8}) {
        EXPECT_EQ(expected, EncodeFile(shape, frame.group_shift, samples, threads))
            << threads << " threads";
      }
      testing::DecodedCodestream decoded;
      ASSERT_TRUE(
          testing::DecodeModularCodestream(testing::ExtractCodestream(expected), &decoded).ok());
      testing::ExpectSamples(decoded, 0, samples, channels);
    }
  }
}

// A node of this many samples searches its properties on the runner's
// threads; the tree must be the one the calling thread grows alone.
TEST(ModularEncoderDeterminismTest, TreeGrowsTheSameOnTheRunnersThreads) {
  const ModularImage image =
      testing::MakeTestContent(testing::TestContent::kPhoto, 200, 100, 2, 8, 5);
  ModularEncodingSettings settings;
  settings.tree_learning_fraction = 1;
  settings.split_properties = {0, 1, 15, 9, 10, 11, 12, 13, 14, 2, 3, 4, 5, 6, 7, 8};
  TreeSampleStore store;
  ASSERT_TRUE(ChoosePredictorSet(&store, 14, 3).ok());
  ASSERT_TRUE(ChoosePropertySet(&store, settings.split_properties, 3).ok());
  ThresholdSamples samples;
  SamplePixelsForThresholds(image, settings, 0, &samples);
  ChoosePropertyThresholds(&store, StaticPropertyRange(), {}, samples, 64);
  uint64_t total = 0;
  for (size_t c = 0; c < image.channels.size(); ++c) {
    ASSERT_TRUE(CollectTreeSamples(image, c, 0, WeightedPredictorHeader(), settings, &store,
                                   &total)
                    .ok());
  }
  // More samples than the smallest node searched on threads.
  ASSERT_GT(store.NumSamples(), 32768u);
  MaTree expected;
  ASSERT_TRUE(
      GrowMaTree(store, {}, StaticPropertyRange(), 60.0f, 1.01f, TreeLimits(), &expected).ok());
  ASSERT_GT(expected.size(), 3u);
  ThreadPool eight(8);
  const ParallelRunnerHandle pool = eight.handle();
  MaTree tree;
  ASSERT_TRUE(
      GrowMaTree(store, {}, StaticPropertyRange(), 60.0f, 1.01f, TreeLimits(), &tree, &pool).ok());
  ASSERT_EQ(expected.size(), tree.size());
  for (size_t i = 0; i < tree.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].property, tree[i].property);
    EXPECT_EQ(expected[i].splitval, tree[i].splitval);
    EXPECT_EQ(expected[i].lchild, tree[i].lchild);
    EXPECT_EQ(expected[i].rchild, tree[i].rchild);
    EXPECT_EQ(expected[i].predictor, tree[i].predictor);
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
