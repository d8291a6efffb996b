// SPDX-License-Identifier: BSD-3-Clause
// The exported encoder functions of image-wide settings: basic information,
// extra channels, colour encoding or ICC profile, upsampling kernels, the
// container, box and JPEG-metadata switches and the codestream level.
#include <vog/encode.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "core/colour_encoding.h"
#include "core/icc_profile.h"
#include "core/image_headers.h"
#include "encoder_api/encoder.h"
#include "encoder_api/encoder_diagnostic.h"

namespace vog {
namespace {

// Whether a bit depth can be coded: integers of 1 to 24 bits, floats with 2
// to 8 exponent bits and 3 to 24 mantissa bits (sign included). The image
// header could write a float with 1 exponent bit, but no reader takes one.
Status CheckBitDepth(uint32_t bits, uint32_t exponent_bits) {
  // A nonzero exponent width marks the sample as float; zero takes the integer branch below, where
  // up to 24 bits are allowed.
  if (exponent_bits > 0) {
    // The total must leave room for 3 to 24 further bits beside the exponent. With 8 exponent bits
    // that means 11 to 32 bits, so a 32-bit float passes at the very top. With 5 it means 8 to 29
    // bits, so a 16-bit half float passes.
    if (exponent_bits < 2 || exponent_bits > 8 || bits < exponent_bits + 3 ||
        bits > exponent_bits + 24) {
      VOG_ENCODER_DIAGNOSTIC("Invalid float description: bits per sample = %u, exp bits = %u", bits,
                             exponent_bits);
      return STATUS_ERROR;
    }
  } else if (bits < 1 || bits > 24) {
    VOG_ENCODER_DIAGNOSTIC("Invalid value for bits_per_sample");
    return STATUS_ERROR;
  }
  return STATUS_OK;
}

}  // namespace

size_t NumExtraChannels(const VogEncoder& encoder) {
  return encoder.metadata.image_metadata.num_extra_channels;
}

// Returns 5, 10, or -1 when no level can hold the image. The tests run from the hard limits down
// to the level 5 limits and the first hit decides, so the -1 cases must stay ahead of the level 10
// ones. If reason is given it receives a string literal, which the caller must not free, or null
// when level 5 suffices.
int32_t RequiredCodestreamLevel(const VogEncoder& encoder, const char** reason) {
  const CodestreamMetadata& md = encoder.metadata;
  const ImageMetadata& m = md.image_metadata;
  const uint64_t xsize = md.size.XSize();
  const uint64_t ysize = md.size.YSize();
  // A stored profile counts only when it is to be written as ICC; otherwise its size is taken as 0
  // and cannot raise the level.
  const uint64_t icc_size = m.colour_encoding.want_icc ? m.colour_encoding.icc.size() : 0;
  const uint64_t num_extra = m.num_extra_channels;
  const char* text = nullptr;
  int32_t level = 5;
  // Both sides are tested before the product, and the short circuit keeps the product at 2^60 or
  // less, so it cannot overflow 64 bits. A 2^20 by 2^20 image has exactly 2^40 pixels and passes
  // here, then needs level 10 because its sides exceed 2^18.
  if (xsize > (uint64_t{1} << 30) || ysize > (uint64_t{1} << 30) ||
      xsize * ysize > (uint64_t{1} << 40)) {
    level = -1, text = "Too large image dimensions";
  } else if (icc_size > (uint64_t{1} << 28)) {
    level = -1, text = "Too large ICC profile size";
  } else if (num_extra > 256) {
    level = -1, text = "Too many extra channels";
  } else if (!m.modular_16_bit_buffer_sufficient) {
    // The flag must be current when this runs, which is why the setters call Update16BitBufferFlag
    // before they check the level.
    level = 10, text = "Too high modular bit depth";
  } else if (xsize > (uint64_t{1} << 18) || ysize > (uint64_t{1} << 18) ||
             xsize * ysize > (uint64_t{1} << 28)) {
    // Limits are inclusive: 262144 by 1024 is exactly 2^28 pixels and stays at level 5, while one
    // more row needs level 10.
    level = 10, text = "Too large image dimensions";
  } else if (icc_size > (uint64_t{1} << 22)) {
    level = 10, text = "Too large ICC profile";
  } else if (num_extra > 4) {
    level = 10, text = "Too many extra channels";
  } else {
    // Reached only when every size and count limit of level 5 holds. A single black channel is
    // then enough to need level 10, so the search stops at the first one.
    for (const ExtraChannelInfo& ec : m.extra_channel_info) {
      if (ec.type == ExtraChannelType::kBlack) {
        level = 10, text = "CMYK channel not allowed";
        break;
      }
    }
  }
  // Callers that want only the number pass null for reason.
  if (reason != nullptr) *reason = text;
  return level;
}

namespace {

// 16-bit buffers suffice for modular coding unless the colour is coded as is
// with more than 12 bits, or any extra channel has 13 bits or more. Derived
// from every channel whenever one changes, so that a later call cannot lose
// what an earlier one set.
void Update16BitBufferFlag(VogEncoder* encoder, bool uses_stored_profile, uint32_t colour_bits) {
  ImageMetadata& m = encoder->metadata.image_metadata;
  // For example, 16-bit colour stored in its own profile clears the flag, while 16-bit colour
  // coded as XYB leaves it to the extra channels.
  bool sufficient = !(uses_stored_profile && colour_bits > 12);
  for (const ExtraChannelInfo& ec : m.extra_channel_info) {
    if (ec.bit_depth.bits_per_sample >= 13) sufficient = false;
  }
  m.modular_16_bit_buffer_sufficient = sufficient;
}

// Takes the colour side from the metadata already stored, where xyb_encoded is the inverse of
// uses_stored_profile. While VogEncoderSetBasicInfo is still replacing those fields, the overload
// with explicit arguments is needed instead.
void Update16BitBufferFlag(VogEncoder* encoder) {
  const ImageMetadata& m = encoder->metadata.image_metadata;
  Update16BitBufferFlag(encoder, !m.xyb_encoded, m.bit_depth.bits_per_sample);
}

// The image fits the level the caller asked for (or some level at all).
bool LevelAllowsImage(const VogEncoder& encoder) {
  const int32_t required = RequiredCodestreamLevel(encoder, nullptr);
  // Has to be tested on its own, because -1 would compare as lower than any level the caller
  // chose.
  if (required == -1) return false;
  // A chosen level of -1 leaves the level open. Otherwise the chosen one must reach the required
  // one: 10 accepts an image that needs 5, but 5 refuses an image that needs 10.
  return encoder.codestream_level == -1 || encoder.codestream_level >= required;
}

// Replaces the whole description of one channel that VogEncoderSetBasicInfo has already made room
// for. It serves both the exported setter and the alpha shorthand of the basic info, and its
// callers turn any failure into an API usage error.
Status SetExtraChannelInfo(VogEncoder* encoder, size_t index, const VogExtraChannelInfo& info) {
  ImageMetadata& m = encoder->metadata.image_metadata;
  // The count and the list are separate fields, so the index is held against both before the list
  // is accessed.
  if (index >= m.num_extra_channels || index >= m.extra_channel_info.size()) {
    return VOG_FAILURE("extra channel %zu of %u", index, m.num_extra_channels);
  }
  // Runs before the first write, so an invalid bit depth leaves the channel as it was.
  VOG_RETURN_IF_ERROR(CheckBitDepth(info.bits_per_sample, info.exponent_bits_per_sample));
  ExtraChannelInfo& ec = m.extra_channel_info[index];
  ec.type = static_cast<ExtraChannelType>(info.type);
  ec.bit_depth.bits_per_sample = info.bits_per_sample;
  ec.bit_depth.exponent_bits_per_sample = info.exponent_bits_per_sample;
  // Float is derived from the exponent width, the same rule CheckBitDepth uses, so the two cannot
  // disagree.
  ec.bit_depth.floating_point_sample = info.exponent_bits_per_sample != 0;
  ec.dim_shift = info.dim_shift;
  // The description carries no name, so any earlier one is dropped. A caller who wants a name must
  // set it after this call.
  ec.name.clear();
  ec.alpha_associated = info.alpha_premultiplied != 0;
  for (int i = 0; i < 4; ++i) ec.spot_color[i] = info.spot_color[i];
  ec.cfa_channel = info.cfa_channel;
  // The new depth may cross the 13-bit limit in either direction, and the level check below reads
  // the result.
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
  // Reads the colour encoding from the metadata but the channel count from the saved basic info,
  // so both must be stored before the call.
  const bool grey = encoder.metadata.image_metadata.colour_encoding.IsGrey();
  return encoder.basic_info.num_color_channels == (grey ? 1u : 3u);
}

}  // namespace
}  // namespace vog

