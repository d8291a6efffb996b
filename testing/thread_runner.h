// SPDX-License-Identifier: BSD-3-Clause
// A thread pool of the threads library as the library's internal runner
// handle, for tests that run the same work inline and on threads: 0 threads
// leaves the handle empty (work runs inline).
#ifndef TESTING_THREAD_RUNNER_H_
#define TESTING_THREAD_RUNNER_H_

#include <stddef.h>

#include <vog/thread_parallel_runner.h>

#include "core/parallel_tasks.h"

namespace vog {
namespace testing {

class ThreadRunner {
 public:
  explicit ThreadRunner(size_t threads) {
    if (threads == 0) return;
    opaque_ = VogThreadParallelRunnerCreate(nullptr, threads);
    handle.runner = VogThreadParallelRunner;
    handle.runner_opaque = opaque_;
  }
  ~ThreadRunner() {
    if (opaque_ != nullptr) VogThreadParallelRunnerDestroy(opaque_);
  }
  ThreadRunner(const ThreadRunner&) = delete;
  ThreadRunner& operator=(const ThreadRunner&) = delete;

  ParallelRunnerHandle handle;

 private:
  void* opaque_ = nullptr;
};

}  // namespace testing
}  // namespace vog

#endif  // TESTING_THREAD_RUNNER_H_
