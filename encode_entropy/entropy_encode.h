// SPDX-License-Identifier: BSD-3-Clause
// Entropy code building and token writing: from token streams to a written
// entropy-code header and the tables that write the streams' symbols.
#ifndef ENCODE_ENTROPY_ENTROPY_ENCODE_H_
#define ENCODE_ENTROPY_ENTROPY_ENCODE_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <vog/memory_manager.h>

#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "decode/hybrid_uint.h"
#include "decode/entropy_code.h"
#include "decode/lz77_params.h"
#include "encode_entropy/histogram_clustering.h"
#include "encode_entropy/symbol_code.h"
#include "encode_entropy/token.h"

namespace vog {

// How the hybrid-integer configurations of a code's histograms are chosen.
// The values are those of EntropyEncodingOptions::hybrid_integer_method.
enum HybridIntegerMethod : int {
  // New histograms get (4,2,0); histograms of earlier codes keep theirs.
  kHybridIntegerKeep = 0,
  // Every new histogram (0,0,0): values are their own symbols.
  kHybridIntegerValuesAsSymbols = 1,
  // The cheapest of a short candidate list per histogram.
  kHybridIntegerShortSearch = 2,
  // Every new histogram (2,0,1).
  kHybridIntegerSplit201 = 3,
  // The cheapest of the full candidate list per histogram.
  kHybridIntegerFullSearch = 4,
};

// The LZ77 search of a code; the values of EntropyEncodingOptions::lz77_method.
enum Lz77Method : int {
  kLz77None = 0,
  kLz77RunLength = 1,
  // Greedy hash-chain matches with one-step lazy matching.
  kLz77HashChain = 2,
  // The hash-chain search, then the cost-optimal parse when it pays.
  kLz77Optimal = 3,
};

// How BuildEntropyCode builds a code.
struct EntropyEncodingOptions {
  // 0 fastest (at most 4 clusters), 1 fast, 2 best (pair merging).
  int clustering = 2;
  // A HybridIntegerMethod.
  int hybrid_integer_method = kHybridIntegerFullSearch;
  // An Lz77Method.
  int lz77_method = kLz77RunLength;
  // 0 fast, 1 approximate, 2 precise (see AnsShiftSearch).
  int ans_shift_search = 2;
  // Per token stream: the image width that scales the special LZ77 distances
  // (0 or missing: none).
  std::vector<size_t> image_widths;
  size_t max_histograms = SIZE_MAX;
  bool force_prefix = false;
  // Decide the code kind and switch LZ77 off first; clear to extend existing
  // tables.
  bool init_global_state = true;
  // Keep each new histogram's written distribution in the tables.
  bool streaming = false;
  // Count every symbol 0..255 once more in every context.
  bool add_missing_symbols = false;
  // Append a flat 256-symbol histogram as a pre-written histogram.
  bool add_fixed_histogram = false;
};

// The encoder's form of one entropy code.
struct EntropyEncodingTables {
  // One list per histogram, as long as its alphabet.
  std::vector<SymbolCodeList> codes;
  bool use_prefix_code = false;
  std::vector<HybridIntegerConfig> configs;
  Lz77Parameters lz77;
  // Context of LZ77 distance tokens: the caller's number of contexts.
  size_t distance_context = 0;
  // Streaming mode: each histogram's written distribution.
  std::vector<BitWriter> prewritten;
};

// The symbol of `token` under `config` (under the LZ77 length configuration,
// offset by the minimum symbol, for an LZ77 length), with its raw bits.
inline uint32_t TokenSymbol(const Token& token, const HybridIntegerConfig& config,
                            const Lz77Parameters& lz77, uint32_t* raw_count,
                            uint32_t* raw_bits) {
  uint32_t symbol;
  if (token.is_lz77_length()) {
    SplitHybridInteger(lz77.length_config, token.value, &symbol, raw_count, raw_bits);
    return symbol + lz77.min_symbol;
  }
  SplitHybridInteger(config, token.value, &symbol, raw_count, raw_bits);
  return symbol;
}

// Builds one entropy code for `streams` (contexts 0..num_contexts-1) and,
// with a writer, writes its header and replaces the streams by their LZ77
// form when LZ77 pays. Without a writer only the estimated cost in bits is
// returned and the streams are left as they are. One context-map entry per
// context (plus the distance context with LZ77) is appended to
// `context_map`. On failure the tables and map must not be used (and with a
// writer the streams may be in their LZ77 form already). With a
// runner the symbol counting over many tokens is spread over its threads;
// the code and its bits are the same (a caller's task must not pass its own
// runner).
ValueOrStatus<size_t> BuildEntropyCode(const VogMemoryManager* manager,
                                       const EntropyEncodingOptions& options,
                                       size_t num_contexts, std::vector<TokenStream>* streams,
                                       EntropyEncodingTables* tables,
                                       std::vector<uint8_t>* context_map, BitWriter* writer,
                                       size_t layer, EncoderStats* stats,
                                       const ParallelRunnerHandle* pool = nullptr);

// Whether a code built with `options` depends on its tokens only through the
// per-context histograms AddContextHistograms counts: no LZ77, every new
// histogram split (4,2,0), no streaming tables, no added symbols. Such a
// code can be built from histograms counted while the tokens are made, so
// that the tokens need not be kept until then.
bool CodeNeedsOnlyContextHistograms(const EntropyEncodingOptions& options);

// Adds the symbols of `tokens`, split as BuildEntropyCode splits them for
// clustering, to (*histograms)[context] (one histogram per context).
// STATUS_ERROR for a failed stream, an LZ77 length or a context beyond the
// histograms.
Status AddContextHistograms(const EntropyEncodingOptions& options, const TokenStream& tokens,
                            std::vector<SymbolHistogram>* histograms);

// BuildEntropyCode for options of which
// CodeNeedsOnlyContextHistograms holds, from the histograms (one per
// context) that AddContextHistograms summed over every stream: the same
// tables, context map, bits and cost as BuildEntropyCode over those streams.
ValueOrStatus<size_t> BuildEntropyCodeFromHistograms(
    const VogMemoryManager* manager, const EntropyEncodingOptions& options,
    std::vector<SymbolHistogram> histograms, EntropyEncodingTables* tables,
    std::vector<uint8_t>* context_map, BitWriter* writer, size_t layer, EncoderStats* stats);

// Writes one stream's symbols; the histogram of a token is
// context_map[context_offset + context].
Status EmitTokenStream(const TokenStream& tokens, const EntropyEncodingTables& tables,
                       const std::vector<uint8_t>& context_map, size_t context_offset,
                       BitWriter* writer, size_t layer, EncoderStats* stats);

// Writes the header of tables built in streaming mode.
Status WriteEntropyCodeHeader(const std::vector<uint8_t>& context_map,
                              const EntropyEncodingTables& tables, BitWriter* writer,
                              size_t layer, EncoderStats* stats);

// The body of EmitTokenStream without its bounded write; returns the number
// of raw bits written.
ValueOrStatus<size_t> EncodeTokens(const TokenStream& tokens, const EntropyEncodingTables& tables,
                                   const std::vector<uint8_t>& context_map,
                                   size_t context_offset, BitWriter* writer);

}  // namespace vog

#endif  // ENCODE_ENTROPY_ENTROPY_ENCODE_H_
