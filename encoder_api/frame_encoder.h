// SPDX-License-Identifier: BSD-3-Clause
// Encoding of one queued frame into its codestream bytes: frame header, TOC
// and sections, handed to the output.
#ifndef ENCODER_API_FRAME_ENCODER_H_
#define ENCODER_API_FRAME_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <vog/cms_interface.h>
#include <vog/codestream_header.h>
#include <vog/memory_manager.h>

#include "core/encoder_statistics.h"
#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "core/bit_writer.h"
#include "encoder_api/compression_params.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encoder_api/output_processor_wrapper.h"
#include "encoder_api/pixel_input.h"
#include "render/noise.h"

namespace vog {

// What the queue knows about a frame besides its pixels and parameters.
struct FrameEncodeInfo {
  // The header's flag to save the reference before the colour transform.
  bool save_before_colour_transform = false;
  // The pixels are in the image's colour encoding and are converted (to
  // XYB) as the frame's colour transform asks; clear for frames the
  // encoder makes from its own planes (DC frames).
  bool needs_colour_transform = true;
  FrameType frame_type = FrameType::kRegular;
  // 0 for a normal frame; DC frames are 1 and up.
  uint32_t dc_level = 0;
  bool is_last = true;
  bool is_preview = false;
  uint32_t save_as_reference = 0;
  uint32_t blend_source = 0;
  bool blend_clamp = false;
  uint32_t blend_alpha_channel = 0;
  uint32_t blend_mode = 0;
  int32_t crop_x0 = 0;
  int32_t crop_y0 = 0;
  VogBitDepth input_bit_depth = {};
  uint32_t duration = 0;
  uint32_t timecode = 0;
  std::string name;
  // One record per extra channel.
  std::vector<VogBlendInfo> extra_channel_blend;
};

// Encodes the frame held by `source` and appends its bytes to `output`:
// modular frames (lossless or lossy, in the image's colours or in XYB),
// VarDCT frames from pixels and recompressed JPEG files. The parameters are
// settled (speed tier, CompressionParams::Normalise) and checked first;
// a refused frame writes nothing. Large frames are encoded one DC group at
// a time (UseChunkedEncoding), reading only that DC group of the source.
// `cms` converts colour to XYB when the image's encoding needs it; null
// means none is installed.
Status EncodeFrame(const VogMemoryManager* manager, const CompressionParams& params,
                   const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                   const PixelBufferSource& source, const VogCmsInterface* cms,
                   const ParallelRunnerHandle* runner, OutputProcessorWrapper* output,
                   EncoderStats* stats);

// Whether the frame (with the driver's settled parameters) is encoded one
// DC group at a time.
bool UseChunkedEncoding(const CompressionParams& params, const CodestreamMetadata& metadata,
                        const PixelBufferSource& source);

// The whole frame at once: every section is kept until the TOC is written.
Status EncodeFrameWhole(const VogMemoryManager* manager, const CompressionParams& params,
                        const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                        const PixelBufferSource& source, const VogCmsInterface& cms,
                        const ParallelRunnerHandle* runner, OutputProcessorWrapper* output,
                        EncoderStats* stats);

// One DC group at a time: the sections of each DC group go to the output as
// soon as they are written; room for the frame's beginning (header, TOC and
// DC global section) is reserved and filled at the end.
Status EncodeFrameChunked(const VogMemoryManager* manager, const CompressionParams& params,
                          const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                          const PixelBufferSource& source, const VogCmsInterface& cms,
                          const ParallelRunnerHandle* runner, OutputProcessorWrapper* output,
                          EncoderStats* stats);

// The size the chunked path assumes for a DC global section of
// `dc_global_bytes` in a frame of `num_sections` sections: the smallest
// size, at least that, whose TOC size class also holds the section padded
// by the room the other entries may leave.
uint64_t ChunkedDcGlobalRoom(uint64_t dc_global_bytes, uint64_t num_sections);

// The DC global section of a modular frame read by rows: the noise curve
// when `noise` is given (the header has the noise flag), default DC
// quantisation weights, the modular global section and the global stream;
// building the frame-wide code may use `pool`.
Status WriteModularDcGlobal(bool streaming, const NoiseCurve* noise, ModularStreamEncoder* encoder,
                            BitWriter* writer, EncoderStats* stats,
                            const ParallelRunnerHandle* pool = nullptr);

// The TOC permutation of a frame of `num_sections` sections: empty (the
// canonical order), or with the centre-first option on a frame of more than
// one section, the groups of every pass in centre-first order. Fails for a
// centre outside the frame.
Status SectionPermutation(const CompressionParams& params, const FrameGrid& grid,
                          uint64_t num_passes, size_t num_sections,
                          std::vector<uint32_t>* permutation);

// Writes the frame header, then the TOC of `writers` (the sections in
// canonical order, each a whole number of bytes) and the sections, in
// centre-first group order when the parameters ask for it and the frame has
// more than one pass or group; `special_frames` (complete frames coded
// ahead of this one) come first. The bytes go to `output`.
Status WriteFrameWithToc(const VogMemoryManager* manager, const CompressionParams& params,
                         FrameHeader* header, const std::vector<BitWriter>& special_frames,
                         const std::vector<BitWriter>& writers, OutputProcessorWrapper* output,
                         EncoderStats* stats);

}  // namespace vog

#endif  // ENCODER_API_FRAME_ENCODER_H_
