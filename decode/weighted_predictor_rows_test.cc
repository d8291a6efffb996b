// SPDX-License-Identifier: BSD-3-Clause
// The row form of the weighted predictor against WeightedPredictorState:
// predictions, the largest-error property and the error rows agree on
// random headers, widths and samples, extreme ones included.
#include "decode/weighted_predictor_rows.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decode/predictors.h"
#include "testing/modular_test_image.h"
#include "testing/random_predictor_samples.h"

namespace vog {
namespace {

WeightedPredictorHeader RandomHeader(std::mt19937* rng) {
  WeightedPredictorHeader header;
  header.all_default = false;
  header.p1 = (*rng)() % 32;
  header.p2 = (*rng)() % 32;
  header.p3a = (*rng)() % 32;
  header.p3b = (*rng)() % 32;
  header.p3c = (*rng)() % 32;
  header.p3d = (*rng)() % 32;
  header.p3e = (*rng)() % 32;
  for (uint32_t& w : header.w) w = (*rng)() % 16;
  return header;
}


// Runs the row form (with the default parameters as constants when
// kDefault) and WeightedPredictorState side by side over a w x h plane.
// With `runs` (default parameters only), the interior samples of rows from
// 2 on go through prepared runs of random lengths (seeded by `seed`), mixed
// with single samples.
template <bool kDefault>
void ExpectRowsMatchTheState(const WeightedPredictorHeader& header,
                             const std::vector<int32_t>& plane, size_t w, size_t h,
                             bool runs = false, uint32_t seed = 0) {
  WeightedPredictorState state;
  WeightedPredictorRows rows;
  ASSERT_TRUE(state.Init(testing::Heap(), header, w).ok());
  ASSERT_TRUE(rows.Init(testing::Heap(), header, w).ok());
  std::mt19937 rng(seed);
  constexpr size_t kRun = WeightedPredictorRows::kRunLength;
  for (size_t y = 0; y < h; ++y) {
    rows.StartRow(y);
    // The prepared run covers [run_begin, run_end).
    size_t run_begin = 0, run_end = 0;
    for (size_t x = 0; x < w; ++x) {
      SCOPED_TRACE(::testing::Message() << "at " << x << "," << y);
      const int32_t* pos = &plane[y * w + x];
      const Neighbourhood nb = GetNeighbourhood(pos, static_cast<intptr_t>(w), x, y, w);
      int32_t expected_error = 0, error = 0;
      const int64_t expected = state.Predict(x, y, w, nb, &expected_error);
      const bool interior = x > 0 && x + 1 < w;
      if (kDefault && runs && interior && y >= 2 && x >= run_end && rng() % 4 != 0) {
        // A run from here of 1 .. kRun samples (the longest often), within
        // the interior.
        const size_t longest = std::min(kRun, w - 1 - x);
        run_begin = x;
        run_end = x + (rng() % 2 ? longest : 1 + rng() % longest);
        rows.PrepareRun(&plane[(y - 1) * w], run_begin, run_end - run_begin);
      }
      int64_t got;
      if (x >= run_begin && x < run_end) {
        got = rows.PredictInRun(x, x - run_begin, nb.w, &error);
      } else {
        got = interior ? rows.Predict<true, kDefault>(x, nb.n, nb.w, nb.ne, nb.nw, nb.nn, &error)
                       : rows.Predict<false, kDefault>(x, nb.n, nb.w, nb.ne, nb.nw, nb.nn, &error);
      }
      ASSERT_EQ(got, expected);
      ASSERT_EQ(error, expected_error);
      state.UpdateErrors(*pos, x, y, w);
      rows.Update(*pos, x);
    }
  }
}

TEST(WeightedPredictorRowsTest, MatchesTheStateOnRandomChannels) {
  std::mt19937 rng(31);
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    const size_t w = 1 + rng() % 20, h = 1 + rng() % 6;
    const int kind = trial % 3;
    const WeightedPredictorHeader header = trial == 0 ? WeightedPredictorHeader() : RandomHeader(&rng);
    std::vector<int32_t> plane(w * h);
    for (int32_t& v : plane) v = testing::RandomPredictorSample(&rng, kind);
    ExpectRowsMatchTheState<false>(header, plane, w, h);
  }
}

// The form with the default parameters as constants, on 8-bit, 16-bit and
// extreme samples: error sums below and above the weight tables' range.
TEST(WeightedPredictorRowsTest, DefaultParameterFormMatchesTheState) {
  const WeightedPredictorHeader header;
  ASSERT_TRUE(WeightedPredictorRows::HasDefaultParameters(header));
  std::mt19937 rng(5);
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    const size_t w = 1 + rng() % 40, h = 1 + rng() % 8;
    std::vector<int32_t> plane(w * h);
    for (int32_t& v : plane) v = testing::RandomPredictorSample(&rng, trial % 3);
    ExpectRowsMatchTheState<true>(header, plane, w, h);
  }
}

