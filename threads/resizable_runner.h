// SPDX-License-Identifier: BSD-3-Clause
// The runner behind VogResizableParallelRunner: a thread count that changes
// between runs, single-index hand-out, the caller working as thread 0.
#ifndef THREADS_RESIZABLE_RUNNER_H_
#define THREADS_RESIZABLE_RUNNER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <vog/parallel_runner.h>

namespace vog {

class ResizableRunner {
 public:
  ResizableRunner() = default;
  // Joins every worker.
  ~ResizableRunner();

  ResizableRunner(const ResizableRunner&) = delete;
  ResizableRunner& operator=(const ResizableRunner&) = delete;

  // Keeps num_threads - 1 workers (none for 0 or 1): starts the missing ones,
  // joins the surplus. When a thread cannot be started the runner keeps the
  // workers it has. Only while idle.
  void SetThreads(size_t num_threads);

  VogParallelRetCode Run(void* opaque, VogParallelRunInit init, VogParallelRunFunction task,
                         uint32_t start, uint32_t end);

 private:
  // Takes indices until none is left, then leaves the job; `thread` is 0 for
  // the caller and k + 1 for worker k.
  void RunTasks(size_t thread);
  void WorkerLoop(uint64_t worker);

  // Idle workers wait here for a new job or a new thread count.
  std::condition_variable state_cv_;
  // Signalled when the last participant leaves a job.
  std::condition_variable done_cv_;
  // Worker k runs WorkerLoop(k). Touched only by SetThreads and the
  // destructor, which never overlap a run.
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  // The next index to hand out. 64 bits wide: every participant takes one
  // index past the end before it stops, which must not wrap around to low
  // indices for a range ending near 2^32.
  std::atomic<uint64_t> next_task_{0};
  // End of the current range; set before the job opens, under mutex_.
  uint64_t end_task_ = 0;
  VogParallelRunFunction task_ = nullptr;
  void* task_opaque_ = nullptr;

  // Guarded by mutex_:
  // Workers wanted (thread count - 1); workers with an index at or above it
  // leave their loop.
  uint64_t desired_workers_ = 0;
  // Workers with an index below this may join the current job, so a range of
  // n tasks wakes at most n - 1 of them.
  uint64_t max_active_ = 0;
  // Participants inside the current job, the caller included.
  uint64_t active_ = 0;
  // A job is open for joining; closed by the first participant that finds no
  // index left, so late workers never join a finished job.
  bool work_available_ = false;

  // Workers inside WorkerLoop, from its start to its return; guarded by
  // mutex_. Nothing but the tests reads it (ResizableRunnerPeer): they count
  // the runner's own workers, which the process's thread count, holding
  // other tests' threads and an emulator's, gives only by chance.
  uint64_t running_workers_ = 0;

  // A run is in progress; a second one (for example from a task) backs off
  // instead of overwriting the job of the first.
  std::atomic<bool> busy_{false};

  friend struct ResizableRunnerPeer;
};

}  // namespace vog

#endif  // THREADS_RESIZABLE_RUNNER_H_
