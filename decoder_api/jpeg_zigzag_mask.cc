// SPDX-License-Identifier: BSD-3-Clause
// The zig-zag mask of non-zero coefficients: the natural-order mask from
// vector comparisons, one kernel per SIMD target, then each of its bytes
// (a row of the block) spread to zig-zag positions through a table.
#include "decoder_api/jpeg_zigzag_mask.h"

#include <stddef.h>

#include "core/jpeg_data.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "decoder_api/jpeg_zigzag_mask.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef DECODER_API_JPEG_ZIGZAG_MASK_TABLE_
#define DECODER_API_JPEG_ZIGZAG_MASK_TABLE_
namespace vog {
namespace {

// kRowBits.of[r][b]: the zig-zag bits of the non-zero columns b (bit c for
// column c) of row r.
struct RowBits {
  constexpr RowBits() : of() {
    uint32_t zigzag_of_natural[64] = {};
    for (uint32_t k = 0; k < 64; ++k) zigzag_of_natural[kJpegNaturalOrder[k]] = k;
    for (uint32_t r = 0; r < 8; ++r) {
      for (uint32_t b = 0; b < 256; ++b) {
        uint64_t bits = 0;
        for (uint32_t c = 0; c < 8; ++c) {
          if ((b >> c) & 1) bits |= uint64_t{1} << zigzag_of_natural[8 * r + c];
        }
        of[r][b] = bits;
      }
    }
  }
  uint64_t of[8][256];
};
constexpr RowBits kRowBits;

// The mask from the eight row bytes of the natural-order mask.
inline uint64_t SpreadRows(const uint8_t rows[8]) {
  uint64_t zigzag = 0;
  for (size_t r = 0; r < 8; ++r) zigzag |= kRowBits.of[r][rows[r]];
  return zigzag;
}

}  // namespace
}  // namespace vog
#endif  // DECODER_API_JPEG_ZIGZAG_MASK_TABLE_

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

static HWY_INLINE uint64_t BlockMask(const int16_t* block) {
  const hn::CappedTag<int16_t, 64> d;
  const size_t n = hn::Lanes(d);
  if (n < 8) return JpegZigzagNonZeroMaskScalar(block);
  // Lane i of a vector starting at coefficient j gives bit i of the bytes
  // from j / 8 on; vectors of 8 or more lanes fill whole bytes.
  uint8_t rows[8 + 8] = {};
  HWY_UNROLL(8)
  for (size_t i = 0; i < 64; i += n) {
    hn::StoreMaskBits(d, hn::Ne(hn::LoadU(d, block + i), hn::Zero(d)), rows + i / 8);
  }
  return SpreadRows(rows);
}

static uint64_t JpegZigzagNonZeroMask(const int16_t* block) { return BlockMask(block); }

static void JpegZigzagNonZeroMasks(const int16_t* blocks, size_t count, uint64_t* masks) {
  for (size_t i = 0; i < count; ++i) masks[i] = BlockMask(blocks + 64 * i);
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(JpegZigzagNonZeroMask);
HWY_EXPORT(JpegZigzagNonZeroMasks);

uint64_t JpegZigzagNonZeroMask(const int16_t block[64]) {
  return HWY_DYNAMIC_DISPATCH(JpegZigzagNonZeroMask)(block);
}

void JpegZigzagNonZeroMasks(const int16_t* blocks, size_t count, uint64_t* masks) {
  HWY_DYNAMIC_DISPATCH(JpegZigzagNonZeroMasks)(blocks, count, masks);
}

uint64_t JpegZigzagNonZeroMaskScalar(const int16_t block[64]) {
  uint8_t rows[8] = {};
  for (size_t i = 0; i < 64; ++i) rows[i / 8] |= static_cast<uint8_t>((block[i] != 0) << (i % 8));
  return SpreadRows(rows);
}

}  // namespace vog
#endif  // HWY_ONCE
