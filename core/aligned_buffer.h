// SPDX-License-Identifier: BSD-3-Clause
// Move-only memory blocks from a VogMemoryManager, 128-byte aligned and
// started at rotating offsets so that successive buffers do not alias in
// the caches.
#ifndef CORE_ALIGNED_BUFFER_H_
#define CORE_ALIGNED_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/status.h"

namespace vog {

// Alignment of every buffer's data pointer.
inline constexpr size_t kBufferAlignment = 128;
// Window in which the start offsets rotate; it is also the over-allocation of
// each block and the largest pre-padding allowed.
inline constexpr size_t kBufferOffsetWindow = 2048;

class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  AlignedBuffer(AlignedBuffer&& other) noexcept;
  AlignedBuffer& operator=(AlignedBuffer&& other) noexcept;
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer() { Free(); }

  // The usable start: a multiple of kBufferAlignment. Null for an empty buffer.
  uint8_t* data() const { return data_; }
  // The allocator the block came from; null means the buffer owns nothing.
  const VogMemoryManager* manager() const { return manager_; }
  bool empty() const { return manager_ == nullptr; }

  template <typename T>
  T* As() const {
    return reinterpret_cast<T*>(data_);
  }

  // Gives the block back to its manager; the buffer then owns nothing.
  void Free();

 private:
  friend ValueOrStatus<AlignedBuffer> AllocateAlignedBuffer(const VogMemoryManager*, size_t,
                                                            size_t);
  AlignedBuffer(void* raw, const VogMemoryManager* manager, uint8_t* data)
      : raw_(raw), manager_(manager), data_(data) {}

  // The block exactly as alloc returned it; this is what free receives.
  void* raw_ = nullptr;
  const VogMemoryManager* manager_ = nullptr;
  uint8_t* data_ = nullptr;
};

// Allocates a block with at least `pre_padding` bytes before data() and
// `size` bytes from data() on. Fails with STATUS_ERROR for pre-padding above
// kBufferOffsetWindow, a size that overflows, no manager, or a failed alloc.
// The manager must outlive the buffer.
ValueOrStatus<AlignedBuffer> AllocateAlignedBuffer(const VogMemoryManager* manager, size_t size,
                                                   size_t pre_padding);

// Test hook: the value the process-wide allocation counter would give next.
uint32_t PeekAllocationCounterForTest();

}  // namespace vog

#endif  // CORE_ALIGNED_BUFFER_H_
