// SPDX-License-Identifier: BSD-3-Clause
// Routing of frames to the fast lossless encoder: which frames it can take,
// and the hook that hands them over.
#include "encoder_api/fast_lossless_route.h"

#include <string.h>

#include <utility>

#include "encoder_api/encoder.h"
#include "encoder_api/queued_input.h"
#include "encoder_api/user_runner.h"

namespace vog {

// Each check refuses a frame on its own, so passing them all means the samples can be read from
// the buffer as they are, with no scaling or conversion.
bool IsFastLosslessEligible(const FrameSettingsValues& values, const ImageMetadata& metadata,
                            const VogPixelFormat& format, bool has_alpha) {
  if (!values.lossless || values.frame_index || values.header.layer_info.have_crop ||
      metadata.have_animation) {
    return false;
  }
  // Tier 9 is effort 1: the tiers run against the effort numbers.
  if (values.params.speed_tier != 9) return false;
  const uint32_t bits = metadata.bit_depth.bits_per_sample;
  switch (values.bit_depth.type) {
    case VOG_BIT_DEPTH_FROM_PIXEL_FORMAT:
      // A depth taken from the buffer type has samples spanning the whole type. A 10-bit image in
      // a u16 buffer would need rescaling, and 10 % 8 = 2 refuses it; 8 and 16 pass.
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
  // Refuses a mismatch in either direction: a four-channel buffer when `has_alpha` is false, and a
  // three-channel one when it is true.
  return interleaved_alpha == has_alpha;
}

namespace {

// The fast lossless encoder reads a queued colour buffer through the same
// callbacks as a caller's chunked source.
VogChunkedFrameInputSource BufferCallbacks(const ChannelBuffer* colour) {
  VogChunkedFrameInputSource input{};
  // The cast only fits the `void*` field; the callbacks below read the buffer as const. The source
  // borrows `colour`, which has to outlive its use.
  input.opaque = const_cast<ChannelBuffer*>(colour);
  input.colour_pixel_format = [](void* opaque, VogPixelFormat* format) {
    *format = static_cast<const ChannelBuffer*>(opaque)->format;
  };
  input.colour_data = [](void* opaque, size_t x, size_t y, size_t /*width*/, size_t /*height*/,
                         size_t* row_offset) -> const void* {
    const ChannelBuffer& buffer = *static_cast<const ChannelBuffer*>(opaque);
    // Two bytes for anything but u8 holds because the eligible types are u8, u16 and f16.
    const size_t bytes_per_sample = buffer.format.data_type == VOG_DATA_TYPE_UINT8 ? 1 : 2;
    *row_offset = buffer.row_stride;
    // For RGB in u16 with a stride of 3000, x = 256 and y = 1 give 3000 + 256 * 3 * 2 = 4536 bytes
    // from the start.
    return buffer.data() + y * buffer.row_stride +
           x * buffer.format.num_channels * bytes_per_sample;
  };
  input.release_buffer = [](void* /*opaque*/, const void* /*buffer*/) {};
  return input;
}

bool HostIsBigEndian() {
  const uint16_t one = 1;
  uint8_t first;
  memcpy(&first, &one, 1);
  // The value 1 is stored with its zero byte first on a big-endian host.
  return first == 0;
}

}  // namespace

bool FastLosslessBigEndian(const VogPixelFormat& format) {
  return format.endianness == VOG_ENDIAN_BIG ||
         (format.endianness == VOG_ENDIAN_NATIVE && HostIsBigEndian());
}

Status QueueFastLosslessFrame(VogEncoderStruct* enc, const VogPixelFormat& format,
                              const PixelBufferSource& source, bool streaming) {
  const bool in_memory = !source.use_callbacks;
  if (in_memory && (source.channels.empty() || !source.channels[0].set)) {
    return VOG_FAILURE("frame without a colour buffer");
  }
  const VogChunkedFrameInputSource input =
      in_memory ? BufferCallbacks(&source.channels[0]) : source.callbacks;
  const ImageMetadata& m = enc->metadata.image_metadata;
  // The queue always asks for the sampled statistics of effort 2.
  VOG_ASSIGN_OR_RETURN(FastLosslessFrameState * prepared,
                       FastLosslessPrepareFrame(&enc->memory_manager, input, source.xsize,
                                                source.ysize, format.num_channels,
                                                m.bit_depth.bits_per_sample,
                                                FastLosslessBigEndian(format), 2, in_memory));
  // Ownership is taken at once, so that the error returns below also free the prepared state.
  FastLosslessFramePtr state(prepared);
  if (!streaming) {
    UserRunnerAdapter adapter;
    adapter.runner = enc->runner.get();
    VOG_RETURN_IF_ERROR(
        FastLosslessProcessFrame(state.get(), false, &adapter, RunOnUserRunner, nullptr));
    // The adapter reports a failed runner through this flag, apart from the returned status, so
    // both have to be checked before the groups count as encoded.
    if (adapter.failed.load(std::memory_order_acquire) != 0) {
      return VOG_FAILURE("the runner failed encoding the groups");
    }
    // Everything is encoded: the pixels are not read again, and the source
    // the callbacks point into goes away with the caller's call.
    state->input = VogChunkedFrameInputSource{};
  }
  // The queue and its counters change only after everything that can fail has succeeded, so a
  // refused frame leaves no trace in the encoder.
  QueuedInput queued;
  queued.fast_frame = std::move(state);
  enc->input_queue.push_back(std::move(queued));
  ++enc->num_queued_frames;
  enc->frame_queued = true;
  return STATUS_OK;
}

}  // namespace vog
