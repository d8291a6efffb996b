// SPDX-License-Identifier: BSD-3-Clause
// The progressive pass layout of a frame and how it lands in the frame
// header.
#ifndef ENCODER_API_PROGRESSIVE_PASSES_H_
#define ENCODER_API_PROGRESSIVE_PASSES_H_

#include <stdint.h>

#include "core/frame_header.h"
#include "core/status.h"
#include "encode_lossy/coefficient_passes.h"
#include "encoder_api/compression_params.h"

namespace vog {

// Two passes for two-pass AC, three for three-pass AC (two-pass wins when
// both are asked for); otherwise `layout` is left as it is.
void ChooseProgressivePasses(const CompressionParams& params, PassLayout* layout);

// Fills the header's pass count, shifts and downsampling list.
Status WritePassLayoutToHeader(const PassLayout& layout, Passes* passes);

}  // namespace vog

#endif  // ENCODER_API_PROGRESSIVE_PASSES_H_
