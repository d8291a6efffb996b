// SPDX-License-Identifier: BSD-3-Clause
// The encoder's trial decode of a planned VarDCT frame: its coefficients
// computed from the working image with the frame's current quant field, and
// the frame decoded back from them, as a decoder of the written file would
// render it, for the quant-field refinement to compare with the input.
#ifndef ENCODE_LOSSY_ENCODE_DECODE_ROUNDTRIP_H_
#define ENCODE_LOSSY_ENCODE_DECODE_ROUNDTRIP_H_

#include <vog/cms_interface.h>

#include "core/frame_header.h"
#include "core/image_pack.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encode_lossy/encoder_pass_state.h"
#include "frame_decode/decoder_pass_state.h"
#include "render/image_output_target.h"

namespace vog {

// Decodes the frame of `header` from `state`'s coefficients as they stand,
// through a decoder pass state that shares `state`'s frame state (its
// quantizer, tables, transform map, quant field, sharpness, chroma-from-luma
// map and DC), into a pack of the frame's (upsampled) size over `state`'s
// image metadata, in the decoder's output encoding for that metadata: the
// pixels a decoder of the written frame delivers, except that every extra
// channel decodes as 0 and the frame's noise is not drawn. The patches and
// splines drawn are the pass state's, whatever the header's flags say yet.
// The pack refers to `state`'s metadata.
ValueOrStatus<ImagePack> DecodeEncodedFrame(const FrameHeader& header, EncoderPassState* state,
                                            const ParallelRunnerHandle& pool);

// The decoder of DecodeEncodedFrame, set up and its pipeline built, for a
// caller that renders the groups itself (into `trial_header`, the header
// to render with): into `output`, or through `callbacks` when given, as
// rows of three floats, the frame's (upsampled) size, holding the samples
// the pack would hold, in decoder->output_colour.output_encoding. The
// decoder's blocks come from `manager` when given, else from the state's.
Status SetUpTrialDecoder(const FrameHeader& header, EncoderPassState* state,
                         const ImageOutputCallbacks* callbacks, ImagePack* output,
                         DecoderPassState* decoder, FrameHeader* trial_header,
                         const VogMemoryManager* manager = nullptr);

// Computes the frame's coefficients (InitEncoderPassState over the whole of
// `xyb`, whose height must be a multiple of 8, into a fresh modular stream
// encoder), then DecodeEncodedFrame. `state` keeps the coefficients, the DC
// and the raw quant field this encode made; its special-frame list is as
// long as before.
ValueOrStatus<ImagePack> EncodeDecodeRoundtrip(const FrameHeader& header,
                                               const ThreePlaneImage& xyb,
                                               EncoderPassState* state, const VogCmsInterface& cms,
                                               const ParallelRunnerHandle& pool);

}  // namespace vog

#endif  // ENCODE_LOSSY_ENCODE_DECODE_ROUNDTRIP_H_