using vog::RecordError;

// Fills in defaults for the caller to adjust before VogEncoderSetBasicInfo. They describe 8-bit
// integer colour with three channels, no extra channels and no animation; the image size is left
// at 0 for the caller to supply.
void VogEncoderInitBasicInfo(VogBasicInfo* info) {
  if (info == nullptr) return;
  // The reserved bytes after the fields are left as they are.
  info->have_container = VOG_FALSE;
  info->xsize = 0;
  info->ysize = 0;
  info->bits_per_sample = 8;
  info->exponent_bits_per_sample = 0;
  // Zero stands for not given: VogEncoderSetBasicInfo then leaves the target to be derived from
  // the colour encoding.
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
  // Both parts of the tick rate are at least 1, so a caller who only switches have_animation on
  // passes the check in VogEncoderSetBasicInfo.
  info->animation.tps_numerator = 10;
  info->animation.tps_denominator = 1;
  info->animation.num_loops = 0;
  info->animation.have_timecodes = VOG_FALSE;
  // Zero in both means no intrinsic size is written.
  info->intrinsic_xsize = 0;
  info->intrinsic_ysize = 0;
}

void VogEncoderInitExtraChannelInfo(VogExtraChannelType type, VogExtraChannelInfo* info) {
  if (info == nullptr) return;
  *info = VogExtraChannelInfo{};
  info->type = type;
  // The zeroed struct would have a depth of 0 bits, which CheckBitDepth refuses, so a usable depth
  // is filled in.
  info->bits_per_sample = 8;
}

