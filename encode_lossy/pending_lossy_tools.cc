// The lossy tools whose real versions are still being written (see the
// header): each does the least a frame needs.
#include "encode_lossy/pending_lossy_tools.h"

#include "core/image_ops.h"

namespace vog {

Status FindSplines(const ThreePlaneImage& image, const ChromaFromLumaMap& cmap,
                   SplineSet* splines) {
  (void)image, (void)cmap;
  splines->Clear();
  return STATUS_OK;
}

Status FindPatches(const ThreePlaneImage& image, EncoderPassState* state,
                   const VogCmsInterface& cms, const ParallelRunnerHandle& pool,
                   EncoderStats* stats, bool is_xyb) {
  (void)image, (void)cms, (void)pool, (void)stats, (void)is_xyb;
  return state->patches.Clear();
}

Status SubtractPatches(const PatchSet& patches, ThreePlaneImage* image) {
  (void)image;
  if (!patches.empty()) return VOG_FAILURE("patches cannot be subtracted yet");
  return STATUS_OK;
}

Status ApplyInverseGabFilter(ThreePlaneImage* image, const Rect& rect, const float weights[3],
                             const ParallelRunnerHandle& pool) {
  (void)image, (void)rect, (void)weights, (void)pool;
  return VOG_FAILURE("inverse Gabor-like smoothing is not available yet");
}

Status RefineQuantField(const FrameHeader& header, const ThreePlaneImage* linear,
                        const ThreePlaneImage& xyb, ImagePlane* quant_field,
                        EncoderPassState* state, const VogCmsInterface& cms,
                        const ParallelRunnerHandle& pool, EncoderStats* stats) {
  (void)header, (void)linear, (void)xyb, (void)quant_field, (void)state, (void)cms, (void)pool,
      (void)stats;
  return STATUS_OK;
}

Status ChooseFilterSharpness(const FrameHeader& header, EncoderPassState* state,
                             const ThreePlaneImage& reference, const Rect& rect,
                             const ParallelRunnerHandle& pool) {
  (void)header, (void)reference, (void)rect, (void)pool;
  return FillBytePlane(4, &state->epf_sharpness);
}

}  // namespace vog
