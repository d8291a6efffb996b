// SPDX-License-Identifier: BSD-3-Clause
// Parallel loops over the caller's VogParallelRunner, or inline without one.
#ifndef CORE_PARALLEL_TASKS_H_
#define CORE_PARALLEL_TASKS_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <type_traits>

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
  // The code of the first failing init or task, STATUS_OK until one fails;
  // tasks that start later return at once. Release on set and acquire on
  // read, so a task that sees it also sees the failing task's writes.
  std::atomic<int32_t> first_failure{STATUS_OK};

  void RecordFailure(Status status) {
    int32_t expected = STATUS_OK;
    first_failure.compare_exchange_strong(expected, status.code(), std::memory_order_release,
                                          std::memory_order_relaxed);
  }
  bool Failed() const { return first_failure.load(std::memory_order_acquire) != STATUS_OK; }

  // The trampolines are called from the caller's runner, often on its own
  // threads: an exception (an allocation failure inside a standard
  // container) must not cross it, so it becomes the loop's failure.
  static VogParallelRetCode InitTrampoline(void* opaque, size_t num_threads) {
    Job* job = static_cast<Job*>(opaque);
    Status status = STATUS_OK;
    try {
      status = job->init(num_threads);
    } catch (...) {
      status = VOG_FAILURE("init of a parallel loop threw");
    }
    if (status.ok()) return 0;
    job->RecordFailure(status);
    return -1;
  }

  static void TaskTrampoline(void* opaque, uint32_t index, size_t thread) {
    Job* job = static_cast<Job*>(opaque);
    if (job->Failed()) return;
    Status status = STATUS_OK;
    try {
      status = job->task(index, thread);
    } catch (...) {
      status = VOG_FAILURE("parallel task %u threw", index);
    }
    if (!status.ok()) job->RecordFailure(status);
  }
};

}  // namespace parallel_internal

// Runs task(i, thread) for every i in [0, n) after init(num_threads), through
// the handle's runner or inline on the calling thread (init then receives 1 and
// every task thread index 0). n = 0 calls nothing. The first failing init or
// task makes the loop fail with that failure's status; tasks that start
// afterwards are skipped, so every output of a failed loop is undefined.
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
    VOG_RETURN_IF_ERROR(init(size_t{1}));
    for (uint32_t i = 0; i < n; ++i) VOG_RETURN_IF_ERROR(task(i, size_t{0}));
    return STATUS_OK;
  }
  const VogParallelRetCode result = handle.runner(handle.runner_opaque, &job,
                                                  &JobType::InitTrampoline,
                                                  &JobType::TaskTrampoline, 0, n);
  // A refused init also makes the runner return non-zero: its own status is
  // the better answer.
  if (job.Failed()) return Status(job.first_failure.load(std::memory_order_acquire));
  if (result != 0) return VOG_FAILURE("runner returned %d", result);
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
