// SPDX-License-Identifier: BSD-3-Clause
// Reading of entropy-code headers: LZ77 parameters, context maps,
// hybrid-integer configurations and histograms.
#include "decode/entropy_code.h"

#include <algorithm>

#include "decode/ans_histogram.h"
#include "decode/entropy_params.h"
#include "decode/symbol_reader.h"

namespace vog {

Status Lz77Parameters::VisitFields(FieldVisitor* visitor) {
  VOG_RETURN_IF_ERROR(visitor->Bool(false, &enabled));
  // With LZ77 off the two symbol fields take no bits, so a code without copies spends one bit on
  // this bundle.
  if (!visitor->ShouldSkip(enabled)) {
    VOG_RETURN_IF_ERROR(
        visitor->U32(kLz77MinSymbolDistributions, kLz77DefaultMinSymbol, &min_symbol));
    VOG_RETURN_IF_ERROR(
        visitor->U32(kLz77MinLengthDistributions, kLz77DefaultMinLength, &min_length));
  }
  return STATUS_OK;
}

// Each field's width depends on the fields before it, so the reading order is fixed. With
// log_alpha_size 8, the bits 0010 010 10 (least significant first) give split_exponent 4 in 4
// bits, msb_in_token 2 in 3 bits and lsb_in_token 1 in 2 bits. `config` is written only on
// success.
Status ReadHybridIntegerConfig(uint32_t log_alpha_size, HybridIntegerConfig* config,
                               BitReader* reader) {
  // Values above log_alpha_size are accepted as read.
  const uint32_t split_exponent =
      static_cast<uint32_t>(reader->ReadBits(HybridIntegerFieldBits(log_alpha_size)));
  uint32_t msb_in_token = 0;
  uint32_t lsb_in_token = 0;
  // At equality the split token equals the alphabet size (2^8 = 256 for 8), so every token stands
  // for its own value and no msb or lsb fields are coded.
  if (split_exponent != log_alpha_size) {
    msb_in_token = static_cast<uint32_t>(reader->ReadBits(HybridIntegerFieldBits(split_exponent)));
    // Must come before the next read, whose width takes split_exponent - msb_in_token: that
    // unsigned difference would wrap.
    if (msb_in_token > split_exponent) {
      return VOG_FAILURE("msb_in_token %u > split_exponent %u", msb_in_token, split_exponent);
    }
    lsb_in_token = static_cast<uint32_t>(
        reader->ReadBits(HybridIntegerFieldBits(split_exponent - msb_in_token)));
  }
  // The lsb field can hold more than the bits left over: with split_exponent 4 and msb_in_token 2
  // it is 2 bits wide and can say 3, and 2 + 3 > 4.
  if (msb_in_token + lsb_in_token > split_exponent) {
    return VOG_FAILURE("%u + %u tokens bits > split_exponent %u", msb_in_token, lsb_in_token,
                       split_exponent);
  }
  *config = MakeHybridIntegerConfig(split_exponent, msb_in_token, lsb_in_token);
  return STATUS_OK;
}

// Works in place, as each index is read before its value replaces it. The list stays a permutation
// of 0..255. The input 1, 0, 1, 2 gives 1, 1, 0, 2: the first 1 brings value 1 to the front, 0
// repeats it, the next 1 fetches value 0 from behind it, and 2 is still at its place.
void InverseMoveToFront(uint8_t* values, size_t count) {
  uint8_t list[256];
  for (size_t i = 0; i < 256; ++i) list[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t index = values[i];
    const uint8_t value = list[index];
    values[i] = value;
    if (index != 0) {
      // Shifts from the high end down, so that no entry is overwritten before it has been copied;
      // the slot at `index` was saved in `value`.
      for (size_t k = index; k > 0; --k) list[k] = list[k - 1];
      list[0] = value;
    }
  }
}

// The caller sizes the map first, and that size is the number of entries read. This function and
// ReadEntropyCodeSet call each other: a coded map is itself a stream with an entropy code of its
// own.
Status ReadContextMap(const VogMemoryManager* memory_manager, ContextMap* context_map,
                      size_t* num_histograms, BitReader* reader) {
  const size_t num_contexts = context_map->size();
  // The search for the largest entry below dereferences its result, which needs at least one
  // entry.
  if (num_contexts == 0) return VOG_FAILURE("empty context map");
  const bool is_simple = reader->ReadBits(1);
  if (is_simple) {
    // 0 to 3 bits per entry, so a simple map names at most 8 histograms; with 0 bits every context
    // gets histogram 0.
    const size_t bits_per_entry = reader->ReadBits(2);
    for (size_t i = 0; i < num_contexts; ++i) {
      (*context_map)[i] = static_cast<uint8_t>(reader->ReadBits(bits_per_entry));
    }
  } else {
    const bool use_move_to_front = reader->ReadBits(1);
    // A nested code with LZ77 has two contexts, so its own context map cannot
    // use LZ77 again: nesting ends after two levels.
    EntropyCodeSet nested;
    ContextMap nested_map;
    VOG_RETURN_IF_ERROR(ReadEntropyCodeSet(memory_manager, reader, 1, &nested, &nested_map,
                                           num_contexts < kContextMapMinContextsForLz77));
    // One integer per context: the LZ77 window need hold no more.
    VOG_ASSIGN_OR_RETURN(SymbolReader symbols,
                         SymbolReader::Create(nested, reader, 0, num_contexts));
    // Entry 0 belongs to the one context asked for; if the nested code uses LZ77, a second entry
    // follows for the copy distances.
    const size_t histogram = nested_map[0];
    for (size_t i = 0; i < num_contexts; ++i) {
      const uint32_t value = symbols.ReadHybridInteger(histogram, reader);
      // Checked before the narrowing to 8 bits, which would turn 300 into 44.
      if (value >= kMaxHistograms) return VOG_FAILURE("context map value %u", value);
      (*context_map)[i] = static_cast<uint8_t>(value);
    }
    if (!symbols.CheckFinalState()) return VOG_FAILURE("context map stream: bad final state");
    // This cannot raise an entry above the largest index read: list positions up to that index
    // only ever hold the same numbers in another order. The entries therefore still fit the `used`
    // array below.
    if (use_move_to_front) InverseMoveToFront(context_map->data(), num_contexts);
  }

  const uint8_t largest = *std::max_element(context_map->begin(), context_map->end());
  *num_histograms = size_t{largest} + 1;
  bool used[kMaxHistograms] = {false};
  for (uint8_t h : *context_map) used[h] = true;
  // The histogram count is not coded but follows from the largest entry, so gaps are refused: {0,
  // 2} leaves 1 unused and {1, 1} leaves 0 unused.
  for (size_t h = 0; h < *num_histograms; ++h) {
    if (!used[h]) return VOG_FAILURE("histogram %zu is not used by any context", h);
  }
  return STATUS_OK;
}

namespace {

// The symbol count of a prefix-coded histogram: 1, 2, or 2^n + Bits(n) + 1.
uint32_t ReadPrefixAlphabetSize(BitReader* reader) {
  if (!reader->ReadBits(1)) return 1;
  const uint32_t n = static_cast<uint32_t>(reader->ReadBits(4));
  if (n == 0) return 2;
  // With n = 2 and extra bits 0 this is 4 + 0 + 1 = 5. The largest result, n = 15 with all extra
  // bits set, is 32768 + 32767 + 1 = 65536, so the caller has to check the limit.
  return (1u << n) + static_cast<uint32_t>(reader->ReadBits(n)) + 1;
}

// `start`: where the entropy code began in `reader`, for `resume`.
Status ReadPrefixHistograms(size_t num_histograms, BitReader* reader, EntropyCodeSet* code,
                            uint64_t start, PrefixCodesRead* resume) {
  // The sizes of all alphabets precede the first code, so a resumed attempt reads them again
  // before it jumps.
  std::vector<uint32_t> alphabet_sizes(num_histograms);
  for (size_t h = 0; h < num_histograms; ++h) {
    alphabet_sizes[h] = ReadPrefixAlphabetSize(reader);
    if (alphabet_sizes[h] > kPrefixMaxAlphabetSize) {
      return VOG_FAILURE("prefix alphabet of %u symbols", alphabet_sizes[h]);
    }
  }
  if (resume != nullptr && resume->ends.size() > num_histograms) {
    return VOG_FAILURE("entropy code differs between attempts");
  }
  const size_t read_before = resume == nullptr ? 0 : resume->ends.size();
  // Has to run before the resize, which would fill the missing places with empty tables and hide
  // the loss.
  if (code->prefix_tables.size() < read_before) {
    return VOG_FAILURE("prefix tables of an earlier attempt missing");
  }
  code->prefix_tables.resize(num_histograms);
  if (read_before != 0) {
    // The bits before the codes read again as they did: the reader stands
    // at or before where the first of them began.
    const uint64_t end = start + resume->ends[read_before - 1];
    // Also keeps the unsigned distance passed to SkipBits from wrapping.
    if (reader->TotalBitsConsumed() > end) {
      return VOG_FAILURE("entropy code differs between attempts");
    }
    reader->SkipBits(end - reader->TotalBitsConsumed());
  }
  for (size_t h = read_before; h < num_histograms; ++h) {
    PrefixCodeTable* table = &code->prefix_tables[h];
    if (alphabet_sizes[h] < 2) {
      // Symbol 0 costs no bits.
      table->entries.assign(kPrefixRootSize, PrefixCodeEntry{0, 0});
    } else {
      const Status code_status = ReadPrefixCode(table, alphabet_sizes[h], reader);
      if (!code_status.ok()) {
        // A code cut off by the end of the input may be complete once more
        // input has come.
        VOG_RETURN_IF_ERROR(reader->CheckReadsInBounds());
        return code_status;
      }
    }
    // Only a code that read no bit past the input is known to be whole.
    const uint64_t position = reader->TotalBitsConsumed();
    // Positions never go back, so once one code has run past the input no later one is recorded,
    // and `ends` covers histograms 0, 1, 2 and so on without a gap. The next attempt relies on
    // that when it takes the size of `ends` as the first histogram to read.
    if (resume != nullptr && position <= uint64_t{reader->TotalBytes()} * 8) {
      resume->ends.push_back(position - start);
    }
  }
  return STATUS_OK;
}

Status ReadAnsHistograms(const VogMemoryManager* memory_manager, size_t num_histograms,
                         BitReader* reader, EntropyCodeSet* code) {
  const uint32_t log_alpha_size = code->log_alpha_size;
  const size_t alphabet_size = size_t{1} << log_alpha_size;
  // One buffer serves all histograms: with log_alpha_size 6 each takes 64 entries, and histogram 1
  // starts at entry 64.
  VOG_ASSIGN_OR_RETURN(
      code->alias_tables,
      AllocateAlignedBuffer(memory_manager, num_histograms * alphabet_size * sizeof(AnsAliasEntry),
                            0));
  AnsAliasEntry* tables = code->alias_tables.As<AnsAliasEntry>();
  std::vector<int32_t> counts;
  for (size_t h = 0; h < num_histograms; ++h) {
    VOG_RETURN_IF_ERROR(ReadAnsCounts(log_alpha_size, reader, &counts));
    while (!counts.empty() && counts.back() == 0) counts.pop_back();
    int32_t single = -1;
    // Tested first because counts.end() - 1 below needs a non-empty vector. Trailing zeros are
    // gone by now, so the last count is non-zero: {0, 0, 4096} gives symbol 2, while {1000, 3096}
    // stays at -1.
    if (counts.empty()) {
      single = 0;
    } else if (std::all_of(counts.begin(), counts.end() - 1, [](int32_t c) { return c == 0; })) {
      single = static_cast<int32_t>(counts.size() - 1);
    }
    code->single_symbols[h] = single;
    VOG_RETURN_IF_ERROR(
        InitAnsAliasTable(counts, kAnsLogTabSize, log_alpha_size, tables + (h << log_alpha_size)));
  }
  return STATUS_OK;
}

Status ReadHistogramsFrom(const VogMemoryManager* memory_manager, size_t num_histograms,
                          BitReader* reader, EntropyCodeSet* code, uint64_t start,
                          PrefixCodesRead* resume) {
  // Sizes the vector that ReadAnsHistograms then writes by index.
  code->single_symbols.assign(num_histograms, -1);
  if (code->use_prefix_code) {
    return ReadPrefixHistograms(num_histograms, reader, code, start, resume);
  }
  return ReadAnsHistograms(memory_manager, num_histograms, reader, code);
}

}  // namespace

// The caller must have set use_prefix_code and log_alpha_size in `code`. The start of 0 has no
// effect, as it only matters together with a resume record.
Status ReadHistograms(const VogMemoryManager* memory_manager, size_t num_histograms,
                      BitReader* reader, EntropyCodeSet* code) {
  return ReadHistogramsFrom(memory_manager, num_histograms, reader, code, 0, nullptr);
}

Status ReadEntropyCodeSet(const VogMemoryManager* memory_manager, BitReader* reader,
                          size_t num_contexts, EntropyCodeSet* code, ContextMap* context_map,
                          bool disallow_lz77, PrefixCodesRead* resume) {
  if (num_contexts == 0) return VOG_FAILURE("entropy code without contexts");
  // Taken before the first bit, as the ends in `resume` count from here; a later attempt may
  // therefore have its reader at another absolute position.
  const uint64_t start = reader->TotalBitsConsumed();
  code->memory_manager = memory_manager;
  VOG_RETURN_IF_ERROR(ReadBundle(reader, &code->lz77));
  if (code->lz77.enabled) {
    if (disallow_lz77) return VOG_FAILURE("LZ77 where it is not allowed");
    VOG_RETURN_IF_ERROR(
        ReadHybridIntegerConfig(kLz77LengthConfigLogAlphaSize, &code->lz77.length_config, reader));
    // The distance context goes last, which is why context_map->back() names its histogram below.
    // It also makes a code for one context read a context map.
    ++num_contexts;
  }
  // Sets the size that ReadContextMap goes by; with a single context these zeros are already the
  // final map.
  context_map->assign(num_contexts, 0);
  size_t num_histograms = 1;
  if (num_contexts > 1) {
    VOG_RETURN_IF_ERROR(ReadContextMap(memory_manager, context_map, &num_histograms, reader));
  }
  code->lz77.distance_histogram = context_map->back();

  // The choice of coding and log_alpha_size come before the configurations, because log_alpha_size
  // sets the width of their first field.
  code->use_prefix_code = reader->ReadBits(1);
  code->log_alpha_size = code->use_prefix_code
                             ? kPrefixLogAlphaSize
                             : kAnsMinLogAlphaSize + static_cast<uint32_t>(reader->ReadBits(2));
  code->hybrid_configs.resize(num_histograms);
  for (size_t h = 0; h < num_histograms; ++h) {
    VOG_RETURN_IF_ERROR(
        ReadHybridIntegerConfig(code->log_alpha_size, &code->hybrid_configs[h], reader));
  }
  return ReadHistogramsFrom(memory_manager, num_histograms, reader, code, start, resume);
}

namespace {

// Bit length of the largest value that `token` can give with `config`.
uint32_t TokenValueBits(const HybridIntegerConfig& config, uint32_t token) {
  // Below the split a token is its own value: token 9 with split token 16 needs 4 bits. The bound
  // of 32 in the loop keeps the shift defined for a 32-bit type.
  if (token < config.split_token) {
    uint32_t bits = 0;
    while (bits < 32 && (token >> bits) != 0) ++bits;
    return bits;
  }
  // The top bit, the bits carried in the token and the raw bits.
  const uint32_t bits = 1 + config.msb_in_token + config.lsb_in_token +
                        HybridIntegerRawBitCount(config, token);
  // The cap also bounds the 64-bit shift in Lz77LongestCopy.
  return std::min<uint32_t>(bits, 32);
}

// Calls `consider` with every symbol that `histogram` of `code` can decode
// (some more than once).
template <typename Consider>
void ForEachDecodableSymbol(const EntropyCodeSet& code, size_t histogram, Consider consider) {
  if (code.use_prefix_code) {
    if (histogram >= code.prefix_tables.size()) return;
    // Root entries longer than the root point at second-level tables; every
    // other entry decodes its value.
    const std::vector<PrefixCodeEntry>& entries = code.prefix_tables[histogram].entries;
    for (size_t i = 0; i < entries.size(); ++i) {
      // The value of such an entry is not a symbol and would distort the callers' maximum.
      if (i < kPrefixRootSize && entries[i].bits > kPrefixRootBits) continue;
      consider(entries[i].value);
    }
    return;
  }
  // The tables hold every histogram once read.
  if (code.alias_tables.empty()) return;
  const size_t table_size = size_t{1} << code.log_alpha_size;
  const AnsAliasEntry* table = code.alias_tables.As<AnsAliasEntry>() + histogram * table_size;
  const uint32_t bucket_size = kAnsTabSize >> code.log_alpha_size;
  // Positions below a bucket's cutoff decode the bucket's own symbol, the
  // others its right value.
  for (size_t i = 0; i < table_size; ++i) {
    // A cutoff of 0 leaves no position for the bucket's own symbol, and a cutoff of the full
    // bucket size leaves none for the right value. Both tests are needed so that symbols which
    // cannot occur are not reported.
    if (table[i].cutoff > 0) consider(static_cast<uint32_t>(i));
    if (table[i].cutoff < bucket_size) consider(table[i].right_value);
  }
}

}  // namespace

uint32_t HistogramValueBits(const EntropyCodeSet& code, size_t histogram) {
  if (histogram >= code.num_histograms()) return 0;
  const HybridIntegerConfig& config = code.hybrid_configs[histogram];
  // Without LZ77 there are no length symbols, and this limit lets the decodable symbols through.
  const uint32_t value_symbols = code.lz77.enabled ? code.lz77.min_symbol : UINT32_MAX;
  uint32_t bits = 0;
  ForEachDecodableSymbol(code, histogram, [&](uint32_t symbol) {
    if (symbol < value_symbols) bits = std::max(bits, TokenValueBits(config, symbol));
  });
  return bits;
}

uint64_t Lz77LongestCopy(const EntropyCodeSet& code) {
  if (!code.lz77.enabled) return 0;
  const uint32_t min_symbol = code.lz77.min_symbol;
  uint32_t bits = 0;
  // Kept apart from `bits`, since length token 0 can give 0 bits and still copy min_length
  // integers.
  bool any = false;
  // Length symbols can turn up in any histogram, so the maximum runs over the whole set.
  for (size_t h = 0; h < code.num_histograms(); ++h) {
    ForEachDecodableSymbol(code, h, [&](uint32_t symbol) {
      // Comes before the subtraction below, which would wrap for smaller symbols.
      if (symbol < min_symbol) return;
      any = true;
      bits = std::max(bits, TokenValueBits(code.lz77.length_config, symbol - min_symbol));
    });
  }
  if (!any) return 0;
  // A length that wraps in 32 bits copies at most 2^32 integers.
  const uint64_t longest = ((uint64_t{1} << bits) - 1) + code.lz77.min_length;
  // Symbol 230 with min_symbol 224 is length token 6: 6 bits, so 63 + 3 = 66. Token 32 has 32
  // bits, and 2^32 - 1 + 3 is cut to 2^32; the sum is made in 64 bits so that it does not wrap
  // first.
  return std::min<uint64_t>(longest, uint64_t{1} << 32);
}

}  // namespace vog
