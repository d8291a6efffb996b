// SPDX-License-Identifier: BSD-3-Clause
// ANS distributions: the flat distribution, reading a coded distribution and
// building the alias table that maps each 12-bit state position to a symbol.
#ifndef DECODE_ANS_HISTOGRAM_H_
#define DECODE_ANS_HISTOGRAM_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/bit_reader.h"
#include "core/status.h"
#include "decode/ans_params.h"

namespace vog {

// Reads 0..255: one bit; 0 gives 0; else n = Bits(3); n = 0 gives 1; else
// 2^n + Bits(n).
uint32_t ReadVarU8(BitReader* reader);

// `num_symbols` (>= 1) counts summing to `total`: total / num_symbols each,
// the first total % num_symbols of them one larger.
std::vector<int32_t> FlatHistogram(uint32_t num_symbols, int32_t total);

// Reads one distribution of 4096 with at most 2^log_alpha_size counts into
// `counts` (its length is the coded vector length; trailing zeros included).
Status ReadAnsCounts(uint32_t log_alpha_size, BitReader* reader, std::vector<int32_t>* counts);

// Builds the 2^log_alpha_size entries of the alias table of `counts` (which
// must sum to 2^log_range) into `table`. Fails for counts that do not sum to
// the range, more counts than entries, two counts of the whole range, or a
// single symbol above 255.
Status InitAnsAliasTable(const std::vector<int32_t>& counts, uint32_t log_range,
                         uint32_t log_alpha_size, AnsAliasEntry* table);

// The symbol and the offset inside its range that state position `r`
// (0..4095) decodes to in `table`, and the symbol's frequency.
struct AnsSymbolPosition {
  uint32_t symbol;
  uint32_t offset;
  uint32_t freq;
};
inline AnsSymbolPosition LookupAnsAlias(const AnsAliasEntry* table, uint32_t log_bucket_size,
                                        uint32_t r) {
  const uint32_t bucket = r >> log_bucket_size;
  const uint32_t pos = r & ((1u << log_bucket_size) - 1);
  const AnsAliasEntry& e = table[bucket];
  const bool right = pos >= e.cutoff;
  AnsSymbolPosition out;
  out.symbol = right ? e.right_value : bucket;
  out.offset = right ? static_cast<uint16_t>(pos + e.offsets1) : pos;
  out.freq = right ? e.freq1 : e.freq0;
  return out;
}

}  // namespace vog

#endif  // DECODE_ANS_HISTOGRAM_H_
