// SPDX-License-Identifier: BSD-3-Clause
// The exported encoder functions of frame settings: creation, lossless mode,
// distances, numbered options, frame header, blending, name and bit depth.
#include <vog/encode.h>

#include <string.h>

#include <optional>
#include <utility>
#include <vector>

#include "encoder_api/encoder.h"
#include "encoder_api/encoder_diagnostic.h"
#include "encoder_api/frame_options.h"
#include "encoder_api/frame_settings.h"

namespace vog {
namespace {

// The result of an option or distance setter for the C caller.
VogEncoderStatus SetterResult(VogEncoder* encoder, int32_t result) {
  if (result == 0) return VOG_ENCODER_SUCCESS;
  // kRefusedWithoutCode still gives the caller VOG_ENCODER_ERROR, but encoder->error keeps the
  // value an earlier call left, so VogEncoderGetError reports no new code for this refusal.
  if (result != kRefusedWithoutCode) encoder->error = result;
  return VOG_ENCODER_ERROR;
}

// Distances of 0 (lossless) or 0.01 to 25; values between 0 and 0.01 become
// 0.01. Not-a-number is refused with the out-of-range values.
bool NormaliseDistance(float* distance) {
  // Both comparisons are false for not-a-number, so the negation refuses it; testing for below 0
  // or above 25 instead would let it through.
  if (!(*distance >= 0.0f && *distance <= 25.0f)) return false;
  if (*distance > 0.0f && *distance < 0.01f) *distance = 0.01f;
  return true;
}

// Runs an option setter. On lossless settings, a value that would make the
// frame decode to other samples is refused (API_USAGE, with a diagnostic
// line naming the option) and the parameters stay as they were. Settings
// that already hold such a value, set before lossless was, are left for
// the frame's adding to refuse.
template <typename SetFn>
VogEncoderStatus SetOptionOf(VogEncoderFrameSettings* frame_settings, SetFn&& set) {
  VogEncoder* enc = frame_settings->encoder;
  return Guarded(enc, [&]() -> VogEncoderStatus {
    CompressionParams& params = frame_settings->values.params;
    // Worked out before the setter runs, because afterwards a conflict that was already there
    // could not be told from a new one.
    const bool keep_exact = frame_settings->values.lossless && LosslessConflict(params) == nullptr;
    std::optional<CompressionParams> before;
    // The setter alone knows which fields it changes, so the whole parameter set is copied; when
    // there is no exactness to keep, the copy is skipped.
    if (keep_exact) before = params;
    const int32_t result = set();
    // Only a setter that succeeded is checked for a new conflict; a nonzero result goes straight
    // to SetterResult, which decides whether a code is recorded.
    if (result == 0 && keep_exact) {
      if (const char* conflict = LosslessConflict(params)) {
        params = std::move(*before);
        DiagnoseLosslessConflict(conflict);
        return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
      }
    }
    return SetterResult(enc, result);
  });
}

}  // namespace
}  // namespace vog

using vog::RecordError;

// The encoder owns the new object through enc->frame_settings and the caller gets a plain pointer
// to it. That pointer is dead once VogEncoderReset clears the list or the encoder is destroyed,
// and the caller must not free it.
VogEncoderFrameSettings* VogEncoderFrameSettingsCreate(VogEncoder* enc,
                                                       const VogEncoderFrameSettings* source) {
  if (enc == nullptr) return nullptr;
  // A failure returns null without recording a code.
  try {
    auto settings = vog::NewWithMemoryManager<VogEncoderFrameSettings>(&enc->memory_manager);
    if (settings == nullptr) return nullptr;
    settings->encoder = enc;
    // Only the values are copied, not the encoder pointer, so the source may have been made under
    // other encoder state. The level and the extra-channel distances are therefore set from this
    // encoder after the copy, not before it.
    if (source != nullptr) settings->values = source->values;
    settings->values.params.level = enc->codestream_level;
    // Distances copied from the source stay, missing ones become 0 and surplus ones are cut: a
    // source holding {2} on an encoder with three extra channels gives {2, 0, 0}.
    settings->values.params.ec_distances.resize(vog::NumExtraChannels(*enc), 0.0f);
    enc->frame_settings.push_back(std::move(settings));
    // The push_back moved the object out of the local pointer, which is null by now, so the
    // address is read back from the list.
    return enc->frame_settings.back().get();
  } catch (...) {
    return nullptr;
  }
}

