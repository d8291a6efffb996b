// SPDX-License-Identifier: BSD-3-Clause
// The split-cost kernel on every compiled SIMD target against its scalar
// twin, bit for bit: tree learning must choose the same splits everywhere.
#include "encode_entropy/split_cost.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include <hwy/highway.h>
#include <hwy/targets.h>

namespace vog {
namespace {

struct Histograms {
  size_t tokens, splits, stride;
  std::vector<int32_t> right, node, right_total;
  int32_t node_total = 0;
};

// Cumulative histograms of random samples over `splits` + 1 values.
Histograms RandomHistograms(size_t tokens, size_t splits, uint32_t seed) {
  std::mt19937 rng(seed);
  Histograms h;
  h.tokens = tokens;
  h.splits = splits;
  h.stride = (splits + 1 + kSplitCostPadding - 1) / kSplitCostPadding * kSplitCostPadding;
  std::vector<int32_t> counts(tokens * h.stride, 0), totals(h.stride, 0);
  const size_t samples = 1 + rng() % 3000;
  for (size_t i = 0; i < samples; ++i) {
    // Skewed tokens: a few frequent ones, a tail of rare ones.
    const size_t t = std::min<size_t>(tokens - 1, (rng() % tokens) * (rng() % tokens) / tokens);
    const size_t q = rng() % (splits + 1);
    const int32_t weight = 1 + static_cast<int32_t>(rng() % 40);
    counts[t * h.stride + q] += weight;
    totals[q] += weight;
  }
  h.node.assign(tokens, 0);
  for (size_t t = 0; t < tokens; ++t) {
    for (size_t q = 0; q <= splits; ++q) h.node[t] += counts[t * h.stride + q];
    for (size_t q = 1; q < h.stride; ++q) counts[t * h.stride + q] += counts[t * h.stride + q - 1];
  }
  for (size_t q = 1; q < h.stride; ++q) totals[q] += totals[q - 1];
  for (size_t q = 0; q < h.stride; ++q) h.node_total = std::max(h.node_total, totals[q]);
  h.right = counts;
  h.right_total = totals;
  return h;
}

TEST(SplitCostTest, EveryTargetMatchesScalarBitForBit) {
  struct Size {
    size_t tokens, splits;
  };
  const Size kSizes[] = {{4, 1}, {4, 15}, {8, 16}, {16, 17}, {40, 47}, {128, 255}};
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (size_t i = 0; i < sizeof(kSizes) / sizeof(kSizes[0]); ++i) {
      const Histograms h = RandomHistograms(kSizes[i].tokens, kSizes[i].splits, 17 + i);
      // Costs start from earlier sums, as for the second predictor of a node.
      std::vector<float> right(h.stride, 3.25f), left(h.stride, 1.5f);
      std::vector<float> right_scalar = right, left_scalar = left;
      AccumulateSplitCosts(h.right.data(), h.stride, h.node.data(), h.tokens,
                           h.right_total.data(), h.node_total, h.splits, right.data(),
                           left.data());
      AccumulateSplitCostsScalar(h.right.data(), h.stride, h.node.data(), h.tokens,
                                 h.right_total.data(), h.node_total, h.splits,
                                 right_scalar.data(), left_scalar.data());
      for (size_t j = 0; j < h.splits; ++j) {
        ASSERT_EQ(0, memcmp(&right[j], &right_scalar[j], 4)) << j;
        ASSERT_EQ(0, memcmp(&left[j], &left_scalar[j], 4)) << j;
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// A token holding its side's whole total and an absent token cost nothing;
// a side of two equal tokens costs one bit per sample.
TEST(SplitCostTest, TokenCostsFollowTheHistogram) {
  EXPECT_EQ(0.0f, TokenCost(0, 10));
  EXPECT_EQ(0.0f, TokenCost(10, 10));
  EXPECT_NEAR(5.0f, TokenCost(5, 10), 1e-3f);
  // A count below 1/4096 of the total is costed as 1/4096: 12 bits.
  EXPECT_NEAR(12.0f, TokenCost(1, 100000), 1e-3f);
}

}  // namespace
}  // namespace vog
