// SPDX-License-Identifier: BSD-3-Clause
// Chroma-from-luma estimation: the factor search on synthetic lists, tiles
// whose chroma is a known multiple of their luma, with and without a
// transform map, and the cases the tile estimate refuses.
#include "encode_lossy/chroma_from_luma_estimate.h"

#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <random>
#include <vector>

#include "core/allocator.h"
#include "core/image_ops.h"
#include "testing/explicit_quant_tables.h"

namespace vog {
namespace {

// Residual s - (base + f / 84) m for the pairs; the search's answer for
// exact data is f = 84 (k - base), moved 2.6 towards 0 and rounded.
std::vector<float> Scaled(const std::vector<float>& m, float k) {
  std::vector<float> s(m.size());
  for (size_t i = 0; i < m.size(); ++i) s[i] = k * m[i];
  return s;
}

std::vector<float> RandomValues(size_t n, uint32_t seed, float sigma) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, sigma);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// The robust cost (|v| + 1)^2 / 3 per residual v has a kink at v = 0, where
// its derivative jumps by 4/3 |a_i|: on exact data the damped Newton steps
// swing around the root by about sum |a_i| / sum a_i^2 (a_i = m_i / 84),
// which is below 1 for values of a few hundred and a few units for values
// of about 20.
TEST(FindBestCflFactorTest, ExactMultiplesGiveTheShrunkFactor) {
  const std::vector<float> m = RandomValues(256, 1, 400.0f);
  struct Case {
    float k;
    float base;
    int32_t expected;  // round(84 (k - base) -+ 2.6), clamped
  };
  const Case cases[] = {
      {1.0f, 0.0f, 81},      // identical X and Y: 84 shrunk to 81.4
      {0.5f, 0.0f, 39},      // 42 - 2.6
      {-0.25f, 0.0f, -18},   // -21 + 2.6
      {0.02f, 0.0f, 0},      // 1.68: within the shrink zone
      {1.25f, 1.0f, 18},     // B = 1.25 Y: 21 - 2.6
      {0.75f, 1.0f, -18},    // B = 0.75 Y
      {3.0f, 0.0f, 127},     // 252, clamped
      {-3.0f, 0.0f, -128},   // -252, clamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    const std::vector<float> s = Scaled(m, c.k);
    EXPECT_EQ(FindBestCflFactor(m.data(), s.data(), m.size(), c.base, 1e-9f, true), c.expected);
    // The robust search ends within its step tolerance of the same root.
    const int32_t robust = FindBestCflFactor(m.data(), s.data(), m.size(), c.base, 1e-9f, false);
    EXPECT_NEAR(robust, c.expected, 1);
  }
}

TEST(FindBestCflFactorTest, FastModeOfIdenticalValuesIs81) {
  const std::vector<float> m = RandomValues(64, 2, 20.0f);
  EXPECT_EQ(FindBestCflFactor(m.data(), m.data(), m.size(), 0.0f, 1e-9f, true), 81);
}

TEST(FindBestCflFactorTest, NoValuesGiveZero) {
  EXPECT_EQ(FindBestCflFactor(nullptr, nullptr, 0, 0.0f, 1e-9f, true), 0);
  EXPECT_EQ(FindBestCflFactor(nullptr, nullptr, 0, 1.0f, 1e-9f, false), 0);
}

TEST(FindBestCflFactorTest, RobustSearchIgnoresOutliersThatMoveLeastSquares) {
  // One pair in a hundred is wildly off; least squares follows them, the
  // robust search (which leaves out residuals of 100 and more) does not.
  std::vector<float> m = RandomValues(1024, 3, 20.0f);
  std::vector<float> s = Scaled(m, 0.5f);
  for (size_t i = 0; i < m.size(); i += 100) s[i] = -400.0f * m[i];
  const int32_t robust = FindBestCflFactor(m.data(), s.data(), m.size(), 0.0f, 1e-9f, false);
  const int32_t fast = FindBestCflFactor(m.data(), s.data(), m.size(), 0.0f, 1e-9f, true);
  EXPECT_NEAR(robust, 39, 4);  // values of about 20: see above
  EXPECT_LT(fast, 0);
}

TEST(FindBestCflFactorTest, NonFiniteValuesGiveAFactorInRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> m = RandomValues(64, 4, 20.0f);
  struct Case {
    const char* what;
    size_t index;
    float m, s;
  };
  const Case cases[] = {
      {"NaN luma", 5, nan, 1.0f},
      {"NaN chroma", 6, 1.0f, nan},
      {"infinite luma", 7, inf, 1.0f},
      {"infinite chroma", 8, 1.0f, -inf},
      {"both infinite", 9, inf, inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> mm = m, ss = Scaled(m, 0.5f);
    mm[c.index] = c.m;
    ss[c.index] = c.s;
    for (bool fast : {true, false}) {
      for (float base : {0.0f, 1.0f}) {
        const int32_t f = FindBestCflFactor(mm.data(), ss.data(), mm.size(), base, 1e-9f, fast);
        EXPECT_GE(f, -128);
        EXPECT_LE(f, 127);
      }
    }
  }
  // A search that only sees NaN ends at 0.
  std::vector<float> all_nan(16, nan);
  EXPECT_EQ(FindBestCflFactor(all_nan.data(), m.data(), 16, 0.0f, 1e-9f, true), 0);
  EXPECT_EQ(FindBestCflFactor(all_nan.data(), m.data(), 16, 0.0f, 1e-9f, false), 0);
}

class ChromaFromLumaTileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitMemoryManager(&mm_, nullptr).ok()); }

  // Y a textured pattern, X = kx Y and B = kb Y.
  ThreePlaneImage MakeImage(size_t xsize, size_t ysize, float kx, float kb, uint32_t seed) {
    auto made = CreateThreePlaneImage(&mm_, xsize, ysize);
    EXPECT_TRUE(made.ok());
    ThreePlaneImage image = std::move(made).value();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (size_t y = 0; y < ysize; ++y) {
      for (size_t x = 0; x < xsize; ++x) {
        const float luma = 0.4f + 0.2f * sinf(0.37f * x) * cosf(0.23f * y) + noise(rng);
        image.Row<float>(1, y)[x] = luma;
        image.Row<float>(0, y)[x] = kx * luma;
        image.Row<float>(2, y)[x] = kb * luma;
      }
    }
    return image;
  }

  ChromaFromLumaMap MakeMap(size_t xsize, size_t ysize, int8_t fill) {
    auto made = CreateChromaFromLumaMap(&mm_, xsize, ysize, true);
    EXPECT_TRUE(made.ok());
    ChromaFromLumaMap map = std::move(made).value();
    FillPlane(map.ytox, fill);
    FillPlane(map.ytob, fill);
    return map;
  }

  static void FillPlane(ImagePlane& plane, int8_t value) {
    for (size_t y = 0; y < plane.ysize(); ++y) {
      for (size_t x = 0; x < plane.xsize(); ++x) plane.Row<int8_t>(y)[x] = value;
    }
  }

  TransformTypeImage MakeTypes(size_t xblocks, size_t yblocks, uint8_t type) {
    auto made = CreateTransformTypeImage(&mm_, xblocks, yblocks);
    EXPECT_TRUE(made.ok());
    TransformTypeImage types = std::move(made).value();
    EXPECT_TRUE(FillBytePlane(kUnsetTransformCell, &types.cells).ok());
    for (size_t y = 0; y < yblocks; y += kCoveredBlocksY[type]) {
      for (size_t x = 0; x < xblocks; x += kCoveredBlocksX[type]) {
        EXPECT_TRUE(types.Set(x, y, type, true).ok());
      }
    }
    return types;
  }

  int8_t X(const ChromaFromLumaMap& map, size_t tx, size_t ty) {
    return map.ytox.Row<int8_t>(ty)[tx];
  }
  int8_t B(const ChromaFromLumaMap& map, size_t tx, size_t ty) {
    return map.ytob.Row<int8_t>(ty)[tx];
  }

  VogMemoryManager mm_;
};

