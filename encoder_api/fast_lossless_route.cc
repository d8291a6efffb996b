// Routing of frames to the fast lossless encoder: which frames it can take,
// and the hook that hands them over.
#include "encoder_api/fast_lossless_route.h"

namespace vog {

bool IsFastLosslessEligible(const FrameSettingsValues& values, const ImageMetadata& metadata,
                            const VogPixelFormat& format, bool has_alpha) {
  if (!values.lossless || values.frame_index || values.header.layer_info.have_crop ||
      metadata.have_animation) {
    return false;
  }
  if (values.params.speed_tier != 9) return false;
  const uint32_t bits = metadata.bit_depth.bits_per_sample;
  switch (values.bit_depth.type) {
    case VOG_BIT_DEPTH_FROM_PIXEL_FORMAT:
      if (bits % 8 != 0) return false;
      break;
    case VOG_BIT_DEPTH_CUSTOM:
      if (values.bit_depth.bits_per_sample != bits) return false;
      break;
    case VOG_BIT_DEPTH_FROM_CODESTREAM:
      break;
  }
  if (!values.name.empty()) return false;
  const size_t extra = metadata.extra_channel_info.size();
  if (!(extra == 0 || (extra == 1 && has_alpha))) return false;
  if (bits > 16) return false;
  const bool float_image = metadata.bit_depth.floating_point_sample;
  switch (format.data_type) {
    case VOG_DATA_TYPE_UINT8:
      if (float_image || bits > 8) return false;
      break;
    case VOG_DATA_TYPE_UINT16:
      if (float_image || bits <= 8) return false;
      break;
    case VOG_DATA_TYPE_FLOAT16:
      if (!float_image || bits != 16 || metadata.bit_depth.exponent_bits_per_sample != 5) {
        return false;
      }
      break;
    default:
      return false;
  }
  const bool interleaved_alpha = format.num_channels == 2 || format.num_channels == 4;
  return interleaved_alpha == has_alpha;
}

ValueOrStatus<bool> QueueFastLosslessFrame(VogEncoderStruct* /*encoder*/,
                                           const FrameSettingsValues& /*values*/,
                                           const VogPixelFormat& /*format*/,
                                           const PixelBufferSource& /*source*/,
                                           bool /*streaming*/) {
  // The fast lossless encoder plugs in here: FastLosslessPrepareFrame, and
  // FastLosslessProcessFrame at once unless streaming, then a queue entry
  // holding its frame state.
  return false;
}

}  // namespace vog
