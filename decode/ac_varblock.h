// Reading the AC coefficients of one channel of one varblock in one pass:
// the non-zero count, then the coefficients along the coefficient order.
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
  // chose: num_block_contexts x 495 entries (plus padding).
  const uint8_t* context_map;
  // The pass's coefficient orders (kCoefficientOrderSize entries).
  const uint32_t* orders;
  // Coefficients of the pass are multiplied by 2^shift.
  uint32_t shift;
  // The pass's entropy code uses LZ77.
  bool lz77;
};

// Reads the histogram-set selector of an AC group's pass: ceil(log2
// `num_histograms`) bits, none for a single set. Fails for no sets and for
// a selector naming a set that does not exist.
Status ReadHistogramSelector(BitReader* reader, size_t num_histograms, size_t* selector);

// Reads channel `channel` of a varblock of `type` whose block context is
// `block_context` and whose predicted non-zero count is `predicted`, adding
// the coefficients into `coefficients` (the varblock layout; 16-bit storage
// wraps). `*nonzeros` receives the coded count, which the caller stores in
// the non-zero image. Fails on a count above 63 per covered block and as
// soon as the count left exceeds the positions left.
Status DecodeAcVarblock(const AcPassStream& pass, size_t num_block_contexts,
                        size_t block_context, uint32_t predicted, uint8_t type, size_t channel,
                        int32_t* coefficients, uint32_t* nonzeros);
Status DecodeAcVarblock(const AcPassStream& pass, size_t num_block_contexts,
                        size_t block_context, uint32_t predicted, uint8_t type, size_t channel,
                        int16_t* coefficients, uint32_t* nonzeros);

}  // namespace vog

#endif  // DECODE_AC_VARBLOCK_H_