VogEncoderStatus VogEncoderSetFrameLossless(VogEncoderFrameSettings* frame_settings,
                                            VogBool lossless) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  VogEncoder* enc = frame_settings->encoder;
  // Only switching lossless on is checked against the XYB request; switching it off succeeds for
  // any non-null settings.
  if (lossless && vog::XybRequested(*enc)) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  frame_settings->values.lossless = lossless != 0;
  return VOG_ENCODER_SUCCESS;
}

VogEncoderStatus VogEncoderSetFrameDistance(VogEncoderFrameSettings* frame_settings,
                                            float distance) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  if (!vog::NormaliseDistance(&distance))
    return RecordError(frame_settings->encoder, VOG_ENCODER_ERROR_API_USAGE);
  // Holds the normalised value, so a caller's 0.001 is stored as 0.01. A distance of 0 does not
  // touch values.lossless, which is a separate flag.
  frame_settings->values.params.distance = distance;
  return VOG_ENCODER_SUCCESS;
}

VogEncoderStatus VogEncoderSetExtraChannelDistance(VogEncoderFrameSettings* frame_settings,
                                                   size_t index, float distance) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  VogEncoder* enc = frame_settings->encoder;
  return vog::Guarded(enc, [&]() -> VogEncoderStatus {
    const size_t num_extra = vog::NumExtraChannels(*enc);
    if (index >= num_extra) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    // -1 means "the same as the colour distance".
    if (distance != -1.0f && !vog::NormaliseDistance(&distance)) {
      // A distance of exactly -1 skips the range check, which would refuse it as negative, and is
      // stored unchanged; -0.5 or 26 ends up here.
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    }
    std::vector<float>& distances = frame_settings->values.params.ec_distances;
    // The vector was sized when the settings were created and may be too short if extra channels
    // were declared later. With no entries, two channels and index 1, it grows to {0, 0} before
    // the second entry is written.
    if (distances.size() <= index) distances.resize(num_extra, 0.0f);
    distances[index] = distance;
    return VOG_ENCODER_SUCCESS;
  });
}

float VogEncoderDistanceFromQuality(float quality) { return vog::DistanceFromQuality(quality); }

VogEncoderStatus VogEncoderFrameSettingsSetOption(VogEncoderFrameSettings* frame_settings,
                                                  int32_t option, int64_t value) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  VogEncoder* enc = frame_settings->encoder;
  // The context carries the encoder state that SetIntegerOption can consult; the targets below are
  // the places it can write to.
  vog::OptionContext context;
  context.allow_expert_options = enc->allow_expert_options;
  context.xyb_requested = vog::XybRequested(*enc);
  context.headers_written = enc->wrote_headers;
  context.custom_weights_mask = enc->metadata.transform_data.custom_weights_mask;
  vog::OptionTargets targets;
  targets.params = &frame_settings->values.params;
  targets.frame_index = &frame_settings->values.frame_index;
  // This target belongs to the encoder, not to the settings object, so a value written through it
  // is shared by every settings object of this encoder.
  targets.encoder_brotli_effort = &enc->brotli_effort;
  return vog::SetOptionOf(frame_settings,
                          [&] { return vog::SetIntegerOption(context, option, value, targets); });
}

VogEncoderStatus VogEncoderFrameSettingsSetFloatOption(VogEncoderFrameSettings* frame_settings,
                                                       int32_t option, float value) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  return vog::SetOptionOf(frame_settings, [&] {
    return vog::SetFloatOption(option, value, &frame_settings->values.params);
  });
}

void VogEncoderInitFrameHeader(VogFrameHeader* frame_header) {
  if (frame_header == nullptr) return;
  *frame_header = VogFrameHeader{};
  // A value-initialised header has is_last false, so it is set here to make a lone frame with
  // default settings the last one.
  frame_header->is_last = VOG_TRUE;
}

