// SPDX-License-Identifier: BSD-3-Clause
// Splitting a varblock's quantized coefficients between progressive passes.
#include "encode_lossy/coefficient_passes.h"

#include <string.h>

#include "decode/transform_type.h"

namespace vog {

Status SplitCoefficientsByPass(const PassLayout& layout, const int32_t* block, uint8_t type,
                               int32_t* const* outputs) {
  if (layout.num_passes > Passes::kMaxPasses) {
    return VOG_FAILURE("%llu passes", static_cast<unsigned long long>(layout.num_passes));
  }
  for (uint64_t p = 0; p < layout.num_passes; ++p) {
    const PassDefinition& pass = layout.passes[p];
    if (pass.num_coefficients == 0 || pass.num_coefficients > 8 || pass.shift > 3) {
      return VOG_FAILURE("pass %llu of %llu coefficients, shift %llu",
                         static_cast<unsigned long long>(p),
                         static_cast<unsigned long long>(pass.num_coefficients),
                         static_cast<unsigned long long>(pass.shift));
    }
  }
  const size_t size = CoefficientCount(type);
  if (layout.num_passes == 0) return STATUS_OK;
  if (layout.num_passes == 1) {
    memcpy(outputs[0], block, size * sizeof(int32_t));
    return STATUS_OK;
  }
  const size_t w = LayoutBlocksX(type), h = LayoutBlocksY(type);
  const size_t columns = 8 * w;
  // `done`: coefficients per block side held in full by earlier passes.
  uint64_t done = 1, previous_shift = 0;
  for (uint64_t p = 0; p < layout.num_passes; ++p) {
    int32_t* out = outputs[p];
    memset(out, 0, size * sizeof(int32_t));
    const uint64_t n = layout.passes[p].num_coefficients;
    const uint64_t shift = layout.passes[p].shift;
    for (size_t y = 0; y < h * n; ++y) {
      for (size_t x = 0; x < w * n; ++x) {
        if (y < h * done && x < w * done) continue;
        const size_t k = y * columns + x;
        // 64 bits: the subtractions below can leave int32 near its limits.
        int64_t v = block[k];
        if (previous_shift != 0) {
          const int64_t unit = int64_t{1} << previous_shift;
          v -= (v / unit) * unit;
        }
        // Division rounds toward zero, as the pass's value must.
        out[k] = static_cast<int32_t>(v / (int64_t{1} << shift));
      }
    }
    if (shift == 0) done = n;
    previous_shift = shift;
  }
  return STATUS_OK;
}

}  // namespace vog
