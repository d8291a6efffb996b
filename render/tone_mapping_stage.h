// SPDX-License-Identifier: BSD-3-Clause
// Tone mapping of linear colour to the display peak the caller asked for: a
// luminance roll-off in the PQ domain for PQ images shown on dimmer
// displays, the HLG system gamma for HLG images, and a gamut mapping that
// pulls colours left out of range toward grey.
#ifndef RENDER_TONE_MAPPING_STAGE_H_
#define RENDER_TONE_MAPPING_STAGE_H_

#include <stddef.h>

#include "render/output_colour_info.h"

namespace vog {

// Everything the row kernel of the stage CreateToneMappingStage makes
// (render/stage_factories.h) reads, fixed at creation.
struct ToneMappingParams {
  // Luminances of the output primaries (lr, lg, lb).
  float luminances[3] = {0.2126f, 0.7152f, 0.0722f};
  // Samples are multiplied by these on entry and on exit: 10000 / source
  // peak and target peak / 10000 for a PQ output, else 1.
  float input_scale = 1.0f;
  float output_scale = 1.0f;

  // The PQ roll-off (BT.2408) from source_max down to target_max cd/m².
  bool tone_map = false;
  float source_max = 0.0f;
  float target_max = 0.0f;
  // PQ encodings of the source range, and their span and its reciprocal.
  float pq_min = 0.0f;
  float range = 1.0f;
  float inv_range = 1.0f;
  // The target range in the normalised PQ domain, the knee of the roll-off
  // and 1 / max(1 − knee, 1e-6).
  float min_lum = 0.0f;
  float max_lum = 1.0f;
  float ks = 0.0f;
  float inv_ks = 1.0f;
  // source_max / target_max and 1 / target_max.
  float normalizer = 1.0f;
  float inv_target = 1.0f;

  // The HLG system gamma Y^e for the new peak, and whether it is applied.
  bool hlg_ootf = false;
  bool hlg_apply = false;
  float hlg_exponent = 0.0f;
};

// The parameters for `info`; false when the stage would do nothing (the
// desired peak equals the image's, a PQ image shown on a brighter display, an
// HLG image delivered as HLG, or an image that is neither PQ nor HLG).
bool ToneMappingParamsFor(const OutputColourInfo& info, ToneMappingParams* params);

// Maps three rows of `count` linear samples in place. The vector version
// works on groups of 4 and so reads and writes up to 3 samples past `count`;
// the rows must have room for them.
void ToneMapRows(const ToneMappingParams& params, float* r, float* g, float* b, size_t count);
// Plain-loop twin (exactly `count` samples), the test oracle.
void ToneMapRowsScalar(const ToneMappingParams& params, float* r, float* g, float* b, size_t count);

}  // namespace vog

#endif  // RENDER_TONE_MAPPING_STAGE_H_
