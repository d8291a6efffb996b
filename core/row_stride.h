// SPDX-License-Identifier: BSD-3-Clause
// Row layout of image planes.
#ifndef CORE_ROW_STRIDE_H_
#define CORE_ROW_STRIDE_H_

#include <stddef.h>

namespace vog {

// Size in bytes of the widest SIMD vector of the target chosen at run time.
size_t MaxVectorSize();

// Bytes per row of a plane of `xsize` samples of `bytes_per_sample` bytes:
// room to load a whole vector starting at the last sample, rounded up to
// max(128, vector size), and never a multiple of 2048 (rows that far apart
// would share cache sets). 0 for a zero width.
size_t RowStride(size_t xsize, size_t bytes_per_sample);

// RowStride for an explicit vector size; RowStride uses MaxVectorSize().
size_t RowStrideForVectorSize(size_t xsize, size_t bytes_per_sample, size_t vector_size);

}  // namespace vog

#endif  // CORE_ROW_STRIDE_H_