// Must succeed before a colour encoding, an ICC profile or a frame is accepted, since those test
// basic_info_set. It may be called again; a later call overwrites the earlier values, and the
// derived fields are computed afresh from the new ones.
VogEncoderStatus VogEncoderSetBasicInfo(VogEncoder* enc, const VogBasicInfo* info) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (info == nullptr) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  return vog::Guarded(enc, [&]() -> VogEncoderStatus {
    vog::CodestreamMetadata& md = enc->metadata;
    vog::ImageMetadata& m = md.image_metadata;
    if (!md.size.Set(info->xsize, info->ysize).ok())
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    if (!vog::CheckBitDepth(info->bits_per_sample, info->exponent_bits_per_sample).ok()) {
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    }
    m.bit_depth.bits_per_sample = info->bits_per_sample;
    m.bit_depth.exponent_bits_per_sample = info->exponent_bits_per_sample;
    m.bit_depth.floating_point_sample = info->exponent_bits_per_sample != 0;
    // Takes the new values from info directly, because xyb_encoded still holds the state from
    // before this call.
    vog::Update16BitBufferFlag(enc, info->uses_stored_profile != 0, info->bits_per_sample);

    // Each call overwrites: without an intrinsic size now, none from an earlier
    // call may be written.
    m.have_intrinsic_size = false;
    // An intrinsic size equal to the coded size says nothing new and is not stored. A 4000 by 3000
    // image with an intrinsic size of 2000 by 1500 gets one; with 4000 by 3000, or zero in both,
    // it does not.
    if ((info->intrinsic_xsize != 0 || info->intrinsic_ysize != 0) &&
        (info->intrinsic_xsize != info->xsize || info->intrinsic_ysize != info->ysize)) {
      constexpr uint32_t kMaxIntrinsic = uint32_t{1} << 30;
      if (info->intrinsic_xsize > kMaxIntrinsic || info->intrinsic_ysize > kMaxIntrinsic ||
          !m.intrinsic_size.Set(info->intrinsic_xsize, info->intrinsic_ysize).ok()) {
        return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
      }
      // Set only once the size has been accepted, so the flag does not announce a refused size.
      m.have_intrinsic_size = true;
    }

    // More than the codestream can describe would size a huge list here.
    if (info->num_extra_channels > 256) {
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    }
    m.num_extra_channels = info->num_extra_channels;
    // Entries that stay within the new count keep their settings, so a repeated call does not
    // reset channels described in between, apart from channel 0 when alpha is requested below.
    m.extra_channel_info.resize(info->num_extra_channels);
    // Nonzero alpha_bits is a shorthand that turns extra channel 0 into alpha. The alpha must be
    // included in num_extra_channels, so alpha bits with a count of 0 are an error.
    if (info->num_extra_channels > 0 && info->alpha_bits > 0) {
      VogExtraChannelInfo alpha = {};
      alpha.type = VOG_EXTRA_CHANNEL_ALPHA;
      alpha.bits_per_sample = info->alpha_bits;
      alpha.exponent_bits_per_sample = info->alpha_exponent_bits;
      if (!vog::SetExtraChannelInfo(enc, 0, alpha).ok())
        return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    } else if (info->num_extra_channels == 0 && info->alpha_bits != 0) {
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    }
    // Needed a second time: the list may have been resized, and SetExtraChannelInfo derived the
    // flag from the old xyb_encoded. Only here are the new colour settings combined with the new
    // channels.
    vog::Update16BitBufferFlag(enc, info->uses_stored_profile != 0, info->bits_per_sample);

    // Colour is converted to XYB unless the caller keeps the stored profile. QueueFrame later
    // refuses lossless frames while this is set, so lossless coding needs uses_stored_profile.
    m.xyb_encoded = !info->uses_stored_profile;
    if (info->orientation < 1 || info->orientation > 8)
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    m.orientation = info->orientation;
    if (info->num_color_channels != 1 && info->num_color_channels != 3) {
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    }
    // An explicit target wins over any default. With none given, the default can be computed only
    // if the colour encoding is already known; otherwise it waits for VogEncoderSetColorEncoding
    // or VogEncoderSetICCProfile.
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
    // The caller's struct is copied because ChannelsMatch and QueueFrame later read the colour
    // channel count from it, and VogEncoderSetICCProfile reads uses_stored_profile.
    enc->basic_info = *info;
    enc->basic_info_set = true;

    m.have_animation = info->have_animation != 0;
    if (m.have_animation) {
      if (info->animation.tps_denominator < 1 || info->animation.tps_numerator < 1) {
        return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
      }
      m.animation.tps_numerator = info->animation.tps_numerator;
      m.animation.tps_denominator = info->animation.tps_denominator;
      m.animation.num_loops = info->animation.num_loops;
      m.animation.have_timecodes = info->animation.have_timecodes != 0;
    }
    // Comes last because the required level depends on the size, the channel list and the 16-bit
    // flag stored above.
    if (!vog::LevelAllowsImage(*enc)) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    return VOG_ENCODER_SUCCESS;
  });
}