void VogEncoderInitBlendInfo(VogBlendInfo* blend_info) {
  if (blend_info == nullptr) return;
  *blend_info = VogBlendInfo{};
}

VogEncoderStatus VogEncoderSetFrameHeader(VogEncoderFrameSettings* frame_settings,
                                          const VogFrameHeader* frame_header) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  VogEncoder* enc = frame_settings->encoder;
  if (frame_header == nullptr) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  const VogBlendInfo& blend = frame_header->layer_info.blend_info;
  if (blend.source > 3) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  // Index 0 is accepted even without extra channels, because that is what a default header holds.
  // With two extra channels, 0 and 1 pass and 2 is refused.
  if (blend.alpha > 0 && blend.alpha >= vog::NumExtraChannels(*enc)) {
    return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  }
  frame_settings->values.header = *frame_header;
  // A name must be set again after the header.
  frame_settings->values.name.clear();
  return VOG_ENCODER_SUCCESS;
}

VogEncoderStatus VogEncoderSetExtraChannelBlendInfo(VogEncoderFrameSettings* frame_settings,
                                                    size_t index, const VogBlendInfo* blend_info) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  VogEncoder* enc = frame_settings->encoder;
  return vog::Guarded(enc, [&]() -> VogEncoderStatus {
    const size_t num_extra = vog::NumExtraChannels(*enc);
    if (blend_info == nullptr || index >= num_extra)
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    std::vector<VogBlendInfo>& list = frame_settings->values.extra_channel_blend;
    // The list is brought to the current channel count on first use and whenever that count has
    // changed. Channels not set yet get a default VogBlendInfo, and entries that still fit keep
    // theirs.
    if (list.size() != num_extra) list.resize(num_extra, VogBlendInfo{});
    list[index] = *blend_info;
    return VOG_ENCODER_SUCCESS;
  });
}

VogEncoderStatus VogEncoderSetFrameName(VogEncoderFrameSettings* frame_settings,
                                        const char* frame_name) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  VogEncoder* enc = frame_settings->encoder;
  return vog::Guarded(enc, [&]() -> VogEncoderStatus {
    // A null name is treated as an empty one, which clears a name set earlier.
    const char* name = frame_name != nullptr ? frame_name : "";
    const size_t length = strlen(name);
    // The length excludes the terminating zero, so the longest accepted name has
    // kMaxFrameNameBytes - 1 bytes.
    if (length >= vog::kMaxFrameNameBytes) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    frame_settings->values.name.assign(name, length);
    // The length in the header must match the stored name, so the two are updated together.
    frame_settings->values.header.name_length = static_cast<uint32_t>(length);
    return VOG_ENCODER_SUCCESS;
  });
}

VogEncoderStatus VogEncoderSetFrameBitDepth(VogEncoderFrameSettings* frame_settings,
                                            const VogBitDepth* bit_depth) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  if (bit_depth == nullptr)
    return RecordError(frame_settings->encoder, VOG_ENCODER_ERROR_API_USAGE);
  if (bit_depth->type != VOG_BIT_DEPTH_FROM_PIXEL_FORMAT &&
      bit_depth->type != VOG_BIT_DEPTH_FROM_CODESTREAM) {
    VOG_ENCODER_DIAGNOSTIC(
        "Only VOG_BIT_DEPTH_FROM_PIXEL_FORMAT and VOG_BIT_DEPTH_FROM_CODESTREAM is implemented "
        "for input buffers.");
    // This refusal is explained by the diagnostic line alone; the recorded error code stays as it
    // was.
    return VOG_ENCODER_ERROR;
  }
  frame_settings->values.bit_depth = *bit_depth;
  return VOG_ENCODER_SUCCESS;
}

void VogEncoderSetDebugImageCallback(VogEncoderFrameSettings* frame_settings,
                                     VogDebugImageCallback callback, void* opaque) {
  if (frame_settings == nullptr) return;
  // Both fields live in params, so settings later created from these inherit the callback and its
  // opaque pointer.
  frame_settings->values.params.debug_images.callback = callback;
  frame_settings->values.params.debug_images.opaque = opaque;
}
