// SPDX-License-Identifier: BSD-3-Clause
// Refinement of a VarDCT frame's quant field by trial encodes: the frame is
// encoded and decoded in memory with the current field, and each varblock's
// quantization is made finer where the decoded frame strays from the input
// (against per-channel maximum errors, or by the perceptual metric) and
// coarser where it has room to spare.
#ifndef ENCODE_LOSSY_QUANT_FIELD_REFINEMENT_H_
#define ENCODE_LOSSY_QUANT_FIELD_REFINEMENT_H_

#include <stdint.h>

#include <vog/cms_interface.h>

#include "core/encoder_statistics.h"
#include "core/frame_header.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encode_lossy/encoder_pass_state.h"
#include "encode_lossy/trial_metric_distances.h"

namespace vog {

// Refines `quant_field` (one float per block of `state`'s frame, larger is
// finer) and leaves the raw quant field and the global scale of `state`'s
// quantizer made from the result:
// - with `max_error_mode`: five trial encodes of `xyb` (the working image;
//   the decoded frame must be in its colour space), after each of which
//   every varblock whose largest error relative to the channel's allowed
//   maximum is below half of it gets twice its error as factor, above the
//   whole its error, and keeps its value otherwise;
// - otherwise, with `linear` (the rows of the frame's input in linear
//   light, of the decoded frame's size) at speed tier 2 or below: three
//   trial encodes (five at speed tier 1), each compared with `linear` by the
//   perceptual metric (TrialMetric), the field scaled per varblock
//   by the metric's distance there relative to the frame's distance, within
//   bounds 250 apart around the first field; not when the frame is resampled
//   by 2 or more at a full-size distance of at most 4 × the resampling, nor
//   when the frame is below the metric's least side (kMetricMinSide) in
//   either direction;
// - otherwise nothing changes.
// Counts the metric's trial encodes in `stats` (may be null). Fails on a
// failing trial encode or comparison, a field whose values are not finite
// and positive, and a NaN distance or error: the field is then partly
// refined and the frame must not be written with it.
Status RefineQuantField(const FrameHeader& header, const LinearRowReader* linear,
                        const ThreePlaneImage& xyb, ImagePlane* quant_field,
                        EncoderPassState* state, const VogCmsInterface& cms,
                        const ParallelRunnerHandle& pool, EncoderStats* stats);

// The same with the whole linear image (or null): its rows are read as
// they are wanted, and an image of another size than the decoded frame
// fails, unless it is below the metric's least side.
Status RefineQuantField(const FrameHeader& header, const ThreePlaneImage* linear,
                        const ThreePlaneImage& xyb, ImagePlane* quant_field,
                        EncoderPassState* state, const VogCmsInterface& cms,
                        const ParallelRunnerHandle& pool, EncoderStats* stats);

// The two above: the linear rows (or null) and the linear image's size.
Status RefineQuantField(const FrameHeader& header, const LinearRowReader* linear,
                        uint64_t linear_xsize, uint64_t linear_ysize, const ThreePlaneImage& xyb,
                        ImagePlane* quant_field, EncoderPassState* state,
                        const VogCmsInterface& cms, const ParallelRunnerHandle& pool,
                        EncoderStats* stats);

}  // namespace vog

#endif  // ENCODE_LOSSY_QUANT_FIELD_REFINEMENT_H_
