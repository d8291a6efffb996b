// Hybrid-integer configuration search over the candidate lists.
#include "encode_entropy/hybrid_config_search.h"

#include <algorithm>
#include <limits>

#include "encode_entropy/ans_encode.h"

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
  const uint32_t symbol_limit = prefix ? 4096 : 256;
  // The cluster and value of every token that takes part, gathered once for
  // all candidates.
  struct Item {
    uint32_t cluster;
    uint32_t value;
  };
  std::vector<Item> items;
  for (const TokenStream& stream : streams) {
    for (const Token& token : stream) {
      if (token.is_lz77_length()) continue;
      const size_t h = single_histogram ? 0 : context_map[map_offset + token.context()];
      if (h < first_cluster || h >= num_clusters) continue;
      items.push_back({static_cast<uint32_t>(h), token.value});
    }
  }
  // Per searched cluster: symbol counts below the limit, the largest symbol
  // counted, raw bits, and whether every symbol fit.
  const size_t searched = num_clusters - first_cluster;
  std::vector<int32_t> counts(searched * symbol_limit, 0);
  std::vector<int64_t> largest(searched);
  std::vector<bool> valid(searched);
  std::vector<size_t> raw(searched);
  std::vector<float> best(searched, std::numeric_limits<float>::max());
  for (size_t c = 0; c < num_candidates; ++c) {
    const HybridIntegerConfig config =
        MakeHybridIntegerConfig(candidates[c][0], candidates[c][1], candidates[c][2]);
    std::fill(largest.begin(), largest.end(), -1);
    std::fill(valid.begin(), valid.end(), true);
    std::fill(raw.begin(), raw.end(), 0);
    for (const Item& item : items) {
      const size_t h = item.cluster - first_cluster;
      if (!valid[h]) continue;
      uint32_t symbol, raw_count, raw_bits;
      SplitHybridInteger(config, item.value, &symbol, &raw_count, &raw_bits);
      if (symbol >= symbol_limit || (lz77.enabled && symbol >= lz77.min_symbol)) {
        valid[h] = false;
        continue;
      }
      raw[h] += raw_count;
      ++counts[h * symbol_limit + symbol];
      largest[h] = std::max<int64_t>(largest[h], symbol);
    }
    for (size_t h = 0; h < searched; ++h) {
      int32_t* cluster_counts = &counts[h * symbol_limit];
      // As a symbol histogram would hold them: up to the next multiple of 8
      // above the largest symbol.
      const size_t size = largest[h] < 0 ? 0 : (static_cast<size_t>(largest[h]) / 8 + 1) * 8;
      if (valid[h]) {
        VOG_ASSIGN_OR_RETURN(const float population, AnsPopulationCost(cluster_counts, size));
        // The configuration's own header bits (the widths of its msb and lsb
        // fields) count as well.
        const float cost = population + static_cast<float>(raw[h]) +
                           HybridIntegerFieldBits(config.split_exponent) +
                           HybridIntegerFieldBits(config.split_exponent - config.msb_in_token);
        if (cost < best[h]) {
          best[h] = cost;
          (*configs)[first_cluster + h] = config;
        }
      }
      std::fill(cluster_counts, cluster_counts + size, 0);
    }
  }
  return STATUS_OK;
}

}  // namespace vog
