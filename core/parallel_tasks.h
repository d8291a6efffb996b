// Parallel loops over the caller's VogParallelRunner, or inline without one.
#ifndef CORE_PARALLEL_TASKS_H_
#define CORE_PARALLEL_TASKS_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include <vog/parallel_runner.h>

#include "core/status.h"

namespace vog {

// The caller's runner (or none) with its opaque pointer.
struct ParallelRunnerHandle {
  VogParallelRunner runner = nullptr;
  void* runner_opaque = nullptr;
};

namespace parallel_internal {

template <typename InitFn, typename TaskFn>
struct Job {
  InitFn& init;
  TaskFn& task;
  // Set by the first failing init or task; tasks that start later return at
  // once. Release on set and acquire on read, so a task that sees it also sees
  // the failing task's writes.
  std::atomic<uint8_t> failed{0};

  static VogParallelRetCode InitTrampoline(void* opaque, size_t num_threads) {
    Job* job = static_cast<Job*>(opaque);
    if (!job->init(num_threads).ok()) {
      job->failed.store(1, std::memory_order_release);
      return -1;
    }
    return 0;
  }

  static void TaskTrampoline(void* opaque, uint32_t index, size_t thread) {
    Job* job = static_cast<Job*>(opaque);
    if (job->failed.load(std::memory_order_acquire)) return;
    if (!job->task(index, thread).ok()) job->failed.store(1, std::memory_order_release);
  }
};

}  // namespace parallel_internal

// Runs task(i, thread) for every i in [0, n) after init(num_threads), through
// the handle's runner or inline on the calling thread (init then receives 1 and
// every task thread index 0). n = 0 calls nothing. The first failing init or
// task makes the loop fail; tasks that start afterwards are skipped, so every
// output of a failed loop is undefined.
//   init: (size_t num_threads) -> Status
//   task: (uint32_t index, size_t thread) -> Status
template <typename InitFn, typename TaskFn>
Status RunTasksWithInit(const ParallelRunnerHandle& handle, uint32_t n, InitFn&& init,
                        TaskFn&& task) {
  if (n == 0) return STATUS_OK;
  using JobType = parallel_internal::Job<std::remove_reference_t<InitFn>,
                                         std::remove_reference_t<TaskFn>>;
  JobType job{init, task};
  if (handle.runner == nullptr) {
    if (!init(size_t{1}).ok()) return VOG_FAILURE("init of an inline loop failed");
    for (uint32_t i = 0; i < n; ++i) {
      if (!task(i, size_t{0}).ok()) return VOG_FAILURE("task %u failed", i);
    }
    return STATUS_OK;
  }
  const VogParallelRetCode result = handle.runner(handle.runner_opaque, &job,
                                                  &JobType::InitTrampoline,
                                                  &JobType::TaskTrampoline, 0, n);
  if (result != 0) return VOG_FAILURE("runner returned %d", result);
  if (job.failed.load(std::memory_order_acquire)) return VOG_FAILURE("a parallel task failed");
  return STATUS_OK;
}

// RunTasksWithInit with an init that always succeeds.
template <typename TaskFn>
Status RunTasks(const ParallelRunnerHandle& handle, uint32_t n, TaskFn&& task) {
  return RunTasksWithInit(
      handle, n, [](size_t) -> Status { return STATUS_OK; }, task);
}

// RunTasksWithInit where a null handle means "inline".
template <typename InitFn, typename TaskFn>
Status RunTasksOrInline(const ParallelRunnerHandle* handle, uint32_t n, InitFn&& init,
                        TaskFn&& task) {
  static const ParallelRunnerHandle kInline;
  return RunTasksWithInit(handle != nullptr ? *handle : kInline, n, init, task);
}

}  // namespace vog

#endif  // CORE_PARALLEL_TASKS_H_
