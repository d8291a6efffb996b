// Megapixels per second of modular stream decoding for an 8-bit,
// three-channel image: a gradient-only tree (lookup-table path), the weighted
// predictor, a mixed tree through the row-form general path and through
// the per-sample form that tests compare it with, and a tree over the
// differences and the weighted predictor's error with gradient and weighted
// leaves (the shape of the default effort's trees on photos).
#include <benchmark/benchmark.h>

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

enum class Kind { kGradientLookup, kWeighted, kGeneral, kGeneralPerSample, kDifferencesWeighted };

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
    ->ArgNames({"path"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vog
