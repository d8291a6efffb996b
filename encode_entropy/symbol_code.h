// SPDX-License-Identifier: BSD-3-Clause
// How one symbol of one histogram is written: ANS frequency and state map, or
// prefix-code length and bits.
#ifndef ENCODE_ENTROPY_SYMBOL_CODE_H_
#define ENCODE_ENTROPY_SYMBOL_CODE_H_

#include <stdint.h>

#include <vector>

namespace vog {

struct SymbolCode {
  // Normalised ANS count out of 4096.
  uint16_t frequency = 0;
  // Entry k: the state slot (0..4095) the alias table gives the k-th
  // occurrence of the symbol; `frequency` entries.
  std::vector<uint16_t> reverse_map;
  // ceil(2^44 / frequency), 1 for frequency 0: replaces a division.
  uint64_t reciprocal = 1;
  // Prefix-code length (0: symbol absent) and bit-reversed code.
  uint8_t depth = 0;
  uint16_t bits = 0;
};

using SymbolCodeList = std::vector<SymbolCode>;

}  // namespace vog

#endif  // ENCODE_ENTROPY_SYMBOL_CODE_H_
