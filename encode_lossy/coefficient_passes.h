// SPDX-License-Identifier: BSD-3-Clause
// The encoder's progressive pass layout and the split of a varblock's
// quantized coefficients between the passes.
#ifndef ENCODE_LOSSY_COEFFICIENT_PASSES_H_
#define ENCODE_LOSSY_COEFFICIENT_PASSES_H_

#include <stdint.h>

#include "core/frame_header.h"
#include "core/status.h"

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

// Splits `block`, the quantized coefficients of one channel of a varblock
// of `type` (CoefficientCount(type) values in the varblock layout), into
// outputs[p] for every pass p of `layout`, each as many values. A single
// pass gets the block unchanged. Otherwise pass p holds, in the region its
// coefficient count completes and that no earlier unshifted pass holds,
// the value (less what the previous pass's shift kept of it) divided by
// 2^shift toward zero. The lowest-frequency corner (h x w values, taken
// from the DC by the decoder) goes to no pass then. The decoder's sum of
// outputs[p] x 2^shift_p gives the rest of `block` back for layouts whose
// shifted passes complete all 8 coefficients and whose shifts decrease to
// 0 at the last pass, as the encoder's layouts do.
// Fails for more passes than a frame has, coefficient counts outside 1..8
// and shifts above 3 (the frame header's range).
Status SplitCoefficientsByPass(const PassLayout& layout, const int32_t* block, uint8_t type,
                               int32_t* const* outputs);

}  // namespace vog

#endif  // ENCODE_LOSSY_COEFFICIENT_PASSES_H_
