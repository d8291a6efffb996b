// SPDX-License-Identifier: BSD-3-Clause
// Throughput of the forward XYB conversion of an 8-megapixel frame
// (3840 × 2160) from linear and from sRGB-encoded samples, with and without
// the linear copy, on 1 and 8 threads.
#include <stdint.h>
#include <string.h>

#include <benchmark/benchmark.h>
#include <vog/thread_parallel_runner.h>

#include "core/allocator.h"
#include "core/colour_encoding.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "encode_lossy/linear_to_xyb.h"

namespace vog {
namespace {

constexpr size_t kWidth = 3840;
constexpr size_t kHeight = 2160;

struct Runner {
  explicit Runner(size_t threads) {
    (void)InitMemoryManager(&memory, nullptr);
    if (threads > 1) {
      object = VogThreadParallelRunnerCreate(nullptr, threads);
      handle = {VogThreadParallelRunner, object};
    }
  }
  ~Runner() {
    if (object != nullptr) VogThreadParallelRunnerDestroy(object);
  }
  VogMemoryManager memory;
  void* object = nullptr;
  ParallelRunnerHandle handle;
};

void Fill(const ThreePlaneImage& source, ThreePlaneImage* image) {
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < kHeight; ++y) {
      memcpy(image->Row<float>(c, y), source.Row<float>(c, y), kWidth * sizeof(float));
    }
  }
}

// range(0): threads; range(1): 0 linear input, 1 sRGB input, 2 sRGB input
// with the linear copy.
void BM_ConvertLinearToXyb(benchmark::State& state) {
  Runner runner(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  auto made_source = CreateThreePlaneImage(&runner.memory, kWidth, kHeight);
  auto made_image = CreateThreePlaneImage(&runner.memory, kWidth, kHeight);
  auto made_linear = CreateThreePlaneImage(&runner.memory, kWidth, kHeight);
  if (!made_source.ok() || !made_image.ok() || !made_linear.ok()) {
    state.SkipWithError("images");
    return;
  }
  ThreePlaneImage source = std::move(made_source).value();
  ThreePlaneImage image = std::move(made_image).value();
  ThreePlaneImage linear = std::move(made_linear).value();
  // Ramps in [0.05, 0.95], different per channel.
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < kHeight; ++y) {
      float* row = source.Row<float>(c, y);
      for (size_t x = 0; x < kWidth; ++x) {
        row[x] = 0.05f + 0.9f * static_cast<float>(((x * (c + 1) + y * 3) & 1023)) / 1023;
      }
    }
  }
  // Touch every page before timing: a first touch costs more than the
  // conversion of its samples.
  Fill(source, &linear);
  const ColourEncoding& encoding =
      mode == 0 ? LinearColourEncodings(false) : SrgbColourEncodings(false);
  const VogCmsInterface cms = {};
  for (auto _ : state) {
    state.PauseTiming();
    Fill(source, &image);
    state.ResumeTiming();
    if (!ConvertLinearToXyb(encoding, nullptr, runner.handle, &image, cms,
                            mode == 2 ? &linear : nullptr, 255.0f)
             .ok()) {
      state.SkipWithError("conversion");
      return;
    }
    benchmark::DoNotOptimize(image.Row<float>(1, 0));
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kWidth * kHeight) * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ConvertLinearToXyb)
    ->ArgsProduct({{1, 8}, {0, 1, 2}})
    ->ArgNames({"threads", "input"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vog
