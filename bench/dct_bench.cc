// SPDX-License-Identifier: BSD-3-Clause
// Forward and inverse DCT throughput per block size.
#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "decode/dct.h"

namespace vog {
namespace {

// Times one two-dimensional transform per iteration in each direction, over the list of sizes that
// Shapes registers for both. Buffers and scratch space are sized from the rows and columns before
// the timed loop. The inverse restores its coefficients in every iteration, and that copy is part
// of its time, while the forward passes the same pixels again without a copy. Items are pixels, so
// rates for different sizes compare directly.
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
void BM_ForwardDct2D(benchmark::State& state) {
  const size_t rows = static_cast<size_t>(state.range(0));
  const size_t columns = static_cast<size_t>(state.range(1));
  std::vector<float> pixels(rows * columns), coefficients(rows * columns);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0.001f * (i % 97);
  std::vector<float> scratch(DctScratchFloats(rows, columns));
  for (auto _ : state) {
    ForwardDct2D(rows, columns, {columns, pixels.data()}, coefficients.data(), scratch.data());
    benchmark::DoNotOptimize(coefficients.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows * columns));
  state.SetLabel("pixels");
}

// Each pair is rows, then columns, the order in which the benchmarks read range(0) and range(1).
void Shapes(benchmark::internal::Benchmark* b) {
  // The first pair names its type because the bare braces after it give nothing to deduce the
  // element type from.
  for (const auto& shape : {std::pair<int64_t, int64_t>{4, 4}, {4, 8}, {8, 8}, {16, 8}, {8, 32},
                            {16, 16}, {32, 32}, {64, 64}, {128, 128}, {256, 256}}) {
    b->Args({shape.first, shape.second});
  }
}
BENCHMARK(BM_InverseDct2D)->Apply(Shapes);
BENCHMARK(BM_ForwardDct2D)->Apply(Shapes);

}  // namespace
}  // namespace vog
