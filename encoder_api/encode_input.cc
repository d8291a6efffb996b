// SPDX-License-Identifier: BSD-3-Clause
// The exported encoder functions of the input queue: frames from pixel
// buffers, extra-channel buffers, metadata boxes, closing and flushing.
#include <vog/encode.h>

#include <string.h>

#include <utility>

#include "core/colour_encoding.h"
#include "encoder_api/encoder.h"
#include "encoder_api/fast_lossless_route.h"
#include "encoder_api/frame_options.h"
#include "encoder_api/frame_pixels.h"
#include "encoder_api/pixel_input.h"
#include "encoder_api/queued_input_processing.h"

namespace vog {

// Gives the size the caller's pixel buffers must have for a frame with these settings: the image
// size, replaced by the crop if there is one, then reduced if the input comes already downsampled.
// The outputs are written only on success.
Status GetFrameDimensions(const VogEncoderFrameSettings& settings, uint64_t* xsize,
                          uint64_t* ysize) {
  const VogEncoder& enc = *settings.encoder;
  uint64_t x = enc.metadata.xsize(), y = enc.metadata.ysize();
  const VogLayerInfo& layer = settings.values.header.layer_info;
  if (layer.have_crop) {
    x = layer.xsize;
    y = layer.ysize;
  }
  if (settings.values.params.already_downsampled) {
    const int32_t factor = settings.values.params.resampling;
    if (factor > 1) {
      // Rounds up so that a partial block at the edge still gets a sample: a width of 1001 at
      // factor 2 gives 501.
      x = (x + factor - 1) / factor;
      y = (y + factor - 1) / factor;
    }
  }
  // Reached when the image size has not been set yet or the crop has no area.
  if (x == 0 || y == 0) return VOG_FAILURE("empty frame");
  *xsize = x;
  *ysize = y;
  return STATUS_OK;
}

namespace {

// A source of the frame's size with a colour slot and one slot per extra
// channel, none bound yet.
PixelBufferSource EmptyFrameSource(const VogEncoder& enc, uint64_t xsize, uint64_t ysize) {
  PixelBufferSource source;
  source.xsize = xsize;
  source.ysize = ysize;
  // Slot 0 is the colour buffer and slot e + 1 belongs to extra channel e. The code below relies
  // on this offset throughout.
  const size_t slots = 1 + NumExtraChannels(enc);
  source.channels.reserve(slots);
  // Each slot is built with the encoder's memory manager.
  for (size_t i = 0; i < slots; ++i) source.channels.emplace_back(&enc.memory_manager);
  return source;
}

// Whether the image has an alpha channel that carries samples.
bool ImageHasAlpha(const ImageMetadata& m) {
  const ExtraChannelInfo* alpha = m.Find(ExtraChannelType::kAlpha);
  // An alpha channel described with 0 bits counts as absent.
  return alpha != nullptr && alpha->bit_depth.bits_per_sample != 0;
}

// Whether samples of `type` can be read under `depth` for a channel coded
// at `coded_bits`: a buffer the encoder would refuse to read is refused by
// the call that hands it over, not later by VogEncoderProcessOutput.
bool SamplesReadable(const VogBitDepth& depth, VogDataType type, uint32_t coded_bits) {
  return CheckSampleBits(type, InputBits(depth, type, coded_bits)).ok();
}

// The same for every buffer of a frame bound so far: the colour one with
// its interleaved alpha (the image's first alpha channel), and the
// extra-channel buffers a chunked source handed over when it was read.
bool FrameSamplesReadable(const VogBitDepth& depth, const ImageMetadata& m,
                          const VogPixelFormat& colour, const PixelBufferSource& source) {
  if (!SamplesReadable(depth, colour.data_type, m.bit_depth.bits_per_sample)) return false;
  const ExtraChannelInfo* alpha = m.Find(ExtraChannelType::kAlpha);
  // Two or four channels mean that alpha is interleaved with the colour. It shares the data type
  // of the buffer but is coded at its own depth, so it needs a check of its own.
  if ((colour.num_channels == 2 || colour.num_channels == 4) && alpha != nullptr &&
      !SamplesReadable(depth, colour.data_type, alpha->bit_depth.bits_per_sample)) {
    return false;
  }
  // Stops at the shorter of the two lists, allowing for the colour slot in front.
  for (size_t e = 0; e < m.extra_channel_info.size() && e + 1 < source.channels.size(); ++e) {
    const ChannelBuffer& slot = source.channels[e + 1];
    // Slots that are not bound are skipped, since VogEncoderSetExtraChannelBuffer checks its
    // buffer itself when it arrives.
    if (slot.set && !SamplesReadable(depth, slot.format.data_type,
                                     m.extra_channel_info[e].bit_depth.bits_per_sample)) {
      return false;
    }
  }
  return true;
}

void Enqueue(VogEncoder* enc, QueuedInput&& input) {
  enc->input_queue.push_back(std::move(input));
}

// Queues a frame whose colour buffer is bound to `source`, or whose pixels
// come from the caller's callbacks (read now unless `streaming`).
VogEncoderStatus QueueFrame(const VogEncoderFrameSettings& settings, bool streaming,
                            PixelBufferSource&& source) {
  // The checks come first and nothing is queued until they have passed. After them the frame takes
  // one of two routes: prepared at once for the fast lossless encoder, or stored as a QueuedFrame
  // with its own copy of the settings.
  VogEncoder* enc = settings.encoder;
  const VogPixelFormat format = source.use_callbacks ? ChunkedColourFormat(source.callbacks)
                                                     : source.channels[0].format;
  if (!ValidatePixelFormat(format).ok() || !enc->basic_info_set || enc->frames_closed) {
    return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  }
  const ImageMetadata& m = enc->metadata.image_metadata;
  const uint32_t colour_channels = enc->basic_info.num_color_channels;
  // One or two channels are grey without or with alpha, three or four are colour without or with
  // alpha. The buffer must match the colour channel count of the basic info; no conversion is made
  // between the two.
  if ((format.num_channels <= 2 && colour_channels != 1) ||
      (format.num_channels >= 3 && colour_channels != 3)) {
    return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  }
  // Both options need the samples coded in their own colour space, so the basic info must have
  // been set with uses_stored_profile.
  if ((settings.values.lossless || settings.values.params.perceptual_tools_off) &&
      m.xyb_encoded) {
    return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  }
  // A lossless frame that would decode to other samples loses data: the
  // options that cause it are refused here (and by their setters once the
  // settings are lossless), not silently applied or ignored.
  if (settings.values.lossless) {
    if (const char* conflict = LosslessConflict(settings.values.params)) {
      DiagnoseLosslessConflict(conflict);
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    }
  }
  const bool interleaved_alpha = format.num_channels == 2 || format.num_channels == 4;
  // Interleaved alpha needs an extra channel to go into, so the basic info must have announced at
  // least one.
  if (interleaved_alpha && m.extra_channel_info.empty()) {
    return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  }
  // Decided before any pixels are fetched, because the fast route takes the source as it stands
  // and the fetch below must be skipped for it.
  const bool fast = IsFastLosslessEligible(settings.values, m, format, ImageHasAlpha(m));
  // Runs before the sample check below, since reading a chunked source is what binds its
  // extra-channel buffers. A streaming frame is not read yet, so only its colour format can be
  // checked here.
  if (!fast && !streaming && !FetchChunkedFrame(&source, enc->runner.get()).ok()) {
    return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  }
  if (!FrameSamplesReadable(settings.values.bit_depth, m, format, source)) {
    return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
  }
  // Fast frames take the default colour space too: without it a grey frame
  // would be announced as colour.
  if (!enc->colour_encoding_set) {
    const bool grey = format.num_channels <= 2;
    // With no colour encoding set, the data type decides: float samples are taken as linear,
    // integer samples as sRGB. A grey buffer gets the grey variant.
    const bool linear = format.data_type == VOG_DATA_TYPE_FLOAT32 ||
                        format.data_type == VOG_DATA_TYPE_FLOAT16;
    enc->metadata.image_metadata.colour_encoding =
        linear ? LinearColourEncodings(grey) : SrgbColourEncodings(grey);
  }
  if (fast) {
    if (!QueueFastLosslessFrame(enc, format, source, streaming).ok()) {
      return RecordError(enc, VOG_ENCODER_ERROR_GENERIC);
    }
    return VOG_ENCODER_SUCCESS;
  }
  auto frame = NewWithMemoryManager<QueuedFrame>(&enc->memory_manager);
  if (frame == nullptr) return RecordError(enc, VOG_ENCODER_ERROR_GENERIC);
  // The settings are copied, so the caller may change them for the next frame without affecting
  // this one.
  frame->values = settings.values;
  // From here on source has been moved from, and the channels must be read through frame->source.
  frame->source = std::move(source);
  const size_t num_extra = m.extra_channel_info.size();
  // One flag per extra channel says whether its samples have been provided. They start at 0 and
  // are raised here for bound slots and interleaved alpha, later by
  // VogEncoderSetExtraChannelBuffer.
  frame->ec_supplied.assign(num_extra, 0);
  for (size_t e = 0; e < num_extra; ++e) {
    if (e + 1 < frame->source.channels.size() && frame->source.channels[e + 1].set) {
      frame->ec_supplied[e] = 1;
    }
  }
  // The interleaved alpha fills the first alpha channel, wherever it stands. If a four-channel
  // buffer is added and the extra channels are depth, then alpha, flag 1 is raised and flag 0
  // stays as it was.
  if (interleaved_alpha) {
    for (size_t e = 0; e < num_extra; ++e) {
      if (m.extra_channel_info[e].type == ExtraChannelType::kAlpha) {
        frame->ec_supplied[e] = 1;
        break;
      }
    }
  }
  EnqueueFrame(enc, std::move(frame));
  return VOG_ENCODER_SUCCESS;
}

// Box types the container itself uses; a caller box of one of them would
// make the file unreadable.
bool IsReservedBoxType(const char type[4]) {
  static const char* const kReserved[] = {"JXL ", "ftyp", "jxlc", "jxlp", "jxll", "jxli"};
  for (const char* reserved : kReserved) {
    // Compares exactly four bytes, because a box type carries no terminator; the match is case
    // sensitive.
    if (memcmp(type, reserved, 4) == 0) return true;
  }
  return false;
}

}  // namespace

// Last step for a QueuedFrame: settles the parameters that depend on the encoder or on lossless
// mode, then takes ownership and appends it to the queue.
void EnqueueFrame(VogEncoder* enc, MemoryManagerPtr<QueuedFrame> frame) {
  CompressionParams& params = frame->values.params;
  // Taken over now, so the frame is coded for the level that was chosen when it was queued.
  params.level = enc->codestream_level;
  // Lossless overrides whatever distances the settings hold, for the colour as well as for each
  // extra channel, and forces modular coding.
  if (frame->values.lossless) {
    params.modular = true;
    params.distance = 0;
    for (float& d : params.ec_distances) d = 0;
    params.colour_transform = 1;
  }
  // A queue entry holds either a frame or a box. The box pointer stays null here, which tells the
  // two apart.
  QueuedInput input;
  input.frame = std::move(frame);
  Enqueue(enc, std::move(input));
  ++enc->num_queued_frames;
  enc->frame_queued = true;
}

}  // namespace vog

