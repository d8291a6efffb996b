// SPDX-License-Identifier: BSD-3-Clause
// Allocation accounting for tests.
#include "testing/counting_memory_manager.h"

#include <stdlib.h>
#include <string.h>

namespace vog {
namespace testing {

// Serves malloc blocks through plain function pointers and keeps a ledger of them. The callbacks
// are static, so the record carries this object as its opaque pointer, and neither the record nor
// a copy of it may be used once the object is gone. Alloc enters each block in the live set, Free
// looks it up there, and both share one mutex with the counters' readers.
CountingMemoryManager::CountingMemoryManager() {
  record_.opaque = this;
  record_.alloc = &CountingMemoryManager::Alloc;
  record_.free = &CountingMemoryManager::Free;
}

CountingMemoryManager::~CountingMemoryManager() {
  // Leaked blocks are released here; the set holds the address after the size word, so step back
  // to what malloc returned.
  for (void* p : live_) free(static_cast<size_t*>(p) - 1);
}

void CountingMemoryManager::FailFromAllocation(int64_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // After 5 allocations, n = 2 gives 7: indices 5 and 6 may succeed, 7 and later fail.
  fail_from_ = n < 0 ? -1 : static_cast<int64_t>(allocations_) + n;
}

size_t CountingMemoryManager::num_allocations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return allocations_;
}
size_t CountingMemoryManager::num_frees() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frees_;
}
size_t CountingMemoryManager::num_live() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.size();
}
size_t CountingMemoryManager::live_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_bytes_;
}
size_t CountingMemoryManager::peak_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_bytes_;
}
size_t CountingMemoryManager::num_foreign_frees() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return foreign_frees_;
}

void* CountingMemoryManager::Alloc(void* opaque, size_t size) {
  auto* self = static_cast<CountingMemoryManager*>(opaque);
  std::lock_guard<std::mutex> lock(self->mutex_);
  // Refused requests are counted too, so the total can exceed frees plus live blocks.
  const size_t index = self->allocations_++;
  if (self->fail_from_ >= 0 && static_cast<int64_t>(index) >= self->fail_from_) return nullptr;
  // Adding the size word would wrap around here.
  if (size > SIZE_MAX - sizeof(size_t)) return nullptr;
  // The size is kept in front of the block so live bytes can be tracked.
  size_t* block = static_cast<size_t*>(malloc(size + sizeof(size_t)));
  if (block == nullptr) return nullptr;
  block[0] = size;
  // Fresh memory is filled with a marker so reads of unwritten bytes show.
  memset(block + 1, 0x88, size);
  self->live_.insert(block + 1);
  self->live_bytes_ += size;
  if (self->live_bytes_ > self->peak_bytes_) self->peak_bytes_ = self->live_bytes_;
  return block + 1;
}

void CountingMemoryManager::Free(void* opaque, void* address) {
  auto* self = static_cast<CountingMemoryManager*>(opaque);
  std::lock_guard<std::mutex> lock(self->mutex_);
  if (address == nullptr) return;
  // Look up before reading the size word, which exists only in front of blocks from Alloc.
  auto it = self->live_.find(address);
  if (it == self->live_.end()) {
    ++self->foreign_frees_;
    return;
  }
  size_t* block = static_cast<size_t*>(address) - 1;
  self->live_bytes_ -= block[0];
  // Once erased, a second free of the same address counts as foreign.
  self->live_.erase(it);
  ++self->frees_;
  free(block);
}

}  // namespace testing
}  // namespace vog
