// SPDX-License-Identifier: BSD-3-Clause
// The fixed-size thread pool behind VogThreadParallelRunner.
#ifndef THREADS_THREAD_POOL_RUNNER_H_
#define THREADS_THREAD_POOL_RUNNER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <vog/memory_manager.h>
#include <vog/parallel_runner.h>

namespace vog {

// How many indices a worker takes in one go when `remaining` indices of the
// run have not been handed out yet: about a quarter of a fair share, so that
// every worker comes back a few times and the tail balances, and single
// indices once fewer than 4 × num_workers remain. num_workers > 0.
uint64_t ChunkSize(uint64_t remaining, uint64_t num_workers);

// A pool of num_workers threads. The caller publishes a range and blocks; the
// workers take chunks of indices from an atomic counter and report back when
// they find none left.
class ThreadPoolRunner {
 public:
  // Allocates the pool through `memory_manager` (or the plain heap), starts
  // the workers and waits until all of them are waiting for work. Returns
  // null on a bad memory manager, a failed allocation or a worker that could
  // not be started; nothing is left running or allocated then.
  static ThreadPoolRunner* Create(const VogMemoryManager* memory_manager, size_t num_workers);
  // Stops and joins the workers and frees the pool. Null does nothing.
  static void Destroy(ThreadPoolRunner* runner);

  VogParallelRetCode Run(void* opaque, VogParallelRunInit init, VogParallelRunFunction task,
                         uint32_t start, uint32_t end);

  ThreadPoolRunner(const ThreadPoolRunner&) = delete;
  ThreadPoolRunner& operator=(const ThreadPoolRunner&) = delete;

 private:
  friend struct ThreadPoolRunnerPeer;  // Tests of the hand-over.

  // Command words. A range word is start << 32 | end with start <= end, so it
  // can never equal one of these two (both have a low half below the high).
  static constexpr uint64_t kCommandWait = ~uint64_t{1};  // -2
  static constexpr uint64_t kCommandExit = ~uint64_t{3};  // -4

  ThreadPoolRunner(const VogMemoryManager& memory_manager, void* allocation, uint32_t num_workers);
  ~ThreadPoolRunner();

  // Asks every started worker to exit and joins it.
  void StopWorkers();
  void WorkerLoop(uint32_t worker);
  void RunRange(uint64_t range_word, uint32_t thread);
  void StartWorkers(uint64_t command);
  void WaitForWorkers();

  VogMemoryManager memory_manager_;
  // The block the memory manager returned; the object sits in it aligned.
  void* allocation_;
  std::vector<std::thread> workers_;
  const uint32_t num_workers_;
  // Reported to init: max(1, num_workers_).
  const uint32_t num_threads_;
  // Runs in progress: 0 or 1 in correct use.
  std::atomic<uint32_t> busy_{0};

  std::mutex mutex_;
  // Signalled by the last worker to become ready.
  std::condition_variable ready_cv_;
  // Workers waiting for a command, guarded by mutex_.
  uint32_t ready_count_ = 0;
  // Workers wait on this for a command.
  std::condition_variable command_cv_;
  // kCommandWait, kCommandExit or a range word, guarded by mutex_.
  uint64_t command_ = kCommandWait;
  // Counts published ranges, guarded by mutex_. A worker runs a range only
  // when this differs from the generation it last ran, so a spurious wake-up
  // while slower workers are still busy with the range does not make it run
  // the range again and report ready twice.
  uint64_t generation_ = 0;

  VogParallelRunFunction task_ = nullptr;
  void* task_opaque_ = nullptr;
  // Indices handed out so far in the current run, relative to its start. 64
  // bits wide: workers overshoot the end when they find nothing left, which
  // must not wrap around for a range ending near 2^32.
  std::atomic<uint64_t> next_task_{0};
};

}  // namespace vog

#endif  // THREADS_THREAD_POOL_RUNNER_H_
