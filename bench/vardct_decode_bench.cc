// SPDX-License-Identifier: BSD-3-Clause
// Throughput of VarDCT frame decoding on a synthetic 4096 × 2048 frame (8.4
// megapixels, every transform type, 256-pixel groups): the DC and AC
// metadata, the AC groups' coefficients, varblock reconstruction and the
// render pipeline into an image pack, on 1 and 8 threads; with one pass
// (no coefficient storage) and two passes (16-bit coefficient storage).
#include <stdint.h>

#include <benchmark/benchmark.h>

#include "bench/frame_decode_loop.h"
#include "testing/vardct_test_frame.h"

namespace vog {
namespace {

constexpr uint32_t kWidth = 4096;
constexpr uint32_t kHeight = 2048;

struct Input {
  explicit Input(uint32_t passes) {
    (void)metadata.size.Set(kWidth, kHeight);
    metadata.image_metadata.xyb_encoded = false;
    FrameHeader header(&metadata);
    header.encoding = FrameEncoding::kVarDct;
    header.colour_transform = ColourTransform::kNone;
    header.flags = kFrameFlagSkipAdaptiveLfSmoothing;
    header.restoration_filter.gab = false;
    header.restoration_filter.epf_iters = 0;
    header.passes.num_passes = passes;
    if (passes == 2) {
      header.passes.shift[0] = 2;
      header.passes.shift[1] = 0;
    }
    testing::VarDctTestOptions options;
    ok = testing::MakeVarDctTestFrame(header, options, &frame);
  }
  CodestreamMetadata metadata;
  testing::VarDctTestFrame frame;
  bool ok = false;
};

void BM_DecodeVarDctFrame(benchmark::State& state) {
  static Input inputs[2] = {Input(1), Input(2)};
  const size_t threads = static_cast<size_t>(state.range(0));
  Input& input = inputs[state.range(1) == 2 ? 1 : 0];
  if (!input.ok) {
    state.SkipWithError("could not write the test frame");
    return;
  }
  bench::DecodeFrameEachIteration(state, threads, input.frame.bytes.data(),
                                  input.frame.bytes.size(), &input.metadata,
                                  uint64_t{kWidth} * kHeight, [&](DecoderPassState* pass) {
                                    const ColourEncoding& own =
                                        input.metadata.image_metadata.colour_encoding;
                                    pass->output_colour.own_encoding = own;
                                    pass->output_colour.output_encoding = own;
                                  });
}
BENCHMARK(BM_DecodeVarDctFrame)
    ->ArgNames({"threads", "passes"})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Args({1, 2})
    ->Args({8, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vog

BENCHMARK_MAIN();
