// SPDX-License-Identifier: BSD-3-Clause
// The plan of one VarDCT frame before its coefficients are computed:
// splines and patches, the quant field and global scales, the
// dequantization tables, chroma from luma, the transform of every block, the
// integer quant field and the block context map, all kept in the pass state.
#ifndef ENCODE_LOSSY_LOSSY_HEURISTICS_H_
#define ENCODE_LOSSY_LOSSY_HEURISTICS_H_

#include <vog/cms_interface.h>

#include "core/encoder_statistics.h"
#include "core/frame_header.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/rect.h"
#include "core/status.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_lossy/encoder_pass_state.h"
#include "encode_lossy/trial_metric_distances.h"

namespace vog {

// Runs every step in its fixed order on `working` (the frame's pixels in
// its coded colours: XYB, or for a frame whose colour transform is not XYB
// the image's own colours as the frame codes them; sizes multiples of 8,
// the frame at `rect`; splines and patches are subtracted from it and, with
// the header's smoothing flag, it is sharpened). `linear` (the rows of the
// frame's linear pixels, or null) goes to the quant refinement. The adaptive
// quantization reads the pixels in XYB: `working` itself in an XYB frame,
// else `perceptual` (of `working`'s size), which is released once read; a
// frame in its own colours without `perceptual` takes the fixed quant field
// of the fast tiers. Reads
// the state's parameters, streaming and global flags and frame grid, and
// fills its transform map, raw quant field, quantizer, tables,
// chroma-from-luma map, pixel masking and block context map; custom tables
// are handed to `encoder` too. In a frame-global state, the dequantization
// tables state explicitly every kind whose library default this library
// does not know before the transforms are chosen; afterwards (outside
// streaming, where later chunks may need them) the kinds no block uses go
// back to library mode, which costs no bits. The first failing step's status
// is returned.
Status RunLossyHeuristics(const FrameHeader& header, EncoderPassState* state,
                          ModularStreamEncoder* encoder, const LinearRowReader* linear,
                          ThreePlaneImage* perceptual, ThreePlaneImage* working, const Rect& rect,
                          const VogCmsInterface& cms, const ParallelRunnerHandle& pool,
                          EncoderStats* stats);

}  // namespace vog

#endif  // ENCODE_LOSSY_LOSSY_HEURISTICS_H_
