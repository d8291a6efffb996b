// SPDX-License-Identifier: BSD-3-Clause
// Predictors, properties and the weighted predictor: edge rules, the hand
// examples, extreme samples, and reference properties.
#include "decode/predictors.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "testing/counting_memory_manager.h"
#include "testing/modular_test_image.h"

namespace vog {
namespace {

using testing::Heap;

TEST(PredictorTest, HandExamples) {
  struct Case {
    const char* why;
    Neighbourhood nb;  // n, w, nw, ne, nn, ww, nee
    uint32_t predictor;
    int64_t expected;
  };
  const Case cases[] = {
      {"all zero neighbours, predictor 13: 8 / 16", {0, 0, 0, 0, 0, 0, 0}, 13, 0},
      // 6N - 2NN + 7W + WW + NEE + 3NE = -9: (-9 + 8) / 16 truncates to 0.
      {"predictor 13 truncates toward zero", {0, -1, 0, 0, 0, -2, 0}, 13, 0},
      // Sum -25: (-25 + 8) / 16 = -17 / 16 = -1.
      {"predictor 13 negative", {0, -3, 0, 0, 0, -4, 0}, 13, -1},
      {"average of negatives truncates", {0, -3, 0, 0, 0, 0, 0}, 3, -1},
      {"average W NW", {0, -3, 0, 0, 0, 0, 0}, 10, -1},
      {"average N NW", {-5, 0, 2, 0, 0, 0, 0}, 11, -1},
      {"average N NE", {-5, 0, 0, 2, 0, 0, 0}, 12, -1},
      {"select takes W when N is closer to NW", {10, 3, 9, 0, 0, 0, 0}, 4, 3},
      {"select takes N otherwise", {10, 3, 4, 0, 0, 0, 0}, 4, 10},
      {"gradient clamps above", {10, 3, 1, 0, 0, 0, 0}, 5, 10},
      {"gradient clamps below", {10, 3, 12, 0, 0, 0, 0}, 5, 3},
      {"gradient inside", {10, 3, 5, 0, 0, 0, 0}, 5, 8},
      {"zero", {1, 2, 3, 4, 5, 6, 7}, 0, 0},
      {"W", {1, 2, 3, 4, 5, 6, 7}, 1, 2},
      {"N", {1, 2, 3, 4, 5, 6, 7}, 2, 1},
      {"NE", {1, 2, 3, 4, 5, 6, 7}, 7, 4},
      {"NW", {1, 2, 3, 4, 5, 6, 7}, 8, 3},
      {"WW", {1, 2, 3, 4, 5, 6, 7}, 9, 6},
  };
  for (const Case& c : cases) EXPECT_EQ(PredictFromNeighbourhood(c.nb, c.predictor), c.expected) << c.why;
}

TEST(PredictorTest, EdgeRules) {
  // A 3 × 3 channel with distinct samples; stride 3.
  const int32_t s[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case {
    size_t x, y;
    Neighbourhood expected;  // n, w, nw, ne, nn, ww, nee
  };
  const Case cases[] = {
      {0, 0, {0, 0, 0, 0, 0, 0, 0}},
      {1, 0, {1, 1, 1, 1, 1, 1, 1}},  // N, NW, NE fall back to W on the first row.
      {0, 1, {1, 1, 1, 2, 1, 1, 3}},  // W = N = NW = WW at x = 0.
      {2, 1, {3, 5, 2, 3, 3, 4, 3}},  // NE and NEE fall back at the right edge.
      {1, 2, {5, 7, 4, 6, 2, 7, 6}},
  };
  for (const Case& c : cases) {
    const Neighbourhood nb = GetNeighbourhood(s + c.y * 3 + c.x, 3, c.x, c.y, 3);
    EXPECT_EQ(nb.n, c.expected.n) << c.x << "," << c.y;
    EXPECT_EQ(nb.w, c.expected.w) << c.x << "," << c.y;
    EXPECT_EQ(nb.nw, c.expected.nw) << c.x << "," << c.y;
    EXPECT_EQ(nb.ne, c.expected.ne) << c.x << "," << c.y;
    EXPECT_EQ(nb.nn, c.expected.nn) << c.x << "," << c.y;
    EXPECT_EQ(nb.ww, c.expected.ww) << c.x << "," << c.y;
    EXPECT_EQ(nb.nee, c.expected.nee) << c.x << "," << c.y;
  }
}

// The clamped gradient against its definition, written out with the
// branches on NW: every small triple, and triples of the extremes.
TEST(PredictorTest, ClampedGradientFollowsItsDefinition) {
  auto definition = [](int32_t n, int32_t w, int32_t nw) -> int32_t {
    const int32_t lo = n < w ? n : w;
    const int32_t hi = n < w ? w : n;
    if (nw > hi) return lo;
    if (nw < lo) return hi;
    return static_cast<int32_t>(int64_t{n} + w - nw);
  };
  std::vector<int32_t> values;
  for (int32_t v = -5; v <= 5; ++v) values.push_back(v);
  for (int32_t v : {INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX}) values.push_back(v);
  for (int32_t n : values) {
    for (int32_t w : values) {
      for (int32_t nw : values) {
        ASSERT_EQ(ClampedGradient(n, w, nw), definition(n, w, nw)) << n << " " << w << " " << nw;
      }
    }
  }
}

TEST(PredictorTest, ExtremeSamplesStayDefined) {
  // Gradients and absolute values of INT32 extremes (UBSan watches this).
  EXPECT_EQ(ClampedGradient(INT32_MAX, INT32_MAX, INT32_MIN), INT32_MAX);
  EXPECT_EQ(ClampedGradient(INT32_MIN, INT32_MAX, 0), -1);
  EXPECT_EQ(ClampedGradient(INT32_MIN, INT32_MIN, INT32_MAX), INT32_MIN);
  EXPECT_EQ(WrapAbs(INT32_MIN), INT32_MIN);
  EXPECT_EQ(ReconstructSample(INT32_MAX, 0x80000000u, INT32_MIN), INT32_MAX);
  const Neighbourhood extreme = {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX,
                                 INT32_MIN, INT32_MAX, INT32_MIN};
  for (uint32_t p = 0; p < 14; ++p) (void)PredictFromNeighbourhood(extreme, p);
  // The weighted predictor over rows of alternating extremes: sums of
  // errors wrap in 32 bits and the final product in 64.
  WeightedPredictorState wp;
  const size_t w = 7, h = 6;
  ASSERT_TRUE(wp.Init(Heap(), WeightedPredictorHeader(), w).ok());
  std::vector<int32_t> plane(w * h);
  std::mt19937 rng(1);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      int32_t* pos = &plane[y * w + x];
      int32_t max_error;
      wp.Predict(x, y, w, GetNeighbourhood(pos, w, x, y, w), &max_error);
      *pos = (rng() & 1) ? INT32_MAX : INT32_MIN;
      wp.UpdateErrors(*pos, x, y, w);
    }
  }
}

TEST(WeightedPredictorTest, ErrorRowsComeFromTheManager) {
  // Rows grow with the image width, so they are the caller's memory; a
  // refused allocation is a failure, not an exception.
  testing::CountingMemoryManager counting;
  counting.FailFromAllocation(0);
  WeightedPredictorState refused;
  EXPECT_EQ(refused.Init(counting.manager(), WeightedPredictorHeader(), 1000), STATUS_ERROR);
  counting.FailFromAllocation(-1);
  {
    WeightedPredictorState wp;
    ASSERT_TRUE(wp.Init(counting.manager(), WeightedPredictorHeader(), 1000).ok());
    EXPECT_EQ(counting.num_live(), 1u);
    EXPECT_GE(counting.live_bytes(), 5 * (2 * 1000 + 4) * sizeof(uint32_t));
  }
  EXPECT_EQ(counting.num_live(), 0u);
}

TEST(WeightedPredictorTest, FirstSamplePredictsZero) {
  WeightedPredictorState wp;
  ASSERT_TRUE(wp.Init(Heap(), WeightedPredictorHeader(), 4).ok());
  int32_t max_error = 99;
  const Neighbourhood zero = {0, 0, 0, 0, 0, 0, 0};
  // Weights 13·2^24 + 4 and 12·2^24 + 4 shift down to 6 each; the sum 11
  // times 2^24 / 24 is below 2^24, so the prediction is 0.
  EXPECT_EQ(wp.Predict(0, 0, 4, zero, &max_error), 0);
  EXPECT_EQ(max_error, 0);
}

TEST(WeightedPredictorTest, ConstantChannelIsPredictedExactly) {
  // After the first row, a constant channel of 100 is predicted as 800
  // eighths: every sub-prediction is 800 once the errors are 0.
  WeightedPredictorState wp;
  const size_t w = 5, h = 4;
  ASSERT_TRUE(wp.Init(Heap(), WeightedPredictorHeader(), w).ok());
  std::vector<int32_t> plane(w * h, 100);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      int32_t max_error;
      const int64_t p = wp.Predict(x, y, w, GetNeighbourhood(&plane[y * w + x], w, x, y, w), &max_error);
      if (y >= 2) {
        EXPECT_EQ(p, 800) << x << "," << y;
      }
      wp.UpdateErrors(100, x, y, w);
    }
  }
}

