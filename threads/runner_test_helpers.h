// SPDX-License-Identifier: BSD-3-Clause
// Checks of the runner contract shared by the tests of both runners: a job
// that records every call it receives, and the runs that every runner must
// get right.
#ifndef THREADS_RUNNER_TEST_HELPERS_H_
#define THREADS_RUNNER_TEST_HELPERS_H_

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <vog/parallel_runner.h>

namespace vog {
namespace runner_testing {

// A runner function with the object it runs on.
struct RunnerUnderTest {
  VogParallelRunner run;
  void* runner;
};

// Counts how often each index of [start, start + count) runs, and every call
// that breaks the contract. Tasks spin for a seeded random time, so that
// workers finish out of order and the hand-out is exercised unevenly.
class RecordingJob {
 public:
  RecordingJob(uint32_t start, uint32_t count, uint32_t seed = 1, int init_result = 0)
      : start_(start), count_(count), init_result_(init_result),
        runs_(new std::atomic<uint32_t>[count]), spins_(count) {
    for (uint32_t i = 0; i < count; ++i) runs_[i].store(0);
    std::mt19937 rng(seed);
    // Most tasks are instant, a few take a while.
    for (uint32_t& spin : spins_) spin = rng() % 8 == 0 ? rng() % 4000 : 0;
  }

  VogParallelRetCode Run(const RunnerUnderTest& r) {
    return r.run(r.runner, this, &RecordingJob::Init, &RecordingJob::Task, start_,
                 static_cast<uint32_t>(uint64_t{start_} + count_));
  }

  static VogParallelRetCode Init(void* opaque, size_t num_threads) {
    RecordingJob* job = static_cast<RecordingJob*>(opaque);
    job->init_calls_.fetch_add(1);
    job->init_threads_.store(num_threads);
    if (job->tasks_started_.load() != 0) job->init_after_task_.store(true);
    return job->init_result_;
  }

  static void Task(void* opaque, uint32_t value, size_t thread) {
    RecordingJob* job = static_cast<RecordingJob*>(opaque);
    job->tasks_started_.fetch_add(1);
    if (job->init_calls_.load() != 1) job->task_without_init_.store(true);
    if (thread >= job->init_threads_.load()) job->bad_thread_.store(true);
    if (value < job->start_ || value - job->start_ >= job->count_) {
      job->out_of_range_.fetch_add(1);
      return;
    }
    job->runs_[value - job->start_].fetch_add(1);
    // Atomic spin so the optimiser keeps it and sanitizers see no race.
    std::atomic<uint32_t> sink{0};
    for (uint32_t i = 0; i < job->spins_[value - job->start_]; ++i) sink.fetch_add(1);
  }

  uint32_t init_calls() const { return init_calls_.load(); }
  size_t init_threads() const { return init_threads_.load(); }
  uint64_t tasks_started() const { return tasks_started_.load(); }

  // Every index ran once, init ran once before all of them, every thread
  // index stayed below init's count and nothing outside the range ran.
  void ExpectEveryIndexOnce() const {
    EXPECT_EQ(init_calls_.load(), 1u);
    EXPECT_FALSE(init_after_task_.load());
    EXPECT_FALSE(task_without_init_.load());
    EXPECT_FALSE(bad_thread_.load());
    EXPECT_EQ(out_of_range_.load(), 0u);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < count_; ++i) {
      if (runs_[i].load() != 1) {
        if (wrong++ < 5) ADD_FAILURE() << "index " << start_ + i << " ran " << runs_[i].load();
      }
    }
    EXPECT_EQ(wrong, 0u);
  }