using vog::RecordError;

VogEncoderStatus VogEncoderAddImageFrame(const VogEncoderFrameSettings* frame_settings,
                                         const VogPixelFormat* pixel_format, const void* buffer,
                                         size_t size) {
  // Without settings there is no encoder to record an error in, so the plain error code is all
  // that can be returned.
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  VogEncoder* enc = frame_settings->encoder;
  return vog::Guarded(enc, [&]() -> VogEncoderStatus {
    if (pixel_format == nullptr) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    uint64_t xsize, ysize;
    if (!vog::GetFrameDimensions(*frame_settings, &xsize, &ysize).ok()) {
      return RecordError(enc, VOG_ENCODER_ERROR_GENERIC);
    }
    // Tested here as well as in QueueFrame, so that no source is built for a frame that could not
    // be accepted anyway.
    if (!enc->basic_info_set || enc->frames_closed) {
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    }
    vog::PixelBufferSource source = vog::EmptyFrameSource(*enc, xsize, ysize);
    // Borrowed: the fast lossless encoder reads it in place, the general path
    // copies it before this call returns.
    const vog::Status bound = vog::BorrowChannelBuffer(*pixel_format, buffer, size, xsize, ysize,
                                                       &source.channels[0]);
    // Refuses a buffer that cannot be bound for a frame of this size and format.
    if (!bound.ok()) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    return vog::QueueFrame(*frame_settings, false, std::move(source));
  });
}

