// SPDX-License-Identifier: BSD-3-Clause
// The description of the entropy codes at the start of every entropy-coded
// stream: optional LZ77 parameters, the context map, prefix codes or ANS, one
// hybrid-integer configuration per histogram and the histograms themselves.
#ifndef DECODE_ENTROPY_CODE_H_
#define DECODE_ENTROPY_CODE_H_

#include <stddef.h>
#include <stdint.h>
#include <vog/memory_manager.h>

#include <vector>

#include "core/aligned_buffer.h"
#include "core/bit_reader.h"
#include "core/fields.h"
#include "core/status.h"
#include "decode/ans_params.h"
#include "decode/hybrid_uint.h"
#include "decode/lz77_params.h"
#include "decode/prefix_code.h"

namespace vog {

// U32 codings of the two coded LZ77 fields.
inline constexpr U32Distributions kLz77MinSymbolDistributions(Val(224), Val(512), Val(4096),
                                                              BitsOffset(15, 8));
inline constexpr U32Distributions kLz77MinLengthDistributions(Val(3), Val(4), BitsOffset(2, 5),
                                                              BitsOffset(8, 9));

// LZ77 parameters of an entropy code. Only enabled, min_symbol and min_length
// belong to the bundle; length_config is read separately right after it, and
// distance_histogram is derived from the context map.
class Lz77Parameters : public HeaderBundle {
 public:
  Lz77Parameters() { InitBundleDefaults(this).IgnoreError(); }
  Status VisitFields(FieldVisitor* visitor) override;

  bool enabled = false;
  // First symbol that starts a copy (a length symbol).
  uint32_t min_symbol = kLz77DefaultMinSymbol;
  // Added to every decoded copy length.
  uint32_t min_length = kLz77DefaultMinLength;
  HybridIntegerConfig length_config = kLz77DefaultLengthConfig;
  // Histogram of the extra context that codes copy distances.
  uint32_t distance_histogram = 0;
};

// One histogram index per context; after reading, every value is below the
// histogram count and every histogram is named at least once.
using ContextMap = std::vector<uint8_t>;

// The entropy codes as read; shared by every SymbolReader created from it,
// which must not outlive it.
struct EntropyCodeSet {
  // ANS: histogram count x 2^log_alpha_size entries; histogram h starts at
  // entry h << log_alpha_size.
  AlignedBuffer alias_tables;
  // Prefix codes: one table per histogram.
  std::vector<PrefixCodeTable> prefix_tables;
  std::vector<HybridIntegerConfig> hybrid_configs;
  // ANS: the symbol of a histogram whose only non-zero count is its last one
  // (0 for a histogram without counts), else -1. Always -1 with prefix codes.
  std::vector<int32_t> single_symbols;
  bool use_prefix_code = false;
  // 15 with prefix codes, 5 to 8 with ANS.
  uint32_t log_alpha_size = 0;
  Lz77Parameters lz77;
  const VogMemoryManager* memory_manager = nullptr;

  size_t num_histograms() const { return hybrid_configs.size(); }
};

// Prefix codes that an attempt at reading an entropy code read whole from
// input that ended later in the code. An attempt over more of the same
// input, into the same EntropyCodeSet (whose tables for them it keeps),
// jumps over them: a code read in pieces costs its size once, not once a
// piece for each code before the cut.
struct PrefixCodesRead {
  // Bits from the start of the entropy code to the end of each code read
  // whole, in order.
  std::vector<uint64_t> ends;
};

// Reads an entropy code for `num_contexts` (>= 1) contexts. The context map
// gets one entry per context, plus the distance context when LZ77 is enabled.
// Failures are STATUS_ERROR, except STATUS_INPUT_EXHAUSTED when the input ends
// inside the LZ77 parameters or inside a prefix code. After a failure the set
// is partly filled and must not be used, except by another attempt with the
// same `resume` record (optional) over the same input start.
Status ReadEntropyCodeSet(const VogMemoryManager* memory_manager, BitReader* reader,
                          size_t num_contexts, EntropyCodeSet* code, ContextMap* context_map,
                          bool disallow_lz77 = false, PrefixCodesRead* resume = nullptr);

// Reads a configuration for log alphabet size `log_alpha_size`.
Status ReadHybridIntegerConfig(uint32_t log_alpha_size, HybridIntegerConfig* config,
                               BitReader* reader);

// Reads a context map of context_map->size() (>= 1) entries and returns the
// histogram count.
Status ReadContextMap(const VogMemoryManager* memory_manager, ContextMap* context_map,
                      size_t* num_histograms, BitReader* reader);

// Replaces each entry by its position in a move-to-front list of 0..255.
void InverseMoveToFront(uint8_t* values, size_t count);

// Reads `num_histograms` histograms over an alphabet of 2^code->log_alpha_size
// symbols into prefix_tables or alias_tables (and single_symbols).
Status ReadHistograms(const VogMemoryManager* memory_manager, size_t num_histograms,
                      BitReader* reader, EntropyCodeSet* code);

// Bit length of the largest value that a symbol decoded in `histogram` of
// `code` can give (0 to 32): the largest symbol the histogram can decode,
// through its hybrid-integer configuration. Length symbols of LZ77 copies
// are left out: a copy repeats values decoded before, in any histogram.
uint32_t HistogramValueBits(const EntropyCodeSet& code, size_t histogram);

// The most integers one LZ77 copy of `code` can give: the longest length that
// a length symbol any histogram can decode comes to (at most 2^32, as copy
// lengths wrap in 32 bits); 0 without LZ77 or without length symbols.
uint64_t Lz77LongestCopy(const EntropyCodeSet& code);

}  // namespace vog

#endif  // DECODE_ENTROPY_CODE_H_
