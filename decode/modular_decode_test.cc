// SPDX-License-Identifier: BSD-3-Clause
// Modular streams written by a test-side writer over the entropy encoder and
// read back: exact samples through every path, transforms undone, LZ77 runs
// crossing channels, truncation, limits and malformed streams.
#include "decode/modular_decode.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/bit_writer.h"
#include "decode/modular_transform.h"
#include "testing/modular_test_image.h"
#include "testing/modular_test_stream.h"
#include "testing/random_ma_tree.h"

namespace vog {
namespace {

using testing::Heap;

ModularImage MakeImage(const std::vector<std::pair<size_t, size_t>>& sizes) {
  return testing::MakeModularImage(sizes);
}

// A stream of only a header: what follows must never be needed.
std::vector<uint8_t> HeaderOnly(ModularGroupHeader header) {
  BitWriter writer(Heap());
  EXPECT_TRUE(WriteBundle(&header, &writer, 0, nullptr).ok());
  EXPECT_TRUE(writer.ZeroPadToByte(0, nullptr).ok());
  return std::vector<uint8_t>(writer.data(), writer.data() + writer.WrittenBytes());
}

Status Decode(const std::vector<uint8_t>& bytes, ModularImage* image, bool undo,
              bool allow_truncated, bool general, const testing::TestStreamOptions& options,
              ModularGlobalCode global = {}) {
  BitReader reader(bytes.data(), bytes.size());
  ChannelDecodeOptions decode_options;
  decode_options.force_general_path = general;
  ModularGroupHeader header;
  const Status status = DecodeModularImage(&reader, image, &header, options.stream_index,
                                           options.limits, undo, global, allow_truncated,
                                           decode_options);
  (void)reader.Close();
  return status;
}

// Writes the stream, then decodes it through the shortcuts and through the
// general path; both must give the recorded image exactly.
void ExpectRoundTrip(const std::vector<std::pair<size_t, size_t>>& sizes, const ModularGroupHeader& header,
                     const MaTree& tree, const testing::TestStreamOptions& options) {
  const ModularImage shape = MakeImage(sizes);
  testing::TestStream stream;
  ASSERT_TRUE(testing::MakeModularStream(shape, header, tree, options, &stream));
  for (bool general : {false, true}) {
    SCOPED_TRACE(general ? "general path" : "shortcuts");
    ModularImage image = MakeImage(sizes);
    ASSERT_EQ(Decode(stream.bytes, &image, true, false, general, options), STATUS_OK);
    EXPECT_TRUE(testing::SameSamples(image, stream.undone));
    ModularImage kept = MakeImage(sizes);
    ASSERT_EQ(Decode(stream.bytes, &kept, false, false, general, options), STATUS_OK);
    EXPECT_TRUE(testing::SameSamples(kept, stream.decoded));
  }
}

const std::vector<std::pair<size_t, size_t>> kThree = {{17, 11}, {17, 11}, {17, 11}};

TEST(ModularDecodeTest, RandomTreesRoundTrip) {
  std::mt19937 rng(123);
  testing::RandomTreeOptions tree_options;
  tree_options.properties = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 19, 23};
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE(trial);
    const MaTree tree = testing::RandomMaTree(tree_options, &rng);
    ModularGroupHeader header;
    if (trial % 3 == 1) {
      header.wp_header.all_default = false;
      header.wp_header.p1 = 3 + trial;
      header.wp_header.p3e = 2;
      header.wp_header.w = {5, 7, 9, 11};
    }
    testing::TestStreamOptions options;
    options.seed = static_cast<uint32_t>(trial);
    options.lz77_method = trial % 4;
    options.repeat_percent = trial % 2 ? 60 : 0;
    options.force_prefix = trial % 5 == 0;
    options.stream_index = trial % 3;
    options.max_residual = trial % 6 == 0 ? 5000 : 40;
    ExpectRoundTrip({{17, 11}, {17, 11}, {5, 30}, {17, 11}, {1, 1}, {40, 3}}, header, tree, options);
  }
}

