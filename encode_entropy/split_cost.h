// SPDX-License-Identifier: BSD-3-Clause
// The cost kernel of MA tree learning: the estimated bits of the two sides
// of every candidate split of a node, from cumulative token histograms.
#ifndef ENCODE_ENTROPY_SPLIT_COST_H_
#define ENCODE_ENTROPY_SPLIT_COST_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// Split-point arrays are padded to a multiple of this many entries.
inline constexpr size_t kSplitCostPadding = 16;

// The bits of one token of `count` in a histogram of `total`:
// -count * FastLog2(max(count / total, 2^-12)), and 0 for a token that is
// absent or holds the whole total.
float TokenCost(int32_t count, int32_t total);

// For every split j < num_splits (rounded up to kSplitCostPadding): the
// right side of split j holds right[t * stride + j] of token t (t <
// num_tokens) with total right_total[j]; the left side holds
// node_counts[t] - right[t * stride + j] with total node_total -
// right_total[j]. Adds the TokenCost of every token of each side, token by
// token in increasing order, to cost_right[j] and cost_left[j]. The sum runs
// along tokens within a lane, so every SIMD target gives the bits of the
// scalar version. stride >= num_splits rounded up; counts are non-negative
// and each side's counts are at most its total.
void AccumulateSplitCosts(const int32_t* right, size_t stride, const int32_t* node_counts,
                          size_t num_tokens, const int32_t* right_total, int32_t node_total,
                          size_t num_splits, float* cost_right, float* cost_left);
void AccumulateSplitCostsScalar(const int32_t* right, size_t stride, const int32_t* node_counts,
                                size_t num_tokens, const int32_t* right_total, int32_t node_total,
                                size_t num_splits, float* cost_right, float* cost_left);

}  // namespace vog

#endif  // ENCODE_ENTROPY_SPLIT_COST_H_
