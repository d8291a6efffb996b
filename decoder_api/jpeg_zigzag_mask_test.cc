// SPDX-License-Identifier: BSD-3-Clause
// The zig-zag mask of a block's non-zero coefficients on every SIMD target
// against the plain walk of the zig-zag order.
#include "decoder_api/jpeg_zigzag_mask.h"

#include <stdint.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "core/jpeg_data.h"

namespace vog {
namespace {

uint64_t ReferenceMask(const int16_t block[64]) {
  uint64_t mask = 0;
  for (uint32_t k = 0; k < 64; ++k) {
    if (block[kJpegNaturalOrder[k]] != 0) mask |= uint64_t{1} << k;
  }
  return mask;
}

TEST(JpegZigzagMaskTest, MatchesTheZigzagWalkOnEveryTarget) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> value(-3, 3), position(0, 63);
  std::vector<std::vector<int16_t>> blocks;
  // Each position alone, every position, none, the extremes, and random
  // blocks from sparse to dense.
  for (int i = 0; i < 64; ++i) {
    std::vector<int16_t> b(64, 0);
    b[i] = i % 2 == 0 ? -32768 : 32767;
    blocks.push_back(b);
  }
  blocks.push_back(std::vector<int16_t>(64, 0));
  blocks.push_back(std::vector<int16_t>(64, -1));
  for (int round = 0; round < 500; ++round) {
    std::vector<int16_t> b(64, 0);
    const int filled = round % 65;
    for (int j = 0; j < filled; ++j) b[position(rng)] = static_cast<int16_t>(value(rng));
    blocks.push_back(b);
  }
  for (const std::vector<int16_t>& b : blocks) {
    const uint64_t expected = ReferenceMask(b.data());
    ASSERT_EQ(JpegZigzagNonZeroMaskScalar(b.data()), expected);
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
      hwy::SetSupportedTargetsForTest(target);
      SCOPED_TRACE(hwy::TargetName(target));
      ASSERT_EQ(JpegZigzagNonZeroMask(b.data()), expected);
    }
    hwy::SetSupportedTargetsForTest(0);
  }
  // Many blocks at once give each block's mask.
  std::vector<int16_t> all;
  std::vector<uint64_t> expected;
  for (const std::vector<int16_t>& b : blocks) {
    all.insert(all.end(), b.begin(), b.end());
    expected.push_back(ReferenceMask(b.data()));
  }
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    std::vector<uint64_t> masks(blocks.size(), 1);
    JpegZigzagNonZeroMasks(all.data(), blocks.size(), masks.data());
    ASSERT_EQ(masks, expected);
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
}  // namespace vog
