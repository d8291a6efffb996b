// SPDX-License-Identifier: BSD-3-Clause
// Reading of canonical prefix codes and construction of their decoding tables.
#include "decode/prefix_code.h"

#include <string.h>

#include <algorithm>

namespace vog {
namespace {

// Turns prefix-code descriptions from a bit stream into look-up tables indexed by the next unread
// bits. ReadPrefixCode reads a 2-bit kind, then either fills a root table straight from up to four
// listed symbols, or reads a code-length code and has ReadCodeLengths expand it into one length
// per symbol. On that second path BuildPrefixCodeTable runs twice, first for the small code-length
// table and then for the symbol table. Canonical codes have their first bit on top while the
// reader holds it in bit 0, so tables are indexed by reversed codes.
uint32_t ReverseBits(uint32_t code, uint32_t length) {
  uint32_t reversed = 0;
  for (uint32_t i = 0; i < length; ++i) {
    reversed = (reversed << 1) | (code & 1);
    code >>= 1;
  }
  return reversed;
}

// Index width of the second-level table that starts with a code of `length`
// bits: wide enough for every remaining code sharing its root prefix.
uint32_t SecondLevelWidth(const uint16_t* remaining, uint32_t length, uint32_t root_bits) {
  // Counts the free slots at the current depth and doubles them per extra bit until the codes left
  // fill them. With 8 root bits, one code of length 9 and two of length 10: 2 - 1 = 1, doubled to
  // 2, minus 2 is 0, so the width is 2.
  int64_t left = int64_t{1} << (length - root_bits);
  while (length < kPrefixMaxCodeLength) {
    left -= remaining[length];
    if (left <= 0) break;
    ++length;
    left <<= 1;
  }
  return length - root_bits;
}

// Repeats the first `block` entries of `table` over all of its `size`.
void RepeatBlock(PrefixCodeEntry* table, size_t block, size_t size) {
  for (size_t i = block; i < size; ++i) table[i] = table[i - block];
}

Status ReadSimplePrefixCode(PrefixCodeTable* table, size_t alphabet_size, BitReader* reader) {
  // Bits needed for alphabet_size - 1: 3 for an alphabet of 5, 4 for 10. Sizes up to 1 are handled
  // apart because __builtin_clz(0) is undefined.
  const uint32_t width =
      alphabet_size <= 1 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(alphabet_size - 1));
  const uint32_t num_symbols = static_cast<uint32_t>(reader->ReadBits(2)) + 1;
  uint16_t symbols[4];
  for (uint32_t i = 0; i < num_symbols; ++i) {
    const uint64_t symbol = reader->ReadBits(width);
    // The width can express values past the alphabet, such as 5 to 7 for an alphabet of 5.
    if (symbol >= alphabet_size) {
      return VOG_FAILURE("simple code symbol %llu of %zu", static_cast<unsigned long long>(symbol),
                         alphabet_size);
    }
    for (uint32_t j = 0; j < i; ++j) {
      if (symbols[j] == symbol) return VOG_FAILURE("simple code repeats symbol %u", symbols[j]);
    }
    symbols[i] = static_cast<uint16_t>(symbol);
  }
  table->entries.assign(kPrefixRootSize, PrefixCodeEntry{0, 0});
  PrefixCodeEntry* t = table->entries.data();
  size_t block = 1;
  switch (num_symbols) {
    case 1:
      t[0] = {0, symbols[0]};
      break;
    case 2:
      t[0] = {1, std::min(symbols[0], symbols[1])};
      t[1] = {1, std::max(symbols[0], symbols[1])};
      block = 2;
      break;
    case 3:
      // Lengths 1, 2, 2: the first listed symbol keeps the short code, and the other two are
      // sorted because canonical codes of equal length follow symbol order. Both even indexes
      // start with bit 0, so they hold the short code.
      t[0] = {1, symbols[0]};
      t[1] = {2, std::min(symbols[1], symbols[2])};
      t[2] = {1, symbols[0]};
      t[3] = {2, std::max(symbols[1], symbols[2])};
      block = 4;
      break;
    default:
      if (reader->ReadBits(1)) {
        // Lengths 1, 2, 3, 3.
        const uint16_t low = std::min(symbols[2], symbols[3]);
        const uint16_t high = std::max(symbols[2], symbols[3]);
        for (size_t i = 0; i < 8; i += 2) t[i] = {1, symbols[0]};
        // Code 10 reversed is 01, so it owns the indexes whose low two bits are 1, namely 1 and 5;
        // 110 and 111 become 3 and 7.
        t[1] = {2, symbols[1]};
        t[5] = {2, symbols[1]};
        t[3] = {3, low};
        t[7] = {3, high};
        block = 8;
      } else {
        // Four codes of length 2: the first bit read selects between the
        // lower and the upper pair.
        std::sort(symbols, symbols + 4);
        t[0] = {2, symbols[0]};
        t[1] = {2, symbols[2]};
        t[2] = {2, symbols[1]};
        t[3] = {2, symbols[3]};
        block = 4;
      }
      break;
  }
  RepeatBlock(t, block, kPrefixRootSize);
  return STATUS_OK;
}

}  // namespace

