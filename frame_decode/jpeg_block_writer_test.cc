// SPDX-License-Identifier: BSD-3-Clause
// The integer chroma from luma and the block store of JPEG reconstruction:
// 64-bit products for 16-bit quantization tables, its vector kernel on every
// target, the DC clamp and the coefficient range.
#include "frame_decode/jpeg_block_writer.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "testing/jpeg_recompressed_file.h"

namespace vog {
namespace {

TEST(JpegBlockWriterTest, ChromaFromLumaStaysExactForSixteenBitTables) {
  // Luma step / chroma step, tile value and luma value: the last rows make
  // table × ratio (65535 × 2048 × 3096) and luma × scale overflow 32 bits.
  struct Case {
    int64_t luma_step, chroma_step;
    int32_t tile;
    int32_t luma;
  };
  const Case cases[] = {
      {16, 17, 0, 100},       {16, 17, 5, 100},       {16, 17, -5, 100},
      {10, 20, 84, 7},        {10, 20, -84, -7},      {99, 3, 127, -1023},
      {65535, 1, 127, 3},     {65535, 1, -128, -3},   {65535, 2, 127, 1023},
      {1, 65535, 127, 30000}, {65535, 1, 100, 2047},  {40000, 3, -77, -4095},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.luma_step << "/" << c.chroma_step << " tile " << c.tile
                                    << " luma " << c.luma);
    int64_t scaled[64];
    int32_t luma[64];
    int32_t block[64];
    for (size_t i = 0; i < 64; ++i) {
      scaled[i] = c.luma_step * 2048 / c.chroma_step;
      luma[i] = i % 2 == 0 ? c.luma : -c.luma;
      block[i] = static_cast<int32_t>(i) - 32;
    }
    AddJpegChromaFromLuma(scaled, c.tile, luma, block);
    for (size_t i = 0; i < 64; ++i) {
      const int64_t expected =
          static_cast<int64_t>(i) - 32 +
          testing::TestJpegChromaFromLuma(c.luma_step, c.chroma_step, c.tile, luma[i]);
      ASSERT_EQ(block[i], std::min<int64_t>(std::max<int64_t>(expected, INT32_MIN), INT32_MAX))
          << i;
    }
  }
  // A hand-worked value: steps 16 and 8 (scaled 4096), tile 42 (ratio
  // 1024): scale = (4096 × 1024 + 1024) >> 11 = 2048, so chroma gains
  // (luma × 2048 + 1024) >> 11 = luma; −3 gains −3, 5 gains 5.
  int64_t scaled[64];
  int32_t luma[64] = {};
  int32_t block[64] = {};
  for (int64_t& s : scaled) s = 4096;
  luma[1] = -3;
  luma[2] = 5;
  AddJpegChromaFromLuma(scaled, 42, luma, block);
  EXPECT_EQ(block[1], -3);
  EXPECT_EQ(block[2], 5);
  EXPECT_EQ(block[3], 0);
}

// The vector kernel carries the 64-bit products in doubles while every luma
// value stays below 2^20 and falls back to 64-bit integers above: on every
// target it must agree with the 64-bit loop, at the largest shares, at luma
// values on both sides of 2^20 and where the sum saturates to 32 bits.
TEST(JpegBlockWriterTest, ChromaSharesKernelMatchesScalarOnEveryTarget) {
  struct Case {
    int64_t luma_step, chroma_step;
    int32_t tile;
    int32_t luma_limit;  // luma drawn from [-limit, limit]
    int32_t block_base;
  };
  const Case cases[] = {
      {16, 17, 5, 2047, 0},
      {65535, 1, 127, (1 << 20) - 1, 0},
      {65535, 1, -128, (1 << 20) - 1, INT32_MAX - 1000},
      {65535, 1, 127, 1 << 20, INT32_MIN + 1000},
      {1, 65535, -77, INT32_MAX, 12345},
  };
  std::mt19937 rng(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.luma_step << "/" << c.chroma_step << " tile " << c.tile
                                    << " limit " << c.luma_limit);
    std::uniform_int_distribution<int32_t> draw(-c.luma_limit, c.luma_limit);
    int64_t scaled[64], shares[64];
    for (size_t i = 0; i < 64; ++i) scaled[i] = c.luma_step * 2048 / c.chroma_step;
    JpegChromaShares(scaled, c.tile, shares);
    // Enough blocks that products land next to each rounding edge.
    for (int round = 0; round < 32; ++round) {
      int32_t luma[64], start[64];
      for (size_t i = 0; i < 64; ++i) {
        luma[i] = i == 0 ? c.luma_limit : i == 1 ? -c.luma_limit : draw(rng);
        start[i] = c.block_base + static_cast<int32_t>(i % 7) - 3;
      }
      int32_t expected[64];
      std::copy(start, start + 64, expected);
      AddJpegChromaSharesScalar(shares, luma, expected);
      for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        int32_t block[64];
        std::copy(start, start + 64, block);
        AddJpegChromaShares(shares, luma, block);
        for (size_t i = 0; i < 64; ++i) ASSERT_EQ(block[i], expected[i]) << round << " " << i;
      }
    }
    hwy::SetSupportedTargetsForTest(0);
  }
}

