// SPDX-License-Identifier: BSD-3-Clause
// MA tree learning: sample tokens worked by hand, de-duplication, property
// quantiles, predictor and property sets, grown trees that the decoder
// accepts, and tree tokens read back by the decoder's tree reader.
#include "encode_entropy/tree_learning.h"

#include <gtest/gtest.h>

#include <random>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "decode/modular_decode.h"
#include "encode_entropy/entropy_encode.h"
#include "encode_entropy/modular_group_encode.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "testing/modular_frame_codec.h"
#include "testing/modular_test_content.h"
#include "testing/random_ma_tree.h"

namespace vog {
namespace {

using testing::Heap;
using testing::LeafNode;
using testing::SplitNode;

TEST(TreeSamplesTest, ResidualTokensOfTheStore) {
  struct Case {
    int64_t residual;
    uint16_t entry;  // token | raw bits << 8
  };
  // Folded u = 2r or -2r - 1; below 16 the token is u. Above: n = floor
  // log2 u, d = u - 2^n, token = 8n - 16 + 4 (d >> (n - 1)) + (d & 3),
  // n - 3 raw bits.
  const Case kCases[] = {
      {0, 0},
      {-1, 1},
      {7, 14},
      {-8, 15},
      {8, 16 | 1 << 8},            // u 16: n 4, d 0
      {-9, 17 | 1 << 8},           // u 17: d 1
      {50, 36 | 3 << 8},           // u 100: n 6, d 36, 36 >> 5 = 1
      {-32768, 111 | 12 << 8},     // u 65535: n 15, d 32767, d >> 14 = 1
  };
  for (const Case& c : kCases) EXPECT_EQ(c.entry, SampleResidualToken(c.residual)) << c.residual;
}

TEST(TreeSamplesTest, DuplicatesMergeAndCountsSaturate) {
  TreeSampleStore store;
  store.SetPredictors({0});
  store.SetProperties({2});
  store.SetThresholds(0, {0, 10});
  int32_t properties[16] = {};
  const int64_t prediction[1] = {0};
  store.Reserve(70000);
  for (int i = 0; i < 65537; ++i) store.AddSample(3, properties, prediction);
  properties[2] = 20;
  store.AddSample(3, properties, prediction);
  // 65535 copies saturate one entry; the next ones start another.
  ASSERT_EQ(3u, store.NumSamples());
  EXPECT_EQ(65535, store.Count(0));
  EXPECT_EQ(2, store.Count(1));
  EXPECT_EQ(1, store.Count(2));
  EXPECT_EQ(65538u, store.AddedCount());
  EXPECT_EQ(0, store.Property(0, 0));
  EXPECT_EQ(2, store.Property(0, 2));  // 20 lies above both thresholds
}

TEST(TreeSamplesTest, HistogramQuantiles) {
  struct Case {
    std::vector<uint64_t> counts;
    uint64_t n;
    std::vector<int32_t> expected;
  };
  const Case kCases[] = {
      {{5}, 4, {}},
      {{1, 1, 1, 1}, 4, {0, 1, 2}},
      {{1, 1, 1, 1}, 2, {1}},
      {{8, 0, 0, 8}, 2, {0}},
      // Each level gives at most one split value, also over empty bins.
      {{4, 0, 0, 0, 4}, 16, {0, 1, 2}},
      // The running sum must reach a level first.
      {{0, 0, 10}, 3, {}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expected, HistogramQuantiles(c.counts, c.n));
  }
  // At most n - 1 split values whatever the histogram.
  std::vector<uint64_t> sparse(1025, 0);
  sparse[0] = 1000;
  sparse[1024] = 1000;
  EXPECT_LE(HistogramQuantiles(sparse, 256).size(), 255u);
}

TEST(TreeSamplesTest, PredictorAndPropertySets) {
  TreeSampleStore store;
  ASSERT_TRUE(ChoosePredictorSet(&store, 14, 3).ok());
  EXPECT_EQ((std::vector<uint32_t>{6, 5}), store.predictors());
  ASSERT_TRUE(ChoosePredictorSet(&store, 15, 2).ok());
  EXPECT_EQ(13u, store.predictors().size());
  EXPECT_EQ(5u, store.predictors()[0]);
  ASSERT_TRUE(ChoosePredictorSet(&store, 3, 1).ok());
  EXPECT_EQ((std::vector<uint32_t>{6}), store.predictors());
  EXPECT_FALSE(ChoosePredictorSet(&store, 6, 2).ok());
  ASSERT_TRUE(ChoosePropertySet(&store, {0, 1, 15, 9}, 2).ok());
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 9}), store.properties());
  ASSERT_TRUE(ChoosePropertySet(&store, {0, 1, 15, 9}, 0).ok());
  EXPECT_EQ((std::vector<uint32_t>{9}), store.properties());
  EXPECT_FALSE(ChoosePropertySet(&store, {15}, 2).ok());
}

