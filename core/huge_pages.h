// SPDX-License-Identifier: BSD-3-Clause
// Advice to the kernel about the pages of large blocks: that they be backed
// by huge pages where the kernel offers them for the asking (a block written
// from start to end then takes one page fault per 2 MiB instead of one per
// 4 KiB, which is most of the cost of first touching fresh memory on
// machines where faults are dear), mapped ahead of writing, or given back
// while the block stays allocated.
#ifndef CORE_HUGE_PAGES_H_
#define CORE_HUGE_PAGES_H_

#include <stddef.h>

namespace vog {

// Blocks smaller than this are left alone: the whole 2 MiB pages inside
// them would cover too little of them to matter.
constexpr size_t kHugePageAdviceMinBytes = size_t{4} << 20;

// Asks that the whole 2 MiB pages inside [data, data + size) be huge pages.
// Only a hint: contents, ownership and who frees the block are unchanged,
// and where the kernel or the mapping says no (or on other systems) nothing
// happens. For blocks the process is about to write in full.
void AdviseHugePages(void* data, size_t size);

// Asks the kernel to map, ready for writing, the whole pages inside
// [data, data + size) now, in one call, instead of one fault per page at
// their first write. For memory the process is about to write in full but
// does not own (the caller's output buffer): nothing about the block
// changes but when its pages are mapped, neither its contents (no byte is
// written) nor any lasting property of the mapping. Only a hint: where the
// kernel or the mapping says no (or on other systems) nothing happens.
void PrefaultForWrite(void* data, size_t size);

// Gives the whole pages inside [data, data + size) back to the system, for
// memory of a block the process owns and will not read again before it
// writes or frees it: their contents are lost (a later read sees zeros, or
// the bytes of a file the block maps), the block stays allocated and its
// owner frees it as before. Where the kernel or the mapping says no (or on
// other systems) nothing happens and the pages stay resident.
void ReleasePages(void* data, size_t size);

}  // namespace vog

#endif  // CORE_HUGE_PAGES_H_
