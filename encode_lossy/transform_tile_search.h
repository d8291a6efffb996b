// SPDX-License-Identifier: BSD-3-Clause
// The search for the transforms of one tile of at most 8 x 8 blocks.
#ifndef ENCODE_LOSSY_TRANSFORM_TILE_SEARCH_H_
#define ENCODE_LOSSY_TRANSFORM_TILE_SEARCH_H_

#include <stddef.h>

#include "core/rect.h"
#include "core/status.h"
#include "decode/chroma_from_luma.h"
#include "decode/transform_type.h"
#include "encode_lossy/transform_entropy_estimate.h"
#include "encode_lossy/transform_selector.h"

namespace vog {

// Chooses every block's transform of `tile` (frame blocks; its 64 x 64 tile
// of `cmap` gives the colour factors) and writes them into `types`. The
// caller has checked that the tile lies inside the frame and `types`, and
// gives kTransformEstimateScratchFloats of `scratch`. Fails for a tile
// wider or higher than 8 blocks.
Status SelectTransformsInTile(const TransformSelectorConfig& config,
                              const TransformSelectionOptions& options, const Rect& tile,
                              const ChromaFromLumaMap& cmap, TransformTypeImage* types,
                              float* scratch);

}  // namespace vog

#endif  // ENCODE_LOSSY_TRANSFORM_TILE_SEARCH_H_
