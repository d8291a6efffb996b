// SPDX-License-Identifier: BSD-3-Clause
// The inverse smoothing filter of the encoder.
#include "encode_lossy/inverse_gab_filter.h"

#include <stdint.h>

#include <algorithm>

#include "core/image_ops.h"

namespace vog {

SymmetricWeights5 InverseGabKernel(float weight) {
  // The product in float, the sum and the bound in double.
  const double sum = 1.0 + static_cast<double>(4.0f * weight * -0.11073836f);
  const float norm = static_cast<float>(1.0 / std::max(1e-5, sum));
  const float scaled = weight * norm;
  return MakeSymmetricWeights5(norm, scaled * -0.09495816f, scaled * 0.013710005f,
                               scaled * -0.041031726f, scaled * -0.0014789064f,
                               scaled * 0.006510206f);
}

Status ApplyInverseGabFilter(ThreePlaneImage* image, const Rect& rect, const float weights[3],
                             const ParallelRunnerHandle& pool) {
  const uint64_t xsize = image->xsize(), ysize = image->ysize();
  if (!rect.FitsIn(xsize, ysize)) return VOG_FAILURE("filter rectangle outside the image");
  if (rect.empty()) return STATUS_OK;
  const uint64_t x0 = rect.x0 >= 3 ? rect.x0 - 3 : 0;
  const uint64_t y0 = rect.y0 >= 3 ? rect.y0 - 3 : 0;
  const Rect area{x0, y0, std::min(rect.x0 + rect.xsize + 3, xsize) - x0,
                  std::min(rect.y0 + rect.ysize + 3, ysize) - y0};
  // Each channel is filtered in place, a band of rows at a time: the filter
  // of a channel reads only that channel, and every plane keeps its own
  // channel outside the area.
  for (size_t c = 0; c < 3; ++c) {
    VOG_RETURN_IF_ERROR(Convolve5x5SymmetricInPlace(&image->Plane(c), area,
                                                    InverseGabKernel(weights[c]), pool, area));
  }
  return STATUS_OK;
}

}  // namespace vog
