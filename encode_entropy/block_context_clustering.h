// SPDX-License-Identifier: BSD-3-Clause
// The block context map of a VarDCT frame chosen from the frame's quant
// field and transform types.
#ifndef ENCODE_ENTROPY_BLOCK_CONTEXT_CLUSTERING_H_
#define ENCODE_ENTROPY_BLOCK_CONTEXT_CLUSTERING_H_

#include <stdint.h>

#include "core/image_plane.h"
#include "decode/block_context_map.h"
#include "decode/transform_type.h"

namespace vog {

// The compression parameters the clustering reads.
struct BlockContextClusteringSettings {
  // Above 0: one context for Y and one for X and B together.
  uint64_t decoding_speed = 0;
  // At tiers above 6 the map is left as it is.
  int32_t speed_tier = 3;
  float distance = 1.0f;
};

// Sets `map`'s context map (and, for frames with enough blocks, its
// quant-field thresholds: one threshold at the median quant value) from
// `raw_quant_field` (one int32 per 8x8 block, 1..256) and `types`: the
// (order kind, quant class) pairs of Y are merged, smallest block counts
// first, into 2 to 9 contexts, and X and B share up to 5 more, one per Y
// context up to the last. Frames with fewer blocks than 1024 x distance
// keep the map. The DC thresholds are kept (every DC class gets the same
// contexts), so the map stays one that the decoder reads. Clusters of
// equal count keep their earlier order, so the result depends on the
// inputs alone. Blocks outside the common size of the two images are not
// counted, quant values outside 1..256 count as the nearest of them and
// cells without a valid type as 8x8 DCTs.
void ClusterBlockContexts(const BlockContextClusteringSettings& settings,
                          const ImagePlane& raw_quant_field, const TransformTypeImage& types,
                          BlockContextMap* map);

}  // namespace vog

#endif  // ENCODE_ENTROPY_BLOCK_CONTEXT_CLUSTERING_H_