TEST_F(ChromaFromLumaTileTest, ChromaThatIsAMultipleOfLumaGivesItsFactor) {
  // Two tiles side by side, the second only 3 blocks wide: X = 0.25 Y gives
  // 21 - 2.6, B = 0.75 Y gives 84 (0.75 - 1) + 2.6.
  ThreePlaneImage image = MakeImage(88, 64, 0.25f, 0.75f, 5);
  const Rect frame = {0, 0, 88, 64};
  DequantizationTables tables;
  ASSERT_TRUE(tables.EnsureComputed(&mm_, 1u << DCT8).ok());
  ChromaFromLumaScratch scratch(&mm_);
  ASSERT_TRUE(scratch.PrepareThreads(2).ok());
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast);
    ChromaFromLumaMap map = MakeMap(88, 64, 99);
    for (size_t t = 0; t < 2; ++t) {
      const Rect tile = {8 * t, 0, t == 0 ? 8u : 3u, 8};
      ASSERT_TRUE(EstimateChromaFromLumaTile(tile, image, frame, tables, nullptr, nullptr,
                                             nullptr, fast, /*thread=*/t, scratch, &map)
                      .ok());
      // The robust search swings around the root by a few units for AC
      // values this small (see FindBestCflFactorTest).
      EXPECT_NEAR(X(map, t, 0), 18, fast ? 0 : 6);
      EXPECT_NEAR(B(map, t, 0), -18, fast ? 0 : 6);
    }
    // The DC part stays as the map was made.
    EXPECT_EQ(map.ytox_dc, 0);
    EXPECT_EQ(map.base_correlation_b, 1.0f);
  }
}