VogEncoderStatus VogEncoderSetExtraChannelInfo(VogEncoder* enc, size_t index,
                                               const VogExtraChannelInfo* info) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (info == nullptr) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  return vog::Guarded(enc, [&]() -> VogEncoderStatus {
    if (!vog::SetExtraChannelInfo(enc, index, *info).ok())
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    return VOG_ENCODER_SUCCESS;
  });
}

VogEncoderStatus VogEncoderSetExtraChannelName(VogEncoder* enc, size_t index, const char* name,
                                               size_t size) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  return vog::Guarded(enc, [&]() -> VogEncoderStatus {
    vog::ImageMetadata& m = enc->metadata.image_metadata;
    if (index >= m.num_extra_channels || index >= m.extra_channel_info.size()) {
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    }
    // Null is accepted only together with size 0, which clears the name.
    if (name == nullptr && size > 0) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    // The length comes from size, so the name needs no terminator. The empty literal stands in for
    // null, which must not be handed to assign.
    m.extra_channel_info[index].name.assign(name != nullptr ? name : "", size);
    return VOG_ENCODER_SUCCESS;
  });
}

// Chooses the upsampling kernel for one factor: -1 for the default, 0 for nearest neighbour, 1 for
// pixel dots. Each factor keeps its own mask bit and weights, so the calls for 2, 4 and 8 are
// independent of each other.
VogEncoderStatus VogEncoderSetUpsamplingMode(VogEncoder* enc, int64_t factor, int64_t mode) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  // There is nothing to upsample at factor 1, so it succeeds whatever the mode, even one refused
  // below.
  if (factor == 1) return VOG_ENCODER_SUCCESS;
  if ((factor != 2 && factor != 4 && factor != 8) || mode < -1) {
    return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  }
  if (mode > 1) return RecordError(enc, VOG_ENCODER_ERROR_NOT_SUPPORTED);
  vog::CustomTransformData& t = enc->metadata.transform_data;
  // Maps the factor to its mask bit: 2 gives 1, 4 gives 2 and 8 gives 4.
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
    // Cleared first, because an earlier call may have left other weights. Mode 1 has no variant at
    // this factor and gives the same kernel as mode 0.
    std::fill(std::begin(t.upsampling2_weights), std::end(t.upsampling2_weights), 0.0f);
    t.upsampling2_weights[9] = 1.0f;
  } else if (factor == 4) {
    std::fill(std::begin(t.upsampling4_weights), std::end(t.upsampling4_weights), 0.0f);
    for (size_t i : {19, 24, 49}) t.upsampling4_weights[i] = 1.0f;
    if (mode == 1) {
      // Pixel dots: the input pixel shows as a dot with a half-weight rim.
      t.upsampling4_weights[19] = 0.0f;
      // Together with the line above this turns the weights at 19, 24 and 49 from 1, 1, 1 into 0,
      // 0.5, 1.
      t.upsampling4_weights[24] = 0.5f;
    }
  } else {
    std::fill(std::begin(t.upsampling8_weights), std::end(t.upsampling8_weights), 0.0f);
    for (size_t i : {39, 44, 49, 54, 119, 124, 129, 174, 179, 204}) {
      t.upsampling8_weights[i] = 1.0f;
    }
    // Starts from the ten weights of the nearest-neighbour kernel: four drop to 0, two to one
    // half, and those at 129, 174, 179 and 204 stay at 1.
    if (mode == 1) {
      for (size_t i : {39, 44, 49, 119}) t.upsampling8_weights[i] = 0.0f;
      t.upsampling8_weights[54] = 0.5f;
      t.upsampling8_weights[124] = 0.5f;
    }
  }
  return VOG_ENCODER_SUCCESS;
}

