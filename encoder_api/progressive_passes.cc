// SPDX-License-Identifier: BSD-3-Clause
// The progressive pass layout of a frame and how it lands in the frame
// header.
#include "encoder_api/progressive_passes.h"

namespace vog {

void ChooseProgressivePasses(const CompressionParams& params, PassLayout* layout) {
  if (params.quantized_progressive_ac == 1) {
    layout->num_passes = 2;
    layout->passes[0] = {8, 1, 2};
    layout->passes[1] = {8, 0, 0};
  } else if (params.progressive_ac == 1) {
    layout->num_passes = 3;
    layout->passes[0] = {2, 0, 4};
    layout->passes[1] = {3, 0, 2};
    layout->passes[2] = {8, 0, 0};
  }
}

Status WritePassLayoutToHeader(const PassLayout& layout, Passes* passes) {
  const uint64_t n = layout.num_passes;
  if (n == 0 || n > Passes::kMaxPasses) {
    return VOG_FAILURE("%llu passes", static_cast<unsigned long long>(n));
  }
  passes->num_passes = static_cast<uint32_t>(n);
  passes->num_downsample = 0;
  for (uint32_t p = 0; p < Passes::kMaxPasses; ++p) passes->shift[p] = 0;
  uint32_t i = 0;
  for (uint64_t p = 0; p + 1 < n; ++p) {
    passes->shift[p] = static_cast<uint32_t>(layout.passes[p].shift);
    const uint64_t s = layout.passes[p].min_downsampling;
    if (s < 2) continue;
    if (i >= Passes::kMaxDownsample) return VOG_FAILURE("too many downsampling steps");
    passes->downsample[i] = static_cast<uint32_t>(s);
    passes->last_pass[i] = static_cast<uint32_t>(p);
    // Equal consecutive factors share one entry: the later pass completes it.
    if (layout.passes[p + 1].min_downsampling < s) ++i;
  }
  passes->num_downsample = i;
  return STATUS_OK;
}

}  // namespace vog
