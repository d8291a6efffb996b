// SPDX-License-Identifier: BSD-3-Clause
// Runner records for the decoder settings.
#include "decoder_api/decoder_settings.h"

namespace vog {

ValueOrStatus<MemoryManagerPtr<ParallelRunnerHandle>> CreateRunnerRecord(
    const VogMemoryManager* manager, VogParallelRunner runner, void* runner_opaque) {
  MemoryManagerPtr<ParallelRunnerHandle> record =
      NewWithMemoryManager<ParallelRunnerHandle>(manager);
  if (record == nullptr) return VOG_FAILURE("runner record not allocated");
  record->runner = runner;
  // Returning moves only the owning pointer, not the object, so this self-address stays valid.
  record->runner_opaque = runner != nullptr ? runner_opaque : record.get();
  return record;
}

Status DecoderSettings::EnsureRunner(const VogMemoryManager* manager) {
  if (runner != nullptr) return STATUS_OK;
  VOG_ASSIGN_OR_RETURN(runner, CreateRunnerRecord(manager, nullptr, nullptr));
  return STATUS_OK;
}

}  // namespace vog
