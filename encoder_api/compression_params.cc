// SPDX-License-Identifier: BSD-3-Clause
// The frame encoder's settling of a frame's compression parameters.
#include "encoder_api/compression_params.h"

namespace vog {

Status CompressionParams::Normalise() {
  if (!manual_noise.empty() && manual_noise.size() != 8) {
    return VOG_FAILURE("%zu manual noise values", manual_noise.size());
  }
  if (!manual_xyb_factors.empty() && manual_xyb_factors.size() != 3) {
    return VOG_FAILURE("%zu manual XYB factors", manual_xyb_factors.size());
  }
  // VarDCT has no lossless mode: the smallest distance stands in for it.
  if (!modular && distance == 0.0f) distance = 0.001f;
  if (full_size_distance == -1.0f) full_size_distance = distance;
  if (resampling <= 0) {
    resampling = 1;
    // Large distances are coded at half the resolution, at the distance
    // that gives about the same quality there.
    if (!already_downsampled && distance >= 20.0f) {
      resampling = 2;
      distance = static_cast<float>(6.0 + static_cast<double>(distance - 20.0f) * 0.25);
    }
  }
  if (ec_resampling <= 0) ec_resampling = resampling;
  return STATUS_OK;
}

}  // namespace vog