// Writes the tree tokens with the entropy coder and reads them with the
// decoder's tree reader.
MaTree ReadBack(const TokenStream& tokens) {
  std::vector<TokenStream> streams = {tokens};
  EntropyEncodingTables tables;
  std::vector<uint8_t> context_map;
  BitWriter writer(Heap());
  EXPECT_TRUE(BuildEntropyCode(Heap(), EntropyEncodingOptions(), 6, &streams, &tables,
                               &context_map, &writer, 0, nullptr)
                  .ok());
  EXPECT_TRUE(EmitTokenStream(streams[0], tables, context_map, 0, &writer, 0, nullptr).ok());
  EXPECT_TRUE(writer.ZeroPadToByte(0, nullptr).ok());
  BitReader reader(writer.data(), writer.WrittenBytes());
  MaTree tree;
  EXPECT_TRUE(DecodeMaTree(Heap(), &reader, &tree, 1 << 20).ok());
  EXPECT_TRUE(reader.Close().ok());
  return tree;
}

void ExpectSameTree(const MaTree& a, const MaTree& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].property, b[i].property) << i;
    EXPECT_EQ(a[i].lchild, b[i].lchild) << i;
    if (a[i].property >= 0) {
      EXPECT_EQ(a[i].splitval, b[i].splitval) << i;
      EXPECT_EQ(a[i].rchild, b[i].rchild) << i;
    } else {
      EXPECT_EQ(a[i].predictor, b[i].predictor) << i;
      EXPECT_EQ(a[i].offset, b[i].offset) << i;
      EXPECT_EQ(a[i].multiplier, b[i].multiplier) << i;
    }
  }
}

TEST(MakeTreeTokensTest, RandomTreesReadBackAsWritten) {
  std::mt19937 rng(6);
  for (int i = 0; i < 20; ++i) {
    testing::RandomTreeOptions options;
    options.max_splits = 1 + rng() % 40;
    const MaTree tree = testing::RandomMaTree(options, &rng);
    TokenStream tokens;
    MaTree decoded;
    ASSERT_TRUE(MakeTreeTokens(tree, 1 << 20, &tokens, &decoded).ok());
    ExpectSameTree(decoded, tree);  // already in the decoder's order
    ExpectSameTree(ReadBack(tokens), decoded);
  }
}

// A depth-first tree (as joined range trees are) comes out breadth-first,
// leaves numbered in that order.
TEST(MakeTreeTokensTest, DepthFirstTreesAreRenumbered) {
  MaTree tree = {SplitNode(1, 4, 1), SplitNode(9, 0, 3), LeafNode(0, 5),
                 LeafNode(0, 1), LeafNode(0, 2)};
  tree[0].rchild = 2;
  tree[1].lchild = 3;
  tree[1].rchild = 4;
  TokenStream tokens;
  MaTree decoded;
  ASSERT_TRUE(MakeTreeTokens(tree, 100, &tokens, &decoded).ok());
  ASSERT_EQ(5u, decoded.size());
  EXPECT_EQ(9, decoded[1].property);
  EXPECT_EQ(5u, decoded[2].predictor);
  EXPECT_EQ(0u, decoded[2].lchild);  // first leaf in breadth-first order
  EXPECT_EQ(1u, decoded[3].predictor);
  EXPECT_EQ(1u, decoded[3].lchild);
  ExpectSameTree(ReadBack(tokens), decoded);
}