// One of two ways to set the colour, the other being VogEncoderSetICCProfile. Whichever succeeds
// first blocks both from then on, and the basic info must come before either.
VogEncoderStatus VogEncoderSetColorEncoding(VogEncoder* enc, const VogColorEncoding* color) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (color == nullptr) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  return vog::Guarded(enc, [&]() -> VogEncoderStatus {
    if (!enc->basic_info_set || enc->colour_encoding_set)
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    vog::ColourEncoding& c = enc->metadata.image_metadata.colour_encoding;
    if (!vog::ColourEncodingFromPublic(&c, *color).ok())
      return RecordError(enc, VOG_ENCODER_ERROR_GENERIC);
    // A profile that cannot be synthesised is not an error here.
    vog::CreateIccProfile(&c).IgnoreError();
    // A grey encoding needs an image with one colour channel. The set flag is raised only after
    // this check, so a caller refused here may try again with another encoding.
    if (!vog::ChannelsMatch(*enc)) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    enc->colour_encoding_set = true;
    // Fills in the target that VogEncoderSetBasicInfo had to leave open; one the caller gave is
    // kept.
    if (!enc->intensity_target_set) vog::StoreDefaultIntensityTarget(enc);
    return VOG_ENCODER_SUCCESS;
  });
}

VogEncoderStatus VogEncoderSetICCProfile(VogEncoder* enc, const uint8_t* icc_profile, size_t size) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  return vog::Guarded(enc, [&]() -> VogEncoderStatus {
    if (!enc->basic_info_set || enc->colour_encoding_set)
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    // An empty profile counts as bad data, not as misuse of the call, and is tested before the
    // null pointer, so null with size 0 also ends here.
    if (size == 0) return RecordError(enc, VOG_ENCODER_ERROR_BAD_INPUT);
    if (icc_profile == nullptr) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    vog::ColourEncoding& c = enc->metadata.image_metadata.colour_encoding;
    // Copies the bytes, so the caller may free the buffer once the call returns.
    std::vector<uint8_t> icc(icc_profile, icc_profile + size);
    // Without a colour management system the profile is kept as bytes and is not marked as CMYK.
    // With one, the colour fields are read from the profile, and a profile it cannot parse is
    // refused.
    if (!enc->cms_set) {
      if (!c.SetIccProfileUnparsed(std::move(icc)).ok())
        return RecordError(enc, VOG_ENCODER_ERROR_BAD_INPUT);
      c.cmyk = false;
    } else {
      const vog::Status parsed = c.SetFieldsFromIcc(icc, &enc->cms_interface);
      c.want_icc = parsed.ok();
      if (!parsed.ok()) return RecordError(enc, VOG_ENCODER_ERROR_BAD_INPUT);
    }
    if (!vog::ChannelsMatch(*enc)) return RecordError(enc, VOG_ENCODER_ERROR_BAD_INPUT);
    enc->colour_encoding_set = true;
    if (!enc->intensity_target_set) vog::StoreDefaultIntensityTarget(enc);
    // Concerns only images that are converted to XYB, and needs the colour management system to do
    // the work.
    if (!enc->basic_info.uses_stored_profile && enc->cms_set) {
      vog::CheckIccSynthesizable(&c, &enc->cms_interface);
    }
    return VOG_ENCODER_SUCCESS;
  });
}

