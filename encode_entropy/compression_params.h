// The compression parameters of one frame, as the frame settings fill them
// and every encoding step reads them.
#ifndef ENCODE_ENTROPY_COMPRESSION_PARAMS_H_
#define ENCODE_ENTROPY_COMPRESSION_PARAMS_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <vog/cms_interface.h>
#include <vog/encode.h>

#include "decode/ma_tree.h"
#include "encode_entropy/entropy_encode.h"

namespace vog {

// Settings of one modular stream. CompressionParams carries one whose values
// come from the frame options; the modular encoder keeps one per stream and
// derives the rest from the speed tier.
struct ModularEncodingSettings {
  // A channel (after the meta channels) wider or taller than this is not
  // coded in the stream and ends the stream's channel list.
  uint64_t max_channel_size = (uint64_t{1} << 24) - 1;
  // Group size used to check channel shifts.
  uint64_t group_dim = (uint64_t{1} << 29) - 1;
  // Share of the pixels sampled for tree learning, 0 to 1.
  float tree_learning_fraction = 0.5f;
  // Number of earlier channels whose values are tree properties, 0 to 11.
  int32_t max_previous_channels = 0;
  // Properties that tree learning may split on.
  std::vector<uint32_t> split_properties = {0, 1, 15, 9, 10, 11, 12, 13};
  // Minimum gain in bits for a tree split.
  float split_threshold = 96.0f;
  // Quantised values per property in tree learning.
  uint64_t max_property_values = 32;
  // Predictor 0 to 13, 14 (weighted or gradient per leaf), 15 (every
  // predictor per leaf), -1 chosen by the encoder.
  int32_t predictor = -1;
  // Index 0 to 4 of the weighted-predictor parameter set.
  int32_t wp_preset = 0;
  // How much worse a split may be and still be preferred when it is cheaper
  // to decode.
  float fast_decode_multiplier = 1.01f;
  // 0 property 9 only; 1 weighted predictor and property 15 only; 2 neither;
  // 3 unrestricted.
  int32_t tree_mode = 3;
  // The channel tokenizer never takes its fast paths.
  bool skip_fast_paths = false;
  // 1 learned tree; 0, 2 to 6 predefined trees.
  int32_t tree_kind = 1;
  // How the stream's tokens are entropy coded.
  EntropyEncodingOptions entropy_options;
  // Transforms touch only the channel list and every token is zero.
  bool zero_tokens = false;
};

// Compression parameters of one frame. Tri-state fields hold -1 (the encoder
// chooses), 0 (off) or 1 (on).
struct CompressionParams {
  // Target perceptual distance; 0 is lossless. 0.01 to 25 otherwise.
  float distance = 1.0f;
  // Per extra channel; -1 means the same as `distance`.
  std::vector<float> ec_distances;
  // Per-channel maximum-error quantisation and its three maxima.
  bool max_error_mode = false;
  float max_error[3] = {0.0f, 0.0f, 0.0f};
  bool perceptual_tools_off = false;
  // 10 - effort: 0 is the slowest tier.
  int32_t speed_tier = 3;
  // Brotli quality for boxes and JPEG reconstruction data; -1 from the effort.
  int32_t brotli_effort = -1;
  uint64_t decoding_speed = 0;
  // 0 XYB, 1 none, 2 YCbCr.
  int32_t colour_transform = 0;
  bool modular = false;
  int32_t modular_group_size_shift = -1;
  int8_t preview = -1;
  int8_t noise = -1;
  int8_t dots = -1;
  int8_t patches = -1;
  int8_t gaborish = -1;
  int32_t epf_iterations = -1;
  int8_t progressive_ac = -1;
  int8_t quantized_progressive_ac = -1;
  bool centre_first = false;
  int64_t centre_x = -1;
  int64_t centre_y = -1;
  int32_t progressive_dc = -1;
  int8_t keep_invisible = -1;
  // The frame encoder is given the encoder's interface separately; these stay
  // unset in frame settings.
  VogCmsInterface cms_interface = {};
  bool cms_set = false;
  bool jpeg_chroma_from_luma = true;
  bool compress_boxes = true;
  bool keep_exif = true;
  bool keep_xmp = true;
  bool keep_jumbf = true;
  float photon_noise_iso = 0.0f;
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
  int32_t resampling = -1;
  int32_t ec_resampling = -1;
  bool already_downsampled = false;
  // The distance before resampling adjusted it; -1 until then.
  float full_size_distance = -1.0f;
  // Rescales the global quantisation scale.
  float quant_ac_rescale = 1.0f;
  // Codestream level at the time the settings were made: -1, 5 or 10.
  int32_t level = -1;
  int32_t buffering = -1;
  bool full_image_heuristics = true;
  // Empty, or exactly 8 noise values / 3 XYB factors.
  std::vector<float> manual_noise;
  std::vector<float> manual_xyb_factors;
  // A tree every modular stream uses instead of a learned one; empty: none.
  MaTree custom_fixed_tree;
  VogDebugImageCallback debug_image_callback = nullptr;
  void* debug_image_opaque = nullptr;

  // True when the modular-coded part of the frame loses nothing: in modular
  // mode the distance is exactly 0 and the colour transform is not XYB, and
  // every extra-channel distance is 0, or negative (the frame distance) with
  // a frame distance of 0. Callers that mean a lossless frame test `modular`
  // as well.
  bool IsLossless() const {
    if (modular && (distance != 0.0f || colour_transform == 0)) return false;
    for (float ec : ec_distances) {
      if (ec > 0.0f || (ec < 0.0f && distance != 0.0f)) return false;
    }
    return true;
  }
};

}  // namespace vog

#endif  // ENCODE_ENTROPY_COMPRESSION_PARAMS_H_
