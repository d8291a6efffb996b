// Hybrid-integer configuration search over the candidate lists.
#include "encode_entropy/hybrid_config_search.h"

#include <limits>

#include "encode_entropy/ans_encode.h"
#include "encode_entropy/histogram_clustering.h"

namespace vog {
namespace {

// Candidates as (split exponent, msb in token, lsb in token), tried in this
// order; on equal cost the earlier one stays.
constexpr uint8_t kShortCandidates[][3] = {{4, 2, 0}, {4, 1, 2}, {0, 0, 0}, {2, 0, 1}};
constexpr uint8_t kFullCandidates[][3] = {
    {4, 2, 0}, {4, 1, 0}, {4, 2, 1}, {4, 2, 2}, {4, 1, 2}, {5, 2, 0}, {5, 1, 0},
    {5, 2, 1}, {5, 2, 2}, {5, 1, 2}, {3, 2, 0}, {3, 1, 0}, {3, 2, 1}, {3, 1, 2},
    {4, 1, 3}, {5, 1, 4}, {5, 2, 3}, {6, 1, 5}, {6, 2, 4}, {6, 0, 0}, {0, 0, 0},
    {2, 0, 1}, {7, 0, 0}, {8, 0, 0}, {9, 0, 0}, {10, 0, 0}, {11, 0, 0}, {12, 0, 0}};

}  // namespace

Status ChooseHybridIntegerConfigs(const std::vector<TokenStream>& streams,
                                  const std::vector<uint8_t>& context_map, size_t map_offset,
                                  bool single_histogram, size_t first_cluster,
                                  size_t num_clusters, bool prefix, const Lz77Parameters& lz77,
                                  HybridIntegerMethod method,
                                  std::vector<HybridIntegerConfig>* configs) {
  if (method != kHybridIntegerShortSearch && method != kHybridIntegerFullSearch) {
    return VOG_FAILURE("hybrid-integer method %d searches nothing", static_cast<int>(method));
  }
  const bool short_list = method == kHybridIntegerShortSearch;
  const uint8_t(*candidates)[3] = short_list ? kShortCandidates : kFullCandidates;
  const size_t num_candidates = short_list ? 4 : 28;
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
      // The configuration's own header bits (the widths of its msb and lsb
      // fields) count as well.
      const float cost = population + static_cast<float>(raw[h]) +
                         HybridIntegerFieldBits(config.split_exponent) +
                         HybridIntegerFieldBits(config.split_exponent - config.msb_in_token);
      if (cost < best[h]) {
        best[h] = cost;
        (*configs)[h] = config;
      }
    }
  }
  return STATUS_OK;
}

}  // namespace vog
