// SPDX-License-Identifier: BSD-3-Clause
// Whole float planes (or an ImagePack) written into a caller's interleaved
// pixel buffer or handed row by row to its callbacks, after undoing the
// image orientation; rows run in parallel.
#ifndef RENDER_PLANES_TO_PIXELS_H_
#define RENDER_PLANES_TO_PIXELS_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/codestream_header.h>

#include "core/image_pack.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "render/image_output_target.h"

namespace vog {

// The output side of a conversion.
struct PixelWriteRequest {
  // 1 to 16 for integer samples; 16 or 32 for float samples.
  uint32_t bits_per_sample = 8;
  bool float_samples = false;
  VogEndianness endianness = VOG_ENDIAN_NATIVE;
  // Bytes from one output row to the next.
  size_t stride = 0;
  // Either a buffer of buffer_size bytes or a run callback (then
  // init(init_opaque, threads, stride) and one destroy after the rows).
  void* buffer = nullptr;
  size_t buffer_size = 0;
  ImageOutputCallbacks callbacks;
  // The orientation (1 to 8) to undo; 1 is none.
  uint32_t orientation = 1;
};

// Writes `num_channels` (1 to 4) float planes interleaved; a null plane after
// the first reads as 1.0 everywhere. Fails on bad arguments, a stride
// shorter than a row, a buffer shorter than the rows need, an allocation
// failure, a failed init and any failure of the row loop.
Status ConvertPlanesToPixelFormat(const ImagePlane* const* planes, size_t num_channels,
                                  const PixelWriteRequest& request,
                                  const ParallelRunnerHandle* runner);

// The pack's colour (1 or 3 channels) with its alpha channel for 2 or 4
// channels (1.0 without one); with `unpremultiply` and premultiplied alpha,
// a straight-alpha copy of the colour is written.
Status ConvertImagePackToPixelFormat(const ImagePack& image, size_t num_channels,
                                     const PixelWriteRequest& request, bool unpremultiply,
                                     const ParallelRunnerHandle* runner);

}  // namespace vog

#endif  // RENDER_PLANES_TO_PIXELS_H_