TEST_F(ChromaFromLumaTileTest, FrameRectangleInsideALargerImage) {
  // Pixels outside the frame rectangle (where X = 2 Y) are never read.
  ThreePlaneImage image = MakeImage(96, 80, 2.0f, 3.0f, 11);
  for (size_t y = 8; y < 72; ++y) {
    for (size_t x = 16; x < 80; ++x) {
      image.Row<float>(0, y)[x] = 0.25f * image.Row<float>(1, y)[x];
      image.Row<float>(2, y)[x] = 0.75f * image.Row<float>(1, y)[x];
    }
  }
  DequantizationTables tables;
  ASSERT_TRUE(tables.EnsureComputed(&mm_, 1u << DCT8).ok());
  ChromaFromLumaScratch scratch(&mm_);
  ASSERT_TRUE(scratch.PrepareThreads(1).ok());
  ChromaFromLumaMap map = MakeMap(64, 64, 0);
  ASSERT_TRUE(EstimateChromaFromLumaTile({0, 0, 8, 8}, image, {16, 8, 64, 64}, tables, nullptr,
                                         nullptr, nullptr, true, 0, scratch, &map)
                  .ok());
  EXPECT_EQ(X(map, 0, 0), 18);
  EXPECT_EQ(B(map, 0, 0), -18);
}