TEST(ReferencePropertiesTest, SameGeometryChannelsOnly) {
  auto made = ModularImage::Construct(Heap(), 3, 2, 8, 4);
  ASSERT_TRUE(made.ok());
  ModularImage image = std::move(made).value();
  image.channels[1].hshift = 1;  // Same size, other shift: skipped.
  for (size_t c = 0; c < 4; ++c) {
    for (size_t y = 0; y < 2; ++y) {
      for (size_t x = 0; x < 3; ++x) image.channels[c].Row(y)[x] = static_cast<int32_t>(10 * c + 3 * y + x) - 20;
    }
  }
  // Channel 3 with 12 slots: channels 2 and 0 match, the third group stays 0.
  std::vector<int32_t> out(3 * 12, 77);
  PrecomputeReferenceProperties(image, 3, 1, 12, out.data());
  // Row 1, x = 1 of channel 2: v = 20 + 3 + 1 - 20 = 4; left 3, top 1,
  // topleft 0: gradient 3 + 1 - 0 = 4 lies in [1, 3]? No: clamp to 3.
  const int32_t* slots = &out[1 * 12];
  EXPECT_EQ(slots[0], 4);
  EXPECT_EQ(slots[1], 4);
  EXPECT_EQ(slots[2], 1);
  EXPECT_EQ(slots[3], 1);
  // Channel 0 at the same place: v = -16, left -17, top -19, topleft -20:
  // gradient -17 - 19 + 20 = -16, within [-19, -17]? No: clamp to -17.
  EXPECT_EQ(slots[4], 16);
  EXPECT_EQ(slots[5], -16);
  EXPECT_EQ(slots[6], 1);
  EXPECT_EQ(slots[7], 1);
  for (size_t i = 8; i < 12; ++i) EXPECT_EQ(slots[i], 0);
  // x = 0 of row 0: left 0, top = topleft = left.
  PrecomputeReferenceProperties(image, 3, 0, 12, out.data());
  EXPECT_EQ(out[1], 0);   // Channel 2 at (0, 0): 20 - 20 = 0.
  EXPECT_EQ(out[5], -20);  // Channel 0 at (0, 0).
  EXPECT_EQ(out[7], -20);  // Gradient of all-zero neighbours is 0.
}

TEST(ModularImageTest, ConstructCloneAndEmpty) {
  const ModularImage empty = ModularImage::ConstructEmpty(Heap());
  EXPECT_TRUE(empty.channels.empty());
  EXPECT_EQ(empty.w, 0u);
  EXPECT_EQ(empty.bitdepth, 8);
  auto made = ModularImage::Construct(Heap(), 5, 3, 10, 2);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.value().channels.size(), 2u);
  // A channel not yet shrunk to its size cannot be cloned.
  made.value().channels[1].w = 2;
  EXPECT_FALSE(made.value().Clone().ok());
  ASSERT_TRUE(ShrinkModularChannel(Heap(), &made.value().channels[1]).ok());
  EXPECT_TRUE(made.value().Clone().ok());
}

}  // namespace
}  // namespace vog
