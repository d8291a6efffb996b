// The exported encoder functions: lifecycle, image-wide settings, frame
// settings and output.
#include <vog/encode.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include <vog/cms.h>
#include <vog/encoder_stats.h>

#include "core/allocator.h"
#include "core/colour_encoding.h"
#include "core/diagnostic.h"
#include "core/icc_profile.h"
#include "core/image_headers.h"
#include "core/library_version.h"
#include "encoder_api/encoder.h"
#include "encoder_api/frame_options.h"
#include "encoder_api/frame_settings.h"

namespace vog {
namespace {

// Diagnostic lines of this file name it as "encode".
#define ENCODE_DIAGNOSTIC(format, ...) \
  ::vog::PrintDiagnostic("%s:%d: " format "\n", "encode", __LINE__, ##__VA_ARGS__)

constexpr int32_t kGeneric = VOG_ENCODER_ERROR_GENERIC;
constexpr int32_t kBadInput = VOG_ENCODER_ERROR_BAD_INPUT;
constexpr int32_t kNotSupported = VOG_ENCODER_ERROR_NOT_SUPPORTED;
constexpr int32_t kApiUsage = VOG_ENCODER_ERROR_API_USAGE;

// Runs an exported function's body. Standard containers report allocation
// failure by throwing; nothing may cross the C interface, so an exception
// becomes a generic failure of the call.
template <typename Fn>
VogEncoderStatus Guarded(VogEncoder* encoder, Fn&& body) noexcept {
  try {
    return body();
  } catch (...) {
    if (encoder != nullptr) encoder->error = kGeneric;
    return VOG_ENCODER_ERROR;
  }
}

// The result of an option or distance setter for the C caller.
VogEncoderStatus SetterResult(VogEncoder* encoder, int32_t result) {
  if (result == 0) return VOG_ENCODER_SUCCESS;
  if (result != kRefusedWithoutCode) encoder->error = result;
  return VOG_ENCODER_ERROR;
}

// Drops queued inputs newest first, then every frame-settings object.
void DropQueueAndSettings(VogEncoder* encoder) {
  while (!encoder->input_queue.empty()) encoder->input_queue.pop_back();
  encoder->num_queued_frames = 0;
  encoder->num_queued_boxes = 0;
  encoder->frame_settings.clear();
}

// Back to the unconfigured state. Keeps the CMS, the expert-options switch,
// the Brotli effort and the recorded error.
Status ResetEncoder(VogEncoder* encoder) {
  encoder->runner.reset();
  DropQueueAndSettings(encoder);
  encoder->codestream_bytes_written = 0;
  encoder->wrote_headers = false;
  encoder->partial_box_index = 0;
  // Reconstruction data and frame-index entries belong to the encode that
  // made them; kept, they would be written into the next one.
  encoder->jpeg_metadata.clear();
  encoder->frame_index.entries.clear();
  try {
    encoder->metadata = CodestreamMetadata();
    encoder->last_used_params = CompressionParams();
  } catch (...) {
    return VOG_FAILURE("allocation failed while resetting the encoder");
  }
  encoder->codestream_level = -1;
  encoder->store_jpeg_metadata = false;
  encoder->use_container = false;
  encoder->use_boxes = false;
  encoder->frames_closed = false;
  encoder->boxes_closed = false;
  encoder->basic_info_set = false;
  encoder->colour_encoding_set = false;
  encoder->intensity_target_set = false;
  encoder->output = OutputProcessorWrapper(&encoder->memory_manager);
  VogEncoderInitBasicInfo(&encoder->basic_info);
  return STATUS_OK;
}

// Whether a bit depth can be coded: integers of 1 to 24 bits, floats with at
// most 8 exponent bits and 3 to 24 mantissa bits (sign included).
Status CheckBitDepth(uint32_t bits, uint32_t exponent_bits) {
  if (exponent_bits > 0) {
    if (exponent_bits > 8 || bits < exponent_bits + 3 || bits > exponent_bits + 24) {
      ENCODE_DIAGNOSTIC("Invalid float description: bits per sample = %u, exp bits = %u", bits,
                        exponent_bits);
      return STATUS_ERROR;
    }
  } else if (bits < 1 || bits > 24) {
    ENCODE_DIAGNOSTIC("Invalid value for bits_per_sample");
    return STATUS_ERROR;
  }
  return STATUS_OK;
}

}  // namespace

size_t NumExtraChannels(const VogEncoder& encoder) {
  return encoder.metadata.image_metadata.num_extra_channels;
}

int32_t RequiredCodestreamLevel(const VogEncoder& encoder, const char** reason) {
  const CodestreamMetadata& md = encoder.metadata;
  const ImageMetadata& m = md.image_metadata;
  const uint64_t xsize = md.size.XSize();
  const uint64_t ysize = md.size.YSize();
  const uint64_t icc_size = m.colour_encoding.want_icc ? m.colour_encoding.icc.size() : 0;
  const uint64_t num_extra = m.num_extra_channels;
  const char* text = nullptr;
  int32_t level = 5;
  if (xsize > (uint64_t{1} << 30) || ysize > (uint64_t{1} << 30) ||
      xsize * ysize > (uint64_t{1} << 40)) {
    level = -1, text = "Too large image dimensions";
  } else if (icc_size > (uint64_t{1} << 28)) {
    level = -1, text = "Too large ICC profile size";
  } else if (num_extra > 256) {
    level = -1, text = "Too many extra channels";
  } else if (!m.modular_16_bit_buffer_sufficient) {
    level = 10, text = "Too high modular bit depth";
  } else if (xsize > (uint64_t{1} << 18) || ysize > (uint64_t{1} << 18) ||
             xsize * ysize > (uint64_t{1} << 28)) {
    level = 10, text = "Too large image dimensions";
  } else if (icc_size > (uint64_t{1} << 22)) {
    level = 10, text = "Too large ICC profile";
  } else if (num_extra > 4) {
    level = 10, text = "Too many extra channels";
  } else {
    for (const ExtraChannelInfo& ec : m.extra_channel_info) {
      if (ec.type == ExtraChannelType::kBlack) {
        level = 10, text = "CMYK channel not allowed";
        break;
      }
    }
  }
  if (reason != nullptr) *reason = text;
  return level;
}


}  // namespace vog

using vog::Guarded;
using vog::kApiUsage;
using vog::kBadInput;
using vog::kGeneric;
using vog::kNotSupported;
using vog::RecordError;

uint32_t VogEncoderVersion(void) { return vog::kLibraryVersion; }

VogEncoder* VogEncoderCreate(const VogMemoryManager* memory_manager) {
  VogMemoryManager manager;
  if (!vog::InitMemoryManager(&manager, memory_manager).ok()) return nullptr;
  vog::MemoryManagerPtr<VogEncoder> encoder = vog::NewWithMemoryManager<VogEncoder>(&manager);
  if (encoder == nullptr) return nullptr;
  encoder->memory_manager = manager;
  // From here on the encoder frees itself through its own copy.
  encoder.get_deleter().manager = &encoder->memory_manager;
  encoder->cms_interface = *VogGetDefaultCms();
  encoder->cms_set = true;
  if (!vog::ResetEncoder(encoder.get()).ok()) {
    VogEncoderDestroy(encoder.release());
    return nullptr;
  }
  return encoder.release();
}

void VogEncoderReset(VogEncoder* enc) {
  if (enc == nullptr) return;
  if (!vog::ResetEncoder(enc).ok()) enc->error = kGeneric;
}

void VogEncoderDestroy(VogEncoder* enc) {
  if (enc == nullptr) return;
  // The members are destroyed with the object, the manager copy among them.
  const VogMemoryManager manager = enc->memory_manager;
  vog::MemoryManagerDeleter<VogEncoder>{&manager}(enc);
}

VogEncoderError VogEncoderGetError(VogEncoder* enc) {
  if (enc == nullptr) return VOG_ENCODER_ERROR_NONE;
  return static_cast<VogEncoderError>(enc->error);
}

void VogEncoderSetCms(VogEncoder* enc, VogCmsInterface cms) {
  if (enc == nullptr) return;
  enc->cms_interface = cms;
  enc->cms_set = true;
}

VogEncoderStatus VogEncoderSetParallelRunner(VogEncoder* enc, VogParallelRunner parallel_runner,
                                             void* parallel_runner_opaque) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (enc->runner != nullptr) return RecordError(enc, kApiUsage);
  auto handle = vog::NewWithMemoryManager<vog::ParallelRunnerHandle>(&enc->memory_manager);
  if (handle == nullptr) return RecordError(enc, kGeneric);
  handle->runner = parallel_runner;
  // Without a runner function the work runs on the calling thread; the
  // opaque then refers to the handle itself.
  handle->runner_opaque = parallel_runner != nullptr ? parallel_runner_opaque : handle.get();
  enc->runner = std::move(handle);
  return VOG_ENCODER_SUCCESS;
}

