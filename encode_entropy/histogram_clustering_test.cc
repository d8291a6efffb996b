// SPDX-License-Identifier: BSD-3-Clause
// Histogram clustering: every SIMD target against the scalar kernels, and
// the clustering rules.
#include "encode_entropy/histogram_clustering.h"

#include <gtest/gtest.h>
#include <hwy/highway.h>
#include <hwy/targets.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "encode_entropy/entropy_encode.h"

namespace vog {
namespace {

SymbolHistogram RandomHistogram(std::mt19937* rng, size_t symbols, int kind) {
  SymbolHistogram h;
  for (size_t i = 0; i < symbols * 4; ++i) {
    const uint32_t s = kind == 0 ? (*rng)() % symbols : std::min<uint32_t>((*rng)() % 7 * ((*rng)() % 5), symbols - 1);
    h.Add(s);
  }
  return h;
}

// Sums of FastLog2 terms in another order: relative 1e-5 plus a small
// absolute slack for terms that cancel.
void ExpectClose(float simd, float scalar) {
  if (std::isinf(scalar)) {
    EXPECT_TRUE(std::isinf(simd));
    return;
  }
  EXPECT_NEAR(simd, scalar, 1e-5f * std::fabs(scalar) + 1e-3f);
}

TEST(HistogramClusteringTest, EveryTargetMatchesScalar) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    std::mt19937 rng(21);
    for (size_t symbols : {1, 3, 8, 9, 33, 200}) {
      for (int kind = 0; kind < 2; ++kind) {
        SymbolHistogram a = RandomHistogram(&rng, symbols, kind);
        SymbolHistogram b = RandomHistogram(&rng, symbols * 2, 1 - kind);
        SymbolHistogram a2 = a, b2 = b;
        ExpectClose(HistogramEntropy(&a), HistogramEntropyScalar(&a2));
        ExpectClose(HistogramEntropy(&b), HistogramEntropyScalar(&b2));
        ExpectClose(HistogramDistance(a, b), HistogramDistanceScalar(a2, b2));
        ExpectClose(HistogramKLDivergence(a, b), HistogramKLDivergenceScalar(a2, b2));
        ExpectClose(HistogramKLDivergence(b, a), HistogramKLDivergenceScalar(b2, a2));
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// Clustering decides on these sums, so every vector target must give the
// same bits: the encoders' output may not depend on the processor. The
// emulated targets are left out: EMU128 adds a vector's lanes one after the
// other, where the vector units add them in pairs.
TEST(HistogramClusteringTest, EveryVectorTargetGivesTheSameBits) {
  std::vector<float> first;
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    if (target == HWY_SCALAR || target == HWY_EMU128) continue;
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    std::mt19937 rng(5);
    std::vector<float> sums;
    for (size_t symbols : {1, 3, 8, 9, 17, 33, 64, 200}) {
      for (int kind = 0; kind < 2; ++kind) {
        SymbolHistogram a = RandomHistogram(&rng, symbols, kind);
        SymbolHistogram b = RandomHistogram(&rng, symbols * 2 + kind, 1 - kind);
        sums.push_back(HistogramEntropy(&a));
        sums.push_back(HistogramEntropy(&b));
        sums.push_back(HistogramDistance(a, b));
        sums.push_back(HistogramDistance(b, a));
        sums.push_back(HistogramKLDivergence(a, b));
      }
    }
    if (first.empty()) first = sums;
    ASSERT_EQ(sums.size(), first.size());
    for (size_t i = 0; i < sums.size(); ++i) {
      // Bit patterns, so that infinities compare too.
      EXPECT_EQ(std::memcmp(&sums[i], &first[i], sizeof(float)), 0) << "sum " << i;
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

TEST(HistogramClusteringTest, KernelEdgeValues) {
  SymbolHistogram empty, single, two;
  for (int i = 0; i < 10; ++i) single.Add(3);
  two.Add(0);
  two.Add(1);
  EXPECT_EQ(HistogramEntropy(&empty), 0.0f);
  EXPECT_EQ(HistogramEntropy(&single), 0.0f);  // a count equal to the total costs nothing
  EXPECT_NEAR(HistogramEntropy(&two), 2.0f, 1e-3f);
  EXPECT_EQ(HistogramDistance(empty, two), 0.0f);
  EXPECT_EQ(HistogramKLDivergence(empty, two), 0.0f);
  EXPECT_TRUE(std::isinf(HistogramKLDivergence(two, empty)));
  EXPECT_TRUE(std::isinf(HistogramKLDivergence(two, single)));  // symbols 0, 1 missing
}

std::vector<uint32_t> Cluster(const std::vector<SymbolHistogram>& in, int mode, size_t max,
                              size_t* clusters_out) {
  EntropyEncodingOptions options;
  options.clustering = mode;
  options.max_histograms = max;
  std::vector<SymbolHistogram> clusters;
  std::vector<uint32_t> index;
  EXPECT_EQ(GroupHistograms(options, in, 128, &clusters, &index), STATUS_OK);
  *clusters_out = clusters.size();
  return index;
}

TEST(HistogramClusteringTest, ClusteringRules) {
  std::mt19937 rng(22);
  std::vector<SymbolHistogram> in;
  for (int i = 0; i < 40; ++i) {
    // Very different histograms: each context uses its own symbol range.
    SymbolHistogram h;
    for (int k = 0; k < 200; ++k) h.Add(static_cast<uint32_t>((i % 20) * 10 + rng() % 10));
    in.push_back(h);
  }
  for (int mode = 0; mode <= 2; ++mode) {
    SCOPED_TRACE(mode);
    size_t clusters = 0;
    const std::vector<uint32_t> index = Cluster(in, mode, SIZE_MAX, &clusters);
    if (mode == 0) {
      EXPECT_LE(clusters, 4u);
    }
    // Clusters are numbered in order of first use, starting at 0.
    uint32_t next = 0;
    for (uint32_t i : index) {
      ASSERT_LE(i, next);
      if (i == next) ++next;
    }
    EXPECT_EQ(next, clusters);
    // Identical inputs (i and i + 20) share a cluster.
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(index[i], index[i + 20]) << i;
    // A limit of 12 caps every mode.
    Cluster(in, mode, 12, &clusters);
    EXPECT_LE(clusters, 12u);
  }
  // All-empty inputs map to one cluster.
  size_t clusters = 0;
  const std::vector<uint32_t> index = Cluster(std::vector<SymbolHistogram>(5), 2, SIZE_MAX, &clusters);
  EXPECT_EQ(clusters, 1u);
  EXPECT_EQ(index, std::vector<uint32_t>(5, 0));
}

// Histograms of one symbol each map to one cluster per symbol, in order of
// first use, empty ones to the first; a histogram of two symbols, or more
// symbols than the limit, leaves everything as it was.
TEST(HistogramClusteringTest, BySymbolClustersKeepSymbolsApart) {
  auto of = [](std::vector<uint32_t> symbols) {
    SymbolHistogram h;
    for (uint32_t s : symbols) h.Add(s);
    return h;
  };
  const std::vector<SymbolHistogram> in = {of({}), of({7, 7, 7}), of({0}), of({7}),
                                           of({0, 0}), of({40})};
  std::vector<SymbolHistogram> clusters(1);  // a cluster of an earlier code
  std::vector<uint32_t> index;
  ASSERT_TRUE(GroupHistogramsBySymbol(in, 3, &clusters, &index));
  EXPECT_EQ(index, (std::vector<uint32_t>{1, 1, 2, 1, 2, 3}));
  ASSERT_EQ(clusters.size(), 4u);
  EXPECT_EQ(OnlySymbol(clusters[1]), 7);
  EXPECT_EQ(clusters[1].total_count, 4u);
  EXPECT_EQ(OnlySymbol(clusters[2]), 0);
  EXPECT_EQ(clusters[2].total_count, 3u);
  EXPECT_EQ(OnlySymbol(clusters[3]), 40);
  EXPECT_EQ(OnlySymbol(SymbolHistogram()), -1);
  EXPECT_EQ(OnlySymbol(of({1, 2})), -2);

  std::vector<SymbolHistogram> kept(1);
  std::vector<uint32_t> untouched = {9};
  EXPECT_FALSE(GroupHistogramsBySymbol(in, 2, &kept, &untouched));
  EXPECT_FALSE(GroupHistogramsBySymbol({of({1}), of({1, 2})}, 8, &kept, &untouched));
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(untouched, std::vector<uint32_t>{9});
}

}  // namespace
}  // namespace vog
