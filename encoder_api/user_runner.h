// SPDX-License-Identifier: BSD-3-Clause
// The runner function through which the fast lossless encoder runs its group
// tasks on the caller's parallel runner.
#ifndef ENCODER_API_USER_RUNNER_H_
#define ENCODER_API_USER_RUNNER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "core/parallel_tasks.h"

namespace vog {

// What RunOnUserRunner receives as its runner opaque.
struct UserRunnerAdapter {
  // The encoder's runner handle, or null to run on the calling thread.
  const ParallelRunnerHandle* runner = nullptr;
  // Set to 1 (release) when a loop failed; read with acquire by the caller
  // once the frame's tasks are done.
  std::atomic<uint8_t> failed{0};
};

// Runs task(job, i) for i in [0, count) through the adapter's runner, or in
// index order on the calling thread without one. A failing runner (or a count
// the runner cannot take) sets the adapter's failure flag.
void RunOnUserRunner(void* adapter, void* job, void (*task)(void* job, size_t index),
                     size_t count);

}  // namespace vog

#endif  // ENCODER_API_USER_RUNNER_H_