VogEncoderStatus VogEncoderSetOutputProcessor(VogEncoder* enc,
                                              VogEncoderOutputProcessor output_processor) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (enc->output.HasAvailOut()) return RecordError(enc, kApiUsage);
  auto wrapper = vog::OutputProcessorWrapper::CreateExternal(&enc->memory_manager,
                                                             output_processor);
  if (!wrapper.ok()) {
    const bool complete = output_processor.request_buffer != nullptr &&
                          output_processor.commit_buffer != nullptr &&
                          output_processor.finalize_position != nullptr;
    return RecordError(enc, complete ? kGeneric : kApiUsage);
  }
  enc->output = std::move(wrapper).value();
  return VOG_ENCODER_SUCCESS;
}

VogEncoderStatus VogEncoderProcessOutput(VogEncoder* enc, uint8_t** next_out, size_t* avail_out) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  return Guarded(enc, [&]() -> VogEncoderStatus {
    if (enc->output.external()) return RecordError(enc, kApiUsage);
    if (next_out == nullptr || avail_out == nullptr || (*next_out == nullptr && *avail_out > 0)) {
      return RecordError(enc, kApiUsage);
    }
    const vog::Status flushed = enc->output.SetAvailOut(next_out, avail_out);
    VogEncoderStatus result = VOG_ENCODER_SUCCESS;
    if (!flushed.ok()) {
      result = VOG_ENCODER_ERROR;
    } else if (!enc->input_queue.empty()) {
      // Queued inputs are encoded here once the input queue exists; until
      // then only held-back bytes remain to hand out.
      result = VOG_ENCODER_NEED_MORE_OUTPUT;
    } else if (enc->output.output_position() < enc->output.finalized_position()) {
      result = VOG_ENCODER_NEED_MORE_OUTPUT;
    }
    // The cursor and size belong to this call only.
    enc->output.UnbindAvailOut();
    return result;
  });
}

