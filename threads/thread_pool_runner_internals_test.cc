// SPDX-License-Identifier: BSD-3-Clause
// The pool's hand-out rule and its hand-over between caller and workers.
#include "threads/thread_pool_runner.h"

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vog {

// Reaches into the pool's hand-over state.
struct ThreadPoolRunnerPeer {
  static uint32_t ReadyCount(ThreadPoolRunner* runner) {
    std::lock_guard<std::mutex> lock(runner->mutex_);
    return runner->ready_count_;
  }
  // A wake-up with no new command, as the platform may deliver at any time.
  static void WakeWorkers(ThreadPoolRunner* runner) { runner->command_cv_.notify_all(); }
};

namespace {

// The chunk sizes a run hands out when workers come back one after another:
// each takes ChunkSize of what is left.
std::vector<uint64_t> SerialChunks(uint64_t total, uint64_t workers) {
  std::vector<uint64_t> chunks;
  uint64_t handed_out = 0;
  while (handed_out < total) {
    const uint64_t chunk = ChunkSize(total - handed_out, workers);
    chunks.push_back(std::min(chunk, total - handed_out));
    handed_out += chunk;
  }
  return chunks;
}

TEST(ThreadPoolChunkTest, ThousandTasksOnFourWorkers) {
  // By hand, with chunks of remaining / 16: 1000/16 = 62, then 938/16 = 58,
  // 880/16 = 55, 825/16 = 51, 774/16 = 48.
  const std::vector<uint64_t> chunks = SerialChunks(1000, 4);
  ASSERT_GE(chunks.size(), 5u);
  EXPECT_EQ(std::vector<uint64_t>(chunks.begin(), chunks.begin() + 5),
            (std::vector<uint64_t>{62, 58, 55, 51, 48}));
  EXPECT_EQ(std::accumulate(chunks.begin(), chunks.end(), uint64_t{0}), 1000u);
  // Chunks never grow, and once fewer than 16 remain they are single tasks:
  // the last 15 are 1 and the one before covers 16..31 remaining.
  EXPECT_TRUE(std::is_sorted(chunks.rbegin(), chunks.rend()));
  ASSERT_GE(chunks.size(), 16u);
  for (size_t i = chunks.size() - 15; i < chunks.size(); ++i) EXPECT_EQ(chunks[i], 1u);
  EXPECT_EQ(chunks[chunks.size() - 16], 1u);  // 16 remaining: 16 / 16 = 1.
}

TEST(ThreadPoolChunkTest, ChunkSizeTable) {
  struct Case {
    uint64_t remaining, workers, chunk;
  };
  const Case cases[] = {
      {0, 4, 1},        // nothing left: a probe of one finds none
      {15, 4, 1},       // below 4 × workers: single tasks
      {16, 4, 1},       // 16 / 16
      {31, 4, 1},       // 31 / 16
      {32, 4, 2},       // 32 / 16
      {1000, 1, 250},   // one worker: quarters
      {100, 7, 3},      // 100 / 28
      {0xFFFFFFFFu, 0x40000000u, 1},  // 4 × workers does not wrap at 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChunkSize(c.remaining, c.workers), c.chunk)
        << c.remaining << " remaining, " << c.workers << " workers";
  }
}

// Task 0 holds its worker until released; every other task is instant.
struct HeldJob {
  std::atomic<bool> release{false};
  std::atomic<bool> held_task_done{false};
  std::atomic<uint32_t> other_tasks{0};

  static VogParallelRetCode Init(void*, size_t) { return 0; }
  static void Task(void* opaque, uint32_t value, size_t) {
    HeldJob* job = static_cast<HeldJob*>(opaque);
    if (value != 0) {
      job->other_tasks.fetch_add(1);
      return;
    }
    while (!job->release.load()) std::this_thread::yield();
    job->held_task_done.store(true);
  }
};

TEST(ThreadPoolHandOverTest, SpuriousWakeUpsDoNotEndTheRunEarly) {
  // Two workers, two tasks: one worker is held in task 0, the other finishes
  // task 1 and goes back to waiting while the range is still published.
  // Waking it then must not make it take the range again and report ready a
  // second time, which would let the run return with task 0 still running.
  ThreadPoolRunner* runner = ThreadPoolRunner::Create(nullptr, 2);
  ASSERT_NE(runner, nullptr);
  for (int round = 0; round < 3; ++round) {
    HeldJob job;
    std::atomic<bool> run_returned{false};
    std::thread waker([&] {
      // Wait until the free worker is back and waiting (ready and the
      // counter's lock released only inside the wait).
      while (job.other_tasks.load() == 0 || ThreadPoolRunnerPeer::ReadyCount(runner) != 1) {
        std::this_thread::yield();
      }
      for (int i = 0; i < 50 && !run_returned.load(); ++i) {
        ThreadPoolRunnerPeer::WakeWorkers(runner);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      job.release.store(true);
    });
    EXPECT_EQ(runner->Run(&job, &HeldJob::Init, &HeldJob::Task, 0, 2), 0);
    run_returned.store(true);
    EXPECT_TRUE(job.held_task_done.load()) << "the run returned while a task was running";
    waker.join();
  }
  ThreadPoolRunner::Destroy(runner);
}

}  // namespace
}  // namespace vog
