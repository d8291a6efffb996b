// SPDX-License-Identifier: BSD-3-Clause
// The search for each histogram's hybrid-integer configuration: the
// candidate whose estimated cost over the histogram's tokens is lowest.
#ifndef ENCODE_ENTROPY_HYBRID_CONFIG_SEARCH_H_
#define ENCODE_ENTROPY_HYBRID_CONFIG_SEARCH_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/parallel_tasks.h"
#include "core/status.h"
#include "decode/entropy_code.h"
#include "decode/hybrid_uint.h"
#include "encode_entropy/entropy_encode.h"
#include "encode_entropy/token.h"

namespace vog {

// Sets configs[h] for the clusters h from `first_cluster` to `num_clusters`
// to the cheapest candidate of `method` (kHybridIntegerShortSearch or
// kHybridIntegerFullSearch); a cluster no candidate fits keeps its entry.
// The cluster of a token is context_map[map_offset + context], or 0 with
// `single_histogram`; LZ77 length tokens take no part. Candidates whose
// symbols reach 4096 (prefix codes), 256 (ANS) or the LZ77 length symbols do
// not fit.
Status ChooseHybridIntegerConfigs(const std::vector<TokenStream>& streams,
                                  const std::vector<uint8_t>& context_map, size_t map_offset,
                                  bool single_histogram, size_t first_cluster,
                                  size_t num_clusters, bool prefix, const Lz77Parameters& lz77,
                                  HybridIntegerMethod method,
                                  std::vector<HybridIntegerConfig>* configs,
                                  const ParallelRunnerHandle* pool = nullptr);

}  // namespace vog

#endif  // ENCODE_ENTROPY_HYBRID_CONFIG_SEARCH_H_