// ---------------------------------------------------------------------------
// Frame settings.

VogEncoderFrameSettings* VogEncoderFrameSettingsCreate(VogEncoder* enc,
                                                       const VogEncoderFrameSettings* source) {
  if (enc == nullptr) return nullptr;
  // A failure returns null without recording a code.
  try {
    auto settings = vog::NewWithMemoryManager<VogEncoderFrameSettings>(&enc->memory_manager);
    if (settings == nullptr) return nullptr;
    settings->encoder = enc;
    if (source != nullptr) settings->values = source->values;
    settings->values.params.level = enc->codestream_level;
    settings->values.params.ec_distances.resize(vog::NumExtraChannels(*enc), 0.0f);
    enc->frame_settings.push_back(std::move(settings));
    return enc->frame_settings.back().get();
  } catch (...) {
    return nullptr;
  }
}

VogEncoderStatus VogEncoderSetFrameLossless(VogEncoderFrameSettings* frame_settings,
                                            VogBool lossless) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  VogEncoder* enc = frame_settings->encoder;
  if (lossless && vog::XybRequested(*enc)) return RecordError(enc, kApiUsage);
  frame_settings->values.lossless = lossless != 0;
  return VOG_ENCODER_SUCCESS;
}

namespace vog {
namespace {

// Distances of 0 (lossless) or 0.01 to 25; values between 0 and 0.01 become
// 0.01. Not-a-number is refused with the out-of-range values.
bool NormaliseDistance(float* distance) {
  if (!(*distance >= 0.0f && *distance <= 25.0f)) return false;
  if (*distance > 0.0f && *distance < 0.01f) *distance = 0.01f;
  return true;
}

}  // namespace
}  // namespace vog

VogEncoderStatus VogEncoderSetFrameDistance(VogEncoderFrameSettings* frame_settings,
                                            float distance) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  if (!vog::NormaliseDistance(&distance)) return RecordError(frame_settings->encoder, kApiUsage);
  frame_settings->values.params.distance = distance;
  return VOG_ENCODER_SUCCESS;
}

