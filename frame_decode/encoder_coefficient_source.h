// SPDX-License-Identifier: BSD-3-Clause
// Decoding a VarDCT group from quantized coefficients held in memory, one
// coefficient image per pass as an encoder keeps them, through the same
// varblock reconstruction as the decoding of coded AC groups: the encoder's
// trial renders see exactly the pixels a decoder of the written frame would.
#ifndef FRAME_DECODE_ENCODER_COEFFICIENT_SOURCE_H_
#define FRAME_DECODE_ENCODER_COEFFICIENT_SOURCE_H_

#include <stddef.h>

#include <vector>

#include "core/ac_coefficient_image.h"
#include "core/frame_header.h"
#include "core/memory_owned.h"
#include "core/status.h"
#include "decode/shared_frame_state.h"
#include "frame_decode/decoder_pass_state.h"
#include "render/render_pipeline.h"

namespace vog {

// Decodes group `group` of the frame of `header` from `passes`, one 32-bit
// coefficient image per pass of the header: row `group` of each holds, per
// channel, the group's varblocks in block order (CoefficientCount of the
// type each), the value each pass codes before its shift. A varblock's
// quantized coefficients are the sum over the passes of value × 2^shift,
// as a decoder accumulates the passes it reads; they are then dequantized
// with the pass state's quantizer, quant field and tables, get chroma from
// luma, their lowest frequencies from the DC and the inverse transform, and
// the group's pixels go into the colour channels of `input`.
//
// `state` must be set up for the frame: its shared state (possibly the
// encoder's) holding transform map, quant field, tables, chroma-from-luma
// map and DC; its `used_transforms` the mask of the frame's transform types
// (the cache is prepared for them here); no accumulating coefficient
// storage. Fails for a pass count other than the header's, an image that is
// not 32-bit or lacks the group's row, a group outside the frame, and on
// any failure of the reconstruction.
Status DecodeGroupFromEncoderCoefficients(
    const FrameHeader& header, const std::vector<MemoryManagerPtr<AcCoefficientImage>>& passes,
    size_t group, DecoderPassState* state, GroupDecodeCache* cache,
    const PipelineGroupInput& input);
// The same with the group's coefficients in row `row` of each image, for an
// encoder that holds a few groups' at a time.
Status DecodeGroupFromEncoderCoefficients(
    const FrameHeader& header, const std::vector<MemoryManagerPtr<AcCoefficientImage>>& passes,
    size_t group, size_t row, DecoderPassState* state, GroupDecodeCache* cache,
    const PipelineGroupInput& input);

}  // namespace vog

#endif  // FRAME_DECODE_ENCODER_COEFFICIENT_SOURCE_H_
