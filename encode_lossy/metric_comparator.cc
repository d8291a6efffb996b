// SPDX-License-Identifier: BSD-3-Clause
// The metric comparator: linear conversion through the colour-management
// module, intensity correction, and the metric's map and score.
#include "encode_lossy/metric_comparator.h"

#include <utility>

#include "core/colour_encoding.h"
#include "core/image_colour_transform.h"
#include "core/image_headers.h"

namespace vog {

namespace {

// A pack's colours in linear light: `*linear` is the pack itself when it is
// already linear without black ink, else `store` (over `metadata`, a copy
// of the pack's) holding the converted copy.
Status ToLinear(const ImagePack& pack, const VogCmsInterface& cms, ImagePack* store,
                const ImagePack** linear) {
  // The target keeps the pack's grey or colour nature, so a grey pack is converted to a grey
  // linear encoding.
  const ColourEncoding& target = LinearColourEncodings(pack.colour_encoding().IsGrey());
  // The default runner handle means the comparator's own runner takes no part in the conversion.
  const Status status =
      TransformImagePack(pack, target, cms, ParallelRunnerHandle(), store, linear);
  if (!status.ok()) return VOG_FAILURE("conversion to linear light failed");
  return STATUS_OK;
}

}  // namespace

MetricComparator::MetricComparator(const MetricParams& params, const VogCmsInterface& cms,
                                   const ParallelRunnerHandle& runner)
    : params_(params), cms_(cms), runner_(runner) {}

// The members change only after the conversion and the creation of the metric have both succeeded,
// so a failed call leaves the previous reference in use.
Status MetricComparator::SetReference(const ImagePack& reference) {
  if (reference.metadata() == nullptr) return VOG_FAILURE("reference pack without metadata");
  // `store` keeps a pointer to this copy, so it is declared first and destroyed last.
  ImageMetadata metadata = *reference.metadata();
  ImagePack store(reference.manager(), &metadata);
  const ImagePack* linear = nullptr;
  VOG_RETURN_IF_ERROR(ToLinear(reference, cms_, &store, &linear));
  VOG_ASSIGN_OR_RETURN(
      MemoryManagerPtr<PerceptualMetric> metric,
      PerceptualMetric::Create(reference.manager(), linear->colour(), params_, runner_));
  metric_ = std::move(metric);
  width_ = reference.xsize();
  height_ = reference.ysize();
  reference_intensity_target_ = reference.metadata()->IntensityTarget();
  return STATUS_OK;
}

Status MetricComparator::SetLinearReference(const ThreePlaneImage& linear) {
  // There is no pack to ask here, so the first plane supplies the manager; a null one is refused
  // before anything is created.
  const VogMemoryManager* manager = linear.Plane(0).manager();
  if (manager == nullptr) return VOG_FAILURE("empty linear reference");
  VOG_ASSIGN_OR_RETURN(MemoryManagerPtr<PerceptualMetric> metric,
                       PerceptualMetric::Create(manager, linear, params_, runner_));
  metric_ = std::move(metric);
  width_ = linear.xsize();
  height_ = linear.ysize();
  return STATUS_OK;
}

// The image is linearised, scaled if needed and then mapped against the reference. Neither output
// is written until DiffMap has succeeded, so a failure leaves the caller's values as they were.
Status MetricComparator::Compare(const ImagePack& image, ImagePlane* diffmap, float* score) {
  if (metric_ == nullptr) return VOG_FAILURE("comparison before a reference is set");
  if (image.xsize() != width_ || image.ysize() != height_) {
    return VOG_FAILURE("compared image of %ux%u for a reference of %llux%llu", image.xsize(),
                       image.ysize(), static_cast<unsigned long long>(width_),
                       static_cast<unsigned long long>(height_));
  }
  if (image.metadata() == nullptr) return VOG_FAILURE("compared pack without metadata");
  ImageMetadata metadata = *image.metadata();
  ImagePack store(image.manager(), &metadata);
  const ImagePack* linear = nullptr;
  VOG_RETURN_IF_ERROR(ToLinear(image, cms_, &store, &linear));
  const ThreePlaneImage& colour = linear->colour();
  // The earlier check covers only the pack's size; the scaling loops index these planes by the
  // reference's width and height, so they must match as well.
  if (colour.xsize() != width_ || colour.ysize() != height_) {
    return VOG_FAILURE("compared colour planes of another size than the reference");
  }
  VOG_ASSIGN_OR_RETURN(ImagePlane map, CreateFloatPlane(image.manager(), width_, height_));
  const ThreePlaneImage* input = &colour;
  // Declared outside the branch because `input` may point to it until DiffMap returns.
  ThreePlaneImage scaled;
  const float target = image.metadata()->IntensityTarget();
  // A reference target of 0 turns scaling off, which also keeps the division below from having a
  // zero divisor. With a target of 500 against a reference of 250 the factor is 2, and a sample of
  // 0.5 becomes 1.0.
  if (reference_intensity_target_ != 0 && target != reference_intensity_target_) {
    // The compared samples in the reference's units of light.
    VOG_ASSIGN_OR_RETURN(scaled, CreateThreePlaneImage(image.manager(), width_, height_));
    const float factor = target / reference_intensity_target_;
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < height_; ++y) {
        const float* in = colour.Row<float>(c, y);
        float* out = scaled.Row<float>(c, y);
        for (size_t x = 0; x < width_; ++x) out[x] = factor * in[x];
      }
    }
    input = &scaled;
  }
  VOG_RETURN_IF_ERROR(metric_->DiffMap(*input, &map));
  // The score has to be taken before the swap, which leaves the caller's old plane in `map`.
  // Either output may be null.
  if (score != nullptr) *score = static_cast<float>(MaxDiffScore(map));
  if (diffmap != nullptr) diffmap->Swap(map);
  return STATUS_OK;
}

// Both thresholds come from constants alone, so they can be asked for before a reference is set.
float MetricComparator::GoodScoreThreshold() const {
  return static_cast<float>(FuzzyClassInverse(1.5));
}

float MetricComparator::BadScoreThreshold() const {
  return static_cast<float>(FuzzyClassInverse(0.5));
}

}  // namespace vog
