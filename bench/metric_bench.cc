// SPDX-License-Identifier: BSD-3-Clause
// Megapixels per second of the perceptual metric's difference map and of the
// 5×5 convolutions on an 8-megapixel photo-like picture, on 1 and 8 threads.
#include <benchmark/benchmark.h>
#include <vog/thread_parallel_runner.h>

#include <memory>
#include <random>
#include <utility>

#include "core/allocator.h"
#include "core/image_ops.h"
#include "encode_lossy/convolve5x5.h"
#include "encode_lossy/metric_row_stripe.h"
#include "encode_lossy/metric_test_support.h"
#include "encode_lossy/perceptual_metric.h"

namespace vog {
namespace {

// Times the perceptual metric as a whole-picture map, as a row-by-row stripe and as set-up alone,
// and then two forms of 5×5 convolution. The benchmarks share one pair of pictures, fetched before
// their timing loops so that building it is never timed. Where a thread count is an argument, a
// pool is made for the run and passed on as a handle. Each run ends by turning its iteration count
// into a pixel rate, and a failing call skips the benchmark with an error.
constexpr size_t kWidth = 3264;
constexpr size_t kHeight = 2448;  // 7.99 megapixels

// One static instance, filled on the first call, so the pointer handed out stays valid across
// benchmarks.
const VogMemoryManager* Memory() {
  static VogMemoryManager memory = [] {
    VogMemoryManager m;
    (void)InitMemoryManager(&m, nullptr);
    return m;
  }();
  return &memory;
}

// The picture and a copy with faint noise, made once.
struct Pictures {
  ThreePlaneImage reference;
  ThreePlaneImage compared;
};

// The pair is allocated once and never deleted, so the returned reference holds until the process
// ends.
const Pictures& Photo() {
  static Pictures* pictures = [] {
    Pictures* p = new Pictures();
    p->reference = std::move(CreateThreePlaneImage(Memory(), kWidth, kHeight)).value();
    p->compared = std::move(CreateThreePlaneImage(Memory(), kWidth, kHeight)).value();
    testing::FillPhotoLike(&p->reference, 1);
    (void)CopyThreePlaneImage(p->reference, &p->compared);
    // The fixed seed repeats the noise from run to run. One generator serves the planes in order,
    // row by row, so reordering these loops changes the compared picture and with it the score
    // labels.
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> dist(-0.01f, 0.01f);
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < kHeight; ++y) {
        float* row = p->compared.Row<float>(c, y);
        for (size_t x = 0; x < kWidth; ++x) row[x] += dist(rng);
      }
    }
    return p;
  }();
  return *pictures;
}

// A pool of `threads` workers, or the calling thread alone for 1.
class Runner {
 public:
  explicit Runner(size_t threads)
      : opaque_(threads > 1 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr) {}
  ~Runner() {
    if (opaque_ != nullptr) VogThreadParallelRunnerDestroy(opaque_);
  }
  // The handle only borrows the pool, so the Runner has to outlive whatever uses it; the
  // benchmarks declare it before the metric, which is therefore destroyed first.
  ParallelRunnerHandle handle() const {
    return opaque_ == nullptr ? ParallelRunnerHandle()
                              : ParallelRunnerHandle{&VogThreadParallelRunner, opaque_};
  }

 private:
  void* opaque_;
};

// Call this after the timing loop, when iterations() is final. kIsRate divides the total by the
// elapsed time: 10 passes over 7,990,272 pixels give 79.9, which over 2 seconds reads as about 40
// MP/s.
void SetMegapixels(benchmark::State& state, size_t pixels) {
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(pixels) * static_cast<double>(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate);
}

