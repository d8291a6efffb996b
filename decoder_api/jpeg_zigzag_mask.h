// SPDX-License-Identifier: BSD-3-Clause
// Which coefficients of a JPEG block are not zero, as a mask in zig-zag
// order: what the scan writer walks to code a block.
#ifndef DECODER_API_JPEG_ZIGZAG_MASK_H_
#define DECODER_API_JPEG_ZIGZAG_MASK_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// Bit k set when the coefficient at zig-zag position k of `block` (64
// values in natural order) is not zero. On vectors where the target has
// them.
uint64_t JpegZigzagNonZeroMask(const int16_t block[64]);

// The masks of `count` consecutive blocks (64 values each).
void JpegZigzagNonZeroMasks(const int16_t* blocks, size_t count, uint64_t* masks);

// The same, one coefficient at a time.
uint64_t JpegZigzagNonZeroMaskScalar(const int16_t block[64]);

}  // namespace vog

#endif  // DECODER_API_JPEG_ZIGZAG_MASK_H_
