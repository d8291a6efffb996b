// SPDX-License-Identifier: BSD-3-Clause
/* Caller-supplied allocator used by the decoder, the encoder and the
 * fixed-size thread pool. */
#ifndef VOG_MEMORY_MANAGER_H_
#define VOG_MEMORY_MANAGER_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Allocates `size` bytes. No alignment is asked of the allocator: the library
 * over-allocates and aligns blocks itself. Returns NULL on failure.
 * `opaque` is VogMemoryManager.opaque, handed back unchanged. */
typedef void* (*VogAllocFunc)(void* opaque, size_t size);

/* Releases a block that the matching VogAllocFunc returned. */
typedef void (*VogFreeFunc)(void* opaque, void* address);

/* An allocator record. Objects that allocate keep their own copy of it, so
 * the caller's record need not outlive the call that takes it; `opaque` and
 * whatever it points to must outlive every object created with it.
 *
 * With both callbacks NULL the plain heap (malloc and free) is used; a record
 * with exactly one callback is refused by every function that takes one.
 * Callbacks are called on whichever thread allocates or frees. */
typedef struct VogMemoryManager {
  /* Handed back unchanged as the first argument of both callbacks. */
  void* opaque;
  /* Allocation callback, or NULL for the plain heap. */
  VogAllocFunc alloc;
  /* Release callback, or NULL for the plain heap. */
  VogFreeFunc free;
} VogMemoryManager;

#ifdef __cplusplus
}
#endif

#endif /* VOG_MEMORY_MANAGER_H_ */