// Adds a frame whose pixels come from callbacks. With external output the frame is queued unread
// and then processed at once; otherwise QueueFrame reads it before queueing it, unless it goes to
// the fast encoder.
VogEncoderStatus VogEncoderAddChunkedFrame(const VogEncoderFrameSettings* frame_settings,
                                           VogBool is_last_frame,
                                           VogChunkedFrameInputSource chunked) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  VogEncoder* enc = frame_settings->encoder;
  return vog::Guarded(enc, [&]() -> VogEncoderStatus {
    uint64_t xsize, ysize;
    if (!vog::GetFrameDimensions(*frame_settings, &xsize, &ysize).ok()) {
      return RecordError(enc, VOG_ENCODER_ERROR_GENERIC);
    }
    // Pixels cannot be obtained or handed back without these two callbacks, so both are required.
    if (chunked.colour_data == nullptr || chunked.release_buffer == nullptr) {
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    }
    vog::PixelBufferSource source = vog::EmptyFrameSource(*enc, xsize, ysize);
    source.use_callbacks = true;
    source.callbacks = chunked;
    const bool streaming = enc->output.external();
    const VogEncoderStatus queued = vog::QueueFrame(*frame_settings, streaming, std::move(source));
    if (queued != VOG_ENCODER_SUCCESS) return queued;
    // QueueFrame has just succeeded, so the last entry is the one it added. The pointer is null
    // when the frame went to the fast lossless encoder.
    vog::QueuedFrame* frame = enc->input_queue.back().frame.get();
    // The caller cannot add buffers to a chunked frame separately, so every extra channel is
    // marked as provided by the source.
    if (frame != nullptr) frame->ec_supplied.assign(frame->ec_supplied.size(), 1);
    if (is_last_frame) {
      // The last frame closes the boxes too, so any box must be added before this call.
      enc->frames_closed = true;
      enc->boxes_closed = true;
    }
    // Flushing empties the whole queue, including entries queued earlier, so a streamed frame has
    // been processed when the call returns successfully.
    return streaming ? VogEncoderFlushInput(enc) : VOG_ENCODER_SUCCESS;
  });
}

