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

StageOrStatus CreateConvolveNoiseStage(size_t) { return NotBuiltYet("ConvNoise"); }
StageOrStatus CreateAddNoiseStage(const NoiseCurve&, const ChromaFromLumaMap&, size_t) {
  return NotBuiltYet("AddNoise");
}
StageOrStatus CreatePatchesStage(const PatchSet&, const std::vector<ExtraChannelInfo>&) {
  return NotBuiltYet("Patches");
}
StageOrStatus CreateSplinesStage(const SplineSet&) { return NotBuiltYet("Splines"); }

}  // namespace vog