VogEncoderStatus VogEncoderSetExtraChannelDistance(VogEncoderFrameSettings* frame_settings,
                                                   size_t index, float distance) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  VogEncoder* enc = frame_settings->encoder;
  return Guarded(enc, [&]() -> VogEncoderStatus {
    const size_t num_extra = vog::NumExtraChannels(*enc);
    if (index >= num_extra) return RecordError(enc, kApiUsage);
    // -1 means "the same as the colour distance".
    if (distance != -1.0f && !vog::NormaliseDistance(&distance)) {
      return RecordError(enc, kApiUsage);
    }
    std::vector<float>& distances = frame_settings->values.params.ec_distances;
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
  vog::OptionContext context;
  context.allow_expert_options = enc->allow_expert_options;
  context.xyb_requested = vog::XybRequested(*enc);
  vog::OptionTargets targets;
  targets.params = &frame_settings->values.params;
  targets.frame_index = &frame_settings->values.frame_index;
  targets.encoder_brotli_effort = &enc->brotli_effort;
  return vog::SetterResult(enc, vog::SetIntegerOption(context, option, value, targets));
}

VogEncoderStatus VogEncoderFrameSettingsSetFloatOption(VogEncoderFrameSettings* frame_settings,
                                                       int32_t option, float value) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  return vog::SetterResult(frame_settings->encoder,
                           vog::SetFloatOption(option, value, &frame_settings->values.params));
}

void VogEncoderInitFrameHeader(VogFrameHeader* frame_header) {
  if (frame_header == nullptr) return;
  *frame_header = VogFrameHeader{};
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
  if (frame_header == nullptr) return RecordError(enc, kApiUsage);
  const VogBlendInfo& blend = frame_header->layer_info.blend_info;
  if (blend.source > 3) return RecordError(enc, kApiUsage);
  if (blend.alpha > 0 && blend.alpha >= vog::NumExtraChannels(*enc)) {
    return RecordError(enc, kApiUsage);
  }
  frame_settings->values.header = *frame_header;
  // A name must be set again after the header.
  frame_settings->values.name.clear();
  return VOG_ENCODER_SUCCESS;
}

VogEncoderStatus VogEncoderSetExtraChannelBlendInfo(VogEncoderFrameSettings* frame_settings,
                                                    size_t index,
                                                    const VogBlendInfo* blend_info) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  VogEncoder* enc = frame_settings->encoder;
  return Guarded(enc, [&]() -> VogEncoderStatus {
    const size_t num_extra = vog::NumExtraChannels(*enc);
    if (blend_info == nullptr || index >= num_extra) return RecordError(enc, kApiUsage);
    std::vector<VogBlendInfo>& list = frame_settings->values.extra_channel_blend;
    if (list.size() != num_extra) list.resize(num_extra, VogBlendInfo{});
    list[index] = *blend_info;
    return VOG_ENCODER_SUCCESS;
  });
}

VogEncoderStatus VogEncoderSetFrameName(VogEncoderFrameSettings* frame_settings,
                                        const char* frame_name) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  VogEncoder* enc = frame_settings->encoder;
  return Guarded(enc, [&]() -> VogEncoderStatus {
    const char* name = frame_name != nullptr ? frame_name : "";
    const size_t length = strlen(name);
    if (length >= vog::kMaxFrameNameBytes) return RecordError(enc, kApiUsage);
    frame_settings->values.name.assign(name, length);
    frame_settings->values.header.name_length = static_cast<uint32_t>(length);
    return VOG_ENCODER_SUCCESS;
  });
}

VogEncoderStatus VogEncoderSetFrameBitDepth(VogEncoderFrameSettings* frame_settings,
                                            const VogBitDepth* bit_depth) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  if (bit_depth == nullptr) return RecordError(frame_settings->encoder, kApiUsage);
  if (bit_depth->type != VOG_BIT_DEPTH_FROM_PIXEL_FORMAT &&
      bit_depth->type != VOG_BIT_DEPTH_FROM_CODESTREAM) {
    ENCODE_DIAGNOSTIC(
        "Only VOG_BIT_DEPTH_FROM_PIXEL_FORMAT and VOG_BIT_DEPTH_FROM_CODESTREAM is implemented "
        "for input buffers.");
    return VOG_ENCODER_ERROR;
  }
  frame_settings->values.bit_depth = *bit_depth;
  return VOG_ENCODER_SUCCESS;
}

