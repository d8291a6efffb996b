// SPDX-License-Identifier: BSD-3-Clause
// Gaussian blurs of the perceptual metric: the transposing row blur per SIMD
// target, its plain twin, and the blur that chooses between it and the 5×5
// convolution.
#include "encode_lossy/metric_blur.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "encode_lossy/convolve5x5.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "encode_lossy/metric_blur.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Rows of one task and columns of one pass over them: the blurred block of
// kStripRows × kChunkColumns floats (16 KiB) stays in the first-level cache
// until it is written out transposed, kStripRows consecutive floats (one
// cache line) to each output row.
constexpr size_t kStripRows = kMetricBlurStripRows;
constexpr size_t kChunkColumns = 256;

// Σ in·k / Σk at columns x … x + Lanes(d) − 1, all taps inside the row.
// `normalised` holds k / Σk; the kernel is symmetric, so mirrored taps share
// one multiplication.
template <size_t kRadius, class D>
HWY_INLINE hn::Vec<D> InteriorAt(D d, const float* row, size_t x, const float* normalised) {
  const float* p = row + x;
  auto acc = hn::Mul(hn::Set(d, normalised[kRadius]), hn::LoadU(d, p));
  for (size_t j = 0; j < kRadius; ++j) {
    const ptrdiff_t offset = static_cast<ptrdiff_t>(kRadius - j);
    acc = hn::MulAdd(hn::Set(d, normalised[j]),
                     hn::Add(hn::LoadU(d, p - offset), hn::LoadU(d, p + offset)), acc);
  }
  return acc;
}

// Columns nearer the edges than the radius: the taps inside, divided by the
// sum of their weights.
template <size_t kRadius>
HWY_INLINE float BorderAt(const float* row, size_t width, size_t x, const float* kernel) {
  float sum = 0.0f, weights = 0.0f;
  for (size_t j = 0; j < 2 * kRadius + 1; ++j) {
    const int64_t column =
        static_cast<int64_t>(x) + static_cast<int64_t>(j) - static_cast<int64_t>(kRadius);
    if (column < 0 || column >= static_cast<int64_t>(width)) continue;
    sum += row[column] * kernel[j];
    weights += kernel[j];
  }
  return sum / weights;
}

// Columns [xa, xb) of the blurred row into blurred[0 … xb − xa). Interior
// columns are [min(W, r), W − r); every column's value is the same whichever
// range it is computed in.
template <size_t kRadius>
HWY_INLINE void BlurColumnRange(const float* row, size_t width, size_t xa, size_t xb,
                                const float* kernel, const float* normalised, float* blurred) {
  const hn::ScalableTag<float> d;
  const hn::CappedTag<float, 1> d1;
  const size_t n = hn::Lanes(d);
  const size_t lo = std::min(width, kRadius);
  const size_t hi = width > kRadius ? width - kRadius : 0;
  size_t x = xa;
  for (; x < xb && x < lo; ++x) blurred[x - xa] = BorderAt<kRadius>(row, width, x, kernel);
  for (; x + n <= xb && x + n <= hi; x += n) {
    hn::StoreU(InteriorAt<kRadius>(d, row, x, normalised), d, blurred + (x - xa));
  }
  for (; x < xb && x < hi; ++x) {
    hn::StoreU(InteriorAt<kRadius>(d1, row, x, normalised), d1, blurred + (x - xa));
  }
  for (; x < xb; ++x) blurred[x - xa] = BorderAt<kRadius>(row, width, x, kernel);
}

template <size_t kRadius>
void BlurStrip(const ImagePlane& in, const float* kernel, const float* normalised, size_t y_begin,
               size_t y_end, ImagePlane* out) {
  const size_t width = in.xsize();
  HWY_ALIGN float block[kStripRows][kChunkColumns];
  for (size_t xa = 0; xa < width; xa += kChunkColumns) {
    const size_t xb = std::min(width, xa + kChunkColumns);
    for (size_t y = y_begin; y < y_end; ++y) {
      // block[t][i] is column xa + i.
      BlurColumnRange<kRadius>(in.Row<float>(y), width, xa, xb, kernel, normalised,
                               block[y - y_begin]);
    }
    for (size_t x = xa; x < xb; ++x) {
      float* column = out->Row<float>(x) + y_begin;
      for (size_t t = 0; t < y_end - y_begin; ++t) column[t] = block[t][x - xa];
    }
  }
}

