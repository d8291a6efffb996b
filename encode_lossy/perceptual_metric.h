// SPDX-License-Identifier: BSD-3-Clause
// A perceptual metric: how visible the differences between a reference
// image and another image of the same size are, as a per-pixel map whose
// maximum is the score (0 for identical images, larger for more visible
// differences).
#ifndef ENCODE_LOSSY_PERCEPTUAL_METRIC_H_
#define ENCODE_LOSSY_PERCEPTUAL_METRIC_H_

#include <stddef.h>
#include <stdint.h>
#include <vog/memory_manager.h>

#include <atomic>

#include "core/image_plane.h"
#include "core/memory_owned.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encode_lossy/metric_blur.h"
#include "encode_lossy/psycho_image.h"

namespace vog {

struct MetricParams {
  // Balance of the finer bands' two kinds of difference: the plain
  // difference is weighed by it (or its square root), the term for a
  // compared band that falls short of or overshoots the reference by its
  // inverse.
  float hf_asymmetry = 1.0f;
  // Weight of the X channel in the final combination.
  float x_multiplier = 1.0f;
  // Nits of linear sample value 1.0.
  float intensity_target = 80.0f;
};

// The planes of one DiffMap call besides its output, kept for the next call
// so that they are neither allocated nor faulted in again.
struct DiffMapWorkspace {
  PsychoImage bands;
  ThreePlaneImage block_ac;
  ThreePlaneImage block_dc;
  ImagePlane malta_padded;
  ImagePlane activity;
  ImagePlane blurred_activity;
  ThreePlaneImage half;
  ImagePlane half_map;
};

// Images below this many pixels in either direction have no bands: the
// metric gives them a map of zeros, whatever their differences.
inline constexpr size_t kMetricMinSide = 8;

class PerceptualMetric {
 public:
  // Holds the reference's bands and a half-resolution metric of its own
  // (down to images below 8 × 8, which have neither). Every plane comes from
  // `manager`, which must outlive the metric; `runner` (or none) spreads
  // the rows of every step over threads without changing any result. Fails
  // on allocation failure and on a NaN or infinite reference sample.
  static ValueOrStatus<MemoryManagerPtr<PerceptualMetric>> Create(
      const VogMemoryManager* manager, const ThreePlaneImage& reference, const MetricParams& params,
      const ParallelRunnerHandle& runner = ParallelRunnerHandle());

  // Use Create; this only records the sizes.
  PerceptualMetric(const MetricContext& context, const MetricParams& params, size_t xsize,
                   size_t ysize);
  virtual ~PerceptualMetric();
  PerceptualMetric(const PerceptualMetric&) = delete;
  PerceptualMetric& operator=(const PerceptualMetric&) = delete;

  // The difference map of `image` (linear RGB of the reference's size)
  // against the reference into `out`, which must have that size too; the
  // half-resolution map is blended in when that metric is at least 8 × 8.
  // Images below 8 × 8 give zeros. Fails on a size mismatch, a NaN or
  // infinite sample, allocation failure, or a call made while another call
  // on the same metric is still running; the map is then not valid.
  Status DiffMap(const ThreePlaneImage& image, ImagePlane* out);

  size_t xsize() const { return xsize_; }
  size_t ysize() const { return ysize_; }
  const MetricParams& params() const { return params_; }
  // The reference's bands (empty below 8 × 8).
  const PsychoImage& reference_bands() const { return reference_; }
  // The half-resolution metric, or null.
  PerceptualMetric* sub_metric() const { return sub_metric_.get(); }
  MetricScratch* scratch() { return &scratch_; }
  std::atomic_flag* workspace_busy() { return &workspace_busy_; }

  // The map at this metric's own scale, without the half-resolution blend;
  // fails like DiffMap.
  Status DiffMapAtOwnScale(const ThreePlaneImage& image, ImagePlane* out);

 private:
  Status Init(const ThreePlaneImage& reference);
  // DiffMapAtOwnScale for a caller that holds workspace_busy_.
  Status OwnScaleMap(const ThreePlaneImage& image, ImagePlane* out);

  MetricContext context_;
  MetricParams params_;
  size_t xsize_;
  size_t ysize_;
  PsychoImage reference_;
  // The reference's half of the masking, computed once.
  ImagePlane reference_blurred_activity_;
  ImagePlane reference_mask_;
  MetricScratch scratch_;
  // Taken for a whole DiffMap: the workspace and the transposed plane are
  // shared by every call, so a second call while one runs fails at once.
  std::atomic_flag workspace_busy_ = ATOMIC_FLAG_INIT;
  DiffMapWorkspace workspace_;
  MemoryManagerPtr<PerceptualMetric> sub_metric_;
};

// The difference map of compared bands p against reference bands q into
// `out` (of their size). `reference_blurred_activity` and `reference_mask`
// are the reference half of the masking (MaskFromReference of q); the
// difference planes are kept in `workspace` (its bands are not used).
Status DiffmapPsychoImage(const MetricContext& context, const PsychoImage& p, const PsychoImage& q,
                          const ImagePlane& reference_blurred_activity,
                          const ImagePlane& reference_mask, const MetricParams& params,
                          ImagePlane* transposed, DiffMapWorkspace* workspace, ImagePlane* out);

// An image of ceil(w/2) × ceil(h/2) into `half` (kept when it has that size):
// each pixel the mean of its 2 × 2 block, where an odd last column or row
// counts twice.
Status SubSample2x(const MetricContext& context, const ThreePlaneImage& image,
                   ThreePlaneImage* half);

// out(x, y) = 0.85·out(x, y) + 0.5·half(x / 2, y / 2), for a half-resolution
// map of ceil(w/2) × ceil(h/2).
Status AddSupersampled2x(const MetricContext& context, const ImagePlane& half, ImagePlane* out);

// One row of each of the two above: the half row of full rows `row0` and
// `row1` (`width` samples each; row1 null for an odd last row), and the
// blend of a half row into one full row.
void SubSample2xRow(const float* row0, const float* row1, size_t width, float* out);
void AddSupersampled2xRow(const float* half_row, size_t width, float* out);

// The largest value of the map, starting from 0 (an empty map gives 0); NaN
// when the map holds a NaN, so that a broken map never passes for a perfect
// one.
double MaxDiffScore(const ImagePlane& diffmap);

// The score at which the metric's class function reaches x: the function
// falls from 2 (far below score 1) through 0.7777 (at score 1) towards 0, and
// is inverted by bisection.
double FuzzyClassInverse(double x);

}  // namespace vog

#endif  // ENCODE_LOSSY_PERCEPTUAL_METRIC_H_
