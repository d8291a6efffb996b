// SPDX-License-Identifier: BSD-3-Clause
// The fixed-size thread pool: chunked hand-out to workers, the caller waits.
#include "threads/thread_pool_runner.h"

#include <stdlib.h>

#include <algorithm>
#include <new>

#include <vog/thread_parallel_runner.h>

namespace vog {
namespace {

void* HeapAlloc(void* /*opaque*/, size_t size) { return malloc(size); }
void HeapFree(void* /*opaque*/, void* address) { free(address); }

// The library's allocator rule, kept here because libvog_threads links no
// other part of the codec: no record or an empty one means the plain heap, a
// record with exactly one callback is refused (false).
bool CopyMemoryManager(const VogMemoryManager* caller, VogMemoryManager* copy) {
  *copy = VogMemoryManager{nullptr, nullptr, nullptr};
  if (caller != nullptr) *copy = *caller;
  if ((copy->alloc == nullptr) != (copy->free == nullptr)) return false;
  if (copy->alloc == nullptr) {
    copy->alloc = HeapAlloc;
    copy->free = HeapFree;
  }
  return true;
}

constexpr uint64_t kLow32 = 0xFFFFFFFFu;

}  // namespace

uint64_t ChunkSize(uint64_t remaining, uint64_t num_workers) {
  const uint64_t divisor = 4 * num_workers;
  return remaining < divisor ? 1 : remaining / divisor;
}

ThreadPoolRunner::ThreadPoolRunner(const VogMemoryManager& memory_manager, void* allocation,
                                   uint32_t num_workers)
    : memory_manager_(memory_manager),
      allocation_(allocation),
      num_workers_(num_workers),
      num_threads_(std::max<uint32_t>(1, num_workers)) {}

ThreadPoolRunner::~ThreadPoolRunner() = default;

ThreadPoolRunner* ThreadPoolRunner::Create(const VogMemoryManager* caller_manager,
                                           size_t num_workers) {
  VogMemoryManager manager;
  if (!CopyMemoryManager(caller_manager, &manager)) return nullptr;
  if (num_workers > kLow32) return nullptr;
  // The caller's allocator promises no alignment, so align the object inside
  // a slightly larger block.
  constexpr size_t kAlign = alignof(ThreadPoolRunner);
  void* allocation = manager.alloc(manager.opaque, sizeof(ThreadPoolRunner) + kAlign - 1);
  if (allocation == nullptr) return nullptr;
  const uintptr_t address = reinterpret_cast<uintptr_t>(allocation);
  void* place = reinterpret_cast<void*>((address + kAlign - 1) / kAlign * kAlign);
  ThreadPoolRunner* runner = nullptr;
  try {
    runner = new (place) ThreadPoolRunner(manager, allocation, static_cast<uint32_t>(num_workers));
  } catch (...) {
    manager.free(manager.opaque, allocation);
    return nullptr;
  }
  try {
    runner->workers_.reserve(num_workers);
    for (uint32_t i = 0; i < runner->num_workers_; ++i) {
      runner->workers_.emplace_back(&ThreadPoolRunner::WorkerLoop, runner, i);
    }
  } catch (...) {
    // std::system_error from a thread that could not start, or
    // std::bad_alloc: undo everything, the caller gets no runner.
    Destroy(runner);
    return nullptr;
  }
  // Every worker waits for work before the pool is handed out.
  if (runner->num_workers_ > 0) runner->WaitForWorkers();
  return runner;
}

void ThreadPoolRunner::Destroy(ThreadPoolRunner* runner) {
  if (runner == nullptr) return;
  runner->StopWorkers();
  const VogMemoryManager manager = runner->memory_manager_;
  void* allocation = runner->allocation_;
  runner->~ThreadPoolRunner();
  manager.free(manager.opaque, allocation);
}

void ThreadPoolRunner::StopWorkers() {
  if (workers_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    command_ = kCommandExit;
  }
  command_cv_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

VogParallelRetCode ThreadPoolRunner::Run(void* opaque, VogParallelRunInit init,
                                         VogParallelRunFunction task, uint32_t start,
                                         uint32_t end) {
  if (end < start) return VOG_PARALLEL_RET_RUNNER_ERROR;
  if (end == start) return VOG_PARALLEL_RET_SUCCESS;
  const VogParallelRetCode init_result = init(opaque, num_threads_);
  if (init_result != 0) return init_result;

  if (num_workers_ == 0) {
    for (uint32_t i = start; i < end; ++i) task(opaque, i, 0);
    return VOG_PARALLEL_RET_SUCCESS;
  }

  // A second run while one is in progress (a task calling the pool, or
  // another thread) backs off without touching the run's state.
  if (busy_.fetch_add(1, std::memory_order_acq_rel) != 0) {
    busy_.fetch_sub(1, std::memory_order_acq_rel);
    return VOG_PARALLEL_RET_RUNNER_ERROR;
  }
  // Published to the workers by the mutex in StartWorkers.
  task_ = task;
  task_opaque_ = opaque;
  next_task_.store(0, std::memory_order_relaxed);
  StartWorkers(uint64_t{start} << 32 | end);
  WaitForWorkers();
  return busy_.fetch_sub(1, std::memory_order_acq_rel) == 1 ? VOG_PARALLEL_RET_SUCCESS
                                                            : VOG_PARALLEL_RET_RUNNER_ERROR;
}

void ThreadPoolRunner::StartWorkers(uint64_t command) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    command_ = command;
    if (command != kCommandWait && command != kCommandExit) ++generation_;
  }
  command_cv_.notify_all();
}

