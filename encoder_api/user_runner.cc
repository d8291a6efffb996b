// SPDX-License-Identifier: BSD-3-Clause
// The fast lossless encoder's runner over the caller's parallel runner.
#include "encoder_api/user_runner.h"

namespace vog {

// Adapts the fast lossless encoder's void task loop to RunTasks, reporting failure through the
// adapter's flag because there is no return value.
void RunOnUserRunner(void* adapter_opaque, void* job, void (*task)(void* job, size_t index),
                     size_t count) {
  UserRunnerAdapter* adapter = static_cast<UserRunnerAdapter*>(adapter_opaque);
  if (count == 0) return;
  // Indices are 32-bit: a count of 2^32 would be cast to 0 and silently run no task.
  if (count > UINT32_MAX) {
    adapter->failed.store(1, std::memory_order_release);
    return;
  }
  const ParallelRunnerHandle none;
  const ParallelRunnerHandle& handle = adapter->runner != nullptr ? *adapter->runner : none;
  const Status status = RunTasks(handle, static_cast<uint32_t>(count),
                                 [&](uint32_t index, size_t /*thread*/) -> Status {
                                   task(job, index);
                                   // Tasks cannot report errors, so a bad status below comes from
                                   // RunTasks itself.
                                   return STATUS_OK;
                                 });
  if (!status.ok()) adapter->failed.store(1, std::memory_order_release);
}

}  // namespace vog
