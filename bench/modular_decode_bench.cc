// SPDX-License-Identifier: BSD-3-Clause
// Megapixels per second of modular stream decoding for an 8-bit,
// three-channel image: a gradient-only tree (lookup-table path), the weighted
// predictor, a mixed tree through the row-form general path and through
// the per-sample form that tests compare it with, and trees over the
// differences and the weighted predictor's error with gradient and weighted
// leaves (the shape of the default effort's trees on photos): a small one,
// and ones of about 100 and 200 leaves, as photos have.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/bit_reader.h"
#include "decode/modular_decode.h"
#include "testing/modular_test_image.h"
#include "testing/modular_test_stream.h"
#include "testing/random_ma_tree.h"

namespace vog {
namespace {

constexpr size_t kSize = 512;

ModularImage MakeImage() {
  auto image = ModularImage::Construct(testing::Heap(), kSize, kSize, 8, 3);
  return std::move(image).value();
}

using testing::LeafNode;
using testing::SplitNode;

enum class Kind {
  kGradientLookup,
  kWeighted,
  kGeneral,
  kGeneralPerSample,
  kDifferencesWeighted,
  kDifferences100Leaves,
  kDifferences200Leaves,
};

// Splits on the differences with values in -3..3 and on the largest error
// in -255..255, gradient and weighted leaves, drawn with a fixed seed until
// the tree has about `leaves` leaves.
MaTree PhotoLikeTree(size_t leaves) {
  std::mt19937 rng(static_cast<uint32_t>(leaves));
  testing::RandomTreeOptions options;
  options.max_splits = leaves - 1;
  options.properties = {9, 10, 11, 12, 15, 15, 15};
  options.predictors = {5, 6};
  options.plain_leaves = true;
  options.split_lo = -3;
  options.split_hi = 3;
  MaTree best;
  for (int attempt = 0; attempt < 50; ++attempt) {
    MaTree tree = testing::RandomMaTree(options, &rng);
    // Property 15 splits take the wider range.
    for (MaTreeNode& node : tree) {
      if (node.property == 15) node.splitval *= 60;
    }
    if (tree.size() > best.size()) best = std::move(tree);
    if (best.size() + 1 >= 2 * leaves * 9 / 10) break;
  }
  return best;
}

MaTree TreeFor(Kind kind) {
  switch (kind) {
    case Kind::kGradientLookup:
      return {SplitNode(9, 0, 1),     SplitNode(9, 16, 3),   SplitNode(9, -16, 5), LeafNode(0, 5),
              LeafNode(1, 5),         LeafNode(2, 5),        LeafNode(3, 5)};
    case Kind::kWeighted:
      return {SplitNode(15, 4, 1), SplitNode(15, 40, 3), SplitNode(15, -4, 5), LeafNode(0, 6),
              LeafNode(1, 6),      LeafNode(2, 6),       LeafNode(3, 6)};
    case Kind::kDifferencesWeighted:
      return {SplitNode(15, 30, 1), SplitNode(9, 0, 3),   SplitNode(10, -8, 5), LeafNode(0, 6),
              LeafNode(1, 5),       LeafNode(2, 5),       LeafNode(3, 6)};
    case Kind::kDifferences100Leaves:
      return PhotoLikeTree(100);
    case Kind::kDifferences200Leaves:
      return PhotoLikeTree(200);
    case Kind::kGeneral:
    case Kind::kGeneralPerSample:
    default:
      // Splits on the channel, the row and the neighbourhood, mixed predictors.
      return {SplitNode(0, 0, 1),  SplitNode(6, 100, 3), SplitNode(13, 0, 5), SplitNode(2, 200, 7),
              LeafNode(0, 1),      LeafNode(1, 4),       LeafNode(2, 6),      LeafNode(3, 5),
              LeafNode(4, 2)};
  }
}

void BM_ModularDecode(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const ModularImage shape = MakeImage();
  testing::TestStreamOptions options;
  options.max_residual = 12;
  options.repeat_percent = 20;
  testing::TestStream stream;
  if (!testing::MakeModularStream(shape, ModularGroupHeader(), TreeFor(kind), options, &stream)) {
    state.SkipWithError("stream not written");
    return;
  }
  ChannelDecodeOptions decode_options;
  decode_options.force_general_path = kind == Kind::kGeneralPerSample;
  for (auto _ : state) {
    ModularImage image = MakeImage();
    BitReader reader(stream.bytes.data(), stream.bytes.size());
    ModularGroupHeader header;
    const Status status = DecodeModularImage(&reader, &image, &header, 0, ModularChannelLimits(),
                                             true, ModularGlobalCode(), false, decode_options);
    reader.Close().IgnoreError();
    if (!status.ok()) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(image.channels[0].Row(0)[0]);
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kSize * kSize) * state.iterations() / 1e6,
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ModularDecode)
    ->Arg(static_cast<int>(Kind::kGradientLookup))
    ->Arg(static_cast<int>(Kind::kWeighted))
    ->Arg(static_cast<int>(Kind::kGeneral))
    ->Arg(static_cast<int>(Kind::kGeneralPerSample))
    ->Arg(static_cast<int>(Kind::kDifferencesWeighted))
    ->Arg(static_cast<int>(Kind::kDifferences100Leaves))
    ->Arg(static_cast<int>(Kind::kDifferences200Leaves))
    ->ArgNames({"path"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vog