VogEncoderStatus VogEncoderSetExtraChannelBuffer(const VogEncoderFrameSettings* frame_settings,
                                                 const VogPixelFormat* pixel_format,
                                                 const void* buffer, size_t size,
                                                 uint32_t index) {
  if (frame_settings == nullptr) return VOG_ENCODER_ERROR;
  VogEncoder* enc = frame_settings->encoder;
  return vog::Guarded(enc, [&]() -> VogEncoderStatus {
    // The colour encoding must have been set by an explicit call: the default that QueueFrame
    // fills in does not raise colour_encoding_set. Frames must still be open, so close them only
    // after the last buffer.
    if (pixel_format == nullptr || index >= vog::NumExtraChannels(*enc) ||
        !enc->basic_info_set || !enc->colour_encoding_set || enc->input_queue.empty() ||
        enc->frames_closed) {
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    }
    // The buffer goes to the newest entry, so this must follow its frame before another frame or a
    // box is queued.
    vog::QueuedFrame* frame = enc->input_queue.back().frame.get();
    // A box or a frame prepared for the fast lossless encoder takes no
    // extra-channel buffer.
    if (frame == nullptr) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    vog::PixelBufferSource& source = frame->source;
    // The slot is index + 1 because slot 0 holds the colour. The sample type is checked against
    // the settings stored with the frame, not those now in frame_settings.
    if (index + 1 >= source.channels.size() ||
        !vog::SamplesReadable(
            frame->values.bit_depth, pixel_format->data_type,
            enc->metadata.image_metadata.extra_channel_info[index].bit_depth.bits_per_sample)) {
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    }
    const vog::Status bound =
        vog::SetChannelBuffer(*pixel_format, buffer, size, source.xsize, source.ysize, true,
                              &source.channels[index + 1]);
    if (!bound.ok()) return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    frame->ec_supplied[index] = 1;
    return VOG_ENCODER_SUCCESS;
  });
}

