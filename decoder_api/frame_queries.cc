// SPDX-License-Identifier: BSD-3-Clause
// Frame queries and frame control: the current frame's header, name and
// blending, skipping frames, and flushing what is decoded.
#include <string.h>

#include <vog/decode.h>

#include "core/frame_grid.h"
#include "decoder_api/decoder.h"

namespace vog {

namespace {

// Answers queries about the current frame from the header the driver holds, and passes skip and
// flush requests on to the driver. The getters share this check: without a parsed header and an
// active frame stage they fail instead of reporting old values. A getter that succeeds zeroes its
// output struct before filling it, so a field that does not apply reads as zero. Skipping several
// frames and flushing catch exceptions, so that none thrown there reaches the caller.
bool FrameCurrent(const VogDecoder* dec) {
  return dec->driver.have_frame_header() && dec->driver.frame_stage() != FRAME_NONE;
}

// Writes four fields and leaves the rest of the struct alone, so both callers zero it beforehand.
void FillBlendInfo(const BlendingInfo& blending, VogBlendInfo* info) {
  info->blend_mode = static_cast<uint32_t>(blending.mode);
  info->source = blending.source;
  info->alpha = blending.alpha_channel;
  info->clamp = blending.clamp ? VOG_TRUE : VOG_FALSE;
}

}  // namespace

}  // namespace vog


VogDecoderStatus VogDecoderGetFrameHeader(const VogDecoder* dec, VogFrameHeader* header) {
  if (dec == nullptr || header == nullptr || !vog::FrameCurrent(dec)) return VOG_DECODER_FAILED;
  const vog::FrameHeader& frame = dec->driver.frame_header();
  const vog::ImageMetadata& image = dec->driver.metadata().image_metadata;
  // Duration without animation, the timecode without timecodes, and the crop and blending under
  // coalescing all rely on this zeroing.
  memset(header, 0, sizeof(*header));
  if (image.have_animation) {
    header->duration = frame.animation_frame.duration;
    if (image.animation.have_timecodes) header->timecode = frame.animation_frame.timecode;
  }
  // The length leaves out the terminator: a name of 4 bytes needs a buffer of 5 in
  // VogDecoderGetFrameName.
  header->name_length = static_cast<uint32_t>(frame.name.size());
  header->is_last = frame.is_last ? VOG_TRUE : VOG_FALSE;
  uint64_t xsize = 0;
  uint64_t ysize = 0;
  // The size comes back with its sides already exchanged for orientations 5 to 8, unless the
  // orientation is kept; the crop code below depends on that.
  dec->driver.OutputSize(false, dec->settings, &xsize, &ysize);
  header->layer_info.xsize = static_cast<uint32_t>(xsize);
  header->layer_info.ysize = static_cast<uint32_t>(ysize);
  if (dec->settings.coalescing) return VOG_DECODER_OK;
  VogLayerInfo& layer = header->layer_info;
  if (frame.custom_size_or_origin) {
    layer.have_crop = VOG_TRUE;
    int64_t x0 = frame.x0;
    int64_t y0 = frame.y0;
    const uint32_t orientation = image.orientation;
    if (!dec->settings.keep_orientation) {
      // The origin in the image as the caller sees it, orientation undone.
      int64_t width = dec->driver.metadata().xsize();
      int64_t height = dec->driver.metadata().ysize();
      // Orientations 5 to 8 exchange the axes. Only the origin and the image size are exchanged
      // here, because xsize and ysize already are.
      if (orientation >= 5) {
        const int64_t t = x0;
        x0 = y0;
        y0 = t;
        const int64_t w = width;
        width = height;
        height = w;
      }
      // Orientations 2, 3, 6 and 7 mirror x; 3, 4, 7 and 8 mirror y. With orientation 6, a 300×200
      // image and a 50×40 frame at (10, 20), the exchange gives origin (20, 10), width 200 and
      // xsize 40, so x0 becomes 200 - 40 - 20 = 140 and y0 stays 10. Signed arithmetic keeps an
      // origin left of or above the image negative.
      if ((orientation & 2) != 0) x0 = width - static_cast<int64_t>(xsize) - x0;
      if (((orientation - 1) & 2) != 0) y0 = height - static_cast<int64_t>(ysize) - y0;
    }
    layer.crop_x0 = static_cast<int32_t>(x0);
    layer.crop_y0 = static_cast<int32_t>(y0);
  }
  vog::FillBlendInfo(frame.blending_info, &layer.blend_info);
  layer.save_as_reference = frame.save_as_reference;
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderGetFrameName(const VogDecoder* dec, char* name, size_t size) {
  if (dec == nullptr || name == nullptr || !vog::FrameCurrent(dec)) return VOG_DECODER_FAILED;
  const std::string& text = dec->driver.frame_header().name;
  // A short buffer is refused before anything is written, so a name is never truncated.
  if (size < text.size() + 1) return VOG_DECODER_FAILED;
  memcpy(name, text.data(), text.size());
  name[text.size()] = '\0';
  return VOG_DECODER_OK;
}

VogDecoderStatus VogDecoderGetExtraChannelBlendInfo(const VogDecoder* dec, size_t index,
                                                    VogBlendInfo* blend_info) {
  if (dec == nullptr || blend_info == nullptr || !vog::FrameCurrent(dec)) {
    return VOG_DECODER_FAILED;
  }
  const vog::FrameHeader& frame = dec->driver.frame_header();
  // The index must be within both the image's channel count and the list this frame carries, since
  // the list is what gets indexed.
  if (index >= dec->driver.metadata().image_metadata.num_extra_channels ||
      index >= frame.extra_channel_blending_info.size()) {
    return VOG_DECODER_FAILED;
  }
  memset(blend_info, 0, sizeof(*blend_info));
  vog::FillBlendInfo(frame.extra_channel_blending_info[index], blend_info);
  return VOG_DECODER_OK;
}

void VogDecoderSkipFrames(VogDecoder* dec, size_t amount) {
  if (dec == nullptr) return;
  // The dependency walk keeps standard containers.
  try {
    dec->driver.SkipFrames(amount, &dec->frame_index);
  } catch (...) {
    // Without the walk every skipped frame that may be a reference is
    // decoded, which is slower but right.
    dec->frame_index.frames_required.clear();
  }
}

VogDecoderStatus VogDecoderSkipCurrentFrame(VogDecoder* dec) {
  if (dec == nullptr) return VOG_DECODER_FAILED;
  return dec->driver.SkipCurrentFrame(&dec->window, &dec->output).ok() ? VOG_DECODER_OK
                                                                       : VOG_DECODER_FAILED;
}

VogDecoderStatus VogDecoderFlushImage(VogDecoder* dec) {
  if (dec == nullptr) return VOG_DECODER_FAILED;
  try {
    return dec->driver.FlushImage(dec->output).ok() ? VOG_DECODER_OK : VOG_DECODER_FAILED;
  } catch (...) {
    return VOG_DECODER_FAILED;
  }
}
