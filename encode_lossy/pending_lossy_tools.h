// The lossy tools whose real versions are still being written, each with
// the call its callers make: for now each does the least a frame needs, so
// that no frame claims what the encoder has not done. Each one is replaced
// by the tool itself (and removed from here) when that lands:
//   FindPatches                                 patch search.
#ifndef ENCODE_LOSSY_PENDING_LOSSY_TOOLS_H_
#define ENCODE_LOSSY_PENDING_LOSSY_TOOLS_H_

#include <vog/cms_interface.h>

#include "core/encoder_statistics.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encode_lossy/encoder_pass_state.h"

namespace vog {

// For now finds no patches: the state's patch set is emptied and no
// reference frame is added.
Status FindPatches(const ThreePlaneImage& image, EncoderPassState* state,
                   const VogCmsInterface& cms, const ParallelRunnerHandle& pool,
                   EncoderStats* stats, bool is_xyb);

}  // namespace vog

#endif  // ENCODE_LOSSY_PENDING_LOSSY_TOOLS_H_
