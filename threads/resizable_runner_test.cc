// SPDX-License-Identifier: BSD-3-Clause
// The resizable runner through its exported interface, and the count of its
// running workers.
#include <vog/resizable_parallel_runner.h>

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "threads/resizable_runner.h"
#include "threads/runner_test_helpers.h"

namespace vog {

// Reaches the count of the runner's workers.
struct ResizableRunnerPeer {
  static uint64_t RunningWorkers(void* runner_opaque) {
    ResizableRunner* runner = static_cast<ResizableRunner*>(runner_opaque);
    std::lock_guard<std::mutex> lock(runner->mutex_);
    return runner->running_workers_;
  }
};

namespace {

using runner_testing::RecordingJob;
using runner_testing::OrderJob;
using runner_testing::RunnerUnderTest;

struct Resizable {
  Resizable() : runner(VogResizableParallelRunnerCreate(nullptr)) {}
  ~Resizable() { VogResizableParallelRunnerDestroy(runner); }
  RunnerUnderTest under_test() const { return {&VogResizableParallelRunner, runner}; }
  void SetThreads(size_t n) { VogResizableParallelRunnerSetThreads(runner, n); }
  void* runner;
};

// What init receives: the caller plus the workers, but no more than tasks.
size_t ExpectedThreads(size_t num_threads, uint32_t count) {
  return std::min<size_t>(std::max<size_t>(num_threads, 1), count);
}

constexpr size_t kThreadCounts[] = {0, 1, 2, 3, 4, 8};

TEST(ResizableRunnerTest, EveryIndexRunsOnceWithThreadsBelowInitCount) {
  const uint32_t sizes[] = {1, 2, 3, 4, 5, 8, 9, 100, 1000, 4099};
  for (size_t threads : kThreadCounts) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    Resizable r;
    ASSERT_NE(r.runner, nullptr);
    r.SetThreads(threads);
    uint32_t seed = 1;
    for (uint32_t size : sizes) {
      for (uint32_t start : {0u, 1000u}) {
        runner_testing::ExpectRunsEveryIndexOnce(r.under_test(), start, size,
                                                 ExpectedThreads(threads, size), seed++);
      }
    }
  }
}

TEST(ResizableRunnerTest, ContractEdgesForEveryThreadCount) {
  for (size_t threads : kThreadCounts) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    Resizable r;
    r.SetThreads(threads);
    runner_testing::ExpectEmptyAndReversedRanges(r.under_test());
    runner_testing::ExpectInitRefusalPassedThrough(r.under_test());
    runner_testing::ExpectHighRangesRunExactly(
        r.under_test(), [&](uint32_t count) { return ExpectedThreads(threads, count); });
  }
}

TEST(ResizableRunnerTest, NullArgumentsAreRefused) {
  Resizable r;
  r.SetThreads(2);
  runner_testing::ExpectNullArgumentsRefused(r.under_test());
  VogResizableParallelRunnerSetThreads(nullptr, 4);
  VogResizableParallelRunnerDestroy(nullptr);
}

TEST(ResizableRunnerTest, ReentryFromATaskFailsAndLaterRunsWork) {
  for (size_t threads : {0, 1, 2, 4}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    Resizable r;
    r.SetThreads(threads);
    // Without the guard the inner run would overwrite the outer job and the
    // outer run would lose its remaining indices.
    runner_testing::ExpectReentryFailsCleanly(r.under_test(), /*inner_count=*/10);
  }
}

TEST(ResizableRunnerTest, NestedSingleTaskRunsInline) {
  Resizable r;
  r.SetThreads(3);
  runner_testing::ExpectNestedRunSucceeds(r.under_test(), /*inner_count=*/1);
}

TEST(ResizableRunnerTest, NeverResizedRunsInOrderOnTheCaller) {
  Resizable r;
  for (uint32_t end : {1u, 2u, 50u}) {
    OrderJob job;
    ASSERT_EQ(job.Run(r.under_test(), 0, end), 0);
    EXPECT_EQ(job.init_threads, 1u);
    std::vector<uint32_t> expected(end);
    for (uint32_t i = 0; i < end; ++i) expected[i] = i;
    EXPECT_EQ(job.order, expected);
    EXPECT_EQ(job.os_threads, std::set<std::thread::id>{std::this_thread::get_id()});
  }
}

