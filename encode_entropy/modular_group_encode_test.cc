// SPDX-License-Identifier: BSD-3-Clause
// Compression of single modular streams, read back by the decoder's stream
// decoder: predefined trees, the tokenizer's shortcuts against its general
// path, zero tokens, and streams that code nothing.
#include "encode_entropy/modular_group_encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "decode/modular_decode.h"
#include "encode_entropy/channel_tokenize.h"
#include "encode_entropy/fixed_ma_tree.h"
#include "encode_entropy/tree_learning.h"
#include "testing/modular_test_content.h"
#include "testing/modular_test_image.h"
#include "testing/random_ma_tree.h"

namespace vog {
namespace {

using testing::FillRandom;
using testing::Heap;
using testing::LeafNode;
using testing::MakeModularImage;
using testing::SameSamples;
using testing::SplitNode;

struct Compressed {
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;
};

Compressed Compress(const ModularImage& image, const ModularEncodingSettings& settings,
                    uint32_t stream = 0) {
  BitWriter writer(Heap());
  ModularGroupTargets targets;
  targets.writer = &writer;
  targets.stream_id = stream;
  EXPECT_TRUE(CompressModularGroup(image, settings, targets).ok());
  Compressed out;
  out.bits = writer.BitsWritten();
  EXPECT_TRUE(writer.ZeroPadToByte(0, nullptr).ok());
  out.bytes.assign(writer.data(), writer.data() + writer.WrittenBytes());
  return out;
}

// Decodes into an image of the original's channel sizes; also reports the
// bits the decoder took.
ModularImage Decode(const Compressed& compressed, const ModularImage& like,
                    const ModularEncodingSettings& settings, uint64_t* bits_read,
                    uint32_t stream = 0) {
  ModularImage image = MakeModularImage({}, like.bitdepth);
  for (const ModularChannel& channel : like.channels) {
    image.channels.push_back(
        std::move(CreateModularChannel(Heap(), channel.w, channel.h, channel.hshift, channel.vshift).value()));
  }
  image.w = like.w;
  image.h = like.h;
  BitReader reader(compressed.bytes.data(), compressed.bytes.size());
  ModularChannelLimits limits;
  limits.max_chan_size = settings.max_channel_size;
  EXPECT_TRUE(DecodeModularImage(&reader, &image, nullptr, stream, limits, true,
                                 ModularGlobalCode(), false)
                  .ok());
  if (bits_read != nullptr) *bits_read = reader.TotalBitsConsumed();
  EXPECT_TRUE(reader.Close().ok());
  return image;
}

ModularImage Content(size_t w, size_t h, size_t channels, uint32_t seed) {
  ModularImage image =
      testing::MakeTestContent(testing::TestContent::kPhoto, w, h, channels, 8, seed);
  image.w = w;
  image.h = h;
  return image;
}

TEST(FixedMaTreeTest, ShapesByKindAndSize) {
  EXPECT_EQ(27u, MakeFixedMaTree(4, 1024, 8, 0).size());
  const MaTree west = MakeFixedMaTree(4, 1023, 8, 0);
  ASSERT_EQ(1u, west.size());
  EXPECT_EQ(1u, west[0].predictor);
  // 1024 pixels: stop width 112 - 8 * 10 = 32 leaves one split at value 0.
  const MaTree small = MakeFixedMaTree(5, 1024, 8, 0);
  ASSERT_EQ(3u, small.size());
  EXPECT_EQ(15, small[0].property);
  EXPECT_EQ(0, small[0].splitval);
  // Above 8192 pixels every one of the 33 values splits; 12-bit samples
  // scale the split values by 2.
  const MaTree full = MakeFixedMaTree(6, 8193, 12, 0);
  EXPECT_EQ(67u, full.size());
  EXPECT_EQ(9, full[0].property);
  EXPECT_EQ(0, full[0].splitval);
  // The left child takes values 17 .. 32 of the list and splits at the
  // middle one, value 25 (47), scaled by 2.
  EXPECT_EQ(47 * 2, full[1].splitval);
  // With previous-channel properties the gradient of the first reference
  // channel decides; small images stop early (one leaf for 100 pixels).
  EXPECT_EQ(18, MakeFixedMaTree(6, 5000, 8, 1)[0].property);
  EXPECT_EQ(1u, MakeFixedMaTree(6, 100, 8, 1).size());
  EXPECT_TRUE(MakeFixedMaTree(7, 100, 8, 0).empty());
}

// Every predefined tree kind and a learned tree code a stream the decoder
// reads back exactly.
TEST(CompressModularGroupTest, EveryTreeKindRoundTrips) {
  const ModularImage image = Content(45, 37, 3, 1);
  for (int32_t kind : {0, 1, 2, 3, 4, 5, 6}) {
    SCOPED_TRACE(kind);
    ModularEncodingSettings settings;
    settings.tree_kind = kind;
    const Compressed compressed = Compress(image, settings);
    EXPECT_TRUE(SameSamples(Decode(compressed, image, settings, nullptr), image));
  }
}

// The tokenizer's shortcuts give the tokens of its general path: trees of
// one leaf per predictor, multipliers, single-property trees with and
// without a usable lookup table, and mixed trees with reference properties.
TEST(TokenizeChannelTest, ShortcutsMatchTheGeneralPath) {
  std::vector<MaTree> trees;
  for (uint32_t p = 0; p < 14; ++p) trees.push_back({LeafNode(0, p)});
  trees.push_back({LeafNode(0, 1, 0, 4)});
  trees.push_back({LeafNode(0, 5, 0, 2)});
  trees.push_back(MakeFixedMaTree(5, 5000, 8, 0));
  trees.push_back(MakeFixedMaTree(6, 5000, 8, 0));
  // A gradient split beyond the lookup table's range.
  trees.push_back({SplitNode(9, 9000, 1), LeafNode(0, 5), LeafNode(1, 5)});
  trees.push_back({SplitNode(0, 0, 1), LeafNode(0, 6), SplitNode(17, 3, 3), LeafNode(1, 2),
                   LeafNode(2, 13)});
  std::mt19937 rng(2);
  testing::RandomTreeOptions options;
  options.properties = {0, 1, 2, 3, 9, 15, 16, 17, 19};
  options.plain_leaves = true;
  for (int i = 0; i < 6; ++i) trees.push_back(testing::RandomMaTree(options, &rng));

  ModularImage image = MakeModularImage({{19, 13}, {19, 13}});
  FillRandom(&image.channels[0], -300, 300, &rng);
  FillRandom(&image.channels[1], 0, 20, &rng);
  for (size_t t = 0; t < trees.size(); ++t) {
    SCOPED_TRACE(t);
    TokenStream decoded_form;
    MaTree tree;
    ASSERT_TRUE(MakeTreeTokens(trees[t], 1000, &decoded_form, &tree).ok());
    for (size_t c = 0; c < 2; ++c) {
      TokenStream fast, general;
      ASSERT_TRUE(TokenizeChannel(image, c, WeightedPredictorHeader(), tree, &fast, 3, false).ok());
      ASSERT_TRUE(TokenizeChannel(image, c, WeightedPredictorHeader(), tree, &general, 3, true).ok());
      ASSERT_EQ(19u * 13u, fast.size());
      ASSERT_EQ(fast.size(), general.size());
      for (size_t i = 0; i < fast.size(); ++i) {
        ASSERT_EQ(fast[i].context_and_flag, general[i].context_and_flag) << i;
        ASSERT_EQ(fast[i].value, general[i].value) << i;
      }
    }
  }
}

TEST(CompressModularGroupTest, SkippingShortcutsGivesTheSameStream) {
  const ModularImage image = Content(33, 20, 3, 3);
  ModularEncodingSettings settings;
  settings.tree_kind = 6;
  const Compressed fast = Compress(image, settings);
  settings.skip_fast_paths = true;
  const Compressed general = Compress(image, settings);
  EXPECT_EQ(fast.bytes, general.bytes);
}

TEST(CompressModularGroupTest, ZeroTokensAreAllZero) {
  ModularImage image = Content(8, 8, 2, 4);
  ModularEncodingSettings settings;
  settings.zero_tokens = true;
  MaTree tree = {LeafNode(0, 5)};
  TokenStream tokens;
  ModularGroupHeader header;
  ModularGroupTargets targets;
  targets.tree = &tree;
  targets.tokens = &tokens;
  targets.header = &header;
  ASSERT_TRUE(CompressModularGroup(image, settings, targets).ok());
  ASSERT_EQ(128u, tokens.size());
  for (const Token& token : tokens) {
    EXPECT_EQ(0u, token.context());
    EXPECT_EQ(0u, token.value);
  }
  EXPECT_TRUE(header.use_global_tree);
}

// A stream whose channels are all above the size limit, or empty, codes
// none of them: the decoder reads its header and stops, and the writer
// writes nothing more.
TEST(CompressModularGroupTest, StreamsWithoutCodedChannelsHoldOnlyTheHeader) {
  ModularEncodingSettings settings;
  settings.max_channel_size = 16;
  const ModularImage large = Content(20, 20, 2, 5);
  ModularImage empty = MakeModularImage({{0, 5}, {7, 0}});
  empty.w = 7;
  empty.h = 5;
  for (const ModularImage* image : std::vector<const ModularImage*>{&large, &empty}) {
    const Compressed compressed = Compress(*image, settings);
    uint64_t bits_read = 0;
    Decode(compressed, *image, settings, &bits_read);
    EXPECT_EQ(compressed.bits, bits_read);
    EXPECT_LE(compressed.bits, 8u);
  }
  // A stream without channels writes nothing at all.
  ModularImage none = MakeModularImage({});
  none.w = none.h = 4;
  EXPECT_EQ(0u, Compress(none, settings).bits);
}

// The decoder stops its channel list at the first one above the size
// limit; everything before is coded, with stream index 5 as property 1.
TEST(CompressModularGroupTest, ChannelsBeforeALargeOneAreCoded) {
  ModularEncodingSettings settings;
  settings.max_channel_size = 16;
  ModularImage image = MakeModularImage({{10, 10}, {30, 10}, {10, 10}});
  std::mt19937 rng(6);
  for (ModularChannel& channel : image.channels) FillRandom(&channel, 0, 255, &rng);
  image.w = 30;
  image.h = 10;
  const Compressed compressed = Compress(image, settings, 5);
  uint64_t bits_read = 0;
  const ModularImage decoded = Decode(compressed, image, settings, &bits_read, 5);
  EXPECT_EQ(compressed.bits, bits_read);
  for (size_t y = 0; y < 10; ++y) {
    for (size_t x = 0; x < 10; ++x) {
      EXPECT_EQ(image.channels[0].Row(y)[x], decoded.channels[0].Row(y)[x]);
    }
  }
}

// With one_leaf_when_constant, a stream whose channels each hold one value
// takes a leaf per channel with the value as offset: a few bytes for a whole
// group (an opaque 16-bit alpha and an 8-bit channel of zeros), against the
// tier's balanced tree and a token per sample. A stream with a varying
// channel keeps its tree and its bytes.
TEST(CompressModularGroupTest, ConstantChannelsTakeALeafEach) {
  ModularImage constant = MakeModularImage({{256, 256}, {256, 256}}, 16);
  constant.w = constant.h = 256;
  for (size_t y = 0; y < 256; ++y) {
    std::fill(constant.channels[0].Row(y), constant.channels[0].Row(y) + 256, 65535);
    std::fill(constant.channels[1].Row(y), constant.channels[1].Row(y) + 256, 0);
  }
  ModularEncodingSettings settings;
  settings.tree_kind = 6;
  const Compressed plain = Compress(constant, settings);
  settings.one_leaf_when_constant = true;
  const Compressed leaves = Compress(constant, settings);
  EXPECT_TRUE(SameSamples(Decode(leaves, constant, settings, nullptr), constant));
  EXPECT_LE(leaves.bytes.size(), 12u);
  EXPECT_GT(plain.bytes.size(), 40u);
  MaTree tree;
  ASSERT_TRUE(ConstantChannelsTree(constant, settings.max_channel_size, &tree));
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0].property, 0);
  EXPECT_EQ(tree[2].offset, 0);
  EXPECT_EQ(tree[1].offset, 65535);

  const ModularImage varying = Content(40, 30, 2, 8);
  EXPECT_FALSE(ConstantChannelsTree(varying, settings.max_channel_size, &tree));
  const Compressed with_flag = Compress(varying, settings);
  settings.one_leaf_when_constant = false;
  EXPECT_EQ(with_flag.bytes, Compress(varying, settings).bytes);
}

TEST(CompressModularGroupTest, LocalTreesKeepToTheDecodersLimit) {
  ModularImage image = MakeModularImage({{16, 16}, {16, 16}});
  std::mt19937 rng(7);
  for (ModularChannel& channel : image.channels) FillRandom(&channel, 0, 65535, &rng);
  image.w = image.h = 16;
  image.bitdepth = 16;
  ModularEncodingSettings settings;
  settings.split_threshold = 0;
  settings.tree_learning_fraction = 1;
  settings.predictor = 15;
  settings.max_property_values = 256;
  const Compressed compressed = Compress(image, settings);
  EXPECT_TRUE(SameSamples(Decode(compressed, image, settings, nullptr), image));
}

}  // namespace
}  // namespace vog