void ThreadPoolRunner::WaitForWorkers() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Each worker reports ready once after finishing the range (or, at start,
  // once it first waits), so this returns only when no task is running.
  ready_cv_.wait(lock, [this] { return ready_count_ == num_workers_; });
  ready_count_ = 0;
  command_ = kCommandWait;
}

void ThreadPoolRunner::WorkerLoop(uint32_t worker) {
  uint64_t last_generation = 0;
  for (;;) {
    uint64_t range_word;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (++ready_count_ == num_threads_) ready_cv_.notify_one();
      // The range word stays published until every worker is back, so a
      // wake-up counts only for a range newer than the one this worker ran.
      command_cv_.wait(lock, [&] {
        return command_ == kCommandExit ||
               (command_ != kCommandWait && generation_ != last_generation);
      });
      if (command_ == kCommandExit) return;
      last_generation = generation_;
      range_word = command_;
    }
    RunRange(range_word, worker);
  }
}

void ThreadPoolRunner::RunRange(uint64_t range_word, uint32_t thread) {
  // Unsigned halves: a start at or above 2^31 stays positive.
  const uint64_t start = range_word >> 32;
  const uint64_t end = range_word & kLow32;
  const uint64_t total = end - start;
  for (;;) {
    // next_task_ may already be past the end (other workers overshoot when
    // they find nothing left); then a single index is asked for and none is
    // found.
    const uint64_t handed_out = next_task_.load(std::memory_order_relaxed);
    const uint64_t remaining = handed_out < total ? total - handed_out : 0;
    const uint64_t chunk = ChunkSize(remaining, num_workers_);
    const uint64_t first = start + next_task_.fetch_add(chunk, std::memory_order_relaxed);
    const uint64_t last = std::min(first + chunk, end);
    if (first >= last) return;
    for (uint64_t i = first; i < last; ++i) {
      task_(task_opaque_, static_cast<uint32_t>(i), thread);
    }
  }
}

}  // namespace vog

extern "C" {

void* VogThreadParallelRunnerCreate(const VogMemoryManager* memory_manager,
                                    size_t num_worker_threads) {
  return vog::ThreadPoolRunner::Create(memory_manager, num_worker_threads);
}

VogParallelRetCode VogThreadParallelRunner(void* runner_opaque, void* job_opaque,
                                           VogParallelRunInit init, VogParallelRunFunction func,
                                           uint32_t start_range, uint32_t end_range) {
  if (runner_opaque == nullptr || init == nullptr || func == nullptr) {
    return VOG_PARALLEL_RET_RUNNER_ERROR;
  }
  return static_cast<vog::ThreadPoolRunner*>(runner_opaque)
      ->Run(job_opaque, init, func, start_range, end_range);
}

void VogThreadParallelRunnerDestroy(void* runner_opaque) {
  vog::ThreadPoolRunner::Destroy(static_cast<vog::ThreadPoolRunner*>(runner_opaque));
}

size_t VogThreadParallelRunnerDefaultNumWorkerThreads(void) {
  return std::thread::hardware_concurrency();
}

}  // extern "C"