ValueOrStatus<size_t> BuildPrefixCodeTable(PrefixCodeEntry* table, size_t capacity,
                                           uint32_t root_bits, const uint8_t* code_lengths,
                                           size_t alphabet_size,
                                           const uint16_t count[kPrefixMaxCodeLength + 1]) {
  if (alphabet_size > kPrefixMaxAlphabetSize) {
    return VOG_FAILURE("prefix alphabet of %zu symbols", alphabet_size);
  }
  if (root_bits > kPrefixMaxCodeLength) return VOG_FAILURE("root table of %u bits", root_bits);
  const size_t root_size = size_t{1} << root_bits;
  if (capacity < root_size) return VOG_FAILURE("table of %zu entries below its root", capacity);

  // Counting sort of the used symbols by length, then by symbol.
  uint16_t remaining[kPrefixMaxCodeLength + 1] = {0};
  for (size_t s = 0; s < alphabet_size; ++s) {
    if (code_lengths[s] > kPrefixMaxCodeLength) {
      return VOG_FAILURE("code length %u of symbol %zu", code_lengths[s], s);
    }
    ++remaining[code_lengths[s]];
  }
  uint32_t num_used = 0;
  int64_t space = 0;
  for (uint32_t len = 1; len <= kPrefixMaxCodeLength; ++len) {
    // The placement loop below is bounded by `count` while `sorted` is sized from the lengths, so
    // the two must agree. Length 0 is not compared.
    if (remaining[len] != count[len]) return VOG_FAILURE("counts of length %u disagree", len);
    num_used += remaining[len];
    // Measures each code in units of the longest length: lengths 1, 2, 2 take 16384 + 8192 + 8192
    // = 32768, exactly the full space.
    space += int64_t{remaining[len]} << (kPrefixMaxCodeLength - len);
  }
  if (num_used == 0) return VOG_FAILURE("prefix code without symbols");
  // Handled before the completeness test, which a lone code cannot pass because it covers at most
  // half of the space.
  if (num_used == 1) {
    uint16_t symbol = 0;
    for (size_t s = 0; s < alphabet_size; ++s) {
      if (code_lengths[s] != 0) symbol = static_cast<uint16_t>(s);
    }
    for (size_t i = 0; i < root_size; ++i) table[i] = {0, symbol};
    return size_t{root_size};
  }
  // Anything but a complete code would leave holes or overlap.
  if (space != int64_t{1} << kPrefixMaxCodeLength) return VOG_FAILURE("incomplete prefix code");

  // One slot more than the lengths need, since the loop writes offset[len + 1] up to index 16.
  uint32_t offset[kPrefixMaxCodeLength + 2] = {0};
  for (uint32_t len = 1; len <= kPrefixMaxCodeLength; ++len) {
    offset[len + 1] = offset[len] + remaining[len];
  }
  std::vector<uint16_t> sorted(num_used);
  for (size_t s = 0; s < alphabet_size; ++s) {
    if (code_lengths[s] != 0) sorted[offset[code_lengths[s]]++] = static_cast<uint16_t>(s);
  }

  size_t table_end = root_size;
  size_t sub_start = 0;
  uint32_t sub_width = 0;
  size_t current_prefix = root_size;  // no second-level table open yet
  uint32_t code = 0;                  // canonical code, first bit in the most significant place
  size_t next = 0;
  // Moving to the next length appends a 0 bit to the next free code. With one code of length 1 and
  // two of length 2, the codes are 0, 10 and 11.
  for (uint32_t len = 1; len <= kPrefixMaxCodeLength; ++len, code <<= 1) {
    for (uint32_t k = count[len]; k > 0; --k, ++code, ++next) {
      const uint16_t symbol = sorted[next];
      const uint32_t reversed = ReverseBits(code, len);
      if (len <= root_bits) {
        // Bits after the code can be anything, so the entry repeats every 2^len slots: code 10 in
        // a 256-entry root fills 1, 5, 9 and so on up to 253.
        for (size_t i = reversed; i < root_size; i += size_t{1} << len) {
          table[i] = {static_cast<uint8_t>(len), symbol};
        }
      } else {
        const size_t prefix = reversed & (root_size - 1);
        // Long codes with the same root prefix are consecutive in canonical order, so one open
        // second-level table at a time is enough.
        if (prefix != current_prefix) {
          sub_width = SecondLevelWidth(remaining, len, root_bits);
          sub_start = table_end;
          if (sub_start + (size_t{1} << sub_width) > capacity) {
            return VOG_FAILURE("prefix table needs more than %zu entries", capacity);
          }
          table_end += size_t{1} << sub_width;
          // ReadSymbol recognizes this link by bits above kPrefixRootBits, so a table with second
          // levels must be built with that root width to be read by it. The distance fits 16 bits
          // at ReadPrefixCode's capacity, at most 32768 + 376.
          table[prefix] = {static_cast<uint8_t>(root_bits + sub_width),
                           static_cast<uint16_t>(sub_start - prefix)};
          current_prefix = prefix;
        }
        const size_t sub_size = size_t{1} << sub_width;
        for (size_t i = reversed >> root_bits; i < sub_size; i += size_t{1} << (len - root_bits)) {
          table[sub_start + i] = {static_cast<uint8_t>(len - root_bits), symbol};
        }
      }
      // Keeps `remaining` to the codes not yet placed, which SecondLevelWidth relies on; `count`
      // stays intact as the loop bound.
      --remaining[len];
    }
  }
  return size_t{table_end};
}

