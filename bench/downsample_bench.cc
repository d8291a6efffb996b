// SPDX-License-Identifier: BSD-3-Clause
// Time of the two 2× downsamplers of VarDCT frames on an 8-megapixel XYB
// image (3840 × 2160), in megapixels of input per second. Both run on the
// calling thread.
#include <stdint.h>

#include <benchmark/benchmark.h>

#include "core/allocator.h"
#include "core/image_plane.h"
#include "encode_lossy/downsample.h"

namespace vog {
namespace {

constexpr size_t kWidth = 3840;
constexpr size_t kHeight = 2160;

// range(0): 0 sharper, 1 iterative.
void BM_Downsample2x(benchmark::State& state) {
  VogMemoryManager memory;
  (void)InitMemoryManager(&memory, nullptr);
  const bool iterative = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    auto made = CreateThreePlaneImage(&memory, kWidth, kHeight);
    if (!made.ok()) {
      state.SkipWithError("image");
      return;
    }
    ThreePlaneImage image = std::move(made).value();
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < kHeight; ++y) {
        float* row = image.Row<float>(c, y);
        for (size_t x = 0; x < kWidth; ++x) {
          row[x] = 0.5f * static_cast<float>(((x * (c + 1) + y * 7) & 255)) / 255;
        }
      }
    }
    state.ResumeTiming();
    if (!(iterative ? IterativeDownsample2x(&image) : SharperDownsample2x(&image)).ok()) {
      state.SkipWithError("downsampling");
      return;
    }
    benchmark::DoNotOptimize(image.Row<float>(0, 0));
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kWidth * kHeight) * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Downsample2x)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vog
