// SPDX-License-Identifier: BSD-3-Clause
// Clamped-gradient residuals on every SIMD target against the scalar twin.
#include "fast_lossless/fast_lossless_residuals.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <random>
#include <vector>

namespace vog {
namespace {

// Rows of `n` samples at `offset` in their buffers, drawn within `range` of
// 0 (the encoder's YCoCg samples of 16-bit input reach 2^17), with runs of
// equal neighbours so that zero residuals and every clamping case occur.
void ExpectTargetsMatchScalar(size_t n, size_t offset, int32_t range, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> sample(-range, range);
  std::vector<int32_t> buffers[4];
  for (std::vector<int32_t>& b : buffers) {
    b.resize(offset + n);
    for (int32_t& v : b) v = rng() % 4 == 0 ? 7 : sample(rng);
  }
  const int32_t* row = buffers[0].data() + offset;
  const int32_t* left = buffers[1].data() + offset;
  const int32_t* top = buffers[2].data() + offset;
  const int32_t* top_left = buffers[3].data() + offset;
  std::vector<uint32_t> expected(n + 1, 0x88888888u), actual(n + 1, 0x88888888u);
  FastLosslessResidualsScalar(row, left, top, top_left, n, expected.data());
  FastLosslessResiduals(row, left, top, top_left, n, actual.data());
  EXPECT_EQ(expected, actual) << n << " samples at " << offset;
  // Nothing past n is written.
  EXPECT_EQ(actual[n], 0x88888888u);
}

TEST(FastLosslessResidualsTest, EveryTargetMatchesScalar) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (size_t n : {1, 3, 8, 15, 16, 17, 33, 256, 513}) {
      for (size_t offset : {0, 1, 5}) {
        ExpectTargetsMatchScalar(n, offset, 255, static_cast<uint32_t>(n + offset));
        ExpectTargetsMatchScalar(n, offset, (1 << 18) - 1, static_cast<uint32_t>(n * 7 + offset));
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// Hand-worked cases: the prediction is the median of left, top and
// left + top - top_left, and residuals 0, -1, 1, -2 fold to 0, 1, 2, 3.
TEST(FastLosslessResidualsTest, ClampsTheGradientAndFoldsTheSign) {
  struct Case {
    int32_t row, left, top, top_left;
    uint32_t packed;
  };
  constexpr Case kCases[] = {
      {10, 10, 10, 10, 0},  // flat: gradient 10, residual 0
      {9, 10, 10, 10, 1},   // residual -1
      {11, 10, 10, 10, 2},  // residual 1
      {8, 10, 10, 10, 3},   // residual -2
      {20, 5, 30, 0, 19},   // gradient 35 clamped to max(5, 30) = 30: residual -10
      {20, 5, 30, 40, 30},  // gradient -5 clamped to min(5, 30) = 5: residual 15
      {20, 5, 30, 15, 0},   // gradient 20 inside [5, 30]: residual 0
  };
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    // Sixteen copies of each case, so that the vector loop takes them.
    for (const Case& c : kCases) {
      const std::vector<int32_t> row(16, c.row), left(16, c.left), top(16, c.top),
          top_left(16, c.top_left);
      std::vector<uint32_t> out(16);
      FastLosslessResiduals(row.data(), left.data(), top.data(), top_left.data(), 16, out.data());
      EXPECT_EQ(out, std::vector<uint32_t>(16, c.packed)) << c.row << " " << c.left << " "
                                                           << c.top << " " << c.top_left;
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
}  // namespace vog