Status ReadCodeLengths(const uint8_t code_length_code_lengths[kNumCodeLengthCodes],
                       size_t alphabet_size, uint8_t* code_lengths, BitReader* reader) {
  // The root is as wide as the longest code-length code, so no second-level table arises and 32
  // entries suffice.
  constexpr uint32_t kRootBits = kCodeLengthCodeMaxLength;
  PrefixCodeEntry table[1u << kRootBits];
  uint16_t count[kPrefixMaxCodeLength + 1] = {0};
  // The lengths index `count` before BuildPrefixCodeTable checks them, so callers must pass at
  // most 15; ReadPrefixCode passes 0 to 5.
  for (uint32_t i = 0; i < kNumCodeLengthCodes; ++i) ++count[code_length_code_lengths[i]];
  VOG_RETURN_IF_ERROR(BuildPrefixCodeTable(table, 1u << kRootBits, kRootBits,
                                           code_length_code_lengths, kNumCodeLengthCodes, count)
                          .status());

  // Reading stops once the code space is full, and symbols not reached by then must count as
  // unused.
  memset(code_lengths, 0, alphabet_size);
  size_t symbol = 0;
  uint32_t previous = kDefaultCodeLength;
  uint32_t repeat = 0;
  uint32_t repeat_length = 0;
  // Every code of length l takes 2^(15 - l) of the code space.
  int64_t space = int64_t{1} << kPrefixMaxCodeLength;
  while (symbol < alphabet_size && space > 0) {
    reader->Refill();
    const PrefixCodeEntry entry = table[reader->PeekFull() & ((1u << kRootBits) - 1)];
    reader->Consume(entry.bits);
    const uint32_t code = entry.value;
    if (code < kCodeLengthRepeatCode) {
      code_lengths[symbol++] = static_cast<uint8_t>(code);
      repeat = 0;
      if (code != 0) {
        // A literal 0 ends the run but leaves `previous` alone, so a later code 16 still repeats
        // the last non-zero length.
        previous = code;
        space -= int64_t{1} << (kPrefixMaxCodeLength - code);
      }
      continue;
    }
    // Consecutive repeats of the same length extend one run: the count of
    // the run is read in base 4 (code 16) or base 8 (code 17) digits.
    const uint32_t extra_bits = code - 14;
    const uint32_t length = code == kCodeLengthRepeatCode ? previous : 0;
    if (repeat_length != length) {
      repeat = 0;
      repeat_length = length;
    }
    const uint32_t old_repeat = repeat;
    // Only the growth of the run is written. After 5 zeros, a second code 17 with extra bits 1
    // gives (5 - 2) * 8 + 1 + 3 = 28, so 23 more zeros follow.
    if (repeat > 0) repeat = (repeat - 2) << extra_bits;
    repeat += static_cast<uint32_t>(reader->ReadBits(extra_bits)) + 3;
    const uint32_t delta = repeat - old_repeat;
    // Keeps the memset inside `code_lengths`, and bounds `repeat` by the alphabet so that the
    // shift above cannot overflow.
    if (delta > alphabet_size - symbol) {
      return VOG_FAILURE("repeat of %u lengths past the alphabet of %zu", delta, alphabet_size);
    }
    memset(code_lengths + symbol, static_cast<int>(length), delta);
    symbol += delta;
    if (length != 0) space -= int64_t{delta} << (kPrefixMaxCodeLength - length);
  }
  // Catches both a negative space, from lengths that overshoot, and a positive one, when the
  // alphabet ends first.
  if (space != 0) return VOG_FAILURE("code lengths do not form a complete code");
  return STATUS_OK;
}

