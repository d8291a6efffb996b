// SPDX-License-Identifier: BSD-3-Clause
// Hybrid integers: a token carries a value below 2^split_exponent itself, or
// the value's bit length with some of its top and bottom bits, followed by the
// remaining middle bits raw. Shared by the symbol reader and the token writer.
#ifndef DECODE_HYBRID_UINT_H_
#define DECODE_HYBRID_UINT_H_

#include <stdint.h>

namespace vog {

// Invariant of a configuration that was read or built:
// msb_in_token + lsb_in_token <= split_exponent and split_token =
// 2^split_exponent. split_exponent is at most 15.
struct HybridIntegerConfig {
  uint32_t split_exponent = 4;
  uint32_t split_token = 16;
  uint32_t msb_in_token = 2;
  uint32_t lsb_in_token = 0;
};

inline constexpr HybridIntegerConfig MakeHybridIntegerConfig(uint32_t split_exponent,
                                                             uint32_t msb_in_token,
                                                             uint32_t lsb_in_token) {
  return HybridIntegerConfig{split_exponent, 1u << split_exponent, msb_in_token, lsb_in_token};
}

// Width of the split_exponent field for log alphabet size L, and of the
// msb_in_token and lsb_in_token fields: the bits needed for 0..max, i.e.
// ceil(log2(max + 1)).
inline constexpr uint32_t HybridIntegerFieldBits(uint32_t max) {
  uint32_t bits = 0;
  while ((1u << bits) <= max) ++bits;
  return bits;
}

// Number of raw bits that follow token `token`; 0 for tokens below the split.
// Taken modulo 32: conforming streams stay below 32.
inline uint32_t HybridIntegerRawBitCount(const HybridIntegerConfig& c, uint32_t token) {
  if (token < c.split_token) return 0;
  const uint32_t in_token = c.msb_in_token + c.lsb_in_token;
  return (c.split_exponent - in_token + ((token - c.split_token) >> in_token)) & 31;
}

// The value of token `token` with its raw bits (HybridIntegerRawBitCount of
// them), in 32-bit arithmetic.
inline uint32_t HybridIntegerFromToken(const HybridIntegerConfig& c, uint32_t token,
                                       uint32_t raw_bits) {
  if (token < c.split_token) return token;
  const uint32_t n = HybridIntegerRawBitCount(c, token);
  const uint32_t msb_mask = (1u << c.msb_in_token) - 1;
  const uint32_t high = (1u << c.msb_in_token) | ((token >> c.lsb_in_token) & msb_mask);
  return (((high << n) | raw_bits) << c.lsb_in_token) | (token & ((1u << c.lsb_in_token) - 1));
}

// The inverse: splits `value` into its token, the number of raw bits and the
// raw bits, so that HybridIntegerFromToken(c, token, raw_bits) == value.
inline void SplitHybridInteger(const HybridIntegerConfig& c, uint32_t value, uint32_t* token,
                               uint32_t* num_raw_bits, uint32_t* raw_bits) {
  if (value < c.split_token) {
    *token = value;
    *num_raw_bits = 0;
    *raw_bits = 0;
    return;
  }
  const uint32_t n = 31 - static_cast<uint32_t>(__builtin_clz(value));
  const uint32_t r = value - (1u << n);
  const uint32_t in_token = c.msb_in_token + c.lsb_in_token;
  *token = c.split_token + ((n - c.split_exponent) << in_token) +
           ((r >> (n - c.msb_in_token)) << c.lsb_in_token) + (r & ((1u << c.lsb_in_token) - 1));
  *num_raw_bits = n - in_token;
  *raw_bits = (value >> c.lsb_in_token) & ((1u << *num_raw_bits) - 1);
}

}  // namespace vog

#endif  // DECODE_HYBRID_UINT_H_
