// SPDX-License-Identifier: BSD-3-Clause
// Histograms of token symbols and their clustering into the histograms of an
// entropy code.
#ifndef ENCODE_ENTROPY_HISTOGRAM_CLUSTERING_H_
#define ENCODE_ENTROPY_HISTOGRAM_CLUSTERING_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/status.h"

namespace vog {

struct EntropyEncodingOptions;

// Symbol counts of one context or cluster. The count list always has a
// multiple of 8 entries, which the entropy kernels rely on.
struct SymbolHistogram {
  void Add(uint32_t symbol) {
    if (symbol >= counts.size()) counts.resize((symbol / 8 + 1) * 8, 0);
    ++counts[symbol];
    ++total_count;
  }
  void AddHistogram(const SymbolHistogram& other);
  void Clear() {
    counts.clear();
    total_count = 0;
    entropy = 0.0f;
  }

  std::vector<int32_t> counts;
  size_t total_count = 0;
  // Cached cost in bits: Shannon cost after HistogramEntropy, ANS cost while
  // clusters are merged.
  float entropy = 0.0f;
};

// Shannon cost in bits (with FastLog2); stores it in `h` and returns it.
float HistogramEntropy(SymbolHistogram* h);
// Cost of coding a and b together minus their cached costs; 0 when either
// is empty.
float HistogramDistance(const SymbolHistogram& a, const SymbolHistogram& b);
// Extra bits of coding a with b's statistics: +infinity when b lacks a
// symbol of a, 0 when a is empty.
float HistogramKLDivergence(const SymbolHistogram& a, const SymbolHistogram& b);

// Plain-loop twins of the SIMD kernels above, the test oracle.
float HistogramEntropyScalar(SymbolHistogram* h);
float HistogramDistanceScalar(const SymbolHistogram& a, const SymbolHistogram& b);
float HistogramKLDivergenceScalar(const SymbolHistogram& a, const SymbolHistogram& b);

// Maps `in` onto at most `limit` new clusters appended to `clusters` (which
// may hold clusters of earlier codes; those keep their indices). index[i]
// receives the cluster of in[i].
Status GroupHistograms(const EntropyEncodingOptions& options,
                       const std::vector<SymbolHistogram>& in, size_t limit,
                       std::vector<SymbolHistogram>* clusters, std::vector<uint32_t>* index);

// The symbol of `h` when it holds tokens of one symbol only, -1 when it
// holds none, -2 when it holds several.
int64_t OnlySymbol(const SymbolHistogram& h);

// One new cluster (appended to `clusters`) per symbol of `in`, whose
// histograms each hold tokens of at most one symbol: a prefix code then
// spends no bit on any of their tokens, where GroupHistograms, weighing
// costs as ANS would, may join contexts of rare and common symbols. The
// clusters are numbered in order of first use, and inputs without tokens
// join the first. False, with nothing changed, when an input holds several
// symbols or the symbols are more than `limit`.
bool GroupHistogramsBySymbol(const std::vector<SymbolHistogram>& in, size_t limit,
                             std::vector<SymbolHistogram>* clusters,
                             std::vector<uint32_t>* index);

// Farthest-first seeding up to `max_clusters` clusters, then assignment of
// every input to its cheapest cluster.
Status SeedClusters(const std::vector<SymbolHistogram>& in, size_t max_clusters,
                    std::vector<SymbolHistogram>* clusters, std::vector<uint32_t>* index);

}  // namespace vog

#endif  // ENCODE_ENTROPY_HISTOGRAM_CLUSTERING_H_
