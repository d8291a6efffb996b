// SPDX-License-Identifier: BSD-3-Clause
// Queries of what the decoder has learned: image information, extra
// channels and the current box.
#include <string.h>

#include <string>

#include <vog/decode.h>

#include "decoder_api/decoder.h"

// Copies what the box walk and the frame driver have learned into memory the caller owns, without
// advancing the decoder. The box getters need a box event to have been given and fail otherwise.
// The image getters answer VOG_DECODER_WANTS_INPUT until the image information is read, so a
// caller can feed more input and ask again. The caller's settings shape the basic information too:
// keeping the orientation stops the swap of width and height, and a positive desired intensity
// target replaces the stored one.
VogDecoderStatus VogDecoderGetBoxType(VogDecoder* dec, VogBoxType type, VogBool decompressed) {
  if (dec == nullptr || !dec->walk.box_event_given() || type == nullptr) return VOG_DECODER_FAILED;
  // Exactly four bytes are written with no terminating zero, so the result is not a C string.
  memcpy(type, decompressed ? dec->walk.box().decoded_type : dec->walk.box().type, 4);
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderGetBoxSizeRaw(const VogDecoder* dec, uint64_t* size) {
  if (dec == nullptr || !dec->walk.box_event_given()) return VOG_DECODER_FAILED;
  // A null `size` is accepted, which turns the call into a plain check that a box event has been
  // given.
  if (size != nullptr) *size = dec->walk.box().size;
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderGetBoxSizeContents(const VogDecoder* dec, uint64_t* size) {
  if (dec == nullptr || !dec->walk.box_event_given()) return VOG_DECODER_FAILED;
  if (size != nullptr) *size = dec->walk.box().contents_size;
  return VOG_DECODER_OK;
}

size_t VogDecoderGetIntendedDownsamplingRatio(VogDecoder* dec) {
  // The return type has no room for a status, so a null decoder shows as 0; don't divide by the
  // result unchecked.
  return dec == nullptr ? 0 : dec->driver.downsampling_ratio();
}

namespace {

void SwapIfTransposed(const VogDecoder* dec, uint32_t* xsize, uint32_t* ysize) {
  // Orientations 5 to 8 exchange rows and columns: with orientation 6, a stored 300 by 200 image
  // is reported as 200 by 300.
  if (dec->driver.metadata().image_metadata.orientation >= 5 && !dec->settings.keep_orientation) {
    const uint32_t x = *xsize;
    *xsize = *ysize;
    *ysize = x;
  }
}

}  // namespace

VogDecoderStatus VogDecoderGetBasicInfo(const VogDecoder* dec, VogBasicInfo* info) {
  if (dec == nullptr) return VOG_DECODER_FAILED;
  if (!dec->driver.image_info_read()) return VOG_DECODER_WANTS_INPUT;
  // A null `info` only asks whether the information is there, so this check has to follow the one
  // for missing input.
  if (info == nullptr) return VOG_DECODER_OK;
  // The alpha, preview and animation fields are filled only when the image has them; this zeroing
  // is what makes them read as 0 otherwise.
  memset(info, 0, sizeof(*info));
  const vog::CodestreamMetadata& metadata = dec->driver.metadata();
  const vog::ImageMetadata& meta = metadata.image_metadata;
  info->have_container = dec->walk.container() ? VOG_TRUE : VOG_FALSE;
  info->xsize = metadata.xsize();
  info->ysize = metadata.ysize();
  SwapIfTransposed(dec, &info->xsize, &info->ysize);
  info->bits_per_sample = meta.bit_depth.bits_per_sample;
  info->exponent_bits_per_sample = meta.bit_depth.exponent_bits_per_sample;
  info->intensity_target = dec->settings.desired_intensity_target > 0
                              ? dec->settings.desired_intensity_target
                                                             : meta.tone_mapping.intensity_target;
  info->min_nits = meta.tone_mapping.min_nits;
  info->relative_to_max_display = meta.tone_mapping.relative_to_max_display;
  info->linear_below = meta.tone_mapping.linear_below;
  info->uses_stored_profile = !meta.xyb_encoded;
  info->have_preview = meta.have_preview;
  info->have_animation = meta.have_animation;
  // Unless the orientation is kept, 1 (upright) is reported, to agree with the size that was
  // already swapped above.
  info->orientation =
      static_cast<VogOrientation>(dec->settings.keep_orientation ? meta.orientation : 1);
  info->num_color_channels = meta.colour_encoding.IsGrey() ? 1 : 3;
  info->num_extra_channels = meta.num_extra_channels;
  const vog::ExtraChannelInfo* alpha = meta.Find(vog::ExtraChannelType::kAlpha);
  if (alpha != nullptr) {
    info->alpha_bits = alpha->bit_depth.bits_per_sample;
    info->alpha_exponent_bits = alpha->bit_depth.exponent_bits_per_sample;
    info->alpha_premultiplied = alpha->alpha_associated;
  }
  if (meta.have_preview) {
    info->preview.xsize = meta.preview_size.XSize();
    info->preview.ysize = meta.preview_size.YSize();
  }
  if (meta.have_animation) {
    info->animation.tps_numerator = meta.animation.tps_numerator;
    info->animation.tps_denominator = meta.animation.tps_denominator;
    info->animation.num_loops = meta.animation.num_loops;
    info->animation.have_timecodes = meta.animation.have_timecodes;
  }
  if (meta.have_intrinsic_size) {
    info->intrinsic_xsize = meta.intrinsic_size.XSize();
    info->intrinsic_ysize = meta.intrinsic_size.YSize();
  } else {
    // Copied after the swap, so the fallback always equals the reported size.
    info->intrinsic_xsize = info->xsize;
    info->intrinsic_ysize = info->ysize;
  }
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderGetExtraChannelInfo(const VogDecoder* dec, size_t index,
                                               VogExtraChannelInfo* info) {
  if (dec == nullptr) return VOG_DECODER_FAILED;
  if (!dec->driver.image_info_read()) return VOG_DECODER_WANTS_INPUT;
  const auto& channels = dec->driver.metadata().image_metadata.extra_channel_info;
  // Unlike in VogDecoderGetBasicInfo, a null `info` is an error here. The index can only be judged
  // now that the channel list has been read.
  if (info == nullptr || index >= channels.size()) return VOG_DECODER_FAILED;
  const vog::ExtraChannelInfo& channel = channels[index];
  memset(info, 0, sizeof(*info));
  info->type = static_cast<VogExtraChannelType>(channel.type);
  info->bits_per_sample = channel.bit_depth.bits_per_sample;
  // Integer channels report 0, so a nonzero value tells the caller that the samples are floating
  // point.
  info->exponent_bits_per_sample =
      channel.bit_depth.floating_point_sample ? channel.bit_depth.exponent_bits_per_sample : 0;
  info->dim_shift = channel.dim_shift;
  // The terminator is not counted: VogDecoderGetExtraChannelName needs a buffer of name_length + 1
  // bytes.
  info->name_length = static_cast<uint32_t>(channel.name.size());
  info->alpha_premultiplied = channel.alpha_associated;
  for (int i = 0; i < 4; ++i) info->spot_color[i] = channel.spot_color[i];
  info->cfa_channel = channel.cfa_channel;
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderGetExtraChannelName(const VogDecoder* dec, size_t index, char* name,
                                               size_t size) {
  if (dec == nullptr) return VOG_DECODER_FAILED;
  if (!dec->driver.image_info_read()) return VOG_DECODER_WANTS_INPUT;
  const auto& channels = dec->driver.metadata().image_metadata.extra_channel_info;
  if (index >= channels.size() || name == nullptr) return VOG_DECODER_FAILED;
  const std::string& text = channels[index].name;
  // A name of 5 bytes needs a size of at least 6; with 5 the call fails and leaves the buffer
  // untouched instead of cutting the name short.
  if (size < text.size() + 1) return VOG_DECODER_FAILED;
  memcpy(name, text.data(), text.size());
  name[text.size()] = '\0';
  return VOG_DECODER_OK;
}
