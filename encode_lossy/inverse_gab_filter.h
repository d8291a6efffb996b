// SPDX-License-Identifier: BSD-3-Clause
// The inverse of the decoder's 3 × 3 Gabor-like smoothing: a 5 × 5
// sharpening of the working image before it is coded, so that the
// decoder's smoothing gives back an image close to the unsharpened one.
#ifndef ENCODE_LOSSY_INVERSE_GAB_FILTER_H_
#define ENCODE_LOSSY_INVERSE_GAB_FILTER_H_

#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/rect.h"
#include "core/status.h"
#include "encode_lossy/convolve5x5.h"

namespace vog {

// The sharpening kernel of one channel at strength `weight` (0: the
// identity); its weights sum to 1.
SymmetricWeights5 InverseGabKernel(float weight);

// Sharpens every channel of `image` with its own kernel (weights[c] for
// channel c) over `rect` grown by 3 pixels on every side and clipped to the
// image, reading mirrored samples at the image's edges; pixels outside that
// area keep their values, and each plane keeps its own channel. Rows run as
// tasks on `pool`. Fails, with the image unchanged, when `rect` does not lie
// in the image or the temporary plane cannot be made; a failing runner
// leaves the channels before the failing one filtered.
Status ApplyInverseGabFilter(ThreePlaneImage* image, const Rect& rect, const float weights[3],
                             const ParallelRunnerHandle& pool);

}  // namespace vog

#endif  // ENCODE_LOSSY_INVERSE_GAB_FILTER_H_
