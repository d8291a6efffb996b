// SPDX-License-Identifier: BSD-3-Clause
// The part of a frame's compression parameters that the lossy tools read.
#ifndef ENCODE_LOSSY_LOSSY_PARAMS_H_
#define ENCODE_LOSSY_LOSSY_PARAMS_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "encode_entropy/modular_params.h"
#include "encode_lossy/debug_images.h"
#include "encode_lossy/quant_table_design.h"
#include "render/spline_set.h"

namespace vog {

// The middle layer of CompressionParams (encoder_api/compression_params.h
// says how the layers compose). The lossy tools take this record: the
// fields below, and the shared ones of ModularParams (distance, speed tier,
// decoding speed, ...), which they also hand on to the modular streams of a
// VarDCT frame. Tri-state fields hold -1 (the encoder chooses), 0 (off) or
// 1 (on).
struct LossyParams : ModularParams {
  // Per-channel maximum-error quantisation and its three maxima.
  bool max_error_mode = false;
  float max_error[3] = {0.0f, 0.0f, 0.0f};
  bool perceptual_tools_off = false;
  int8_t noise = -1;
  int8_t dots = -1;
  int8_t gaborish = -1;
  int32_t epf_iterations = -1;
  int32_t progressive_dc = -1;
  float photon_noise_iso = 0.0f;
  // 1, 2, 4 or 8 after the frame encoder has chosen; -1 until then.
  int32_t resampling = -1;
  int32_t ec_resampling = -1;
  bool already_downsampled = false;
  // The distance before resampling adjusted it; -1 until then.
  float full_size_distance = -1.0f;
  // Rescales the global quantisation scale.
  float quant_ac_rescale = 1.0f;
  // Empty, or exactly 8 noise values.
  std::vector<float> manual_noise;
  // Whether the colour of invisible pixels (alpha 0) is kept: the frame
  // path reads it, and DC frames keep theirs.
  int8_t keep_invisible = -1;
  // The caller's splines, drawn by the decoder on top of the frame; none
  // when null or empty. Shared and never changed, so that copies of the
  // parameters stay cheap.
  std::shared_ptr<const SplineSet> custom_splines;
  // Where the lossy tools send their debug images (none when null).
  DebugImageTarget debug_images;
  // The band design of the explicit quantization tables; null takes
  // DefaultQuantTableDesign(). Set only by the tables' tuning tool.
  std::shared_ptr<const QuantTableDesign> quant_table_design;

  // Fields that only the lossy tools read go here, below the ones above;
  // fields that the modular encoder reads too go into ModularParams, and
  // fields of the frame path into CompressionParams.
};

// The parameters of a frame coded on behalf of another (its DC frames, its
// patch reference frame) without what belongs to that frame alone: its
// noise and the caller's splines would be drawn into the helper frame and
// reach the picture a second time, through the frame's DC or through every
// patch copied from the reference. Nor is the helper frame searched for
// dots or patches.
inline void LeaveOutFrameFeatures(LossyParams* params) {
  params->noise = 0;
  params->photon_noise_iso = 0.0f;
  params->manual_noise.clear();
  params->custom_splines.reset();
  params->dots = 0;
  params->patches = 0;
}

}  // namespace vog

#endif  // ENCODE_LOSSY_LOSSY_PARAMS_H_
