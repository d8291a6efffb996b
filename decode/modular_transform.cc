// SPDX-License-Identifier: BSD-3-Clause
// Meta-application and undoing of the transform list of a modular image.
#include "decode/modular_transform.h"

#include "decode/inverse_palette.h"
#include "decode/ma_tree.h"
#include "decode/inverse_rct.h"
#include "decode/squeeze.h"

namespace vog {
namespace {

// Describes the transforms of a modular image as bitstream fields and routes each one to the RCT,
// palette or squeeze code that does the work. VisitFields checks only what the fields show by
// themselves; whether a channel range fits the image is left to MetaApplyTransform, which takes
// the image. Undoing runs from the back of the image's transform list, so the transform applied
// last is undone first. Errors stop the work at once and are returned to the caller.
constexpr U32Distributions kChannelIndexDistributions(Bits(3), BitsOffset(6, 8),
                                                      BitsOffset(10, 72), BitsOffset(13, 1096));
constexpr uint32_t kMaxRctType = 41;
constexpr uint32_t kNumTransformKinds = 3;

}  // namespace

Status SqueezeStep::VisitFields(FieldVisitor* visitor) {
  VOG_RETURN_IF_ERROR(visitor->Bool(false, &horizontal));
  VOG_RETURN_IF_ERROR(visitor->Bool(false, &in_place));
  // The four ranges join without gaps: 0..7, 8..71, 72..1095 and 1096..9287, so small indices cost
  // the fewest bits.
  VOG_RETURN_IF_ERROR(visitor->U32(kChannelIndexDistributions, 0, &begin_c));
  // Gives 1, 2, 3 or 4..19 channels, never 0.
  return visitor->U32(U32Distributions(Val(1), Val(2), Val(3), BitsOffset(4, 4)), 2, &num_c);
}

Status ModularTransform::VisitFields(FieldVisitor* visitor) {
  // Seeded from `kind` so that a visitor which does not decode sees the current value. Two bits
  // can also select 3, which is refused before the cast, so `kind` is not set to a value outside
  // the enum.
  uint32_t raw_kind = static_cast<uint32_t>(kind);
  VOG_RETURN_IF_ERROR(visitor->U32(U32Distributions(Val(0), Val(1), Val(2), Val(3)), 0, &raw_kind));
  if (raw_kind >= kNumTransformKinds) return VOG_FAILURE("transform kind %u", raw_kind);
  kind = static_cast<ModularTransformKind>(raw_kind);
  const bool rct = kind == ModularTransformKind::kRct;
  const bool palette = kind == ModularTransformKind::kPalette;
  if (!visitor->ShouldSkip(rct || palette)) {
    VOG_RETURN_IF_ERROR(visitor->U32(kChannelIndexDistributions, 0, &begin_c));
  }
  if (!visitor->ShouldSkip(rct)) {
    VOG_RETURN_IF_ERROR(visitor->U32(
        U32Distributions(Val(6), Bits(2), BitsOffset(4, 2), BitsOffset(6, 10)), 6, &rct_type));
    // The last distribution reaches 10 + 63 = 73, so larger types are readable and must be refused
    // here.
    if (rct_type > kMaxRctType) return VOG_FAILURE("colour transform type %u", rct_type);
  }
  if (!visitor->ShouldSkip(palette)) {
    VOG_RETURN_IF_ERROR(visitor->U32(
        U32Distributions(Val(1), Val(3), Val(4), BitsOffset(13, 1)), 3, &num_c));
    VOG_RETURN_IF_ERROR(visitor->U32(U32Distributions(Bits(8), BitsOffset(10, 256),
                                                      BitsOffset(12, 1280),
                                                      BitsOffset(16, 5376)),
                                     256, &nb_colors));
    VOG_RETURN_IF_ERROR(visitor->U32(U32Distributions(Val(0), BitsOffset(8, 1),
                                                      BitsOffset(10, 257),
                                                      BitsOffset(16, 1281)),
                                     0, &nb_deltas));
    VOG_RETURN_IF_ERROR(visitor->Bits(4, 0, &predictor));
    // Four bits hold 0..15, so the range has to be checked against the number of predictors.
    if (predictor >= kNumModularPredictors) return VOG_FAILURE("palette predictor %u", predictor);
  }
  if (!visitor->ShouldSkip(kind == ModularTransformKind::kSqueeze)) {
    // Starts from the present list size, which a visitor that does not decode needs; only decoding
    // resizes the list, before its steps are visited.
    uint32_t count = static_cast<uint32_t>(steps.size());
    VOG_RETURN_IF_ERROR(visitor->U32(
        U32Distributions(Val(0), BitsOffset(4, 1), BitsOffset(6, 9), BitsOffset(8, 41)), 0,
        &count));
    // At most 296 steps.
    if (visitor->IsDecoding()) steps.resize(count);
    for (SqueezeStep& step : steps) VOG_RETURN_IF_ERROR(visitor->VisitChild(&step));
  }
  return STATUS_OK;
}

// Both ends are inclusive. An empty image fails, since no `c1` is below a count of 0.
Status CheckEqualChannelSizes(const ModularImage& image, size_t c0, size_t c1) {
  const size_t count = image.channels.size();
  if (c0 > count || c1 < c0 || c1 >= count) return VOG_FAILURE("channels %zu..%zu", c0, c1);
  // With one meta channel, the run 0..2 is refused while 1..3 passes.
  if (c0 < image.nb_meta_channels && image.nb_meta_channels <= c1) {
    return VOG_FAILURE("run mixes meta and other channels");
  }
  const ModularChannel& first = image.channels[c0];
  for (size_t c = c0 + 1; c <= c1; ++c) {
    if (!image.channels[c].SameGeometry(first)) return VOG_FAILURE("channel sizes differ");
  }
  return STATUS_OK;
}

// The transform is mutable because squeeze gets its step list by address; InverseTransform reads
// the steps from the transform it is given, so pass it the same one afterwards.
Status MetaApplyTransform(ModularTransform* transform, ModularImage* image) {
  switch (transform->kind) {
    case ModularTransformKind::kRct:
      // Widened to size_t before adding, so a large `begin_c` cannot wrap past the range check in
      // 32 bits.
      return CheckEqualChannelSizes(*image, transform->begin_c, size_t{transform->begin_c} + 2);
    case ModularTransformKind::kPalette:
      // The last channel is `begin_c + num_c - 1`: 5 and 3 give 7, but 0 and 0 would wrap to the
      // largest size_t.
      if (transform->num_c == 0) return VOG_FAILURE("palette of no channels");
      return MetaApplyPalette(image, transform->begin_c,
                              size_t{transform->begin_c} + transform->num_c - 1,
                              transform->nb_colors, transform->nb_deltas);
    case ModularTransformKind::kSqueeze:
      return MetaApplySqueeze(image, &transform->steps);
  }
  return VOG_FAILURE("transform kind %u", static_cast<uint32_t>(transform->kind));
}

// Makes no range check of its own, so the transform should have passed MetaApplyTransform on this
// image first. `wp_header` matters only to palettes.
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

Status UndoModularTransforms(ModularImage* image, const WeightedPredictorHeader& wp_header,
                             const ParallelRunnerHandle* runner) {
  while (!image->transforms.empty()) {
    VOG_RETURN_IF_ERROR(InverseTransform(image->transforms.back(), image, wp_header, runner));
    // Removed only after success, as the call above holds a reference to this element. On failure
    // the list still ends with the transform that failed.
    image->transforms.pop_back();
  }
  return STATUS_OK;
}

}  // namespace vog
