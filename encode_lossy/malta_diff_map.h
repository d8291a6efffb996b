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

// Adds to `block_ac`, at every pixel, the line sums of the difference of
// reference band `u` and compared band `v` (all of one size; `padded` from
// NewMaltaDifferencePlane). w_gt and w_lt weigh the difference and the
// shortfall correction, `norm` sets where the magnitude weighting saturates,
// `factor` scales both.
Status MaltaDiffMap(const MetricContext& context, const ImagePlane& u, const ImagePlane& v,
                    double w_gt, double w_lt, double norm, double factor, MaltaLineSet lines,
                    ImagePlane* padded, ImagePlane* block_ac);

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
