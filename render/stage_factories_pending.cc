// Factories of the stages this build does not have yet: each fails with a
// status naming its stage, so no pipeline is built without it.
#include "render/stage_factories.h"

#include "render/output_colour_info.h"

namespace vog {
namespace {

StageOrStatus NotBuiltYet(const char* name) {
  (void)name;
  return VOG_FAILURE("render stage %s is not part of this build yet", name);
}

}  // namespace

StageOrStatus CreateChromaUpsamplingStage(size_t, bool horizontal) {
  return NotBuiltYet(horizontal ? "HChromaUps" : "VChromaUps");
}
StageOrStatus CreateColourManagementStage(const OutputColourInfo&) { return NotBuiltYet("Cms"); }
StageOrStatus CreateEpfStage(const RestorationFilter&, const ImagePlane&, size_t pass) {
  return NotBuiltYet(pass == 0 ? "EPF0" : pass == 1 ? "EPF1" : "EPF2");
}
StageOrStatus CreateFromLinearStage(const OutputColourInfo&) { return NotBuiltYet("FromLinear"); }
StageOrStatus CreateToLinearStage(const OutputColourInfo&) { return NotBuiltYet("ToLinear"); }
StageOrStatus CreateGaborSmoothingStage(const RestorationFilter&) { return NotBuiltYet("Gab"); }
StageOrStatus CreateConvolveNoiseStage(size_t) { return NotBuiltYet("ConvNoise"); }
StageOrStatus CreateAddNoiseStage(const NoiseCurve&, const ChromaFromLumaMap&, size_t) {
  return NotBuiltYet("AddNoise");
}
StageOrStatus CreatePatchesStage(const PatchSet&, const std::vector<ExtraChannelInfo>&) {
  return NotBuiltYet("Patches");
}
StageOrStatus CreateSplinesStage(const SplineSet&) { return NotBuiltYet("Splines"); }
StageOrStatus CreateSpotColourStage(size_t, const float[4]) { return NotBuiltYet("Spot"); }
// No stage when it would do nothing: outputs at the image's own peak
// luminance, and images that are neither PQ nor HLG, need no tone mapping.
StageOrStatus CreateToneMappingStage(const OutputColourInfo& info) {
  const bool pq_or_hlg = info.own_encoding.tf.IsPq() || info.own_encoding.tf.IsHlg();
  if (info.desired_intensity_target == info.own_intensity_target || !pq_or_hlg) {
    return std::unique_ptr<RenderStage>();
  }
  return NotBuiltYet("ToneMapping");
}
StageOrStatus CreateXybStage(const OutputColourInfo&) { return NotBuiltYet("XYB"); }
StageOrStatus CreateYCbCrStage() { return NotBuiltYet("YCbCr"); }

}  // namespace vog
