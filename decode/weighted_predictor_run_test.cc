// SPDX-License-Identifier: BSD-3-Clause
// The run-terms kernel on every compiled target against its scalar version,
// on 8-bit, 16-bit and extreme 32-bit rows, every run length, and a few
// entries worked out by hand.
#include "decode/weighted_predictor_run.h"

#include <gtest/gtest.h>
#include <hwy/highway.h>
#include <hwy/targets.h>
#include <string.h>

#include <limits>
#include <random>
#include <vector>

#include "testing/random_predictor_samples.h"

namespace vog {
namespace {

// Entries [0, count) of both fills must agree; entries past count stay as
// the marker left in them.
void ExpectSameTerms(const WeightedRunTerms& a, const WeightedRunTerms& b, size_t count) {
  for (size_t i = 0; i < kWeightedRunLength; ++i) {
    SCOPED_TRACE(::testing::Message() << "entry " << i << " of " << count);
    ASSERT_EQ(a.n[i], b.n[i]);
    ASSERT_EQ(a.ne_minus_n[i], b.ne_minus_n[i]);
    ASSERT_EQ(a.true_n_ne[i], b.true_n_ne[i]);
    ASSERT_EQ(a.true_n_nw[i], b.true_n_nw[i]);
    ASSERT_EQ(a.p3[i], b.p3[i]);
    ASSERT_EQ(a.lo[i], b.lo[i]);
    ASSERT_EQ(a.hi[i], b.hi[i]);
    ASSERT_EQ(a.true_n[i], b.true_n[i]);
    ASSERT_EQ(a.true_n_xor_nw[i], b.true_n_xor_nw[i]);
    ASSERT_EQ(a.largest[i], b.largest[i]);
    ASSERT_EQ(a.largest_magnitude[i], b.largest_magnitude[i]);
    ASSERT_EQ(a.nw_minus_n[i], b.nw_minus_n[i]);
    ASSERT_EQ(a.n_minus_ne[i], b.n_minus_ne[i]);
  }
}

TEST(WeightedRunTermsTest, EveryTargetMatchesScalar) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    std::mt19937 rng(12);
    for (int kind = 0; kind < 3; ++kind) {
      for (size_t count = 1; count <= kWeightedRunLength; ++count) {
        // Exactly the entries the kernel may read: index -1 to count.
        std::vector<int32_t> above(count + 2), true_above(count + 2);
        for (int32_t& v : above) v = testing::RandomPredictorSample(&rng, kind);
        // True errors are any 32-bit value whatever the samples.
        for (int32_t& v : true_above) v = testing::RandomPredictorSample(&rng, kind == 0 ? 1 : 2);
        WeightedRunTerms expected, got;
        memset(&expected, 0x88, sizeof(expected));
        memset(&got, 0x88, sizeof(got));
        FillWeightedRunTermsScalar(above.data() + 1, true_above.data() + 1, count, &expected);
        FillWeightedRunTerms(above.data() + 1, true_above.data() + 1, count, &got);
        ExpectSameTerms(expected, got, count);
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// Two entries worked out from the definitions, through the scalar version
// and every target.
TEST(WeightedRunTermsTest, EntriesByHand) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // Samples N at indices -1..2 (NW, N, NE of entries 0 and 1).
  const int32_t above[] = {5, 10, -3, 7};
  // True errors at indices -1..2. Entry 0: teNW = -6, teN = 6, teNE = -1
  // (N and NW tie on magnitude: N, the earlier, is the largest). Entry 1:
  // teNW = 6, teN = -1, teNE = INT32_MIN (magnitude 2^31).
  const int32_t true_above[] = {-6, 6, -1, kMin};
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (bool scalar : {true, false}) {
      WeightedRunTerms t;
      if (scalar) {
        FillWeightedRunTermsScalar(above + 1, true_above + 1, 2, &t);
      } else {
        FillWeightedRunTerms(above + 1, true_above + 1, 2, &t);
      }
      EXPECT_EQ(t.n[0], 80);
      EXPECT_EQ(t.ne_minus_n[0], -104);  // 8 × (-3 - 10)
      EXPECT_EQ(t.true_n_ne[0], 5);
      EXPECT_EQ(t.true_n_nw[0], 0);
      EXPECT_EQ(t.p3[0], 81);  // 80 - ((7 × -1) >> 5) = 80 - (-1)
      EXPECT_EQ(t.lo[0], -24);
      EXPECT_EQ(t.hi[0], 80);
      EXPECT_EQ(t.true_n[0], 6);
      EXPECT_EQ(t.true_n_xor_nw[0], -4);  // 0b110 ^ ...11010
      EXPECT_EQ(t.largest[0], 6);
      EXPECT_EQ(t.largest_magnitude[0], 6u);
      EXPECT_EQ(t.nw_minus_n[0], -5);
      EXPECT_EQ(t.n_minus_ne[0], 13);
      EXPECT_EQ(t.n[1], -24);
      // -1 + INT32_MIN, exact in 64 bits.
      EXPECT_EQ(t.true_n_ne[1], -2147483649LL);
      // 7 × (6 - 1 - 2^31) = -15032385501, floor(/ 32) = -469762047.
      EXPECT_EQ(t.p3[1], -24 + 469762047LL);
      EXPECT_EQ(t.lo[1], -24);
      EXPECT_EQ(t.hi[1], 56);
      EXPECT_EQ(t.largest[1], kMin);
      EXPECT_EQ(t.largest_magnitude[1], uint32_t{1} << 31);
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
}  // namespace vog