// Queues a metadata box behind whatever was added before, so boxes and frames share one order.
// VogEncoderUseBoxes must have been called and the boxes must not be closed yet.
VogEncoderStatus VogEncoderAddBox(VogEncoder* enc, const char type[4], const uint8_t* contents,
                                  size_t size, VogBool compress_box) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  return vog::Guarded(enc, [&]() -> VogEncoderStatus {
    if (type == nullptr || (contents == nullptr && size > 0) || !enc->use_boxes ||
        enc->boxes_closed || vog::IsReservedBoxType(type)) {
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    }
    // The first test compares only three bytes, so it covers every type that begins with jxl,
    // including ones not in the reserved list. Boxes of these types may still be added
    // uncompressed unless they are reserved.
    if (compress_box && (memcmp(type, "jxl", 3) == 0 || memcmp(type, "jbrd", 4) == 0 ||
                         memcmp(type, "brob", 4) == 0)) {
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    }
    auto box = vog::NewWithMemoryManager<vog::QueuedBox>(&enc->memory_manager);
    if (box == nullptr) return RecordError(enc, VOG_ENCODER_ERROR_GENERIC);
    memcpy(box->type, type, 4);
    // The contents are copied, so the caller may free them after the call. An empty box is allowed
    // and may come with a null pointer.
    if (size > 0) box->contents.assign(contents, contents + size);
    box->compress = compress_box != 0;
    vog::QueuedInput input;
    input.box = std::move(box);
    enc->input_queue.push_back(std::move(input));
    ++enc->num_queued_boxes;
    return VOG_ENCODER_SUCCESS;
  });
}

void VogEncoderCloseFrames(VogEncoder* enc) {
  // Closing frames makes QueueFrame and VogEncoderSetExtraChannelBuffer refuse further calls;
  // entries already queued are untouched.
  if (enc != nullptr) enc->frames_closed = true;
}

void VogEncoderCloseBoxes(VogEncoder* enc) {
  if (enc != nullptr) enc->boxes_closed = true;
}

void VogEncoderCloseInput(VogEncoder* enc) {
  VogEncoderCloseFrames(enc);
  VogEncoderCloseBoxes(enc);
}

// Processes everything queued so far without closing the input, so more frames and boxes may
// follow. It works only with external output, and is refused if the frames were closed without any
// having been added.
VogEncoderStatus VogEncoderFlushInput(VogEncoder* enc) {
  if (enc == nullptr) return VOG_ENCODER_ERROR;
  return vog::Guarded(enc, [&]() -> VogEncoderStatus {
    if (!enc->output.external() || vog::FramesClosedWithoutAny(*enc)) {
      return RecordError(enc, VOG_ENCODER_ERROR_API_USAGE);
    }
    // The loop ends only because ProcessQueuedInput takes entries off the queue. At the first
    // failure it stops and leaves the rest unprocessed.
    while (!enc->input_queue.empty()) {
      if (!vog::ProcessQueuedInput(enc).ok()) return VOG_ENCODER_ERROR;
    }
    return VOG_ENCODER_SUCCESS;
  });
}
