// SPDX-License-Identifier: BSD-3-Clause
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

// Token values below this are counted per value, the others listed.
constexpr uint32_t kCountedValues = 256;

}  // namespace

Status ChooseHybridIntegerConfigs(const std::vector<TokenStream>& streams,
                                  const std::vector<uint8_t>& context_map, size_t map_offset,
                                  bool single_histogram, size_t first_cluster,
                                  size_t num_clusters, bool prefix, const Lz77Parameters& lz77,
                                  HybridIntegerMethod method,
                                  std::vector<HybridIntegerConfig>* configs,
                                  const ParallelRunnerHandle* pool) {
  if (method != kHybridIntegerShortSearch && method != kHybridIntegerFullSearch) {
    return VOG_FAILURE("hybrid-integer method %d searches nothing", static_cast<int>(method));
  }
  if (num_clusters <= first_cluster) return STATUS_OK;
  const bool short_list = method == kHybridIntegerShortSearch;
  const uint8_t(*candidates)[3] = short_list ? kShortCandidates : kFullCandidates;
  const size_t num_candidates = short_list ? 4 : 28;
  const uint32_t symbol_limit = prefix ? 4096 : 256;
  // The values of every token that takes part, counted once for all
  // candidates per cluster: a cluster's cost under a candidate depends only
  // on how often each value occurs in it. Small values (most of them) are
  // counted in a table per cluster, the others listed.
  const size_t searched = num_clusters - first_cluster;
  auto cluster_of = [&](const Token& token) -> size_t {
    return single_histogram ? 0 : context_map[map_offset + token.context()];
  };
  std::vector<uint64_t> small_counts(searched * kCountedValues, 0);
  std::vector<std::vector<uint32_t>> large_values(searched);
  for (const TokenStream& stream : streams) {
    for (const Token& token : stream) {
      const size_t h = cluster_of(token);
      if (token.is_lz77_length() || h < first_cluster || h >= num_clusters) continue;
      if (token.value < kCountedValues) {
        ++small_counts[(h - first_cluster) * kCountedValues + token.value];
      } else {
        large_values[h - first_cluster].push_back(token.value);
      }
    }
  }
  // The cost of every (candidate, cluster) pair, infinite where a symbol
  // does not fit; one task per pair, with per-thread symbol counts.
  std::vector<float> costs(num_candidates * searched, std::numeric_limits<float>::infinity());
  std::vector<std::vector<int32_t>> thread_counts;
  VOG_RETURN_IF_ERROR(RunTasksOrInline(
      pool, static_cast<uint32_t>(num_candidates * searched),
      [&](size_t threads) -> Status {
        thread_counts.assign(threads, std::vector<int32_t>(symbol_limit, 0));
        return STATUS_OK;
      },
      [&](uint32_t task, size_t thread) -> Status {
        const size_t c = task / searched, h = task % searched;
        const HybridIntegerConfig config =
            MakeHybridIntegerConfig(candidates[c][0], candidates[c][1], candidates[c][2]);
        int32_t* counts = thread_counts[thread].data();
        int64_t largest = -1;
        size_t raw = 0;
        bool valid = true;
        auto add = [&](uint32_t value, uint64_t n) {
          uint32_t symbol, raw_count, raw_bits;
          SplitHybridInteger(config, value, &symbol, &raw_count, &raw_bits);
          if (symbol >= symbol_limit || (lz77.enabled && symbol >= lz77.min_symbol)) {
            valid = false;
            return;
          }
          raw += raw_count * n;
          counts[symbol] += static_cast<int32_t>(n);
          largest = std::max<int64_t>(largest, symbol);
        };
        const uint64_t* small = small_counts.data() + h * kCountedValues;
        for (uint32_t value = 0; value < kCountedValues && valid; ++value) {
          if (small[value] != 0) add(value, small[value]);
        }
        for (size_t i = 0; i < large_values[h].size() && valid; ++i) add(large_values[h][i], 1);
        // As a symbol histogram would hold them: up to the next multiple of
        // 8 above the largest symbol.
        const size_t size = largest < 0 ? 0 : (static_cast<size_t>(largest) / 8 + 1) * 8;
        Status status = STATUS_OK;
        if (valid) {
          const ValueOrStatus<float> population = AnsPopulationCost(counts, size);
          if (population.ok()) {
            // The configuration's own header bits (the widths of its msb and
            // lsb fields) count as well.
            costs[task] = population.value() + static_cast<float>(raw) +
                          HybridIntegerFieldBits(config.split_exponent) +
                          HybridIntegerFieldBits(config.split_exponent - config.msb_in_token);
          } else {
            status = population.status();
          }
        }
        // Symbols counted before an invalid one lie at or below the largest.
        std::fill(counts, counts + size, 0);
        return status;
      }));
  // Per cluster the cheapest candidate, the earlier one on equal cost.
  for (size_t h = 0; h < searched; ++h) {
    float best = std::numeric_limits<float>::max();
    for (size_t c = 0; c < num_candidates; ++c) {
      const float cost = costs[c * searched + h];
      if (cost < best) {
        best = cost;
        (*configs)[first_cluster + h] =
            MakeHybridIntegerConfig(candidates[c][0], candidates[c][1], candidates[c][2]);
      }
    }
  }
  return STATUS_OK;
}

}  // namespace vog
