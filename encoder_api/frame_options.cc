// SPDX-License-Identifier: BSD-3-Clause
// The numbered frame options.
#include "encoder_api/frame_options.h"

#include <math.h>

#include "encoder_api/encoder_diagnostic.h"

namespace vog {
namespace {

// Checks numbered option values and stores the accepted ones in the compression parameters,
// returning 0, an error code to record, or kRefusedWithoutCode. The integer and the float setter
// each switch on the id and answer ids they do not handle with NOT_SUPPORTED. The integer one
// passes the common shapes (tri-state, flag, bounded number, resampling factor) to small helpers
// that test the range before they store. The lossless check looks at the parameters as a whole,
// after options were applied, and yields the name that its diagnostic prints.
constexpr int32_t kNotSupported = VOG_ENCODER_ERROR_NOT_SUPPORTED;
constexpr int32_t kApiUsage = VOG_ENCODER_ERROR_API_USAGE;

// Both ends are inclusive. The test sees the full 64-bit value, so it has to run before any
// narrowing cast: 257 is refused for a tri-state field instead of being cut down to 1.
bool InRange(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

// -1, 0 or 1 into a tri-state field.
int32_t SetTriState(int64_t value, int8_t* field) {
  if (!InRange(value, -1, 1)) return kApiUsage;
  *field = static_cast<int8_t>(value);
  return 0;
}

// -1, 0 or 1 into a flag that is on only for 1.
int32_t SetFlagIfOne(int64_t value, bool* field) {
  if (!InRange(value, -1, 1)) return kApiUsage;
  *field = value == 1;
  return 0;
}

// -1, 0 or 1 into a flag that is on for -1 and 1.
int32_t SetFlagUnlessZero(int64_t value, bool* field) {
  if (!InRange(value, -1, 1)) return kApiUsage;
  *field = value != 0;
  return 0;
}

// The refusal code is a parameter because the options differ: buffering answers NOT_SUPPORTED
// where the other callers answer API_USAGE. An automatic -1 within the range is stored as -1.
int32_t SetInt32(int64_t value, int64_t low, int64_t high, int32_t refusal, int32_t* field) {
  if (!InRange(value, low, high)) return refusal;
  *field = static_cast<int32_t>(value);
  return 0;
}

// Resampling factors: -1 (encoder's choice), 1, 2, 4 or 8. Factors 4 and 8
// need upsampling weights in the image header, which the encoder adds when
// it writes the header: once that is written without them, they are refused
// here rather than failing the frame later.
int32_t SetResampling(const OptionContext& context, int64_t value, int32_t* field) {
  if (value != -1 && value != 1 && value != 2 && value != 4 && value != 8) return kApiUsage;
  // Halving the factor gives its bit in the mask: 4 / 2 = 2 is bit 1 and 8 / 2 = 4 is bit 2.
  // Factor 2 is not held to this test.
  if ((value == 4 || value == 8) && context.headers_written &&
      (context.custom_weights_mask & static_cast<uint32_t>(value / 2)) == 0) {
    return kNotSupported;
  }
  *field = static_cast<int32_t>(value);
  return 0;
}

}  // namespace

int32_t SetIntegerOption(const OptionContext& context, int64_t id, int64_t value,
                         const OptionTargets& targets) {
  // Dereferenced for every id, so `params` must be set even when the option turns out to be
  // unknown. The other two targets are touched only by the frame-index and Brotli cases.
  CompressionParams& p = *targets.params;
  switch (id) {
    case VOG_OPTION_EFFORT: {
      const int64_t max_effort = context.allow_expert_options ? 11 : 10;
      if (!InRange(value, 1, max_effort)) return kNotSupported;
      // A higher effort is a lower tier: 1 gives 9, 7 gives 3, 10 gives 0, and 11 gives -1, so
      // code that reads the tier must cope with a negative one.
      p.speed_tier = static_cast<int32_t>(10 - value);
      return 0;
    }
    case VOG_OPTION_DECODING_SPEED:
      if (!InRange(value, 0, 4)) return kNotSupported;
      p.decoding_speed = static_cast<uint64_t>(value);
      return 0;
    case VOG_OPTION_RESAMPLING:
      return SetResampling(context, value, &p.resampling);
    case VOG_OPTION_EXTRA_CHANNEL_RESAMPLING:
      return SetResampling(context, value, &p.ec_resampling);
    case VOG_OPTION_ALREADY_DOWNSAMPLED:
      // There is no automatic value here: -1 is refused like 2, and the code recorded earlier
      // stays in place.
      if (!InRange(value, 0, 1)) return kRefusedWithoutCode;
      p.already_downsampled = value == 1;
      return 0;
    case VOG_OPTION_NOISE:
      return SetTriState(value, &p.noise);
    case VOG_OPTION_DOTS:
      return SetTriState(value, &p.dots);
    case VOG_OPTION_PATCHES:
      return SetTriState(value, &p.patches);
    case VOG_OPTION_EPF:
      return SetInt32(value, -1, 3, kApiUsage, &p.epf_iterations);
    case VOG_OPTION_GABORISH:
      return SetTriState(value, &p.gaborish);
    case VOG_OPTION_MODULAR:
      return SetFlagIfOne(value, &p.modular);
    case VOG_OPTION_KEEP_INVISIBLE:
      return SetTriState(value, &p.keep_invisible);
    case VOG_OPTION_CENTRE_FIRST_GROUP_ORDER:
      return SetFlagIfOne(value, &p.centre_first);
    case VOG_OPTION_GROUP_ORDER_CENTRE_X:
      // Only the lower end needs a test: the value is stored without a narrowing cast, so a centre
      // of 2^40 is kept exactly.
      if (value < -1) return kApiUsage;
      p.centre_x = value;
      return 0;
    case VOG_OPTION_GROUP_ORDER_CENTRE_Y:
      if (value < -1) return kApiUsage;
      p.centre_y = value;
      return 0;
    case VOG_OPTION_RESPONSIVE:
      return SetInt32(value, -1, 1, kApiUsage, &p.responsive);
    case VOG_OPTION_THREE_PASS_AC:
      return SetTriState(value, &p.progressive_ac);
    case VOG_OPTION_TWO_PASS_AC:
      return SetTriState(value, &p.quantized_progressive_ac);
    case VOG_OPTION_PROGRESSIVE_DC:
      return SetInt32(value, -1, 2, kApiUsage, &p.progressive_dc);
    case VOG_OPTION_PALETTE_COLOURS:
      if (!InRange(value, -1, 70913)) return kApiUsage;
      // The automatic value is resolved here, so later readers cannot tell -1 from an explicit
      // 1024.
      p.palette_colours = value == -1 ? 1024 : static_cast<int32_t>(value);
      return 0;
    case VOG_OPTION_LOSSY_PALETTE:
      return SetFlagIfOne(value, &p.lossy_palette);
    case VOG_OPTION_COLOUR_TRANSFORM:
      if (!InRange(value, -1, 2)) return kApiUsage;
      p.colour_transform = value == -1 ? 0 : static_cast<int32_t>(value);
      return 0;
    case VOG_OPTION_LOSSLESS_COLOUR_TRANSFORM:
      return SetInt32(value, -1, 41, kApiUsage, &p.lossless_colour_transform);
    case VOG_OPTION_MODULAR_GROUP_SIZE:
      return SetInt32(value, -1, 3, kApiUsage, &p.modular_group_size_shift);
    case VOG_OPTION_MODULAR_PREDICTOR:
      return SetInt32(value, -1, 15, kApiUsage, &p.modular_settings.predictor);
    case VOG_OPTION_PREVIOUS_CHANNEL_PROPERTIES:
      if (!InRange(value, -1, 11)) return kApiUsage;
      p.modular_settings.max_previous_channels = value == -1 ? 0 : static_cast<int32_t>(value);
      return 0;
    case VOG_OPTION_JPEG_CHROMA_FROM_LUMA:
      return SetFlagUnlessZero(value, &p.jpeg_chroma_from_luma);
    case VOG_OPTION_FRAME_INDEX:
      // Either value marks the frame for the frame index.
      if (!InRange(value, 0, 1)) return kNotSupported;
      *targets.frame_index = true;
      return 0;
    case VOG_OPTION_BROTLI_EFFORT:
      if (!InRange(value, -1, 11)) return kApiUsage;
      // Stored both for the frame and for the encoder. Both writes come after the range test, so a
      // refusal touches neither.
      p.brotli_effort = static_cast<int32_t>(value);
      *targets.encoder_brotli_effort = static_cast<int32_t>(value);
      return 0;
    case VOG_OPTION_COMPRESS_BOXES:
      return SetFlagUnlessZero(value, &p.compress_boxes);
    case VOG_OPTION_BUFFERING:
      return SetInt32(value, -1, 3, kNotSupported, &p.buffering);
    case VOG_OPTION_KEEP_EXIF:
      return SetFlagUnlessZero(value, &p.keep_exif);
    case VOG_OPTION_KEEP_XMP:
      return SetFlagUnlessZero(value, &p.keep_xmp);
    case VOG_OPTION_KEEP_JUMBF:
      return SetFlagUnlessZero(value, &p.keep_jumbf);
    case VOG_OPTION_FULL_IMAGE_HEURISTICS:
      if (!InRange(value, 0, 1)) return kNotSupported;
      p.full_image_heuristics = value == 1;
      return 0;
    case VOG_OPTION_PERCEPTUAL_TOOLS_OFF:
      if (!InRange(value, 0, 1)) return kNotSupported;
      p.perceptual_tools_off = value == 1;
      // Stored all the same: the caller sees the refusal and may undo it.
      if (value == 1 && context.xyb_requested) return kApiUsage;
      return 0;
    default:
      // Float options (5, 20, 21, 28), ids above 39 and negative ids.
      return kNotSupported;
  }
}

int32_t SetFloatOption(int64_t id, float value, CompressionParams* params) {
  switch (id) {
    case VOG_OPTION_PHOTON_NOISE:
      // Not a number would reach the noise model unchecked.
      if (!(value >= 0.0f)) return kRefusedWithoutCode;
      params->photon_noise_iso = value;
      return 0;
    case VOG_OPTION_CHANNEL_PALETTE_GLOBAL_PERCENT:
    case VOG_OPTION_CHANNEL_PALETTE_GROUP_PERCENT:
    case VOG_OPTION_TREE_LEARNING_PERCENT: {
      // Written as a negated acceptance because every comparison with NaN is false: NaN lands in
      // the refusal, which a test for values outside the range would miss.
      if (!(value >= -1.0f && value <= 100.0f)) return kApiUsage;
      // The whole stretch from -1 to just below -0.5 means the default: -0.7 selects it, while
      // -0.4 is taken as a given number.
      const bool use_default = value < -0.5f;
      if (id == VOG_OPTION_CHANNEL_PALETTE_GLOBAL_PERCENT) {
        params->channel_palette_global_percent = use_default ? 95.0f : value;
      } else if (id == VOG_OPTION_CHANNEL_PALETTE_GROUP_PERCENT) {
        params->channel_palette_group_percent = use_default ? 80.0f : value;
      } else {
        // This field holds a fraction, unlike the two above: 25 percent becomes 0.25, and the
        // default is already written as 0.5.
        params->modular_settings.tree_learning_fraction = use_default ? 0.5f : value * 0.01f;
      }
      return 0;
    }
    default:
      return kNotSupported;
  }
}

// The first match in this order is returned, so when several options conflict only one is named.
// The result is a string literal, which the caller need not free.
const char* LosslessConflict(const CompressionParams& params) {
  if (params.gaborish == 1) return "the gaborish filter (VOG_OPTION_GABORISH 1)";
  if (params.epf_iterations > 0) return "the edge-preserving filter (VOG_OPTION_EPF above 0)";
  if (params.photon_noise_iso > 0.0f) return "photon noise (VOG_OPTION_PHOTON_NOISE above 0)";
  // Input already downsampled is coded as it is; only the decoder's
  // upsampling follows, which the caller asked for with it.
  if (!params.already_downsampled) {
    if (params.resampling > 1) return "resampling (VOG_OPTION_RESAMPLING above 1)";
    if (params.ec_resampling > 1) {
      return "extra-channel resampling (VOG_OPTION_EXTRA_CHANNEL_RESAMPLING above 1)";
    }
  }
  return nullptr;
}

void DiagnoseLosslessConflict(const char* conflict) {
  // `conflict` fills the %s, so call this only with a name and not with the null that means no
  // conflict.
  VOG_ENCODER_DIAGNOSTIC("A lossless frame cannot use %s: it changes the decoded samples.",
                         conflict);
}

// Two formulas, with 100 and above cut to 0, where the line would still give 0.1. From 30 up the
// distance is linear: 90 gives 0.1 + 10 * 0.09 = 1.
float DistanceFromQuality(float quality) {
  if (quality >= 100.0f) return 0.0f;
  const double q = quality;
  if (q >= 30.0) return static_cast<float>(0.1 + (100.0 - q) * 0.09);
  // The quadratic meets the line at 30: 15.9 - 34.5 + 25 = 6.4. Changing a constant in one formula
  // alone would open a step between them.
  return static_cast<float>(fma(q * 0.017666666666666667, q, q * -1.15) + 25.0);
}

}  // namespace vog
