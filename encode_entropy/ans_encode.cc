// SPDX-License-Identifier: BSD-3-Clause
// ANS distribution building, cost estimation and writing.
#include "encode_entropy/ans_encode.h"

#include <math.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "encode_entropy/fast_log2.h"
#include "encode_entropy/prefix_code_builder.h"

namespace vog {
namespace {

// The argument must not be zero, for which __builtin_clz is undefined; callers here pass 1 or
// more. 4096 gives 12.
int FloorLog2(uint32_t v) { return 31 - __builtin_clz(v); }

// Mantissa bits kept of a count with log count lc (floor(log2) + 1) at `shift`.
int KeptBits(int lc, int shift) { return std::clamp(shift - ((13 - lc) >> 1), 0, lc - 1); }

// Distance between representable counts around c at `shift`.
int32_t CountStep(int32_t c, int shift) {
  // With l = lc - 1 this is the rule of KeptBits, and the two must stay in step: a count that is
  // no multiple of this step is refused by AnsCountsBits. For c = 100 at shift 4, l is 6 and one
  // mantissa bit is kept, so the step is 32 and the neighbours are 96 and 128.
  const int l = FloorLog2(static_cast<uint32_t>(c));
  return int32_t{1} << (l - std::clamp(shift - ((12 - l) >> 1), 0, l));
}

// Counts and, with a writer, writes the distribution. Returns false when a
// count cannot be written exactly; the bits up to that point stay counted.
bool AnsCountsBits(const int32_t* counts, size_t alphabet_size, uint32_t remainder,
                   uint32_t symbol_count, uint32_t shift, const uint32_t first[4],
                   CountingBitWriter* writer) {
  auto put = [writer](size_t n, uint64_t v) { writer->Write(n, v); };
  auto put_var_u8 = [writer](uint32_t v) { WriteVarU8(v, writer); };
  // The short form for up to two symbols names them directly. With two, the first one's 12-bit
  // count is enough, as the counts add up to 4096. No symbols at all is written as symbol 0 alone.
  if (symbol_count <= 2) {
    put(1, 1);
    if (symbol_count == 0) {
      put(1, 0);
      put_var_u8(0);
    } else {
      put(1, symbol_count - 1);
      for (uint32_t i = 0; i < symbol_count; ++i) put_var_u8(first[i]);
      if (symbol_count == 2) put(12, static_cast<uint32_t>(counts[first[0]]));
    }
    return true;
  }
  put(1, 0);
  put(1, 0);
  // shift + 1 is sent as the position of its top bit in unary, with no stop bit at the limit of 3,
  // then the bits below it. Shift 6 gives 7: k = 2, two ones, a zero, then 3 in two bits. Shift 12
  // gives 13: three ones, then 5 in three bits.
  const uint32_t k = static_cast<uint32_t>(FloorLog2(shift + 1));
  put(k, (1u << k) - 1);
  if (k != 3) put(1, 0);
  put(k, (shift + 1) & ((1u << k) - 1));

  // same[j] is the length of a run of equal counts found from j on, and zero elsewhere. The
  // remainder's symbol ends a run and joins none, because its log count is made up below and may
  // differ from that of an equal count. Runs stop at 255 so that the length less 5 fits a VarU8.
  std::vector<uint32_t> same(alphabet_size, 0);
  size_t last = 0;
  for (size_t i = 1; i < alphabet_size; ++i) {
    if (counts[i] != counts[last] || i + 1 == alphabet_size || i - last > 254 ||
        i == remainder || i == remainder + 1) {
      same[last] = static_cast<uint32_t>(i - last);
      last = i + 1;
    }
  }
  std::vector<uint8_t> log_counts(alphabet_size, 0);
  size_t length = 0;
  int max_log = 0;
  for (size_t i = 0; i < alphabet_size; ++i) {
    if (counts[i] > kAnsTotal) return false;
    if (i == remainder) {
      length = i + 1;
      continue;
    }
    if (counts[i] > 0) {
      const int lc = FloorLog2(static_cast<uint32_t>(counts[i])) + 1;
      log_counts[i] = static_cast<uint8_t>(lc);
      length = i + 1;
      // The remainder must be the first symbol with the largest log count, which is how a reader
      // finds it without a field. So it has to exceed the log counts before it but may equal those
      // after: 5 before and 6 after give 6.
      max_log = std::max(max_log, i < remainder ? lc + 1 : lc);
    }
  }
  if (remainder < alphabet_size) log_counts[remainder] = static_cast<uint8_t>(max_log);
  if (length < 3 || length >= 259) {
    // The format stores length - 3 in a VarU8.
    put_var_u8(255);
    return false;
  }
  put_var_u8(static_cast<uint32_t>(length - 3));
  for (size_t i = 0; i < length; ++i) {
    // The first symbol of a run is written as usual and the run code stands for the others. A run
    // of 7 from symbol 10 writes symbol 10, then at 11 the run code and 2; i moves to 16 and the
    // loop goes on at 17.
    if (i >= 1 && same[i - 1] >= 5) {
      put(kLogCountCodes[kLogCountRunCode].length, kLogCountCodes[kLogCountRunCode].bits);
      put_var_u8(same[i - 1] - 5);
      i += same[i - 1] - 2;
      continue;
    }
    const uint8_t lc = log_counts[i];
    put(kLogCountCodes[lc].length, kLogCountCodes[lc].bits);
  }
  // The second pass writes the mantissas and must skip runs exactly as the first did. The
  // remainder's count is left out, being 4096 less all others, and counts of 0 and 1 are complete
  // with their log count.
  for (size_t i = 0; i < length; ++i) {
    if (i >= 1 && same[i - 1] >= 5) {
      i += same[i - 1] - 2;
      continue;
    }
    if (i == remainder || log_counts[i] < 2) continue;
    const int lc = log_counts[i];
    const int kept = KeptBits(lc, static_cast<int>(shift));
    const int drop = lc - 1 - kept;
    const uint32_t count = static_cast<uint32_t>(counts[i]);
    // Dropped bits must be zero or the reader would rebuild another count. At shift 4, 96 has log
    // count 7, keeps one bit and drops five: 96 >> 5 is 3, less the leading 2 leaves 1 to write.
    if ((count & ((1u << drop) - 1)) != 0) return false;
    put(kept, (count >> drop) - (1u << kept));
  }
  return true;
}

// One normalisation attempt; `exact_targets` selects the second rule, which
// rounds against the running sum of the targets.
bool ScaleAttempt(int32_t* counts, const std::vector<float>& targets, size_t max_symbol,
                  int shift, bool running_rule, uint32_t* remainder, Status* failure) {
  // A symbol that occurs needs a count of at least 1 to be codable, so targets below 1 are raised
  // to it. The ratio then shrinks the larger targets to make up for the slots this takes: a single
  // target of 0.5 gives 4095 / 4095.5.
  int32_t small = 0;
  float small_sum = 0.0f;
  for (size_t i = 0; i < max_symbol; ++i) {
    if (targets[i] > 0.0f && targets[i] < 1.0f) {
      counts[i] = 1;
      ++small;
      small_sum += targets[i];
    }
  }
  const float ratio = (kAnsTotal - small) / (kAnsTotal - small_sum);
  // Written as a negation so that NaN is refused too. The failure is recorded under the running
  // rule alone, since that is the last attempt.
  if (!(ratio > 0.0f && ratio <= 1.0f)) {
    if (running_rule) *failure = VOG_FAILURE("ANS normalisation ratio %f", ratio);
    return false;
  }
  int32_t sum = small;
  float target_sum = small_sum;
  int largest_log = -1;
  *remainder = 0;
  for (size_t i = 0; i < max_symbol; ++i) {
    const float t = targets[i];
    if (!(t >= 1.0f)) continue;
    target_sum += t;
    int32_t c = static_cast<int32_t>(t * ratio);
    if (c <= 1) c = 1;
    // No symbol may take all 4096 slots here, as at least one other symbol needs some.
    if (c == kAnsTotal) c = kAnsTotal - 1;
    const int32_t step = CountStep(c, shift);
    c -= c % step;
    if (c == 0) {
      c = step;
    } else if (running_rule) {
      // sum does not hold c yet while target_sum already holds this target, so rounding errors of
      // earlier symbols carry over into the decision.
      if (static_cast<int64_t>(target_sum) - sum >= c + step / 2 && c + step <= kAnsTotal - 1) {
        c += step;
      }
    } else if (c + step / 2 <= static_cast<int32_t>(t) && c + step <= kAnsTotal - 1) {
      c += step;
    }
    sum += c;
    counts[i] = c;
    const int log = FloorLog2(static_cast<uint32_t>(c));
    // The strict comparison keeps the first symbol of the largest log count, in line with how
    // AnsCountsBits marks the remainder.
    if (log > largest_log) {
      largest_log = log;
      *remainder = static_cast<uint32_t>(i);
    }
  }
  // The remainder takes up the whole rounding error, which makes the sum exactly 4096. Its count
  // is not written, so it need not be a multiple of a step. If the others overshot so far that
  // nothing is left for it, the attempt fails.
  counts[*remainder] += kAnsTotal - sum;
  if (counts[*remainder] > 0) return true;
  if (running_rule) *failure = VOG_FAILURE("ANS remainder count %d", counts[*remainder]);
  return false;
}

}  // namespace

// Takes values up to 255, whose top bit position fits the 3-bit field. Zero costs one bit; 10 is
// written as 1, then 3 in three bits, then 2 in three bits.
void WriteVarU8(uint32_t value, CountingBitWriter* writer) {
  if (value == 0) {
    writer->Write(1, 0);
    return;
  }
  const uint32_t n = static_cast<uint32_t>(FloorLog2(value));
  writer->Write(1, 1);
  writer->Write(3, n);
  writer->Write(n, value - (1u << n));
}

// Wrapping the writer in a counting sink leaves one body for measuring and for writing, so a
// counted size matches the written bits. The other BitWriter overloads here do the same.
void WriteVarU8(uint32_t value, BitWriter* writer) {
  CountingBitWriter sink(writer);
  WriteVarU8(value, &sink);
}

// The two leading bits set this form apart from the short one (1) and the general one (0, 0). The
// alphabet must hold 1 to 256 symbols, as its size less one goes into a VarU8.
void WriteFlatDistribution(size_t alphabet_size, CountingBitWriter* writer) {
  writer->Write(1, 0);
  writer->Write(1, 1);
  WriteVarU8(static_cast<uint32_t>(alphabet_size - 1), writer);
}

void WriteFlatDistribution(size_t alphabet_size, BitWriter* writer) {
  CountingBitWriter sink(writer);
  WriteFlatDistribution(alphabet_size, &sink);
}

bool WriteAnsCounts(const int32_t* counts, size_t alphabet_size, uint32_t remainder,
                    uint32_t symbol_count, uint32_t shift, const uint32_t first[4],
                    CountingBitWriter* writer) {
  return AnsCountsBits(counts, alphabet_size, remainder, symbol_count, shift, first, writer);
}

bool WriteAnsCounts(const int32_t* counts, size_t alphabet_size, uint32_t remainder,
                    uint32_t symbol_count, uint32_t shift, const uint32_t first[4],
                    BitWriter* writer) {
  CountingBitWriter sink(writer);
  return WriteAnsCounts(counts, alphabet_size, remainder, symbol_count, shift, first, &sink);
}

// Rescales the counts in place to a sum of 4096, keeping every symbol that occurs. Counts without
// any symbol are left as they are, and a lone symbol gets all 4096. `first` receives up to four
// symbols in ascending order, of which the short form writes at most two.
Status ScaleCountsTo4096(int32_t* counts, uint32_t* remainder, size_t n, uint32_t shift,
                         uint32_t* symbol_count, uint32_t first[4]) {
  *symbol_count = 0;
  *remainder = 0;
  if (n == 0) return STATUS_OK;
  int64_t total = 0;
  size_t max_symbol = 0;
  for (size_t i = 0; i < n; ++i) {
    total += counts[i];
    if (counts[i] >= 1) {
      if (*symbol_count < 4) first[*symbol_count] = static_cast<uint32_t>(i);
      ++*symbol_count;
      max_symbol = i + 1;
    }
  }
  if (*symbol_count == 0) return STATUS_OK;
  if (*symbol_count == 1) {
    counts[first[0]] = kAnsTotal;
    *remainder = first[0];
    return STATUS_OK;
  }
  if (*symbol_count > static_cast<uint32_t>(kAnsTotal)) {
    return VOG_FAILURE("%u symbols do not fit in 4096", *symbol_count);
  }
  // Counts 3 and 1 give targets 3072 and 1024. At shift 0 the first is cut to 2048, the second
  // stays at 1024, and the remainder, symbol 0, takes the missing 1024 to end at 3072.
  const float factor = static_cast<float>(kAnsTotal) / static_cast<float>(total);
  std::vector<float> targets(max_symbol);
  for (size_t i = 0; i < max_symbol; ++i) targets[i] = factor * static_cast<float>(counts[i]);
  Status failure = STATUS_OK;
  if (ScaleAttempt(counts, targets, max_symbol, static_cast<int>(shift), false, remainder,
                   &failure)) {
    return STATUS_OK;
  }
  // The second attempt may follow a failed one on the same array because the targets were taken
  // beforehand and every count with a positive target is assigned anew.
  if (ScaleAttempt(counts, targets, max_symbol, static_cast<int>(shift), true, remainder,
                   &failure)) {
    return STATUS_OK;
  }
  return failure.ok() ? Status(STATUS_ERROR) : failure;
}

// Estimates the bits of the distribution and of the data coded with it. Method 0 is the flat
// distribution; method m above 0 normalises at shift m - 1. A symbol's occurrences are charged 12
// - log2 of its normalised count: 100 occurrences at 1024 of 4096 cost 2 bits each, 200 in all.
ValueOrStatus<float> EstimateAnsCost(const int32_t* counts, size_t alphabet_size,
                                     uint32_t method) {
  if (method == 0) {
    float total = 0.0f;
    for (size_t i = 0; i < alphabet_size; ++i) total += static_cast<float>(counts[i]);
    const float bits_per_symbol =
        alphabet_size == 0 ? 0.0f : std::max(0.0f, FastLog2(static_cast<float>(alphabet_size)));
    // The flat header is charged a fixed 14 bits; written, it takes 3 to 13.
    return 14.0f + bits_per_symbol * total;
  }
  // Normalisation works on a copy, since the data cost below needs the original number of
  // occurrences.
  std::vector<int32_t> normalized(counts, counts + alphabet_size);
  uint32_t remainder = 0, symbol_count = 0, first[4] = {0, 0, 0, 0};
  VOG_RETURN_IF_ERROR(ScaleCountsTo4096(normalized.data(), &remainder, alphabet_size,
                                        method - 1, &symbol_count, first));
  // The exact size of the written distribution, counted without writing.
  CountingBitWriter header(nullptr);
  WriteAnsCounts(normalized.data(), alphabet_size, remainder, symbol_count, method - 1, first,
                 &header);
  const uint64_t header_bits = header.bits();
  float data_bits = 0.0f;
  for (size_t i = 0; i < alphabet_size; ++i) {
    if (counts[i] <= 0) continue;
    data_bits += static_cast<float>(counts[i]) *
                 std::max(0.0f, 12.0f - FastLog2(static_cast<float>(normalized[i])));
  }
  return static_cast<float>(header_bits) + data_bits;
}

// Picks the cheapest method. The fast search tries the flat form and shifts 0, 6 and 12, the
// approximate one every second shift, and otherwise every method is tried. Equal costs go to the
// lower method, and an error in one estimate ends the search.
ValueOrStatus<AnsShiftChoice> ChooseAnsShift(const int32_t* counts, size_t alphabet_size,
                                             int shift_search) {
  VOG_ASSIGN_OR_RETURN(const float cost0, EstimateAnsCost(counts, alphabet_size, 0));
  AnsShiftChoice best{0, cost0};
  if (shift_search == kAnsShiftFast) {
    VOG_ASSIGN_OR_RETURN(const float c1, EstimateAnsCost(counts, alphabet_size, 1));
    VOG_ASSIGN_OR_RETURN(const float c7, EstimateAnsCost(counts, alphabet_size, 7));
    VOG_ASSIGN_OR_RETURN(const float c13, EstimateAnsCost(counts, alphabet_size, 13));
    if (c13 < std::min({c7, c1, cost0})) {
      best.method = 13;
    } else if (c7 < std::min(c1, cost0)) {
      best.method = 7;
    } else if (c1 < cost0) {
      best.method = 1;
    }
    best.cost = std::min({cost0, c1, c7, c13});
    return best;
  }
  const uint32_t step = shift_search == kAnsShiftApproximate ? 2 : 1;
  for (uint32_t m = 1; m < kNumAnsMethods; m += step) {
    VOG_ASSIGN_OR_RETURN(const float cost, EstimateAnsCost(counts, alphabet_size, m));
    if (cost < best.cost) best = {m, cost};
  }
  return best;
}

ValueOrStatus<float> AnsPopulationCost(const int32_t* counts, size_t alphabet_size) {
  // Too many symbols for the largest table of 2^8 buckets are reported as the highest cost and not
  // as an error, so a comparison of costs turns them down.
  if (alphabet_size > 256) return std::numeric_limits<float>::max();
  VOG_ASSIGN_OR_RETURN(const AnsShiftChoice choice,
                       ChooseAnsShift(counts, alphabet_size, kAnsShiftFast));
  return static_cast<float>(choice.cost);
}

// Inverts the alias table: each of the 4096 slots is looked up to find its symbol and offset, and
// the slot is stored in that symbol's reverse_map at that offset. The counts must be the ones the
// table was built from. `codes` needs room for at least one entry, because an empty alphabet still
// gets a symbol 0 holding all slots.
void BuildSymbolCodes(const int32_t* counts, const AnsAliasEntry* table, size_t alphabet_size,
                      uint32_t log_alpha_size, SymbolCode* codes) {
  const size_t entries = std::max<size_t>(1, alphabet_size);
  for (size_t s = 0; s < entries; ++s) {
    const uint32_t frequency = s == alphabet_size ? kAnsTotal : static_cast<uint32_t>(counts[s]);
    codes[s].frequency = static_cast<uint16_t>(frequency);
    // The reciprocal is 2^44 / frequency rounded up, 2^32 for a frequency of 4096. A frequency of
    // zero gets 1 to avoid the division.
    codes[s].reciprocal =
        frequency == 0 ? 1 : ((uint64_t{1} << 44) + frequency - 1) / frequency;
    codes[s].reverse_map.assign(frequency, 0);
  }
  // With log_alpha_size 8 there are 256 buckets of 16 slots, so slot 35 is position 3 of bucket 2.
  // Below the cutoff a slot belongs to the bucket's own symbol, from there on to right_value.
  const uint32_t log_bucket = kAnsLogTotal - log_alpha_size;
  const uint32_t bucket_mask = (1u << log_bucket) - 1;
  for (uint32_t i = 0; i < static_cast<uint32_t>(kAnsTotal); ++i) {
    const uint32_t bucket = i >> log_bucket;
    const AnsAliasEntry& entry = table[bucket];
    const uint32_t p = i & bucket_mask;
    uint32_t symbol, offset;
    if (p < entry.cutoff) {
      symbol = bucket;
      offset = p;
    } else {
      symbol = entry.right_value;
      offset = (p + entry.offsets1) & 0xFFFF;
    }
    // Slots that point outside the alphabet or past a symbol's frequency are passed over, which
    // keeps the write inside the map.
    if (symbol < entries && offset < codes[symbol].reverse_map.size()) {
      codes[symbol].reverse_map[offset] = static_cast<uint16_t>(i);
    }
  }
}

// Fills `codes` for one histogram and returns its cost in bits, description included. A null
// writer gives the same codes and cost without output. `codes` must hold alphabet_size entries,
// and at least one for ANS.
ValueOrStatus<size_t> BuildAnsDistribution(const VogMemoryManager* /*manager*/, int shift_search,
                                           const int32_t* counts, size_t alphabet_size,
                                           uint32_t log_alpha_size, bool prefix_code,
                                           SymbolCode* codes, BitWriter* writer) {
  if (prefix_code) {
    // A prefix code of at most one symbol takes no bits, and `codes` is left untouched.
    if (alphabet_size <= 1) return size_t{0};
    std::vector<uint32_t> copy(alphabet_size);
    for (size_t i = 0; i < alphabet_size; ++i) {
      if (counts[i] < 0) return VOG_FAILURE("negative count %d", counts[i]);
      copy[i] = static_cast<uint32_t>(counts[i]);
    }
    std::vector<uint8_t> depths(alphabet_size, 0);
    std::vector<uint16_t> bits(alphabet_size, 0);
    // Without a writer the description is only counted.
    CountingBitWriter header(writer);
    VOG_RETURN_IF_ERROR(
        WritePrefixCode(copy.data(), alphabet_size, depths.data(), bits.data(), &header));
    const size_t header_bits = static_cast<size_t>(header.bits());
    size_t cost = header_bits;
    for (size_t i = 0; i < alphabet_size; ++i) {
      codes[i].depth = depths[i];
      codes[i].bits = depths[i] == 0 ? 0 : bits[i];
      cost += static_cast<size_t>(copy[i]) * depths[i];
    }
    return cost;
  }
  if (alphabet_size > static_cast<size_t>(kAnsTotal)) {
    return VOG_FAILURE("ANS alphabet of %zu symbols", alphabet_size);
  }
  // Every symbol owns the bucket of its own number, so the alphabet can't exceed the bucket count.
  if (log_alpha_size < 5 || log_alpha_size > 8 || alphabet_size > (size_t{1} << log_alpha_size)) {
    return VOG_FAILURE("alphabet %zu does not fit 2^%u buckets", alphabet_size, log_alpha_size);
  }
  VOG_ASSIGN_OR_RETURN(const AnsShiftChoice choice,
                       ChooseAnsShift(counts, alphabet_size, shift_search));
  if (choice.cost < 0.0f) return VOG_FAILURE("negative ANS cost");
  std::vector<int32_t> normalized(counts, counts + alphabet_size);
  int64_t total = 0;
  for (int32_t c : normalized) total += c;
  // Without any occurrence symbol 0 takes the whole range, since the alias table needs counts that
  // add up to 4096.
  if (total == 0 && alphabet_size > 0) normalized[0] = kAnsTotal;
  uint32_t remainder = 0, symbol_count = 0, first[4] = {0, 0, 0, 0};
  if (choice.method == 0) {
    if (alphabet_size == 0) return VOG_FAILURE("flat distribution of no symbols");
    normalized = FlatHistogram(static_cast<uint32_t>(alphabet_size), kAnsTotal);
  } else {
    VOG_RETURN_IF_ERROR(ScaleCountsTo4096(normalized.data(), &remainder, alphabet_size,
                                          choice.method - 1, &symbol_count, first));
  }
  std::vector<AnsAliasEntry> table(size_t{1} << log_alpha_size);
  // Table, codes and written description all come from the same normalised counts. Changing them
  // between these steps would give a reader another table than the one encoded with.
  VOG_RETURN_IF_ERROR(InitAnsAliasTable(normalized, kAnsLogTotal, log_alpha_size, table.data()));
  BuildSymbolCodes(normalized.data(), table.data(), alphabet_size, log_alpha_size, codes);
  if (writer != nullptr) {
    if (choice.method == 0) {
      WriteFlatDistribution(alphabet_size, writer);
    } else if (!WriteAnsCounts(normalized.data(), alphabet_size, remainder, symbol_count,
                               choice.method - 1, first, writer)) {
      return VOG_FAILURE("distribution cannot be written exactly");
    }
  }
  return static_cast<size_t>(choice.cost);
}

// Each field's width follows from the values before it, so the order is fixed and msb_in_token
// must not exceed split_exponent. A split exponent equal to log_alpha_size ends the description,
// and the other two fields are not sent.
void WriteHybridIntegerConfig(const HybridIntegerConfig& config, CountingBitWriter* writer,
                              uint32_t log_alpha_size) {
  writer->Write(HybridIntegerFieldBits(log_alpha_size), config.split_exponent);
  if (config.split_exponent == log_alpha_size) return;
  writer->Write(HybridIntegerFieldBits(config.split_exponent), config.msb_in_token);
  writer->Write(HybridIntegerFieldBits(config.split_exponent - config.msb_in_token),
                config.lsb_in_token);
}

void WriteHybridIntegerConfig(const HybridIntegerConfig& config, BitWriter* writer,
                              uint32_t log_alpha_size) {
  CountingBitWriter sink(writer);
  WriteHybridIntegerConfig(config, &sink, log_alpha_size);
}

// Adds to `*bits` without resetting it, so a caller can sum several configurations.
void CountHybridIntegerConfigBits(const HybridIntegerConfig& config, size_t* bits,
                                  uint32_t log_alpha_size) {
  CountingBitWriter sink(nullptr);
  WriteHybridIntegerConfig(config, &sink, log_alpha_size);
  *bits += static_cast<size_t>(sink.bits());
}

}  // namespace vog
