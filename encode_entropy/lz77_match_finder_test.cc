// SPDX-License-Identifier: BSD-3-Clause
// The match finder's sorted chains against its linked chains: the same
// candidates, matches and longest match at every position.
#include "encode_entropy/lz77_match_finder.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace vog {
namespace {

// Values of several shapes: long and short runs of zeros (the zero-run
// chains), small alphabets (chains that run the full number of steps), wide
// values (hash collisions) and repeated rows.
std::vector<uint32_t> RandomValues(std::mt19937* rng, size_t n, int shape) {
  std::vector<uint32_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    switch (shape) {
      case 0:
        v[i] = (i / 700) % 2 == 0 ? 0 : (*rng)() % 3;
        break;
      case 1:
        v[i] = (*rng)() % 3 == 0 ? (*rng)() % 4 : 0;
        break;
      case 2:
        v[i] = (*rng)() % 2;
        break;
      case 3:
        v[i] = (*rng)() >> ((*rng)() % 32);
        break;
      default:
        v[i] = i >= 37 && (*rng)() % 9 != 0 ? v[i - 37] : (*rng)() % 300;
        break;
    }
  }
  return v;
}

struct Query {
  size_t length;
  uint32_t symbol;
  std::vector<std::pair<size_t, uint32_t>> matches;
  bool operator==(const Query& o) const {
    return length == o.length && symbol == o.symbol && matches == o.matches;
  }
};

// Inserts the positions of `order` one by one and queries each right after
// its insertion.
std::vector<Query> QueryAll(const std::vector<uint32_t>& values, const std::vector<size_t>& order,
                       size_t min_length, size_t max_length, size_t multiplier, bool linked) {
  Lz77MatchFinder finder;
  if (linked) finder.UseLinkedChainsForTest();
  finder.Init(values.data(), values.size(), min_length, max_length, multiplier);
  std::vector<Query> queries;
  for (size_t p : order) {
    finder.Insert(p);
    Query q;
    finder.FindLongest(p, &q.length, &q.symbol);
    finder.ForEachMatch(p, [&](size_t length, uint32_t symbol) {
      q.matches.emplace_back(length, symbol);
    });
    queries.push_back(std::move(q));
  }
  return queries;
}

TEST(Lz77MatchFinderTest, SortedChainsFindWhatLinkedChainsFind) {
  std::mt19937 rng(5);
  for (int shape = 0; shape < 5; ++shape) {
    for (size_t multiplier : {size_t{0}, size_t{37}}) {
      for (size_t min_length : {size_t{1}, size_t{3}}) {
        SCOPED_TRACE(::testing::Message() << "shape " << shape << " multiplier " << multiplier
                                          << " min length " << min_length);
        const std::vector<uint32_t> values = RandomValues(&rng, 3000, shape);
        std::vector<size_t> order(values.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        const size_t max_length = shape == 4 ? 20 : values.size();
        const std::vector<Query> sorted =
            QueryAll(values, order, min_length, max_length, multiplier, false);
        const std::vector<Query> linked =
            QueryAll(values, order, min_length, max_length, multiplier, true);
        ASSERT_EQ(sorted.size(), linked.size());
        for (size_t i = 0; i < sorted.size(); ++i) ASSERT_TRUE(sorted[i] == linked[i]) << i;
      }
    }
  }
}

TEST(Lz77MatchFinderTest, InsertionOutOfOrderKeepsTheResults) {
  // Positions 0..999 in order, then 1500, then the rest: the finder leaves
  // its sorted form on the first out-of-order insertion.
  std::mt19937 rng(6);
  const std::vector<uint32_t> values = RandomValues(&rng, 3000, 1);
  std::vector<size_t> order;
  for (size_t i = 0; i < 1000; ++i) order.push_back(i);
  order.push_back(1500);
  for (size_t i = 1000; i < values.size(); ++i) {
    if (i != 1500) order.push_back(i);
  }
  const std::vector<Query> switched = QueryAll(values, order, 3, values.size(), 0, false);
  const std::vector<Query> linked = QueryAll(values, order, 3, values.size(), 0, true);
  for (size_t i = 0; i < switched.size(); ++i) ASSERT_TRUE(switched[i] == linked[i]) << i;
}

TEST(Lz77MatchFinderTest, PositionsNotYetInsertedHaveNoMatches) {
  const std::vector<uint32_t> values(100, 7);
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked);
    Lz77MatchFinder finder;
    if (linked) finder.UseLinkedChainsForTest();
    finder.Init(values.data(), values.size(), 3, values.size(), 0);
    for (size_t p = 0; p < 50; ++p) finder.Insert(p);
    size_t length = 0;
    uint32_t symbol = 9;
    finder.FindLongest(60, &length, &symbol);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(symbol, 0u);
    // An inserted position of a constant stream copies from one back.
    finder.FindLongest(49, &length, &symbol);
    EXPECT_EQ(length, 51u);
    EXPECT_EQ(symbol, 0u);
  }
}

}  // namespace
}  // namespace vog