// The second pass of BlurStrip applied to the transposed plane, computed in
// place of it on rows: output row y of an image of `height` rows from
// rows[k], the first pass's row y − r + k (null outside the image). Each
// output is the one the transposed pass gives at that position: the same
// vector operations in the same order for interior rows, and for rows
// nearer the edges the same border sum over a copy of the column.
template <size_t kRadius>
void BlurColumnsAt(const float* const* rows, size_t height, size_t y, size_t width,
                   const float* kernel, const float* normalised, float* out) {
  const size_t lo = std::min(height, kRadius);
  const size_t hi = height > kRadius ? height - kRadius : 0;
  if (y >= lo && y < hi) {
    const auto at = [&](auto d, size_t x) {
      auto acc = hn::Mul(hn::Set(d, normalised[kRadius]), hn::LoadU(d, rows[kRadius] + x));
      for (size_t j = 0; j < kRadius; ++j) {
        acc = hn::MulAdd(hn::Set(d, normalised[j]),
                         hn::Add(hn::LoadU(d, rows[j] + x), hn::LoadU(d, rows[2 * kRadius - j] + x)),
                         acc);
      }
      hn::StoreU(acc, d, out + x);
    };
    const hn::ScalableTag<float> d;
    const hn::CappedTag<float, 1> d1;
    size_t x = 0;
    for (; x + hn::Lanes(d) <= width; x += hn::Lanes(d)) at(d, x);
    for (; x < width; ++x) at(d1, x);
    return;
  }
  // The column's samples from row y0 on: BorderAt reads them at positions
  // y − r + j − y0 and skips those outside [−y0, height − y0) as it skips
  // those outside the image.
  const size_t y0 = y >= kRadius ? y - kRadius : 0;
  const size_t y1 = std::min(height, y + kRadius + 1);
  float column[2 * kRadius + 1];
  for (size_t x = 0; x < width; ++x) {
    for (size_t k = y0; k < y1; ++k) column[k - y0] = rows[k + kRadius - y][x];
    out[x] = BorderAt<kRadius>(column, height - y0, y - y0, kernel);
  }
}

// BlurColumnsAt for the kMetricBlurColumnBlock interior rows y … y + 3 at
// once from rows[k], row y − r + k for k = 0 … 2r + 3: each of their sums
// takes the same operations in the same order as its own row's, while each
// input row is loaded once for the four.
template <size_t kRadius>
void BlurColumnBlockAt(const float* const* rows, size_t width, const float* normalised,
                       float* const* out) {
  static_assert(kMetricBlurColumnBlock == 4, "four rows at a time");
  const auto at = [&](auto d, size_t x) {
    const auto center = hn::Set(d, normalised[kRadius]);
    auto acc0 = hn::Mul(center, hn::LoadU(d, rows[kRadius] + x));
    auto acc1 = hn::Mul(center, hn::LoadU(d, rows[kRadius + 1] + x));
    auto acc2 = hn::Mul(center, hn::LoadU(d, rows[kRadius + 2] + x));
    auto acc3 = hn::Mul(center, hn::LoadU(d, rows[kRadius + 3] + x));
    // Rows j + i and 2r − j + i of tap j for the outputs i = 0 … 3.
    auto low0 = hn::LoadU(d, rows[0] + x), low1 = hn::LoadU(d, rows[1] + x);
    auto low2 = hn::LoadU(d, rows[2] + x), low3 = hn::LoadU(d, rows[3] + x);
    auto high0 = hn::LoadU(d, rows[2 * kRadius] + x);
    auto high1 = hn::LoadU(d, rows[2 * kRadius + 1] + x);
    auto high2 = hn::LoadU(d, rows[2 * kRadius + 2] + x);
    auto high3 = hn::LoadU(d, rows[2 * kRadius + 3] + x);
    for (size_t j = 0; j < kRadius; ++j) {
      const auto weight = hn::Set(d, normalised[j]);
      acc0 = hn::MulAdd(weight, hn::Add(low0, high0), acc0);
      acc1 = hn::MulAdd(weight, hn::Add(low1, high1), acc1);
      acc2 = hn::MulAdd(weight, hn::Add(low2, high2), acc2);
      acc3 = hn::MulAdd(weight, hn::Add(low3, high3), acc3);
      if (j + 1 == kRadius) break;
      low0 = low1;
      low1 = low2;
      low2 = low3;
      low3 = hn::LoadU(d, rows[j + 4] + x);
      high3 = high2;
      high2 = high1;
      high1 = high0;
      high0 = hn::LoadU(d, rows[2 * kRadius - j - 1] + x);
    }
    hn::StoreU(acc0, d, out[0] + x);
    hn::StoreU(acc1, d, out[1] + x);
    hn::StoreU(acc2, d, out[2] + x);
    hn::StoreU(acc3, d, out[3] + x);
  };
  const hn::ScalableTag<float> d;
  const hn::CappedTag<float, 1> d1;
  size_t x = 0;
  for (; x + hn::Lanes(d) <= width; x += hn::Lanes(d)) at(d, x);
  for (; x < width; ++x) at(d1, x);
}