void BM_MetricDiffMap(benchmark::State& state) {
  const Pictures& photo = Photo();
  const Runner runner(static_cast<size_t>(state.range(0)));
  // Created outside the loop, so the reference's set-up is left out of the time; BM_MetricCreate
  // measures that part.
  auto metric =
      PerceptualMetric::Create(Memory(), photo.reference, MetricParams(), runner.handle());
  if (!metric.ok()) return state.SkipWithError("metric creation failed");
  ImagePlane map = std::move(CreateFloatPlane(Memory(), kWidth, kHeight)).value();
  // The first call allocates the buffers that later calls reuse.
  if (!metric.value()->DiffMap(photo.compared, &map).ok())
    return state.SkipWithError("DiffMap failed");
  for (auto _ : state) {
    if (!metric.value()->DiffMap(photo.compared, &map).ok()) {
      return state.SkipWithError("DiffMap failed");
    }
    benchmark::DoNotOptimize(map.Row<float>(0));
  }
  state.SetLabel("score " + std::to_string(MaxDiffScore(map)));
  SetMegapixels(state, kWidth * kHeight);
}
// Process CPU time counts the pool's workers as well as the calling thread, while real time drives
// the rate, so the 8-thread run shows its speed-up.
BENCHMARK(BM_MetricDiffMap)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(5);

// The same map a row at a time on one thread, the reference measured again
// as the row-by-row metric does with every image.
void BM_MetricRowStripe(benchmark::State& state) {
  const Pictures& photo = Photo();
  double score = 0;
  for (auto _ : state) {
    // A new stripe for each pass puts its set-up inside the measured time, unlike
    // BM_MetricDiffMap.
    MetricRowStripe stripe;
    if (!stripe.Init(Memory(), kWidth, kHeight, MetricParams()).ok()) {
      return state.SkipWithError("stripe failed");
    }
    score = 0;
    // Keeps a running maximum in place of a stored map. It starts again from 0 on each pass, so
    // the label describes the last pass alone.
    const MetricRowStripe::RowSink sink = [&](size_t, const float* row) {
      for (size_t x = 0; x < kWidth; ++x) score = row[x] > score ? row[x] : score;
      return Status(STATUS_OK);
    };
    for (size_t y = 0; y < kHeight; ++y) {
      const float* reference[3];
      const float* compared[3];
      for (size_t c = 0; c < 3; ++c) {
        reference[c] = photo.reference.Row<float>(c, y);
        compared[c] = photo.compared.Row<float>(c, y);
      }
      if (!stripe.AddRows(reference, compared, sink).ok()) {
        return state.SkipWithError("stripe failed");
      }
    }
  }
  state.SetLabel("score " + std::to_string(score));
  SetMegapixels(state, kWidth * kHeight);
}
BENCHMARK(BM_MetricRowStripe)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// The metric is destroyed at the end of each iteration, so the time covers its release as well as
// its creation.
void BM_MetricCreate(benchmark::State& state) {
  const Pictures& photo = Photo();
  const Runner runner(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto metric =
        PerceptualMetric::Create(Memory(), photo.reference, MetricParams(), runner.handle());
    if (!metric.ok()) return state.SkipWithError("metric creation failed");
  }
  SetMegapixels(state, kWidth * kHeight);
}
BENCHMARK(BM_MetricCreate)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Convolve5x5(benchmark::State& state) {
  const Pictures& photo = Photo();
  const Runner runner(static_cast<size_t>(state.range(0)));
  // The second argument picks the kernel: 0 is separable, 1 is symmetric.
  const bool separable = state.range(1) == 0;
  const float weights[3] = {0.4f, 0.2f, 0.1f};
  const SeparableWeights5 sep = MakeSeparableWeights5(weights, weights);
  const SymmetricWeights5 sym = MakeSymmetricWeights5(0.2f, 0.1f, 0.04f, 0.02f, 0.01f, 0.015f);
  ImagePlane out = std::move(CreateFloatPlane(Memory(), kWidth, kHeight)).value();
  // Just one of the three planes is convolved, so a megapixel here is a million samples of a
  // single plane.
  const ImagePlane& in = photo.reference.Plane(1);
  const Rect rect{0, 0, kWidth, kHeight};
  for (auto _ : state) {
    const Status status = separable ? Convolve5x5Separable(in, rect, sep, runner.handle(), &out)
                                    : Convolve5x5Symmetric(in, rect, sym, runner.handle(), &out);
    if (!status.ok()) return state.SkipWithError("convolution failed");
    benchmark::DoNotOptimize(out.Row<float>(0));
  }
  state.SetLabel(separable ? "separable" : "symmetric");
  SetMegapixels(state, kWidth * kHeight);
}
BENCHMARK(BM_Convolve5x5)
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vog
