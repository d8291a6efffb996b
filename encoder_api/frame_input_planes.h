// SPDX-License-Identifier: BSD-3-Clause
// A frame's pixels as float planes for the frame core: the colour and extra
// channels of a rectangle of the source, the fill of invisible pixels and
// the choice of the quant-matrix scales from the XYB planes.
#ifndef ENCODER_API_FRAME_INPUT_PLANES_H_
#define ENCODER_API_FRAME_INPUT_PLANES_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/rect.h"
#include "core/status.h"
#include "encoder_api/compression_params.h"
#include "encoder_api/frame_encoder.h"
#include "encoder_api/frame_pixels.h"
#include "encoder_api/pixel_input.h"

namespace vog {

// The float planes of one rectangle of a frame.
struct FramePlanes {
  // Allocated with each side rounded up to a multiple of 8, sized to the
  // rectangle: room to pad to whole blocks.
  ThreePlaneImage colour;
  // One plane per extra channel, of the rectangle's size.
  std::vector<ImagePlane> extra;
  // The first extra channel of type alpha and of type black, or SIZE_MAX.
  size_t alpha = SIZE_MAX;
  size_t black = SIZE_MAX;
};

// Reads `rect` of `source` (the caller's buffers or callbacks, each buffer
// given back before this returns) under the frame's bit depth: the colour
// channels (a grey image's one channel copied to all three planes) and every
// extra channel, interleaved alpha included. Samples are not clamped: NaN
// and infinities pass as they are. Fails when the rectangle is empty or
// outside the source, a callback gives no data, the format has too few
// colour channels or the bit depth does not fit the sample type.
Status ReadFramePlanes(const VogMemoryManager* manager, const FrameEncodeInfo& info,
                       const CodestreamMetadata& metadata, const PixelBufferSource& source,
                       const PixelRect& rect, const ParallelRunnerHandle* runner,
                       FramePlanes* planes);

// Gives every pixel of `colour` whose alpha is exactly 0 the colour 0, or
// (without `zero_only`) a weighted mean of its visible and already filled
// neighbours, so that invisible pixels cost few bits and do not bleed into
// visible ones. `alpha` has the colour planes' size.
void FillInvisiblePixels(ThreePlaneImage* colour, const ImagePlane& alpha, bool zero_only);

// FillInvisiblePixels over rows [y_begin, y_end) only, reading the rows
// around them as they stand: rows filled a band at a time, each band with
// its row above as filled before and its row below as read, come out as
// the fill of the whole image gives them.
void FillInvisibleRows(ThreePlaneImage* colour, const ImagePlane& alpha, bool zero_only,
                       size_t y_begin, size_t y_end);

// Chooses the header's X and B quant-matrix scales of a VarDCT frame from
// the distance and, at speed tiers up to 3, from the gradients of the XYB
// planes over `rect` (sharp X edges and large B − Y steps quantize X and B
// more finely). Leaves frames with per-channel maximum errors alone, and frames
// not in XYB, whose headers code no scales.
void ChooseQuantMatrixScale(const CompressionParams& params, const ThreePlaneImage& xyb,
                            const Rect& rect, FrameHeader* header);

}  // namespace vog

#endif  // ENCODER_API_FRAME_INPUT_PLANES_H_
