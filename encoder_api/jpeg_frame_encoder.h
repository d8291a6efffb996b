// SPDX-License-Identifier: BSD-3-Clause
// Recompression of a JPEG file as a VarDCT frame: 8×8 DCTs everywhere that
// carry the file's quantized coefficients exactly, its quantization tables
// as raw dequantization tables, its DC as a modular image, and chroma from
// luma computed in integers so that the coefficients come back unchanged.
#ifndef ENCODER_API_JPEG_FRAME_ENCODER_H_
#define ENCODER_API_JPEG_FRAME_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <vog/memory_manager.h>

#include "core/encoder_statistics.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/jpeg_data.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encoder_api/compression_params.h"
#include "encode_lossy/coefficient_passes.h"
#include "encoder_api/frame_encoder.h"

namespace vog {

// Fills `header` for the VarDCT frame of `jpeg`: YCbCr or no colour
// transform and the chroma subsampling as the file implies, no restoration
// filters, no adaptive DC smoothing, the passes of `layout`, and the noise
// flag when `params` ask for noise (which only the rendered pixels show:
// the coefficients, and so the JPEG file rebuilt from them, stay as they
// are).
Status BuildJpegFrameHeader(const JpegData& jpeg, const CompressionParams& params,
                            const FrameEncodeInfo& info, const PassLayout& layout,
                            FrameHeader* header);

// The chroma-from-luma scale of every coefficient position: for the
// frame's channels X, Y, B (`qt[c]` their quantization tables in the
// frame's transposed coefficient layout), qt_Y × 2048 / qt_c, 0 where qt_c
// is 0. 64-bit: 16-bit tables overflow 32 bits.
void JpegChromaFromLumaRatios(const uint32_t qt[3][64], int64_t ratios[3][64]);

// The chroma coefficient the frame stores for JPEG chroma coefficient
// `chroma` at a position whose luma coefficient is `luma`, with the tile's
// factor `factor` and the position's ratio: chroma − ((luma × r + 1024) >>
// 11), r = (a × ratio + 1024) >> 11, a = factor × 2048 / 84 (toward zero).
// All products in 64 bits; the decoder adds the same amount back.
inline int64_t JpegChromaResidual(int64_t chroma, int64_t luma, int32_t factor, int64_t ratio) {
  const int64_t a = int64_t{factor} * 2048 / 84;
  const int64_t r = (a * ratio + 1024) >> 11;
  return chroma - ((luma * r + 1024) >> 11);
}

// The frame's codestream bytes (frame header, TOC, sections) for `jpeg`.
Status EncodeJpegFrame(const VogMemoryManager* manager, const CompressionParams& params,
                       const FrameEncodeInfo& info, const CodestreamMetadata& metadata,
                       const JpegData& jpeg, const ParallelRunnerHandle* runner,
                       EncoderStats* stats, std::vector<uint8_t>* bytes);

}  // namespace vog

#endif  // ENCODER_API_JPEG_FRAME_ENCODER_H_
