// SPDX-License-Identifier: BSD-3-Clause
// Aligned, offset-rotated blocks carved out of plain caller allocations.
#include "core/aligned_buffer.h"

#include <atomic>

#include "core/allocator.h"
#include "core/huge_pages.h"

namespace vog {
namespace {

// Shared by every allocation of the process; only its value modulo 16 matters,
// so wrapping is harmless and no ordering is needed.
std::atomic<uint32_t> g_allocation_counter{0};

}  // namespace

uint32_t PeekAllocationCounterForTest() {
  return g_allocation_counter.load(std::memory_order_relaxed);
}

AlignedBuffer::AlignedBuffer(AlignedBuffer&& other) noexcept
    : raw_(other.raw_), manager_(other.manager_), data_(other.data_) {
  // Emptying the source keeps its destructor from freeing the block a second time.
  other.raw_ = nullptr;
  other.manager_ = nullptr;
  other.data_ = nullptr;
}

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& other) noexcept {
  if (this == &other) return *this;
  // The old block goes back to its own manager before both fields are overwritten. On a self-move
  // this would free the very block being kept, hence the check above.
  Free();
  raw_ = other.raw_;
  manager_ = other.manager_;
  data_ = other.data_;
  other.raw_ = nullptr;
  other.manager_ = nullptr;
  other.data_ = nullptr;
  return *this;
}

void AlignedBuffer::Free() {
  if (manager_ != nullptr && raw_ != nullptr) MemoryManagerFree(manager_, raw_);
  raw_ = nullptr;
  manager_ = nullptr;
  data_ = nullptr;
}

ValueOrStatus<AlignedBuffer> AllocateAlignedBuffer(const VogMemoryManager* manager, size_t size,
                                                   size_t pre_padding) {
  if (pre_padding > kBufferOffsetWindow) return VOG_FAILURE("pre-padding %zu", pre_padding);
  if (manager == nullptr) return VOG_FAILURE("no memory manager");
  // data ends up less than one window above start, so this much extra covers the padding, the
  // shift and size bytes after it.
  const size_t extra = pre_padding + kBufferOffsetWindow;
  if (size > SIZE_MAX - extra) return VOG_FAILURE("buffer size %zu overflows", size);
  void* raw = MemoryManagerAlloc(manager, size + extra);
  if (raw == nullptr) return VOG_FAILURE("allocation of %zu bytes failed", size + extra);
  AdviseHugePages(raw, size + extra);

  // Reached only after a successful allocation, so a refused request does not use up an offset.
  const uint32_t count = g_allocation_counter.fetch_add(1, std::memory_order_relaxed);
  const uintptr_t offset = (count % (kBufferOffsetWindow / kBufferAlignment)) * kBufferAlignment;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + pre_padding;
  uintptr_t data = (start & ~uintptr_t{kBufferOffsetWindow - 1}) + offset;
  // With start 6400 and offset 128, rounding down gives 6144 and data 6272, which would cut into
  // the padding; one more window makes it 8320. Offset 384 gives 6528 and stays.
  if (data < start) data += kBufferOffsetWindow;
  return AlignedBuffer(raw, manager, reinterpret_cast<uint8_t*>(data));
}

}  // namespace vog