TEST_F(ChromaFromLumaTileTest, TransformMapQuantFieldAndQuantizer) {
  // Varblocks of 16 x 16 and per-block quant values scale each varblock's
  // X and Y coefficients alike, so the factor stays that of the pixels.
  ThreePlaneImage image = MakeImage(64, 64, -0.5f, 1.5f, 6);
  const Rect frame = {0, 0, 64, 64};
  DequantizationTables tables;
  InstallExplicitQuantEncodings(&tables);
  ASSERT_TRUE(tables.EnsureComputed(&mm_, 1u << DCT16X16).ok());
  TransformTypeImage types = MakeTypes(8, 8, DCT16X16);
  auto field = CreatePlane(&mm_, 8, 8, 4, 0);
  ASSERT_TRUE(field.ok());
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 8; ++x) field.value().Row<int32_t>(y)[x] = static_cast<int32_t>(1 + 7 * x + y);
  }
  Quantizer quantizer(&tables);
  ChromaFromLumaScratch scratch(&mm_);
  ASSERT_TRUE(scratch.PrepareThreads(1).ok());
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast);
    ChromaFromLumaMap map = MakeMap(64, 64, 0);
    ASSERT_TRUE(EstimateChromaFromLumaTile({0, 0, 8, 8}, image, frame, tables, &types,
                                           &field.value(), &quantizer, fast, 0, scratch, &map)
                    .ok());
    EXPECT_NEAR(X(map, 0, 0), -39, fast ? 0 : 6);  // -42 + 2.6
    EXPECT_NEAR(B(map, 0, 0), 39, fast ? 0 : 6);   // 84 (1.5 - 1) - 2.6
  }
  // A transform map needs the quantizer.
  ChromaFromLumaMap map = MakeMap(64, 64, 0);
  EXPECT_FALSE(EstimateChromaFromLumaTile({0, 0, 8, 8}, image, frame, tables, &types,
                                          &field.value(), nullptr, true, 0, scratch, &map)
                   .ok());
  // And tables for its types: these have no 8 x 8 DCT computed.
  TransformTypeImage dct8 = MakeTypes(8, 8, DCT8);
  EXPECT_FALSE(EstimateChromaFromLumaTile({0, 0, 8, 8}, image, frame, tables, &dct8, nullptr,
                                          &quantizer, true, 0, scratch, &map)
                   .ok());
}

TEST_F(ChromaFromLumaTileTest, VarblocksLargerThanTheTileGiveZero) {
  // One 128 x 128 varblock over four tiles: none of them has coefficients of
  // its own, whatever the pixels say, and the earlier values are replaced.
  ThreePlaneImage image = MakeImage(128, 128, 0.5f, 2.0f, 7);
  const Rect frame = {0, 0, 128, 128};
  DequantizationTables tables;
  TransformTypeImage types = MakeTypes(16, 16, DCT128X128);
  Quantizer quantizer(&tables);
  ChromaFromLumaScratch scratch(&mm_);
  ASSERT_TRUE(scratch.PrepareThreads(1).ok());
  ChromaFromLumaMap map = MakeMap(128, 128, 55);
  for (size_t ty = 0; ty < 2; ++ty) {
    for (size_t tx = 0; tx < 2; ++tx) {
      ASSERT_TRUE(EstimateChromaFromLumaTile({8 * tx, 8 * ty, 8, 8}, image, frame, tables, &types,
                                             nullptr, &quantizer, false, 0, scratch, &map)
                      .ok());
      EXPECT_EQ(X(map, tx, ty), 0);
      EXPECT_EQ(B(map, tx, ty), 0);
    }
  }
}

