// SPDX-License-Identifier: BSD-3-Clause
// Trial and auxiliary frames encoded from the encoder's own planes: DC
// frames of progressive DC and reference frames of the lossy tools, each a
// complete frame appended to a bit writer.
#ifndef ENCODER_API_FRAME_FROM_PIXELS_H_
#define ENCODER_API_FRAME_FROM_PIXELS_H_

#include <vog/cms_interface.h>
#include <vog/memory_manager.h>

#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/image_headers.h"
#include "core/image_pack.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encode_lossy/encoder_pass_state.h"
#include "encoder_api/compression_params.h"
#include "encoder_api/frame_encoder.h"

namespace vog {

// Encodes the frame held by `image` (its colour planes, one float plane per
// extra channel, or its JPEG data, which moves into the frame) with
// EncodeFrame and appends the frame's bytes, byte-aligned, to `writer`.
Status EncodeFrameFromPixels(const VogMemoryManager* manager, const CompressionParams& params,
                             const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                             ImagePack* image, const VogCmsInterface* cms,
                             const ParallelRunnerHandle* runner, BitWriter* writer,
                             EncoderStats* stats);

// The DC-frame encoder of a frame with `params`: each request becomes a DC
// frame (frame type DC, its DC level, pixels already in the codestream's
// colour space, saved before the colour transform) of `params` with the
// lossy part the request gives. Everything captured must outlive the frame.
DcFrameEncoder MakeDcFrameEncoder(const VogMemoryManager* manager,
                                  const CompressionParams& params,
                                  const CodestreamMetadata& metadata, const VogCmsInterface* cms,
                                  const ParallelRunnerHandle* runner);

// The reference-frame encoder of a frame with `params`: each request
// becomes a reference-only frame (saved in the request's slot before the
// colour transform, pixels already in the codestream's colour space, never
// the last frame) of `params` with the lossy part the request gives and no
// progressive passes. Everything captured must outlive the frame.
ReferenceFrameEncoder MakeReferenceFrameEncoder(const VogMemoryManager* manager,
                                                const CompressionParams& params,
                                                const CodestreamMetadata& metadata,
                                                const VogCmsInterface* cms,
                                                const ParallelRunnerHandle* runner);

}  // namespace vog

#endif  // ENCODER_API_FRAME_FROM_PIXELS_H_
