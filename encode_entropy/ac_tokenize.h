// SPDX-License-Identifier: BSD-3-Clause
// Tokens of the quantized AC coefficients of one group and pass, in the
// layout the decoder's AC group reading reverses.
#ifndef ENCODE_ENTROPY_AC_TOKENIZE_H_
#define ENCODE_ENTROPY_AC_TOKENIZE_H_

#include <stddef.h>
#include <stdint.h>

#include "core/frame_header.h"
#include "core/image_plane.h"
#include "core/rect.h"
#include "core/status.h"
#include "decode/block_context_map.h"
#include "decode/transform_type.h"
#include "encode_entropy/token.h"

namespace vog {

// Non-zero coefficients of a varblock's 64 x covered blocks coefficients,
// the lowest-frequency corner not counted.
uint32_t CountNonZeros(uint8_t type, const int32_t* coefficients);

// Appends to `tokens` (emptied first) the tokens of the group at `rect`
// (in blocks): per varblock and channel Y, X, B the non-zero count, then
// the coefficients along the order until all non-zeros are sent.
// `coefficients[c]` holds the group's varblocks of channel c one after the
// other in block order, at the same offsets in every channel; `nonzeros` is a three-plane 32-bit scratch of at
// least the group's size in blocks. The stream is reserved for the worst
// case and, with `shrink`, cut to what was written; without, it keeps its
// storage (a scratch stream reused from group to group).
Status MakeCoefficientTokens(const uint32_t* orders, const Rect& rect,
                             const int32_t* const coefficients[3],
                             const TransformTypeImage& types,
                             const ChromaSubsampling& subsampling, ThreePlaneImage* nonzeros,
                             TokenStream* tokens, const ImagePlane& quant_dc,
                             const ImagePlane& raw_quant_field, const BlockContextMap& map,
                             bool shrink = true);

}  // namespace vog

#endif  // ENCODE_ENTROPY_AC_TOKENIZE_H_
