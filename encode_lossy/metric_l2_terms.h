// SPDX-License-Identifier: BSD-3-Clause
// Squared-difference terms of the perceptual metric's coarser bands, added
// into (or stored as) its per-channel difference planes.
#ifndef ENCODE_LOSSY_METRIC_L2_TERMS_H_
#define ENCODE_LOSSY_METRIC_L2_TERMS_H_

#include <stddef.h>

#include "core/image_plane.h"
#include "core/status.h"
#include "encode_lossy/metric_blur.h"

namespace vog {

// o += w·(r − q)² for reference r and compared q; nothing when w = 0.
Status L2Diff(const MetricContext& context, const ImagePlane& r, const ImagePlane& q, float w,
              ImagePlane* o);
// o = w·(r − q)²; nothing written when w = 0.
Status SetL2Diff(const MetricContext& context, const ImagePlane& r, const ImagePlane& q, float w,
                 ImagePlane* o);
// o += 0.8·w1·(r − q)² + 0.8·w2·t², where t measures how far q falls short
// of 0.4·|r| (towards zero) or overshoots |r| (on r's side); nothing when
// both weights are 0.
Status L2DiffAsymmetric(const MetricContext& context, const ImagePlane& r, const ImagePlane& q,
                        float w1, float w2, ImagePlane* o);

// Row kernels for rows [y_begin, y_end), with their plain twins.
void L2DiffRows(const ImagePlane& r, const ImagePlane& q, float w, size_t y_begin, size_t y_end,
                ImagePlane* o);
void L2DiffRowsScalar(const ImagePlane& r, const ImagePlane& q, float w, size_t y_begin,
                      size_t y_end, ImagePlane* o);
void SetL2DiffRows(const ImagePlane& r, const ImagePlane& q, float w, size_t y_begin, size_t y_end,
                   ImagePlane* o);
void SetL2DiffRowsScalar(const ImagePlane& r, const ImagePlane& q, float w, size_t y_begin,
                         size_t y_end, ImagePlane* o);
void L2DiffAsymmetricRows(const ImagePlane& r, const ImagePlane& q, float w1, float w2,
                          size_t y_begin, size_t y_end, ImagePlane* o);
void L2DiffAsymmetricRowsScalar(const ImagePlane& r, const ImagePlane& q, float w1, float w2,
                                size_t y_begin, size_t y_end, ImagePlane* o);

// The row kernels on one row given by pointers (`width` floats each), which
// the plane kernels run row by row. Unlike the plane functions they run
// whatever the weights (the callers skip zero weights themselves).
void L2DiffRow(const float* r, const float* q, size_t width, float w, float* o);
void SetL2DiffRow(const float* r, const float* q, size_t width, float w, float* o);
void L2DiffAsymmetricRow(const float* r, const float* q, size_t width, float w1, float w2,
                         float* o);

}  // namespace vog

#endif  // ENCODE_LOSSY_METRIC_L2_TERMS_H_
