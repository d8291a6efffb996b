// SPDX-License-Identifier: BSD-3-Clause
// The spline row kernel of every compiled SIMD target against its plain loop.
#include "render/spline_draw.h"

#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

namespace vog {
namespace {

// Columns of guard on each side of the drawn span, filled with a marker
// that must survive.
constexpr size_t kGuard = 24;
constexpr float kMarker = -8.8e8f;

struct DrawCase {
  size_t x0;
  size_t x1;
  size_t y;
  float sign;
};

// Blobs of radius 0 to 19 centred inside and around [x0, x1), with colours
// and widths spread over the ranges splines give, in the order listed.
std::vector<SplineSegment> RandomSegments(const DrawCase& c, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<SplineSegment> segments(60);
  for (SplineSegment& s : segments) {
    const float span = static_cast<float>(c.x1 - c.x0) + 30.0f;
    s.center_x = static_cast<float>(c.x0) - 15.0f + unit(rng) * span;
    s.center_y = static_cast<float>(c.y) + (unit(rng) - 0.5f) * 12.0f;
    s.maximum_distance = unit(rng) * 19.0f;
    const float sigma = 0.05f + unit(rng) * 6.0f;
    s.inv_sigma = 1.0f / sigma;
    s.sigma_over_4_times_intensity = sigma * 0.25f * unit(rng);
    for (float& colour : s.colour) colour = (unit(rng) - 0.5f) * 4.0f;
  }
  return segments;
}

TEST(DrawSplineSegmentsTest, EveryTargetMatchesScalarBitForBit) {
  static constexpr DrawCase kCases[] = {
      {0, 1, 0, 1.0f},       // a single column
      {0, 3, 5, 1.0f},       // shorter than any vector
      {0, 64, 7, 1.0f},      // whole vectors only
      {5, 70, 130, -1.0f},   // subtracting, spans cut on both sides
      {1000, 1037, 2, 1.0f}, // far columns, odd width
      {16777210, 16777250, 9, 1.0f},  // columns past 2^24 round when converted
  };
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (const DrawCase& c : kCases) {
      SCOPED_TRACE(testing::Message() << "x0 " << c.x0 << " x1 " << c.x1);
      const std::vector<SplineSegment> segments = RandomSegments(c, static_cast<uint32_t>(c.x0 + c.y));
      // Every segment once in reverse, then some twice: the order of
      // accumulation matters.
      std::vector<uint64_t> order;
      for (size_t i = segments.size(); i > 0; --i) order.push_back(i - 1);
      for (size_t i = 0; i < segments.size(); i += 7) order.push_back(i);
      const size_t width = c.x1 - c.x0;
      std::vector<float> rows[2][3];
      std::vector<float> before[3];
      std::mt19937 rng(7);
      std::uniform_real_distribution<float> background(-1.0f, 1.0f);
      for (size_t c3 = 0; c3 < 3; ++c3) {
        rows[0][c3].assign(width + 2 * kGuard, kMarker);
        for (size_t x = 0; x < width; ++x) rows[0][c3][kGuard + x] = background(rng);
        rows[1][c3] = rows[0][c3];
        before[c3] = rows[0][c3];
      }
      DrawSplineSegments(segments.data(), order.data(), order.size(), c.sign,
                         rows[0][0].data() + kGuard, rows[0][1].data() + kGuard,
                         rows[0][2].data() + kGuard, c.y, c.x0, c.x1);
      DrawSplineSegmentsScalar(segments.data(), order.data(), order.size(), c.sign,
                               rows[1][0].data() + kGuard, rows[1][1].data() + kGuard,
                               rows[1][2].data() + kGuard, c.y, c.x0, c.x1);
      size_t changed = 0;
      for (size_t c3 = 0; c3 < 3; ++c3) {
        for (size_t x = 0; x < rows[0][c3].size(); ++x) {
          const bool inside = x >= kGuard && x < kGuard + width;
          if (!inside) {
            ASSERT_EQ(rows[0][c3][x], kMarker) << "channel " << c3 << " column " << x;
            ASSERT_EQ(rows[1][c3][x], kMarker) << "channel " << c3 << " column " << x;
            continue;
          }
          // Bit patterns, so that a different rounding anywhere shows.
          uint32_t simd, scalar;
          memcpy(&simd, &rows[0][c3][x], 4);
          memcpy(&scalar, &rows[1][c3][x], 4);
          ASSERT_EQ(simd, scalar) << "channel " << c3 << " column " << x;
          changed += rows[0][c3][x] != before[c3][x] ? 1 : 0;
        }
      }
      EXPECT_GT(changed, 0u);
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
}  // namespace vog
