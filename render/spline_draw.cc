// SPDX-License-Identifier: BSD-3-Clause
// Drawing spline segments onto a row, one kernel per SIMD target, and the
// plain loop it must match bit for bit.
#include "render/spline_draw.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this file again for each further SIMD target by this path, so it has
// to name this very file.
#define HWY_TARGET_INCLUDE "render/spline_draw.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "render/exact_mul_add-inl.h"

// Functions from here to HWY_AFTER_NAMESPACE are compiled with the instruction set of the current
// target.
HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Blobs are a few pixels wide: eight lanes cover most of one in a single
// step, wider vectors would mostly compute lanes that are thrown away.
using SplineTag = hn::CappedTag<float, 8>;
using SplineVec = hn::Vec<SplineTag>;
// Has to be at least the cap in SplineTag: the stack rows for the last columns have this length,
// and DrawLanes loads and stores whole vectors there.
constexpr size_t kMaxSplineLanes = 8;


// Gives a × b + c. Highway's own MulAdd may round twice on targets without a fused instruction,
// while the fmaf of the plain loop rounds once.
HWY_INLINE SplineVec FusedMulAdd(SplineVec a, SplineVec b, SplineVec c) {
  return ExactMulAdd(SplineTag(), a, b, c);
}

// Approximates erf as 1 − 1/q⁴, q being a quartic in |x|, and then restores the sign. For x = 1, q
// is about 1.5879 and the result about 0.8427. SplineFastErf does the same operations in the same
// order; changing one side alone breaks the bit-for-bit match.
HWY_INLINE SplineVec FastErf(SplineVec x) {
  const SplineTag d;
  const SplineVec a = hn::Abs(x);
  SplineVec q = FusedMulAdd(a, hn::Set(d, 0.07773944f), hn::Set(d, 0.00020526002f));
  q = FusedMulAdd(a, q, hn::Set(d, 0.23212022f));
  q = FusedMulAdd(a, q, hn::Set(d, 0.2778208f));
  q = FusedMulAdd(a, q, hn::Set(d, 1.0f));
  const SplineVec inv = hn::Div(hn::Set(d, 1.0f), hn::Mul(q, q));
  const SplineVec r = hn::Sub(hn::Set(d, 1.0f), hn::Mul(inv, inv));
  return hn::IfThenElse(hn::Le(x, hn::Zero(d)), hn::Neg(r), r);
}

// Adds one segment to Lanes(d) columns from x, the rows pointing at x.
HWY_INLINE void DrawLanes(const SplineSegment& s, const float weighted[3], float dy_squared,
                          int32_t x, float* HWY_RESTRICT rx, float* HWY_RESTRICT ry,
                          float* HWY_RESTRICT rb) {
  const SplineTag d;
  const hn::RebindToSigned<SplineTag> di;
  // Whole columns converted as the plain loop converts them.
  const SplineVec column = hn::ConvertTo(d, hn::Add(hn::Iota(di, 0), hn::Set(di, x)));
  const SplineVec dx = hn::Sub(column, hn::Set(d, s.center_x));
  const SplineVec distance = hn::Sqrt(FusedMulAdd(dx, dx, hn::Set(d, dy_squared)));
  const SplineVec half = hn::Set(d, 0.5f);
  const SplineVec inv_sigma = hn::Set(d, s.inv_sigma);
  // The difference of erf at half the distance plus and minus 0.35355338, both scaled by
  // inv_sigma. It peaks at the centre and falls to 0 far away, where both terms reach 1. With
  // inv_sigma = 1 and distance 0 it is about 0.383 + 0.383 = 0.767, squared below to about 0.588.
  const SplineVec f =
      hn::Sub(FastErf(hn::Mul(FusedMulAdd(half, distance, hn::Set(d, 0.35355338f)), inv_sigma)),
              FastErf(hn::Mul(FusedMulAdd(half, distance, hn::Set(d, -0.35355338f)), inv_sigma)));
  const SplineVec intensity = hn::Mul(hn::Mul(f, f), hn::Set(d, s.sigma_over_4_times_intensity));
  // Adds to what the row already holds, so overlapping segments accumulate. The loads are
  // unaligned because x can be any column.
  hn::StoreU(FusedMulAdd(hn::Set(d, weighted[0]), intensity, hn::LoadU(d, rx)), d, rx);
  hn::StoreU(FusedMulAdd(hn::Set(d, weighted[1]), intensity, hn::LoadU(d, ry)), d, ry);
  hn::StoreU(FusedMulAdd(hn::Set(d, weighted[2]), intensity, hn::LoadU(d, rb)), d, rb);
}

