// SPDX-License-Identifier: BSD-3-Clause
// Entropy code building in stages: LZ77 form, per-context histograms, code
// kind, clustering into histograms, hybrid-integer configurations, alphabet
// size, header fields and distributions; and the header writer of streaming
// tables.
#include "encode_entropy/entropy_encode.h"

#include <algorithm>
#include <utility>

#include "core/fields.h"
#include "decode/ans_histogram.h"
#include "decode/ans_params.h"
#include "decode/entropy_params.h"
#include "decode/prefix_params.h"
#include "encode_entropy/ans_encode.h"
#include "encode_entropy/context_map_writer.h"
#include "encode_entropy/counting_bit_writer.h"
#include "encode_entropy/histogram_clustering.h"
#include "encode_entropy/hybrid_config_search.h"
#include "encode_entropy/lz77_search.h"
#include "encode_entropy/prefix_code_builder.h"

namespace vog {
namespace {

// Most clusters a single code gets from GroupHistograms.
constexpr size_t kClusterLimit = 128;

// Streams of fewer tokens in all are counted on the calling thread: below
// this a parallel loop costs more than it saves.
constexpr size_t kMinTokensForThreads = size_t{1} << 16;

// What the stages of one build share: the streams being coded (the LZ77 form
// when LZ77 is on) and where this code's contexts sit in the context map.
struct CodeInput {
  const std::vector<TokenStream>* streams;
  // Contexts of this code: the caller's, plus the distance context with LZ77.
  size_t contexts;
  // Index of this code's first context in the context map.
  size_t map_offset;
  // Without LZ77 and with one context every token goes to histogram 0.
  bool single_histogram;
  // The runner that counting passes over many tokens may use, or null.
  const ParallelRunnerHandle* pool;
};

size_t CountTokens(const std::vector<TokenStream>& streams) {
  size_t tokens = 0;
  for (const TokenStream& stream : streams) tokens += stream.size();
  return tokens;
}

// Runs count(stream, histograms, flags) over every stream into `num`
// histograms and flags: with a runner and many tokens, one task per stream,
// each thread counting into histograms and flags of its own that are summed
// (and ORed) afterwards. The counts are integers, so the result does not
// depend on which thread counted which stream.
template <typename CountFn>
Status CountOverStreams(const CodeInput& input, size_t num, std::vector<SymbolHistogram>* out,
                        std::vector<uint8_t>* flags, CountFn count) {
  const std::vector<TokenStream>& streams = *input.streams;
  if (input.pool == nullptr || streams.size() < 2 ||
      CountTokens(streams) < kMinTokensForThreads) {
    for (const TokenStream& stream : streams) count(stream, out->data(), flags->data());
    return STATUS_OK;
  }
  std::vector<std::vector<SymbolHistogram>> thread_histograms;
  std::vector<std::vector<uint8_t>> thread_flags;
  VOG_RETURN_IF_ERROR(RunTasksOrInline(
      input.pool, static_cast<uint32_t>(streams.size()),
      [&](size_t threads) -> Status {
        thread_histograms.assign(threads, std::vector<SymbolHistogram>(num));
        thread_flags.assign(threads, std::vector<uint8_t>(num, 0));
        return STATUS_OK;
      },
      [&](uint32_t i, size_t thread) -> Status {
        count(streams[i], thread_histograms[thread].data(), thread_flags[thread].data());
        return STATUS_OK;
      }));
  for (size_t t = 0; t < thread_histograms.size(); ++t) {
    for (size_t h = 0; h < num; ++h) {
      (*out)[h].AddHistogram(thread_histograms[t][h]);
      (*flags)[h] |= thread_flags[t][h];
    }
  }
  return STATUS_OK;
}

Status CheckInputs(const EntropyEncodingOptions& options, size_t num_contexts,
                   const std::vector<TokenStream>& streams, const BitWriter* writer) {
  if (options.streaming && writer == nullptr) return VOG_FAILURE("streaming needs a writer");
  if (num_contexts > (size_t{1} << 30)) return VOG_FAILURE("%zu contexts", num_contexts);
  for (const TokenStream& stream : streams) {
    for (const Token& token : stream) {
      if (token.context() >= num_contexts) {
        return VOG_FAILURE("token context %u of %zu", token.context(), num_contexts);
      }
    }
  }
  return STATUS_OK;
}

// The LZ77 parameters, and with LZ77 the length configuration. The estimate
// counts both; a written code counts only the length configuration.
Status WriteLz77Header(Lz77Parameters* lz77, CountingBitWriter* sink, size_t layer,
                       EncoderStats* stats, size_t* cost) {
  const uint64_t before = sink->bits();
  VOG_RETURN_IF_ERROR(sink->WriteBundle(lz77, layer, stats));
  if (!sink->writing()) *cost += static_cast<size_t>(sink->bits() - before);
  if (lz77->enabled) {
    const uint64_t config_start = sink->bits();
    WriteHybridIntegerConfig(lz77->length_config, sink, kLz77LengthConfigLogAlphaSize);
    *cost += static_cast<size_t>(sink->bits() - config_start);
  }
  return STATUS_OK;
}

// The split that counts symbols for clustering.
HybridIntegerConfig ClusteringConfig(int method) {
  if (method == kHybridIntegerValuesAsSymbols) return MakeHybridIntegerConfig(0, 0, 0);
  if (method == kHybridIntegerSplit201) return MakeHybridIntegerConfig(2, 0, 1);
  return MakeHybridIntegerConfig(4, 2, 0);
}

bool SameConfig(const HybridIntegerConfig& a, const HybridIntegerConfig& b) {
  return a.split_exponent == b.split_exponent && a.msb_in_token == b.msb_in_token &&
         a.lsb_in_token == b.lsb_in_token;
}

// Adds every token's symbol under `config` to histograms[its context]; the
// caller has checked the contexts.
void AddSymbolsByContext(const TokenStream& tokens, const HybridIntegerConfig& config,
                         const Lz77Parameters& lz77, SymbolHistogram* histograms) {
  for (const Token& token : tokens) {
    uint32_t raw_count, raw_bits;
    histograms[token.context()].Add(TokenSymbol(token, config, lz77, &raw_count, &raw_bits));
  }
}

// One histogram per context of the tokens split with `config`; gives the
// number of tokens counted.
Status GatherContextHistograms(const CodeInput& input, const HybridIntegerConfig& config,
                               const Lz77Parameters& lz77, bool add_missing_symbols,
                               std::vector<SymbolHistogram>* histograms, size_t* total_tokens) {
  histograms->assign(input.contexts, SymbolHistogram());
  std::vector<uint8_t> unused(input.contexts, 0);
  VOG_RETURN_IF_ERROR(CountOverStreams(
      input, input.contexts, histograms, &unused,
      [&](const TokenStream& stream, SymbolHistogram* out, uint8_t*) {
        if (input.single_histogram) {
          for (const Token& token : stream) {
            uint32_t raw_count, raw_bits;
            out[0].Add(TokenSymbol(token, config, lz77, &raw_count, &raw_bits));
          }
          return;
        }
        AddSymbolsByContext(stream, config, lz77, out);
      }));
  *total_tokens = CountTokens(*input.streams);
  if (add_missing_symbols) {
    for (SymbolHistogram& h : *histograms) {
      for (uint32_t s = 0; s < 256; ++s) h.Add(s);
    }
  }
  return STATUS_OK;
}

// Why a code is a prefix code.
enum class PrefixReason { kNone, kChosen, kOneSymbolPerContext };

// Prefix codes when they are forced, when there is too little to code for ANS
// to pay, or when every context holds at most one distinct symbol (so that
// no token costs a bit).
PrefixReason ChoosePrefixCodes(const EntropyEncodingOptions& options, size_t total_tokens,
                               std::vector<SymbolHistogram>* histograms) {
  if (options.force_prefix || total_tokens < 100 || options.clustering == 0 ||
      histograms->empty()) {
    return PrefixReason::kChosen;
  }
  for (SymbolHistogram& h : *histograms) {
    if (HistogramEntropy(&h) >= 1e-5f) return PrefixReason::kNone;
  }
  return PrefixReason::kOneSymbolPerContext;
}

// Whether a cluster from `first` on holds tokens of several symbols.
bool MixesSymbols(const std::vector<SymbolHistogram>& clusters, size_t first) {
  for (size_t h = first; h < clusters.size(); ++h) {
    if (OnlySymbol(clusters[h]) == -2) return true;
  }
  return false;
}

// A flat 256-symbol histogram kept pre-written in the tables; later codes
// that extend them can always fall back on it.
Status AppendFixedHistogram(const VogMemoryManager* manager, int shift_search,
                            EntropyEncodingTables* tables) {
  tables->codes.emplace_back(256);
  tables->configs.push_back(HybridIntegerConfig());
  tables->prewritten.emplace_back(manager);
  BitWriter* fixed = &tables->prewritten.back();
  const std::vector<int32_t> flat = FlatHistogram(256, kAnsTotal);
  return fixed->WriteBounded(6400, 0, nullptr, [&]() -> Status {
    return BuildAnsDistribution(manager, shift_search, flat.data(), 256, 8,
                                tables->use_prefix_code, tables->codes.back().data(), fixed)
        .status();
  });
}

// Counts standing for the histograms already in the tables (earlier codes and
// the fixed histogram): a prefix code's depth d as 2^(15 - d), an ANS
// frequency as itself. They open the cluster list.
std::vector<SymbolHistogram> HistogramsOfExistingCodes(const EntropyEncodingTables& tables) {
  std::vector<SymbolHistogram> clusters(tables.codes.size());
  for (size_t h = 0; h < tables.codes.size(); ++h) {
    const SymbolCodeList& list = tables.codes[h];
    SymbolHistogram& cluster = clusters[h];
    cluster.counts.assign((list.size() + 7) / 8 * 8, 0);
    for (size_t s = 0; s < list.size(); ++s) {
      int32_t count = list[s].frequency;
      if (tables.use_prefix_code) count = list[s].depth == 0 ? 0 : (1 << (15 - list[s].depth));
      cluster.counts[s] = count;
      cluster.total_count += static_cast<size_t>(count);
    }
  }
  return clusters;
}

// Maps this code's contexts onto clusters (appended after the existing ones)
// and fills their context-map entries; a written code also writes the whole
// context map.
Status ClusterContexts(const EntropyEncodingOptions& options, const CodeInput& input,
                       PrefixReason prefix, std::vector<SymbolHistogram>* histograms,
                       std::vector<SymbolHistogram>* clusters, std::vector<uint8_t>* context_map,
                       BitWriter* writer, size_t layer, EncoderStats* stats) {
  context_map->resize(input.map_offset + input.contexts, 0);
  if (input.contexts > 1) {
    std::vector<uint32_t> index;
    const size_t first_new = clusters->size();
    VOG_RETURN_IF_ERROR(GroupHistograms(options, *histograms, kClusterLimit, clusters, &index));
    // A prefix code chosen because every context holds one symbol keeps
    // its contexts of different symbols apart: joined, their tokens would
    // each cost a bit (a constant channel one bit per sample).
    if (prefix == PrefixReason::kOneSymbolPerContext && MixesSymbols(*clusters, first_new)) {
      std::vector<SymbolHistogram> by_symbol(clusters->begin(), clusters->begin() + first_new);
      if (GroupHistogramsBySymbol(*histograms, std::min(kClusterLimit, options.max_histograms),
                                  &by_symbol, &index)) {
        *clusters = std::move(by_symbol);
      }
    }
    for (size_t c = 0; c < input.contexts; ++c) {
      (*context_map)[input.map_offset + c] = static_cast<uint8_t>(index[c]);
    }
    if (writer != nullptr) {
      VOG_RETURN_IF_ERROR(WriteContextMap(*context_map, clusters->size(), writer, layer, stats));
    }
  } else {
    if (!clusters->empty()) return VOG_FAILURE("one context cannot extend existing tables");
    // Without contexts there is still one (empty) histogram to write.
    // A copy: the context histograms may still give the cluster's counts.
    clusters->push_back(input.contexts == 1 ? (*histograms)[0] : SymbolHistogram());
  }
  if (clusters->size() > kMaxHistograms) return VOG_FAILURE("%zu histograms", clusters->size());
  return STATUS_OK;
}

// Counts the tokens of every stream into the new clusters with their final
// configurations; reports per cluster whether a literal reached the LZ77
// length symbols.
Status CountClusterSymbols(const CodeInput& input, const std::vector<uint8_t>& context_map,
                           size_t first_new, const EntropyEncodingTables& tables,
                           std::vector<SymbolHistogram>* clusters,
                           std::vector<uint8_t>* literal_overflow) {
  for (size_t h = first_new; h < clusters->size(); ++h) (*clusters)[h].Clear();
  literal_overflow->assign(clusters->size(), 0);
  const size_t num_clusters = clusters->size();
  return CountOverStreams(
      input, num_clusters, clusters, literal_overflow,
      [&](const TokenStream& stream, SymbolHistogram* out, uint8_t* overflow) {
        for (const Token& token : stream) {
          const size_t h =
              input.single_histogram ? 0 : context_map[input.map_offset + token.context()];
          if (h < first_new || h >= num_clusters) continue;
          uint32_t raw_count, raw_bits;
          const uint32_t symbol =
              TokenSymbol(token, tables.configs[h], tables.lz77, &raw_count, &raw_bits);
          if (!token.is_lz77_length() && tables.lz77.enabled &&
              symbol >= tables.lz77.min_symbol) {
            overflow[h] = 1;
          }
          out[h].Add(symbol);
        }
      });
}

// The counts of the new clusters under the tables' configurations: the sums
// of their contexts' histograms where those were counted under the same
// split (no LZ77, no added symbols), otherwise counted again from the
// tokens. Both give the same integers.
Status ClusterSymbolCounts(const EntropyEncodingOptions& options, const CodeInput& input,
                           const std::vector<SymbolHistogram>& histograms,
                           const std::vector<uint8_t>& context_map, size_t first_new,
                           const EntropyEncodingTables& tables,
                           std::vector<SymbolHistogram>* clusters,
                           std::vector<uint8_t>* literal_overflow) {
  const HybridIntegerConfig counted = ClusteringConfig(options.hybrid_integer_method);
  bool summable = !tables.lz77.enabled && !options.add_missing_symbols &&
                  histograms.size() == input.contexts;
  for (size_t h = first_new; h < clusters->size() && summable; ++h) {
    summable = SameConfig(tables.configs[h], counted);
  }
  if (!summable) {
    if (input.streams == nullptr) return VOG_FAILURE("cluster counts need the tokens");
    return CountClusterSymbols(input, context_map, first_new, tables, clusters, literal_overflow);
  }
  for (size_t h = first_new; h < clusters->size(); ++h) (*clusters)[h].Clear();
  literal_overflow->assign(clusters->size(), 0);
  for (size_t c = 0; c < input.contexts; ++c) {
    const size_t h = input.single_histogram ? 0 : context_map[input.map_offset + c];
    if (h < first_new || h >= clusters->size()) continue;
    (*clusters)[h].AddHistogram(histograms[c]);
  }
  return STATUS_OK;
}

size_t AlphabetSize(const SymbolHistogram& h) {
  size_t size = h.counts.size();
  while (size > 0 && h.counts[size - 1] == 0) --size;
  return std::max<size_t>(size, 1);
}

bool SearchesConfigurations(int method) {
  return method == kHybridIntegerShortSearch || method == kHybridIntegerFullSearch;
}

// Configurations of the new clusters, then their symbol counts under them. A
// cluster whose symbols the decoder would refuse (literals reaching the LZ77
// length symbols, or an alphabet beyond 2^15 for prefix codes or 2^8 for
// ANS) falls back to (4,2,0), whose symbols stay below 128 for any 32-bit
// value.
Status ChooseConfigurations(const EntropyEncodingOptions& options, const CodeInput& input,
                            const std::vector<SymbolHistogram>& histograms,
                            const std::vector<uint8_t>& context_map, size_t first_new,
                            EntropyEncodingTables* tables,
                            std::vector<SymbolHistogram>* clusters) {
  const int method = options.hybrid_integer_method;
  tables->configs.resize(clusters->size(), HybridIntegerConfig());
  if (method == kHybridIntegerValuesAsSymbols || method == kHybridIntegerSplit201) {
    for (size_t h = first_new; h < clusters->size(); ++h) {
      tables->configs[h] = ClusteringConfig(method);
    }
  }
  if (SearchesConfigurations(method) && !options.streaming) {
    const bool threads = input.pool != nullptr && CountTokens(*input.streams) >= kMinTokensForThreads;
    VOG_RETURN_IF_ERROR(ChooseHybridIntegerConfigs(
        *input.streams, context_map, input.map_offset, input.single_histogram, first_new,
        clusters->size(), tables->use_prefix_code, tables->lz77,
        static_cast<HybridIntegerMethod>(method), &tables->configs,
        threads ? input.pool : nullptr));
  }
  const uint32_t alphabet_limit =
      tables->use_prefix_code ? kPrefixMaxAlphabetSize : kAnsMaxAlphabetSize;
  std::vector<uint8_t> literal_overflow;
  VOG_RETURN_IF_ERROR(ClusterSymbolCounts(options, input, histograms, context_map, first_new,
                                          *tables, clusters, &literal_overflow));
  bool recount = false;
  for (size_t h = first_new; h < clusters->size(); ++h) {
    if (literal_overflow[h] != 0 || AlphabetSize((*clusters)[h]) > alphabet_limit) {
      tables->configs[h] = MakeHybridIntegerConfig(4, 2, 0);
      recount = true;
    }
  }
  if (recount) {
    VOG_RETURN_IF_ERROR(ClusterSymbolCounts(options, input, histograms, context_map, first_new,
                                            *tables, clusters, &literal_overflow));
  }
  if (options.add_missing_symbols) {
    for (size_t h = first_new; h < clusters->size(); ++h) {
      for (uint32_t s = 0; s < 256; ++s) (*clusters)[h].Add(s);
    }
  }
  return STATUS_OK;
}

// The smallest log alphabet size (5..8 for ANS) that holds every cluster's
// symbols; streaming tables always take 8 so that later codes fit.
ValueOrStatus<uint32_t> ChooseLogAlphaSize(const EntropyEncodingOptions& options,
                                           const EntropyEncodingTables& tables,
                                           const std::vector<SymbolHistogram>& clusters) {
  const bool prefix = tables.use_prefix_code;
  const uint32_t alphabet_limit = prefix ? kPrefixMaxAlphabetSize : kAnsMaxAlphabetSize;
  uint32_t log_alpha_size = tables.lz77.enabled ? 8 : 7;
  if (SearchesConfigurations(options.hybrid_integer_method)) log_alpha_size = 4;
  for (const SymbolHistogram& cluster : clusters) {
    const size_t alphabet = AlphabetSize(cluster);
    if (alphabet > alphabet_limit) {
      return VOG_FAILURE("alphabet of %zu symbols exceeds %u", alphabet, alphabet_limit);
    }
    while ((size_t{1} << log_alpha_size) < alphabet) ++log_alpha_size;
  }
  log_alpha_size = std::max(log_alpha_size, kAnsMinLogAlphaSize);
  if (options.streaming) log_alpha_size = kAnsMaxLogAlphaSize;
  if (!prefix && log_alpha_size > kAnsMaxLogAlphaSize) {
    return VOG_FAILURE("log alphabet size %u", log_alpha_size);
  }
  return log_alpha_size;
}

// The fields between the context map and the distributions: the code kind,
// for ANS the log alphabet size, every histogram's configuration and, for
// prefix codes, every histogram's alphabet size.
void WriteCodeKindAndConfigs(bool prefix, uint32_t log_alpha_size,
                             const std::vector<HybridIntegerConfig>& configs,
                             const std::vector<size_t>& alphabet_sizes, CountingBitWriter* sink) {
  sink->Write(1, prefix ? 1 : 0);
  if (!prefix) sink->Write(2, log_alpha_size - kAnsMinLogAlphaSize);
  const uint32_t config_log_alpha = prefix ? kPrefixLogAlphaSize : log_alpha_size;
  for (const HybridIntegerConfig& config : configs) {
    WriteHybridIntegerConfig(config, sink, config_log_alpha);
  }
  if (prefix) {
    for (size_t alphabet : alphabet_sizes) {
      WriteVarU16(static_cast<uint32_t>(alphabet - 1), sink);
    }
  }
}

// Builds, writes (into the writer, or in streaming mode into a pre-written
// writer that is then appended) and counts the distribution of every new
// cluster.
Status WriteNewDistributions(const VogMemoryManager* manager, const EntropyEncodingOptions& options,
                             const std::vector<SymbolHistogram>& clusters, size_t first_new,
                             uint32_t log_alpha_size, EntropyEncodingTables* tables,
                             BitWriter* writer, size_t layer, EncoderStats* stats, size_t* cost) {
  for (size_t h = first_new; h < clusters.size(); ++h) {
    const size_t alphabet = AlphabetSize(clusters[h]);
    tables->codes.emplace_back(alphabet);
    SymbolCode* codes = tables->codes.back().data();
    std::vector<int32_t> counts(clusters[h].counts.begin(), clusters[h].counts.end());
    counts.resize(alphabet, 0);
    BitWriter* target = writer;
    if (options.streaming) {
      tables->prewritten.emplace_back(manager);
      target = &tables->prewritten.back();
    }
    size_t histogram_cost = 0;
    VOG_RETURN_IF_ERROR(WriteBoundedIfWriting(
        target, 256 + 24 * static_cast<uint64_t>(alphabet), layer, stats,
        [&]() -> Status {
          VOG_ASSIGN_OR_RETURN(
              histogram_cost,
              BuildAnsDistribution(manager, options.ans_shift_search, counts.data(), alphabet,
                                   log_alpha_size, tables->use_prefix_code, codes, target));
          return STATUS_OK;
        },
        /*histogram=*/true));
    *cost += histogram_cost;
    if (options.streaming) VOG_RETURN_IF_ERROR(writer->AppendUnaligned(*target));
  }
  return STATUS_OK;
}

// Everything after the context histograms, written or only counted through
// `sink`. `input.streams` may be null when the options need no token.
Status BuildCodeFromHistograms(const VogMemoryManager* manager,
                               const EntropyEncodingOptions& options, const CodeInput& input,
                               std::vector<SymbolHistogram>* histograms, size_t total_tokens,
                               EntropyEncodingTables* tables, std::vector<uint8_t>* context_map,
                               CountingBitWriter* sink, size_t layer, EncoderStats* stats,
                               size_t* cost) {
  PrefixReason prefix = PrefixReason::kNone;
  if (options.init_global_state) {
    prefix = ChoosePrefixCodes(options, total_tokens, histograms);
    tables->use_prefix_code = prefix != PrefixReason::kNone;
  }
  if (options.add_fixed_histogram) {
    VOG_RETURN_IF_ERROR(AppendFixedHistogram(manager, options.ans_shift_search, tables));
  }

  std::vector<SymbolHistogram> clusters = HistogramsOfExistingCodes(*tables);
  const size_t first_new = clusters.size();
  VOG_RETURN_IF_ERROR(ClusterContexts(options, input, prefix, histograms, &clusters, context_map,
                                      sink->writer(), layer, stats));
  // Symbols too many to keep apart: the joined contexts are cheaper in ANS,
  // which the code kind (written after the context map) can still become
  // while the tables hold no earlier histogram.
  if (prefix == PrefixReason::kOneSymbolPerContext && first_new == 0 &&
      MixesSymbols(clusters, 0)) {
    tables->use_prefix_code = false;
  }
  if (stats != nullptr && layer < kNumStatsLayers) {
    for (size_t h = first_new; h < clusters.size(); ++h) {
      stats->layers[layer].clustered_entropy += HistogramEntropy(&clusters[h]);
    }
  }

  VOG_RETURN_IF_ERROR(ChooseConfigurations(options, input, *histograms, *context_map, first_new,
                                           tables, &clusters));
  VOG_ASSIGN_OR_RETURN(const uint32_t log_alpha_size,
                       ChooseLogAlphaSize(options, *tables, clusters));

  // Earlier histograms keep the alphabets of their codes.
  std::vector<size_t> alphabet_sizes(clusters.size());
  for (size_t h = 0; h < clusters.size(); ++h) {
    alphabet_sizes[h] = h < first_new ? tables->codes[h].size() : AlphabetSize(clusters[h]);
  }
  const uint64_t fields_start = sink->bits();
  WriteCodeKindAndConfigs(tables->use_prefix_code, log_alpha_size, tables->configs,
                          alphabet_sizes, sink);
  // A written code's cost leaves out the configurations and alphabet sizes;
  // an estimate counts them.
  const size_t kind_bits = tables->use_prefix_code ? 1 : 3;
  *cost += sink->writing() ? kind_bits : static_cast<size_t>(sink->bits() - fields_start);

  return WriteNewDistributions(manager, options, clusters, first_new, log_alpha_size, tables,
                               sink->writer(), layer, stats, cost);
}

// Everything after the LZ77 search, written or only counted through `sink`.
Status BuildCode(const VogMemoryManager* manager, const EntropyEncodingOptions& options,
                 CodeInput input, EntropyEncodingTables* tables,
                 std::vector<uint8_t>* context_map, CountingBitWriter* sink, size_t layer,
                 EncoderStats* stats, size_t* cost) {
  VOG_RETURN_IF_ERROR(WriteLz77Header(&tables->lz77, sink, layer, stats, cost));
  if (tables->lz77.enabled) ++input.contexts;
  input.single_histogram = !tables->lz77.enabled && input.contexts == 1;

  std::vector<SymbolHistogram> histograms;
  size_t total_tokens = 0;
  VOG_RETURN_IF_ERROR(GatherContextHistograms(input,
                                              ClusteringConfig(options.hybrid_integer_method),
                                              tables->lz77, options.add_missing_symbols,
                                              &histograms, &total_tokens));
  return BuildCodeFromHistograms(manager, options, input, &histograms, total_tokens, tables,
                                 context_map, sink, layer, stats, cost);
}

// Most bits the header of a code over `num_contexts` contexts takes.
uint64_t MaxCodeHeaderBits(size_t num_contexts) {
  return 128 + 40 * static_cast<uint64_t>(num_contexts) +
         96 * static_cast<uint64_t>(std::min<size_t>(num_contexts, 128));
}

// The code's state before it is built, the same with and without tokens.
void StartCode(const EntropyEncodingOptions& options, size_t num_contexts,
               EntropyEncodingTables* tables) {
  tables->distance_context = num_contexts;
  if (options.init_global_state) tables->lz77.enabled = false;
  tables->lz77.min_symbol = options.force_prefix ? 512 : kLz77DefaultMinSymbol;
}

void CountCodeHistograms(const EntropyEncodingTables& tables, size_t layer,
                         EncoderStats* stats) {
  if (stats != nullptr && layer < kNumStatsLayers) {
    stats->layers[layer].clustered_histograms += tables.codes.size();
  }
}

}  // namespace

bool CodeNeedsOnlyContextHistograms(const EntropyEncodingOptions& options) {
  return options.lz77_method == kLz77None &&
         options.hybrid_integer_method == kHybridIntegerKeep && !options.streaming &&
         !options.add_missing_symbols;
}

Status AddContextHistograms(const EntropyEncodingOptions& options, const TokenStream& tokens,
                            std::vector<SymbolHistogram>* histograms) {
  VOG_RETURN_IF_ERROR(tokens.status());
  const size_t num_contexts = histograms->size();
  for (const Token& token : tokens) {
    if (token.context() >= num_contexts || token.is_lz77_length()) {
      return VOG_FAILURE("token context %u of %zu", token.context(), num_contexts);
    }
  }
  AddSymbolsByContext(tokens, ClusteringConfig(options.hybrid_integer_method), Lz77Parameters(),
                      histograms->data());
  return STATUS_OK;
}

ValueOrStatus<size_t> BuildEntropyCodeFromHistograms(
    const VogMemoryManager* manager, const EntropyEncodingOptions& options,
    std::vector<SymbolHistogram> histograms, EntropyEncodingTables* tables,
    std::vector<uint8_t>* context_map, BitWriter* writer, size_t layer, EncoderStats* stats) {
  if (!CodeNeedsOnlyContextHistograms(options)) {
    return VOG_FAILURE("these options need the tokens");
  }
  const size_t num_contexts = histograms.size();
  if (num_contexts > (size_t{1} << 30)) return VOG_FAILURE("%zu contexts", num_contexts);
  StartCode(options, num_contexts, tables);
  size_t total_tokens = 0;
  for (const SymbolHistogram& h : histograms) total_tokens += h.total_count;
  const CodeInput input{nullptr, num_contexts, context_map->size(),
                        !tables->lz77.enabled && num_contexts == 1, nullptr};
  size_t cost = 0;
  CountingBitWriter sink(writer);
  VOG_RETURN_IF_ERROR(WriteBoundedIfWriting(
      writer, MaxCodeHeaderBits(num_contexts), layer, stats,
      [&]() -> Status {
        VOG_RETURN_IF_ERROR(WriteLz77Header(&tables->lz77, &sink, layer, stats, &cost));
        if (tables->lz77.enabled) return VOG_FAILURE("LZ77 without tokens");
        return BuildCodeFromHistograms(manager, options, input, &histograms, total_tokens, tables,
                                       context_map, &sink, layer, stats, &cost);
      },
      /*histogram=*/true));
  CountCodeHistograms(*tables, layer, stats);
  return cost;
}

ValueOrStatus<size_t> BuildEntropyCode(const VogMemoryManager* manager,
                                       const EntropyEncodingOptions& options,
                                       size_t num_contexts, std::vector<TokenStream>* streams,
                                       EntropyEncodingTables* tables,
                                       std::vector<uint8_t>* context_map, BitWriter* writer,
                                       size_t layer, EncoderStats* stats,
                                       const ParallelRunnerHandle* pool) {
  // A stream whose storage ran out has lost tokens.
  for (const TokenStream& stream : *streams) VOG_RETURN_IF_ERROR(stream.status());
  VOG_RETURN_IF_ERROR(CheckInputs(options, num_contexts, *streams, writer));
  StartCode(options, num_contexts, tables);

  // The LZ77 form lives here; the caller's streams are replaced only when a
  // code is really written, so that estimates leave them untouched.
  std::vector<TokenStream> lz77_streams;
  bool have_lz77_streams = false;
  if (options.lz77_method != kLz77None) {
    VOG_RETURN_IF_ERROR(
        RunLz77Search(options, num_contexts, *streams, &tables->lz77, &lz77_streams));
    for (const TokenStream& stream : lz77_streams) VOG_RETURN_IF_ERROR(stream.status());
    have_lz77_streams = tables->lz77.enabled;
  }
  // A code that is written takes the LZ77 form in place of the caller's
  // streams at once, so that the two are not held together while it is built.
  if (writer != nullptr && have_lz77_streams) {
    *streams = std::move(lz77_streams);
    lz77_streams = std::vector<TokenStream>();
  }
  const bool from_lz77 = have_lz77_streams && writer == nullptr;
  const CodeInput input{from_lz77 ? &lz77_streams : streams, num_contexts, context_map->size(),
                        false, pool};

  size_t cost = 0;
  CountingBitWriter sink(writer);
  VOG_RETURN_IF_ERROR(WriteBoundedIfWriting(
      writer, MaxCodeHeaderBits(num_contexts), layer, stats,
      [&]() -> Status {
        return BuildCode(manager, options, input, tables, context_map, &sink, layer, stats,
                         &cost);
      },
      /*histogram=*/true));
  CountCodeHistograms(*tables, layer, stats);
  return cost;
}

Status WriteEntropyCodeHeader(const std::vector<uint8_t>& context_map,
                              const EntropyEncodingTables& tables, BitWriter* writer,
                              size_t layer, EncoderStats* stats) {
  // A histogram that no context names (the fixed histogram when no code
  // took it) is left out: the format refuses such a context map. The others
  // keep their order; the token writers go on using the tables' numbering,
  // since a token's bits depend only on its histogram's code.
  std::vector<bool> used(tables.codes.size(), false);
  for (uint8_t h : context_map) {
    if (h < used.size()) used[h] = true;
  }
  const bool compact = std::find(used.begin(), used.end(), false) != used.end() &&
                       tables.prewritten.size() == tables.codes.size();
  std::vector<HybridIntegerConfig> configs;
  std::vector<size_t> alphabet_sizes;
  std::vector<const BitWriter*> distributions;
  std::vector<uint8_t> renumbered(tables.codes.size(), 0);
  for (size_t h = 0; h < tables.codes.size(); ++h) {
    if (compact && !used[h]) continue;
    renumbered[h] = static_cast<uint8_t>(alphabet_sizes.size());
    alphabet_sizes.push_back(tables.codes[h].size());
    if (h < tables.configs.size()) configs.push_back(tables.configs[h]);
  }
  for (size_t h = 0; h < tables.prewritten.size(); ++h) {
    if (compact && !used[h]) continue;
    distributions.push_back(&tables.prewritten[h]);
  }
  std::vector<uint8_t> header_map = context_map;
  if (compact) {
    for (uint8_t& h : header_map) h = renumbered[h];
  }
  return writer->WriteBounded(
      17536, layer, stats,
      [&]() -> Status {
        CountingBitWriter sink(writer);
        Lz77Parameters lz77 = tables.lz77;
        VOG_RETURN_IF_ERROR(sink.WriteBundle(&lz77, layer, stats));
        if (tables.lz77.enabled) {
          WriteHybridIntegerConfig(tables.lz77.length_config, &sink,
                                   kLz77LengthConfigLogAlphaSize);
        }
        VOG_RETURN_IF_ERROR(
            WriteContextMap(header_map, alphabet_sizes.size(), writer, layer, stats));
        // Streaming tables always use ANS log alphabet size 8.
        WriteCodeKindAndConfigs(tables.use_prefix_code, kAnsMaxLogAlphaSize, configs,
                                alphabet_sizes, &sink);
        for (const BitWriter* prewritten : distributions) {
          VOG_RETURN_IF_ERROR(writer->AppendUnaligned(*prewritten));
        }
        return STATUS_OK;
      },
      /*histogram=*/true);
}

}  // namespace vog
