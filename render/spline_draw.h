// SPDX-License-Identifier: BSD-3-Clause
// Drawing the blobs of splines onto one row: a kernel per SIMD target and
// its plain-loop twin, which give identical results.
#ifndef RENDER_SPLINE_DRAW_H_
#define RENDER_SPLINE_DRAW_H_

#include <stddef.h>
#include <stdint.h>

namespace vog {

// The fast error function of the blob profile.
float SplineFastErf(float x);

// One blob of a drawn spline.
struct SplineSegment {
  float center_x = 0.0f;
  float center_y = 0.0f;
  float maximum_distance = 0.0f;
  float inv_sigma = 0.0f;
  float sigma_over_4_times_intensity = 0.0f;
  float colour[3] = {0.0f, 0.0f, 0.0f};
};

// Adds sign × colour × profile of the segments segments[order[0 … count)],
// in that order, to row y of the three colour rows over columns [x0, x1).
// The rows point at column x0; nothing outside [x0, x1) is read or written.
// sign is +1 to draw and −1 to subtract. Columns must stay below 2^31.
// Every target rounds exactly as the plain loop does (fused multiply-adds
// stay fused where the loop fuses them), so the output is bit-identical.
void DrawSplineSegments(const SplineSegment* segments, const uint64_t* order, size_t count,
                        float sign, float* row_x, float* row_y, float* row_b, size_t y, size_t x0,
                        size_t x1);
void DrawSplineSegmentsScalar(const SplineSegment* segments, const uint64_t* order, size_t count,
                              float sign, float* row_x, float* row_y, float* row_b, size_t y,
                              size_t x0, size_t x1);

}  // namespace vog

#endif  // RENDER_SPLINE_DRAW_H_
