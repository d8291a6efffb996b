// SPDX-License-Identifier: BSD-3-Clause
// Constants of the ANS entropy coder shared by its reader and writer: the
// 12-bit probability range, the alphabet sizes, the alias-table entry and the
// fixed code of the log counts that describe a distribution.
#ifndef DECODE_ANS_PARAMS_H_
#define DECODE_ANS_PARAMS_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// Probabilities are counts out of 2^12.
inline constexpr uint32_t kAnsLogTabSize = 12;
inline constexpr uint32_t kAnsTabSize = 1u << kAnsLogTabSize;
inline constexpr uint32_t kAnsTabMask = kAnsTabSize - 1;

// The state a stream starts its encoding from and must end its decoding in.
inline constexpr uint32_t kAnsSignature = 0x13u << 16;
// The state is renormalised by 16 bits whenever it drops below this.
inline constexpr uint32_t kAnsRenormLowerBound = 1u << 16;

// An ANS code has 2^5 to 2^8 symbols (2 bits code log_alpha_size - 5).
inline constexpr uint32_t kAnsMinLogAlphaSize = 5;
inline constexpr uint32_t kAnsMaxLogAlphaSize = 8;
inline constexpr uint32_t kAnsMaxAlphabetSize = 1u << kAnsMaxLogAlphaSize;

// The full form of a distribution codes its shift as e in 1..14 (shift e - 1).
inline constexpr uint32_t kAnsMaxShiftCode = 14;
// Counts of a full-form distribution are preceded by ReadVarU8 + 3 entries.
inline constexpr uint32_t kAnsMinCountVectorLength = 3;

// One bucket of an alias table. A state position r (0..4095) falls in bucket
// r >> (12 - log_alpha_size) at position p inside it. Positions below cutoff
// belong to the bucket's own symbol (offset p); the others belong to
// right_value at offset p + offsets1, taken modulo 2^16 (offsets1 is stored
// already reduced by cutoff). freq0 is the frequency of the own symbol, freq1
// that of right_value.
struct AnsAliasEntry {
  uint8_t cutoff;
  uint8_t right_value;
  uint16_t freq0;
  uint16_t offsets1;
  uint16_t freq1;
};
static_assert(sizeof(AnsAliasEntry) == 8, "alias entries are packed in 8 bytes");

// The prefix code of log counts 0..12 plus the run code 13. `bits` holds the
// code as it is read, first bit in bit 0.
struct LogCountCode {
  uint8_t length;
  uint8_t bits;
};
inline constexpr uint32_t kLogCountRunCode = 13;
inline constexpr uint32_t kNumLogCountCodes = 14;
inline constexpr uint32_t kLogCountCodeMaxLength = 7;
// Runs of equal counts cover at least this many positions (run code plus
// ReadVarU8 + 4 copies).
inline constexpr uint32_t kLogCountMinRun = 5;
inline constexpr LogCountCode kLogCountCodes[kNumLogCountCodes] = {
    {5, 0x11}, {4, 0x0B}, {4, 0x0F}, {4, 0x03}, {4, 0x09}, {4, 0x07}, {3, 0x04},
    {3, 0x02}, {3, 0x05}, {3, 0x06}, {3, 0x00}, {6, 0x21}, {7, 0x01}, {7, 0x41},
};

}  // namespace vog

#endif  // DECODE_ANS_PARAMS_H_
