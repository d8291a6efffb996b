// SPDX-License-Identifier: BSD-3-Clause
// Integer base-2 logarithms of bit-field widths and sizes.
#ifndef CORE_LOG2_H_
#define CORE_LOG2_H_

#include <stdint.h>

namespace vog {

// The smallest k with 2^k ≥ v (0 for v ≤ 1).
inline uint32_t CeilLog2(uint64_t v) {
  uint32_t log = 0;
  while (log < 64 && (uint64_t{1} << log) < v) ++log;
  return log;
}

}  // namespace vog

#endif  // CORE_LOG2_H_
