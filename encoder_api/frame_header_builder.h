// SPDX-License-Identifier: BSD-3-Clause
// The frame header of a frame to encode, from its compression parameters,
// its pass layout and what the queue knows of it.
#ifndef ENCODER_API_FRAME_HEADER_BUILDER_H_
#define ENCODER_API_FRAME_HEADER_BUILDER_H_

#include <stdint.h>

#include "core/frame_header.h"
#include "core/status.h"
#include "encode_lossy/coefficient_passes.h"
#include "encoder_api/compression_params.h"
#include "encoder_api/frame_encoder.h"

namespace vog {

// Fills `header` (bound to the image's metadata) for a frame of `xsize` ×
// `ysize` pixels of the source: modular or VarDCT coding with the
// parameters' colour transform (VarDCT frames without chroma subsampling),
// the noise and DC-frame flags, the restoration filters, the DC level,
// upsampling, size and origin, blending and timing. The patch and spline
// flags are left for the frame core. Gabor-like smoothing is on for VarDCT
// frames up to speed tier 5 and decoding speed 3 at distances above 0.5
// without the perceptual tools off, unless the option forces it; the noise
// flag is set as the parameters ask and cleared again by the frame core
// when the frame's noise curve comes out empty. Fails for a pass layout of 0
// passes, a colour transform the coding cannot take, a DC level of 3 or
// more, a resampling outside {1, 2, 4, 8}, resampling with DC frames, a
// blending alpha channel out of range and a reference slot above 3.
Status BuildFrameHeader(uint64_t xsize, uint64_t ysize, const CompressionParams& params,
                        const PassLayout& layout, const FrameEncodeInfo& info,
                        FrameHeader* header);

// Whether the parameters ask for the noise flag of a VarDCT frame: the
// noise option on, a photon-noise amount or manual noise values, or the
// automatic choice at distance 99 and above.
bool AsksForNoise(const CompressionParams& params);

// The number of EPF iterations the parameters give a VarDCT (`vardct`) or
// modular frame.
uint32_t ChooseEpfIterations(const CompressionParams& params, bool vardct);

}  // namespace vog

#endif  // ENCODER_API_FRAME_HEADER_BUILDER_H_
