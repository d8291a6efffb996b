// SPDX-License-Identifier: BSD-3-Clause
// Throughput of the default colour-management module: megapixels per second
// for rows of 1024 pixels, on 1 and 8 threads.
#include <benchmark/benchmark.h>
#include <string.h>
#include <vog/cms.h>

#include <thread>
#include <vector>

#include "testing/icc_test_profiles.h"

namespace vog {
namespace {

// Measures colour conversion between two synthesised ICC profiles through the module's table of
// callbacks. RunConversion sets up one transform before the timed loop, and each iteration
// converts the same image of 256 rows, every thread working in the buffers that the transform
// gives for its index. The three benchmarks differ only in their profiles and the intensity they
// pass, and the transform is destroyed after the last iteration.
constexpr size_t kWidth = 1024;
constexpr size_t kRows = 256;

std::vector<uint8_t> Profile(VogPrimaries primaries, VogTransferFunction tf) {
  return testing::SynthesisedIccProfile(testing::EnumeratedColourEncoding(
      VOG_COLOR_SPACE_RGB, VOG_WHITE_POINT_D65, primaries, tf, VOG_RENDERING_INTENT_RELATIVE));
}

void RunConversion(benchmark::State& state, const std::vector<uint8_t>& in,
                   const std::vector<uint8_t>& out, float intensity) {
  const size_t threads = static_cast<size_t>(state.range(0));
  const VogCmsInterface* cms = VogGetDefaultCms();
  VogColorProfile input, output;
  memset(&input, 0, sizeof(input));
  memset(&output, 0, sizeof(output));
  input.icc_data = in.data();
  input.icc_size = in.size();
  input.num_channels = 3;
  output.icc_data = out.data();
  output.icc_size = out.size();
  output.num_channels = 3;
  void* transform =
      cms->init_transform(cms->init_opaque, threads, kWidth, &input, &output, intensity);
  if (transform == nullptr) {
    state.SkipWithError("init_transform failed");
    return;
  }
  std::vector<float> image(kWidth * 3 * kRows);
  // A repeating ramp from 0 to 1: sample 1020 is 1.0 and sample 1021 starts again at 0.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<float>(i % 1021) / 1020.0f;
  const auto work = [&](size_t thread) {
    float* buffer = cms->get_input_buffer(transform, thread);
    float* result = cms->get_output_buffer(transform, thread);
    // Rows are dealt out in turn, so no two threads share one: with 8 threads, thread 3 takes rows
    // 3, 11, 19 and so on, 32 in all.
    for (size_t y = thread; y < kRows; y += threads) {
      memcpy(buffer, image.data() + y * kWidth * 3, kWidth * 3 * sizeof(float));
      cms->run_transform(transform, thread, buffer, result, kWidth);
    }
  };
  for (auto _ : state) {
    if (threads == 1) {
      work(0);
    } else {
      // Threads are started and joined inside the timed iteration, so their cost is part of the
      // 8-thread result.
      std::vector<std::thread> pool;
      for (size_t t = 0; t < threads; ++t) pool.emplace_back(work, t);
      for (std::thread& thread : pool) thread.join();
    }
  }
  cms->destroy_transform(transform);
  // One iteration converts 1024 * 256 pixels, about 0.26 megapixels; the flag multiplies that by
  // the iteration count before dividing by time.
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kWidth * kRows) * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SrgbToLinear(benchmark::State& state) {
  RunConversion(state, Profile(VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_SRGB),
                Profile(VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_LINEAR), 255.0f);
}

void BM_SrgbToDisplayP3(benchmark::State& state) {
  RunConversion(state, Profile(VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_SRGB),
                Profile(VOG_PRIMARIES_P3, VOG_TRANSFER_FUNCTION_SRGB), 255.0f);
}

void BM_PqToSrgb(benchmark::State& state) {
  RunConversion(state, Profile(VOG_PRIMARIES_2100, VOG_TRANSFER_FUNCTION_PQ),
                Profile(VOG_PRIMARIES_SRGB, VOG_TRANSFER_FUNCTION_SRGB), 10000.0f);
}

// Wall-clock time, since the main thread's CPU time would miss the work of the other threads.
BENCHMARK(BM_SrgbToLinear)->Arg(1)->Arg(8)->UseRealTime();
BENCHMARK(BM_SrgbToDisplayP3)->Arg(1)->Arg(8)->UseRealTime();
BENCHMARK(BM_PqToSrgb)->Arg(1)->Arg(8)->UseRealTime();

}  // namespace
}  // namespace vog
