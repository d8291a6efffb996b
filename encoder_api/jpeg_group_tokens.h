// SPDX-License-Identifier: BSD-3-Clause
// The AC coefficients of a JPEG frame's groups as the frame codes them,
// read block by block from the file's 16-bit coefficients: the groups'
// coefficients in the frame's layout, their zero counts (which choose the
// coefficient orders) and their tokens. The counts and tokens are made
// without a copy of the group's coefficients: a block whose chroma is not
// predicted from luma is read where the file left it, through orders
// transposed to the file's layout.
#ifndef ENCODER_API_JPEG_GROUP_TOKENS_H_
#define ENCODER_API_JPEG_GROUP_TOKENS_H_

#include <stddef.h>
#include <stdint.h>

#include "core/frame_header.h"
#include "core/image_plane.h"
#include "core/jpeg_data.h"
#include "core/rect.h"
#include "core/status.h"
#include "decode/block_context_map.h"
#include "decode/chroma_from_luma.h"
#include "encode_entropy/token.h"

namespace vog {

// Where a JPEG frame's AC coefficients come from.
struct JpegFrameCoefficients {
  const JpegData* jpeg = nullptr;
  // JPEG component of each frame channel X, Y, B (only Y's for a grey file).
  size_t component_of[3] = {0, 0, 0};
  bool grey = false;
  // Per frame channel its subsampling shifts, from SetSubsampling.
  uint32_t hshift[3] = {0, 0, 0};
  uint32_t vshift[3] = {0, 0, 0};
  // Chroma from luma: the factors of each 64×64 tile and, per channel and
  // position of the frame's layout, the ratios of JpegChromaFromLumaRatios.
  // Null: chroma is coded as it stands.
  const ChromaFromLumaMap* cmap = nullptr;
  const int64_t (*ratios)[64] = nullptr;

  void SetSubsampling(const ChromaSubsampling& cs) {
    for (size_t c = 0; c < 3; ++c) {
      hshift[c] = cs.HShift(c);
      vshift[c] = cs.VShift(c);
    }
  }
};

// One 8×8 block of a channel as the frame codes it, its DC aside: the JPEG
// block itself in natural order (whose DC the frame does not code), or a
// predicted chroma block in the frame's layout (transposed, DC 0), or
// neither when the frame's block is all zero (the chroma of a grey file).
struct FrameBlock {
  const int16_t* natural = nullptr;
  const int32_t* residual = nullptr;
};

// Block (bx, by) (frame blocks, on channel c's grid) of channel c;
// `residual` is room for 64 values that a predicted block is computed into.
// STATUS_ERROR when the component lacks the block or a residual leaves 32
// bits.
Status GetFrameBlock(const JpegFrameCoefficients& source, size_t c, size_t bx, size_t by,
                     int32_t residual[64], FrameBlock* block);

// The coefficients of the group at `rect` (frame blocks) in the frame's
// layout: per channel one row of 64 values per block in block order, DC 0,
// zeros for the blocks off a subsampled channel's grid.
Status FillJpegGroupCoefficients(const JpegFrameCoefficients& source, const Rect& rect,
                                 int32_t* const rows[3]);

// Adds to zeros[c][position] (the frame's layout) the number of counted
// blocks of `rect` whose coefficient there is zero, every channel of every
// block counted (a subsampled channel's blocks off its grid are all zero).
// counted[k] != 0 counts the rect's k-th block in row order; *any is set
// when one is counted.
Status AddJpegGroupZeroCounts(const JpegFrameCoefficients& source, const Rect& rect,
                              const uint8_t* counted, int32_t zeros[3][64], bool* any);

// A pass's 8×8 orders in both layouts.
struct JpegBlockOrders {
  // Per channel X, Y, B: positions in the frame's layout, and the same
  // positions in the file's natural layout.
  uint32_t frame[3][64];
  uint32_t natural[3][64];
};

// The 8×8 orders of `orders` (kCoefficientOrderSize entries); false when an
// order does not start at the DC, which the tokens below rely on.
bool MakeJpegBlockOrders(const uint32_t* orders, JpegBlockOrders* block_orders);

// The tokens of the group at `rect` of a one-pass frame of 8×8 blocks, the
// same MakeCoefficientTokens writes from FillJpegGroupCoefficients' rows:
// per block and channel Y, X, B the non-zero count, then the coefficients
// along the order until all non-zeros are sent. `nonzeros` is a three-plane
// 32-bit scratch of at least the group's size in blocks; `tokens` keeps its
// storage.
Status MakeJpegGroupTokens(const JpegFrameCoefficients& source, const JpegBlockOrders& orders,
                           const Rect& rect, const ImagePlane& quant_dc,
                           const ImagePlane& raw_quant_field, const BlockContextMap& map,
                           ThreePlaneImage* nonzeros, TokenStream* tokens);

}  // namespace vog

#endif  // ENCODER_API_JPEG_GROUP_TOKENS_H_