TEST(ModularDecodeTest, ShortcutTreesRoundTrip) {
  struct Case {
    const char* why;
    MaTree tree;
  };
  using testing::LeafNode;
  using testing::SplitNode;
  const Case cases[] = {
      {"single zero leaf", {LeafNode(0, 0, 3, 2)}},
      {"single gradient leaf", {LeafNode(0, 5)}},
      {"single weighted leaf", {LeafNode(0, 6)}},
      {"gradient lookup", {SplitNode(9, 3, 1), SplitNode(9, 10, 3), SplitNode(9, -4, 5), LeafNode(0, 5), LeafNode(1, 5), LeafNode(2, 5), LeafNode(3, 5)}},
      {"gradient split beyond the table", {SplitNode(9, 9000, 1), LeafNode(0, 5), LeafNode(1, 5)}},
      {"weighted lookup", {SplitNode(15, 0, 1), SplitNode(15, 40, 3), LeafNode(0, 6), LeafNode(1, 6), LeafNode(2, 6)}},
      // Channel 0 takes the single-leaf gradient path, the others the
      // general path: LZ77 runs cross from one into the next.
      {"gradient channel then general channels", {SplitNode(0, 0, 1), LeafNode(0, 2, 0, 1), LeafNode(1, 5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (int variant = 0; variant < 4; ++variant) {
      testing::TestStreamOptions options;
      options.seed = static_cast<uint32_t>(variant);
      options.lz77_method = variant % 2 ? 1 : 2;  // Runs of the previous value, or matches.
      options.repeat_percent = 70;
      options.force_prefix = variant >= 2;
      options.max_residual = 30;
      ExpectRoundTrip({{20, 9}, {20, 9}, {7, 13}}, ModularGroupHeader(), c.tree, options);
    }
  }
}

// Single gradient leaves over prefix codes, in channels large enough to read
// their residuals through a table of whole codes: small residuals (nearly
// all whole), mid-sized ones (codes and raw bits past the table's window)
// and ones beyond the table's 24 bits, a code of one symbol (no bits at
// all), without LZ77, with runs of the previous value (which the loop gives
// out itself, across channels too) and with matches (which the table path
// leaves to the reader).
TEST(ModularDecodeTest, GradientChannelsReadThroughTheResidualTable) {
  const std::vector<std::pair<size_t, size_t>> sizes = {{80, 60}, {70, 70}, {3, 5}, {90, 50}};
  const MaTree tree = {testing::LeafNode(0, 5)};
  for (uint32_t max_residual : {0u, 30u, 3000u, 1u << 28}) {
    for (int lz77_method : {0, 1, 2}) {
      SCOPED_TRACE(::testing::Message() << "residuals to " << max_residual << ", LZ77 method "
                                        << lz77_method);
      testing::TestStreamOptions options;
      options.seed = max_residual + static_cast<uint32_t>(lz77_method);
      options.force_prefix = true;
      options.lz77_method = lz77_method;
      options.repeat_percent = lz77_method == 0 ? 0 : 60;
      options.max_residual = max_residual;
      ExpectRoundTrip(sizes, ModularGroupHeader(), tree, options);
    }
  }
}

// Trees over the differences and the weighted predictor's error with
// gradient and weighted leaves, with the default predictor parameters: the
// shape whose interior samples decode a whole run at a time, with the
// reader's state in locals. Channels several runs wide, trees whose leaf
// masks take one, two and four words, ANS and prefix codes.
TEST(ModularDecodeTest, DifferenceTreesRoundTripThroughTheRunPath) {
  std::mt19937 rng(41);
  for (size_t max_splits : {6, 90, 200}) {
    for (int trial = 0; trial < 4; ++trial) {
      SCOPED_TRACE(::testing::Message() << max_splits << " splits, trial " << trial);
      testing::RandomTreeOptions tree_options;
      tree_options.max_splits = max_splits;
      tree_options.properties = {2, 9, 10, 11, 12, 15};
      tree_options.predictors = {5, 6};
      tree_options.plain_leaves = trial % 2 == 0;
      tree_options.split_lo = -60;
      tree_options.split_hi = 60;
      const MaTree tree = testing::RandomMaTree(tree_options, &rng);
      testing::TestStreamOptions options;
      options.seed = static_cast<uint32_t>(trial + max_splits);
      options.force_prefix = trial >= 2;
      options.max_residual = trial == 1 ? 3000 : 25;
      const std::vector<std::pair<size_t, size_t>> sizes = {{150, 6}, {70, 5}, {131, 4}};
      ExpectRoundTrip(sizes, ModularGroupHeader(), tree, options);
      // The run path is the one taken, with the leaf finder's flat table
      // where it fits and with its masks.
      const ModularImage shape = MakeImage(sizes);
      testing::TestStream stream;
      ASSERT_TRUE(testing::MakeModularStream(shape, ModularGroupHeader(), tree, options, &stream));
      for (bool flat_tables : {true, false}) {
        ModularImage image = MakeImage(sizes);
        BitReader reader(stream.bytes.data(), stream.bytes.size());
        ChannelPath path = ChannelPath::kGeneral;
        ChannelDecodeOptions decode_options;
        decode_options.path_taken = &path;
        decode_options.flat_tables = flat_tables;
        ModularGroupHeader header;
        ASSERT_TRUE(DecodeModularImage(&reader, &image, &header, 0, ModularChannelLimits(), false,
                                       ModularGlobalCode(), false, decode_options)
                        .ok());
        (void)reader.Close();
        EXPECT_TRUE(testing::SameSamples(image, stream.decoded));
        if (tree.size() > 1) {
          EXPECT_EQ(path, ChannelPath::kDifferencesWeighted);
        }
      }
    }
  }
}

TEST(ModularDecodeTest, SingleValueStreamConsumesNoResidualBits) {
  // Every residual is 0: a one-symbol ANS histogram needs no bits per sample.
  MaTree tree(1);
  tree[0].offset = 9;
  testing::TestStreamOptions options;
  options.max_residual = 0;
  const ModularImage shape = MakeImage({{64, 64}});
  testing::TestStream stream;
  ASSERT_TRUE(testing::MakeModularStream(shape, ModularGroupHeader(), tree, options, &stream));
  EXPECT_LT(stream.bytes.size(), 64u);
  ModularImage image = MakeImage({{64, 64}});
  ASSERT_EQ(Decode(stream.bytes, &image, true, false, false, options), STATUS_OK);
  EXPECT_EQ(image.channels[0].Row(63)[63], 9);
}

TEST(ModularDecodeTest, TransformsAreUndone) {
  std::mt19937 rng(77);
  testing::RandomTreeOptions tree_options;
  tree_options.max_splits = 6;
  struct Case {
    const char* why;
    std::vector<ModularTransform> transforms;
  };
  ModularTransform rct = ModularTransform::Construct(ModularTransformKind::kRct);
  rct.rct_type = 29;
  ModularTransform squeeze = ModularTransform::Construct(ModularTransformKind::kSqueeze);
  ModularTransform palette = ModularTransform::Construct(ModularTransformKind::kPalette);
  palette.begin_c = 0;
  palette.num_c = 3;
  palette.nb_colors = 5;
  palette.nb_deltas = 2;
  palette.predictor = 6;
  ModularTransform custom = ModularTransform::Construct(ModularTransformKind::kSqueeze);
  custom.steps = {SqueezeStep(false, true, 1, 2), SqueezeStep(true, false, 0, 1)};
  const Case cases[] = {
      {"colour transform", {rct}},
      {"default squeeze", {squeeze}},
      {"custom squeeze", {custom}},
      {"palette with deltas", {palette}},
      {"colour transform then palette", {rct, palette}},
      {"colour transform then squeeze", {rct, squeeze}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ModularGroupHeader header;
    header.transforms = c.transforms;
    testing::TestStreamOptions options;
    options.lz77_method = 2;
    options.repeat_percent = 30;
    ExpectRoundTrip(kThree, header, testing::RandomMaTree(tree_options, &rng), options);
  }
}

TEST(ModularDecodeTest, AFailingInverseStaysInTheListAndIsTheResult) {
  // Undone last first: the valid colour transform goes, the one with a
  // permutation beyond the six that exist fails and stays.
  ModularTransform valid = ModularTransform::Construct(ModularTransformKind::kRct);
  ModularTransform invalid = ModularTransform::Construct(ModularTransformKind::kRct);
  invalid.rct_type = 6 * 7;
  ModularImage image = MakeImage(kThree);
  image.transforms = {invalid, valid};
  EXPECT_EQ(UndoModularTransforms(&image, WeightedPredictorHeader(), nullptr), STATUS_ERROR);
  ASSERT_EQ(image.transforms.size(), 1u);
  EXPECT_EQ(image.transforms[0].rct_type, 6u * 7);
}

TEST(ModularDecodeTest, TruncatedStreams) {
  MaTree tree(1);
  tree[0].predictor = 5;
  testing::TestStreamOptions options;
  options.max_residual = 1000;
  ModularGroupHeader header;
  header.transforms = {ModularTransform::Construct(ModularTransformKind::kRct)};
  const ModularImage shape = MakeImage(kThree);
  testing::TestStream stream;
  ASSERT_TRUE(testing::MakeModularStream(shape, header, tree, options, &stream));
  std::vector<uint8_t> half(stream.bytes.begin(), stream.bytes.begin() + stream.bytes.size() / 2);
  {
    // With truncation allowed: input exhausted, and the transforms undone.
    ModularImage image = MakeImage(kThree);
    EXPECT_EQ(Decode(half, &image, true, true, false, options), STATUS_INPUT_EXHAUSTED);
    EXPECT_EQ(image.channels.size(), 3u);
    EXPECT_TRUE(image.transforms.empty());
  }
  {
    // Without: an error, and the channels not decoded hold zeros.
    ModularImage image = MakeImage(kThree);
    for (ModularChannel& channel : image.channels) {
      for (size_t y = 0; y < channel.h; ++y) std::fill(channel.Row(y), channel.Row(y) + channel.w, 0x55);
    }
    EXPECT_EQ(Decode(half, &image, false, false, false, options), STATUS_ERROR);
    EXPECT_EQ(image.channels[2].Row(10)[16], 0);
  }
  {
    // Every prefix of the stream fails cleanly, with or without truncation
    // (a header or code cut short reports exhausted input either way).
    for (size_t n = 0; n < stream.bytes.size(); ++n) {
      std::vector<uint8_t> prefix(stream.bytes.begin(), stream.bytes.begin() + n);
      for (bool allow : {false, true}) {
        ModularImage image = MakeImage(kThree);
        const Status status = Decode(prefix, &image, true, allow, false, options);
        EXPECT_NE(status, STATUS_OK) << n;
      }
    }
  }
}

TEST(ModularDecodeTest, ChannelsAboveTheSizeLimitAreLeft) {
  MaTree tree(1);
  tree[0].predictor = 1;
  testing::TestStreamOptions options;
  options.limits.max_chan_size = 16;
  // Channel 1 is wider than 16: only channel 0 is decoded, channel 2 is left too.
  const std::vector<std::pair<size_t, size_t>> sizes = {{16, 4}, {17, 4}, {3, 3}};
  const ModularImage shape = MakeImage(sizes);
  testing::TestStream stream;
  ASSERT_TRUE(testing::MakeModularStream(shape, ModularGroupHeader(), tree, options, &stream));
  ModularImage image = MakeImage(sizes);
  for (size_t y = 0; y < 3; ++y) std::fill(image.channels[2].Row(y), image.channels[2].Row(y) + 3, 0x55);
  ASSERT_EQ(Decode(stream.bytes, &image, true, false, false, options), STATUS_OK);
  EXPECT_TRUE(testing::SameSamples(image, [&] {
    ModularImage expected = MakeImage(sizes);
    for (size_t y = 0; y < 4; ++y) {
      std::copy(stream.undone.channels[0].Row(y), stream.undone.channels[0].Row(y) + 16,
                expected.channels[0].Row(y));
      std::copy(image.channels[1].Row(y), image.channels[1].Row(y) + 17, expected.channels[1].Row(y));
    }
    for (size_t y = 0; y < 3; ++y) std::fill(expected.channels[2].Row(y), expected.channels[2].Row(y) + 3, 0x55);
    return expected;
  }()));
}

TEST(ModularDecodeTest, MalformedStreams) {
  testing::TestStreamOptions options;
  MaTree tree(1);
  {
    // A stream that asks for the global tree when there is none.
    ModularGroupHeader header;
    header.use_global_tree = true;
    const std::vector<uint8_t> bytes = HeaderOnly(header);
    ModularImage image = MakeImage(kThree);
    EXPECT_EQ(Decode(bytes, &image, true, false, false, options), STATUS_ERROR);
  }
  {
    // A colour transform over channels that do not exist.
    ModularGroupHeader header;
    ModularTransform rct = ModularTransform::Construct(ModularTransformKind::kRct);
    rct.begin_c = 1;
    header.transforms = {rct};
    const std::vector<uint8_t> bytes = HeaderOnly(header);
    ModularImage image = MakeImage(kThree);
    EXPECT_EQ(Decode(bytes, &image, true, false, false, options), STATUS_ERROR);
  }
  {
    // Transform kind 3: bits "0" (no global tree), "1" (default weights),
    // U32 selector 1 (one transform), then kind selector 3.
    const std::vector<uint8_t> bytes = {0x02 | 0x04 | 0x30, 0, 0, 0};
    ModularImage image = MakeImage(kThree);
    EXPECT_EQ(Decode(bytes, &image, true, false, false, options), STATUS_ERROR);
  }
  {
    // A tree larger than the node limit: 1024 + 2 samples allow 1026 nodes.
    std::mt19937 rng(1);
    testing::RandomTreeOptions big;
    big.max_splits = 1100;
    MaTree large;
    while (large.size() <= 1030) large = testing::RandomMaTree(big, &rng);
    const ModularImage shape = MakeImage({{1, 2}});
    testing::TestStream stream;
    ASSERT_TRUE(testing::MakeModularStream(shape, ModularGroupHeader(), large, options, &stream));
    ModularImage image = MakeImage({{1, 2}});
    EXPECT_EQ(Decode(stream.bytes, &image, true, false, false, options), STATUS_ERROR);
    // With more samples the same tree is accepted.
    const ModularImage bigger_shape = MakeImage({{40, 40}});
    ASSERT_TRUE(testing::MakeModularStream(bigger_shape, ModularGroupHeader(), large, options, &stream));
    ModularImage bigger = MakeImage({{40, 40}});
    EXPECT_EQ(Decode(stream.bytes, &bigger, true, false, false, options), STATUS_OK);
  }
}

TEST(ModularDecodeTest, GlobalTreeIsUsed) {
  // A stream with use_global_tree: the tree and code come from the caller.
  std::mt19937 rng(9);
  testing::RandomTreeOptions tree_options;
  const MaTree tree = testing::RandomMaTree(tree_options, &rng);
  testing::TestStreamOptions options;
  options.stream_index = 5;
  const ModularImage shape = MakeImage(kThree);
  testing::TestStream local;
  ASSERT_TRUE(testing::MakeModularStream(shape, ModularGroupHeader(), tree, options, &local));
  // Read the local stream's tree and code as if they were the frame's.
  BitReader reader(local.bytes.data(), local.bytes.size());
  ModularGroupHeader header;
  ASSERT_EQ(ReadBundle(&reader, &header), STATUS_OK);
  MaTree global_tree;
  ASSERT_EQ(DecodeMaTree(Heap(), &reader, &global_tree, 1 << 20), STATUS_OK);
  EXPECT_EQ(global_tree.size(), tree.size());
  EntropyCodeSet code;
  ContextMap context_map;
  ASSERT_EQ(ReadEntropyCodeSet(Heap(), &reader, (global_tree.size() + 1) / 2, &code, &context_map),
            STATUS_OK);
  // The stream itself: a header with use_global_tree, then the symbols.
  BitWriter writer(Heap());
  ModularGroupHeader global_header;
  global_header.use_global_tree = true;
  ASSERT_TRUE(WriteBundle(&global_header, &writer, 0, nullptr).ok());
  // The symbols of the local stream follow its code: copy them from there.
  const uint64_t symbols_at = reader.TotalBitsConsumed();
  BitReader copy(local.bytes.data(), local.bytes.size());
  copy.SkipBits(symbols_at);
  ASSERT_TRUE(writer
                  .WriteBounded(local.bytes.size() * 8, 0, nullptr,
                                [&]() -> Status {
                                  while (copy.TotalBitsConsumed() < local.bytes.size() * 8) {
                                    const size_t n = std::min<uint64_t>(
                                        32, local.bytes.size() * 8 - copy.TotalBitsConsumed());
                                    writer.Write(n, copy.ReadBits(n));
                                  }
                                  return STATUS_OK;
                                })
                  .ok());
  ASSERT_TRUE(writer.ZeroPadToByte(0, nullptr).ok());
  (void)reader.Close();
  (void)copy.Close();
  std::vector<uint8_t> bytes(writer.data(), writer.data() + writer.WrittenBytes());
  ModularImage image = MakeImage(kThree);
  ModularGlobalCode global{&global_tree, &code, &context_map};
  ASSERT_EQ(Decode(bytes, &image, true, false, false, options, global), STATUS_OK);
  EXPECT_TRUE(testing::SameSamples(image, local.undone));
}

// Tree tokens written as they stand (possibly invalid), then DecodeMaTree.
Status DecodeTreeTokens(const std::vector<Token>& tokens, bool force_prefix, MaTree* tree) {
  BitWriter writer(Heap());
  testing::TestStreamOptions options;
  options.force_prefix = force_prefix;
  if (!testing::WriteCode(6, tokens, options, 0, &writer)) return STATUS_ERROR;
  EXPECT_TRUE(writer.ZeroPadToByte(0, nullptr).ok());
  BitReader reader(writer.data(), writer.WrittenBytes());
  const Status status = DecodeMaTree(Heap(), &reader, tree, 1 << 20);
  (void)reader.Close();
  return status;
}

TEST(ModularDecodeTest, TreeFieldLimits) {
  // Leaf tokens: property symbol 0, predictor, packed offset, exponent, mantissa.
  auto leaf = [](uint32_t predictor, uint32_t offset, uint32_t e, uint32_t m) {
    return std::vector<Token>{Token(1, 0), Token(2, predictor), Token(3, offset), Token(4, e),
                              Token(5, m)};
  };
  struct Case {
    const char* why;
    std::vector<Token> tokens;
    bool ok;
    uint32_t multiplier;
  };
  const Case cases[] = {
      {"one leaf", leaf(5, 3, 0, 0), true, 1},
      {"exponent 30, mantissa 0: 2^30", leaf(0, 0, 30, 0), true, 1u << 30},
      {"exponent 30, mantissa 1: (2^31 >> 30) - 1 = 1 is too large", leaf(0, 0, 30, 1), false, 0},
      {"exponent 31", leaf(0, 0, 31, 0), false, 0},
      {"exponent 0, largest mantissa 2^31 - 2", leaf(0, 0, 0, 0x7FFFFFFE), true, 0x7FFFFFFF},
      {"exponent 0, mantissa 2^31 - 1", leaf(0, 0, 0, 0x7FFFFFFF), false, 0},
      {"predictor 14", leaf(14, 0, 0, 0), false, 0},
  };
  for (const Case& c : cases) {
    for (bool prefix : {false, true}) {
      MaTree tree;
      const Status status = DecodeTreeTokens(c.tokens, prefix, &tree);
      EXPECT_EQ(status.ok(), c.ok) << c.why;
      if (c.ok && status.ok()) {
        ASSERT_EQ(tree.size(), 1u) << c.why;
        EXPECT_EQ(tree[0].multiplier, c.multiplier) << c.why;
      }
    }
  }
  // One leaf's offset token 3 unpacks to -2.
  MaTree tree;
  ASSERT_EQ(DecodeTreeTokens(leaf(5, 3, 0, 0), false, &tree), STATUS_OK);
  EXPECT_EQ(tree[0].offset, -2);
  EXPECT_EQ(tree[0].predictor, 5u);
  // A split on property 255 (symbol 256) is read; symbol 257 fails.
  std::vector<Token> split = {Token(1, 256), Token(0, 0)};
  for (int i = 0; i < 2; ++i) {
    const std::vector<Token> l = leaf(1, 0, 0, 0);
    split.insert(split.end(), l.begin(), l.end());
  }
  EXPECT_EQ(DecodeTreeTokens(split, true, &tree), STATUS_OK);
  EXPECT_EQ(tree[0].property, 255);
  split[0] = Token(1, 257);
  EXPECT_EQ(DecodeTreeTokens(split, true, &tree), STATUS_ERROR);
  // A property code of one symbol above 0 (ANS) could only give splits.
  const std::vector<Token> only_splits = {Token(1, 1), Token(0, 0), Token(1, 1), Token(0, 2)};
  EXPECT_EQ(DecodeTreeTokens(only_splits, false, &tree), STATUS_ERROR);
}

TEST(ModularDecodeTest, StreamIndices) {
  struct Case {
    ModularStreamNumber number;
    uint32_t expected;
  };
  // Three DC groups, ten groups.
  const Case cases[] = {
      {{ModularStreamKind::kGlobal, 0, 0, 0}, 0},
      {{ModularStreamKind::kVarDctDc, 2, 0, 0}, 3},
      {{ModularStreamKind::kModularDc, 1, 0, 0}, 5},
      {{ModularStreamKind::kAcMetadata, 0, 0, 0}, 7},
      {{ModularStreamKind::kQuantTable, 0, 0, 4}, 14},
      {{ModularStreamKind::kModularAc, 4, 2, 0}, 1 + 9 + 17 + 20 + 4},
  };
  for (const Case& c : cases) EXPECT_EQ(ModularStreamIndex(c.number, 3, 10), c.expected);
}

TEST(ModularDecodeTest, GroupChannelShifts) {
  ModularImage image = MakeImage({{300, 300}, {10, 10}});
  ModularChannelLimits limits;
  limits.group_dim = 256;
  image.channels[1].hshift = 8;  // 256 >> 8 = 1: fine.
  EXPECT_EQ(CheckGroupChannelShifts(image, limits), STATUS_OK);
  image.channels[1].hshift = 9;  // 256 >> 9 = 0.
  EXPECT_EQ(CheckGroupChannelShifts(image, limits), STATUS_ERROR);
  image.channels[1].vshift = 9;  // Now a DC channel: (256 × 8) >> 9 = 4.
  EXPECT_EQ(CheckGroupChannelShifts(image, limits), STATUS_OK);
  image.channels[0].w = 100;  // No channel above the group size: nothing checked.
  image.channels[0].h = 100;
  image.channels[1].vshift = 0;
  EXPECT_EQ(CheckGroupChannelShifts(image, limits), STATUS_OK);
}

}  // namespace
}  // namespace vog
