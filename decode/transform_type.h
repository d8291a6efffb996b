// SPDX-License-Identifier: BSD-3-Clause
// The 27 varblock transform types, their geometry, the transform-type image
// of a frame and the natural coefficient order of every type.
#ifndef DECODE_TRANSFORM_TYPE_H_
#define DECODE_TRANSFORM_TYPE_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/image_plane.h"
#include "core/status.h"

namespace vog {

// A name reads rows x columns in pixels: DCT16X8 is 16 rows high, 8 wide.
enum TransformType : uint8_t {
  DCT8 = 0,
  IDENTITY = 1,
  DCT2X2 = 2,
  DCT4X4 = 3,
  DCT16X16 = 4,
  DCT32X32 = 5,
  DCT16X8 = 6,
  DCT8X16 = 7,
  DCT32X8 = 8,
  DCT8X32 = 9,
  DCT32X16 = 10,
  DCT16X32 = 11,
  DCT4X8 = 12,
  DCT8X4 = 13,
  AFV0 = 14,
  AFV1 = 15,
  AFV2 = 16,
  AFV3 = 17,
  DCT64X64 = 18,
  DCT64X32 = 19,
  DCT32X64 = 20,
  DCT128X128 = 21,
  DCT128X64 = 22,
  DCT64X128 = 23,
  DCT256X256 = 24,
  DCT256X128 = 25,
  DCT128X256 = 26,
};

inline constexpr size_t kNumTransformTypes = 27;
inline constexpr size_t kNumOrderBuckets = 13;
inline constexpr size_t kNumQuantKinds = 17;
// Mask with one bit per transform type.
inline constexpr uint32_t kAllTransformTypesMask = (1u << kNumTransformTypes) - 1;

// Per type: covered 8x8 blocks horizontally and vertically, log2 of their
// product, coefficient-order bucket and quantization-table kind.
inline constexpr uint8_t kCoveredBlocksX[kNumTransformTypes] = {
    1, 1, 1, 1, 2, 4, 1, 2, 1, 4, 2, 4, 1, 1, 1, 1, 1, 1, 8, 4, 8, 16, 8, 16, 32, 16, 32};
inline constexpr uint8_t kCoveredBlocksY[kNumTransformTypes] = {
    1, 1, 1, 1, 2, 4, 2, 1, 4, 1, 4, 2, 1, 1, 1, 1, 1, 1, 8, 8, 4, 16, 16, 8, 32, 32, 16};
inline constexpr uint8_t kLog2CoveredBlocks[kNumTransformTypes] = {
    0, 0, 0, 0, 2, 4, 1, 1, 2, 2, 3, 3, 0, 0, 0, 0, 0, 0, 6, 5, 5, 8, 7, 7, 10, 9, 9};
inline constexpr uint8_t kOrderBucket[kNumTransformTypes] = {
    0, 1, 1, 1, 2, 3, 4, 4, 5, 5, 6, 6, 1, 1, 1, 1, 1, 1, 7, 8, 8, 9, 10, 10, 11, 12, 12};
inline constexpr uint8_t kQuantKind[kNumTransformTypes] = {
    0, 1, 2, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 10, 10, 11, 12, 12, 13, 14, 14, 15, 16, 16};

// Covered blocks of the coefficient layout: the longer side (cx) runs along
// the rows, so a varblock's coefficients are 8*cy rows of 8*cx values.
inline size_t LayoutBlocksX(uint8_t type) {
  return kCoveredBlocksX[type] > kCoveredBlocksY[type] ? kCoveredBlocksX[type]
                                                      : kCoveredBlocksY[type];
}
inline size_t LayoutBlocksY(uint8_t type) {
  return kCoveredBlocksX[type] > kCoveredBlocksY[type] ? kCoveredBlocksY[type]
                                                      : kCoveredBlocksX[type];
}
inline size_t CoveredBlocks(uint8_t type) { return size_t{1} << kLog2CoveredBlocks[type]; }
inline size_t CoefficientCount(uint8_t type) { return 64 * CoveredBlocks(type); }
inline bool IsMultiBlockType(uint8_t type) { return kLog2CoveredBlocks[type] != 0; }

// Coefficient-order storage of one pass: one order per bucket and channel,
// 64 entries per covered block. Blocks of each bucket's transforms:
inline constexpr uint16_t kOrderBucketBlocks[kNumOrderBuckets] = {1,  1,   4,   16,   2,  4, 8,
                                                                  64, 32, 256, 128, 1024, 512};
// 64 x 3 x 2052 entries.
inline constexpr size_t kCoefficientOrderSize = 393984;
// Entry where the order of (bucket, channel) starts.
constexpr size_t CoefficientOrderOffset(size_t bucket, size_t channel) {
  size_t blocks_before = 0;
  for (size_t o = 0; o < bucket; ++o) blocks_before += kOrderBucketBlocks[o];
  return 64 * (3 * blocks_before + channel * kOrderBucketBlocks[bucket]);
}
// The entries of one pass's orders that the transform types of `used_types`
// (bit t for type t) reach: the end of the last channel of their furthest
// bucket; 0 for none.
size_t CoefficientOrderEnd(uint32_t used_types);

// One byte per 8x8 block: bits 7..1 the type, bit 0 set on the top-left
// block of a varblock; kUnsetTransformCell where no varblock is set yet.
inline constexpr uint8_t kUnsetTransformCell = 255;
struct TransformTypeImage {
  ImagePlane cells;
  uint8_t* first_row = nullptr;
  size_t stride = 0;

  uint8_t* Row(size_t y) { return first_row + y * stride; }
  const uint8_t* Row(size_t y) const { return first_row + y * stride; }
  uint32_t xsize() const { return cells.xsize(); }
  uint32_t ysize() const { return cells.ysize(); }

  // Writes the varblock of `type` whose first block is (x, y); the caller
  // keeps it inside the image. With `check`, meeting a cell already set
  // fails (cells written before it keep their new values).
  Status Set(size_t x, size_t y, uint8_t type, bool check);
};

inline uint8_t CellType(uint8_t cell) { return cell >> 1; }
inline bool IsFirstBlock(uint8_t cell) { return (cell & 1) != 0; }

// Cells are left unset in content; the frame decoder fills them with
// kUnsetTransformCell before reading the varblocks.
ValueOrStatus<TransformTypeImage> CreateTransformTypeImage(const VogMemoryManager* manager,
                                                           uint64_t xsize_blocks,
                                                           uint64_t ysize_blocks);

// Number of varblocks of `type` (first blocks only).
uint64_t CountBlocksOfType(const TransformTypeImage& image, uint8_t type);

// The natural scan order of `type`: out[i] is the coefficient position (in
// the varblock layout) scanned i-th; 64 * covered blocks entries. The
// lowest-frequency positions come first, one per covered block.
void NaturalCoefficientOrder(uint8_t type, uint32_t* out);
// The inverse permutation: out[position] = its index in the natural order.
void NaturalCoefficientOrderLut(uint8_t type, uint32_t* out);

}  // namespace vog

#endif  // DECODE_TRANSFORM_TYPE_H_
