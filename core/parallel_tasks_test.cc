// SPDX-License-Identifier: BSD-3-Clause
// Parallel loops: inline runs and runs through a shuffling multi-thread runner.
#include "core/parallel_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace vog {
namespace {

// A runner that hands indices out in a shuffled order to several threads.
struct ShufflingRunner {
  size_t num_threads = 3;
  // Returned once all threads have finished, so a non-zero value imitates a runner that fails
  // although its tasks passed.
  int32_t forced_result = 0;
  int calls = 0;

  // Follows the runner protocol: init runs once on the calling thread, and func runs for each
  // index in [start, end) only if init returned 0. The call blocks until all indices have been
  // handed out and processed.
  static VogParallelRetCode Run(void* opaque, void* job, VogParallelRunInit init,
                                VogParallelRunFunction func, uint32_t start, uint32_t end) {
    auto* self = static_cast<ShufflingRunner*>(opaque);
    ++self->calls;
    const VogParallelRetCode refused = init(job, self->num_threads);
    if (refused != 0) return refused;
    std::vector<uint32_t> order(end - start);
    std::iota(order.begin(), order.end(), start);
    // Seeding with the range end gives loops of the same length the same shuffled order on every
    // run; only the thread timing varies.
    std::mt19937 rng(end);
    std::shuffle(order.begin(), order.end(), rng);
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < self->num_threads; ++t) {
      // t is captured by value because the loop changes it while earlier threads are running. The
      // other captures are references to locals that outlive the threads thanks to the join below.
      threads.emplace_back([&, t] {
        // fetch_add gives each position to exactly one thread. A thread stops when its position is
        // past the end, so with more threads than indices some run no task.
        for (size_t i; (i = next.fetch_add(1)) < order.size();) func(job, order[i], t);
      });
    }
    // The job lives on the stack of RunTasksWithInit, so no thread may still use it after this
    // function returns.
    for (auto& thread : threads) thread.join();
    return self->forced_result;
  }
};

TEST(ParallelTasksTest, ZeroTasksCallNothing) {
  ShufflingRunner runner;
  // The empty handle takes the inline path, the other one the runner path.
  const ParallelRunnerHandle handles[] = {{}, {&ShufflingRunner::Run, &runner}};
  for (const ParallelRunnerHandle& handle : handles) {
    bool called = false;
    EXPECT_TRUE(RunTasksWithInit(
                    handle, 0, [&](size_t) { called = true; return Status(STATUS_OK); },
                    [&](uint32_t, size_t) { called = true; return Status(STATUS_OK); })
                    .ok());
    EXPECT_FALSE(called);
  }
  // The loop returns before it reaches the runner, so even the runner itself is not called for n =
  // 0.
  EXPECT_EQ(runner.calls, 0);
}

