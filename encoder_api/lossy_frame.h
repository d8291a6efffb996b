// The VarDCT coefficient path of a frame from pixels: the lossy tools in
// their order, the coefficient orders and the AC tokens of every group and
// pass.
#ifndef ENCODER_API_LOSSY_FRAME_H_
#define ENCODER_API_LOSSY_FRAME_H_

#include <vog/cms_interface.h>

#include "core/encoder_statistics.h"
#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/rect.h"
#include "core/status.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_lossy/encoder_pass_state.h"

namespace vog {

// Plans and computes the frame at `rect` of `xyb` (sizes multiples of 8):
// RunLossyHeuristics, InitEncoderPassState, the EPF sharpness (against a
// copy of the image as it was before the heuristics changed it) and the
// block metadata streams. `linear` is the frame's linear pixels or null.
Status EncodeLossyFrame(const FrameHeader& header, const ThreePlaneImage* linear,
                        ThreePlaneImage* xyb, const Rect& rect, const VogCmsInterface& cms,
                        const ParallelRunnerHandle& pool, ModularStreamEncoder* encoder,
                        EncoderPassState* state, EncoderStats* stats);

// The order kinds the frame uses and customises, and every pass's orders;
// accumulates the kinds seen over the chunks of a chunked frame.
Status ComputeCoefficientOrdersForFrame(EncoderPassState* state, const FrameGrid& grid);

// The AC tokens of every group and pass, one task per group.
Status TokenizeCoefficients(const FrameHeader& header, const ParallelRunnerHandle& pool,
                            EncoderPassState* state);

}  // namespace vog

#endif  // ENCODER_API_LOSSY_FRAME_H_
