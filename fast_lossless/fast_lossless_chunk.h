// SPDX-License-Identifier: BSD-3-Clause
// Packing of one 16-sample chunk of packed residuals into prefix-code bits,
// with the per-class code tables the packing looks its codes up in.
#ifndef FAST_LOSSLESS_FAST_LOSSLESS_CHUNK_H_
#define FAST_LOSSLESS_FAST_LOSSLESS_CHUNK_H_

#include <stddef.h>
#include <stdint.h>

#include "fast_lossless/fast_lossless_bit_writer.h"
#include "fast_lossless/fast_lossless_prefix_code.h"

namespace vog {

inline constexpr size_t kFastLosslessChunk = 16;

// Code lengths and bits of 16 table entries. Up to 14 bits the entries are
// raw symbols 0 to 15; above 14 bits symbols 0 to 13, 15 and 17, the even
// symbols after 13, 15 and 17 having the same code with bit 7 set.
struct FastLosslessChunkTables {
  uint8_t lengths[kFastLosslessChunk];
  uint8_t bits[kFastLosslessChunk];
};

FastLosslessChunkTables MakeChunkTables(FastLosslessDepthClass depth_class,
                                        const FastLosslessPrefixCode& code);

// Appends lanes skip .. n - 1 of `residuals`: each lane's code, then its
// extra bits. Lanes outside that range add nothing, whatever they hold.
void FastLosslessEncodeChunk(FastLosslessDepthClass depth_class, const uint32_t* residuals,
                             size_t n, size_t skip, const FastLosslessChunkTables& tables,
                             FastLosslessBitWriter* writer);
void FastLosslessEncodeChunkScalar(FastLosslessDepthClass depth_class, const uint32_t* residuals,
                                   size_t n, size_t skip, const FastLosslessChunkTables& tables,
                                   FastLosslessBitWriter* writer);

}  // namespace vog

#endif  // FAST_LOSSLESS_FAST_LOSSLESS_CHUNK_H_
