// SPDX-License-Identifier: BSD-3-Clause
// Limits of entropy-code headers shared by their reader and writer: context
// maps and the contexts of coded permutations.
#ifndef DECODE_ENTROPY_PARAMS_H_
#define DECODE_ENTROPY_PARAMS_H_

#include <stdint.h>

namespace vog {

// Context maps hold one byte per context, so an entropy code has at most 256
// histograms.
inline constexpr uint32_t kMaxHistograms = 256;
// A simple context map codes each entry in 0..3 bits.
inline constexpr uint32_t kContextMapMaxBitsPerEntry = 3;
// An entropy-coded context map of fewer contexts than this may not use LZ77
// in its nested code (which bounds the nesting to two levels).
inline constexpr uint32_t kContextMapMinContextsForLz77 = 3;

// Coded permutations use 8 contexts: 0 for value 0, else
// min(floor(log2 v) + 1, 7).
inline constexpr uint32_t kPermutationContexts = 8;
inline uint32_t PermutationContext(uint32_t value) {
  if (value == 0) return 0;
  const uint32_t log = 31 - static_cast<uint32_t>(__builtin_clz(value));
  return log + 1 < 7 ? log + 1 : 7;
}

}  // namespace vog

#endif  // DECODE_ENTROPY_PARAMS_H_
