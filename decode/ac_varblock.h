// SPDX-License-Identifier: BSD-3-Clause
// Reading the AC coefficients of a varblock in one pass: per channel the
// non-zero count, then the coefficients along the coefficient order.
#ifndef DECODE_AC_VARBLOCK_H_
#define DECODE_AC_VARBLOCK_H_

#include <stddef.h>
#include <stdint.h>

#include "core/bit_reader.h"
#include "core/status.h"
#include "decode/symbol_reader.h"

namespace vog {

// The stream of one pass of an AC group.
struct AcPassStream {
  BitReader* reader;
  SymbolReader* symbols;
  // The pass's context map from the histogram set that the group's selector
  // chose: num_block_contexts x 495 entries, and at least one readable
  // entry past them (the coefficient loop reads one ahead).
  const uint8_t* context_map;
  // The pass's coefficient orders (kCoefficientOrderSize entries).
  const uint32_t* orders;
  // Coefficients of the pass are multiplied by 2^shift.
  uint32_t shift;
  // The pass's entropy code uses LZ77.
  bool lz77;
};

// One channel of a varblock to read: which channel, its block context, the
// non-zero count predicted from its neighbours, and where its coefficients
// go (the varblock layout; T is int32_t or int16_t, whose additions wrap).
// The read sets `nonzeros` to the coded count, which the caller stores in
// the non-zero image. (No default values: a reader fills three of these
// per varblock.)
template <typename T>
struct AcVarblockChannel {
  size_t channel;
  size_t block_context;
  uint32_t predicted;
  T* coefficients;
  uint32_t nonzeros;
};

// Reads the histogram-set selector of an AC group's pass: ceil(log2
// `num_histograms`) bits, none for a single set. Fails for no sets and for
// a selector naming a set that does not exist.
Status ReadHistogramSelector(BitReader* reader, size_t num_histograms, size_t* selector);

// Reads `count` channels of a varblock of `type` from the pass's stream, in
// the order given (the stream's order: Y, X, B), adding the coefficients
// into each channel's destination. Fails for a type that does not exist, on
// a count above 63 per covered block and as soon as the count left exceeds
// the positions left; the channels before the failing one are read.
Status DecodeAcVarblockChannels(const AcPassStream& pass, size_t num_block_contexts, uint8_t type,
                                AcVarblockChannel<int32_t>* channels, size_t count);
Status DecodeAcVarblockChannels(const AcPassStream& pass, size_t num_block_contexts, uint8_t type,
                                AcVarblockChannel<int16_t>* channels, size_t count);

// One channel alone: DecodeAcVarblockChannels of a single channel.
Status DecodeAcVarblock(const AcPassStream& pass, size_t num_block_contexts,
                        size_t block_context, uint32_t predicted, uint8_t type, size_t channel,
                        int32_t* coefficients, uint32_t* nonzeros);
Status DecodeAcVarblock(const AcPassStream& pass, size_t num_block_contexts,
                        size_t block_context, uint32_t predicted, uint8_t type, size_t channel,
                        int16_t* coefficients, uint32_t* nonzeros);

}  // namespace vog

#endif  // DECODE_AC_VARBLOCK_H_
