// SPDX-License-Identifier: BSD-3-Clause
// Row strides of image planes.
#include "core/row_stride.h"

#include <algorithm>

#include "core/aligned_buffer.h"

namespace vog {

size_t RowStrideForVectorSize(size_t xsize, size_t bytes_per_sample, size_t vector_size) {
  if (xsize == 0) return 0;
  const size_t align = std::max(kBufferAlignment, vector_size);
  size_t bytes = xsize * bytes_per_sample;
  // The last sample already fills part of its vector, so only the rest is added, 12 bytes for
  // 4-byte samples and 16-byte vectors; the test keeps the unsigned subtraction from wrapping.
  if (vector_size != 0 && vector_size > bytes_per_sample) bytes += vector_size - bytes_per_sample;
  size_t stride = (bytes + align - 1) / align * align;
  // Adding a whole `align` after the rounding keeps the stride aligned: with 128, 2048 becomes
  // 2176.
  if (stride % kBufferOffsetWindow == 0) stride += align;
  return stride;
}

size_t RowStride(size_t xsize, size_t bytes_per_sample) {
  return RowStrideForVectorSize(xsize, bytes_per_sample, MaxVectorSize());
}

}  // namespace vog
