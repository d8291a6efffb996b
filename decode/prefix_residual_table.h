// SPDX-License-Identifier: BSD-3-Clause
// The residuals of a prefix-coded histogram read with one lookup: for every
// window of the next kBits bits of a stream, the residual (the signed value
// of the hybrid integer) that the window starts with and the bits it takes,
// when its code and raw bits both fit in the window and it is no LZ77 copy.
// The hot loops of single-leaf channels take what the table gives and read
// the rest through the symbol reader.
#ifndef DECODE_PREFIX_RESIDUAL_TABLE_H_
#define DECODE_PREFIX_RESIDUAL_TABLE_H_

#include <stddef.h>
#include <stdint.h>

#include "core/always_inline.h"
#include "decode/hybrid_uint.h"
#include "decode/prefix_code.h"

namespace vog {

struct PrefixResidualTable {
  static constexpr uint32_t kBits = 11;
  static constexpr uint32_t kSize = 1u << kBits;
  // Entry layout: residual << 8 | kWhole | bits taken. An entry without
  // kWhole (zero) sends the read to the symbol reader.
  static constexpr uint32_t kWhole = 0x80;
  static constexpr uint32_t kBitsMask = 0x1F;
  // Residuals of at most 24 bits fit an entry.
  static constexpr int32_t kMaxResidual = (1 << 23) - 1;
  static constexpr int32_t kMinResidual = -(1 << 23);

  uint32_t entries[kSize];

  // The entry for the next bits of a stream (the low kBits of `bits`).
  VOG_ALWAYS_INLINE uint32_t Lookup(uint64_t bits) const {
    return entries[bits & (kSize - 1)];
  }
  static VOG_ALWAYS_INLINE bool IsWhole(uint32_t entry) { return (entry & kWhole) != 0; }
  static VOG_ALWAYS_INLINE uint32_t BitsTaken(uint32_t entry) { return entry & kBitsMask; }
  static VOG_ALWAYS_INLINE int32_t Residual(uint32_t entry) {
    return static_cast<int32_t>(entry) >> 8;
  }
};

// Fills `table` for the prefix code `code` with hybrid-integer configuration
// `config`; tokens at or above `min_lz77_symbol` (kLz77NoMinSymbol without
// LZ77) start copies and are left to the symbol reader.
void BuildPrefixResidualTable(const PrefixCodeTable& code, const HybridIntegerConfig& config,
                              uint32_t min_lz77_symbol, PrefixResidualTable* table);

}  // namespace vog

#endif  // DECODE_PREFIX_RESIDUAL_TABLE_H_
