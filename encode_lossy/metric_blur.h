// SPDX-License-Identifier: BSD-3-Clause
// Gaussian blurs of the perceptual metric, and what its steps share: the
// memory manager and runner they work with, and rows as tasks.
#ifndef ENCODE_LOSSY_METRIC_BLUR_H_
#define ENCODE_LOSSY_METRIC_BLUR_H_

#include <stddef.h>
#include <stdint.h>
#include <vog/memory_manager.h>

#include <vector>

#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encode_lossy/convolve5x5.h"

namespace vog {

// The manager that every plane of a metric comes from and the runner its
// loops go through. Every step computes each pixel alone, so the results do
// not depend on how rows are spread over threads.
struct MetricContext {
  const VogMemoryManager* manager = nullptr;
  ParallelRunnerHandle runner;
};

// Runs fn(y_begin, y_end) over [0, ysize) in strips of `rows_per_task` rows,
// one task per strip. fn returns a Status.
template <typename Fn>
Status RunMetricRows(const MetricContext& context, size_t ysize, size_t rows_per_task, Fn&& fn) {
  const size_t tasks = (ysize + rows_per_task - 1) / rows_per_task;
  return RunTasks(context.runner, static_cast<uint32_t>(tasks), [&](uint32_t task, size_t) {
    const size_t y_begin = task * rows_per_task;
    const size_t y_end = y_begin + rows_per_task < ysize ? y_begin + rows_per_task : ysize;
    return fn(y_begin, y_end);
  });
}

// A new float plane of the given size, or its failure.
ValueOrStatus<ImagePlane> NewMetricPlane(const MetricContext& context, size_t xsize, size_t ysize);
// Keeps `plane` when it already is a float plane of the size (its samples
// unspecified), else replaces it with a new one: buffers reused from call to
// call are not allocated (and faulted in) again.
Status EnsureMetricPlane(const MetricContext& context, size_t xsize, size_t ysize,
                         ImagePlane* plane);
Status EnsureMetricImage(const MetricContext& context, size_t xsize, size_t ysize,
                         ThreePlaneImage* image);
// Zeroes the planes' samples, rows as tasks.
Status ZeroMetricPlanes(const MetricContext& context, ImagePlane* const* planes, size_t count);

// Input rows per task of BlurWithTranspose.
inline constexpr size_t kMetricBlurStripRows = 16;

// exp(−i² / (2σ²)) for i = −r … r with r = max(1, trunc(2.25·|σ|)), computed
// in double and stored as float; not normalised. Empty for |σ| > 64 or NaN.
std::vector<float> GaussianKernel(float sigma);

// Blurs the rows of `in` (W × H) with `kernel` (7, 13, 15 or 33 taps) into
// `out` transposed (H × W: input column x, row y goes to output row x,
// column y). Columns whose taps all lie inside the row get Σ in·k / Σk;
// columns nearer the edges use only the taps inside, divided by the sum of
// their weights. STATUS_ERROR when `out` is not H × W or the kernel has
// another size.
Status BlurWithTranspose(const ImagePlane& in, const std::vector<float>& kernel,
                         const ParallelRunnerHandle& runner, ImagePlane* out);
// The plain loop of the same definition, on the calling thread.
Status BlurWithTransposeScalar(const ImagePlane& in, const std::vector<float>& kernel,
                               ImagePlane* out);

// A kernel of 7, 13, 15 or 33 taps with its weights divided by their sum, as
// BlurWithTranspose uses them.
struct MetricBlurTaps {
  size_t taps = 0;
  float kernel[33] = {};
  float normalised[33] = {};
};
ValueOrStatus<MetricBlurTaps> MakeMetricBlurTaps(const std::vector<float>& kernel);

// The two passes of MetricBlur's transposing blur on rows, for callers that
// hold a few rows of an image at a time; each output is the one the
// transposing passes give, bit for bit. MetricBlurRow blurs one row of
// `width` samples along itself. MetricBlurColumns makes output row y of an
// image of `height` rows from rows[k], the first pass's row y − r + k for
// k = 0 … 2r (r = taps / 2; null for rows outside the image, which are not
// read).
void MetricBlurRow(const float* row, size_t width, const MetricBlurTaps& taps, float* out);
void MetricBlurColumns(const float* const* rows, size_t height, size_t y, size_t width,
                       const MetricBlurTaps& taps, float* out);
// MetricBlurColumns for output rows y … y + kMetricBlurColumnBlock − 1 at
// once (into out[0 …]), from rows[k], the first pass's row y − r + k for
// k = 0 … 2r + kMetricBlurColumnBlock − 1: the same outputs, each input row
// read once for all of them. Only where MetricBlurColumnBlockFits, which
// holds when every tap of the rows lies inside the image.
inline constexpr size_t kMetricBlurColumnBlock = 4;
bool MetricBlurColumnBlockFits(size_t height, size_t y, const MetricBlurTaps& taps);
void MetricBlurColumnBlock(const float* const* rows, size_t width, const MetricBlurTaps& taps,
                           float* const* out);

// The normalised weights with which MetricBlur convolves by a five-tap
// kernel.
SeparableWeights5 MetricBlurWeights5(const std::vector<float>& kernel);

// Gaussian blur of `in` into `out` (same size; may be `in` itself). Five-tap
// kernels (σ = 1.2) into another plane use the separable 5×5 convolution with
// the normalised weights; the others blur rows into `transposed` (made with
// the transposed size when it has another, then kept for the next call) and
// its rows back into `out`.
Status MetricBlur(const MetricContext& context, const ImagePlane& in, float sigma,
                  ImagePlane* transposed, ImagePlane* out);

}  // namespace vog

#endif  // ENCODE_LOSSY_METRIC_BLUR_H_
