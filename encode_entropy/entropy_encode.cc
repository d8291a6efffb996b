// Entropy code building (LZ77 decision, clustering, hybrid-integer
// configurations, code kind, distributions) and the token writers.
#include "encode_entropy/entropy_encode.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/fields.h"
#include "decode/ans_params.h"
#include "decode/entropy_params.h"
#include "decode/prefix_params.h"
#include "encode_entropy/ans_encode.h"
#include "encode_entropy/context_map_writer.h"
#include "decode/ans_histogram.h"
#include "decode/hybrid_uint.h"
#include "encode_entropy/histogram_clustering.h"
#include "encode_entropy/lz77_search.h"
#include "encode_entropy/prefix_code_builder.h"

namespace vog {
namespace {

constexpr size_t kClusterLimit = 128;

ValueOrStatus<size_t> Lz77ParametersBits(Lz77Parameters* lz77) {
  uint64_t extension_bits = 0, total_bits = 0;
  VOG_RETURN_IF_ERROR(CountBundleBits(lz77, &extension_bits, &total_bits));
  return static_cast<size_t>(total_bits);
}

// Token symbol of `token` for histogram config `config`.
inline uint32_t TokenSymbol(const Token& token, const HybridIntegerConfig& config,
                            const Lz77Parameters& lz77, uint32_t* raw_count, uint32_t* raw_bits) {
  uint32_t symbol;
  if (token.is_lz77_length()) {
    SplitHybridInteger(lz77.length_config, token.value, &symbol, raw_count, raw_bits);
    return symbol + lz77.min_symbol;
  }
  SplitHybridInteger(config, token.value, &symbol, raw_count, raw_bits);
  return symbol;
}

size_t VarU16Bits(uint32_t v) {
  if (v == 0) return 1;
  return 5 + (31 - static_cast<size_t>(__builtin_clz(v)));
}

// Candidate configurations of the searches, (split exponent, msb, lsb).
constexpr uint8_t kShortCandidates[][3] = {{4, 2, 0}, {4, 1, 2}, {0, 0, 0}, {2, 0, 1}};
constexpr uint8_t kFullCandidates[][3] = {
    {4, 2, 0}, {4, 1, 0}, {4, 2, 1}, {4, 2, 2}, {4, 1, 2}, {5, 2, 0}, {5, 1, 0},
    {5, 2, 1}, {5, 2, 2}, {5, 1, 2}, {3, 2, 0}, {3, 1, 0}, {3, 2, 1}, {3, 1, 2},
    {4, 1, 3}, {5, 1, 4}, {5, 2, 3}, {6, 1, 5}, {6, 2, 4}, {6, 0, 0}, {0, 0, 0},
    {2, 0, 1}, {7, 0, 0}, {8, 0, 0}, {9, 0, 0}, {10, 0, 0}, {11, 0, 0}, {12, 0, 0}};

uint32_t CeilLog2Plus1(uint32_t v) { return HybridIntegerFieldBits(v); }

// Picks per cluster the candidate of the lowest estimated cost; clusters
// from `first_cluster` on are searched.
Status ChooseHybridIntegerConfigs(const std::vector<TokenStream>& streams,
                                  const std::vector<uint8_t>& context_map, size_t map_offset,
                                  bool single_histogram, size_t first_cluster,
                                  size_t num_clusters, bool prefix, const Lz77Parameters& lz77,
                                  int method, std::vector<HybridIntegerConfig>* configs) {
  const uint8_t(*candidates)[3] = method == 2 ? kShortCandidates : kFullCandidates;
  const size_t num_candidates = method == 2 ? 4 : 28;
  std::vector<float> best(num_clusters, std::numeric_limits<float>::max());
  std::vector<SymbolHistogram> histograms(num_clusters);
  std::vector<bool> valid(num_clusters);
  std::vector<size_t> raw(num_clusters);
  const uint32_t symbol_limit = prefix ? 4096 : 256;
  for (size_t c = 0; c < num_candidates; ++c) {
    const HybridIntegerConfig config =
        MakeHybridIntegerConfig(candidates[c][0], candidates[c][1], candidates[c][2]);
    for (size_t h = 0; h < num_clusters; ++h) {
      histograms[h].Clear();
      valid[h] = true;
      raw[h] = 0;
    }
    for (const TokenStream& stream : streams) {
      for (const Token& token : stream) {
        if (token.is_lz77_length()) continue;
        const size_t h = single_histogram ? 0 : context_map[map_offset + token.context()];
        if (h >= num_clusters || !valid[h]) continue;
        uint32_t symbol, raw_count, raw_bits;
        SplitHybridInteger(config, token.value, &symbol, &raw_count, &raw_bits);
        if (symbol >= symbol_limit || (lz77.enabled && symbol >= lz77.min_symbol)) {
          valid[h] = false;
          continue;
        }
        raw[h] += raw_count;
        histograms[h].Add(symbol);
      }
    }
    for (size_t h = first_cluster; h < num_clusters; ++h) {
      if (!valid[h]) continue;
      VOG_ASSIGN_OR_RETURN(const float population, AnsPopulationCost(histograms[h].counts.data(),
                                                                     histograms[h].counts.size()));
      const float cost = population + static_cast<float>(raw[h]) +
                         CeilLog2Plus1(config.split_exponent) +
                         CeilLog2Plus1(config.split_exponent - config.msb_in_token);
      if (cost < best[h]) {
        best[h] = cost;
        (*configs)[h] = config;
      }
    }
  }
  return STATUS_OK;
}

// Counts the tokens of every stream into the cluster histograms with the
// final configurations; reports per cluster whether a literal reached the
// LZ77 length symbols and the largest symbol.
void CountClusterSymbols(const std::vector<TokenStream>& streams,
                         const std::vector<uint8_t>& context_map, size_t map_offset,
                         bool single_histogram, size_t first_cluster,
                         const EntropyEncodingTables& tables,
                         std::vector<SymbolHistogram>* clusters,
                         std::vector<bool>* literal_overflow) {
  for (size_t h = first_cluster; h < clusters->size(); ++h) (*clusters)[h].Clear();
  literal_overflow->assign(clusters->size(), false);
  for (const TokenStream& stream : streams) {
    for (const Token& token : stream) {
      const size_t h = single_histogram ? 0 : context_map[map_offset + token.context()];
      if (h < first_cluster || h >= clusters->size()) continue;
      uint32_t raw_count, raw_bits;
      const uint32_t symbol =
          TokenSymbol(token, tables.configs[h], tables.lz77, &raw_count, &raw_bits);
      if (!token.is_lz77_length() && tables.lz77.enabled && symbol >= tables.lz77.min_symbol) {
        (*literal_overflow)[h] = true;
      }
      (*clusters)[h].Add(symbol);
    }
  }
}

size_t AlphabetSize(const SymbolHistogram& h) {
  size_t size = h.counts.size();
  while (size > 0 && h.counts[size - 1] == 0) --size;
  return std::max<size_t>(size, 1);
}

}  // namespace

ValueOrStatus<size_t> BuildEntropyCode(const VogMemoryManager* manager,
                                       const EntropyEncodingOptions& options,
                                       size_t num_contexts, std::vector<TokenStream>* streams,
                                       EntropyEncodingTables* tables,
                                       std::vector<uint8_t>* context_map, BitWriter* writer,
                                       size_t layer, EncoderStats* stats) {
  if (options.streaming && writer == nullptr) return VOG_FAILURE("streaming needs a writer");
  if (num_contexts > (size_t{1} << 30)) return VOG_FAILURE("%zu contexts", num_contexts);
  for (const TokenStream& stream : *streams) {
    for (const Token& token : stream) {
      if (token.context() >= num_contexts) {
        return VOG_FAILURE("token context %u of %zu", token.context(), num_contexts);
      }
    }
  }
  tables->distance_context = num_contexts;
  if (options.init_global_state) tables->lz77.enabled = false;
  tables->lz77.min_symbol = options.force_prefix ? 512 : kLz77DefaultMinSymbol;

  // The LZ77 form lives here; the caller's streams are replaced only when a
  // code is really written, so that estimates leave them untouched.
  std::vector<TokenStream> lz77_streams;
  bool have_lz77_streams = false;
  if (options.lz77_method != 0) {
    VOG_RETURN_IF_ERROR(RunLz77Search(options, num_contexts, *streams, &tables->lz77,
                                      &lz77_streams));
    have_lz77_streams = tables->lz77.enabled;
  }
  const std::vector<TokenStream>& coded = have_lz77_streams ? lz77_streams : *streams;

  size_t cost = 0;
  const size_t map_offset = context_map->size();
  auto body = [&]() -> Status {
    // LZ77 parameters.
    if (writer != nullptr) {
      VOG_RETURN_IF_ERROR(WriteBundle(&tables->lz77, writer, layer, stats));
    } else {
      VOG_ASSIGN_OR_RETURN(const size_t bits, Lz77ParametersBits(&tables->lz77));
      cost += bits;
    }
    size_t contexts = num_contexts;
    if (tables->lz77.enabled) {
      if (writer != nullptr) {
        WriteHybridIntegerConfig(tables->lz77.length_config, writer,
                                 kLz77LengthConfigLogAlphaSize);
      }
      size_t bits = 0;
      CountHybridIntegerConfigBits(tables->lz77.length_config, &bits,
                                   kLz77LengthConfigLogAlphaSize);
      cost += bits;
      ++contexts;
    }
    const bool single_histogram = !tables->lz77.enabled && contexts == 1;

    // Histograms per context with the clustering configuration.
    HybridIntegerConfig cluster_config = MakeHybridIntegerConfig(4, 2, 0);
    if (options.hybrid_integer_method == 1) cluster_config = MakeHybridIntegerConfig(0, 0, 0);
    if (options.hybrid_integer_method == 3) cluster_config = MakeHybridIntegerConfig(2, 0, 1);
    std::vector<SymbolHistogram> histograms(contexts);
    size_t total_tokens = 0;
    for (const TokenStream& stream : coded) {
      for (const Token& token : stream) {
        uint32_t raw_count, raw_bits;
        const uint32_t symbol =
            TokenSymbol(token, cluster_config, tables->lz77, &raw_count, &raw_bits);
        histograms[single_histogram ? 0 : token.context()].Add(symbol);
        ++total_tokens;
      }
    }
    if (options.add_missing_symbols) {
      for (SymbolHistogram& h : histograms) {
        for (uint32_t s = 0; s < 256; ++s) h.Add(s);
      }
    }
    if (options.init_global_state) {
      bool prefix = options.force_prefix || total_tokens < 100 || options.clustering == 0 ||
                    contexts == 0;
      if (!prefix) {
        prefix = true;
        for (SymbolHistogram& h : histograms) {
          if (HistogramEntropy(&h) >= 1e-5f) {
            prefix = false;
            break;
          }
        }
      }
      tables->use_prefix_code = prefix;
    }
    const bool prefix = tables->use_prefix_code;

    if (options.add_fixed_histogram) {
      tables->codes.emplace_back(256);
      tables->configs.push_back(HybridIntegerConfig());
      tables->prewritten.emplace_back(manager);
      BitWriter* fixed = &tables->prewritten.back();
      const std::vector<int32_t> flat = FlatHistogram(256, kAnsTotal);
      VOG_RETURN_IF_ERROR(fixed->WriteBounded(6400, 0, nullptr, [&]() -> Status {
        return BuildAnsDistribution(manager, options.ans_shift_search, flat.data(), 256, 8,
                                    prefix, tables->codes.back().data(), fixed)
            .status();
      }));
    }

    // Histograms of earlier codes open the cluster list.
    std::vector<SymbolHistogram> clusters(tables->codes.size());
    for (size_t h = 0; h < tables->codes.size(); ++h) {
      const SymbolCodeList& list = tables->codes[h];
      SymbolHistogram& cluster = clusters[h];
      cluster.counts.assign((list.size() + 7) / 8 * 8, 0);
      for (size_t s = 0; s < list.size(); ++s) {
        int32_t count = list[s].frequency;
        if (prefix) count = list[s].depth == 0 ? 0 : (1 << (15 - list[s].depth));
        cluster.counts[s] = count;
        cluster.total_count += static_cast<size_t>(count);
      }
    }
    const size_t first_new = clusters.size();

    context_map->resize(map_offset + contexts, 0);
    if (contexts > 1) {
      std::vector<uint32_t> index;
      VOG_RETURN_IF_ERROR(GroupHistograms(options, histograms, kClusterLimit, &clusters, &index));
      for (size_t c = 0; c < contexts; ++c) (*context_map)[map_offset + c] = index[c];
      if (writer != nullptr) {
        VOG_RETURN_IF_ERROR(WriteContextMap(*context_map, clusters.size(), writer, layer,
                                            stats));
      }
    } else {
      if (!clusters.empty()) return VOG_FAILURE("one context cannot extend existing tables");
      // Without contexts there is still one (empty) histogram to write.
      clusters.push_back(contexts == 1 ? std::move(histograms[0]) : SymbolHistogram());
    }
    if (clusters.size() > kMaxHistograms) return VOG_FAILURE("%zu histograms", clusters.size());
    if (stats != nullptr && layer < kNumStatsLayers) {
      for (size_t h = first_new; h < clusters.size(); ++h) {
        stats->layers[layer].clustered_entropy += HistogramEntropy(&clusters[h]);
      }
    }

    // Hybrid-integer configurations.
    tables->configs.resize(clusters.size(), HybridIntegerConfig());
    for (size_t h = first_new; h < clusters.size(); ++h) {
      if (options.hybrid_integer_method == 1) tables->configs[h] = MakeHybridIntegerConfig(0, 0, 0);
      if (options.hybrid_integer_method == 3) tables->configs[h] = MakeHybridIntegerConfig(2, 0, 1);
    }
    if ((options.hybrid_integer_method == 2 || options.hybrid_integer_method == 4) &&
        !options.streaming) {
      VOG_RETURN_IF_ERROR(ChooseHybridIntegerConfigs(
          coded, *context_map, map_offset, single_histogram, first_new, clusters.size(), prefix,
          tables->lz77, options.hybrid_integer_method, &tables->configs));
    }
    // Count with the final configurations. A cluster whose symbols the
    // decoder would refuse (literals reaching the LZ77 length symbols, or an
    // alphabet beyond 2^15 for prefix codes or 2^8 for ANS) falls back to
    // (4,2,0), whose symbols stay below 128 for any 32-bit value.
    const uint32_t alphabet_limit = prefix ? kPrefixMaxAlphabetSize : kAnsMaxAlphabetSize;
    std::vector<bool> literal_overflow;
    CountClusterSymbols(coded, *context_map, map_offset, single_histogram, first_new, *tables,
                        &clusters, &literal_overflow);
    bool recount = false;
    for (size_t h = first_new; h < clusters.size(); ++h) {
      if (literal_overflow[h] || AlphabetSize(clusters[h]) > alphabet_limit) {
        tables->configs[h] = MakeHybridIntegerConfig(4, 2, 0);
        recount = true;
      }
    }
    if (recount) {
      CountClusterSymbols(coded, *context_map, map_offset, single_histogram, first_new, *tables,
                          &clusters, &literal_overflow);
    }
    if (options.add_missing_symbols) {
      for (size_t h = first_new; h < clusters.size(); ++h) {
        for (uint32_t s = 0; s < 256; ++s) clusters[h].Add(s);
      }
    }
    uint32_t log_alpha_size = tables->lz77.enabled ? 8 : 7;
    if (options.hybrid_integer_method == 2 || options.hybrid_integer_method == 4) {
      log_alpha_size = 4;
    }
    for (size_t h = 0; h < clusters.size(); ++h) {
      const size_t alphabet = AlphabetSize(clusters[h]);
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

    // Header fields.
    const uint32_t config_log_alpha = prefix ? kPrefixLogAlphaSize : log_alpha_size;
    size_t header_bits = prefix ? 1 : 3;
    if (writer != nullptr) {
      writer->Write(1, prefix ? 1 : 0);
      if (!prefix) writer->Write(2, log_alpha_size - kAnsMinLogAlphaSize);
      for (const HybridIntegerConfig& config : tables->configs) {
        WriteHybridIntegerConfig(config, writer, config_log_alpha);
      }
      if (prefix) {
        for (size_t h = 0; h < clusters.size(); ++h) {
          const size_t alphabet = h < first_new ? tables->codes[h].size() : AlphabetSize(clusters[h]);
          WriteVarU16(static_cast<uint32_t>(alphabet - 1), writer);
        }
      }
    } else {
      for (const HybridIntegerConfig& config : tables->configs) {
        CountHybridIntegerConfigBits(config, &header_bits, config_log_alpha);
      }
      if (prefix) {
        for (size_t h = 0; h < clusters.size(); ++h) {
          const size_t alphabet = h < first_new ? tables->codes[h].size() : AlphabetSize(clusters[h]);
          header_bits += VarU16Bits(static_cast<uint32_t>(alphabet - 1));
        }
      }
    }
    cost += header_bits;

    // Distributions of the new clusters.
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
      auto build = [&]() -> Status {
        VOG_ASSIGN_OR_RETURN(histogram_cost,
                             BuildAnsDistribution(manager, options.ans_shift_search,
                                                  counts.data(), alphabet, log_alpha_size,
                                                  prefix, codes, target));
        return STATUS_OK;
      };
      if (target != nullptr) {
        VOG_RETURN_IF_ERROR(target->WriteBounded(256 + 24 * static_cast<uint64_t>(alphabet),
                                                 layer, stats, build, /*histogram=*/true));
      } else {
        VOG_RETURN_IF_ERROR(build());
      }
      cost += histogram_cost;
      if (options.streaming) VOG_RETURN_IF_ERROR(writer->AppendUnaligned(*target));
    }
    return STATUS_OK;
  };
  if (writer != nullptr) {
    const uint64_t max_bits = 128 + 40 * static_cast<uint64_t>(num_contexts) +
                              96 * static_cast<uint64_t>(std::min<size_t>(num_contexts, 128));
    VOG_RETURN_IF_ERROR(writer->WriteBounded(max_bits, layer, stats, body, /*histogram=*/true));
    if (have_lz77_streams) *streams = std::move(lz77_streams);
  } else {
    VOG_RETURN_IF_ERROR(body());
  }
  if (stats != nullptr && layer < kNumStatsLayers) {
    stats->layers[layer].clustered_histograms += tables->codes.size();
  }
  return cost;
}

ValueOrStatus<size_t> EncodeTokens(const TokenStream& tokens, const EntropyEncodingTables& tables,
                                   const std::vector<uint8_t>& context_map,
                                   size_t context_offset, BitWriter* writer) {
  const bool single = !tables.lz77.enabled && context_map.size() <= 1;
  size_t raw_total = 0;
  // Resolves the histogram, configuration and code of one token.
  auto lookup = [&](const Token& token, const SymbolCode** code, uint32_t* raw_count,
                    uint32_t* raw_bits) -> Status {
    size_t h = 0;
    if (!single) {
      const size_t index = context_offset + token.context();
      if (index >= context_map.size()) return VOG_FAILURE("context %zu beyond the map", index);
      h = context_map[index];
    }
    if (h >= tables.codes.size() || h >= tables.configs.size()) {
      return VOG_FAILURE("histogram %zu of %zu", h, tables.codes.size());
    }
    const uint32_t symbol = TokenSymbol(token, tables.configs[h], tables.lz77, raw_count, raw_bits);
    const SymbolCodeList& list = tables.codes[h];
    if (symbol >= list.size()) return VOG_FAILURE("symbol %u beyond histogram %zu", symbol, h);
    *code = &list[symbol];
    return STATUS_OK;
  };
  if (tables.use_prefix_code) {
    for (const Token& token : tokens) {
      const SymbolCode* code;
      uint32_t raw_count, raw_bits;
      VOG_RETURN_IF_ERROR(lookup(token, &code, &raw_count, &raw_bits));
      writer->Write(code->depth + raw_count,
                    code->bits | (static_cast<uint64_t>(raw_bits) << code->depth));
      raw_total += raw_count;
    }
    return raw_total;
  }
  // ANS runs backwards; pushes collect in a 56-bit accumulator whose full
  // contents move to a chunk list, written last-first after the state.
  struct Chunk {
    uint64_t bits;
    uint32_t count;
  };
  std::vector<Chunk> chunks;
  chunks.reserve(tokens.size());
  uint64_t accumulator = 0;
  uint32_t accumulated = 0;
  auto push = [&](uint32_t n, uint64_t bits) {
    if (accumulated + n > 56) {
      chunks.push_back({accumulator, accumulated});
      accumulator = 0;
      accumulated = 0;
    }
    accumulator = (accumulator << n) | bits;
    accumulated += n;
  };
  uint32_t state = kAnsSignature;
  for (size_t i = tokens.size(); i-- > 0;) {
    const SymbolCode* code;
    uint32_t raw_count, raw_bits;
    VOG_RETURN_IF_ERROR(lookup(tokens[i], &code, &raw_count, &raw_bits));
    if (code->frequency == 0) return VOG_FAILURE("symbol of frequency 0");
    push(raw_count, raw_bits);
    raw_total += raw_count;
    if ((state >> 20) >= code->frequency) {
      push(16, state & 0xFFFF);
      state >>= 16;
    }
    const uint64_t v =
        static_cast<uint64_t>((static_cast<unsigned __int128>(state) * code->reciprocal) >> 44);
    const uint32_t slot = static_cast<uint32_t>(state - v * code->frequency);
    if (slot >= code->reverse_map.size()) return VOG_FAILURE("ANS slot out of range");
    state = static_cast<uint32_t>((v << 12) + code->reverse_map[slot]);
  }
  writer->Write(32, state);
  writer->Write(accumulated, accumulator);
  for (size_t i = chunks.size(); i-- > 0;) writer->Write(chunks[i].count, chunks[i].bits);
  return raw_total;
}

Status EmitTokenStream(const TokenStream& tokens, const EntropyEncodingTables& tables,
                       const std::vector<uint8_t>& context_map, size_t context_offset,
                       BitWriter* writer, size_t layer, EncoderStats* stats) {
  const uint64_t max_bits = 46 * static_cast<uint64_t>(tokens.size()) + 131072;
  size_t raw_bits = 0;
  VOG_RETURN_IF_ERROR(writer->WriteBounded(max_bits, layer, stats, [&]() -> Status {
    VOG_ASSIGN_OR_RETURN(raw_bits, EncodeTokens(tokens, tables, context_map, context_offset, writer));
    return STATUS_OK;
  }));
  if (stats != nullptr && layer < kNumStatsLayers) stats->layers[layer].extra_bits += raw_bits;
  return STATUS_OK;
}

Status WriteEntropyCodeHeader(const std::vector<uint8_t>& context_map,
                              const EntropyEncodingTables& tables, BitWriter* writer,
                              size_t layer, EncoderStats* stats) {
  return writer->WriteBounded(
      17536, layer, stats,
      [&]() -> Status {
        Lz77Parameters lz77 = tables.lz77;
        VOG_RETURN_IF_ERROR(WriteBundle(&lz77, writer, layer, stats));
        if (tables.lz77.enabled) {
          WriteHybridIntegerConfig(tables.lz77.length_config, writer,
                                   kLz77LengthConfigLogAlphaSize);
        }
        VOG_RETURN_IF_ERROR(
            WriteContextMap(context_map, tables.codes.size(), writer, layer, stats));
        writer->Write(1, tables.use_prefix_code ? 1 : 0);
        if (!tables.use_prefix_code) writer->Write(2, 3);
        for (const HybridIntegerConfig& config : tables.configs) {
          WriteHybridIntegerConfig(config, writer,
                                   tables.use_prefix_code ? kPrefixLogAlphaSize : 8);
        }
        if (tables.use_prefix_code) {
          for (const SymbolCodeList& list : tables.codes) {
            WriteVarU16(static_cast<uint32_t>(list.size() - 1), writer);
          }
        }
        for (const BitWriter& prewritten : tables.prewritten) {
          VOG_RETURN_IF_ERROR(writer->AppendUnaligned(prewritten));
        }
        return STATUS_OK;
      },
      /*histogram=*/true);
}

}  // namespace vog
