// SPDX-License-Identifier: BSD-3-Clause
// What the modular encoder reads of one frame or chunk: its sample planes
// or a row source, the region encoded, and the lossy tools that change the
// colour planes first.
#ifndef ENCODE_ENTROPY_MODULAR_FRAME_INPUT_H_
#define ENCODE_ENTROPY_MODULAR_FRAME_INPUT_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encode_entropy/modular_params.h"

namespace vog {

// Tools of the lossy-encoding subsystem and of the frame's pass state that
// stream preparation calls. The frame encoder supplies them; without them
// the steps that need them fail with a clear status (gaborish, XYB) or, for
// the automatic patch search, are left out.
class ModularLossyTools {
 public:
  virtual ~ModularLossyTools() = default;
  // Undoes on the colour image the smoothing the decoder's gaborish filter
  // will apply, with `weight` for all three channels.
  virtual Status ApplyInverseGaborish(ThreePlaneImage* colour, float weight) = 0;
  // Finds repeated patches, records them in the frame and subtracts them
  // from the colour image.
  virtual Status FindAndSubtractPatches(ThreePlaneImage* colour, bool is_xyb) = 0;
  // Stores the DC quantisation factors of an XYB modular frame (X, Y, B).
  virtual Status SetDcQuantWeights(const float factors[3]) = 0;
};

// Whether stream preparation runs the patch search on the colour planes of
// a whole (not chunked) modular frame of `bits_per_sample`: at most 16 bits,
// speed tier at most 5 and decoding speed at most 1.
bool ModularFrameSearchesPatches(const ModularParams& params, uint32_t bits_per_sample);

// Float samples of a frame or chunk handed out a strip of rows at a time,
// so that no float plane of the whole region need exist.
class ModularSampleRows {
 public:
  virtual ~ModularSampleRows() = default;
  // Fills `strip` with the samples of colour channel `c` (or of extra
  // channel `c` when `extra` is set) from (x0, y0) of the region on; the
  // strip's size says how many.
  virtual Status Read(bool extra, size_t c, uint64_t x0, uint64_t y0, ImagePlane* strip,
                      const ParallelRunnerHandle* pool) = 0;
  // True when channels may be read in any order and any number of times
  // while the source lives, so that a chunk can be read band by band, all
  // channels of a band together.
  virtual bool ReadableInAnyOrder() const { return false; }
  // Read without a runner, from any number of threads at once: only while
  // ReadableInAnyOrder holds, when reading changes nothing. Fails by
  // default.
  virtual Status ReadConcurrently(bool /*extra*/, size_t /*c*/, uint64_t /*x0*/,
                                  uint64_t /*y0*/, ImagePlane* /*strip*/) const {
    return VOG_FAILURE("rows not readable from several threads");
  }
};

// How the float samples of one input channel become integers.
struct SampleCoding {
  uint32_t bits = 0;
  uint32_t exponent_bits = 0;
  bool is_float = false;
  float factor = 1.0f;
  // Float samples of a channel that is not coded exactly: rounded to the
  // nearest value of their format first instead of refused when they fall
  // between its values (a float32 buffer feeding a narrower format).
  bool round_floats = false;
};

// What PrepareStreams reads of one frame or chunk: its samples come from
// `colour` and `extra_channels`, or from `sample_rows` when that is set.
struct ModularFrameInput {
  const FrameHeader* header = nullptr;
  const ImageMetadata* metadata = nullptr;
  // Colour planes (modular frames only); may be changed by the lossy tools.
  ThreePlaneImage* colour = nullptr;
  // One plane per extra channel.
  std::vector<const ImagePlane*> extra_channels;
  // The samples a strip at a time instead of the planes (not with the
  // lossy tools, which change whole colour planes).
  ModularSampleRows* sample_rows = nullptr;
  // First pixel to read in the planes.
  uint64_t x0 = 0;
  uint64_t y0 = 0;
  // The region encoded: the whole frame, or one DC group in chunked mode,
  // and its position in the frame.
  FrameGrid chunk_grid;
  uint64_t chunk_x = 0;
  uint64_t chunk_y = 0;
  ModularLossyTools* tools = nullptr;
  // The frame is modular (else only its extra channels are coded here).
  bool modular = true;
};

}  // namespace vog

#endif  // ENCODE_ENTROPY_MODULAR_FRAME_INPUT_H_