VogEncoderStatus VogEncoderUseContainer(VogEncoder* enc, VogBool use_container) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  // Once the headers are out this choice can no longer be changed; the same holds for the other
  // switches that test wrote_headers.
  if (enc->wrote_headers) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  enc->use_container = use_container != 0;
  return VOG_ENCODER_SUCCESS;
}

VogEncoderStatus VogEncoderStoreJPEGMetadata(VogEncoder* enc, VogBool store_jpeg_metadata) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (enc->wrote_headers) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  enc->store_jpeg_metadata = store_jpeg_metadata != 0;
  return VOG_ENCODER_SUCCESS;
}

VogEncoderStatus VogEncoderUseBoxes(VogEncoder* enc) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (enc->wrote_headers) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  // VogEncoderAddBox refuses every box until this has been called.
  enc->use_boxes = true;
  return VOG_ENCODER_SUCCESS;
}

VogEncoderStatus VogEncoderSetCodestreamLevel(VogEncoder* enc, int level) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  if (level != -1 && level != 5 && level != 10)
    return RecordError(enc, VOG_ENCODER_ERROR_NOT_SUPPORTED);
  if (enc->wrote_headers) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  // Each frame takes a copy of the level when EnqueueFrame queues it, so a later change does not
  // reach frames already queued on that path.
  enc->codestream_level = level;
  return VOG_ENCODER_SUCCESS;
}

int VogEncoderGetRequiredCodestreamLevel(const VogEncoder* enc) {
  // Same value as for an image that fits no level, so the caller cannot tell the two apart from
  // the result.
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
