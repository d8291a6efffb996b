// Megapixels per second of modular stream decoding for an 8-bit,
// three-channel image: a gradient-only tree (lookup-table path), the weighted
// predictor, and a mixed tree through the general path.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/bit_reader.h"
#include "decode/modular_decode.h"
#include "testing/modular_test_image.h"
#include "testing/modular_test_stream.h"

namespace vog {
namespace {

constexpr size_t kSize = 512;

ModularImage MakeImage() {
  auto image = ModularImage::Construct(testing::Heap(), kSize, kSize, 8, 3);
  return std::move(image).value();
}

MaTreeNode Split(int16_t property, int32_t value, uint32_t lchild) {
  MaTreeNode node;
  node.property = property;
  node.splitval = value;
  node.lchild = lchild;
  node.rchild = lchild + 1;
  return node;
}

MaTreeNode Leaf(uint32_t context, uint32_t predictor) {
  MaTreeNode node;
  node.lchild = context;
  node.predictor = predictor;
  return node;
}

enum class Kind { kGradientLookup, kWeighted, kGeneral };

MaTree TreeFor(Kind kind) {
  switch (kind) {
    case Kind::kGradientLookup:
      return {Split(9, 0, 1),     Split(9, 16, 3),   Split(9, -16, 5), Leaf(0, 5),
              Leaf(1, 5),         Leaf(2, 5),        Leaf(3, 5)};
    case Kind::kWeighted:
      return {Split(15, 4, 1), Split(15, 40, 3), Split(15, -4, 5), Leaf(0, 6),
              Leaf(1, 6),      Leaf(2, 6),       Leaf(3, 6)};
    case Kind::kGeneral:
    default:
      // Splits on the channel, the row and the neighbourhood, mixed predictors.
      return {Split(0, 0, 1),  Split(6, 100, 3), Split(13, 0, 5), Split(2, 200, 7),
              Leaf(0, 1),      Leaf(1, 4),       Leaf(2, 6),      Leaf(3, 5),
              Leaf(4, 2)};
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
  decode_options.force_general_path = kind == Kind::kGeneral;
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
    ->ArgNames({"path"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vog
