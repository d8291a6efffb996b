// SPDX-License-Identifier: BSD-3-Clause
// Entropy-coding options of modular streams by speed tier and decoding speed.
#include "encode_entropy/modular_entropy_options.h"

namespace vog {

// The tier sets a baseline over the default options, then a decoding-speed request overwrites
// parts of it, so the second block must stay last.
EntropyEncodingOptions MakeModularEntropyOptions(const ModularParams& params,
                                                 const std::vector<uint8_t>& extra_dc_precision,
                                                 bool streaming) {
  EntropyEncodingOptions options;
  options.streaming = streaming;
  const int32_t tier = params.speed_tier;
  // These tiers leave clustering, shift search and the hybrid integer method at their defaults.
  if (tier < 3) {
    options.lz77_method = tier == 2 ? 2 : 3;
  } else {
    options.clustering = 1;
    options.ans_shift_search = tier < 9 ? 1 : 0;
    if (params.decoding_speed > 2 && params.modular) {
      options.lz77_method = tier <= 6 ? 2 : 1;
    } else {
      options.lz77_method = 0;
    }
    const bool extra_precision = !extra_dc_precision.empty() && extra_dc_precision[0] != 0;
    // The conditional applies to the whole "or": at tier 9, a first entry of 1 still gives 2.
    options.hybrid_integer_method = extra_precision || (params.modular && tier < 6) ? 2 : 0;
  }
  if (params.decoding_speed >= 1) {
    options.max_histograms = 12;
    if (params.responsive != 0) {
      // Replaces the method chosen above: tier 5 at decoding speed 1 goes from 0 to 2.
      options.lz77_method = tier >= 6 ? 1 : (tier >= 2 ? 2 : 3);
      if (params.decoding_speed >= 2) {
        options.hybrid_integer_method = 1;
        options.force_prefix = true;
      }
    }
  }
  return options;
}

}  // namespace vog