TEST(MakeTreeTokensTest, RefusesTreesTheDecoderRefuses) {
  TokenStream tokens;
  MaTree decoded;
  const MaTree small = {SplitNode(2, 0, 1), LeafNode(0), LeafNode(1)};
  EXPECT_TRUE(MakeTreeTokens(small, 3, &tokens, &decoded).ok());
  EXPECT_FALSE(MakeTreeTokens(small, 2, &tokens, &decoded).ok());
  MaTree bad_predictor = {LeafNode(0, 14)};
  EXPECT_FALSE(MakeTreeTokens(bad_predictor, 10, &tokens, &decoded).ok());
  MaTree zero_multiplier = {LeafNode(0, 0, 0, 0)};
  EXPECT_FALSE(MakeTreeTokens(zero_multiplier, 10, &tokens, &decoded).ok());
  // 2^30 codes; 3 << 30 needs a mantissa the decoder refuses.
  EXPECT_TRUE(MakeTreeTokens({LeafNode(0, 0, 0, 1u << 30)}, 10, &tokens, &decoded).ok());
  EXPECT_FALSE(MakeTreeTokens({LeafNode(0, 0, 0, 3u << 30)}, 10, &tokens, &decoded).ok());
  // The left child sees only values above 5: splitting it at 5 again is
  // outside its range.
  MaTree repeated = {SplitNode(3, 5, 1), SplitNode(3, 5, 3), LeafNode(0), LeafNode(1),
                     LeafNode(2)};
  EXPECT_FALSE(MakeTreeTokens(repeated, 10, &tokens, &decoded).ok());
}

// Samples of a small noisy image with every predictor.
TreeSampleStore NoisySamples(uint32_t seed, int32_t tree_mode) {
  ModularImage image = testing::MakeTestContent(testing::TestContent::kNoise, 24, 24, 2, 8, seed);
  ModularEncodingSettings settings;
  settings.tree_learning_fraction = 1;
  settings.tree_mode = tree_mode;
  settings.split_properties = {0, 1, 15, 9, 10, 11, 12, 13, 14, 2, 3, 4, 5, 6, 7, 8};
  TreeSampleStore store;
  EXPECT_TRUE(ChoosePredictorSet(&store, 15, tree_mode).ok());
  EXPECT_TRUE(ChoosePropertySet(&store, settings.split_properties, tree_mode).ok());
  ThresholdSamples samples;
  SamplePixelsForThresholds(image, settings, 0, &samples);
  ChoosePropertyThresholds(&store, StaticPropertyRange(), {}, samples, 256);
  uint64_t total = 0;
  for (size_t c = 0; c < 2; ++c) {
    EXPECT_TRUE(CollectTreeSamples(image, c, 0, WeightedPredictorHeader(), settings, &store, &total).ok());
  }
  return store;
}

TEST(GrowMaTreeTest, StaysWithinItsNodeLimitAndIsValid) {
  const TreeSampleStore store = NoisySamples(7, 3);
  for (size_t limit : {1, 3, 7, 50, 100000}) {
    SCOPED_TRACE(limit);
    TreeLimits limits;
    limits.max_nodes = limit;
    MaTree tree;
    ASSERT_TRUE(GrowMaTree(store, {}, StaticPropertyRange(), 0.0f, 1.01f, limits, &tree).ok());
    EXPECT_LE(tree.size(), std::max<size_t>(limit, 1));
    TokenStream tokens;
    MaTree decoded;
    EXPECT_TRUE(MakeTreeTokens(tree, limit, &tokens, &decoded).ok());
  }
}

