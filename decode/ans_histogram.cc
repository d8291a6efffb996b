// SPDX-License-Identifier: BSD-3-Clause
// Reading of ANS distributions and construction of their alias tables.
#include "decode/ans_histogram.h"

#include <algorithm>

namespace vog {
namespace {

// Decoding table for log count codes, indexed by the next kLogCountCodeMaxLength bits of the
// stream: how many of them the code takes, and which code it is.
struct LogCountLookup {
  uint8_t length[1u << kLogCountCodeMaxLength];
  uint8_t value[1u << kLogCountCodeMaxLength];
};

// Every 7-bit pattern starts with exactly one code of kLogCountCodes.
constexpr LogCountLookup MakeLogCountLookup() {
  LogCountLookup lookup{};
  for (uint32_t v = 0; v < kNumLogCountCodes; ++v) {
    const uint32_t length = kLogCountCodes[v].length;
    // The code sits in the low bits of the index, so steps of 1 << length visit every value of the
    // bits above it. A 3-bit code fills 16 of the 128 entries.
    for (uint32_t i = kLogCountCodes[v].bits; i < (1u << kLogCountCodeMaxLength);
         i += 1u << length) {
      lookup.length[i] = static_cast<uint8_t>(length);
      lookup.value[i] = static_cast<uint8_t>(v);
    }
  }
  return lookup;
}
constexpr LogCountLookup kLogCountLookup = MakeLogCountLookup();

// The full form: a shift, a vector length, the log count of every position
// (or runs that repeat the previous count), then the mantissa bits of each
// count. The first position with the largest log count is omitted and gets
// what is left of 4096.
Status ReadFullAnsCounts(uint32_t alphabet_size, BitReader* reader, std::vector<int32_t>* counts) {
  // At most three ones are counted, and no closing zero is read after the third. The count is also
  // the number of extra bits: two ones and extra bits of 3 give shift code 4 + 3 = 7, a shift of
  // 6.
  uint32_t ones = 0;
  while (ones < 3 && reader->ReadBits(1)) ++ones;
  const uint32_t shift_code = (1u << ones) + static_cast<uint32_t>(reader->ReadBits(ones));
  if (shift_code > kAnsMaxShiftCode) return VOG_FAILURE("ANS shift code %u", shift_code);
  const int32_t shift = static_cast<int32_t>(shift_code) - 1;

  const uint32_t length = ReadVarU8(reader) + kAnsMinCountVectorLength;
  if (length > alphabet_size) return VOG_FAILURE("%u counts for %u symbols", length, alphabet_size);
  // ReadVarU8 returns at most 255, so these sizes hold the longest vector. Positions covered by a
  // run get no log count; the second loop skips them through run[], which is non-zero only at the
  // first position of a run.
  uint8_t log_counts[256 + kAnsMinCountVectorLength];
  uint32_t run[256 + kAnsMinCountVectorLength] = {0};
  int32_t omitted = -1;
  uint32_t largest = 0;
  for (uint32_t i = 0; i < length;) {
    const uint32_t index = static_cast<uint32_t>(reader->PeekBits(kLogCountCodeMaxLength));
    reader->Consume(kLogCountLookup.length[index]);
    const uint32_t code = kLogCountLookup.value[index];
    if (code == kLogCountRunCode) {
      // A run of r + 5 at i: positions i .. i + r + 3 repeat position i - 1.
      const uint32_t copies = ReadVarU8(reader) + kLogCountMinRun - 1;
      if (copies > length - i) return VOG_FAILURE("count run past the vector end");
      run[i] = copies;
      i += copies;
      continue;
    }
    log_counts[i] = static_cast<uint8_t>(code);
    // The strict comparison keeps the first of several equal maxima. Position choice matters,
    // since the omitted count has no mantissa bits in the stream.
    if (omitted < 0 || code > largest) {
      omitted = static_cast<int32_t>(i);
      largest = code;
    }
    ++i;
  }
  if (omitted < 0) return VOG_FAILURE("distribution without a log count");

  counts->assign(length, 0);
  int32_t total = 0;
  for (uint32_t i = 0; i < length;) {
    if (run[i] != 0) {
      // The omitted count is only known at the end; a run cannot copy it.
      if (static_cast<int32_t>(i) == omitted + 1) return VOG_FAILURE("run copies omitted count");
      // A run at the very start has nothing to repeat and yields zeros.
      const int32_t previous = i > 0 ? (*counts)[i - 1] : 0;
      for (uint32_t k = 0; k < run[i]; ++k) (*counts)[i + k] = previous;
      total += previous * static_cast<int32_t>(run[i]);
      i += run[i];
      continue;
    }
    if (static_cast<int32_t>(i) != omitted) {
      const int32_t c = log_counts[i];
      int32_t count = c;  // log counts 0 and 1 are the counts themselves
      if (c >= 2) {
        // Log count c stands for counts from 2^(c-1) to 2^c - 1, and only the top mantissa bits
        // are coded. With shift 6 and c = 10, bits is 6 - 1 = 5; a mantissa of 3 gives 512 + (3 <<
        // 4) = 560.
        const int32_t bits = std::max(0, std::min(shift - ((13 - c) >> 1), c - 1));
        count = (1 << (c - 1)) + (static_cast<int32_t>(reader->ReadBits(static_cast<size_t>(bits)))
                                  << (c - 1 - bits));
      }
      (*counts)[i] = count;
      total += count;
    }
    ++i;
  }
  // Equality fails too, so the omitted position gets at least 1.
  if (total >= static_cast<int32_t>(kAnsTabSize)) return VOG_FAILURE("counts sum to %d", total);
  (*counts)[omitted] = static_cast<int32_t>(kAnsTabSize) - total;
  return STATUS_OK;
}

}  // namespace

// Reads a value from 0 to 255: a zero bit is 0; otherwise a 3-bit n follows, then n extra bits
// below a leading one. n = 3 with extra bits 5 gives 8 + 5 = 13.
uint32_t ReadVarU8(BitReader* reader) {
  if (!reader->ReadBits(1)) return 0;
  const uint32_t n = static_cast<uint32_t>(reader->ReadBits(3));
  if (n == 0) return 1;
  return (1u << n) + static_cast<uint32_t>(reader->ReadBits(n));
}

// Splits `total` evenly, the first symbols taking one more each for the remainder: 4096 over 3
// symbols gives 1366, 1365, 1365. `num_symbols` must not be 0.
std::vector<int32_t> FlatHistogram(uint32_t num_symbols, int32_t total) {
  std::vector<int32_t> counts(num_symbols, total / static_cast<int32_t>(num_symbols));
  const uint32_t remainder = static_cast<uint32_t>(total) % num_symbols;
  for (uint32_t i = 0; i < remainder; ++i) ++counts[i];
  return counts;
}

// Two flag bits at most pick the form: simple, flat or full. On success the counts sum to
// kAnsTabSize and there are no more of them than the alphabet has symbols.
Status ReadAnsCounts(uint32_t log_alpha_size, BitReader* reader, std::vector<int32_t>* counts) {
  const uint32_t alphabet_size = 1u << log_alpha_size;
  if (reader->ReadBits(1)) {
    // Simple form: one or two symbols.
    const uint32_t num_symbols = static_cast<uint32_t>(reader->ReadBits(1)) + 1;
    const uint32_t s0 = ReadVarU8(reader);
    if (num_symbols == 1) {
      if (s0 >= alphabet_size) return VOG_FAILURE("symbol %u of %u", s0, alphabet_size);
      counts->assign(s0 + 1, 0);
      (*counts)[s0] = static_cast<int32_t>(kAnsTabSize);
      return STATUS_OK;
    }
    const uint32_t s1 = ReadVarU8(reader);
    if (s0 == s1) return VOG_FAILURE("two-symbol distribution names %u twice", s0);
    if (std::max(s0, s1) >= alphabet_size) return VOG_FAILURE("symbol beyond the alphabet");
    // v stays below kAnsTabSize, so s0 may get 0 but s1 gets at least 1.
    const int32_t v = static_cast<int32_t>(reader->ReadBits(kAnsLogTabSize));
    counts->assign(std::max(s0, s1) + 1, 0);
    (*counts)[s0] = v;
    (*counts)[s1] = static_cast<int32_t>(kAnsTabSize) - v;
    return STATUS_OK;
  }
  if (reader->ReadBits(1)) {
    const uint32_t num_symbols = ReadVarU8(reader) + 1;
    if (num_symbols > alphabet_size) return VOG_FAILURE("flat distribution of %u", num_symbols);
    *counts = FlatHistogram(num_symbols, static_cast<int32_t>(kAnsTabSize));
    return STATUS_OK;
  }
  return ReadFullAnsCounts(alphabet_size, reader, counts);
}

// Splits the range into equal buckets, one per table entry. In bucket i, positions below the
// cutoff belong to symbol i with the position as offset; the others belong to right_value, at
// offset offsets1 plus the position.
Status InitAnsAliasTable(const std::vector<int32_t>& counts_in, uint32_t log_range,
                         uint32_t log_alpha_size, AnsAliasEntry* table) {
  if (log_range > 16 || log_alpha_size > kAnsMaxLogAlphaSize) {
    return VOG_FAILURE("alias table of 2^%u over 2^%u", log_alpha_size, log_range);
  }
  const uint32_t range = 1u << log_range;
  const uint32_t table_size = 1u << log_alpha_size;
  if (range < table_size) return VOG_FAILURE("range below table size");
  const uint32_t bucket_size = range / table_size;
  // Cutoffs below the bucket size are stored in 8 bits.
  if (bucket_size > 256) return VOG_FAILURE("bucket size %u", bucket_size);

  // Trailing zeros do not count against the table size. A distribution with nothing left gives
  // symbol 0 the whole range.
  size_t length = counts_in.size();
  while (length > 0 && counts_in[length - 1] == 0) --length;
  std::vector<int32_t> counts(counts_in.begin(), counts_in.begin() + length);
  if (counts.empty()) counts.push_back(static_cast<int32_t>(range));
  if (counts.size() > table_size) return VOG_FAILURE("%zu counts > %u", counts.size(), table_size);
  int64_t sum = 0;
  uint32_t full = 0;
  for (int32_t c : counts) {
    if (c < 0) return VOG_FAILURE("negative count");
    sum += c;
    if (static_cast<uint32_t>(c) == range) ++full;
  }
  if (sum != range) return VOG_FAILURE("counts sum to %lld", static_cast<long long>(sum));
  if (full > 1) return VOG_FAILURE("two symbols with the whole range");

  if (full == 1) {
    const uint32_t symbol = static_cast<uint32_t>(
        std::find(counts.begin(), counts.end(), static_cast<int32_t>(range)) - counts.begin());
    if (symbol > 255) return VOG_FAILURE("single symbol %u", symbol);
    for (uint32_t i = 0; i < table_size; ++i) {
      table[i].cutoff = 0;
      table[i].right_value = static_cast<uint8_t>(symbol);
      table[i].freq0 = 0;
      // With cutoff 0 every position goes to the right side, and its offset comes out as its place
      // in the whole range.
      table[i].offsets1 = static_cast<uint16_t>(bucket_size * i);
      table[i].freq1 = static_cast<uint16_t>(range);
    }
    return STATUS_OK;
  }

  // Alias method: buckets with more than bucket_size positions give their
  // excess to buckets with fewer, each underfull bucket receiving from one
  // symbol only.
  for (uint32_t i = 0; i < table_size; ++i) table[i] = AnsAliasEntry{0, 0, 0, 0, 0};
  // cutoffs[i] is the number of positions symbol i still has to place in its own bucket. Symbols
  // starting at exactly bucket_size enter neither list.
  uint32_t cutoffs[kAnsMaxAlphabetSize] = {0};
  uint32_t overfull[kAnsMaxAlphabetSize];
  uint32_t underfull[kAnsMaxAlphabetSize];
  size_t num_overfull = 0;
  size_t num_underfull = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    cutoffs[i] = static_cast<uint32_t>(counts[i]);
    if (cutoffs[i] > bucket_size) overfull[num_overfull++] = static_cast<uint32_t>(i);
    if (cutoffs[i] < bucket_size) underfull[num_underfull++] = static_cast<uint32_t>(i);
  }
  for (size_t i = counts.size(); i < table_size; ++i) {
    underfull[num_underfull++] = static_cast<uint32_t>(i);
  }
  // For counts {10, 6} and four buckets of 4, symbol 1 fills bucket 3 and keeps 2, symbol 0 gives
  // 2 to bucket 1, then 4 to bucket 2, and keeps 4. The sum check above guarantees an underfull
  // bucket for each overfull one.
  while (num_overfull > 0) {
    // Both lists are stacks, and the pairing they produce decides which symbol and offset each
    // position gets. Another order would build a different table and decode the same stream
    // differently.
    const uint32_t o = overfull[--num_overfull];
    if (num_underfull == 0) return VOG_FAILURE("alias table without an underfull bucket");
    const uint32_t u = underfull[--num_underfull];
    cutoffs[o] -= bucket_size - cutoffs[u];
    table[u].right_value = static_cast<uint8_t>(o);
    table[u].offsets1 = static_cast<uint16_t>(cutoffs[o]);
    // A giver that falls below the bucket size needs filling itself, by a later giver.
    if (cutoffs[o] < bucket_size) underfull[num_underfull++] = o;
    if (cutoffs[o] > bucket_size) overfull[num_overfull++] = o;
  }
  for (uint32_t i = 0; i < table_size; ++i) {
    // A full bucket is stored as cutoff 0 with itself on the right, because a cutoff of 256 would
    // not fit in 8 bits.
    if (cutoffs[i] == bucket_size) {
      table[i].right_value = static_cast<uint8_t>(i);
      table[i].offsets1 = 0;
      table[i].cutoff = 0;
    } else {
      table[i].cutoff = static_cast<uint8_t>(cutoffs[i]);
      // Subtracting the cutoff lets the position be added directly. In the example above bucket 1
      // has cutoff 2 and start 8, so it stores 6 and position 2 gives offset 8. The start exceeds
      // the cutoff, as the giver held more than bucket_size, so this does not go below zero.
      table[i].offsets1 = static_cast<uint16_t>(table[i].offsets1 - cutoffs[i]);
    }
    // The frequencies are the symbols' whole counts, not the shares left in this bucket.
    const uint32_t freq0 = i < counts.size() ? static_cast<uint32_t>(counts[i]) : 0;
    const uint32_t right = table[i].right_value;
    const uint32_t freq1 = right < counts.size() ? static_cast<uint32_t>(counts[right]) : 0;
    table[i].freq0 = static_cast<uint16_t>(freq0);
    table[i].freq1 = static_cast<uint16_t>(freq1);
  }
  return STATUS_OK;
}

}  // namespace vog
