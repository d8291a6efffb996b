// SPDX-License-Identifier: BSD-3-Clause
// Residual model and prefix codes of the fast lossless encoder: tokens and
// extra bits of packed residuals, zero runs coded as LZ77 copies, and the
// per-channel length-limited prefix code built from sampled counts.
#ifndef FAST_LOSSLESS_FAST_LOSSLESS_PREFIX_CODE_H_
#define FAST_LOSSLESS_FAST_LOSSLESS_PREFIX_CODE_H_

#include <stddef.h>
#include <stdint.h>

#include "core/status.h"
#include "fast_lossless/fast_lossless_bit_writer.h"

namespace vog {

inline constexpr size_t kFastLosslessRawSymbols = 19;
inline constexpr size_t kFastLosslessRunSymbols = 33;
inline constexpr size_t kFastLosslessRunCache = 32;

// Bit-depth classes, each with its own sample width, packing and limits.
enum class FastLosslessDepthClass { kUpTo8, kUpTo13, k14, kAbove14 };

inline FastLosslessDepthClass DepthClassOf(uint32_t bits) {
  if (bits <= 8) return FastLosslessDepthClass::kUpTo8;
  if (bits <= 13) return FastLosslessDepthClass::kUpTo13;
  if (bits == 14) return FastLosslessDepthClass::k14;
  return FastLosslessDepthClass::kAbove14;
}

// Number of significant bits of v: the token of a packed residual.
inline uint32_t FastLosslessToken(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

// Zero-run symbol of u = run length - 8 (split exponent 4, nothing in the
// token), with its extra bits.
inline void ZeroRunSymbol(uint32_t u, uint32_t* symbol, uint32_t* extra_bits,
                          uint32_t* extra_value) {
  if (u < 16) {
    *symbol = u;
    *extra_bits = 0;
    *extra_value = 0;
    return;
  }
  const uint32_t n = 31 - __builtin_clz(u);
  *symbol = 12 + n;
  *extra_bits = n;
  *extra_value = u - (1u << n);
}

struct FastLosslessPrefixCode {
  uint8_t raw_lengths[kFastLosslessRawSymbols] = {};
  uint8_t raw_codes[kFastLosslessRawSymbols] = {};  // bit-reversed
  uint8_t run_lengths[kFastLosslessRunSymbols] = {};
  uint16_t run_codes[kFastLosslessRunSymbols] = {};  // bit-reversed
  uint64_t run_cache_codes[kFastLosslessRunCache] = {};
  uint8_t run_cache_lengths[kFastLosslessRunCache] = {};
  uint64_t num_raw = 0;
};

// Length-limited code lengths minimising sum(count * length) over complete
// codes; symbols of count 0 get length 0. `n` <= 40.
Status FastLosslessCodeLengths(const uint64_t* counts, size_t n, const uint8_t* min_lengths,
                               const uint8_t* max_lengths, uint8_t* lengths);

// Canonical codes over the raw symbols then the zero-run symbols, each stored
// bit-reversed.
void FastLosslessCanonicalCodes(const uint8_t* raw_lengths, uint8_t* raw_codes, size_t raw_count,
                                const uint8_t* run_lengths, uint16_t* run_codes,
                                size_t run_count);

// Adds the fixed base counts of a channel to its sampled counts (each
// sampled count weighs 256).
void FastLosslessAddBaseCounts(uint32_t bits, bool palette, size_t channels, uint64_t* raw,
                               uint64_t* runs);

// Builds one channel's code from counts that already hold the base counts.
Status BuildFastLosslessPrefixCode(FastLosslessDepthClass depth_class, const uint64_t* raw,
                                   const uint64_t* runs, FastLosslessPrefixCode* code);

// Appends the bits of a run of n zero residuals (n = 0 or n >= 8).
inline void FastLosslessWriteZeroRun(const FastLosslessPrefixCode& code,
                                     FastLosslessBitWriter* writer, size_t n) {
  if (n == 0) return;
  const size_t u = n - 8;
  if (u < kFastLosslessRunCache) {
    writer->Write(code.run_cache_lengths[u], code.run_cache_codes[u]);
    return;
  }
  uint32_t s, k, x;
  ZeroRunSymbol(static_cast<uint32_t>(u), &s, &k, &x);
  const uint32_t l0 = code.raw_lengths[0];
  const uint32_t ls = code.run_lengths[s];
  writer->Write(l0 + ls + k, code.raw_codes[0] | (uint64_t{code.run_codes[s]} << l0) |
                                 (uint64_t{x} << (l0 + ls)));
}

}  // namespace vog

#endif  // FAST_LOSSLESS_FAST_LOSSLESS_PREFIX_CODE_H_