void VogEncoderSetDebugImageCallback(VogEncoderFrameSettings* frame_settings,
                                     VogDebugImageCallback callback, void* opaque) {
  if (frame_settings == nullptr) return;
  frame_settings->values.params.debug_image_callback = callback;
  frame_settings->values.params.debug_image_opaque = opaque;
}

// ---------------------------------------------------------------------------
// Image-wide settings.

namespace vog {
namespace {

// 16-bit buffers suffice for modular coding unless the colour is coded as is
// with more than 12 bits, or any extra channel has 13 bits or more. Derived
// from every channel whenever one changes, so that a later call cannot lose
// what an earlier one set.
void Update16BitBufferFlag(VogEncoder* encoder, bool uses_stored_profile,
                           uint32_t colour_bits) {
  ImageMetadata& m = encoder->metadata.image_metadata;
  bool sufficient = !(uses_stored_profile && colour_bits > 12);
  for (const ExtraChannelInfo& ec : m.extra_channel_info) {
    if (ec.bit_depth.bits_per_sample >= 13) sufficient = false;
  }
  m.modular_16_bit_buffer_sufficient = sufficient;
}

void Update16BitBufferFlag(VogEncoder* encoder) {
  const ImageMetadata& m = encoder->metadata.image_metadata;
  Update16BitBufferFlag(encoder, !m.xyb_encoded, m.bit_depth.bits_per_sample);
}

// The image fits the level the caller asked for (or some level at all).
bool LevelAllowsImage(const VogEncoder& encoder) {
  const int32_t required = RequiredCodestreamLevel(encoder, nullptr);
  if (required == -1) return false;
  return encoder.codestream_level == -1 || encoder.codestream_level >= required;
}

Status SetExtraChannelInfo(VogEncoder* encoder, size_t index, const VogExtraChannelInfo& info) {
  ImageMetadata& m = encoder->metadata.image_metadata;
  if (index >= m.num_extra_channels || index >= m.extra_channel_info.size()) {
    return VOG_FAILURE("extra channel %zu of %u", index, m.num_extra_channels);
  }
  VOG_RETURN_IF_ERROR(CheckBitDepth(info.bits_per_sample, info.exponent_bits_per_sample));
  ExtraChannelInfo& ec = m.extra_channel_info[index];
  ec.type = static_cast<ExtraChannelType>(info.type);
  ec.bit_depth.bits_per_sample = info.bits_per_sample;
  ec.bit_depth.exponent_bits_per_sample = info.exponent_bits_per_sample;
  ec.bit_depth.floating_point_sample = info.exponent_bits_per_sample != 0;
  ec.dim_shift = info.dim_shift;
  ec.name.clear();
  ec.alpha_associated = info.alpha_premultiplied != 0;
  for (int i = 0; i < 4; ++i) ec.spot_color[i] = info.spot_color[i];
  ec.cfa_channel = info.cfa_channel;
  Update16BitBufferFlag(encoder);
  if (!LevelAllowsImage(*encoder)) return VOG_FAILURE("extra channel needs a higher level");
  return STATUS_OK;
}

// The default intensity target of the colour encoding now set.
void StoreDefaultIntensityTarget(VogEncoder* encoder) {
  DefaultIntensityTarget(&encoder->metadata.image_metadata);
}

// A grey colour space needs one colour channel, any other three.
bool ChannelsMatch(const VogEncoder& encoder) {
  const bool grey = encoder.metadata.image_metadata.colour_encoding.IsGrey();
  return encoder.basic_info.num_color_channels == (grey ? 1u : 3u);
}

}  // namespace
}  // namespace vog

