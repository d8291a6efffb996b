// SPDX-License-Identifier: BSD-3-Clause
// Two-level decoding tables of the JPEG reader's Huffman codes.
#ifndef ENCODER_API_JPEG_HUFFMAN_LOOKUP_H_
#define ENCODER_API_JPEG_HUFFMAN_LOOKUP_H_

#include <stddef.h>
#include <stdint.h>

#include "core/status.h"

namespace vog {

// One table entry. In the 256 root entries (indexed by the next 8 bits) bits
// <= 8 is the length of the code found there; bits > 8 leads to a
// second-level table of 2^(bits - 8) entries that starts `value` entries
// after the root entry. Second-level entries hold the code length minus 8.
struct JpegHuffmanLookupEntry {
  uint8_t bits;
  uint16_t value;
};

// Never filled: a read that lands here fails.
inline constexpr JpegHuffmanLookupEntry kInvalidJpegHuffmanEntry = {0, 0xFFFF};
// Entries of one slot's table. The largest table a code of at most 16 bits
// that fits the code space can need is 256 + 502 entries.
inline constexpr size_t kJpegHuffmanLookupSize = 1024;
inline constexpr size_t kJpegHuffmanRootBits = 8;

// Fills `table` (kJpegHuffmanLookupSize entries) for the canonical code with
// `counts` (17 entries, counts[l] codes of length l) and `values` (the
// symbols in code order); both include the sentinel. Entries no code reaches
// are left as they were. STATUS_ERROR when the code does not fit the table.
Status BuildJpegHuffmanLookup(const uint32_t* counts, const uint32_t* values,
                              JpegHuffmanLookupEntry* table);

}  // namespace vog

#endif  // ENCODER_API_JPEG_HUFFMAN_LOOKUP_H_
