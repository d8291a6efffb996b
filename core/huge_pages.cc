// SPDX-License-Identifier: BSD-3-Clause
// Huge-page advice, write prefaulting and page release through madvise on
// Linux; nothing elsewhere.
#include "core/huge_pages.h"

#include <stdint.h>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

// Kernels from 5.14 on know it; older ones refuse it, which is harmless.
#if !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif
#endif

namespace vog {

#if defined(__linux__)
namespace {

// Advises the whole pages of `page` bytes (a power of two) inside
// [data, data + size), if there are any.
void AdviseWholePages(void* data, size_t size, uintptr_t page, int advice) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  if (begin > UINTPTR_MAX - size) return;
  const uintptr_t first = (begin + page - 1) & ~(page - 1);
  const uintptr_t last = (begin + size) & ~(page - 1);
  if (last <= first) return;
  (void)madvise(reinterpret_cast<void*>(first), last - first, advice);
}

}  // namespace
#endif

void AdviseHugePages(void* data, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (data == nullptr || size < kHugePageAdviceMinBytes) return;
  // A refusal (a mapping that cannot take huge pages, a kernel without
  // them) leaves the block as it was.
  AdviseWholePages(data, size, uintptr_t{2} << 20, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

#if defined(__linux__)
namespace {

// Advises the whole pages of the system's page size inside
// [data, data + size).
void AdviseWholeSmallPages(void* data, size_t size, int advice) {
  if (data == nullptr || size == 0) return;
  static const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0 || (page_size & (page_size - 1)) != 0) return;
  AdviseWholePages(data, size, static_cast<uintptr_t>(page_size), advice);
}

}  // namespace
#endif

void PrefaultForWrite(void* data, size_t size) {
#if defined(__linux__)
  // A refusal (an older kernel, a mapping that cannot be written ahead)
  // leaves the pages to fault in at their first write, as they would have.
  AdviseWholeSmallPages(data, size, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

void ReleasePages(void* data, size_t size) {
#if defined(__linux__)
  // Pages of a huge page are split off it and go back on their own. A
  // refusal (locked or huge-page mappings) leaves them resident.
  AdviseWholeSmallPages(data, size, MADV_DONTNEED);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace vog