void VogEncoderInitBasicInfo(VogBasicInfo* info) {
  if (info == nullptr) return;
  // The reserved bytes after the fields are left as they are.
  info->have_container = VOG_FALSE;
  info->xsize = 0;
  info->ysize = 0;
  info->bits_per_sample = 8;
  info->exponent_bits_per_sample = 0;
  info->intensity_target = 0.0f;
  info->min_nits = 0.0f;
  info->relative_to_max_display = VOG_FALSE;
  info->linear_below = 0.0f;
  info->uses_stored_profile = VOG_FALSE;
  info->have_preview = VOG_FALSE;
  info->have_animation = VOG_FALSE;
  info->orientation = VOG_ORIENTATION_UPRIGHT;
  info->num_color_channels = 3;
  info->num_extra_channels = 0;
  info->alpha_bits = 0;
  info->alpha_exponent_bits = 0;
  info->alpha_premultiplied = VOG_FALSE;
  info->preview.xsize = 0;
  info->preview.ysize = 0;
  info->animation.tps_numerator = 10;
  info->animation.tps_denominator = 1;
  info->animation.num_loops = 0;
  info->animation.have_timecodes = VOG_FALSE;
  info->intrinsic_xsize = 0;
  info->intrinsic_ysize = 0;
}

void VogEncoderInitExtraChannelInfo(VogExtraChannelType type, VogExtraChannelInfo* info) {
  if (info == nullptr) return;
  *info = VogExtraChannelInfo{};
  info->type = type;
  info->bits_per_sample = 8;
}

VogEncoderStatus VogEncoderSetBasicInfo(VogEncoder* enc, const VogBasicInfo* info) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (info == nullptr) return RecordError(enc, kApiUsage);
  return Guarded(enc, [&]() -> VogEncoderStatus {
    vog::CodestreamMetadata& md = enc->metadata;
    vog::ImageMetadata& m = md.image_metadata;
    if (!md.size.Set(info->xsize, info->ysize).ok()) return RecordError(enc, kApiUsage);
    if (!vog::CheckBitDepth(info->bits_per_sample, info->exponent_bits_per_sample).ok()) {
      return RecordError(enc, kApiUsage);
    }
    m.bit_depth.bits_per_sample = info->bits_per_sample;
    m.bit_depth.exponent_bits_per_sample = info->exponent_bits_per_sample;
    m.bit_depth.floating_point_sample = info->exponent_bits_per_sample != 0;
    vog::Update16BitBufferFlag(enc, info->uses_stored_profile != 0, info->bits_per_sample);

    // Each call overwrites: without an intrinsic size now, none from an earlier
    // call may be written.
    m.have_intrinsic_size = false;
    if ((info->intrinsic_xsize != 0 || info->intrinsic_ysize != 0) &&
        (info->intrinsic_xsize != info->xsize || info->intrinsic_ysize != info->ysize)) {
      constexpr uint32_t kMaxIntrinsic = uint32_t{1} << 30;
      if (info->intrinsic_xsize > kMaxIntrinsic || info->intrinsic_ysize > kMaxIntrinsic ||
          !m.intrinsic_size.Set(info->intrinsic_xsize, info->intrinsic_ysize).ok()) {
        return RecordError(enc, kApiUsage);
      }
      m.have_intrinsic_size = true;
    }

    // More than the codestream can describe would size a huge list here.
    if (info->num_extra_channels > 256) {
      return RecordError(enc, kApiUsage);
    }
    m.num_extra_channels = info->num_extra_channels;
    m.extra_channel_info.resize(info->num_extra_channels);
    if (info->num_extra_channels > 0 && info->alpha_bits > 0) {
      VogExtraChannelInfo alpha = {};
      alpha.type = VOG_EXTRA_CHANNEL_ALPHA;
      alpha.bits_per_sample = info->alpha_bits;
      alpha.exponent_bits_per_sample = info->alpha_exponent_bits;
      if (!vog::SetExtraChannelInfo(enc, 0, alpha).ok()) return RecordError(enc, kApiUsage);
    } else if (info->num_extra_channels == 0 && info->alpha_bits != 0) {
      return RecordError(enc, kApiUsage);
    }
    vog::Update16BitBufferFlag(enc, info->uses_stored_profile != 0, info->bits_per_sample);

    m.xyb_encoded = !info->uses_stored_profile;
    if (info->orientation < 1 || info->orientation > 8) return RecordError(enc, kApiUsage);
    m.orientation = info->orientation;
    if (info->num_color_channels != 1 && info->num_color_channels != 3) {
      return RecordError(enc, kApiUsage);
    }
    if (info->intensity_target != 0.0f) {
      m.tone_mapping.intensity_target = info->intensity_target;
      enc->intensity_target_set = true;
    } else if (enc->colour_encoding_set) {
      vog::StoreDefaultIntensityTarget(enc);
      enc->intensity_target_set = true;
    }
    m.tone_mapping.min_nits = info->min_nits;
    m.tone_mapping.relative_to_max_display = info->relative_to_max_display != 0;
    m.tone_mapping.linear_below = info->linear_below;
    enc->basic_info = *info;
    enc->basic_info_set = true;

    m.have_animation = info->have_animation != 0;
    if (m.have_animation) {
      if (info->animation.tps_denominator < 1 || info->animation.tps_numerator < 1) {
        return RecordError(enc, kApiUsage);
      }
      m.animation.tps_numerator = info->animation.tps_numerator;
      m.animation.tps_denominator = info->animation.tps_denominator;
      m.animation.num_loops = info->animation.num_loops;
      m.animation.have_timecodes = info->animation.have_timecodes != 0;
    }
    if (!vog::LevelAllowsImage(*enc)) return RecordError(enc, kApiUsage);
    return VOG_ENCODER_SUCCESS;
  });
}