TEST(ParallelTasksTest, InlineRunsInOrderOnThreadZero) {
  std::vector<uint32_t> seen;
  size_t threads_seen = 0;
  ASSERT_TRUE(RunTasksWithInit(
                  ParallelRunnerHandle{}, 5,
                  [&](size_t threads) { threads_seen = threads; return Status(STATUS_OK); },
                  [&](uint32_t i, size_t thread) {
                    EXPECT_EQ(thread, 0u);
                    seen.push_back(i);
                    return Status(STATUS_OK);
                  })
                  .ok());
  EXPECT_EQ(threads_seen, 1u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
}

TEST(ParallelTasksTest, InlineFailureStopsLaterTasks) {
  std::vector<uint32_t> seen;
  const Status status = RunTasks(ParallelRunnerHandle{}, 10, [&](uint32_t i, size_t) {
    seen.push_back(i);
    return i == 3 ? Status(STATUS_ERROR) : Status(STATUS_OK);
  });
  EXPECT_EQ(status, STATUS_ERROR);
  // Index 3 records itself before it fails; 4 to 9 never start.
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(ParallelTasksTest, RunnerRunsEveryIndexOnceWithValidThreads) {
  ShufflingRunner runner;
  runner.num_threads = 4;
  const ParallelRunnerHandle handle{&ShufflingRunner::Run, &runner};
  // With 4 threads, 1 and 2 leave some threads idle, while the larger counts make them compete for
  // indices.
  for (uint32_t n : {1u, 2u, 7u, 100u, 1000u}) {
    SCOPED_TRACE(n);
    std::vector<std::atomic<int>> counts(n);
    size_t threads = 0;
    ASSERT_TRUE(RunTasksWithInit(
                    handle, n, [&](size_t t) { threads = t; return Status(STATUS_OK); },
                    [&](uint32_t i, size_t thread) {
                      // threads is written by init before any thread starts, so tasks can read it
                      // without synchronisation.
                      EXPECT_LT(thread, threads);
                      counts[i]++;
                      return Status(STATUS_OK);
                    })
                    .ok());
    for (auto& c : counts) EXPECT_EQ(c.load(), 1);
  }
}

TEST(ParallelTasksTest, FailuresOfTasksInitAndRunnerFailTheLoop) {
  ShufflingRunner runner;
  const ParallelRunnerHandle handle{&ShufflingRunner::Run, &runner};
  std::atomic<int> ran{0};
  EXPECT_EQ(RunTasks(handle, 50,
                     [&](uint32_t i, size_t) {
                       ran++;
                       return i == 17 ? Status(STATUS_ERROR) : Status(STATUS_OK);
                     }),
            STATUS_ERROR);
  // How many tasks run before the failure is seen depends on timing. Index 17 always runs, as no
  // other task can fail and cause it to be skipped, so only the lower bound is certain.
  EXPECT_GE(ran.load(), 1);

  // A refused init: the runner runs nothing; inline, nothing runs either.
  for (const ParallelRunnerHandle& h : {handle, ParallelRunnerHandle{}}) {
    ran = 0;
    EXPECT_EQ(RunTasksWithInit(
                  h, 10, [](size_t) { return Status(STATUS_ERROR); },
                  [&](uint32_t, size_t) { ran++; return Status(STATUS_OK); }),
              STATUS_ERROR);
    EXPECT_EQ(ran.load(), 0);
  }

  // A runner that reports failure fails the loop even when every task passed.
  runner.forced_result = 3;
  // No task recorded a failure, so the result comes from the runner's return value of 3, which the
  // loop turns into a general error.
  EXPECT_EQ(RunTasks(handle, 4, [](uint32_t, size_t) { return Status(STATUS_OK); }),
            STATUS_ERROR);
}

TEST(ParallelTasksTest, TheFailingTaskStatusIsTheLoopStatus) {
  // Inline and through a runner alike, the loop passes the failure up
  // unchanged instead of replacing it with a status of its own.
  ShufflingRunner runner;
  for (const ParallelRunnerHandle& handle :
       {ParallelRunnerHandle{}, ParallelRunnerHandle{&ShufflingRunner::Run, &runner}}) {
    // Just one index fails, so the expected status does not depend on the order in which the
    // runner hands them out.
    EXPECT_EQ(RunTasks(handle, 20,
                       [](uint32_t i, size_t) {
                         return i == 11 ? Status(STATUS_INPUT_EXHAUSTED) : Status(STATUS_OK);
                       }),
              STATUS_INPUT_EXHAUSTED);
    // Through the runner, the init trampoline returns -1 and keeps the 7 in the job. The loop
    // looks at the job first, so the caller gets 7 rather than an error made from -1.
    EXPECT_EQ(RunTasksWithInit(
                  handle, 3, [](size_t) { return Status(int32_t{7}); },
                  [](uint32_t, size_t) { return Status(STATUS_OK); }),
              Status(int32_t{7}));
  }
}

TEST(ParallelTasksTest, ExceptionsInsideARunnerBecomeFailures) {
  // The runner calls tasks on threads of its own, where an escaping
  // exception would end the process.
  ShufflingRunner runner;
  const ParallelRunnerHandle handle{&ShufflingRunner::Run, &runner};
  std::atomic<int> ran{0};
  // The exception is caught in the task trampoline and recorded like a returned failure, which
  // lets the thread end normally and be joined.
  EXPECT_EQ(RunTasks(handle, 30,
                     [&](uint32_t i, size_t) -> Status {
                       ran++;
                       if (i == 5) throw std::bad_alloc();
                       return STATUS_OK;
                     }),
            STATUS_ERROR);
  EXPECT_GE(ran.load(), 1);
  ran = 0;
  EXPECT_EQ(RunTasksWithInit(
                handle, 4, [](size_t) -> Status { throw std::bad_alloc(); },
                [&](uint32_t, size_t) { ran++; return Status(STATUS_OK); }),
            STATUS_ERROR);
  // The init trampoline turned the exception into a non-zero return, so the runner stopped before
  // starting a thread.
  EXPECT_EQ(ran.load(), 0);
}

TEST(ParallelTasksTest, NullHandleRunsInline) {
  int sum = 0;
  // This init accepts only a thread count of 1, so success shows that the null handle led to the
  // inline path. The plain int sum needs no atomic for the same reason.
  ASSERT_TRUE(RunTasksOrInline(
                  nullptr, 4, [](size_t t) { return t == 1 ? Status(STATUS_OK) : Status(STATUS_ERROR); },
                  [&](uint32_t i, size_t) { sum += i; return Status(STATUS_OK); })
                  .ok());
  EXPECT_EQ(sum, 6);
}

}  // namespace
}  // namespace vog
