// SPDX-License-Identifier: BSD-3-Clause
// Canonical prefix codes: reading a code (simple or with coded code lengths),
// building its two-level decoding table and decoding symbols with it.
#ifndef DECODE_PREFIX_CODE_H_
#define DECODE_PREFIX_CODE_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/bit_reader.h"
#include "core/status.h"
#include "decode/prefix_params.h"

namespace vog {

// A root entry with bits <= 8 is a whole code (bits = code length, value =
// symbol). A root entry with bits > 8 points to a second-level table: value is
// the distance in entries from the root entry to that table and bits is 8 plus
// the table's index width. Second-level entries hold the code length minus 8
// and the symbol.
struct PrefixCodeEntry {
  uint8_t bits;
  uint16_t value;
};

struct PrefixCodeTable {
  // The 256-entry root table followed by the second-level tables.
  std::vector<PrefixCodeEntry> entries;

  // Decodes one symbol. The caller has refilled `reader` (at most 15 bits are
  // consumed).
  // Reader is BitReader or LocalBitReader.
  template <typename Reader>
  static uint32_t ReadSymbol(const PrefixCodeEntry* table, Reader* reader) {
    uint64_t bits = reader->PeekFull();
    const PrefixCodeEntry* entry = table + (bits & (kPrefixRootSize - 1));
    if (entry->bits > kPrefixRootBits) {
      reader->Consume(kPrefixRootBits);
      bits >>= kPrefixRootBits;
      entry += entry->value + (bits & ((1u << (entry->bits - kPrefixRootBits)) - 1));
    }
    reader->Consume(entry->bits);
    return entry->value;
  }

  // The length of the code's shortest symbol: 0 for a code of one symbol,
  // which takes no bits.
  uint32_t ShortestCodeLength() const {
    uint32_t shortest = kPrefixRootBits + 1;
    const size_t root = entries.size() < kPrefixRootSize ? entries.size() : kPrefixRootSize;
    for (size_t i = 0; i < root; ++i) {
      // Root entries that lead to a second-level table stand for codes
      // longer than the root.
      if (entries[i].bits <= kPrefixRootBits && entries[i].bits < shortest) {
        shortest = entries[i].bits;
      }
    }
    return shortest;
  }
};

// Builds the decoding table of the canonical code with `code_lengths` (one per
// symbol of the alphabet, 0 = unused, at most 15) and `count` (number of codes
// per length 0..15) into `table`, which has room for `capacity` entries.
// Codes must form a complete code unless exactly one symbol is used (then
// every root entry decodes it with zero bits). Returns the number of entries
// used; fails for an alphabet above 32768, counts that disagree with the
// lengths, a code that is empty or not complete, or a table that would not fit.
ValueOrStatus<size_t> BuildPrefixCodeTable(PrefixCodeEntry* table, size_t capacity,
                                           uint32_t root_bits, const uint8_t* code_lengths,
                                           size_t alphabet_size,
                                           const uint16_t count[kPrefixMaxCodeLength + 1]);

// Reads the code lengths of a complex code (after the code-length code,
// whose 18 lengths are given) into `code_lengths` (alphabet_size entries).
// Fails when a repeat passes the alphabet or the lengths do not form a
// complete code.
Status ReadCodeLengths(const uint8_t code_length_code_lengths[kNumCodeLengthCodes],
                       size_t alphabet_size, uint8_t* code_lengths, BitReader* reader);

// Reads one prefix code over an alphabet of 2..32768 symbols and builds its
// table. Fails (STATUS_ERROR) for a malformed code (see the reading rules in
// the .cc); a code cut off by the end of the input reads zero bits there and
// fails or succeeds as those bits make it, so callers check the reader.
Status ReadPrefixCode(PrefixCodeTable* table, size_t alphabet_size, BitReader* reader);

}  // namespace vog

#endif  // DECODE_PREFIX_CODE_H_
