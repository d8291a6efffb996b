// SPDX-License-Identifier: BSD-3-Clause
// The numbered frame options: which values each accepts, where it is stored
// and which error code a refusal records.
#ifndef ENCODER_API_FRAME_OPTIONS_H_
#define ENCODER_API_FRAME_OPTIONS_H_

#include <stdint.h>

#include "encoder_api/compression_params.h"

namespace vog {

// Result of an option setter: 0 accepted, a VogEncoderError code to record,
// or kRefusedWithoutCode (the call fails and the recorded code stays).
inline constexpr int32_t kRefusedWithoutCode = -1;

// What the option setters need to know of the encoder.
struct OptionContext {
  // Effort 11 is accepted.
  bool allow_expert_options = false;
  // Basic info is set and asks for the colour to be coded as XYB.
  bool xyb_requested = false;
  // The codestream headers are written, with the upsampling weights of this
  // mask (bit 0: 2×, bit 1: 4×, bit 2: 8×).
  bool headers_written = false;
  uint32_t custom_weights_mask = 0;
};

// Where an integer option writes besides the parameters.
struct OptionTargets {
  CompressionParams* params = nullptr;
  // The settings' frame-index flag.
  bool* frame_index = nullptr;
  // The encoder's Brotli quality, which option 32 sets as well.
  int32_t* encoder_brotli_effort = nullptr;
};

// Applies integer option `id`. A refusal changes nothing, except option 39
// with value 1 for an XYB image: the value is stored and API_USAGE returned.
int32_t SetIntegerOption(const OptionContext& context, int64_t id, int64_t value,
                         const OptionTargets& targets);

// Applies float option `id` (5, 20, 21 and 28). A refusal changes nothing.
int32_t SetFloatOption(int64_t id, float value, CompressionParams* params);

// Distance of a quality value (100 lossless, 90 distance 1).
float DistanceFromQuality(float quality);

// The option among `params` that would make a lossless frame decode to
// samples other than its input (gaborish forced on, the edge-preserving
// filter, photon noise, resampling of input that is not already
// downsampled), named for a diagnostic line; null when there is none.
// The defaults and the automatic values (-1) never count. Lossy palettes
// and dropping the colour of invisible pixels are not among them: they
// are asked for by name, and lossless frames are what they exist for.
const char* LosslessConflict(const CompressionParams& params);

// Writes the diagnostic line that tells the caller why lossless settings
// were refused, for a `conflict` from LosslessConflict.
void DiagnoseLosslessConflict(const char* conflict);

}  // namespace vog

#endif  // ENCODER_API_FRAME_OPTIONS_H_
