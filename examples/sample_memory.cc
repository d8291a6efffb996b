// SPDX-License-Identifier: BSD-3-Clause
// Large sample buffers on huge pages where the system offers them.
#include <stddef.h>
#include <stdlib.h>

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "examples/example_image.h"

namespace vog_examples {
namespace {

constexpr size_t kLargeBlock = size_t{4} << 20;
constexpr size_t kHugePage = size_t{2} << 20;

size_t RoundedToHugePages(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* AllocateSampleMemory(size_t bytes) {
  if (bytes < kLargeBlock || bytes > SIZE_MAX - kHugePage) return ::operator new(bytes);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const size_t rounded = RoundedToHugePages(bytes);
  void* block = aligned_alloc(kHugePage, rounded);
  if (block == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only advice: where it is refused the block keeps small pages.
  madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return block;
}

void FreeSampleMemory(void* block, size_t bytes) {
  if (bytes < kLargeBlock || bytes > SIZE_MAX - kHugePage) {
    ::operator delete(block);
    return;
  }
  free(block);
}

}  // namespace vog_examples
