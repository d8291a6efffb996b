// SPDX-License-Identifier: BSD-3-Clause
// Visual masking of the perceptual metric: how much fine detail around a
// pixel hides differences there, and the final combination of the
// per-channel difference planes under that mask.
#ifndef ENCODE_LOSSY_METRIC_MASKING_H_
#define ENCODE_LOSSY_METRIC_MASKING_H_

#include <stddef.h>

#include "core/image_plane.h"
#include "core/status.h"
#include "encode_lossy/metric_blur.h"
#include "encode_lossy/psycho_image.h"

namespace vog {

// The blur width of the detail activity.
inline constexpr float kMaskActivityBlurSigma = 2.7f;
// The distance of the neighbours the fuzzy erosion reads.
inline constexpr size_t kFuzzyErosionStep = 3;

// The mask of reference bands q (a new plane of their size), and adds into
// `diff` ten times the squared difference between the blurred detail
// activities of q and of compared bands p.
Status MaskPsychoImage(const MetricContext& context, const PsychoImage& q, const PsychoImage& p,
                       ImagePlane* transposed, ImagePlane* mask, ImagePlane* diff);

// The two halves of MaskPsychoImage. The reference half gives the blurred
// activity of q and the mask; the compared half adds the difference term
// with p's blurred activity, computed in `activity` and `blurred_activity_p`.
// Output and scratch planes are reused when they have the size already.
Status MaskFromReference(const MetricContext& context, const PsychoImage& q, ImagePlane* transposed,
                         ImagePlane* blurred_activity, ImagePlane* mask);
Status AddMaskDifference(const MetricContext& context, const ImagePlane& blurred_activity_q,
                         const PsychoImage& p, ImagePlane* transposed, ImagePlane* activity,
                         ImagePlane* blurred_activity_p, ImagePlane* diff);

// Per pixel a weighted mean of the three smallest among the pixel itself
// (counted as v, 2v, 2v) and its neighbours at distance 3 (left, right,
// up, down and diagonal) inside the plane: a soft minimum. A NaN neighbour
// never enters the three.
Status MetricFuzzyErosion(const MetricContext& context, const ImagePlane& in, ImagePlane* out);

// sqrt(MaskDcY(m)·(k·dc X + dc Y + dc B) + MaskY(m)·(k·ac X + ac Y + ac B))
// per pixel, with the two mask curves of mask m and x multiplier k.
Status CombineChannelsToDiffmap(const MetricContext& context, const ImagePlane& mask,
                                const ThreePlaneImage& dc, const ThreePlaneImage& ac,
                                float x_multiplier, ImagePlane* out);

// Row kernels for rows [y_begin, y_end), with their plain twins.
//
// The compressed detail activity of one image's finest bands.
void MaskActivityRows(const PsychoImage& bands, size_t y_begin, size_t y_end, ImagePlane* out);
void MaskActivityRowsScalar(const PsychoImage& bands, size_t y_begin, size_t y_end,
                            ImagePlane* out);
void FuzzyErosionRows(const ImagePlane& in, size_t y_begin, size_t y_end, ImagePlane* out);
void FuzzyErosionRowsScalar(const ImagePlane& in, size_t y_begin, size_t y_end, ImagePlane* out);
// diff += 10·(a − b)².
void MaskDifferenceRows(const ImagePlane& a, const ImagePlane& b, size_t y_begin, size_t y_end,
                        ImagePlane* diff);
void MaskDifferenceRowsScalar(const ImagePlane& a, const ImagePlane& b, size_t y_begin,
                              size_t y_end, ImagePlane* diff);
void CombineChannelsRows(const ImagePlane& mask, const ThreePlaneImage& dc,
                         const ThreePlaneImage& ac, float x_multiplier, size_t y_begin,
                         size_t y_end, ImagePlane* out);
void CombineChannelsRowsScalar(const ImagePlane& mask, const ThreePlaneImage& dc,
                               const ThreePlaneImage& ac, float x_multiplier, size_t y_begin,
                               size_t y_end, ImagePlane* out);

// The row kernels on rows given by pointers (`width` floats each), which the
// plane kernels above run row by row. FuzzyErosionRow takes the rows
// kFuzzyErosionStep above and below (null outside the plane).
void MaskActivityRow(const float* uhf_x, const float* hf_x, const float* uhf_y, const float* hf_y,
                     size_t width, float* out);
void FuzzyErosionRow(const float* above, const float* row, const float* below, size_t width,
                     float* out);
void MaskDifferenceRow(const float* a, const float* b, size_t width, float* diff);
void CombineChannelsRow(const float* mask, const float* const dc[3], const float* const ac[3],
                        size_t width, float x_multiplier, float* out);

}  // namespace vog

#endif  // ENCODE_LOSSY_METRIC_MASKING_H_