 private:
  const uint32_t start_;
  const uint32_t count_;
  const int init_result_;
  std::unique_ptr<std::atomic<uint32_t>[]> runs_;
  std::vector<uint32_t> spins_;
  std::atomic<uint32_t> init_calls_{0};
  std::atomic<size_t> init_threads_{0};
  std::atomic<uint64_t> tasks_started_{0};
  std::atomic<uint32_t> out_of_range_{0};
  std::atomic<bool> init_after_task_{false};
  std::atomic<bool> task_without_init_{false};
  std::atomic<bool> bad_thread_{false};
};

// Runs [start, start + count) and checks the whole contract; init must
// receive `expected_threads`.
inline void ExpectRunsEveryIndexOnce(const RunnerUnderTest& r, uint32_t start, uint32_t count,
                                     size_t expected_threads, uint32_t seed) {
  SCOPED_TRACE(::testing::Message() << "start " << start << " count " << count);
  RecordingJob job(start, count, seed);
  ASSERT_EQ(job.Run(r), VOG_PARALLEL_RET_SUCCESS);
  job.ExpectEveryIndexOnce();
  EXPECT_EQ(job.init_threads(), expected_threads);
}

// Empty ranges succeed and reversed ones fail, neither calling anything.
inline void ExpectEmptyAndReversedRanges(const RunnerUnderTest& r) {
  struct Case {
    uint32_t start, end;
    VogParallelRetCode result;
  };
  const Case cases[] = {
      {0, 0, VOG_PARALLEL_RET_SUCCESS},
      {5, 5, VOG_PARALLEL_RET_SUCCESS},
      {0xFFFFFFFFu, 0xFFFFFFFFu, VOG_PARALLEL_RET_SUCCESS},
      {6, 5, VOG_PARALLEL_RET_RUNNER_ERROR},
      {1, 0, VOG_PARALLEL_RET_RUNNER_ERROR},
      // Would look like a huge range in 32-bit arithmetic.
      {0xFFFFFFFFu, 0, VOG_PARALLEL_RET_RUNNER_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "[" << c.start << ", " << c.end << ")");
    RecordingJob job(0, 1);
    EXPECT_EQ(r.run(r.runner, &job, &RecordingJob::Init, &RecordingJob::Task, c.start, c.end),
              c.result);
    EXPECT_EQ(job.init_calls(), 0u);
    EXPECT_EQ(job.tasks_started(), 0u);
  }
}

// A null runner object or callback is refused before anything runs.
inline void ExpectNullArgumentsRefused(const RunnerUnderTest& r) {
  RecordingJob job(0, 4);
  const VogParallelRunInit init = &RecordingJob::Init;
  const VogParallelRunFunction task = &RecordingJob::Task;
  EXPECT_EQ(r.run(nullptr, &job, init, task, 0, 4), VOG_PARALLEL_RET_RUNNER_ERROR);
  EXPECT_EQ(r.run(r.runner, &job, nullptr, task, 0, 4), VOG_PARALLEL_RET_RUNNER_ERROR);
  EXPECT_EQ(r.run(r.runner, &job, init, nullptr, 0, 4), VOG_PARALLEL_RET_RUNNER_ERROR);
  EXPECT_EQ(job.init_calls(), 0u);
}

// A non-zero init result comes back unchanged and no task runs.
inline void ExpectInitRefusalPassedThrough(const RunnerUnderTest& r) {
  for (int code : {7, -3, 1, INT32_MIN}) {
    for (uint32_t count : {1u, 2u, 100u}) {
      SCOPED_TRACE(::testing::Message() << "code " << code << " count " << count);
      RecordingJob job(3, count, /*seed=*/1, code);
      EXPECT_EQ(job.Run(r), code);
      EXPECT_EQ(job.init_calls(), 1u);
      EXPECT_EQ(job.tasks_started(), 0u);
    }
  }
  // The runner is still usable afterwards.
  RecordingJob job(0, 50);
  EXPECT_EQ(job.Run(r), VOG_PARALLEL_RET_SUCCESS);
  job.ExpectEveryIndexOnce();
}

// Ranges high in the 32-bit space: starts at and above 2^31 and ends right at
// the top, where an index counter of 32 bits would wrap to low indices.
// `expected_threads` gives init's count for a range of n tasks.
inline void ExpectHighRangesRunExactly(const RunnerUnderTest& r,
                                       const std::function<size_t(uint32_t)>& expected_threads) {
  struct Case {
    uint32_t start, count;
  };
  const Case cases[] = {
      {0x80000000u, 100}, {0xFFFFFFFFu - 40, 40}, {0xFFFFFFFFu - 2, 2}, {0xFFFFFFFFu - 1000, 1000},
  };
  for (const Case& c : cases) {
    ExpectRunsEveryIndexOnce(r, c.start, c.count, expected_threads(c.count), /*seed=*/c.count);
  }
}

// A task that calls the same runner again: the inner run must get
// `inner_result`; the outer run must complete untouched, and so must runs
// afterwards.
class ReentrantJob {
 public:
  ReentrantJob(const RunnerUnderTest& r, uint32_t inner_count)
      : r_(r), outer_(0, 64), inner_(0, inner_count) {}

  VogParallelRetCode Run() { return r_.run(r_.runner, this, &Init, &Task, 0, 64); }
  VogParallelRetCode inner_result() const { return inner_result_.load(); }
  const RecordingJob& outer() const { return outer_; }
  const RecordingJob& inner() const { return inner_; }

 private:
  static VogParallelRetCode Init(void* opaque, size_t threads) {
    return RecordingJob::Init(&static_cast<ReentrantJob*>(opaque)->outer_, threads);
  }
  static void Task(void* opaque, uint32_t value, size_t thread) {
    ReentrantJob* job = static_cast<ReentrantJob*>(opaque);
    if (value == 0) job->inner_result_.store(job->inner_.Run(job->r_));
    RecordingJob::Task(&job->outer_, value, thread);
  }

