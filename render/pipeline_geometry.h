// SPDX-License-Identifier: BSD-3-Clause
// Small integer helpers of the pipelines' geometry: shifts rounded up,
// multiples, and the mirroring of positions beyond an image edge.
#ifndef RENDER_PIPELINE_GEOMETRY_H_
#define RENDER_PIPELINE_GEOMETRY_H_

#include <stdint.h>

namespace vog {

// ceil(value / 2^shift).
inline uint64_t ShiftCeil(uint64_t value, uint64_t shift) {
  return (value + (uint64_t{1} << shift) - 1) >> shift;
}

// The smallest multiple of `multiple` not below `value`.
inline uint64_t RoundUpTo(uint64_t value, uint64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// Repeated reflection into [0, size) about the edges: −1 → 0, size → size − 1,
// for positions any distance outside (size ≥ 1).
inline int64_t MirrorIntoRange(int64_t v, int64_t size) {
  const int64_t period = 2 * size;
  v %= period;
  if (v < 0) v += period;
  return v < size ? v : period - 1 - v;
}

}  // namespace vog

#endif  // RENDER_PIPELINE_GEOMETRY_H_
