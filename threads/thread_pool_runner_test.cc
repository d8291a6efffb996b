// SPDX-License-Identifier: BSD-3-Clause
// The fixed-size pool through its exported interface.
#include <vog/thread_parallel_runner.h>

#include <stdint.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/counting_memory_manager.h"
#include "threads/runner_test_helpers.h"

namespace vog {
namespace {

using runner_testing::RecordingJob;
using runner_testing::OrderJob;
using runner_testing::RunnerUnderTest;

// A pool that is destroyed at the end of the scope.
struct Pool {
  explicit Pool(size_t workers, const VogMemoryManager* manager = nullptr)
      : runner(VogThreadParallelRunnerCreate(manager, workers)) {}
  ~Pool() { VogThreadParallelRunnerDestroy(runner); }
  RunnerUnderTest under_test() const { return {&VogThreadParallelRunner, runner}; }
  void* runner;
};

constexpr size_t kWorkerCounts[] = {0, 1, 2, 3, 4, 7};

TEST(ThreadPoolRunnerTest, EveryIndexRunsOnceWithThreadsBelowInitCount) {
  // Sizes around the chunking thresholds (4 × workers), a range smaller
  // than the pool, and large ones; each pool is reused for all of them.
  const uint32_t sizes[] = {1, 2, 3, 15, 16, 17, 28, 29, 100, 1000, 4099};
  for (size_t workers : kWorkerCounts) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    Pool pool(workers);
    ASSERT_NE(pool.runner, nullptr);
    uint32_t seed = 1;
    for (uint32_t size : sizes) {
      for (uint32_t start : {0u, 1000u}) {
        runner_testing::ExpectRunsEveryIndexOnce(pool.under_test(), start, size,
                                                 workers == 0 ? 1 : workers, seed++);
      }
    }
  }
}

TEST(ThreadPoolRunnerTest, ContractEdgesForEveryWorkerCount) {
  for (size_t workers : kWorkerCounts) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    Pool pool(workers);
    ASSERT_NE(pool.runner, nullptr);
    runner_testing::ExpectEmptyAndReversedRanges(pool.under_test());
    runner_testing::ExpectInitRefusalPassedThrough(pool.under_test());
    runner_testing::ExpectHighRangesRunExactly(
        pool.under_test(), [&](uint32_t) { return workers == 0 ? size_t{1} : workers; });
  }
}

TEST(ThreadPoolRunnerTest, NullArgumentsAreRefused) {
  Pool pool(2);
  runner_testing::ExpectNullArgumentsRefused(pool.under_test());
  VogThreadParallelRunnerDestroy(nullptr);
}

TEST(ThreadPoolRunnerTest, ReentryFromATaskFailsAndLaterRunsWork) {
  for (size_t workers : {1, 2, 4}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    Pool pool(workers);
    runner_testing::ExpectReentryFailsCleanly(pool.under_test(), /*inner_count=*/10);
  }
}

TEST(ThreadPoolRunnerTest, WithoutWorkersNestedRunsExecuteInline) {
  // No shared state is involved, so a task may use the pool again.
  Pool pool(0);
  runner_testing::ExpectNestedRunSucceeds(pool.under_test(), /*inner_count=*/10);
}

