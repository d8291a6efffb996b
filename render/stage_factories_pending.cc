// Factories of the stages this build does not have yet: each fails with a
// status naming its stage, so no pipeline is built without it.
#include "render/stage_factories.h"

namespace vog {
namespace {

StageOrStatus NotBuiltYet(const char* name) {
  (void)name;
  return VOG_FAILURE("render stage %s is not part of this build yet", name);
}

}  // namespace

StageOrStatus CreateBlendingStage(const FrameHeader&, const DecoderPassState&,
                                  const ColourEncoding&) {
  return NotBuiltYet("Blending");
}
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
StageOrStatus CreateToneMappingStage(const OutputColourInfo&) {
  return NotBuiltYet("ToneMapping");
}
StageOrStatus CreateUpsamplingStage(const CustomTransformData&, size_t, size_t) {
  return NotBuiltYet("Upsample");
}
StageOrStatus CreateXybStage(const OutputColourInfo&) { return NotBuiltYet("XYB"); }
StageOrStatus CreateYCbCrStage() { return NotBuiltYet("YCbCr"); }

}  // namespace vog
