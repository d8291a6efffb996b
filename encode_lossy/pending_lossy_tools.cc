// The lossy tools whose real versions are still being written (see the
// header): each does the least a frame needs.
#include "encode_lossy/pending_lossy_tools.h"

namespace vog {

Status FindPatches(const ThreePlaneImage& image, EncoderPassState* state,
                   const VogCmsInterface& cms, const ParallelRunnerHandle& pool,
                   EncoderStats* stats, bool is_xyb) {
  (void)image, (void)cms, (void)pool, (void)stats, (void)is_xyb;
  return state->patches.Clear();
}

}  // namespace vog
