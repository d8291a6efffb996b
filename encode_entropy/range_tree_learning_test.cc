// SPDX-License-Identifier: BSD-3-Clause
// The tree of a range of streams: gathered one stream per task and joined,
// it is the tree of one pass over the range's streams in order with one
// sample store and one pixel count.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "encode_entropy/modular_group_encode.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_entropy/tree_learning.h"
#include "encode_entropy/tree_samples.h"
#include "testing/modular_frame_codec.h"
#include "testing/modular_test_content.h"

namespace vog {
namespace {

using testing::LosslessModularParams;
using testing::MakeTestContent;
using testing::ModularFrameSpec;
using testing::PreparedModularFrame;
using testing::PrepareModularFrame;
using testing::TestContent;

bool SameTree(const MaTree& a, const MaTree& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].property != b[i].property || a[i].splitval != b[i].splitval ||
        a[i].lchild != b[i].lchild || a[i].rchild != b[i].rchild ||
        a[i].predictor != b[i].predictor || a[i].offset != b[i].offset ||
        a[i].multiplier != b[i].multiplier) {
      return false;
    }
  }
  return true;
}

// A grey frame of 2 x 2 groups at efforts that learn one tree for all
// streams. The global
// stream keeps its channel's size but codes no sample (no palette), yet it
// opens the range: the count starts at 1, not at the first group's pixels.
TEST(RangeTreeLearningTest, EqualsOnePassOverTheStreams) {
  ModularFrameSpec shape;
  shape.xsize = 256;
  shape.ysize = 192;
  shape.grey = true;
  shape.group_size_shift = 0;
  const ModularImage image = MakeTestContent(TestContent::kPhoto, 256, 192, 1, 8, 5);
  for (int effort : {4, 7, 9}) {
    SCOPED_TRACE(effort);
    ModularParams params = LosslessModularParams(effort);
    params.channel_palette_global_percent = 0;
    std::unique_ptr<PreparedModularFrame> prepared = PrepareModularFrame(shape, image);
    ModularStreamEncoder encoder = std::move(
        NewModularStreamEncoder(*prepared->frame.header, params, false, testing::Heap()).value());
    ASSERT_TRUE(encoder.PrepareStreams(prepared->input, nullptr, nullptr).ok());
    ASSERT_TRUE(encoder.stream_images[0].transforms.empty());

    // The range: from the global stream to the last group with channels.
    size_t end = 0, max_channels = 0;
    for (size_t s = 0; s < encoder.stream_images.size(); ++s) {
      if (!encoder.stream_images[s].channels.empty()) end = s + 1;
      max_channels = std::max(max_channels, encoder.stream_images[s].channels.size());
    }
    const ModularEncodingSettings& settings = encoder.stream_settings[0];
    ASSERT_EQ(1, settings.tree_kind);
    TreeSampleStore store;
    ASSERT_TRUE(ChoosePredictorSet(&store, settings.predictor, settings.tree_mode).ok());
    ASSERT_TRUE(ChoosePropertySet(&store, settings.split_properties, settings.tree_mode).ok());
    ThresholdSamples samples;
    for (size_t s = 0; s < end; ++s) {
      SamplePixelsForThresholds(encoder.stream_images[s], encoder.stream_settings[s],
                                static_cast<uint32_t>(s), &samples);
    }
    StaticPropertyRange ranges;
    ranges.upper[0] = static_cast<uint32_t>(max_channels);
    ranges.upper[1] = static_cast<uint32_t>(end);
    ChoosePropertyThresholds(&store, ranges, {}, samples, settings.max_property_values);
    uint64_t total = 0;
    for (size_t s = 0; s < end; ++s) {
      ModularGroupTargets targets;
      targets.stream_id = static_cast<uint32_t>(s);
      targets.samples = &store;
      targets.pixel_total = &total;
      ASSERT_TRUE(CompressModularGroup(encoder.stream_images[s], encoder.stream_settings[s],
                                       targets)
                      .ok());
    }
    // 1 from the global stream, then one per pixel of the four groups.
    EXPECT_EQ(1u + 256 * 192, total);
    // The room the encoder's joined store takes covers the samples picked.
    uint64_t bound = 0;
    for (size_t s = 0; s < end; ++s) {
      bound += TreeSampleBound(encoder.stream_images[s], encoder.stream_settings[s]);
    }
    EXPECT_LE(store.AddedCount(), bound);
    EXPECT_GT(store.AddedCount(), 0u);
    ValueOrStatus<MaTree> learned = LearnMaTree(&store, total, settings, {}, ranges, TreeLimits());
    ASSERT_TRUE(learned.ok());
    EXPECT_GT(learned.value().size(), 1u);
    // In the decoder's form, as the encoder keeps its global tree.
    TokenStream tokens(testing::Heap());
    MaTree expected;
    ASSERT_TRUE(MakeTreeTokens(learned.value(), size_t{1} << 22, &tokens, &expected).ok());

    ASSERT_TRUE(encoder.BuildGlobalTree(nullptr).ok());
    EXPECT_TRUE(SameTree(expected, encoder.global_tree));
  }
}

}  // namespace
}  // namespace vog