TEST(ThreadPoolRunnerTest, ZeroWorkersRunInOrderOnTheCaller) {
  Pool pool(0);
  ASSERT_NE(pool.runner, nullptr);
  OrderJob job;
  ASSERT_EQ(job.Run(pool.under_test(), 10, 60),
            0);
  EXPECT_EQ(job.init_threads, 1u);
  std::vector<uint32_t> expected;
  for (uint32_t i = 10; i < 60; ++i) expected.push_back(i);
  EXPECT_EQ(job.order, expected);
  EXPECT_EQ(job.os_threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(job.thread_indices, std::set<size_t>{0});
}

TEST(ThreadPoolRunnerTest, TheCallerOnlyWaits) {
  Pool pool(3);
  OrderJob job;
  ASSERT_EQ(job.Run(pool.under_test(), 0, 500),
            0);
  EXPECT_EQ(job.os_threads.count(std::this_thread::get_id()), 0u);
  EXPECT_LE(job.os_threads.size(), 3u);
  // Even a single task goes to a worker.
  OrderJob single;
  ASSERT_EQ(single.Run(pool.under_test(), 0, 1),
            0);
  EXPECT_EQ(single.init_threads, 3u);
  EXPECT_EQ(single.os_threads.count(std::this_thread::get_id()), 0u);
}

TEST(ThreadPoolRunnerTest, ObjectComesFromTheMemoryManagerAndGoesBack) {
  for (size_t workers : {0, 2}) {
    testing::CountingMemoryManager counting;
    void* runner = VogThreadParallelRunnerCreate(counting.manager(), workers);
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(counting.num_allocations(), 1u);
    RecordingJob job(0, 100);
    EXPECT_EQ(job.Run({&VogThreadParallelRunner, runner}), 0);
    job.ExpectEveryIndexOnce();
    VogThreadParallelRunnerDestroy(runner);
    EXPECT_EQ(counting.num_live(), 0u);
    EXPECT_EQ(counting.num_foreign_frees(), 0u);
  }
}

TEST(ThreadPoolRunnerTest, CreateRefusesBadManagersAndFailedAllocations) {
  VogMemoryManager only_alloc = {nullptr, [](void*, size_t) -> void* { return nullptr; }, nullptr};
  EXPECT_EQ(VogThreadParallelRunnerCreate(&only_alloc, 2), nullptr);
  VogMemoryManager only_free = {nullptr, nullptr, [](void*, void*) {}};
  EXPECT_EQ(VogThreadParallelRunnerCreate(&only_free, 2), nullptr);

  testing::CountingMemoryManager failing;
  failing.FailFromAllocation(0);
  const int threads_before = runner_testing::CountProcessThreads();
  EXPECT_EQ(VogThreadParallelRunnerCreate(failing.manager(), 4), nullptr);
  EXPECT_EQ(failing.num_live(), 0u);
  // No worker was started for a pool that could not be allocated.
  EXPECT_EQ(runner_testing::WaitForProcessThreads(threads_before), threads_before);

  if (sizeof(size_t) > 4) {
    // A worker count that does not fit the pool's 32-bit count.
    EXPECT_EQ(VogThreadParallelRunnerCreate(nullptr, size_t{1} << 32), nullptr);
  }
}

TEST(ThreadPoolRunnerTest, FailedThreadStartStopsTheStartedWorkers) {
  if (runner_testing::kAddressSpaceSanitizer) GTEST_SKIP() << "needs a plain address space";
  // In a child whose address space leaves room for only a few thread
  // stacks: creation must fail, and once it has returned no worker may be
  // left running and nothing allocated.
  const int result = runner_testing::RunWithTightAddressSpace([] {
    testing::CountingMemoryManager counting;
    const int threads_before = runner_testing::CountProcessThreads();
    void* runner = VogThreadParallelRunnerCreate(counting.manager(), 64);
    if (runner != nullptr) return 1;
    if (runner_testing::WaitForProcessThreads(threads_before) != threads_before) return 2;
    if (counting.num_live() != 0) return 3;
    return 0;
  });
  if (result == runner_testing::kAddressSpaceNotLimited) {
    GTEST_SKIP() << "the address-space limit does not hold here";
  }
  EXPECT_EQ(result, 0);
}

TEST(ThreadPoolRunnerTest, DefaultWorkerCountIsTheHardwareConcurrency) {
  EXPECT_EQ(VogThreadParallelRunnerDefaultNumWorkerThreads(),
            size_t{std::thread::hardware_concurrency()});
}

}  // namespace
}  // namespace vog
