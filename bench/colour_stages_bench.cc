// SPDX-License-Identifier: BSD-3-Clause
// Throughput of the lossy output path (XYB to sRGB, written as 8-bit RGB)
// and of the edge-preserving filter at each iteration count, on 1 and 8
// threads, group-wise, over a 2048 × 2048 frame.
#include <math.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <vog/thread_parallel_runner.h>

#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_plane.h"
#include "core/allocator.h"
#include "core/parallel_tasks.h"
#include "render/render_pipeline.h"
#include "render/stage_factories.h"
#include "testing/colour_stage_info.h"
#include "testing/render_test_stages.h"

namespace vog {
namespace {

// Times the rendering of a whole frame through a pipeline that is built anew in each iteration.
// Runner supplies the memory manager, the optional thread pool and the group grid; a benchmark
// adds its stages to a builder and finalizes it for that grid, and RenderFrame then fills and
// renders one group per task. Building the pipeline and generating the samples therefore count in
// the measured time along with the stages. The output pixels and the sigma plane are made once,
// before the loop.
constexpr size_t kSize = 2048;

// Pipelines are built with a pointer to this object's memory manager, so it must outlive them;
// both benchmarks declare it ahead of the loop.
struct Runner {
  explicit Runner(size_t threads) {
    (void)InitMemoryManager(&memory, nullptr);
    // With one thread no pool is made: object stays null, handle keeps its default value, and the
    // destructor has nothing to destroy.
    if (threads > 1) {
      object = VogThreadParallelRunnerCreate(nullptr, threads);
      handle = {VogThreadParallelRunner, object};
    }
    grid.Set(kSize, kSize, 1, 0, 0, false, 1);
  }
  ~Runner() {
    if (object != nullptr) VogThreadParallelRunnerDestroy(object);
  }
  VogMemoryManager memory;
  void* object = nullptr;
  ParallelRunnerHandle handle;
  FrameGrid grid;
};

// Fills every group with smooth XYB-like samples from the runner's tasks
// and renders it.
Status RenderFrame(Runner& runner, RenderPipeline* pipeline) {
  // The first callback prepares the pipeline for the number of threads before groups are rendered;
  // the second runs for each group, with a thread index that selects the input buffers to fill.
  return RunTasksWithInit(
      runner.handle, static_cast<uint32_t>(runner.grid.num_groups),
      [&](size_t n) { return pipeline->PrepareForThreads(n, false); },
      [&](uint32_t g, size_t thread) -> Status {
        PipelineGroupInput input = pipeline->GetInputBuffers(g, thread);
        for (size_t c = 0; c < 3; ++c) {
          const GroupInputBuffer b = input.Buffer(c);
          // The bracketed factor below runs from 0.5 to 0.9, so channel 0 spans 0.005 to 0.009 and
          // the other two 0.25 to 0.45.
          const float scale = c == 0 ? 0.01f : 0.5f;
          for (size_t y = 0; y < b.rect.ysize; ++y) {
            float* row = b.plane->Row<float>(b.rect.y0 + y) + b.rect.x0;
            for (size_t x = 0; x < b.rect.xsize; ++x) {
              row[x] =
                  scale * (0.5f + 0.4f * static_cast<float>(((x + y) * 37 + c * 11) & 255) / 255);
            }
          }
        }
        return input.Done();
      });
}

void BM_XybToSrgb8(benchmark::State& state) {
  Runner runner(state.range(0));
  const ColourEncoding srgb = SrgbColourEncodings(false);
  const OutputColourInfo info = testing::OutputColourInfoFor(srgb, srgb, 255.0f);
  std::vector<uint8_t> pixels(kSize * kSize * 3);
  ImageOutputTarget target;
  target.buffer = pixels.data();
  target.buffer_size = pixels.size();
  target.stride = kSize * 3;
  target.format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  target.bits_per_sample = 8;
  for (auto _ : state) {
    RenderPipelineBuilder builder(&runner.memory, 3, false);
    if (!builder.AddStage(CreateXybStage(info)).ok() ||
        !builder.AddStage(CreateFromLinearStage(info)).ok() ||
        !builder
             .AddStage(CreateWriteToOutputStage(target, kSize, kSize, false, false, 0, 1, {},
                                                &runner.memory))
             .ok()) {
      state.SkipWithError("stages");
      return;
    }
    auto made = builder.Finalize(runner.grid);
    if (!made.ok() || !RenderFrame(runner, made.value().get()).ok()) {
      state.SkipWithError("render");
      return;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kSize * kSize) * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_XybToSrgb8)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The filter passes of `iterations` iterations, followed by a sink that
// reads the rows and does nothing.
void BM_EdgePreservingFilter(benchmark::State& state) {
  const uint32_t iterations = static_cast<uint32_t>(state.range(0));
  Runner runner(state.range(1));
  RestorationFilter filter;
  filter.epf_iters = iterations;
  // One value for each 8 × 8 block plus 4 extra in each direction: 2048 / 8 + 4 = 260 a side.
  auto made_sigma = CreateFloatPlane(&runner.memory, kSize / 8 + 4, kSize / 8 + 4);
  if (!made_sigma.ok()) {
    state.SkipWithError("sigma plane");
    return;
  }
  ImagePlane sigma = std::move(made_sigma).value();
  for (size_t y = 0; y < sigma.ysize(); ++y) {
    // Values cycle along the diagonals and stay negative: x + y = 49 gives -0.69, and 50 is back
    // at -0.2.
    for (size_t x = 0; x < sigma.xsize(); ++x)
      sigma.Row<float>(y)[x] = -0.2f - 0.01f * ((x + y) % 50);
  }
  // Row iterations - 1 lists the passes in the order they are added: one iteration runs pass 1
  // alone, two run 1 and 2, three run 0, 1 and 2. The zeros that pad the shorter rows are not
  // read, because the loop stops at iterations, which must lie between 1 and 3.
  const size_t passes[3][3] = {{1}, {1, 2}, {0, 1, 2}};
  for (auto _ : state) {
    RenderPipelineBuilder builder(&runner.memory, 3, false);
    for (size_t i = 0; i < iterations; ++i) {
      if (!builder.AddStage(CreateEpfStage(filter, sigma, passes[iterations - 1][i])).ok()) {
        state.SkipWithError("stages");
        return;
      }
    }
    (void)builder.AddStage(std::unique_ptr<RenderStage>(new testing::FailingStage(SIZE_MAX)));
    auto made = builder.Finalize(runner.grid);
    if (!made.ok() || !RenderFrame(runner, made.value().get()).ok()) {
      state.SkipWithError("render");
      return;
    }
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kSize * kSize) * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EdgePreservingFilter)
    ->ArgsProduct({{1, 2, 3}, {1, 8}})
    ->ArgNames({"iterations", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vog
