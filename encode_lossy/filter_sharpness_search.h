// SPDX-License-Identifier: BSD-3-Clause
// The choice of the edge-preserving filter's sharpness per 8 × 8 block: the
// frame is rendered from its coefficients through the decoder's pipeline
// once per candidate sharpness, and each block takes the candidate whose
// render is closest to the input, weighed against its neighbours' choices.
#ifndef ENCODE_LOSSY_FILTER_SHARPNESS_SEARCH_H_
#define ENCODE_LOSSY_FILTER_SHARPNESS_SEARCH_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "core/ac_coefficient_image.h"
#include "core/frame_header.h"
#include "core/image_plane.h"
#include "core/memory_owned.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encode_lossy/encoder_pass_state.h"

namespace vog {

// Rows [y0, y0 + ysize) of the picture the renders are scored against (the
// working image before the lossy heuristics changed it, the frame's pixels
// from (0, 0)): an image at least as wide as the frame, of at least `ysize`
// rows.
using ReferenceRowReader =
    std::function<ValueOrStatus<ThreePlaneImage>(uint64_t y0, uint64_t ysize)>;

// Fills the sharpness plane of `state` (one byte per block): 4 everywhere
// when the distance is below 0.5, the speed tier above 4, the header's
// filter has no iterations or the frame is upsampled; otherwise per block one of {0, 4} (distance
// above 4.5) or {0, 2, 7}, chosen from renders of the frame with each
// candidate everywhere (RenderBlockFilterErrors), their errors against the
// rows `reference` gives weighed by the pass state's pixel masking, and the
// choices of the blocks above and to the left. Fails when a render or a
// read fails or the reference or masking does not cover the frame; the
// plane then holds the last candidate tried. `reference` is not called
// when no search runs.
Status ChooseFilterSharpness(const FrameHeader& header, EncoderPassState* state,
                             const ReferenceRowReader& reference,
                             const ParallelRunnerHandle& pool);

// Whether ChooseFilterSharpness searches (and reads its reference) for a
// frame of `header` under `params`; otherwise every block keeps 4.
bool SearchesFilterSharpness(const FrameHeader& header, const LossyParams& params);

// The weighted squared error of block (block_row, block_column) of
// `rendered` against `reference`, over the block's pixels inside the
// reference, each weighed by the square of `weights` there, with the
// channels of `transform` weighed against each other: in XYB, X counts about
// 12 times and B a fifth as much as Y. The three images must cover the
// block's pixels inside the reference.
float BlockFilterError(const ThreePlaneImage& reference, const ThreePlaneImage& rendered,
                       const ImagePlane& weights, size_t block_row, size_t block_column,
                       ColourTransform transform = ColourTransform::kXyb);

// The BlockFilterError of every block of the frame's render (as
// RenderEncodedFrame would give it) against the reference weighed by
// `weights`, into `errors` (one float per block). The frame is rendered one
// group row after another, `reference` asked before each for that group
// row's rows; only those and the group row's above (whose last rows the
// pipeline completes once the next group row is rendered) are held. The
// render's rows are scored as the pipeline hands them out and only the
// bands of 8 rows still being rendered are held. Neither the render nor
// the reference is ever an image of the frame's size. Fails as the render
// or a read does, on allocation failures, and when the sizes disagree.
Status RenderBlockFilterErrors(const FrameHeader& header, EncoderPassState* state,
                               const std::vector<MemoryManagerPtr<AcCoefficientImage>>& coefficients,
                               const ReferenceRowReader& reference, const ImagePlane& weights,
                               const ParallelRunnerHandle& pool, ImagePlane* errors);

// The frame of `header` decoded from `coefficients` (one 32-bit image per
// pass, as the pass state keeps them) with the pass state's current side
// information, as a decoder would render it, with its patches, splines,
// noise and restoration filters, but without extra channels and without
// leaving XYB: three planes of the frame's (upsampled) size. An earlier
// render handed back as `reuse` is written over instead of a new image.
ValueOrStatus<ThreePlaneImage> RenderEncodedFrame(
    const FrameHeader& header, EncoderPassState* state,
    const std::vector<MemoryManagerPtr<AcCoefficientImage>>& coefficients,
    const ParallelRunnerHandle& pool, ThreePlaneImage reuse = ThreePlaneImage());

}  // namespace vog

#endif  // ENCODE_LOSSY_FILTER_SHARPNESS_SEARCH_H_
