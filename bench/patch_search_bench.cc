// The patch search up to its reference image on 8-megapixel pictures: a
// screenshot of text, where it finds the repeated glyphs, and a photo-like
// picture, where it must find nothing and stop early (at distance 3 it goes
// on to dot detection).
#include <stdint.h>

#include <string>

#include <benchmark/benchmark.h>
#include <vog/thread_parallel_runner.h>

#include "encode_lossy/patch_finder.h"
#include "testing/screenshot_pictures.h"

namespace vog {
namespace {

constexpr size_t kXsize = 3840, kYsize = 2160;

const ThreePlaneImage& Screenshot() {
  static const ThreePlaneImage* image =
      new ThreePlaneImage(testing::ScreenshotPicture(kXsize, kYsize, 7));
  return *image;
}

const ThreePlaneImage& Photo() {
  static const ThreePlaneImage* image =
      new ThreePlaneImage(testing::PhotoPicture(kXsize, kYsize, 7));
  return *image;
}

// Args: picture (0 screenshot, 1 photo), threads, distance × 10.
void BM_PatchSearch(benchmark::State& state) {
  const ThreePlaneImage& image = state.range(0) == 0 ? Screenshot() : Photo();
  const size_t threads = static_cast<size_t>(state.range(1));
  void* pool = threads > 1 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr;
  const ParallelRunnerHandle runner =
      pool != nullptr ? ParallelRunnerHandle{&VogThreadParallelRunner, pool} : ParallelRunnerHandle{};
  // Effort 7.
  PatchSearchOptions options;
  options.speed_tier = 3;
  options.distance = static_cast<float>(state.range(2)) / 10.0f;
  size_t positions = 0, references = 0;
  for (auto _ : state) {
    auto dictionary = SearchPatchDictionary(image, true, 0, options, runner);
    if (!dictionary.ok()) {
      state.SkipWithError("search failed");
      break;
    }
    positions = dictionary.value().positions.size();
    references = dictionary.value().reference_positions.size();
    benchmark::DoNotOptimize(positions);
  }
  if (pool != nullptr) VogThreadParallelRunnerDestroy(pool);
  state.counters["positions"] = static_cast<double>(positions);
  state.counters["references"] = static_cast<double>(references);
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kXsize * kYsize / 1e6,
      benchmark::Counter::kIsRate);
  state.SetLabel(std::string(state.range(0) == 0 ? "screenshot " : "photo ") +
                 std::to_string(kXsize) + "x" + std::to_string(kYsize));
}
BENCHMARK(BM_PatchSearch)
    ->ArgNames({"photo", "threads", "distance_x10"})
    ->Args({0, 1, 10})
    ->Args({0, 8, 10})
    ->Args({1, 1, 10})
    ->Args({1, 8, 10})
    ->Args({1, 1, 30})
    ->Args({1, 8, 30})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vog