VogEncoderStatus VogEncoderSetExtraChannelInfo(VogEncoder* enc, size_t index,
                                               const VogExtraChannelInfo* info) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (info == nullptr) return RecordError(enc, kApiUsage);
  return Guarded(enc, [&]() -> VogEncoderStatus {
    if (!vog::SetExtraChannelInfo(enc, index, *info).ok()) return RecordError(enc, kApiUsage);
    return VOG_ENCODER_SUCCESS;
  });
}

VogEncoderStatus VogEncoderSetExtraChannelName(VogEncoder* enc, size_t index, const char* name,
                                               size_t size) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  return Guarded(enc, [&]() -> VogEncoderStatus {
    vog::ImageMetadata& m = enc->metadata.image_metadata;
    if (index >= m.num_extra_channels || index >= m.extra_channel_info.size()) {
      return RecordError(enc, kApiUsage);
    }
    if (name == nullptr && size > 0) return RecordError(enc, kApiUsage);
    m.extra_channel_info[index].name.assign(name != nullptr ? name : "", size);
    return VOG_ENCODER_SUCCESS;
  });
}

VogEncoderStatus VogEncoderSetUpsamplingMode(VogEncoder* enc, int64_t factor, int64_t mode) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (factor == 1) return VOG_ENCODER_SUCCESS;
  if ((factor != 2 && factor != 4 && factor != 8) || mode < -1) {
    return RecordError(enc, kApiUsage);
  }
  if (mode > 1) return RecordError(enc, kNotSupported);
  vog::CustomTransformData& t = enc->metadata.transform_data;
  const uint32_t bit = static_cast<uint32_t>(factor / 2);
  if (mode == -1) {
    // The codestream's default kernel.
    t.custom_weights_mask &= ~bit;
    return VOG_ENCODER_SUCCESS;
  }
  t.custom_weights_mask |= bit;
  // Nearest neighbour: each output pixel takes the weight 1 of the input
  // pixel it lies in; these indices are where those weights sit in the
  // kernels' upper-triangle layout.
  if (factor == 2) {
    std::fill(std::begin(t.upsampling2_weights), std::end(t.upsampling2_weights), 0.0f);
    t.upsampling2_weights[9] = 1.0f;
  } else if (factor == 4) {
    std::fill(std::begin(t.upsampling4_weights), std::end(t.upsampling4_weights), 0.0f);
    for (size_t i : {19, 24, 49}) t.upsampling4_weights[i] = 1.0f;
    if (mode == 1) {
      // Pixel dots: the input pixel shows as a dot with a half-weight rim.
      t.upsampling4_weights[19] = 0.0f;
      t.upsampling4_weights[24] = 0.5f;
    }
  } else {
    std::fill(std::begin(t.upsampling8_weights), std::end(t.upsampling8_weights), 0.0f);
    for (size_t i : {39, 44, 49, 54, 119, 124, 129, 174, 179, 204}) {
      t.upsampling8_weights[i] = 1.0f;
    }
    if (mode == 1) {
      for (size_t i : {39, 44, 49, 119}) t.upsampling8_weights[i] = 0.0f;
      t.upsampling8_weights[54] = 0.5f;
      t.upsampling8_weights[124] = 0.5f;
    }
  }
  return VOG_ENCODER_SUCCESS;
}

