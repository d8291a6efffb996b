// SPDX-License-Identifier: BSD-3-Clause
// Comparison of images with a reference through the perceptual metric, in
// linear light, with the score thresholds that say which scores are good
// and which bad.
#ifndef ENCODE_LOSSY_METRIC_COMPARATOR_H_
#define ENCODE_LOSSY_METRIC_COMPARATOR_H_

#include <stdint.h>
#include <vog/cms_interface.h>

#include "core/image_pack.h"
#include "core/image_plane.h"
#include "core/memory_owned.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encode_lossy/perceptual_metric.h"

namespace vog {

// Holds one reference and compares any number of images of its size with
// it. Serves one caller at a time.
class ImageComparator {
 public:
  virtual ~ImageComparator() = default;
  // Replaces the reference; a failure leaves the previous one in force.
  virtual Status SetReference(const ImagePack& reference) = 0;
  // The difference map of `image` against the reference into `diffmap` (its
  // former contents released) and the score into `score`, either of which
  // may be null. Fails, writing neither, before a reference is set, for an
  // image of another size, or when the measurement fails.
  virtual Status Compare(const ImagePack& image, ImagePlane* diffmap, float* score) = 0;
  // Scores at or below the good threshold are good, those above the bad
  // threshold bad. A comparator whose good threshold is not below its bad
  // one gives larger scores for smaller differences.
  virtual float GoodScoreThreshold() const = 0;
  virtual float BadScoreThreshold() const = 0;
};

// The comparator over PerceptualMetric: both sides are converted to linear
// sRGB (or linear grey) through `cms` before measuring, and a compared image
// that declares another intensity target than a reference set as a pack is
// scaled to the reference's.
class MetricComparator : public ImageComparator {
 public:
  // `runner` (or none) is handed to the metric; colour conversions run on
  // the calling thread.
  MetricComparator(const MetricParams& params, const VogCmsInterface& cms,
                   const ParallelRunnerHandle& runner = ParallelRunnerHandle());

  // The metric's planes come from the reference's memory manager, which
  // must outlive the comparator or the next reference.
  Status SetReference(const ImagePack& reference) override;
  // A reference already in linear RGB (1.0 = the intensity target of the
  // parameters); no intensity correction follows from it.
  Status SetLinearReference(const ThreePlaneImage& linear);
  Status Compare(const ImagePack& image, ImagePlane* diffmap, float* score) override;
  float GoodScoreThreshold() const override;
  float BadScoreThreshold() const override;

 private:
  MetricParams params_;
  VogCmsInterface cms_;
  ParallelRunnerHandle runner_;
  MemoryManagerPtr<PerceptualMetric> metric_;
  uint64_t width_ = 0;
  uint64_t height_ = 0;
  // The reference pack's intensity target; 0 without one.
  float reference_intensity_target_ = 0;
};

}  // namespace vog

#endif  // ENCODE_LOSSY_METRIC_COMPARATOR_H_
