// SPDX-License-Identifier: BSD-3-Clause
// The part of a frame encode between its header and its bytes, for frames
// whose pixels are read into float planes: VarDCT frames, and modular
// frames that are converted to XYB or resampled. The pixels of the frame
// (or of one chunk, with a border) become XYB or stay as they are, are
// filled where invisible, padded and resampled; then the lossy VarDCT path
// and the modular streams run and the section writers are filled.
#ifndef ENCODER_API_FRAME_CORE_H_
#define ENCODER_API_FRAME_CORE_H_

#include <memory>
#include <vector>

#include <vog/cms_interface.h>

#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encode_lossy/encoder_pass_state.h"
#include "encoder_api/compression_params.h"
#include "encoder_api/frame_encoder.h"
#include "encoder_api/frame_pixels.h"
#include "encoder_api/pixel_input.h"
#include "render/noise.h"

namespace vog {

// Encodes `chunk` of `source` (the whole frame outside streaming mode)
// into `writers` (empty on entry), with the frame's header (whose patch,
// spline and noise flags it settles), modular encoder and pass state.
Status EncodeFrameCore(const VogMemoryManager* manager, const CompressionParams& params,
                       const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                       const PixelBufferSource& source, const PixelRect& chunk,
                       const VogCmsInterface& cms, const ParallelRunnerHandle* runner,
                       FrameHeader* header, ModularStreamEncoder* encoder,
                       EncoderPassState* state, std::vector<BitWriter>* writers,
                       EncoderStats* stats);

// The pass state of one frame, on the heap: its planes hold pointers into
// it.
struct PassStateDeleter {
  void operator()(EncoderPassState* state) const;
};
using PassStatePtr = std::unique_ptr<EncoderPassState, PassStateDeleter>;

// The frame's pass state, with the frame's pass layout and the encoder of
// its DC frames (which holds on to `params`, `metadata`, `cms` and
// `runner`).
ValueOrStatus<PassStatePtr> NewPassState(const VogMemoryManager* manager,
                                         const CodestreamMetadata& metadata,
                                         const CompressionParams& params,
                                         const VogCmsInterface& cms,
                                         const ParallelRunnerHandle* runner);

// The frame's noise curve, for a frame of xsize × ysize pixels (the whole
// frame's, also in streaming mode): the photon-noise curve of the ISO
// amount, else the eight manual values, else, for a VarDCT frame with the
// noise flag outside streaming mode, the noise measured in the XYB
// `colour`. The header's noise flag is cleared when the curve stays empty
// (nothing measured, eight zeros, a curve too faint to code), since an
// empty curve cannot be written.
void SetUpNoise(const CompressionParams& params, bool streaming, bool is_jpeg,
                const ThreePlaneImage& colour, uint64_t xsize, uint64_t ysize,
                FrameHeader* header, NoiseCurve* noise);

// SetUpNoise for a modular frame read by rows (no colour planes, so no
// estimate): whether the header keeps its noise flag, with `noise` the
// curve to write.
bool ModularNoiseCurve(const CompressionParams& params, const PixelBufferSource& source,
                       FrameHeader* header, NoiseCurve* noise);

}  // namespace vog

#endif  // ENCODER_API_FRAME_CORE_H_
