// SPDX-License-Identifier: BSD-3-Clause
// Transform-type image and natural coefficient orders.
#include "decode/transform_type.h"

#include <algorithm>

namespace vog {

size_t CoefficientOrderEnd(uint32_t used_types) {
  size_t end = 0;
  for (uint8_t t = 0; t < kNumTransformTypes; ++t) {
    if ((used_types & (1u << t)) == 0) continue;
    const size_t bucket = kOrderBucket[t];
    end = std::max(end, CoefficientOrderOffset(bucket, 2) + 64 * size_t{kOrderBucketBlocks[bucket]});
  }
  return end;
}

Status TransformTypeImage::Set(size_t x, size_t y, uint8_t type, bool check) {
  if (type >= kNumTransformTypes) return VOG_FAILURE("transform type %u", type);
  for (size_t iy = 0; iy < kCoveredBlocksY[type]; ++iy) {
    uint8_t* row = Row(y + iy) + x;
    for (size_t ix = 0; ix < kCoveredBlocksX[type]; ++ix) {
      if (check && row[ix] != kUnsetTransformCell) {
        return VOG_FAILURE("varblock overlaps another at (%zu, %zu)", x + ix, y + iy);
      }
      row[ix] = static_cast<uint8_t>(type * 2 + (ix == 0 && iy == 0 ? 1 : 0));
    }
  }
  return STATUS_OK;
}

ValueOrStatus<TransformTypeImage> CreateTransformTypeImage(const VogMemoryManager* manager,
                                                           uint64_t xsize_blocks,
                                                           uint64_t ysize_blocks) {
  TransformTypeImage image;
  VOG_ASSIGN_OR_RETURN(image.cells, CreateBytePlane(manager, xsize_blocks, ysize_blocks));
  image.first_row = image.cells.ByteRow(0);
  image.stride = image.cells.bytes_per_row();
  return image;
}

uint64_t CountBlocksOfType(const TransformTypeImage& image, uint8_t type) {
  const uint8_t wanted = static_cast<uint8_t>(type * 2 + 1);
  uint64_t count = 0;
  for (size_t y = 0; y < image.ysize(); ++y) {
    const uint8_t* row = image.Row(y);
    for (size_t x = 0; x < image.xsize(); ++x) count += row[x] == wanted;
  }
  return count;
}

void NaturalCoefficientOrder(uint8_t type, uint32_t* out) {
  const size_t cx = LayoutBlocksX(type);
  const size_t cy = LayoutBlocksY(type);
  const size_t n = 8 * cx;
  // cx / cy is a power of two; rows of the N x N scan that are not a
  // multiple of it do not exist in the cy-high block.
  size_t shift = 0;
  while ((cy << shift) < cx) ++shift;
  const size_t ratio = size_t{1} << shift;
  size_t next = cx * cy;
  for (size_t d = 0; d < 2 * n - 1; ++d) {
    const size_t first = d < n ? 0 : d - (n - 1);
    const size_t last = d < n ? d : n - 1;
    for (size_t k = first; k <= last; ++k) {
      // Even diagonals run with x increasing, odd ones with x decreasing.
      const size_t x = (d % 2 == 0) ? k : d - k;
      const size_t y_square = d - x;
      if (y_square % ratio != 0) continue;
      const size_t y = y_square >> shift;
      const uint32_t position = static_cast<uint32_t>(y * n + x);
      if (x < cx && y < cy) {
        out[y * cx + x] = position;
      } else {
        out[next++] = position;
      }
    }
  }
}

void NaturalCoefficientOrderLut(uint8_t type, uint32_t* out) {
  const size_t size = CoefficientCount(type);
  // Inverts the order in place by following its cycles, so that no scratch
  // of up to 65536 entries is needed; the top bit marks inverted entries
  // (positions are below 2^16).
  NaturalCoefficientOrder(type, out);
  constexpr uint32_t kDone = 0x80000000u;
  for (size_t start = 0; start < size; ++start) {
    if (out[start] & kDone) continue;
    uint32_t index = static_cast<uint32_t>(start);
    uint32_t position = out[index];
    while ((position & kDone) == 0) {
      const uint32_t next_position = out[position];
      out[position] = index | kDone;
      index = position;
      position = next_position;
    }
  }
  for (size_t i = 0; i < size; ++i) out[i] &= ~kDone;
}

}  // namespace vog