  const RunnerUnderTest r_;
  RecordingJob outer_;
  RecordingJob inner_;
  std::atomic<VogParallelRetCode> inner_result_{12345};
};

inline void ExpectReentryFailsCleanly(const RunnerUnderTest& r, uint32_t inner_count) {
  ReentrantJob job(r, inner_count);
  EXPECT_EQ(job.Run(), VOG_PARALLEL_RET_SUCCESS);
  job.outer().ExpectEveryIndexOnce();
  EXPECT_EQ(job.inner_result(), VOG_PARALLEL_RET_RUNNER_ERROR);
  EXPECT_EQ(job.inner().tasks_started(), 0u);
  for (uint32_t count : {1u, 10u, 1000u}) {
    RecordingJob later(0, count);
    EXPECT_EQ(later.Run(r), VOG_PARALLEL_RET_SUCCESS);
    later.ExpectEveryIndexOnce();
  }
}

// Records the order of task calls, the OS thread and thread index of each,
// and whether thread index 0 ever ran anywhere but on the caller.
struct OrderJob {
  std::mutex mutex;
  std::vector<uint32_t> order;
  std::set<std::thread::id> os_threads;
  std::set<size_t> thread_indices;
  std::thread::id caller;
  bool thread_zero_moved = false;
  size_t init_threads = 0;

  VogParallelRetCode Run(const RunnerUnderTest& r, uint32_t start, uint32_t end) {
    caller = std::this_thread::get_id();
    return r.run(r.runner, this, &Init, &Task, start, end);
  }
  static VogParallelRetCode Init(void* opaque, size_t threads) {
    static_cast<OrderJob*>(opaque)->init_threads = threads;
    return 0;
  }
  static void Task(void* opaque, uint32_t value, size_t thread) {
    OrderJob* job = static_cast<OrderJob*>(opaque);
    std::lock_guard<std::mutex> lock(job->mutex);
    job->order.push_back(value);
    job->os_threads.insert(std::this_thread::get_id());
    job->thread_indices.insert(thread);
    if (thread == 0 && std::this_thread::get_id() != job->caller) job->thread_zero_moved = true;
  }
};

// A nested run that needs no shared state of the runner simply runs.
inline void ExpectNestedRunSucceeds(const RunnerUnderTest& r, uint32_t inner_count) {
  ReentrantJob job(r, inner_count);
  EXPECT_EQ(job.Run(), VOG_PARALLEL_RET_SUCCESS);
  job.outer().ExpectEveryIndexOnce();
  EXPECT_EQ(job.inner_result(), VOG_PARALLEL_RET_SUCCESS);
  job.inner().ExpectEveryIndexOnce();
}

// The process's thread count as the kernel sees it.
inline int CountProcessThreads() {
  FILE* f = fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  int threads = -1;
  while (fgets(line, sizeof(line), f) != nullptr) {
    if (strncmp(line, "Threads:", 8) == 0) threads = atoi(line + 8);
  }
  fclose(f);
  return threads;
}

// The thread count once it has settled at `expected`. The kernel drops an
// exited thread from the count slightly after a join returns, so this polls
// for a while (about ten seconds at most: under qemu-user on a loaded
// machine two were seen to fall short) before giving up and returning the
// count it sees.
inline int WaitForProcessThreads(int expected) {
  int threads = CountProcessThreads();
  for (int i = 0; i < 10000 && threads != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    threads = CountProcessThreads();
  }
  return threads;
}

// True in builds whose sanitizer reserves huge address ranges, where an
// address-space limit cannot be used.
constexpr bool kAddressSpaceSanitizer =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// RunWithTightAddressSpace's result where the limit does not hold in the
// child: qemu-user, for one, accepts an address-space limit and keeps it
// from the emulated program.
constexpr int kAddressSpaceNotLimited = 102;

// Runs `body` in a child process whose address space may grow only a few
// megabytes beyond its current size, so that starting more than a couple of
// threads (each needs a stack) fails. Returns the child's exit code, -1
// when it did not exit normally, or kAddressSpaceNotLimited.
inline int RunWithTightAddressSpace(const std::function<int()>& body) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    long pages = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f == nullptr || fscanf(f, "%ld", &pages) != 1) _exit(100);
    fclose(f);
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (20u << 20);
    struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(101);
    // Address space far beyond the limit must be refused.
    void* beyond = mmap(nullptr, size_t{256} << 20, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (beyond != MAP_FAILED) _exit(kAddressSpaceNotLimited);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace runner_testing
}  // namespace vog

#endif  // THREADS_RUNNER_TEST_HELPERS_H_
