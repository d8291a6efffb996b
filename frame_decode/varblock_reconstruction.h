// SPDX-License-Identifier: BSD-3-Clause
// The walk over the varblocks of one VarDCT group: each varblock's quantized
// coefficients from a coefficient source, then (when the group is drawn)
// dequantization, the lowest frequencies from the DC and the inverse
// transform into the group's pipeline input.
#ifndef FRAME_DECODE_VARBLOCK_RECONSTRUCTION_H_
#define FRAME_DECODE_VARBLOCK_RECONSTRUCTION_H_

#include <stddef.h>
#include <stdint.h>

#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/jpeg_data.h"
#include "core/rect.h"
#include "core/status.h"
#include "decode/shared_frame_state.h"
#include "frame_decode/decoder_pass_state.h"
#include "render/render_pipeline.h"
#include "render/ycbcr_byte_output.h"

namespace vog {

// Where a group's quantized coefficients come from, varblock by varblock
// in block order.
class CoefficientSource {
 public:
  virtual ~CoefficientSource() = default;
  // Before the varblocks of block row `by` (relative to the group).
  virtual void StartRow(size_t by) = 0;
  // Adds the `size` coefficients of each channel of the varblock of `type`
  // whose first block is (bx, by) of the group into destinations[c].
  virtual Status LoadBlock(size_t bx, size_t by, uint8_t type, size_t size, size_t log2_covered,
                           int32_t* const destinations[3]) = 0;
  // The same into 16-bit coefficient storage, whose additions wrap in 16
  // bits. Sources that only fill 32-bit storage keep this refusal.
  virtual Status LoadBlock16(size_t bx, size_t by, uint8_t type, size_t size,
                             size_t log2_covered, int16_t* const destinations[3]) {
    (void)bx, (void)by, (void)type, (void)size, (void)log2_covered, (void)destinations;
    return VOG_FAILURE("the coefficient source needs 32-bit storage");
  }
};

enum class GroupDrawMode { kDraw, kKeepCoefficients };

// The blocks of group `group`, clipped to the frame.
Rect GroupBlockRect(const FrameGrid& grid, size_t group);

// Reads every varblock of `group` from `source`. With coefficient storage in
// the pass state (32-bit or 16-bit), coefficients accumulate there (a later
// pass refines them);
// without, they live in the cache for one varblock and the group must be
// drawn. Drawing writes 8 × 8 pixels per block into the input rows of the
// three colour channels, or with `direct` into the rows of the direct
// 8-bit output, which writes each block row's pixels as it is finished. The
// cache must be prepared for the frame's transform types. With `jpeg` (a
// JPEG file being rebuilt) a drawn group's quantized coefficients go into
// the JPEG components instead of pixels.
Status DecodeGroupBlocks(const FrameHeader& header, CoefficientSource* source,
                         GroupDecodeCache* cache, DecoderPassState* state, size_t group,
                         const PipelineGroupInput& input, GroupDrawMode mode,
                         JpegData* jpeg = nullptr, const YCbCrGroupRows* direct = nullptr);

}  // namespace vog

#endif  // FRAME_DECODE_VARBLOCK_RECONSTRUCTION_H_
