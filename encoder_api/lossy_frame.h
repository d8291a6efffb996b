// SPDX-License-Identifier: BSD-3-Clause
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
#include "encode_lossy/filter_sharpness_search.h"
#include "encode_lossy/trial_metric_distances.h"

namespace vog {

// Plans and computes the frame at `rect` of `xyb` (sizes multiples of 8):
// RunLossyHeuristics, InitEncoderPassState, the EPF sharpness (against the
// image as it was before the heuristics changed it, whose rows
// `read_reference` gives again, a group row at a time, when the search
// runs) and the block metadata streams. `xyb` holds the frame's pixels in
// its coded colours (XYB, or the image's own). `linear` is the frame's
// linear pixels or null, `perceptual` null or, for a frame in its own
// colours, its pixels in XYB (RunLossyHeuristics). `xyb` is released (left
// empty) once the coefficients are computed: no image of the frame's size
// but the coefficients stays alive beside the sharpness search.
Status EncodeLossyFrame(const FrameHeader& header, const LinearRowReader* linear,
                        ThreePlaneImage* perceptual, ThreePlaneImage* xyb, const Rect& rect,
                        const ReferenceRowReader& read_reference, const VogCmsInterface& cms,
                        const ParallelRunnerHandle& pool, ModularStreamEncoder* encoder,
                        EncoderPassState* state, EncoderStats* stats);

// The order kinds the frame uses and customises, and every pass's orders;
// accumulates the kinds seen over the chunks of a chunked frame.
Status ComputeCoefficientOrdersForFrame(EncoderPassState* state, const FrameGrid& grid);

// The AC tokens of every group and pass, one task per group. With
// `release_coefficients` each group's coefficients go back to the system
// once its tokens are made, for a frame that reads them no more: the
// coefficient images stay allocated, their samples lost.
Status TokenizeCoefficients(const FrameHeader& header, const ParallelRunnerHandle& pool,
                            EncoderPassState* state, bool release_coefficients = false);

}  // namespace vog

#endif  // ENCODER_API_LOSSY_FRAME_H_
