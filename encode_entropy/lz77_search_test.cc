// SPDX-License-Identifier: BSD-3-Clause
// LZ77 searches: the shapes of the streams they produce.
#include "encode_entropy/lz77_search.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vog {
namespace {

// Expands an LZ77 stream back into values (distance symbols without
// special distances, or with the multiplier's special distances).
std::vector<uint32_t> Expand(const TokenStream& stream, size_t n, size_t min_length,
                             const Lz77MatchFinder* finder_for_symbols) {
  // Decodes into one growing vector, so that a copy can read everything before it, including
  // values from earlier copies.
  std::vector<uint32_t> values;
  for (size_t i = 0; i < stream.size(); ++i) {
    const Token& t = stream[i];
    if (!t.is_lz77_length()) {
      EXPECT_LT(t.context(), n);
      values.push_back(t.value);
      continue;
    }
    EXPECT_LT(i + 1, stream.size());
    const Token& d = stream[++i];
    EXPECT_EQ(d.context(), n);
    // Without special distances the symbol is the distance less one.
    size_t distance = d.value + 1;
    if (finder_for_symbols != nullptr) {
      // Inverts DistanceSymbol by trying each distance that reaches back into the values decoded
      // so far, nearest first.
      for (size_t cand = 1; cand <= values.size(); ++cand) {
        if (finder_for_symbols->DistanceSymbol(cand) == d.value) {
          distance = cand;
          break;
        }
      }
    }
    const size_t length = t.value + min_length;
    EXPECT_GE(length, min_length);
    // Copies value by value because a copy may be longer than its distance and then reads what it
    // has just written: distance 1 and length 499 repeat one value 499 times.
    for (size_t k = 0; k < length; ++k) values.push_back(values[values.size() - distance]);
  }
  return values;
}

// Contexts and the length flag are dropped, so this only suits streams of plain literals.
std::vector<uint32_t> ValuesOf(const TokenStream& s) {
  std::vector<uint32_t> v;
  for (const Token& t : s) v.push_back(t.value);
  return v;
}

TEST(Lz77SearchTest, RepeatedValueIsOneLiteralAndOneCopy) {
  std::vector<TokenStream> streams(1);
  // Costly literals: the repeated value is rare in its context otherwise.
  for (uint32_t i = 0; i < 40; ++i) streams[0].emplace_back(0, i * 3);
  // The only value in context 1, so its symbol costs nothing and the saving comes from the raw
  // bits of the literals alone.
  for (uint32_t i = 0; i < 500; ++i) streams[0].emplace_back(1, 77);
  EntropyEncodingOptions options;
  Lz77Parameters lz77;
  std::vector<TokenStream> out;
  ApplyRunLengthLz77(options, 2, streams, &lz77, &out);
  ASSERT_TRUE(lz77.enabled);
  // 40 distinct literals, the first 77, then one copy of 499: length token
  // value 499 - 3 and distance symbol 0 (distance 1).
  ASSERT_EQ(out[0].size(), 43u);
  EXPECT_TRUE(out[0][41].is_lz77_length());
  EXPECT_EQ(out[0][41].value, 496u);
  EXPECT_EQ(out[0][42].value, 0u);
  EXPECT_EQ(out[0][42].context(), 2u);
  EXPECT_EQ(Expand(out[0], 2, 3, nullptr), ValuesOf(streams[0]));
  // A short run does not pay for itself: saving must exceed 0.2 x tokens + 16.
  std::vector<TokenStream> short_run(1);
  // Ten tokens set the bar at 0.2 x 10 + 16 = 18 bits.
  for (uint32_t i = 0; i < 10; ++i) short_run[0].emplace_back(0, 5);
  Lz77Parameters lz77_short;
  ApplyRunLengthLz77(options, 1, short_run, &lz77_short, &out);
  EXPECT_FALSE(lz77_short.enabled);
}

TEST(Lz77SearchTest, WidthGivesTheRowAboveItsSpecialDistance) {
  Lz77MatchFinder finder;
  // Nothing is inserted: DistanceSymbol only needs the multiplier given to Init.
  std::vector<uint32_t> values(64, 0);
  finder.Init(values.data(), values.size(), 3, values.size(), 16);
  EXPECT_EQ(finder.DistanceSymbol(16), 0u);  // (0, 1): one row up
  EXPECT_EQ(finder.DistanceSymbol(1), 1u);   // (1, 0)
  // A distance without a special symbol is shifted past the 120 special ones: 120 + 1000 - 1 =
  // 1119.
  EXPECT_EQ(finder.DistanceSymbol(1000), 120u + 999);
  Lz77MatchFinder plain;
  plain.Init(values.data(), values.size(), 3, values.size(), 0);
  EXPECT_EQ(plain.DistanceSymbol(16), 15u);
  // Run-length copies use symbol 1 with a width, 0 without.
  std::vector<TokenStream> streams(1);
  for (uint32_t i = 0; i < 30; ++i) streams[0].emplace_back(0, i);
  // The run reaches the end of the stream, so the last output token is the distance symbol of its
  // copy.
  for (uint32_t i = 0; i < 300; ++i) streams[0].emplace_back(0, 1000);
  EntropyEncodingOptions options;
  options.image_widths = {16};
  Lz77Parameters lz77;
  std::vector<TokenStream> out;
  ApplyRunLengthLz77(options, 1, streams, &lz77, &out);
  ASSERT_TRUE(lz77.enabled);
  EXPECT_EQ(out[0].back().value, 1u);
}

// Checks that both match searches lose nothing: their output is shorter than the input and decodes
// to the same values, with and without an image width.
TEST(Lz77SearchTest, MatchSearchesExpandToTheirInput) {
  std::mt19937 rng(31);
  for (int method = 2; method <= 3; ++method) {
    for (size_t width : {size_t{0}, size_t{24}}) {
      SCOPED_TRACE(::testing::Message() << "method " << method << " width " << width);
      std::vector<TokenStream> streams(2);
      for (TokenStream& s : streams) {
        for (size_t i = 0; i < 3000; ++i) {
          // From position 24 on, about five in six values repeat the one 24 back, which is one row
          // up at width 24. The others are zeros in the first 40 of every 500 positions and random
          // below 300 elsewhere.
          const uint32_t v = i >= 24 && rng() % 6 != 0 ? s[i - 24].value
                             : i % 500 < 40 ? 0 : rng() % 300;
          s.emplace_back(static_cast<uint32_t>(i % 3), v);
        }
      }
      EntropyEncodingOptions options;
      options.image_widths = {width, width};
      Lz77Parameters lz77;
      std::vector<TokenStream> out;
      if (method == 2) {
        ParseLz77ByCost(options, 3, streams, &lz77, &out);
      } else {
        ApplyOptimalLz77(options, 3, streams, &lz77, &out);
      }
      ASSERT_TRUE(lz77.enabled);
      for (size_t s = 0; s < streams.size(); ++s) {
        std::vector<uint32_t> values = ValuesOf(streams[s]);
        // Serves only to turn symbols back into distances, so it needs the same width as the
        // search but no insertions.
        Lz77MatchFinder finder;
        finder.Init(values.data(), values.size(), 3, values.size(), width);
        EXPECT_LT(out[s].size(), streams[s].size());
        EXPECT_EQ(Expand(out[s], 3, 3, width != 0 ? &finder : nullptr), values);
      }
    }
  }
}

TEST(Lz77SearchTest, OptimalParseNeverRunsWhenGreedyDoesNotPay) {
  std::mt19937 rng(32);
  std::vector<TokenStream> streams(1);
  // Independent values out of 1000 rarely repeat three in a row, so the greedy parse saves too
  // little to enable LZ77.
  for (int i = 0; i < 1000; ++i) streams[0].emplace_back(0, rng() % 1000);
  EntropyEncodingOptions options;
  Lz77Parameters lz77;
  std::vector<TokenStream> out;
  ApplyOptimalLz77(options, 1, streams, &lz77, &out);
  EXPECT_FALSE(lz77.enabled);
  // The early return comes before the output is assigned, so it does not even hold an empty stream
  // per input.
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace vog
