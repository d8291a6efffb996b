// SPDX-License-Identifier: BSD-3-Clause
// The line-sum difference measure of the perceptual metric's finer bands:
// a per-pixel difference of two bands, weighted by their magnitude and
// corrected where the compared band falls short of or overshoots the
// reference, then summed along 16 short lines through each pixel and
// squared.
#ifndef ENCODE_LOSSY_MALTA_DIFF_MAP_H_
#define ENCODE_LOSSY_MALTA_DIFF_MAP_H_

#include <stddef.h>
#include <stdint.h>

#include "core/image_plane.h"
#include "core/status.h"
#include "encode_lossy/metric_blur.h"

namespace vog {

// Which 16 lines the sums run along: lines of up to nine neighbouring
// samples (the finest band), or of five samples spread over the same reach.
enum class MaltaLineSet { kNineSamples, kFiveSamples };

// The border of zeros around the difference plane: the lines reach 4
// samples from their pixel.
inline constexpr size_t kMaltaBorder = 4;

// Makes `plane` a zero-filled plane of (xsize + 8) × (ysize + 8) for the
// differences of an image of xsize × ysize, which sit at (4, 4), unless it
// already is one. Only its interior is ever written, so one plane serves
// every call on images of that size.
Status EnsureMaltaDifferencePlane(const MetricContext& context, size_t xsize, size_t ysize,
                                  ImagePlane* plane);

// The float weights of MaltaDiffMap's difference: s_gt and s_lt from the
// weights, `norm` and `factor`, and the norm as a float.
struct MaltaScales {
  float s_gt = 0;
  float s_lt = 0;
  float norm = 0;
};
MaltaScales MaltaScalesOf(double w_gt, double w_lt, double norm, double factor);

// Adds to `block_ac`, at every pixel, the line sums of the difference of
// reference band `u` and compared band `v` (all of one size; `padded` from
// NewMaltaDifferencePlane). w_gt and w_lt weigh the difference and the
// shortfall correction, `norm` sets where the magnitude weighting saturates,
// `factor` scales both.
Status MaltaDiffMap(const MetricContext& context, const ImagePlane& u, const ImagePlane& v,
                    double w_gt, double w_lt, double norm, double factor, MaltaLineSet lines,
                    ImagePlane* padded, ImagePlane* block_ac);
// The same with the scales already made.
Status MaltaDiffMap(const MetricContext& context, const ImagePlane& u, const ImagePlane& v,
                    const MaltaScales& scales, MaltaLineSet lines, ImagePlane* padded,
                    ImagePlane* block_ac);

// The per-pixel difference written into the interior of `padded` for rows
// [y_begin, y_end): s_gt and s_lt are the scaled weights, norm the float
// magnitude offset.
void MaltaDifferenceRows(const ImagePlane& u, const ImagePlane& v, float s_gt, float s_lt,
                         float norm, size_t y_begin, size_t y_end, ImagePlane* padded);
void MaltaDifferenceRowsScalar(const ImagePlane& u, const ImagePlane& v, float s_gt, float s_lt,
                               float norm, size_t y_begin, size_t y_end, ImagePlane* padded);

// block_ac(x, y) += Σ over the 16 lines of (Σ of the differences on the
// line)², for rows [y_begin, y_end); `padded` is read with its border of
// zeros, so pixels near the edges need no special case.
void MaltaUnitRows(const ImagePlane& padded, MaltaLineSet lines, size_t y_begin, size_t y_end,
                   ImagePlane* block_ac);
void MaltaUnitRowsScalar(const ImagePlane& padded, MaltaLineSet lines, size_t y_begin, size_t y_end,
                         ImagePlane* block_ac);
// The line sums of one pixel (x, y) of the image inside `padded`.
float MaltaUnit(const ImagePlane& padded, MaltaLineSet lines, size_t x, size_t y);


// The row kernels on rows given by pointers, which the plane kernels run row
// by row: the difference of one row into `out` (the interior of a padded
// row), and the line sums added to one row of `block_ac` from rows[k], the
// padded rows of dy = k − 4 already offset by the border (rows outside the
// image are rows of zeros; each row has kMaltaBorder zeros on either side).
void MaltaDifferenceRow(const float* u, const float* v, size_t width, const MaltaScales& scales,
                        float* out);
void MaltaUnitRow(const float* const rows[9], MaltaLineSet lines, size_t width, float* block_ac);

// One line of a set: its samples as (dy, dx) offsets, dy downwards, and how
// often it counts among the 16.
struct MaltaLine {
  uint8_t count;
  uint8_t multiplicity;
  int8_t offsets[9][2];
};
// The lines of a set and their number (12 for nine samples, where four
// lines count twice; 16 for five).
const MaltaLine* MaltaLines(MaltaLineSet set, size_t* num_lines);

}  // namespace vog

#endif  // ENCODE_LOSSY_MALTA_DIFF_MAP_H_
