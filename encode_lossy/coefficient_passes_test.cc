// SPDX-License-Identifier: BSD-3-Clause
// Splitting quantized blocks between passes: the layouts by hand, and the
// decoder's sum of the passes giving the block back.
#include "encode_lossy/coefficient_passes.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "decode/transform_type.h"

namespace vog {
namespace {

PassLayout Layout(std::initializer_list<PassDefinition> passes) {
  PassLayout layout;
  layout.num_passes = passes.size();
  size_t p = 0;
  for (const PassDefinition& pass : passes) layout.passes[p++] = pass;
  return layout;
}

// outputs[p] for every pass, pre-filled with a marker.
struct PassOutputs {
  PassOutputs(size_t passes, size_t size) : values(passes, std::vector<int32_t>(size, 88)) {
    for (auto& v : values) pointers.push_back(v.data());
  }
  std::vector<std::vector<int32_t>> values;
  std::vector<int32_t*> pointers;
};

std::vector<int32_t> RandomBlock(uint8_t type, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> dist(-300, 300);
  std::vector<int32_t> block(CoefficientCount(type));
  for (int32_t& v : block) v = dist(rng);
  return block;
}

TEST(SplitCoefficientsByPassTest, OnePassCopiesTheBlock) {
  std::vector<int32_t> block = RandomBlock(DCT32X16, 1);
  block[0] = std::numeric_limits<int32_t>::min();
  PassOutputs out(1, block.size());
  ASSERT_EQ(SplitCoefficientsByPass(Layout({{8, 0, 0}}), block.data(), DCT32X16,
                                    out.pointers.data()),
            STATUS_OK);
  EXPECT_EQ(out.values[0], block);
}

// {2, 0} then {8, 0} on a 16x8 block (2 x 1 blocks, so 8 rows of 16):
// the first pass holds rows 0..1 x columns 0..3, less the 1 x 2 corner;
// the second everything else.
TEST(SplitCoefficientsByPassTest, UnshiftedPassesPartTheFrequencies) {
  const uint8_t type = DCT16X8;
  const std::vector<int32_t> block = RandomBlock(type, 2);
  PassOutputs out(2, block.size());
  ASSERT_EQ(SplitCoefficientsByPass(Layout({{2, 0, 4}, {8, 0, 0}}), block.data(), type,
                                    out.pointers.data()),
            STATUS_OK);
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 16; ++x) {
      const size_t k = y * 16 + x;
      const bool corner = y < 1 && x < 2;
      const bool first = y < 2 && x < 4;
      SCOPED_TRACE(::testing::Message() << y << "," << x);
      EXPECT_EQ(out.values[0][k], first && !corner ? block[k] : 0);
      EXPECT_EQ(out.values[1][k], first ? 0 : block[k]);
    }
  }
}

// Shift 2 then 0: trunc(v / 4), then v - 4 trunc(v / 4).
TEST(SplitCoefficientsByPassTest, ShiftedPassThenRemainder) {
  std::vector<int32_t> block(64, 0);
  const int32_t values[] = {7, -7, 4, -4, 3, -3, 1, -1, 0, 1000001};
  for (size_t i = 0; i < 10; ++i) block[1 + i] = values[i];
  PassOutputs out(2, 64);
  ASSERT_EQ(SplitCoefficientsByPass(Layout({{8, 2, 2}, {8, 0, 0}}), block.data(), DCT8,
                                    out.pointers.data()),
            STATUS_OK);
  const int32_t first[] = {1, -1, 1, -1, 0, 0, 0, 0, 0, 250000};
  const int32_t rest[] = {3, -3, 0, 0, 3, -3, 1, -1, 0, 1};
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(out.values[0][1 + i], first[i]) << values[i];
    EXPECT_EQ(out.values[1][1 + i], rest[i]) << values[i];
  }
}

// The decoder adds each pass's value times 2^shift: the encoder's layouts
// give every block back, including values at the ends of int32.
TEST(SplitCoefficientsByPassTest, PassesSumBackToTheBlock) {
  const PassLayout layouts[] = {
      Layout({{8, 1, 2}, {8, 0, 0}}),
      Layout({{2, 0, 4}, {3, 0, 2}, {8, 0, 0}}),
      Layout({{8, 3, 0}, {8, 2, 0}, {8, 1, 0}, {8, 0, 0}}),
      Layout({{2, 0, 0}, {8, 2, 0}, {8, 0, 0}}),
  };
  for (uint8_t type : {DCT8, DCT4X8, DCT32X8, DCT64X32, DCT256X256}) {
    std::vector<int32_t> block = RandomBlock(type, type);
    const size_t w = LayoutBlocksX(type), h = LayoutBlocksY(type);
    // The corner comes from the DC, and holds 0 after quantization.
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) block[y * 8 * w + x] = 0;
    }
    block[block.size() - 1] = std::numeric_limits<int32_t>::min();
    block[block.size() - 2] = std::numeric_limits<int32_t>::max();
    block[block.size() - 3] = std::numeric_limits<int32_t>::min() + 1;
    for (const PassLayout& layout : layouts) {
      SCOPED_TRACE(::testing::Message() << "type " << +type << ", " << layout.num_passes
                                        << " passes");
      PassOutputs out(layout.num_passes, block.size());
      ASSERT_EQ(SplitCoefficientsByPass(layout, block.data(), type, out.pointers.data()),
                STATUS_OK);
      for (size_t k = 0; k < block.size(); ++k) {
        int64_t sum = 0;
        for (size_t p = 0; p < layout.num_passes; ++p) {
          sum += int64_t{out.values[p][k]} * (int64_t{1} << layout.passes[p].shift);
        }
        ASSERT_EQ(sum, block[k]) << k;
      }
    }
  }
}

TEST(SplitCoefficientsByPassTest, LayoutsOutsideTheFrameHeaderFail) {
  const std::vector<int32_t> block(64, 5);
  PassOutputs out(12, 64);
  const PassLayout bad[] = {
      Layout({{8, 4, 0}, {8, 0, 0}}),  // shift beyond 2 bits
      Layout({{0, 0, 0}, {8, 0, 0}}),
      Layout({{9, 0, 0}}),
  };
  for (const PassLayout& layout : bad) {
    EXPECT_NE(SplitCoefficientsByPass(layout, block.data(), DCT8, out.pointers.data()),
              STATUS_OK);
  }
  PassLayout too_many;
  too_many.num_passes = 12;
  EXPECT_NE(SplitCoefficientsByPass(too_many, block.data(), DCT8, out.pointers.data()),
            STATUS_OK);
  // No pass: nothing written.
  PassLayout none;
  none.num_passes = 0;
  EXPECT_EQ(SplitCoefficientsByPass(none, block.data(), DCT8, out.pointers.data()), STATUS_OK);
  EXPECT_EQ(out.values[0][3], 88);
}

}  // namespace
}  // namespace vog
