// SPDX-License-Identifier: BSD-3-Clause
// The patch search of one frame through its pass state: the reference image
// coded as a reference-only frame ahead of the frame and decoded back into
// its reference slot, so that the frame is coded beneath exactly the
// patches a decoder will add.
#ifndef ENCODE_LOSSY_PATCH_REFERENCE_FRAME_H_
#define ENCODE_LOSSY_PATCH_REFERENCE_FRAME_H_

#include <stddef.h>

#include "core/encoder_statistics.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encode_lossy/encoder_pass_state.h"
#include "encode_lossy/lossy_params.h"
#include "encode_lossy/patch_finder.h"

namespace vog {

// Encodes `reference` (in the codestream's colour space: XYB for an XYB
// image) as a reference-only frame saved in `slot` before the colour
// transform, with `params` adjusted for such a frame: modular, gradient
// predictor, no squeeze, no resampling or progressive DC, and none of the
// frame's own features (LeaveOutFrameFeatures: noise, splines, dots,
// patches). The frame goes to the end of the state's special frames; its
// statistics count as the caller's patch layer. With `decode_back` the bytes
// are decoded and what the decoder keeps in the slot replaces the state's
// slot; without, `reference` itself is kept there. `reference` is taken in
// either case. Fails without the state's reference-frame encoder or image
// metadata, on a failing encode or decode and when the decode does not use
// every byte or leaves the slot empty.
Status EncodePatchReferenceFrame(ThreePlaneImage* reference, EncoderPassState* state,
                                 size_t slot, const LossyParams& params,
                                 const ParallelRunnerHandle& pool, EncoderStats* stats,
                                 bool decode_back);

// What the patch search reads of a frame's parameters.
PatchSearchOptions PatchSearchOptionsOf(const LossyParams& params);

// The frame's patch search on `image` (XYB when `is_xyb`, else the modular
// frame's colour space) with the options of the state's parameters: when
// something is found, the reference frame is encoded and decoded back into
// slot 3 and the state's patch set lists the patches. The patch set is
// emptied first, so that it is empty when nothing is found or the search
// fails. Subtracting the patches is the caller's step.
Status FindPatches(const ThreePlaneImage& image, EncoderPassState* state,
                   const ParallelRunnerHandle& pool, EncoderStats* stats, bool is_xyb);

// FindPatches and the subtraction of what was found, on the frame's planes
// `image`, which may be larger than the frame (padded to whole blocks). The
// search and the subtraction see only the area the decoder takes patches
// in, the state's frame grid's padded size: a modular frame's own pixels, a
// VarDCT frame's whole blocks. So no patch is placed where a decoder
// refuses it. The planes keep their size. Fails when they are smaller than
// that area.
Status FindAndSubtractPatches(ThreePlaneImage* image, EncoderPassState* state,
                              const ParallelRunnerHandle& pool, EncoderStats* stats,
                              bool is_xyb);

}  // namespace vog

#endif  // ENCODE_LOSSY_PATCH_REFERENCE_FRAME_H_
