// SPDX-License-Identifier: BSD-3-Clause
// Tests of spline dequantization, the segment cache and drawing.
#include "render/spline_set.h"

#include <math.h>

#include <vector>

#include <gtest/gtest.h>
#include "render/stage_factories.h"
#include "testing/counting_memory_manager.h"
#include "testing/feature_stream_writer.h"
#include "testing/feature_test_streams.h"

namespace vog {
namespace {

using testing::Heap;

using testing::TestSpline;

// The map's other fields keep their defaults, so a test controls just how much of Y is added to X
// and to B.
ChromaFromLumaMap Cfl(float base_x, float base_b) {
  ChromaFromLumaMap cmap;
  cmap.base_correlation_x = base_x;
  cmap.base_correlation_b = base_b;
  return cmap;
}

// The cosine range spans more than twelve periods, so the reduction of large and negative angles
// is tested too; the erf range runs well into both flat ends.
TEST(SplineFunctionsTest, FastFormsFollowTheirFunctions) {
  for (float x = -40.0f; x < 40.0f; x += 0.137f) {
    EXPECT_NEAR(SplineFastCos(x), cosf(x), 2e-4f) << x;
  }
  for (float x = -4.0f; x < 4.0f; x += 0.0137f) {
    EXPECT_NEAR(SplineFastErf(x), erff(x), 7e-4f) << x;
  }
  EXPECT_NEAR(SplineFastCos(0.0f), 1.0f, 2e-6f);
  float series[32] = {};
  // The continuous IDCT weights its terms by √2, so a constant of 3 needs a coefficient of 3/√2:
  // 0.7071 · 3 · √2 = 3. Entry 2 has no such correction and comes out as √2 · cos(2πt/32).
  series[0] = 0.70710677f * 3.0f;
  series[2] = 1.0f;
  for (float t = 0.5f; t <= 31.5f; t += 1.0f) {
    const double expected = 3.0 + sqrt(2.0) * cos(M_PI / 32 * 2 * t);
    EXPECT_NEAR(SplineContinuousIdct(series, t), expected, 1e-3) << t;
  }
}

// Colour Y and width constant, X varying along the spline: its colour at
// progress p is the series value at t = 31p + 0.5.
TestSpline StraightSpline() {
  TestSpline s;
  s.start_x = 4;
  s.start_y = 10;
  // Points (4, 10), (10, 10), (16, 10), (22, 10): equally spaced on a line.
  s.double_deltas = {{6, 0}, {0, 0}, {0, 0}};
  // Entry 1 is the first cosine and makes X fall along the spline; entry 0 is a constant. Y of 20
  // becomes 0.075 · 20 = 1.5, and the width of 5 becomes a sigma of 5 · 0.3333 ≈ 1.67.
  s.colour[0][1] = 300;
  s.colour[1][0] = 20;
  s.sigma[0] = 5;
  return s;
}

// The spline rendered from the formulas in double precision: blobs at
// (4 + k, 10), k = 0 … 18, with exact cosines and error functions.
std::vector<double> ReferenceRendering(size_t xsize, size_t ysize, size_t channel,
                                       double base_b) {
  // The line runs from x = 4 to x = 22, and blobs one pixel apart along it make 19 of them, both
  // ends included.
  const double arc = 18.0;
  std::vector<double> image(xsize * ysize, 0.0);
  for (int k = 0; k <= 18; ++k) {
    // t goes from 0.5 at the first blob to 31.5 at the last. At k = 9 it is 16, where the cosine
    // is zero, so X changes sign halfway along.
    const double t = std::min(k / arc, 1.0) * 31.0 + 0.5;
    const double x_colour = 0.0042 * 300 * sqrt(2.0) * cos(M_PI / 32 * t);
    const double y_colour = 0.075 * 20;
    // X gets no share of Y here, which matches a colour map whose base factor for X is 0.
    const double colours[3] = {x_colour, y_colour, base_b * y_colour};
    const double sigma = 5 * 0.3333;
    for (size_t y = 0; y < ysize; ++y) {
      for (size_t x = 0; x < xsize; ++x) {
        const double d = hypot(x - (4.0 + k), y - 10.0);
        // The profile is a difference of two error functions, squared and scaled by sigma / 4. At
        // the centre (d = 0) f is about 0.47, so one blob adds about 1.5 · 0.22 · 0.42 ≈ 0.14 to
        // Y; overlapping neighbours build up the stroke.
        const double f = erf((0.5 * d + sqrt(0.125)) / sigma) - erf((0.5 * d - sqrt(0.125)) / sigma);
        image[y * xsize + x] += colours[channel] * f * f * sigma / 4;
      }
    }
  }
  return image;
}

TEST(SplineSetTest, StraightSplineMatchesTheFormulasAcrossSpans) {
  const size_t xsize = 40, ysize = 24;
  SplineSet set;
  ASSERT_TRUE(testing::FillSplineSet({StraightSpline()}, 0, &set).ok());
  ASSERT_TRUE(set.InitDrawCache(xsize, ysize, Cfl(0.0f, 1.0f)).ok());
  EXPECT_EQ(set.row_starts().size(), ysize + 1);
  // Drawn in spans that cut the spline, like group borders.
  std::vector<float> planes[3];
  // A non-zero background shows that drawing adds to the samples instead of replacing them.
  for (auto& plane : planes) plane.assign(xsize * ysize, 0.25f);
  for (size_t y = 0; y < ysize; ++y) {
    for (size_t span : {0, 1, 2}) {
      // The spans are [0, 9), [9, 17) and [17, 40). Both cuts fall inside the stroke, so blobs
      // straddle them and must be neither lost nor drawn twice there. Each row pointer is advanced
      // by x0 because DrawRow expects it at the span's first column.
      const size_t x0 = span == 0 ? 0 : span == 1 ? 9 : 17;
      const size_t x1 = span == 0 ? 9 : span == 1 ? 17 : xsize;
      set.DrawRow(&planes[0][y * xsize + x0], &planes[1][y * xsize + x0],
                  &planes[2][y * xsize + x0], y, x0, x1);
    }
  }
  double largest[3] = {0, 0, 0};
  for (size_t c = 0; c < 3; ++c) {
    const std::vector<double> expected = ReferenceRendering(xsize, ysize, c, 1.0);
    for (size_t i = 0; i < expected.size(); ++i) {
      // The tolerance follows the largest reference value met so far, scanning from the top. The
      // nearly empty first rows are thus held to about 2e-4, and later ones to that plus 1% of the
      // peak.
      largest[c] = std::max(largest[c], fabs(expected[i]));
      ASSERT_NEAR(planes[c][i] - 0.25f, expected[i], 0.01 * largest[c] + 2e-4)
          << "channel " << c << " x " << i % xsize << " y " << i / xsize;
    }
  }
  // A reference that is itself almost zero would let an empty drawing pass the comparison above.
  EXPECT_GT(largest[1], 0.5);
  // Subtracting again gives the rows back up to rounding.
  for (size_t y = 0; y < ysize; ++y) {
    // One call per full row undoes what three spans drew, so the result must not depend on how a
    // row is divided.
    set.SubtractRow(&planes[0][y * xsize], &planes[1][y * xsize], &planes[2][y * xsize], y, 0,
                    xsize);
  }
  for (size_t c = 0; c < 3; ++c) {
    for (float v : planes[c]) ASSERT_NEAR(v, 0.25f, 1e-5f);
  }

  // The stage draws the row's own columns only.
  auto stage = CreateSplinesStage(set);
  ASSERT_TRUE(stage.ok());
  EXPECT_EQ(stage.value()->ChannelMode(2), CHANNEL_IN_PLACE);
  EXPECT_EQ(stage.value()->ChannelMode(3), CHANNEL_IGNORED);
  testing::StageRowSet rows(4, 1, 8);
  // The row has eight own columns and four extra ones on each side, and its column 0 lies at frame
  // position (2, 10). Own column x is therefore compared with reference column x + 2, while
  // columns −4 to −1 and 8 to 11 must stay zero.
  ASSERT_TRUE(stage.value()->ProcessRow(rows.rows(), StageRows(), 4, 8, 2, 10, 0).ok());
  const std::vector<double> expected = ReferenceRendering(xsize, ysize, 1, 1.0);
  for (int64_t x = -4; x < 12; ++x) {
    const bool own = x >= 0 && x < 8;
    EXPECT_NEAR(rows.At(1, 0, x), own ? expected[10 * xsize + 2 + x] : 0.0, 0.02) << x;
  }
  // A row no spline reaches.
  ASSERT_TRUE(stage.value()->ProcessRow(rows.rows(), StageRows(), 0, 8, 0, 23, 0).ok());
}

TEST(SplineSetTest, DrawCacheEdgeCases) {
  // No control-point deltas: arc length 0, nothing drawn. Width 0: no
  // segments.
  TestSpline dot;
  dot.start_x = dot.start_y = 3;
  dot.colour[1][0] = 100;
  dot.sigma[0] = 10;
  TestSpline thin = StraightSpline();
  for (int32_t& v : thin.sigma) v = 0;
  for (const TestSpline& s : {dot, thin}) {
    SplineSet set;
    ASSERT_TRUE(testing::FillSplineSet({s}, 0, &set).ok());
    ASSERT_TRUE(set.InitDrawCache(32, 32, Cfl(0, 0)).ok());
    EXPECT_TRUE(set.segments().empty());
    EXPECT_TRUE(set.segment_order().empty());
  }
  // Wide splines on the top and bottom rows: rows from 0 and below the
  // frame's height only.
  TestSpline wide = StraightSpline();
  wide.start_y = 0;
  // A coded width of 60 gives a sigma of about 20, enough for a blob centred on row 0 or row 11 to
  // cover all 12 rows. Its reach above row 0 and past row 11 must be cut off in the row index.
  wide.sigma[0] = 60;
  TestSpline bottom = wide;
  bottom.start_y = 11;
  SplineSet set;
  ASSERT_TRUE(testing::FillSplineSet({wide, bottom}, 0, &set).ok());
  ASSERT_TRUE(set.InitDrawCache(32, 12, Cfl(0, 0)).ok());
  ASSERT_EQ(set.row_starts().size(), 13u);
  EXPECT_EQ(set.row_starts()[0], 0u);
  EXPECT_EQ(set.row_starts()[12], set.segment_order().size());
  // Every segment reaches every row.
  EXPECT_EQ(set.segment_order().size(), 12 * set.segments().size());
  for (size_t y = 0; y < 12; ++y) {
    EXPECT_EQ(set.row_starts()[y + 1] - set.row_starts()[y], set.segments().size());
  }
  std::vector<float> row(32, 0.0f);
  // Rows at or past the frame's height must leave the buffer alone. One buffer can stand for all
  // three channels because nothing is to be written.
  set.DrawRow(row.data(), row.data(), row.data(), 12, 0, 32);
  set.DrawRow(row.data(), row.data(), row.data(), 1000, 0, 32);
  for (float v : row) EXPECT_EQ(v, 0.0f);
}

TEST(SplineSetTest, DrawCacheFailures) {
  struct Case {
    const char* name;
    TestSpline spline;
  };
  TestSpline far = StraightSpline();
  // A delta of 2^30 − 1 takes the second point far outside ±(2^23 − 1).
  far.double_deltas = {{(1 << 30) - 1, 0}};
  TestSpline repeated = StraightSpline();
  // The second delta cancels the step of 6, so the points are (4, 10), (10, 10), (10, 10) and the
  // last two coincide.
  repeated.double_deltas = {{6, 0}, {-6, 0}};
  TestSpline costly = StraightSpline();
  // The end point, 4 + 2^22, is still a permitted coordinate, so it is the length together with
  // the huge widths that must trip the area limit.
  costly.double_deltas = {{1 << 22, 0}};
  for (int32_t& v : costly.sigma) v = 100000;
  const Case cases[] = {
      {"delta past 2^23", far}, {"equal successive points", repeated}, {"area", costly}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    testing::CountingMemoryManager memory;
    {
      SplineSet set;
      ASSERT_TRUE(testing::FillSplineSet({t.spline}, 0, &set, memory.manager()).ok());
      EXPECT_EQ(set.InitDrawCache(32, 32, Cfl(0, 0)).code(), STATUS_ERROR);
    }
    // Refusal has to come before large lists are grown: a few coded numbers must not cost more
    // than 1 MiB.
    EXPECT_LT(memory.peak_bytes(), 1u << 20);
  }
}

TEST(SplineSetTest, QuantizationAdjustmentScalesColourAndWidth) {
  // q = 1 / (1 + 8/8) = 0.5 for +8; q = 1 + 8/8 = 2 for −8.
  SplineSet set;
  TestSpline s = StraightSpline();
  ASSERT_TRUE(testing::FillSplineSet({s}, 8, &set).ok());
  DequantizedSpline out;
  // DequantizeSpline takes no memory manager, so the caller's list must have one before points are
  // appended.
  out.control_points.set_manager(Heap());
  uint64_t area = 0;
  ASSERT_TRUE(DequantizeSpline(set.splines()[0], set.deltas(), set.starting_points()[0], 8, 0.5f,
                               2.0f, 64 * 64, &area, &out)
                  .ok());
  ASSERT_EQ(out.control_points.size(), 4u);
  EXPECT_EQ(out.control_points[3].x, 22.0f);
  EXPECT_FLOAT_EQ(out.colour_dct[1][0], 0.5f * 0.075f * 0.70710677f * 20);
  // The coded X and B constants are zero, so these values come wholly from Y, times 0.5 and 2.
  EXPECT_FLOAT_EQ(out.colour_dct[0][0], 0.5f * out.colour_dct[1][0]);
  EXPECT_FLOAT_EQ(out.colour_dct[2][0], 2.0f * out.colour_dct[1][0]);
  // Y has no entry 1, so nothing is added from it; the 1/√2 factor applies to entry 0 and is
  // absent here.
  EXPECT_FLOAT_EQ(out.colour_dct[0][1], 0.5f * 0.0042f * 300);
  EXPECT_FLOAT_EQ(out.sigma_dct[0], 0.5f * 0.70710677f * 5 * 0.3333f);
  EXPECT_GT(area, 0u);
  // The second call reuses the output and the running area. Its width must be computed afresh:
  // about 2.36, four times the 0.59 of the first call.
  ASSERT_TRUE(DequantizeSpline(set.splines()[0], set.deltas(), set.starting_points()[0], -8, 0.0f,
                               0.0f, 64 * 64, &area, &out)
                  .ok());
  EXPECT_FLOAT_EQ(out.sigma_dct[0], 2.0f * 0.70710677f * 5 * 0.3333f);
}

}  // namespace
}  // namespace vog
