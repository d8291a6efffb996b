// SPDX-License-Identifier: BSD-3-Clause
// The resizable runner: workers started and joined on request, tasks taken one
// index at a time by the caller and the workers that join.
#include "threads/resizable_runner.h"

#include <algorithm>
#include <limits>
#include <new>

#include <vog/resizable_parallel_runner.h>

namespace vog {

ResizableRunner::~ResizableRunner() { SetThreads(0); }

void ResizableRunner::SetThreads(size_t num_threads) {
  const uint64_t desired = num_threads == 0 ? 0 : uint64_t{num_threads} - 1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    desired_workers_ = desired;
    // Surplus workers see the lower count when woken and leave.
    state_cv_.notify_all();
  }
  try {
    while (workers_.size() < desired) {
      const uint64_t index = workers_.size();
      workers_.emplace_back(&ResizableRunner::WorkerLoop, this, index);
    }
  } catch (...) {
    // A thread that cannot start (std::system_error) or no memory for the
    // list (std::bad_alloc): keep the workers already running. The list is
    // unchanged by the failed emplace.
    std::lock_guard<std::mutex> lock(mutex_);
    desired_workers_ = workers_.size();
  }
  while (workers_.size() > desired) {
    workers_.back().join();
    workers_.pop_back();
  }
}

VogParallelRetCode ResizableRunner::Run(void* opaque, VogParallelRunInit init,
                                        VogParallelRunFunction task, uint32_t start,
                                        uint32_t end) {
  if (end < start) return VOG_PARALLEL_RET_RUNNER_ERROR;
  if (end == start) return VOG_PARALLEL_RET_SUCCESS;
  const uint64_t count = uint64_t{end} - start;
  if (count == 1) {
    // Not worth waking anyone, and touches no shared state.
    const VogParallelRetCode init_result = init(opaque, 1);
    if (init_result != 0) return init_result;
    task(opaque, start, 0);
    return VOG_PARALLEL_RET_SUCCESS;
  }
  const VogParallelRetCode init_result =
      init(opaque, static_cast<size_t>(std::min<uint64_t>(workers_.size() + 1, count)));
  if (init_result != 0) return init_result;

  if (busy_.exchange(true, std::memory_order_acq_rel)) return VOG_PARALLEL_RET_RUNNER_ERROR;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Worker k works as thread k + 1, so k + 1 < count keeps every thread
    // index below what init received.
    max_active_ = count - 1;
    next_task_.store(start, std::memory_order_relaxed);
    end_task_ = end;
    task_ = task;
    task_opaque_ = opaque;
    work_available_ = true;
    ++active_;  // The caller.
    state_cv_.notify_all();
  }
  RunTasks(0);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_cv_.wait(lock, [this] { return active_ == 0; });
  }
  busy_.store(false, std::memory_order_release);
  return VOG_PARALLEL_RET_SUCCESS;
}

void ResizableRunner::RunTasks(size_t thread) {
  for (;;) {
    const uint64_t i = next_task_.fetch_add(1, std::memory_order_relaxed);
    if (i >= end_task_) break;
    task_(task_opaque_, static_cast<uint32_t>(i), thread);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  work_available_ = false;
  if (--active_ == 0) done_cv_.notify_all();
}

void ResizableRunner::WorkerLoop(uint64_t worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++running_workers_;
  for (;;) {
    if (worker >= desired_workers_) {
      --running_workers_;
      return;
    }
    if (work_available_ && worker < max_active_) {
      ++active_;
      lock.unlock();
      RunTasks(static_cast<size_t>(worker + 1));
      lock.lock();
      continue;
    }
    state_cv_.wait(lock);
  }
}

}  // namespace vog

extern "C" {

void* VogResizableParallelRunnerCreate(const VogMemoryManager* /*memory_manager*/) {
  return new (std::nothrow) vog::ResizableRunner();
}

void VogResizableParallelRunnerSetThreads(void* runner_opaque, size_t num_threads) {
  if (runner_opaque == nullptr) return;
  static_cast<vog::ResizableRunner*>(runner_opaque)->SetThreads(num_threads);
}

uint32_t VogResizableParallelRunnerSuggestThreads(uint64_t xsize, uint64_t ysize) {
  // One thread per 65536 pixels; a product beyond 64 bits saturates.
  const uint64_t pixels = (ysize != 0 && xsize > std::numeric_limits<uint64_t>::max() / ysize)
                              ? std::numeric_limits<uint64_t>::max()
                              : xsize * ysize;
  const uint64_t hardware = std::thread::hardware_concurrency();
  return static_cast<uint32_t>(std::min(pixels / 65536, hardware));
}

VogParallelRetCode VogResizableParallelRunner(void* runner_opaque, void* job_opaque,
                                              VogParallelRunInit init,
                                              VogParallelRunFunction func, uint32_t start_range,
                                              uint32_t end_range) {
  if (runner_opaque == nullptr || init == nullptr || func == nullptr) {
    return VOG_PARALLEL_RET_RUNNER_ERROR;
  }
  return static_cast<vog::ResizableRunner*>(runner_opaque)
      ->Run(job_opaque, init, func, start_range, end_range);
}

void VogResizableParallelRunnerDestroy(void* runner_opaque) {
  delete static_cast<vog::ResizableRunner*>(runner_opaque);
}

}  // extern "C"
