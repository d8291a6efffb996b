// Meta-application and undoing of the transform list of a modular image.
#include "decode/modular_transform.h"

#include "decode/inverse_palette.h"
#include "decode/inverse_rct.h"
#include "decode/squeeze.h"

namespace vog {

Status CheckEqualChannelSizes(const ModularImage& image, size_t c0, size_t c1) {
  const size_t count = image.channels.size();
  if (c0 > count || c1 < c0 || c1 >= count) return VOG_FAILURE("channels %zu..%zu", c0, c1);
  if (c0 < image.nb_meta_channels && image.nb_meta_channels <= c1) {
    return VOG_FAILURE("run mixes meta and other channels");
  }
  const ModularChannel& first = image.channels[c0];
  for (size_t c = c0 + 1; c <= c1; ++c) {
    if (!image.channels[c].SameGeometry(first)) return VOG_FAILURE("channel sizes differ");
  }
  return STATUS_OK;
}

Status MetaApplyTransform(ModularTransform* transform, ModularImage* image) {
  switch (transform->kind) {
    case ModularTransformKind::kRct:
      return CheckEqualChannelSizes(*image, transform->begin_c, size_t{transform->begin_c} + 2);
    case ModularTransformKind::kPalette:
      if (transform->num_c == 0) return VOG_FAILURE("palette of no channels");
      return MetaApplyPalette(image, transform->begin_c,
                              size_t{transform->begin_c} + transform->num_c - 1,
                              transform->nb_colors, transform->nb_deltas);
    case ModularTransformKind::kSqueeze:
      return MetaApplySqueeze(image, &transform->steps);
  }
  return VOG_FAILURE("transform kind %u", static_cast<uint32_t>(transform->kind));
}

Status InverseTransform(const ModularTransform& transform, ModularImage* image,
                        const WeightedPredictorHeader& wp_header,
                        const ParallelRunnerHandle* runner) {
  switch (transform.kind) {
    case ModularTransformKind::kRct:
      return InverseRct(image, transform.begin_c, transform.rct_type, runner);
    case ModularTransformKind::kPalette:
      return InversePalette(image, transform.begin_c, transform.nb_colors, transform.nb_deltas,
                            transform.predictor, wp_header, runner);
    case ModularTransformKind::kSqueeze:
      return InverseSqueeze(image, transform.steps, runner);
  }
  return VOG_FAILURE("transform kind %u", static_cast<uint32_t>(transform.kind));
}

void UndoModularTransforms(ModularImage* image, const WeightedPredictorHeader& wp_header,
                           const ParallelRunnerHandle* runner) {
  while (!image->transforms.empty()) {
    if (!InverseTransform(image->transforms.back(), image, wp_header, runner).ok()) {
      image->error = true;
      return;
    }
    image->transforms.pop_back();
  }
}

}  // namespace vog