TEST(JpegBlockWriterTest, StoreClampsTheDcAndRefusesLargeCoefficients) {
  struct Case {
    float dc;
    int32_t offset;
    int32_t ac;  // at position 5
    bool ok;
    int16_t stored_dc;
  };
  const Case cases[] = {
      {12.0f, 0, 4095, true, 12},      {12.75f, 0, -4095, true, 12},
      {-12.75f, 0, 0, true, -12},      {5000.0f, 0, 0, true, 2047},
      {-5000.0f, 0, 0, true, -2047},   {100.0f, 8, 0, true, 92},
      {NAN, 0, 0, true, -2047},        {1e30f, 0, 0, true, 2047},
      {0.0f, 0, 4096, false, 0},       {0.0f, 0, -4096, false, 0},
      {0.0f, 0, 100000, false, 0},     {0.0f, 0, INT32_MIN, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dc << " " << c.ac);
    int32_t block[64] = {};
    block[0] = 999999;  // replaced by the DC
    block[5] = c.ac;
    int16_t out[64];
    for (int16_t& v : out) v = 77;
    const Status status = StoreJpegBlock(block, c.dc, c.offset, out);
    ASSERT_EQ(status.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(out[0], c.stored_dc);
      EXPECT_EQ(out[5], c.ac);
      EXPECT_EQ(out[6], 0);
    } else {
      // Nothing is written for a block that fails.
      EXPECT_EQ(out[0], 77);
    }
  }
}

// Each target's store kernel, in both layouts, against the plain reading:
// values at and beyond the limits anywhere, position 0 holding anything.
TEST(JpegBlockWriterTest, StoreKernelMatchesThePlainLoopOnEveryTarget) {
  std::mt19937 rng(21);
  const int32_t edges[] = {0, 1, -1, 4095, -4095, 4096, -4096, 32767, -32768, 40000,
                           INT32_MIN, INT32_MAX};
  std::uniform_int_distribution<int32_t> small(-4095, 4095), position(0, 63), edge(0, 11);
  for (int round = 0; round < 400; ++round) {
    int32_t block[64];
    for (int32_t& v : block) v = small(rng);
    // Most rounds put one value at an edge (often outside), some none.
    if (round % 4 != 0) block[position(rng)] = edges[edge(rng)];
    block[0] = round % 3 == 0 ? INT32_MIN : block[0];
    for (bool transpose : {false, true}) {
      SCOPED_TRACE(::testing::Message() << round << (transpose ? " transposed" : ""));
      int16_t expected[64];
      bool expected_ok = true;
      for (size_t i = 0; i < 64; ++i) {
        const int32_t v = block[transpose ? (i % 8) * 8 + i / 8 : i];
        if (i > 0 && (v < -4095 || v > 4095)) expected_ok = false;
        expected[i] = static_cast<int16_t>(std::min(std::max(v, -32768), 32767));
      }
      for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        int16_t out[64];
        for (int16_t& v : out) v = 77;
        ASSERT_EQ(StoreJpegValues(block, transpose, out), expected_ok);
        for (size_t i = 0; i < 64; ++i) ASSERT_EQ(out[i], expected_ok ? expected[i] : 77) << i;
      }
      hwy::SetSupportedTargetsForTest(0);
    }
  }
}

// A varblock stores as its transposition does.
TEST(JpegBlockWriterTest, VarblockStoresTransposed) {
  int32_t varblock[64], natural[64];
  for (size_t i = 0; i < 64; ++i) varblock[i] = static_cast<int32_t>(i * 37 % 301) - 150;
  for (size_t i = 0; i < 64; ++i) natural[i] = varblock[(i % 8) * 8 + i / 8];
  int16_t a[64], b[64];
  ASSERT_TRUE(StoreJpegVarblock(varblock, 3.5f, 1, a).ok());
  ASSERT_TRUE(StoreJpegBlock(natural, 3.5f, 1, b).ok());
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(a[i], b[i]) << i;
  EXPECT_EQ(a[0], 2);
  varblock[8] = 5000;  // natural position 1
  const Status status = StoreJpegVarblock(varblock, 0.0f, 0, a);
  ASSERT_FALSE(status.ok());
}

}  // namespace
}  // namespace vog
