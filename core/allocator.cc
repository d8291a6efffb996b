// SPDX-License-Identifier: BSD-3-Clause
// Validation of caller allocator records and the plain-heap default.
#include "core/allocator.h"

#include <stdlib.h>

namespace vog {

void* DefaultAlloc(void* /*opaque*/, size_t size) { return malloc(size); }

void DefaultFree(void* /*opaque*/, void* address) { free(address); }

Status InitMemoryManager(VogMemoryManager* destination, const VogMemoryManager* caller) {
  VogMemoryManager copy = {nullptr, nullptr, nullptr};
  if (caller != nullptr) copy = *caller;
  if ((copy.alloc == nullptr) != (copy.free == nullptr)) {
    return VOG_FAILURE("memory manager with only one of alloc and free");
  }
  if (copy.alloc == nullptr) copy.alloc = DefaultAlloc;
  if (copy.free == nullptr) copy.free = DefaultFree;
  *destination = copy;
  return STATUS_OK;
}

}  // namespace vog
