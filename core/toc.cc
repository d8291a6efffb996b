// SPDX-License-Identifier: BSD-3-Clause
// Section counts and size classes of the table of contents.
#include "core/toc.h"

namespace vog {

uint64_t TocEntryCount(uint64_t num_groups, uint64_t num_dc_groups, uint64_t num_passes) {
  if (num_groups == 1 && num_passes == 1) return 1;
  return num_dc_groups + num_groups * num_passes + 2;
}

uint64_t TocSizeWithRoom(uint64_t bytes, uint64_t slack) {
  uint32_t c = TocSizeClassOf(bytes);
  uint64_t size = bytes;
  while (TocSizeClassOf(size + slack) > c) {
    c = TocSizeClassOf(size + slack);
    size = kTocSizeClasses[c].first_size;
  }
  return size;
}

}  // namespace vog