// The row pointers stand for column x0, and columns from x0 up to but not including x1 may be
// written. Segments are taken in the sequence given by `order`; as float sums depend on it, the
// plain loop follows the same one.
static void DrawSplineSegments(const SplineSegment* segments, const uint64_t* order, size_t count,
                               float sign, float* row_x, float* row_y, float* row_b, size_t y,
                               size_t x0, size_t x1) {
  const SplineTag d;
  const size_t lanes = hn::Lanes(d);
  HWY_ALIGN float tail[3][kMaxSplineLanes];
  for (size_t i = 0; i < count; ++i) {
    const SplineSegment& s = segments[order[i]];
    // Clips the segment's reach to the row. A centre of 10.4 with a maximum distance of 3 gives 7
    // to 14, the end excluded, so columns 7 to 13; with x0 = 8 it starts at 8.
    const int64_t xs = std::max<int64_t>(static_cast<int64_t>(x0),
                                         llroundf(s.center_x - s.maximum_distance));
    const int64_t xe = std::min<int64_t>(static_cast<int64_t>(x1),
                                         llroundf(s.center_x + s.maximum_distance) + 1);
    // The segment misses this part of the row. The loops below would not run either, so this just
    // saves the setup.
    if (xs >= xe) continue;
    const float dy = static_cast<float>(y) - s.center_y;
    const float dy_squared = dy * dy;
    const float weighted[3] = {sign * s.colour[0], sign * s.colour[1], sign * s.colour[2]};
    int64_t x = xs;
    // Whole vectors first: with 8 lanes, 20 columns take two steps here and leave 4 for the tail.
    for (; x + static_cast<int64_t>(lanes) <= xe; x += static_cast<int64_t>(lanes)) {
      const size_t at = static_cast<size_t>(x) - x0;
      DrawLanes(s, weighted, dy_squared, static_cast<int32_t>(x), row_x + at, row_y + at,
                row_b + at);
    }
    if (x < xe) {
      // The last columns go through a full vector on the stack, so no
      // column past x1 is touched.
      const size_t at = static_cast<size_t>(x) - x0;
      const size_t n = static_cast<size_t>(xe - x);
      float* rows[3] = {row_x + at, row_y + at, row_b + at};
      for (size_t c = 0; c < 3; ++c) {
        memcpy(tail[c], rows[c], n * sizeof(float));
        // Clears the unused lanes, which DrawLanes would otherwise read uninitialised. Their
        // results are dropped, as n values are copied back.
        memset(tail[c] + n, 0, (lanes - n) * sizeof(float));
      }
      DrawLanes(s, weighted, dy_squared, static_cast<int32_t>(x), tail[0], tail[1], tail[2]);
      for (size_t c = 0; c < 3; ++c) memcpy(rows[c], tail[c], n * sizeof(float));
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {
// Builds the table of the per-target kernels, from which the call below picks one the running CPU
// supports.
HWY_EXPORT(DrawSplineSegments);

void DrawSplineSegments(const SplineSegment* segments, const uint64_t* order, size_t count,
                        float sign, float* row_x, float* row_y, float* row_b, size_t y, size_t x0,
                        size_t x1) {
  HWY_DYNAMIC_DISPATCH(DrawSplineSegments)(segments, order, count, sign, row_x, row_y, row_b, y,
                                           x0, x1);
}

float SplineFastErf(float x) {
  const float a = fabsf(x);
  float q = fmaf(a, 0.07773944f, 0.00020526002f);
  q = fmaf(a, q, 0.23212022f);
  q = fmaf(a, q, 0.2778208f);
  q = fmaf(a, q, 1.0f);
  const float inv = 1.0f / (q * q);
  const float r = 1.0f - inv * inv;
  return x <= 0.0f ? -r : r;
}

// The reference for the kernels: same clipping, same grouping of products and same fused steps,
// one column at a time.
void DrawSplineSegmentsScalar(const SplineSegment* segments, const uint64_t* order, size_t count,
                              float sign, float* row_x, float* row_y, float* row_b, size_t y,
                              size_t x0, size_t x1) {
  float* rows[3] = {row_x, row_y, row_b};
  for (size_t i = 0; i < count; ++i) {
    const SplineSegment& s = segments[order[i]];
    const int64_t xs = std::max<int64_t>(static_cast<int64_t>(x0),
                                         llroundf(s.center_x - s.maximum_distance));
    const int64_t xe = std::min<int64_t>(static_cast<int64_t>(x1),
                                         llroundf(s.center_x + s.maximum_distance) + 1);
    const float dy = static_cast<float>(y) - s.center_y;
    float weighted[3];
    for (size_t c = 0; c < 3; ++c) weighted[c] = sign * s.colour[c];
    for (int64_t x = xs; x < xe; ++x) {
      const float dx = static_cast<float>(x) - s.center_x;
      // dy × dy is rounded by itself and dx × dx is fused into the sum, just as the kernel does
      // with dy_squared. Swapping the two could change the last bit.
      const float d = sqrtf(fmaf(dx, dx, dy * dy));
      const float f = SplineFastErf(fmaf(0.5f, d, 0.35355338f) * s.inv_sigma) -
                      SplineFastErf(fmaf(0.5f, d, -0.35355338f) * s.inv_sigma);
      const float intensity = (f * f) * s.sigma_over_4_times_intensity;
      const size_t at = static_cast<size_t>(x) - x0;
      for (size_t c = 0; c < 3; ++c) rows[c][at] = fmaf(weighted[c], intensity, rows[c][at]);
    }
  }
}

}  // namespace vog
#endif  // HWY_ONCE