static void BlurColumnBlock(const float* const* rows, size_t width, const float* normalised,
                            size_t taps, float* const* out) {
  switch (taps) {
    case 7:
      return BlurColumnBlockAt<3>(rows, width, normalised, out);
    case 13:
      return BlurColumnBlockAt<6>(rows, width, normalised, out);
    case 15:
      return BlurColumnBlockAt<7>(rows, width, normalised, out);
    default:
      return BlurColumnBlockAt<16>(rows, width, normalised, out);
  }
}

static void BlurRow(const float* row, size_t width, const float* kernel, const float* normalised,
                    size_t taps, float* out) {
  switch (taps) {
    case 7:
      return BlurColumnRange<3>(row, width, 0, width, kernel, normalised, out);
    case 13:
      return BlurColumnRange<6>(row, width, 0, width, kernel, normalised, out);
    case 15:
      return BlurColumnRange<7>(row, width, 0, width, kernel, normalised, out);
    default:
      return BlurColumnRange<16>(row, width, 0, width, kernel, normalised, out);
  }
}

static void BlurColumns(const float* const* rows, size_t height, size_t y, size_t width,
                        const float* kernel, const float* normalised, size_t taps, float* out) {
  switch (taps) {
    case 7:
      return BlurColumnsAt<3>(rows, height, y, width, kernel, normalised, out);
    case 13:
      return BlurColumnsAt<6>(rows, height, y, width, kernel, normalised, out);
    case 15:
      return BlurColumnsAt<7>(rows, height, y, width, kernel, normalised, out);
    default:
      return BlurColumnsAt<16>(rows, height, y, width, kernel, normalised, out);
  }
}

