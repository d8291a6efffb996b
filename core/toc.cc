// Section counts of the table of contents.
#include "core/toc.h"

namespace vog {

uint64_t TocEntryCount(uint64_t num_groups, uint64_t num_dc_groups, uint64_t num_passes) {
  if (num_groups == 1 && num_passes == 1) return 1;
  return num_dc_groups + num_groups * num_passes + 2;
}

}  // namespace vog
