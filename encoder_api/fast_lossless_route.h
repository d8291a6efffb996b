// SPDX-License-Identifier: BSD-3-Clause
// Routing of frames to the fast lossless encoder: which frames it can take,
// and the hook that hands them over.
#ifndef ENCODER_API_FAST_LOSSLESS_ROUTE_H_
#define ENCODER_API_FAST_LOSSLESS_ROUTE_H_

#include <vog/codestream_header.h>

#include "core/image_headers.h"
#include "core/status.h"
#include "encoder_api/frame_settings.h"
#include "encoder_api/pixel_input.h"

struct VogEncoderStruct;

namespace vog {

// True for a lossless effort-1 frame in a plain layout (no crop, animation,
// name or frame index; no extra channel but one alpha) whose buffer type
// matches the image's samples: u8 for 1-8 bits, u16 for 9-16 integer bits,
// f16 only for half-float images.
bool IsFastLosslessEligible(const FrameSettingsValues& values, const ImageMetadata& metadata,
                            const VogPixelFormat& format, bool has_alpha);

// Whether two-byte samples of `format` are big-endian.
bool FastLosslessBigEndian(const VogPixelFormat& format);

// Prepares an eligible frame with the fast lossless encoder and queues it.
// Unless `streaming`, its groups are encoded now, so that the caller's
// buffer or callbacks are not needed after this call; a streamed frame reads
// the caller's callbacks when it is written out.
Status QueueFastLosslessFrame(VogEncoderStruct* encoder, const VogPixelFormat& format,
                              const PixelBufferSource& source, bool streaming);

}  // namespace vog

#endif  // ENCODER_API_FAST_LOSSLESS_ROUTE_H_
