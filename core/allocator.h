// SPDX-License-Identifier: BSD-3-Clause
// The internal copy of the caller's allocator record.
#ifndef CORE_ALLOCATOR_H_
#define CORE_ALLOCATOR_H_

#include <stddef.h>

#include <vog/memory_manager.h>

#include "core/status.h"

namespace vog {

// Copies `caller` (or starts from an all-null record when it is null) into
// `destination` and fills the plain-heap defaults. A record with exactly one
// of alloc and free set is refused with STATUS_ERROR.
Status InitMemoryManager(VogMemoryManager* destination, const VogMemoryManager* caller);

// Thin wrappers over the record's callbacks.
inline void* MemoryManagerAlloc(const VogMemoryManager* manager, size_t size) {
  return manager->alloc(manager->opaque, size);
}
inline void MemoryManagerFree(const VogMemoryManager* manager, void* address) {
  manager->free(manager->opaque, address);
}

// The plain heap; `opaque` is ignored.
void* DefaultAlloc(void* opaque, size_t size);
void DefaultFree(void* opaque, void* address);

}  // namespace vog

#endif  // CORE_ALLOCATOR_H_