TEST_F(ChromaFromLumaTileTest, VarblocksReachingPastTheTileCannotOverflowTheLists) {
  // 8 x 8 DCTs in columns 0..6 and 16 x 16 varblocks in column 7 that reach
  // into the next tile: 56 x 64 + 4 x 256 = 4608 coefficients, more than the
  // lists of a tile hold.
  ThreePlaneImage image = MakeImage(128, 64, 0.5f, 2.0f, 8);
  const Rect frame = {0, 0, 128, 64};
  DequantizationTables tables;
  InstallExplicitQuantEncodings(&tables);
  ASSERT_TRUE(tables.EnsureComputed(&mm_, (1u << DCT8) | (1u << DCT16X16)).ok());
  auto made = CreateTransformTypeImage(&mm_, 16, 8);
  ASSERT_TRUE(made.ok());
  TransformTypeImage types = std::move(made).value();
  ASSERT_TRUE(FillBytePlane(kUnsetTransformCell, &types.cells).ok());
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 7; ++x) ASSERT_TRUE(types.Set(x, y, DCT8, true).ok());
    for (size_t x = 9; x < 16; ++x) ASSERT_TRUE(types.Set(x, y, DCT8, true).ok());
  }
  for (size_t y = 0; y < 8; y += 2) ASSERT_TRUE(types.Set(7, y, DCT16X16, true).ok());
  Quantizer quantizer(&tables);
  ChromaFromLumaScratch scratch(&mm_);
  ASSERT_TRUE(scratch.PrepareThreads(1).ok());
  ChromaFromLumaMap map = MakeMap(128, 64, 0);
  EXPECT_FALSE(EstimateChromaFromLumaTile({0, 0, 8, 8}, image, frame, tables, &types, nullptr,
                                          &quantizer, true, 0, scratch, &map)
                   .ok());
  // Each 16 x 16 varblock reaching out brings two blocks too many. Moved
  // one column left, inside the tile, they fill the lists exactly: 48 x 64
  // + 4 x 256 = 4096.
  ASSERT_TRUE(FillBytePlane(kUnsetTransformCell, &types.cells).ok());
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 6; ++x) ASSERT_TRUE(types.Set(x, y, DCT8, true).ok());
    for (size_t x = 8; x < 16; ++x) ASSERT_TRUE(types.Set(x, y, DCT8, true).ok());
  }
  for (size_t y = 0; y < 8; y += 2) ASSERT_TRUE(types.Set(6, y, DCT16X16, true).ok());
  EXPECT_TRUE(EstimateChromaFromLumaTile({0, 0, 8, 8}, image, frame, tables, &types, nullptr,
                                         &quantizer, true, 0, scratch, &map)
                  .ok());
  EXPECT_EQ(X(map, 0, 0), 39);  // X = 0.5 Y
}

TEST_F(ChromaFromLumaTileTest, RefusesTilesOutsideAndUnpreparedThreads) {
  ThreePlaneImage image = MakeImage(64, 64, 0.5f, 1.0f, 9);
  DequantizationTables tables;
  ASSERT_TRUE(tables.EnsureComputed(&mm_, 1u << DCT8).ok());
  ChromaFromLumaScratch scratch(&mm_);
  ASSERT_TRUE(scratch.PrepareThreads(1).ok());
  ChromaFromLumaMap map = MakeMap(64, 64, 0);
  auto estimate = [&](const Rect& tile, const Rect& frame, size_t thread) {
    return EstimateChromaFromLumaTile(tile, image, frame, tables, nullptr, nullptr, nullptr, true,
                                      thread, scratch, &map)
        .ok();
  };
  EXPECT_TRUE(estimate({0, 0, 8, 8}, {0, 0, 64, 64}, 0));
  EXPECT_FALSE(estimate({0, 0, 8, 8}, {0, 0, 64, 64}, 1));   // one thread prepared
  EXPECT_FALSE(estimate({4, 0, 8, 8}, {0, 0, 64, 64}, 0));   // past the frame's blocks
  EXPECT_FALSE(estimate({0, 0, 8, 8}, {8, 0, 64, 64}, 0));   // frame past the image
}

TEST_F(ChromaFromLumaTileTest, NonFiniteSamplesGiveDefinedFactors) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  DequantizationTables tables;
  ASSERT_TRUE(tables.EnsureComputed(&mm_, 1u << DCT8).ok());
  ChromaFromLumaScratch scratch(&mm_);
  ASSERT_TRUE(scratch.PrepareThreads(1).ok());
  for (float bad : {nan, inf, -inf}) {
    SCOPED_TRACE(bad);
    ThreePlaneImage image = MakeImage(64, 64, 0.5f, 1.0f, 10);
    image.Row<float>(1, 9)[13] = bad;
    image.Row<float>(0, 40)[40] = bad;
    for (bool fast : {true, false}) {
      ChromaFromLumaMap map = MakeMap(64, 64, 0);
      ASSERT_TRUE(EstimateChromaFromLumaTile({0, 0, 8, 8}, image, {0, 0, 64, 64}, tables,
                                             nullptr, nullptr, nullptr, fast, 0, scratch, &map)
                      .ok());
      EXPECT_GE(X(map, 0, 0), -128);  // stored through a defined conversion
      EXPECT_GE(B(map, 0, 0), -128);
    }
  }
}

}  // namespace
}  // namespace vog
