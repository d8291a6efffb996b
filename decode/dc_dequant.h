// SPDX-License-Identifier: BSD-3-Clause
// The DC of VarDCT frames: dequantization of each DC group's integers into
// the frame's DC image with chroma from luma and DC classes, and adaptive
// smoothing of the finished DC image.
#ifndef DECODE_DC_DEQUANT_H_
#define DECODE_DC_DEQUANT_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/frame_header.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/rect.h"
#include "core/status.h"
#include "decode/block_context_map.h"
#include "decode/modular_image.h"

namespace vog {

// Writes the DC of the DC group at `rect` (in blocks) into `dc` and its DC
// classes into `quant_dc`. `image` holds channels Y, X, B of the group
// (subsampled channels at their own size); `dc_multipliers` are the
// quantizer's, each scaled by `extra_precision`; `cfl_dc_factors` entries 0
// and 2 predict X and B from Y when there is no chroma subsampling.
Status DequantizeDc(const Rect& rect, ThreePlaneImage* dc, ImagePlane* quant_dc,
                    const ModularImage& image, const float dc_multipliers[3],
                    float extra_precision, const float cfl_dc_factors[4],
                    const ChromaSubsampling& subsampling, const BlockContextMap& map);

// Smooths the DC image where it is flat relative to the quantization step.
// Images of at most 2 blocks in either direction are left as they are.
Status SmoothDcAdaptively(const VogMemoryManager* manager, const float dc_multipliers[3],
                          ThreePlaneImage* dc, const ParallelRunnerHandle& runner);

// One row y (1 <= y < height - 1) of the smoothing, from `in` into `out`,
// over `width` (> 2) samples per channel.
void SmoothDcRow(const ThreePlaneImage& in, const float dc_multipliers[3], size_t y,
                 size_t width, ThreePlaneImage* out);
void SmoothDcRowScalar(const ThreePlaneImage& in, const float dc_multipliers[3], size_t y,
                       size_t width, ThreePlaneImage* out);

}  // namespace vog

#endif  // DECODE_DC_DEQUANT_H_
