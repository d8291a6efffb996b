// SPDX-License-Identifier: BSD-3-Clause
// Decoding of one VarDCT AC group: the histogram selector of each pass, the
// coefficients of every varblock, channel and pass, and the drawing of the
// group (from its coefficients, or from its DC alone before any AC came).
#ifndef FRAME_DECODE_AC_GROUP_DECODER_H_
#define FRAME_DECODE_AC_GROUP_DECODER_H_

#include <stddef.h>

#include "core/bit_reader.h"
#include "core/frame_header.h"
#include "core/image_plane.h"
#include "core/jpeg_data.h"
#include "core/rect.h"
#include "core/status.h"
#include "decode/entropy_code.h"
#include "decode/shared_frame_state.h"
#include "frame_decode/decoder_pass_state.h"
#include "render/render_pipeline.h"
#include "render/ycbcr_byte_output.h"

namespace vog {

// Decodes passes first_pass … first_pass + num_passes − 1 of `group`, one
// reader per pass. The group is drawn when these complete the frame's
// passes or with `force_draw`; a draw before any pass (num_passes 0, first
// pass 0) upsamples the DC. With `dc_only` nothing is read (num_passes must
// be 0). `*should_run` tells whether the pipeline input is now complete.
// With `jpeg` the drawn coefficients rebuild that JPEG file instead; with
// `direct` the group is drawn into the direct 8-bit output instead of
// `input`.
Status DecodeAcGroup(const FrameHeader& header, BitReader* const* readers, size_t num_passes,
                     size_t group, DecoderPassState* state, GroupDecodeCache* cache,
                     const PipelineGroupInput& input, size_t first_pass, bool force_draw,
                     bool dc_only, bool* should_run, JpegData* jpeg = nullptr,
                     const YCbCrGroupRows* direct = nullptr);

// Bit length, with the sign, of the largest coefficient value that one AC
// pass coded with `code` and `map` can add before its shift: the values of
// the histograms that coefficient contexts use (of every histogram when
// LZ77 copies may bring in other values, such as non-zero counts).
uint32_t AcPassValueBits(const EntropyCodeSet& code, const ContextMap& map,
                         size_t num_histogram_sets, size_t num_block_contexts);

// Copies `source_rect` of `source`, widened by up to `margin` samples on
// every side where the source has them, to `destination_rect` of
// `destination` widened by the same amounts. Fails when the destination
// has no room for the widening or either rectangle leaves its plane.
Status CopyRectWithPadding(const Rect& source_rect, const ImagePlane& source, size_t margin,
                           const Rect& destination_rect, ImagePlane* destination);

}  // namespace vog

#endif  // FRAME_DECODE_AC_GROUP_DECODER_H_
