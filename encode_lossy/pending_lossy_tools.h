// The lossy tools whose real versions are still being written, each with
// the call its callers make: for now each does the least a frame needs, so
// that no frame claims what the encoder has not done. Each one is replaced
// by the tool itself (and removed from here) when that lands:
//   FindSplines, FindPatches, SubtractPatches   spline and patch search;
//   ApplyInverseGabFilter                       inverse Gabor-like smoothing;
//   RefineQuantField                            trial-decode quant refinement;
//   ChooseFilterSharpness                       EPF sharpness search.
#ifndef ENCODE_LOSSY_PENDING_LOSSY_TOOLS_H_
#define ENCODE_LOSSY_PENDING_LOSSY_TOOLS_H_

#include <vog/cms_interface.h>

#include "core/encoder_statistics.h"
#include "core/frame_header.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/rect.h"
#include "core/status.h"
#include "decode/chroma_from_luma.h"
#include "encode_lossy/encoder_pass_state.h"
#include "render/patch_set.h"
#include "render/spline_set.h"

namespace vog {

// The splines found in `image`: none (the encoder searches for none), so
// `splines` is emptied.
Status FindSplines(const ThreePlaneImage& image, const ChromaFromLumaMap& cmap,
                   SplineSet* splines);

// For now finds no patches: the state's patch set is emptied and no
// reference frame is added.
Status FindPatches(const ThreePlaneImage& image, EncoderPassState* state,
                   const VogCmsInterface& cms, const ParallelRunnerHandle& pool,
                   EncoderStats* stats, bool is_xyb);

// Removes `patches` from `image`. For now only an empty set is accepted.
Status SubtractPatches(const PatchSet& patches, ThreePlaneImage* image);

// Not available yet: fails, so a frame whose header asks the decoder to
// smooth (which the frame path never sets for now) cannot be written.
Status ApplyInverseGabFilter(ThreePlaneImage* image, const Rect& rect, const float weights[3],
                             const ParallelRunnerHandle& pool);

// For now leaves the quant field as the heuristics made it.
Status RefineQuantField(const FrameHeader& header, const ThreePlaneImage* linear,
                        const ThreePlaneImage& xyb, ImagePlane* quant_field,
                        EncoderPassState* state, const VogCmsInterface& cms,
                        const ParallelRunnerHandle& pool, EncoderStats* stats);

// For now gives every block sharpness 4, the search's own choice where it
// does not search.
Status ChooseFilterSharpness(const FrameHeader& header, EncoderPassState* state,
                             const ThreePlaneImage& reference, const Rect& rect,
                             const ParallelRunnerHandle& pool);

}  // namespace vog

#endif  // ENCODE_LOSSY_PENDING_LOSSY_TOOLS_H_
