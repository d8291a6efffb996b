// SPDX-License-Identifier: BSD-3-Clause
// Choice of the chroma-from-luma factors of a recompressed JPEG file: per
// 64×64 tile the factor that predicts the most chroma coefficients from
// luma within half a step.
#ifndef ENCODER_API_JPEG_FRAME_CFL_H_
#define ENCODER_API_JPEG_FRAME_CFL_H_

#include <stddef.h>
#include <stdint.h>

#include "core/jpeg_data.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "decode/chroma_from_luma.h"

namespace vog {

// Fills the Y-to-X and Y-to-B tile planes of `cmap` (base correlations 0)
// for a JPEG of 3 components without chroma subsampling; `component_of`
// maps the channels X, Y, B to components, `ratios` are those of
// JpegChromaFromLumaRatios. A tile keeps 0 when no factor predicts clearly
// more coefficients than 0, or when its residuals would not fit 32 bits.
Status ChooseJpegChromaFromLuma(const JpegData& jpeg, const size_t component_of[3],
                                const int64_t ratios[3][64], const ParallelRunnerHandle* runner,
                                ChromaFromLumaMap* cmap);

// The factor (−127 … 128) of one tile and channel from the coefficient
// blocks (natural order) of luma and chroma at `num_blocks` positions.
int32_t ChooseJpegTileFactor(const int16_t* const* luma_blocks,
                             const int16_t* const* chroma_blocks, size_t num_blocks,
                             const int64_t ratios[64], float base);

}  // namespace vog

#endif  // ENCODER_API_JPEG_FRAME_CFL_H_
