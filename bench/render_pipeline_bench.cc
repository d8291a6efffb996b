// SPDX-License-Identifier: BSD-3-Clause
// Throughput of the render pipelines on a pass-through frame written as RGBA8
// and as RGB float32, group-wise against full-frame, on 1 and 8 threads; and
// the bytes the group-wise pipeline holds for a 4096 × 4096 frame.
#include <stdint.h>

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <vog/thread_parallel_runner.h>

#include "core/allocator.h"
#include "core/frame_grid.h"
#include "core/parallel_tasks.h"
#include "render/groupwise_pipeline.h"
#include "render/render_pipeline.h"
#include "render/stage_factories.h"
#include "testing/render_test_stages.h"

namespace vog {
namespace {

// Measures the speed and memory of the two pipelines. RenderPassThrough builds a new pipeline in
// each iteration and has the runner's tasks fill the input planes of every group with a fixed
// pattern, which the writer stage turns into samples in one shared output buffer. Frame keeps the
// memory manager, thread pool and group grid alive across those iterations. The memory benchmark
// renders nothing: it finalizes a group-wise pipeline, prepares it for eight threads and reads its
// byte counts.
constexpr size_t kSize = 2048;

struct Frame {
  Frame(size_t threads) {
    (void)InitMemoryManager(&memory, nullptr);
    // With one thread no pool is made: runner_object stays null, runner keeps its default value
    // and the destructor has nothing to destroy.
    if (threads > 1) {
      runner_object = VogThreadParallelRunnerCreate(nullptr, threads);
      runner = {VogThreadParallelRunner, runner_object};
    }
    grid.Set(kSize, kSize, 0, 0, 0, false, 1);
  }
  ~Frame() {
    if (runner_object != nullptr) VogThreadParallelRunnerDestroy(runner_object);
  }
  VogMemoryManager memory;
  void* runner_object = nullptr;
  ParallelRunnerHandle runner;
  FrameGrid grid;
};

// One frame through a pipeline of only the output writer: every group is
// filled and delivered from the runner's tasks.
void RenderPassThrough(benchmark::State& state, bool full_frame, VogDataType type,
                       uint32_t channels) {
  const size_t threads = state.range(0);
  Frame frame(threads);
  const size_t bytes = type == VOG_DATA_TYPE_FLOAT32 ? 4 : 1;
  std::vector<uint8_t> buffer(kSize * kSize * channels * bytes);
  ImageOutputTarget target;
  target.buffer = buffer.data();
  target.buffer_size = buffer.size();
  // Rows are packed without padding, so stride times height is exactly the buffer size: RGBA8
  // gives 2048 * 4 * 1 = 8192 bytes a row and 16 MiB in all, RGB float32 gives 2048 * 3 * 4 =
  // 24576 bytes a row and 48 MiB.
  target.stride = kSize * channels * bytes;
  target.format = {channels, type, VOG_ENDIAN_NATIVE, 0};
  target.bits_per_sample = type == VOG_DATA_TYPE_FLOAT32 ? 32 : 8;
  const size_t num_channels = channels == 4 ? 4 : 3;
  for (auto _ : state) {
    // Building and finalizing sit inside the timed loop, so the result includes set-up and thread
    // preparation as well as rendering; the output buffer is allocated earlier and reused.
    RenderPipelineBuilder builder(&frame.memory, num_channels, full_frame);
    if (!builder
             .AddStage(CreateWriteToOutputStage(target, kSize, kSize, channels == 4, false, 3, 1,
                                                {}, &frame.memory))
             .ok()) {
      state.SkipWithError("stage");
      return;
    }
    auto made = builder.Finalize(frame.grid);
    if (!made.ok()) {
      state.SkipWithError("finalize");
      return;
    }
    RenderPipeline* pipeline = made.value().get();
    // The first callback prepares the pipeline for n threads before any task asks for the input
    // buffers of its group and thread.
    const Status status = RunTasksWithInit(
        frame.runner, static_cast<uint32_t>(frame.grid.num_groups),
        [&](size_t n) { return pipeline->PrepareForThreads(n, false); },
        [&](uint32_t g, size_t thread) -> Status {
          PipelineGroupInput input = pipeline->GetInputBuffers(g, thread);
          for (size_t c = 0; c < num_channels; ++c) {
            const GroupInputBuffer b = input.Buffer(c);
            for (size_t y = 0; y < b.rect.ysize; ++y) {
              float* row = b.plane->Row<float>(b.rect.y0 + y) + b.rect.x0;
              // x and y count from the corner of the group's rect, so the pattern restarts in each
              // group. Samples are multiples of 1/255 from 0 to 1: x = 5, y = 3 gives 5 ^ 3 = 6,
              // so 6/255.
              for (size_t x = 0; x < b.rect.xsize; ++x) row[x] = static_cast<float>((x ^ y) & 255) / 255;
            }
          }
          return input.Done();
        });
    if (!status.ok()) {
      state.SkipWithError("render");
      return;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  // The counter holds the megapixels of one iteration, 4.194304; the flag multiplies it by the
  // iteration count and divides by the time, so 10 ms per iteration shows as about 419 MP/s.
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kSize * kSize) * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_GroupwiseRgba8(benchmark::State& s) { RenderPassThrough(s, false, VOG_DATA_TYPE_UINT8, 4); }
void BM_FullFrameRgba8(benchmark::State& s) { RenderPassThrough(s, true, VOG_DATA_TYPE_UINT8, 4); }
void BM_GroupwiseRgbF32(benchmark::State& s) { RenderPassThrough(s, false, VOG_DATA_TYPE_FLOAT32, 3); }
void BM_FullFrameRgbF32(benchmark::State& s) { RenderPassThrough(s, true, VOG_DATA_TYPE_FLOAT32, 3); }
// Wall time is needed because the pool's workers do much of the work, which the main thread's CPU
// time would miss.
BENCHMARK(BM_GroupwiseRgba8)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFrameRgba8)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupwiseRgbF32)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFrameRgbF32)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The planes the group-wise pipeline holds per thread for a 4096 × 4096
// frame of three channels, with the filter geometry of a VarDCT frame
// (smoothing and three edge-preserving passes) and with the writer alone;
// the saved strips are shared by all threads.
void BM_GroupwiseBytesPerThread4096(benchmark::State& state) {
  const bool filters = state.range(0) != 0;
  VogMemoryManager memory;
  (void)InitMemoryManager(&memory, nullptr);
  FrameGrid grid;
  grid.Set(4096, 4096, 0, 0, 0, false, 1);
  size_t per_thread = 0, strips = 0;
  for (auto _ : state) {
    RenderPipelineBuilder builder(&memory, 3, false);
    if (filters) {
      for (size_t border : {1, 3, 2, 1}) {
        (void)builder.AddStage(std::unique_ptr<RenderStage>(
            new testing::TestFilterStage(7, border, border, 0, 0)));
      }
    }
    (void)builder.AddStage(std::unique_ptr<RenderStage>(new testing::FailingStage(SIZE_MAX)));
    auto made = builder.Finalize(grid);
    if (!made.ok()) {
      state.SkipWithError("finalize");
      return;
    }
    // The cast holds only because the builder was given false for full_frame; changing that
    // argument would make it undefined behaviour.
    auto* pipeline = static_cast<GroupwiseRenderPipeline*>(made.value().get());
    // Taken after Finalize, so that bytes held before thread preparation are subtracted and only
    // the growth is divided among the 8 threads.
    const size_t before = pipeline->ThreadBufferBytes();
    if (!pipeline->PrepareForThreads(8, false).ok()) {
      state.SkipWithError("prepare");
      return;
    }
    per_thread = (pipeline->ThreadBufferBytes() - before) / 8;
    strips = pipeline->SavedStripBytes();
  }
  state.counters["bytes/thread"] = static_cast<double>(per_thread);
  state.counters["strip bytes"] = static_cast<double>(strips);
  state.counters["frame bytes"] = 3.0 * 4096 * 4096 * 4;
}
BENCHMARK(BM_GroupwiseBytesPerThread4096)->Arg(0)->Arg(1)->Iterations(1);

}  // namespace
}  // namespace vog