// Each table entry is the weight computed from the division table, and a
// parameter that differs from its default leaves the default form.
TEST(WeightedPredictorRowsTest, WeightTablesAndDefaultTest) {
  const uint32_t* division = WeightedPredictorDivisionTable();
  for (uint32_t scale = 0; scale < wp_internal::kNumWeightScales; ++scale) {
    for (uint32_t s = 0; s < wp_internal::kWeightTableSize; ++s) {
      uint32_t shift = 0;
      while ((uint64_t{s} + 1) >> (shift + 6) != 0) ++shift;
      ASSERT_EQ(wp_internal::kWeightTables.entries[scale][s],
                ((scale * division[s >> shift]) >> shift) + 4)
          << scale << " " << s;
    }
  }
  uint32_t WeightedPredictorHeader::*fields[] = {
      &WeightedPredictorHeader::p1,  &WeightedPredictorHeader::p2,  &WeightedPredictorHeader::p3a,
      &WeightedPredictorHeader::p3b, &WeightedPredictorHeader::p3c, &WeightedPredictorHeader::p3d,
      &WeightedPredictorHeader::p3e};
  for (auto field : fields) {
    WeightedPredictorHeader header;
    header.*field += 1;
    EXPECT_FALSE(WeightedPredictorRows::HasDefaultParameters(header));
  }
  for (size_t i = 0; i < 4; ++i) {
    WeightedPredictorHeader header;
    header.w[i] ^= 1;
    EXPECT_FALSE(WeightedPredictorRows::HasDefaultParameters(header));
  }
}

// Interior runs against the state on rows long enough for several runs, on
// 8-bit, 16-bit and extreme 32-bit samples (true errors and sums that
// overflow their natural ranges).
TEST(WeightedPredictorRowsTest, PreparedRunsMatchTheState) {
  std::mt19937 rng(77);
  for (int trial = 0; trial < 36; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    const size_t w = 3 + rng() % (3 * WeightedPredictorRows::kRunLength), h = 3 + rng() % 5;
    std::vector<int32_t> plane(w * h);
    for (int32_t& v : plane) v = testing::RandomPredictorSample(&rng, trial % 3);
    ExpectRowsMatchTheState<true>(WeightedPredictorHeader(), plane, w, h, true, rng());
  }
}

TEST(WeightedPredictorRowsTest, RefusesAnEmptyRow) {
  WeightedPredictorRows rows;
  EXPECT_FALSE(rows.Init(testing::Heap(), WeightedPredictorHeader(), 0).ok());
}

TEST(WeightedPredictorRowsTest, RefusesAScaleBeyondFourBits) {
  WeightedPredictorHeader header;
  header.w[3] = 16;
  WeightedPredictorRows rows;
  EXPECT_FALSE(rows.Init(testing::Heap(), header, 4).ok());
}

}  // namespace
}  // namespace vog
