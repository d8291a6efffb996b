// Reading a rectangle of a queued frame's pixels into float planes, from the
// owned channel buffers or straight from the caller's chunked callbacks.
#ifndef ENCODER_API_FRAME_PIXELS_H_
#define ENCODER_API_FRAME_PIXELS_H_

#include <stdint.h>

#include <vector>

#include <vog/codestream_header.h>
#include <vog/memory_manager.h>

#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encoder_api/pixel_input.h"

namespace vog {

// The colour and extra channels of one rectangle as float planes of the
// rectangle's size.
struct FramePlanes {
  ThreePlaneImage colour;
  std::vector<ImagePlane> extra;
};

// A rectangle of a frame, in pixels.
struct PixelRect {
  uint64_t x0 = 0, y0 = 0, xsize = 0, ysize = 0;
};

// Bits per sample of caller samples of `type` under `depth`, for channels
// whose coded depth is `coded_bits`.
uint32_t InputBits(const VogBitDepth& depth, VogDataType type, uint32_t coded_bits);

// What the modular encoder reads of `planes`, a rectangle of the frame of
// `header` at (`x0`, `y0`) covering `chunk_grid`.
ModularFrameInput ModularInputOf(const FrameHeader& header, const ImageMetadata& metadata,
                                 FramePlanes* planes, const FrameGrid& chunk_grid, uint64_t x0,
                                 uint64_t y0);

// Reads `rect` of `source` under `depth`. With the caller's callbacks only
// the rectangle is asked for, and every buffer they hand out is released
// before this returns; a callback that gives no data fails.
Status ReadFrameRect(const VogMemoryManager* manager, const VogBitDepth& depth,
                     const ImageMetadata& metadata, const PixelBufferSource& source,
                     const PixelRect& rect, const ParallelRunnerHandle* runner,
                     FramePlanes* planes);

}  // namespace vog

#endif  // ENCODER_API_FRAME_PIXELS_H_
