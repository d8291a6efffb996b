// Inverse DCT throughput per block size.
#include <benchmark/benchmark.h>

#include <vector>

#include "decode/dct.h"

namespace vog {
namespace {

void BM_InverseDct2D(benchmark::State& state) {
  const size_t rows = static_cast<size_t>(state.range(0));
  const size_t columns = static_cast<size_t>(state.range(1));
  std::vector<float> coefficients(rows * columns), work(rows * columns), pixels(rows * columns);
  for (size_t i = 0; i < coefficients.size(); ++i) coefficients[i] = 0.001f * (i % 97);
  std::vector<float> scratch(DctScratchFloats(rows, columns));
  for (auto _ : state) {
    work = coefficients;  // the transform overwrites its input
    InverseDct2D(rows, columns, work.data(), {columns, pixels.data()}, scratch.data());
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows * columns));
  state.SetLabel("pixels");
}
BENCHMARK(BM_InverseDct2D)
    ->Args({4, 4})
    ->Args({4, 8})
    ->Args({8, 8})
    ->Args({16, 8})
    ->Args({16, 16})
    ->Args({32, 32})
    ->Args({64, 64})
    ->Args({128, 128})
    ->Args({256, 256});

}  // namespace
}  // namespace vog
