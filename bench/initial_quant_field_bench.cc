// SPDX-License-Identifier: BSD-3-Clause
// The initial quant field of an 8-megapixel frame (3264 x 2448) at distance 1,
// inline on the calling thread and on a pool of 8 threads: megapixels per
// second of the whole call (masking tiles, block terms and the blur of the
// pixel mask). Picture: VOG_BENCH_IMAGE (an 8-bit binary PPM of at least
// that size, see initial_quant_field_bench.sh, which decodes a photo for
// it), cropped; without it a synthetic picture of sky, textured ground and
// hard-edged objects. quant_spread: largest over smallest block value.
// Each call allocates two frame-sized planes, whose first touch costs page
// faults; GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:
// glibc.malloc.trim_threshold=4000000000 keeps the freed memory for the next
// iteration and so times the computation alone.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>
#include <vog/thread_parallel_runner.h>

#include "bench/bench_pictures.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "encode_lossy/initial_quant_field.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

constexpr size_t kWidth = 3264, kHeight = 2448;

struct BenchFrame {
  size_t xsize = 0, ysize = 0;
  ThreePlaneImage image;
};

const BenchFrame& Frame() {
  static const BenchFrame* frame = [] {
    const char* path = getenv("VOG_BENCH_IMAGE");
    bench::Rgb rgb = path != nullptr && path[0] != 0 ? bench::ReadPpm(path) : bench::Rgb();
    if (rgb.xsize < kWidth || rgb.ysize < kHeight) rgb = bench::SyntheticPicture(kWidth, kHeight);
    auto* f = new BenchFrame;
    f->xsize = kWidth;
    f->ysize = kHeight;
    f->image = bench::WorkingImage(rgb, kWidth, kHeight);
    return f;
  }();
  return *frame;
}

void BM_InitialQuantField(benchmark::State& state) {
  const BenchFrame& f = Frame();
  const size_t threads = static_cast<size_t>(state.range(0));
  void* pool = threads > 1 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr;
  const ParallelRunnerHandle runner =
      pool != nullptr ? ParallelRunnerHandle{&VogThreadParallelRunner, pool} : ParallelRunnerHandle{};
  float spread = 0;
  for (auto _ : state) {
    ImagePlane masking, pixel_masking;
    ValueOrStatus<ImagePlane> field =
        InitialQuantField(testing::Heap(), f.image, {0, 0, f.xsize, f.ysize}, runner, 1.0f, 1.0f,
                          &masking, &pixel_masking);
    if (!field.ok()) {
      state.SkipWithError("quant field failed");
      break;
    }
    float lo = 1e30f, hi = 0;
    for (size_t y = 0; y < field.value().ysize(); ++y) {
      const float* row = field.value().Row<float>(y);
      for (size_t x = 0; x < field.value().xsize(); ++x) {
        lo = std::min(lo, row[x]);
        hi = std::max(hi, row[x]);
      }
    }
    spread = hi / lo;
  }
  if (pool != nullptr) VogThreadParallelRunnerDestroy(pool);
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * f.xsize * f.ysize / 1e6, benchmark::Counter::kIsRate);
  state.counters["quant_spread"] = spread;
  state.SetLabel(std::to_string(f.xsize) + "x" + std::to_string(f.ysize));
}
BENCHMARK(BM_InitialQuantField)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vog
