// SPDX-License-Identifier: BSD-3-Clause
// Building the JPEG reader's two-level Huffman decoding tables.
#include "encoder_api/jpeg_huffman_lookup.h"

namespace vog {

Status BuildJpegHuffmanLookup(const uint32_t* counts, const uint32_t* values,
                              JpegHuffmanLookupEntry* table) {
  constexpr size_t kRootSize = size_t{1} << kJpegHuffmanRootBits;
  uint32_t total = 0;
  for (int length = 0; length <= 16; ++length) total += counts[length];
  // A code of the sentinel alone: every read gives it and takes no bits.
  if (total == 1) {
    for (size_t i = 0; i < kRootSize; ++i) table[i] = {0, static_cast<uint16_t>(values[0])};
    return STATUS_OK;
  }

  // Codes still to place per length, for sizing second-level tables.
  uint32_t remaining[17];
  for (int length = 0; length <= 16; ++length) remaining[length] = counts[length];

  uint32_t code = 0;  // canonical code of the next symbol, `length` bits
  size_t symbol = 0;
  for (int length = 1; length <= 8; ++length, code <<= 1) {
    for (uint32_t i = 0; i < counts[length]; ++i, ++code, ++symbol) {
      const size_t first = static_cast<size_t>(code) << (8 - length);
      const size_t span = size_t{1} << (8 - length);
      if (first + span > kRootSize) return VOG_FAILURE("Huffman code overflows its length");
      for (size_t j = 0; j < span; ++j) {
        table[first + j] = {static_cast<uint8_t>(length), static_cast<uint16_t>(values[symbol])};
      }
    }
    remaining[length] = 0;
  }

  // Longer codes: second-level tables after the root, one per 8-bit prefix.
  size_t table_start = kRootSize;
  size_t table_bits = 0;
  size_t table_size = 0;
  size_t table_used = 0;
  for (int length = 9; length <= 16; ++length, code <<= 1) {
    for (uint32_t i = 0; i < counts[length]; ++i, ++code, ++symbol) {
      if (table_used == table_size) {
        // The previous table is full: start the next one, deep enough for
        // the codes that share this prefix.
        table_start += table_size;
        table_bits = static_cast<size_t>(length) - 8;
        int64_t room = int64_t{1} << table_bits;
        for (int k = length; k <= 16; ++k) {
          room -= remaining[k];
          if (room <= 0) break;
          room *= 2;
          ++table_bits;
        }
        if (table_bits > 8) table_bits = 8;
        table_size = size_t{1} << table_bits;
        table_used = 0;
        const size_t prefix = code >> (length - 8);
        if (prefix >= kRootSize || table_start + table_size > kJpegHuffmanLookupSize) {
          return VOG_FAILURE("Huffman code does not fit its table");
        }
        table[prefix] = {static_cast<uint8_t>(table_bits + 8),
                         static_cast<uint16_t>(table_start - prefix)};
      }
      const size_t sub_bits = static_cast<size_t>(length) - 8;
      if (sub_bits > table_bits) return VOG_FAILURE("Huffman code outgrows its table");
      const size_t low = code & ((uint32_t{1} << sub_bits) - 1);
      const size_t span = size_t{1} << (table_bits - sub_bits);
      const size_t first = table_start + (low << (table_bits - sub_bits));
      if ((low << (table_bits - sub_bits)) + span > table_size) {
        return VOG_FAILURE("Huffman code outgrows its table");
      }
      for (size_t j = 0; j < span; ++j) {
        table[first + j] = {static_cast<uint8_t>(sub_bits), static_cast<uint16_t>(values[symbol])};
      }
      table_used += span;
      --remaining[length];
    }
  }
  return STATUS_OK;
}

}  // namespace vog
