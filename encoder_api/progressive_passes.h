// The progressive pass layout of a frame and how it lands in the frame
// header.
#ifndef ENCODER_API_PROGRESSIVE_PASSES_H_
#define ENCODER_API_PROGRESSIVE_PASSES_H_

#include <stdint.h>

#include "core/frame_header.h"
#include "core/status.h"
#include "encoder_api/compression_params.h"

namespace vog {

// One pass: the coefficients of each 8 × 8 block side it completes, the
// bits of precision it leaves out, and the smallest downsampling factor at
// which the image can be shown after it (0 or 1: none).
struct PassDefinition {
  uint64_t num_coefficients = 8;
  uint64_t shift = 0;
  uint64_t min_downsampling = 1;
};

struct PassLayout {
  uint64_t num_passes = 1;
  PassDefinition passes[Passes::kMaxPasses] = {};
};

// Two passes for two-pass AC, three for three-pass AC (two-pass wins when
// both are asked for); otherwise `layout` is left as it is.
void ChooseProgressivePasses(const CompressionParams& params, PassLayout* layout);

// Fills the header's pass count, shifts and downsampling list.
Status WritePassLayoutToHeader(const PassLayout& layout, Passes* passes);

}  // namespace vog

#endif  // ENCODER_API_PROGRESSIVE_PASSES_H_
