// SPDX-License-Identifier: BSD-3-Clause
// The settings the modular encoder derives from the speed tier, the mode and
// the decoding speed, the entropy options of its streams, and the stream
// numbers of chunked frames.
#include "encode_entropy/modular_stream_encoder.h"

#include <gtest/gtest.h>

#include "encode_entropy/modular_entropy_options.h"
#include "testing/modular_frame_codec.h"
#include "testing/modular_test_content.h"

namespace vog {
namespace {

using testing::LosslessModularParams;
using testing::MakeModularTestFrame;
using testing::ModularFrameSpec;

ModularStreamEncoder EncoderFor(const ModularParams& params, const ModularFrameSpec& shape,
                                bool chunked = false) {
  const testing::ModularTestFrame frame = MakeModularTestFrame(shape);
  return std::move(NewModularStreamEncoder(*frame.header, params, chunked, testing::Heap()).value());
}

TEST(NewModularStreamEncoderTest, SettingsBySpeedTier) {
  struct Case {
    int32_t tier;
    size_t properties;
    uint64_t values;
    int32_t predictor;
    int32_t tree_kind;
  };
  // Lossless, squeeze off, one 64 × 64 group: property 1 (the stream) is
  // left out of the list from tier 2 on, as such frames have few streams,
  // before the tier keeps the first properties of the list.
  const Case kCases[] = {
      {0, 16, 256, 15, 1}, {1, 16, 256, 14, 1}, {2, 10, 96, 14, 1}, {3, 7, 48, 14, 1},
      {4, 5, 32, 14, 1},   {5, 4, 24, 14, 1},   {6, 3, 16, 14, 1},  {7, 3, 16, 6, 5},
      {8, 3, 16, 5, 6},    {9, 3, 16, 5, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tier);
    ModularParams params = LosslessModularParams(10 - c.tier);
    const ModularStreamEncoder encoder = EncoderFor(params, ModularFrameSpec());
    const ModularEncodingSettings& s = encoder.stream_settings[0];
    EXPECT_EQ(c.properties, s.split_properties.size());
    EXPECT_EQ(c.values, s.max_property_values);
    EXPECT_EQ(c.predictor, s.predictor);
    EXPECT_EQ(c.tree_kind, s.tree_kind);
    EXPECT_EQ(82.0f + 14.0f * c.tier, s.split_threshold);
    EXPECT_EQ(0u, s.split_properties[0]);
    if (c.tier >= 2) {
      EXPECT_NE(1u, s.split_properties[1]);
    }
    EXPECT_EQ(256u, s.max_channel_size);  // the group size of group size shift 1
  }
}

TEST(NewModularStreamEncoderTest, LossyAndSqueezeChoices) {
  ModularParams lossy = LosslessModularParams(7);
  lossy.distance = 1.0f;
  const ModularStreamEncoder encoder = EncoderFor(lossy, ModularFrameSpec());
  // Squeeze is on by default for lossy frames; its property order leads with
  // the neighbourhood magnitudes, and the predictor falls back to zero.
  EXPECT_EQ(1, encoder.params.responsive);
  EXPECT_EQ(4u, encoder.stream_settings[0].split_properties[2]);
  EXPECT_EQ(0, encoder.stream_settings[0].predictor);
  ModularParams previous = LosslessModularParams(3);
  previous.modular_settings.max_previous_channels = 5;
  ModularFrameSpec shape;
  shape.extra_channels = {{8, 0}};
  // Previous-channel properties at tier 7: property 19 + 4k for at most one
  // less than the channel count (4 channels: 3).
  const ModularStreamEncoder with_references = EncoderFor(previous, shape);
  const std::vector<uint32_t>& properties = with_references.stream_settings[0].split_properties;
  EXPECT_EQ(19u, properties[properties.size() - 3]);
  EXPECT_EQ(27u, properties.back());
}

TEST(NewModularStreamEncoderTest, DecodingSpeedRestrictsTrees) {
  struct Case {
    uint64_t speed;
    int32_t tree_mode, predictor;
    float fraction;
  };
  const Case kCases[] = {{1, 1, 14, 0.5f}, {2, 0, 5, 0.5f}, {3, 3, 5, 0.0f}, {4, 3, 0, 0.0f}};
  for (const Case& c : kCases) {
    // Squeeze left to the encoder (-1) is off for lossless frames, so it
    // restricts the tree exactly as squeeze off does: read as on, it would
    // give every such frame a fixed tree with no learning.
    for (int32_t responsive : {0, -1}) {
      SCOPED_TRACE(::testing::Message() << "speed " << c.speed << " responsive " << responsive);
      ModularParams params = LosslessModularParams(7);
      params.decoding_speed = c.speed;
      params.responsive = responsive;
      const ModularStreamEncoder encoder = EncoderFor(params, ModularFrameSpec());
      EXPECT_EQ(c.tree_mode, encoder.stream_settings[1].tree_mode);
      EXPECT_EQ(c.predictor, encoder.stream_settings[1].predictor);
      EXPECT_EQ(c.fraction, encoder.stream_settings[1].tree_learning_fraction);
      EXPECT_EQ(1, encoder.stream_settings[1].tree_kind);
    }
    // Squeeze asked for: the fixed tree, nothing learnt.
    ModularParams squeezed = LosslessModularParams(7);
    squeezed.decoding_speed = c.speed;
    squeezed.responsive = 1;
    const ModularStreamEncoder encoder = EncoderFor(squeezed, ModularFrameSpec());
    EXPECT_EQ(0, encoder.stream_settings[1].tree_kind);
    EXPECT_EQ(0.0f, encoder.stream_settings[1].tree_learning_fraction);
  }
}

TEST(MakeModularEntropyOptionsTest, ByTierAndDecodingSpeed) {
  ModularParams params = LosslessModularParams(10);
  params.speed_tier = 0;
  EXPECT_EQ(3, MakeModularEntropyOptions(params, {}, false).lz77_method);
  params.speed_tier = 2;
  EXPECT_EQ(2, MakeModularEntropyOptions(params, {}, false).lz77_method);
  params.speed_tier = 5;
  EntropyEncodingOptions o = MakeModularEntropyOptions(params, {}, true);
  EXPECT_EQ(1, o.clustering);
  EXPECT_EQ(1, o.ans_shift_search);
  EXPECT_EQ(0, o.lz77_method);
  EXPECT_EQ(2, o.hybrid_integer_method);
  EXPECT_TRUE(o.streaming);
  params.speed_tier = 9;
  EXPECT_EQ(0, MakeModularEntropyOptions(params, {}, false).ans_shift_search);
  EXPECT_EQ(0, MakeModularEntropyOptions(params, {}, false).hybrid_integer_method);
  EXPECT_EQ(2, MakeModularEntropyOptions(params, {1}, false).hybrid_integer_method);
  params.speed_tier = 4;
  params.decoding_speed = 3;
  params.responsive = 1;
  o = MakeModularEntropyOptions(params, {}, false);
  EXPECT_EQ(12u, o.max_histograms);
  EXPECT_EQ(2, o.lz77_method);
  EXPECT_EQ(1, o.hybrid_integer_method);
  EXPECT_TRUE(o.force_prefix);
}

// A chunk is one DC group; its modular DC stream is numbered by the DC
// groups before it, whatever the group size (here 128-pixel groups, so
// 1024-pixel DC groups).
TEST(PrepareStreamsTest, ChunkStreamsAreNumberedByTheFramesDcGroups) {
  ModularFrameSpec shape;
  shape.xsize = 1100;
  shape.ysize = 40;
  shape.group_size_shift = 0;
  const testing::ModularTestFrame frame = MakeModularTestFrame(shape);
  ASSERT_EQ(2u, frame.grid.num_dc_groups);
  ModularParams params = LosslessModularParams(7);
  ModularStreamEncoder encoder =
      std::move(NewModularStreamEncoder(*frame.header, params, true, testing::Heap()).value());
  // The second chunk: 76 × 40 pixels at x = 1024.
  ModularFrameSpec chunk_spec = shape;
  chunk_spec.xsize = 76;
  const testing::ModularTestFrame chunk = MakeModularTestFrame(chunk_spec);
  const ModularImage content = testing::MakeTestContent(testing::TestContent::kPhoto, 76, 40, 3, 8, 1);
  ThreePlaneImage colour;
  for (size_t c = 0; c < 3; ++c) colour.planes[c] = testing::SamplesToPlane(content.channels[c], 8, 0);
  ModularFrameInput input;
  input.header = frame.header.get();
  input.metadata = &frame.metadata->image_metadata;
  input.colour = &colour;
  input.chunk_grid = chunk.grid;
  input.chunk_x = 1024;
  ASSERT_TRUE(encoder.PrepareStreams(input, nullptr, nullptr).ok());
  ASSERT_FALSE(encoder.work_items.empty());
  EXPECT_EQ(ModularStreamKind::kModularDc, encoder.work_items[0].number.kind);
  EXPECT_EQ(1u, encoder.work_items[0].number.group);
  // Group 8 of the frame's 9 columns of groups.
  EXPECT_EQ(8u, encoder.work_items[1].number.group);
  EXPECT_EQ(8u, encoder.MapStreamedGroupIndex(1, 0, chunk.grid));
}

}  // namespace
}  // namespace vog