TEST(ResizableRunnerTest, CallerIsThreadZero) {
  Resizable r;
  r.SetThreads(4);
  // A single task runs on the caller without waking workers.
  OrderJob single;
  ASSERT_EQ(single.Run(r.under_test(), 7, 8), 0);
  EXPECT_EQ(single.init_threads, 1u);
  EXPECT_EQ(single.order, std::vector<uint32_t>{7});
  EXPECT_EQ(single.os_threads, std::set<std::thread::id>{std::this_thread::get_id()});
  // In larger runs thread index 0 is always the caller.
  OrderJob many;
  ASSERT_EQ(many.Run(r.under_test(), 0, 2000), 0);
  EXPECT_EQ(many.init_threads, 4u);
  EXPECT_FALSE(many.thread_zero_moved);
  EXPECT_LE(many.os_threads.size(), 4u);
}

TEST(ResizableRunnerTest, SmallRangeWakesAtMostOneWorkerPerExtraTask) {
  Resizable r;
  r.SetThreads(4);
  for (int round = 0; round < 50; ++round) {
    OrderJob job;
    ASSERT_EQ(job.Run(r.under_test(), 0, 2), 0);
    EXPECT_EQ(job.init_threads, 2u);
    EXPECT_LE(job.os_threads.size(), 2u);
    for (size_t thread : job.thread_indices) EXPECT_LT(thread, 2u);
  }
}

// The runner's running workers once they number `expected`: a started
// worker enters its loop a little after SetThreads returns, so this polls
// for up to ten seconds (an emulator on a loaded machine is slow to start
// threads) before giving up and returning the count it sees. Joined
// workers have left their loop when SetThreads returns.
uint64_t WaitForRunningWorkers(void* runner, uint64_t expected) {
  uint64_t workers = ResizableRunnerPeer::RunningWorkers(runner);
  for (int i = 0; i < 10000 && workers < expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    workers = ResizableRunnerPeer::RunningWorkers(runner);
  }
  return workers;
}

TEST(ResizableRunnerTest, SetThreadsWhileIdleGrowsAndShrinks) {
  Resizable r;
  // Each step: the new count, then a run that must see it.
  for (size_t threads : {8, 2, 5, 0, 3, 3, 1, 6}) {
    SCOPED_TRACE(::testing::Message() << "SetThreads(" << threads << ")");
    r.SetThreads(threads);
    const uint64_t workers = threads == 0 ? 0 : threads - 1;
    // Surplus workers were joined, missing ones started.
    EXPECT_EQ(WaitForRunningWorkers(r.runner, workers), workers);
    runner_testing::ExpectRunsEveryIndexOnce(r.under_test(), 0, 1000, std::max<size_t>(threads, 1),
                                             static_cast<uint32_t>(threads));
  }
}

TEST(ResizableRunnerTest, FailedThreadStartKeepsAWorkingRunner) {
  if (runner_testing::kAddressSpaceSanitizer) GTEST_SKIP() << "needs a plain address space";
  // Only a few thread stacks fit: the runner keeps the workers it could
  // start, reports that count to init and still runs every index once.
  const int result = runner_testing::RunWithTightAddressSpace([] {
    void* runner = VogResizableParallelRunnerCreate(nullptr);
    if (runner == nullptr) return 1;
    const int before = runner_testing::CountProcessThreads();
    VogResizableParallelRunnerSetThreads(runner, 64);
    const int workers = runner_testing::CountProcessThreads() - before;
    // Some of the 63 workers, or none when even one stack does not fit.
    if (workers < 0 || workers >= 63) return 2;
    RecordingJob job(0, 1000);
    if (job.Run({&VogResizableParallelRunner, runner}) != 0) return 3;
    if (job.init_threads() != static_cast<size_t>(workers) + 1) return 4;
    job.ExpectEveryIndexOnce();
    if (::testing::Test::HasFailure()) return 5;
    VogResizableParallelRunnerDestroy(runner);
    if (runner_testing::WaitForProcessThreads(before) != before) return 6;
    return 0;
  });
  if (result == runner_testing::kAddressSpaceNotLimited) {
    GTEST_SKIP() << "the address-space limit does not hold here";
  }
  EXPECT_EQ(result, 0);
}

TEST(ResizableRunnerTest, SuggestThreads) {
  const uint64_t hardware = std::thread::hardware_concurrency();
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t xsize, ysize, per_pixels;  // threads before the hardware cap
  };
  const Case cases[] = {
      {1024, 1024, 16},     // 2^20 / 2^16
      {255, 256, 0},        // 65280 pixels: below one thread's share
      {256, 256, 1},        // exactly one share
      {0, 1000000, 0},      // empty image
      {max, max, max},      // the product saturates instead of wrapping
      {uint64_t{1} << 32, uint64_t{1} << 32, max},  // 2^64 wraps to 0 in 64 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VogResizableParallelRunnerSuggestThreads(c.xsize, c.ysize),
              std::min(c.per_pixels, hardware))
        << c.xsize << " x " << c.ysize;
  }
}

}  // namespace
}  // namespace vog