TEST(GrowMaTreeTest, WeightedOnlyTreesSplitOnTheErrorProperty) {
  const TreeSampleStore store = NoisySamples(8, 1);
  MaTree tree;
  ASSERT_TRUE(GrowMaTree(store, {}, StaticPropertyRange(), 1.0f, 1.01f, TreeLimits(), &tree).ok());
  EXPECT_GT(tree.size(), 1u);
  for (const MaTreeNode& node : tree) {
    if (node.property >= 0) {
      EXPECT_EQ(15, node.property);
    } else {
      EXPECT_EQ(6u, node.predictor);
    }
  }
}

TEST(LearnMaTreeTest, EmptyStoreGivesOneLeaf) {
  TreeSampleStore store;
  ASSERT_TRUE(ChoosePredictorSet(&store, 14, 3).ok());
  ASSERT_TRUE(ChoosePropertySet(&store, {0, 9}, 3).ok());
  auto tree = LearnMaTree(&store, 100, ModularEncodingSettings(), {}, StaticPropertyRange(),
                          TreeLimits());
  ASSERT_TRUE(tree.ok());
  ASSERT_EQ(1u, tree.value().size());
  EXPECT_EQ(6u, tree.value()[0].predictor);
}

TEST(LearnTreeOverStreamsTest, JoinsRangesOnTheStreamIndex) {
  const std::vector<MaTree> ranges = {{LeafNode(0, 1)}, {LeafNode(0, 2)},
                                      {SplitNode(9, 0, 1), LeafNode(0, 3), LeafNode(0, 4)}};
  MaTree joined;
  ASSERT_TRUE(LearnTreeOverStreams(ranges, {0, 5, 9, 20}, 0, 3, &joined).ok());
  // Root: streams above 4 (ranges 1 and 2) go left, range 0 right; the
  // left child splits streams above 8 (range 2) from range 1.
  ASSERT_EQ(1, joined[0].property);
  EXPECT_EQ(4, joined[0].splitval);
  const MaTreeNode& left = joined[joined[0].lchild];
  EXPECT_EQ(1, left.property);
  EXPECT_EQ(8, left.splitval);
  EXPECT_EQ(9, joined[left.lchild].property);
  EXPECT_EQ(2u, joined[left.rchild].predictor);
  EXPECT_EQ(1u, joined[joined[0].rchild].predictor);
  TokenStream tokens;
  MaTree decoded;
  EXPECT_TRUE(MakeTreeTokens(joined, 100, &tokens, &decoded).ok());
  EXPECT_FALSE(LearnTreeOverStreams(ranges, {0, 5, 9}, 0, 3, &joined).ok());
}

// With no split threshold tree learning grows as far as the samples allow,
// which on noise is far beyond what the decoder accepts for a frame's tree:
// the encoder must stop at the decoder's limit.
TEST(GlobalTreeLimitTest, LearnedTreesStayWithinTheDecodersLimit) {
  testing::ModularFrameSpec shape;
  shape.xsize = 32;
  shape.ysize = 32;
  const ModularImage image = testing::MakeTestContent(testing::TestContent::kNoise, 32, 32, 3, 8, 9);
  ModularParams params = testing::LosslessModularParams(9);
  params.speed_tier = 0;
  for (bool global : {true, false}) {
    SCOPED_TRACE(global);
    params.responsive = global ? -1 : 0;
    testing::ModularRoundTrip trip;
    ASSERT_TRUE(testing::RoundTripModularFrame(
                    shape, image, params, nullptr, &trip, false,
                    [](ModularStreamEncoder* encoder) {
                      encoder->stream_settings[0].split_threshold = 0;
                      encoder->stream_settings[0].tree_learning_fraction = 1;
                    })
                    .ok());
    EXPECT_TRUE(testing::SameSamples(trip.decoded, image));
    if (global) {
      // 32 × 32 × 3 / 16 + 1024 nodes at most, and the limit was reached.
      EXPECT_LE(trip.global_tree_nodes, 1216u);
      EXPECT_GT(trip.global_tree_nodes, 1100u);
    }
  }
}

}  // namespace
}  // namespace vog