Status ReadPrefixCode(PrefixCodeTable* table, size_t alphabet_size, BitReader* reader) {
  if (alphabet_size == 0 || alphabet_size > kPrefixMaxAlphabetSize) {
    return VOG_FAILURE("prefix alphabet of %zu symbols", alphabet_size);
  }
  const uint32_t kind = static_cast<uint32_t>(reader->ReadBits(2));
  if (kind == kSimplePrefixCode) return ReadSimplePrefixCode(table, alphabet_size, reader);

  // Complex code: `kind` leading entries of the code-length code are skipped
  // (their lengths are 0).
  uint8_t code_length_code_lengths[kNumCodeLengthCodes] = {0};
  // Budget of 2^5 units, of which a code of length l takes 32 >> l: lengths 1, 2, 2 use 16 + 8 +
  // 8. Once it is spent, the remaining entries stay 0 and take no bits from the stream.
  int32_t space = 32;
  uint32_t num_codes = 0;
  for (uint32_t i = kind; i < kNumCodeLengthCodes; ++i) {
    // Peeks the longest possible code but consumes just the 2 to 4 bits the matched one has.
    const uint32_t index = static_cast<uint32_t>(reader->PeekBits(4));
    reader->Consume(kCodeLengthPrefixLength[index]);
    const uint8_t length = kCodeLengthPrefixValue[index];
    code_length_code_lengths[kCodeLengthCodeOrder[i]] = length;
    if (length != 0) {
      space -= 32 >> length;
      ++num_codes;
      if (space <= 0) break;
    }
  }
  // A single code may leave budget over, as its table decodes with zero bits. With no codes at all
  // the budget is still 32, so that is refused here too.
  if (num_codes != 1 && space != 0) return VOG_FAILURE("incomplete code-length code");

  std::vector<uint8_t> code_lengths(alphabet_size);
  VOG_RETURN_IF_ERROR(
      ReadCodeLengths(code_length_code_lengths, alphabet_size, code_lengths.data(), reader));
  uint16_t count[kPrefixMaxCodeLength + 1] = {0};
  for (uint8_t length : code_lengths) ++count[length];
  // Allocates the upper bound first, then trims to the entries really used.
  table->entries.resize(alphabet_size + kPrefixTableSlack);
  VOG_ASSIGN_OR_RETURN(const size_t used,
                       BuildPrefixCodeTable(table->entries.data(), table->entries.size(),
                                            kPrefixRootBits, code_lengths.data(), alphabet_size,
                                            count));
  table->entries.resize(used);
  table->entries.shrink_to_fit();
  return STATUS_OK;
}

}  // namespace vog