VogEncoderStatus VogEncoderSetColorEncoding(VogEncoder* enc, const VogColorEncoding* color) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (color == nullptr) return RecordError(enc, kApiUsage);
  return Guarded(enc, [&]() -> VogEncoderStatus {
    if (!enc->basic_info_set || enc->colour_encoding_set) return RecordError(enc, kApiUsage);
    vog::ColourEncoding& c = enc->metadata.image_metadata.colour_encoding;
    if (!vog::ColourEncodingFromPublic(&c, *color).ok()) return RecordError(enc, kGeneric);
    // A profile that cannot be synthesised is not an error here.
    vog::CreateIccProfile(&c).IgnoreError();
    if (!vog::ChannelsMatch(*enc)) return RecordError(enc, kApiUsage);
    enc->colour_encoding_set = true;
    if (!enc->intensity_target_set) vog::StoreDefaultIntensityTarget(enc);
    return VOG_ENCODER_SUCCESS;
  });
}

VogEncoderStatus VogEncoderSetICCProfile(VogEncoder* enc, const uint8_t* icc_profile,
                                         size_t size) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  return Guarded(enc, [&]() -> VogEncoderStatus {
    if (!enc->basic_info_set || enc->colour_encoding_set) return RecordError(enc, kApiUsage);
    if (size == 0) return RecordError(enc, kBadInput);
    if (icc_profile == nullptr) return RecordError(enc, kApiUsage);
    vog::ColourEncoding& c = enc->metadata.image_metadata.colour_encoding;
    std::vector<uint8_t> icc(icc_profile, icc_profile + size);
    if (!enc->cms_set) {
      if (!c.SetIccProfileUnparsed(std::move(icc)).ok()) return RecordError(enc, kBadInput);
      c.cmyk = false;
    } else {
      const vog::Status parsed = c.SetFieldsFromIcc(icc, &enc->cms_interface);
      c.want_icc = parsed.ok();
      if (!parsed.ok()) return RecordError(enc, kBadInput);
    }
    if (!vog::ChannelsMatch(*enc)) return RecordError(enc, kBadInput);
    enc->colour_encoding_set = true;
    if (!enc->intensity_target_set) vog::StoreDefaultIntensityTarget(enc);
    if (!enc->basic_info.uses_stored_profile && enc->cms_set) {
      vog::CheckIccSynthesizable(&c, &enc->cms_interface);
    }
    return VOG_ENCODER_SUCCESS;
  });
}

VogEncoderStatus VogEncoderUseContainer(VogEncoder* enc, VogBool use_container) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (enc->wrote_headers) return RecordError(enc, kApiUsage);
  enc->use_container = use_container != 0;
  return VOG_ENCODER_SUCCESS;
}

VogEncoderStatus VogEncoderStoreJPEGMetadata(VogEncoder* enc, VogBool store_jpeg_metadata) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (enc->wrote_headers) return RecordError(enc, kApiUsage);
  enc->store_jpeg_metadata = store_jpeg_metadata != 0;
  return VOG_ENCODER_SUCCESS;
}

VogEncoderStatus VogEncoderUseBoxes(VogEncoder* enc) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (enc->wrote_headers) return RecordError(enc, kApiUsage);
  enc->use_boxes = true;
  return VOG_ENCODER_SUCCESS;
}

VogEncoderStatus VogEncoderSetCodestreamLevel(VogEncoder* enc, int level) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (level != -1 && level != 5 && level != 10) return RecordError(enc, kNotSupported);
  if (enc->wrote_headers) return RecordError(enc, kApiUsage);
  enc->codestream_level = level;
  return VOG_ENCODER_SUCCESS;
}

int VogEncoderGetRequiredCodestreamLevel(const VogEncoder* enc) {
  if (enc == nullptr) return -1;
  return vog::RequiredCodestreamLevel(*enc, nullptr);
}

void VogEncoderAllowExpertOptions(VogEncoder* enc) {
  if (enc == nullptr) return;
  enc->allow_expert_options = true;
}

void VogColorEncodingSetToSRGB(VogColorEncoding* color, VogBool is_gray) {
  if (color == nullptr) return;
  *color = vog::ColourEncodingToPublic(vog::SrgbColourEncodings(is_gray != 0));
}

void VogColorEncodingSetToLinearSRGB(VogColorEncoding* color, VogBool is_gray) {
  if (color == nullptr) return;
  *color = vog::ColourEncodingToPublic(vog::LinearColourEncodings(is_gray != 0));
}
