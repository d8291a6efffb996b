// SPDX-License-Identifier: BSD-3-Clause
// The cosine series that give a spline's colour and width along its length:
// the fast cosine, one series at a point, and the four series of a blob at
// once as a kernel per SIMD target with its plain-loop twin.
#ifndef RENDER_SPLINE_SERIES_H_
#define RENDER_SPLINE_SERIES_H_

#include <stddef.h>

namespace vog {

inline constexpr size_t kSplineDctSize = 32;

// The fast cosine of the series.
float SplineFastCos(float x);
// Value at t (0.5 … 31.5) of a 32-term cosine series.
float SplineContinuousIdct(const float series[kSplineDctSize], float t);

// out[k] = SplineContinuousIdct(series[k], t) for the four series (colour X,
// Y, B and the width), sharing the cosines. Every target gives the plain
// loop's results bit for bit.
void SplineSeriesAt(const float* const series[4], float t, float out[4]);
void SplineSeriesAtScalar(const float* const series[4], float t, float out[4]);

}  // namespace vog

#endif  // RENDER_SPLINE_SERIES_H_
