// SPDX-License-Identifier: BSD-3-Clause
// The settings of one modular stream: tree learning, predictors and the
// entropy coding of its tokens.
#ifndef ENCODE_ENTROPY_MODULAR_ENCODING_SETTINGS_H_
#define ENCODE_ENTROPY_MODULAR_ENCODING_SETTINGS_H_

#include <stdint.h>

#include <vector>

#include "encode_entropy/entropy_encode.h"

namespace vog {

// Settings of one modular stream. The frame's parameters carry one whose
// values come from the frame options (ModularParams::modular_settings); the
// modular encoder keeps one per stream and derives the rest from the speed
// tier.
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
  // A stream with a tree of its own whose coded channels each hold one value
  // takes a tree of one leaf per channel (the zero predictor, the value as
  // offset) instead of the one `tree_kind` asks for: every token is then 0
  // and its code spends no bit on them. Set for the extra channels of
  // VarDCT frames, which a chunked frame codes group by group with a tree
  // each, and where an opaque alpha channel is common.
  bool one_leaf_when_constant = false;
};

}  // namespace vog

#endif  // ENCODE_ENTROPY_MODULAR_ENCODING_SETTINGS_H_
