// SPDX-License-Identifier: BSD-3-Clause
// Constants of the prefix codes that can replace ANS in an entropy code,
// shared by their reader and writer.
#ifndef DECODE_PREFIX_PARAMS_H_
#define DECODE_PREFIX_PARAMS_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// Prefix-coded histograms have alphabets of up to 2^15 symbols and codes of
// up to 15 bits; their hybrid-integer configurations use log alphabet size 15.
inline constexpr uint32_t kPrefixLogAlphaSize = 15;
inline constexpr uint32_t kPrefixMaxAlphabetSize = 1u << kPrefixLogAlphaSize;
inline constexpr uint32_t kPrefixMaxCodeLength = 15;

// Decoding tables resolve the first 8 bits with one look-up; a table for an
// alphabet of A symbols never needs more than A + kPrefixTableSlack entries.
inline constexpr uint32_t kPrefixRootBits = 8;
inline constexpr uint32_t kPrefixRootSize = 1u << kPrefixRootBits;
inline constexpr uint32_t kPrefixTableSlack = 376;

// Code lengths of a complex code are themselves coded with a code of 18
// symbols: 0..15 are literal lengths, 16 repeats the previous non-zero length
// and 17 repeats zero. Their own lengths (0..5) are sent in this order.
inline constexpr uint32_t kNumCodeLengthCodes = 18;
inline constexpr uint32_t kCodeLengthRepeatCode = 16;
inline constexpr uint32_t kCodeLengthRepeatZeroCode = 17;
inline constexpr uint32_t kCodeLengthCodeMaxLength = 5;
inline constexpr uint8_t kCodeLengthCodeOrder[kNumCodeLengthCodes] = {
    1, 2, 3, 4, 0, 5, 17, 6, 16, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// The initial "previous length" that symbol 16 repeats.
inline constexpr uint32_t kDefaultCodeLength = 8;

// The fixed code of the code-length-code lengths 0..5, indexed by the next
// 4 bits (first bit in bit 0): the length of the code and the value.
inline constexpr uint8_t kCodeLengthPrefixLength[16] = {2, 2, 2, 3, 2, 2, 2, 4,
                                                        2, 2, 2, 3, 2, 2, 2, 4};
inline constexpr uint8_t kCodeLengthPrefixValue[16] = {0, 4, 3, 2, 0, 4, 3, 1,
                                                       0, 4, 3, 2, 0, 4, 3, 5};

// The first two bits of a prefix code: 1 is a simple code of 1 to 4 symbols;
// 0, 2 and 3 are complex codes that skip that many code-length-code entries.
inline constexpr uint32_t kSimplePrefixCode = 1;

}  // namespace vog

#endif  // DECODE_PREFIX_PARAMS_H_
