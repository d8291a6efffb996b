// SPDX-License-Identifier: BSD-3-Clause
// Reading a frame's image features from the start of its DC-global section:
// the patch dictionary, the splines and the noise curve, each into the record
// the render stages draw from.
#ifndef FRAME_DECODE_FEATURE_READERS_H_
#define FRAME_DECODE_FEATURE_READERS_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/bit_reader.h"
#include "core/status.h"
#include "frame_decode/feature_stream.h"
#include "render/feature_list.h"
#include "render/noise.h"
#include "render/patch_set.h"
#include "render/spline_set.h"

namespace vog {

// Reads the patch dictionary into `set`, whose reference slots must be set.
// `xsize` and `ysize` bound the positions (the padded frame size);
// `num_extra_channels` is the image's. Sets *uses_extra_channels when some
// blending reads or writes an extra channel. Malformed dictionaries and
// unusable reference slots give STATUS_ERROR; the set is then as far as it
// was read.
Status DecodePatchSet(const VogMemoryManager* manager, BitReader* reader, uint64_t xsize,
                      uint64_t ysize, size_t num_extra_channels, PatchSet* set,
                      bool* uses_extra_channels);

// Reads the splines of a frame of `num_pixels` pixels into `set`.
Status DecodeSplineSet(const VogMemoryManager* manager, BitReader* reader, uint64_t num_pixels,
                       SplineSet* set);

// Reads one spline into `spline`, appending its deltas to `deltas`.
// `total_points` is the running count of control points of the frame, which
// must stay within `limit`.
Status DecodeQuantizedSpline(FeatureStream* stream, uint64_t limit, uint64_t* total_points,
                             FeatureList<SplineDoubleDelta>* deltas, QuantizedSpline* spline);

// Eight 10-bit fields; overruns show when the reader is closed.
Status ReadNoiseCurve(BitReader* reader, NoiseCurve* curve);

}  // namespace vog

#endif  // FRAME_DECODE_FEATURE_READERS_H_
