// SPDX-License-Identifier: BSD-3-Clause
// The part of a frame's compression parameters that the modular encoder
// reads: the choices every coding step shares and the modular options.
#ifndef ENCODE_ENTROPY_MODULAR_PARAMS_H_
#define ENCODE_ENTROPY_MODULAR_PARAMS_H_

#include <stdint.h>

#include <vector>

#include "decode/ma_tree.h"
#include "encode_entropy/modular_encoding_settings.h"

namespace vog {

// The lowest layer of CompressionParams (encoder_api/compression_params.h
// says how the layers compose). The modular encoder, its transforms and
// tree learning take this record, and keep their own copy of it, which they
// adjust. Tri-state fields hold -1 (the encoder chooses), 0 (off) or 1 (on).
struct ModularParams {
  // Read by every coding step.

  // Target perceptual distance; 0 is lossless. 0.01 to 25 otherwise.
  float distance = 1.0f;
  // Per extra channel; -1 means the same as `distance`.
  std::vector<float> ec_distances;
  // 10 - effort: 0 is the slowest tier.
  int32_t speed_tier = 3;
  // 0 to 4: higher values trade density for decoding speed.
  uint64_t decoding_speed = 0;
  // 0 XYB, 1 none, 2 YCbCr.
  int32_t colour_transform = 0;
  bool modular = false;
  int8_t patches = -1;
  // Codestream level at the time the settings were made: -1, 5 or 10.
  int32_t level = -1;
  // Chroma from luma of recompressed JPEG files; also picks the tree of
  // their block metadata.
  bool jpeg_chroma_from_luma = true;

  // The modular options.

  ModularEncodingSettings modular_settings;
  // Squeeze (responsive) modular coding.
  int32_t responsive = -1;
  int32_t lossless_colour_transform = -1;
  // When >= 1, the number of channels that reversible colour transforms
  // permute.
  int32_t channel_start = -1;
  float channel_palette_global_percent = 95.0f;
  float channel_palette_group_percent = 80.0f;
  int32_t palette_colours = 1024;
  bool lossy_palette = false;
  // Empty, or exactly 3 XYB factors.
  std::vector<float> manual_xyb_factors;
  // A tree every modular stream uses instead of a learned one; empty: none.
  MaTree custom_fixed_tree;

  // True when the modular-coded part of the frame loses nothing: in modular
  // mode the distance is exactly 0 and the colour transform is not XYB, and
  // every extra-channel distance is 0, or negative (the frame distance) with
  // a frame distance of 0. Callers that mean a lossless frame test `modular`
  // as well.
  bool IsLossless() const {
    if (modular && (distance != 0.0f || colour_transform == 0)) return false;
    for (size_t e = 0; e < ec_distances.size(); ++e) {
      if (!ExtraChannelIsExact(e)) return false;
    }
    return true;
  }

  // True when extra channel `e` is asked to lose nothing: its distance is 0
  // (also when the list is shorter), or negative with a frame distance of 0.
  bool ExtraChannelIsExact(size_t e) const {
    const float ec = e < ec_distances.size() ? ec_distances[e] : 0.0f;
    return !(ec > 0.0f || (ec < 0.0f && distance != 0.0f));
  }

  // The distance extra channel `e` is coded at: its own (0 when the list is
  // shorter), or the frame's for a negative one.
  float ExtraChannelDistance(size_t e) const {
    const float ec = e < ec_distances.size() ? ec_distances[e] : 0.0f;
    return ec < 0.0f ? distance : ec;
  }
};

}  // namespace vog

#endif  // ENCODE_ENTROPY_MODULAR_PARAMS_H_
