// SPDX-License-Identifier: BSD-3-Clause
// Contexts of VarDCT AC coefficients, shared by the decoder and the encoder's
// tokenizer: non-zero count prediction and classes, and the zero-density
// contexts of the coefficients.
#ifndef DECODE_AC_CONTEXT_H_
#define DECODE_AC_CONTEXT_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// Per block context: 37 non-zero-count contexts (interleaved over the block
// contexts, count class x N + block context, first in the histogram set)
// and 458 coefficient contexts (after all count contexts).
inline constexpr size_t kNonZeroCountClasses = 37;
inline constexpr size_t kCoefficientContexts = 458;
inline constexpr size_t kAcContextsPerBlockContext = kNonZeroCountClasses + kCoefficientContexts;

// Class of the remaining non-zeros, by ceil(remaining / covered blocks)
// (entry 0 is never read).
inline constexpr uint16_t kNonZeroClassTable[64] = {
    0,   0,   31,  62,  62,  93,  93,  93,  93,  123, 123, 123, 123, 152, 152, 152,
    152, 152, 152, 152, 152, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180,
    180, 206, 206, 206, 206, 206, 206, 206, 206, 206, 206, 206, 206, 206, 206, 206,
    206, 206, 206, 206, 206, 206, 206, 206, 206, 206, 206, 206, 206, 206, 206, 206};
// Class of the position, by position >> log2 covered blocks.
inline constexpr uint16_t kPositionClassTable[64] = {
    0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
    15, 15, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 22, 22,
    23, 23, 23, 23, 24, 24, 24, 24, 25, 25, 25, 25, 26, 26, 26, 26,
    27, 27, 27, 27, 28, 28, 28, 28, 29, 29, 29, 29, 30, 30, 30, 30};

// Predicted non-zero count of a block from the counts left of it and above
// it (`above` null on the group's first row).
inline uint32_t PredictNonZeros(const int32_t* row, const int32_t* above, size_t x) {
  if (above == nullptr) return x == 0 ? 32 : static_cast<uint32_t>(row[x - 1]);
  if (x == 0) return static_cast<uint32_t>(above[0]);
  return (static_cast<uint32_t>(above[x]) + static_cast<uint32_t>(row[x - 1]) + 1) / 2;
}

// Context of a block's non-zero count among the histogram set's contexts.
inline size_t NonZeroCountContext(uint32_t predicted, size_t num_block_contexts,
                                  size_t block_context) {
  const size_t count_class = predicted < 8 ? predicted : 4 + (predicted < 64 ? predicted : 64) / 2;
  return block_context + num_block_contexts * count_class;
}

// First coefficient context of a block context.
inline size_t CoefficientContextBase(size_t num_block_contexts, size_t block_context) {
  return num_block_contexts * kNonZeroCountClasses + kCoefficientContexts * block_context;
}

// Zero-density context of the coefficient at position index k of a block of
// 2^log2_covered blocks with `nonzeros_left` non-zeros still to come, after
// a coefficient that was zero (previous_nonzero 0) or not. Valid while
// nonzeros_left <= 64 * 2^log2_covered - k, which keeps it below 458.
inline size_t ZeroDensityContext(size_t nonzeros_left, size_t k, size_t log2_covered,
                                 size_t previous_nonzero) {
  const size_t covered_minus_one = (size_t{1} << log2_covered) - 1;
  return 2 * (kNonZeroClassTable[(nonzeros_left + covered_minus_one) >> log2_covered] +
              kPositionClassTable[k >> log2_covered]) +
         previous_nonzero;
}

// Writes ceil(nonzeros / covered blocks) into the covered cells of a
// varblock (columns x rows cells from `row`, row stride in samples).
inline void StoreNonZeros(int32_t* row, size_t stride, size_t columns, size_t rows,
                          uint32_t nonzeros, size_t log2_covered) {
  const int32_t value =
      static_cast<int32_t>((nonzeros + (1u << log2_covered) - 1) >> log2_covered);
  for (size_t y = 0; y < rows; ++y) {
    for (size_t x = 0; x < columns; ++x) row[y * stride + x] = value;
  }
}

}  // namespace vog

#endif  // DECODE_AC_CONTEXT_H_
