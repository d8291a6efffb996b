// SPDX-License-Identifier: BSD-3-Clause
// Quant field values inside multi-block transforms at the distances where
// the rule changes, the per-varblock diffmap distance worked by hand, its
// sums row by row in stripes cut between varblocks, and the refusals of
// both.
#include "encode_lossy/quant_field_varblocks.h"

#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "testing/bundle_bits.h"

namespace vog {
namespace {

using testing::Heap;

TransformTypeImage Types(size_t xsize, size_t ysize) {
  TransformTypeImage types = std::move(CreateTransformTypeImage(Heap(), xsize, ysize)).value();
  for (size_t y = 0; y < ysize; ++y) memset(types.Row(y), kUnsetTransformCell, xsize);
  return types;
}

ImagePlane Plane(size_t xsize, size_t ysize, std::initializer_list<float> values) {
  ImagePlane plane = std::move(CreateFloatPlane(Heap(), xsize, ysize)).value();
  auto it = values.begin();
  for (size_t y = 0; y < ysize; ++y) {
    for (size_t x = 0; x < xsize; ++x) plane.Row<float>(y)[x] = it == values.end() ? 0 : *it++;
  }
  return plane;
}

// 4 x 2 blocks: a 16 x 16 at (0, 0), a 16 x 8 (one block wide, two high)
// at (2, 0) and two 8 x 8s in the last column.
TransformTypeImage MixedTypes() {
  TransformTypeImage types = Types(4, 2);
  EXPECT_TRUE(types.Set(0, 0, DCT16X16, true).ok());
  EXPECT_TRUE(types.Set(2, 0, DCT16X8, true).ok());
  EXPECT_TRUE(types.Set(3, 0, DCT8, true).ok());
  EXPECT_TRUE(types.Set(3, 1, DCT8, true).ok());
  return types;
}

TEST(AdjustQuantInsideTransformsTest, MaximumBelowTheKneeMeanAboveIt) {
  // The 16 x 16 holds 1, 2, 3, 6 (largest 6, mean 3); the 16 x 8 holds 5 and
  // 0.5 and always takes its largest; 8 x 8s keep theirs.
  struct Case {
    float distance;
    float square;  // m · 6 + (1 − m) · 3, m = max(0, 1 − 0.56391 (d − 1.54138))
  } cases[] = {
      {0.5f, 6.0f},
      {1.54138f, 6.0f},
      {2.5f, 0.4594250f * 6 + 0.5405750f * 3},
      {3.31472f, 3.0f},  // 1 − 0.56391 · 1.77334 < 0
      {5.0f, 3.0f},
  };
  const TransformTypeImage types = MixedTypes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    ImagePlane field = Plane(4, 2, {1, 2, 5, 7, 3, 6, 0.5f, 8});
    ASSERT_TRUE(AdjustQuantInsideTransforms(types, {0, 0, 4, 2}, c.distance, &field).ok());
    for (size_t y = 0; y < 2; ++y) {
      EXPECT_NEAR(field.Row<float>(y)[0], c.square, 1e-5);
      EXPECT_EQ(field.Row<float>(y)[1], field.Row<float>(y)[0]);
      EXPECT_EQ(field.Row<float>(y)[2], 5.0f);
    }
    EXPECT_EQ(field.Row<float>(0)[3], 7.0f);
    EXPECT_EQ(field.Row<float>(1)[3], 8.0f);
  }
}

TEST(AdjustQuantInsideTransformsTest, OnlyVarblocksStartingInTheRectangle) {
  const TransformTypeImage types = MixedTypes();
  ImagePlane field = Plane(4, 2, {1, 2, 5, 7, 3, 6, 0.5f, 8});
  ASSERT_TRUE(AdjustQuantInsideTransforms(types, {2, 0, 2, 1}, 5.0f, &field).ok());
  EXPECT_EQ(field.Row<float>(0)[0], 1.0f);  // the 16 x 16 starts outside
  EXPECT_EQ(field.Row<float>(1)[1], 6.0f);
  EXPECT_EQ(field.Row<float>(1)[2], 5.0f);  // the 16 x 8 starts inside
}

TEST(AdjustQuantInsideTransformsTest, RefusesWhatItCannotIndex) {
  TransformTypeImage types = MixedTypes();
  ImagePlane field = Plane(4, 2, {});
  EXPECT_FALSE(AdjustQuantInsideTransforms(types, {0, 0, 5, 2}, 1.0f, &field).ok());
  EXPECT_FALSE(AdjustQuantInsideTransforms(types, {3, 1, 1, UINT64_MAX}, 1.0f, &field).ok());
  // A quant field narrower than the 16 x 16 at (2, 0).
  TransformTypeImage wide = Types(4, 2);
  ASSERT_TRUE(wide.Set(0, 0, DCT16X16, true).ok());
  ASSERT_TRUE(wide.Set(2, 0, DCT16X16, true).ok());
  ImagePlane narrow = Plane(3, 2, {});
  EXPECT_FALSE(AdjustQuantInsideTransforms(wide, {0, 0, 4, 2}, 1.0f, &narrow).ok());
  // A cell that holds no transform reads as a first block of type 127.
  types.Row(1)[3] = kUnsetTransformCell;
  EXPECT_FALSE(AdjustQuantInsideTransforms(types, {0, 0, 4, 2}, 1.0f, &field).ok());
  types.Row(1)[3] = (40 << 1) | 1;
  EXPECT_FALSE(AdjustQuantInsideTransforms(types, {0, 0, 4, 2}, 1.0f, &field).ok());
}

TEST(TileDistanceMapTest, SixteenthPowerMeanPerVarblock) {
  // A 20 x 12 diffmap in tiles of 8: 3 x 2 cells, the last column 4 pixels
  // wide and the last row 4 pixels high. The 16 x 16 covers cells (0..1,
  // 0..1): pixels [0, 16) x [0, 12), all 0.5 → 1.2 · 0.5. Cell (2, 0):
  // 4 x 8 pixels, one of 2 → 1.2 · (2^16 / 32)^(1/16) = 2.4 · 2^(−5/16).
  // Cell (2, 1): 4 x 4 pixels of 0.25 → 0.3.
  TransformTypeImage types = Types(3, 2);
  ASSERT_TRUE(types.Set(0, 0, DCT16X16, true).ok());
  ASSERT_TRUE(types.Set(2, 0, DCT8, true).ok());
  ASSERT_TRUE(types.Set(2, 1, DCT8, true).ok());
  ImagePlane diff = Plane(20, 12, {});
  for (size_t y = 0; y < 12; ++y) {
    for (size_t x = 0; x < 20; ++x) diff.Row<float>(y)[x] = x < 16 ? 0.5f : (y < 8 ? 0 : 0.25f);
  }
  diff.Row<float>(5)[18] = 2.0f;
  ValueOrStatus<ImagePlane> map = TileDistanceMap(Heap(), diff, 8, types);
  ASSERT_TRUE(map.ok());
  const ImagePlane& m = map.value();
  ASSERT_EQ(m.xsize(), 3u);
  ASSERT_EQ(m.ysize(), 2u);
  for (size_t y = 0; y < 2; ++y) {
    for (size_t x = 0; x < 2; ++x) EXPECT_NEAR(m.Row<float>(y)[x], 0.6f, 1e-6);
  }
  EXPECT_NEAR(m.Row<float>(0)[2], 2.4 * pow(2.0, -5.0 / 16), 1e-6);
  EXPECT_NEAR(m.Row<float>(1)[2], 0.3f, 1e-6);

  // Tiles of 16 on the same diffmap: 2 x 1 cells.
  TransformTypeImage coarse = Types(2, 1);
  ASSERT_TRUE(coarse.Set(0, 0, DCT8, true).ok());
  ASSERT_TRUE(coarse.Set(1, 0, DCT8, true).ok());
  ValueOrStatus<ImagePlane> coarse_map = TileDistanceMap(Heap(), diff, 16, coarse);
  ASSERT_TRUE(coarse_map.ok());
  ASSERT_EQ(coarse_map.value().xsize(), 2u);
  EXPECT_NEAR(coarse_map.value().Row<float>(0)[0], 0.6f, 1e-6);
  // Cell (1, 0): 4 x 12 pixels: one 2, four 0.25, the rest 0.
  EXPECT_NEAR(coarse_map.value().Row<float>(0)[1],
              1.2 * pow((65536.0 + 16 * pow(0.25, 16)) / 48, 1.0 / 16), 1e-6);

  // A NaN difference makes its varblock NaN, and only that one.
  diff.Row<float>(10)[17] = NAN;
  ValueOrStatus<ImagePlane> with_nan = TileDistanceMap(Heap(), diff, 8, types);
  ASSERT_TRUE(with_nan.ok());
  EXPECT_TRUE(isnan(with_nan.value().Row<float>(1)[2]));
  EXPECT_NEAR(with_nan.value().Row<float>(0)[2], 2.4 * pow(2.0, -5.0 / 16), 1e-6);
}

TEST(VarblockDistanceSumsTest, CutsOnlyBetweenVarblocksAndAddsStripesAsTheWholeRows) {
  // MixedTypes on a 30 x 16 diffmap: the 16 x 16 spans columns [0, 16),
  // the one-block-wide 16 x 8 and the 8 x 8s stand alone.
  const TransformTypeImage types = MixedTypes();
  VarblockDistanceSums sums;
  ASSERT_TRUE(sums.Init(Heap(), 30, 16, 8, types).ok());
  EXPECT_EQ(sums.NextCut(0), 0u);
  EXPECT_EQ(sums.NextCut(1), 16u);
  EXPECT_EQ(sums.NextCut(8), 16u);
  EXPECT_EQ(sums.NextCut(16), 16u);
  EXPECT_EQ(sums.NextCut(17), 24u);
  EXPECT_EQ(sums.NextCut(25), 30u);
  EXPECT_EQ(sums.NextCut(40), 30u);

  // Rows added in two stripes cut at 16 and 24, the right ones first, give
  // the map of the whole rows.
  ImagePlane diff = Plane(30, 16, {});
  for (size_t y = 0; y < 16; ++y) {
    for (size_t x = 0; x < 30; ++x) diff.Row<float>(y)[x] = 0.01f * static_cast<float>(x + 3 * y);
  }
  ValueOrStatus<ImagePlane> whole = TileDistanceMap(Heap(), diff, 8, types);
  ASSERT_TRUE(whole.ok());
  for (size_t y = 0; y < 16; ++y) {
    const float* row = diff.Row<float>(y);
    sums.AddRow(y, 24, 30, row + 24);
    sums.AddRow(y, 16, 24, row + 16);
    sums.AddRow(y, 0, 16, row);
  }
  ValueOrStatus<ImagePlane> striped = sums.Finish();
  ASSERT_TRUE(striped.ok());
  ASSERT_EQ(striped.value().xsize(), whole.value().xsize());
  ASSERT_EQ(striped.value().ysize(), whole.value().ysize());
  for (size_t y = 0; y < whole.value().ysize(); ++y) {
    EXPECT_EQ(memcmp(striped.value().Row<float>(y), whole.value().Row<float>(y),
                     whole.value().xsize() * sizeof(float)),
              0);
  }
}

TEST(TileDistanceMapTest, RefusesWhatItCannotIndex) {
  TransformTypeImage types = Types(3, 2);
  ASSERT_TRUE(types.Set(0, 0, DCT16X16, true).ok());
  ASSERT_TRUE(types.Set(2, 0, DCT8, true).ok());
  const ImagePlane diff = Plane(20, 12, {});
  // Cell (2, 1) is still unset.
  EXPECT_FALSE(TileDistanceMap(Heap(), diff, 8, types).ok());
  ASSERT_TRUE(types.Set(2, 1, DCT8, true).ok());
  EXPECT_TRUE(TileDistanceMap(Heap(), diff, 8, types).ok());
  EXPECT_FALSE(TileDistanceMap(Heap(), diff, 0, types).ok());
  EXPECT_FALSE(TileDistanceMap(Heap(), diff, uint64_t{1} << 33, types).ok());
  EXPECT_FALSE(TileDistanceMap(Heap(), diff, 4, types).ok());  // 5 x 3 cells
  EXPECT_FALSE(TileDistanceMap(Heap(), ImagePlane(), 8, types).ok());
  // A varblock that reaches past the map: the map is 3 x 2, the types 4 x 2.
  TransformTypeImage wide = Types(4, 2);
  ASSERT_TRUE(wide.Set(0, 0, DCT16X16, true).ok());
  ASSERT_TRUE(wide.Set(2, 0, DCT16X16, true).ok());
  EXPECT_FALSE(TileDistanceMap(Heap(), diff, 8, wide).ok());
}

}  // namespace
}  // namespace vog