// Blurs input rows [y_begin, y_end) (at most kStripRows) into output columns
// [y_begin, y_end); `taps` is one of 7, 13, 15 and 33.
static void BlurTransposeStrip(const ImagePlane& in, const float* kernel, const float* normalised,
                               size_t taps, size_t y_begin, size_t y_end, ImagePlane* out) {
  switch (taps) {
    case 7:
      return BlurStrip<3>(in, kernel, normalised, y_begin, y_end, out);
    case 13:
      return BlurStrip<6>(in, kernel, normalised, y_begin, y_end, out);
    case 15:
      return BlurStrip<7>(in, kernel, normalised, y_begin, y_end, out);
    default:
      return BlurStrip<16>(in, kernel, normalised, y_begin, y_end, out);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(BlurTransposeStrip);
HWY_EXPORT(BlurRow);
HWY_EXPORT(BlurColumns);
HWY_EXPORT(BlurColumnBlock);

namespace {

constexpr size_t kStripRows = kMetricBlurStripRows;

float KernelSum(const std::vector<float>& kernel) {
  float sum = 0.0f;
  for (float k : kernel) sum += k;
  return sum;
}

Status CheckBlur(const ImagePlane& in, const std::vector<float>& kernel, const ImagePlane& out) {
  const size_t taps = kernel.size();
  if (taps != 7 && taps != 13 && taps != 15 && taps != 33) {
    return VOG_FAILURE("blur kernel of %zu taps", taps);
  }
  if (in.element_size() != 4 || out.element_size() != 4 || out.xsize() != in.ysize() ||
      out.ysize() != in.xsize()) {
    return VOG_FAILURE("transposed blur output %ux%u for %ux%u", out.xsize(), out.ysize(),
                       in.xsize(), in.ysize());
  }
  return STATUS_OK;
}

}  // namespace

ValueOrStatus<ImagePlane> NewMetricPlane(const MetricContext& context, size_t xsize, size_t ysize) {
  return CreateFloatPlane(context.manager, xsize, ysize);
}

Status EnsureMetricPlane(const MetricContext& context, size_t xsize, size_t ysize,
                         ImagePlane* plane) {
  if (plane->element_size() == 4 && plane->xsize() == xsize && plane->ysize() == ysize &&
      (plane->HasStorage() || xsize == 0 || ysize == 0)) {
    return STATUS_OK;
  }
  VOG_ASSIGN_OR_RETURN(*plane, NewMetricPlane(context, xsize, ysize));
  return STATUS_OK;
}

Status EnsureMetricImage(const MetricContext& context, size_t xsize, size_t ysize,
                         ThreePlaneImage* image) {
  for (ImagePlane& plane : image->planes) {
    VOG_RETURN_IF_ERROR(EnsureMetricPlane(context, xsize, ysize, &plane));
  }
  return STATUS_OK;
}

Status ZeroMetricPlanes(const MetricContext& context, ImagePlane* const* planes, size_t count) {
  if (count == 0) return STATUS_OK;
  const size_t height = planes[0]->ysize();
  for (size_t i = 1; i < count; ++i) {
    if (planes[i]->ysize() != height) return VOG_FAILURE("zeroing planes of different heights");
  }
  return RunMetricRows(context, height, 16, [&](size_t y0, size_t y1) {
    for (size_t i = 0; i < count; ++i) {
      for (size_t y = y0; y < y1; ++y) {
        memset(planes[i]->Row<float>(y), 0, planes[i]->xsize() * sizeof(float));
      }
    }
    return Status(STATUS_OK);
  });
}

std::vector<float> GaussianKernel(float sigma) {
  const double s = fabs(static_cast<double>(sigma));
  // No blur of the metric is wider than 33 taps; anything far beyond (or a
  // NaN) has no kernel rather than an out-of-range radius.
  if (!(s <= 64.0)) return std::vector<float>();
  const int radius = std::max(1, static_cast<int>(2.25 * s));
  const double scaler = -1.0 / (2.0 * static_cast<double>(sigma) * sigma);
  std::vector<float> kernel(2 * radius + 1);
  for (int i = -radius; i <= radius; ++i) {
    kernel[i + radius] = static_cast<float>(exp(scaler * i * i));
  }
  return kernel;
}

ValueOrStatus<MetricBlurTaps> MakeMetricBlurTaps(const std::vector<float>& kernel) {
  const size_t taps = kernel.size();
  if (taps != 7 && taps != 13 && taps != 15 && taps != 33) {
    return VOG_FAILURE("blur kernel of %zu taps", taps);
  }
  MetricBlurTaps result;
  result.taps = taps;
  const float inverse_sum = 1.0f / KernelSum(kernel);
  for (size_t j = 0; j < taps; ++j) {
    result.kernel[j] = kernel[j];
    result.normalised[j] = kernel[j] * inverse_sum;
  }
  return result;
}

Status BlurWithTranspose(const ImagePlane& in, const std::vector<float>& kernel,
                         const ParallelRunnerHandle& runner, ImagePlane* out) {
  VOG_RETURN_IF_ERROR(CheckBlur(in, kernel, *out));
  VOG_ASSIGN_OR_RETURN(const MetricBlurTaps taps, MakeMetricBlurTaps(kernel));
  const size_t height = in.ysize();
  const size_t strips = (height + kStripRows - 1) / kStripRows;
  return RunTasks(runner, static_cast<uint32_t>(strips), [&](uint32_t strip, size_t) -> Status {
    const size_t y_begin = strip * kStripRows;
    HWY_DYNAMIC_DISPATCH(BlurTransposeStrip)
    (in, taps.kernel, taps.normalised, taps.taps, y_begin, std::min(height, y_begin + kStripRows),
     out);
    return STATUS_OK;
  });
}

void MetricBlurRow(const float* row, size_t width, const MetricBlurTaps& taps, float* out) {
  HWY_DYNAMIC_DISPATCH(BlurRow)(row, width, taps.kernel, taps.normalised, taps.taps, out);
}

void MetricBlurColumns(const float* const* rows, size_t height, size_t y, size_t width,
                       const MetricBlurTaps& taps, float* out) {
  HWY_DYNAMIC_DISPATCH(BlurColumns)
  (rows, height, y, width, taps.kernel, taps.normalised, taps.taps, out);
}

bool MetricBlurColumnBlockFits(size_t height, size_t y, const MetricBlurTaps& taps) {
  const size_t r = taps.taps / 2;
  return y >= r && y + kMetricBlurColumnBlock + r <= height;
}

void MetricBlurColumnBlock(const float* const* rows, size_t width, const MetricBlurTaps& taps,
                           float* const* out) {
  HWY_DYNAMIC_DISPATCH(BlurColumnBlock)(rows, width, taps.normalised, taps.taps, out);
}

SeparableWeights5 MetricBlurWeights5(const std::vector<float>& kernel) {
  const float sum = KernelSum(kernel);
  const float weights[3] = {kernel[2] / sum, kernel[1] / sum, kernel[0] / sum};
  return MakeSeparableWeights5(weights, weights);
}

Status BlurWithTransposeScalar(const ImagePlane& in, const std::vector<float>& kernel,
                               ImagePlane* out) {
  VOG_RETURN_IF_ERROR(CheckBlur(in, kernel, *out));
  const int64_t width = in.xsize(), radius = static_cast<int64_t>(kernel.size() / 2);
  const float sum = KernelSum(kernel);
  for (size_t y = 0; y < in.ysize(); ++y) {
    const float* row = in.Row<float>(y);
    for (int64_t x = 0; x < width; ++x) {
      const bool interior = x >= std::min(width, radius) && x < width - radius;
      float value = 0.0f, weights = 0.0f;
      for (int64_t j = 0; j <= 2 * radius; ++j) {
        const int64_t column = x - radius + j;
        if (column < 0 || column >= width) continue;
        value += row[column] * kernel[j];
        weights += kernel[j];
      }
      out->Row<float>(x)[y] = value / (interior ? sum : weights);
    }
  }
  return STATUS_OK;
}

Status MetricBlur(const MetricContext& context, const ImagePlane& in, float sigma,
                  ImagePlane* transposed, ImagePlane* out) {
  const std::vector<float> kernel = GaussianKernel(sigma);
  if (out != &in && kernel.size() == 5) {
    return Convolve5x5Separable(in, Rect{0, 0, in.xsize(), in.ysize()},
                                MetricBlurWeights5(kernel), context.runner, out);
  }
  if (out->xsize() != in.xsize() || out->ysize() != in.ysize()) {
    return VOG_FAILURE("blur output %ux%u for %ux%u", out->xsize(), out->ysize(), in.xsize(),
                       in.ysize());
  }
  if (transposed->xsize() != in.ysize() || transposed->ysize() != in.xsize()) {
    VOG_ASSIGN_OR_RETURN(*transposed, NewMetricPlane(context, in.ysize(), in.xsize()));
  }
  VOG_RETURN_IF_ERROR(BlurWithTranspose(in, kernel, context.runner, transposed));
  return BlurWithTranspose(*transposed, kernel, context.runner, out);
}

}  // namespace vog
#endif  // HWY_ONCE
