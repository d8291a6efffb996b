// SPDX-License-Identifier: BSD-3-Clause
// Cost of the two thread-pool runners against the same loop run inline:
// overhead per run for a few empty tasks, and throughput on many small ones.
#include <stdint.h>

#include <atomic>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <vog/resizable_parallel_runner.h>
#include <vog/thread_parallel_runner.h>

namespace {

// Workers for both runners: the machine's threads, at least two so that the
// hand-over is always measured.
size_t BenchThreads() {
  const size_t hardware = std::thread::hardware_concurrency();
  return hardware < 2 ? 2 : hardware;
}

VogParallelRetCode NoInit(void*, size_t) { return 0; }

void EmptyTask(void* opaque, uint32_t value, size_t) {
  benchmark::DoNotOptimize(opaque);
  benchmark::DoNotOptimize(value);
}

// A small task: a short dependent arithmetic chain written to the task's
// own slot.
constexpr uint32_t kSmallTaskWork = 256;
void SmallTask(void* opaque, uint32_t value, size_t) {
  uint64_t* out = static_cast<uint64_t*>(opaque);
  uint64_t x = value + 1;
  for (uint32_t i = 0; i < kSmallTaskWork; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
  out[value] = x;
}

// A "runner" that runs the loop on the calling thread, through the same
// callbacks.
VogParallelRetCode InlineRunner(void*, void* job, VogParallelRunInit init,
                                VogParallelRunFunction func, uint32_t start, uint32_t end) {
  const VogParallelRetCode r = init(job, 1);
  if (r != 0) return r;
  for (uint32_t i = start; i < end; ++i) func(job, i, 0);
  return 0;
}

enum class Runner { kInline, kThreadPool, kResizable };

struct BoundRunner {
  explicit BoundRunner(Runner kind) : kind(kind) {
    if (kind == Runner::kThreadPool) {
      object = VogThreadParallelRunnerCreate(nullptr, BenchThreads());
      run = VogThreadParallelRunner;
    } else if (kind == Runner::kResizable) {
      object = VogResizableParallelRunnerCreate(nullptr);
      VogResizableParallelRunnerSetThreads(object, BenchThreads());
      run = VogResizableParallelRunner;
    }
  }
  ~BoundRunner() {
    if (kind == Runner::kThreadPool) VogThreadParallelRunnerDestroy(object);
    if (kind == Runner::kResizable) VogResizableParallelRunnerDestroy(object);
  }
  Runner kind;
  void* object = nullptr;
  VogParallelRunner run = InlineRunner;
};

// Overhead per run: state.range(0) empty tasks.
template <Runner kind>
void BM_EmptyTasks(benchmark::State& state) {
  BoundRunner runner(kind);
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    if (runner.run(runner.object, nullptr, NoInit, EmptyTask, 0, count) != 0) {
      state.SkipWithError("run failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// Throughput: 4096 small tasks per run.
template <Runner kind>
void BM_SmallTasks(benchmark::State& state) {
  BoundRunner runner(kind);
  constexpr uint32_t kCount = 4096;
  std::vector<uint64_t> out(kCount);
  for (auto _ : state) {
    if (runner.run(runner.object, out.data(), NoInit, SmallTask, 0, kCount) != 0) {
      state.SkipWithError("run failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

BENCHMARK_TEMPLATE(BM_EmptyTasks, Runner::kInline)->Arg(1)->Arg(8)->Arg(1000);
BENCHMARK_TEMPLATE(BM_EmptyTasks, Runner::kThreadPool)->Arg(1)->Arg(8)->Arg(1000)->UseRealTime();
BENCHMARK_TEMPLATE(BM_EmptyTasks, Runner::kResizable)->Arg(1)->Arg(8)->Arg(1000)->UseRealTime();
BENCHMARK_TEMPLATE(BM_SmallTasks, Runner::kInline);
BENCHMARK_TEMPLATE(BM_SmallTasks, Runner::kThreadPool)->UseRealTime();
BENCHMARK_TEMPLATE(BM_SmallTasks, Runner::kResizable)->UseRealTime();

}  // namespace
