// SPDX-License-Identifier: BSD-3-Clause
// Drives a decoder through the public interface to the pixels: every status
// and event in order, the frame headers, and the bytes of every preview,
// frame and extra channel, for input given in any spans.
#ifndef TESTING_PIXEL_DECODE_H_
#define TESTING_PIXEL_DECODE_H_

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <vog/decode.h>

#include "testing/container_builder.h"

namespace vog {
namespace testing {

struct PixelDecodeOptions {
  int events = VOG_EVENT_IMAGE_INFO | VOG_EVENT_COLOUR_INFO | VOG_EVENT_FRAME_START |
               VOG_EVENT_IMAGE_READY;
  VogPixelFormat format = {4, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  // Set a buffer for every extra channel in `extra_format`.
  bool extra_buffers = false;
  VogPixelFormat extra_format = {1, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  // Deliver through the single-threaded callback instead of a buffer.
  bool use_callback = false;
  bool coalescing = true;
  bool keep_orientation = false;
  bool unpremultiply_alpha = false;
  // Set for the image output when its type is not the default (the pixel
  // format's bits).
  VogBitDepth bit_depth = {VOG_BIT_DEPTH_FROM_PIXEL_FORMAT, 0, 0};
  size_t skip_frames = 0;
  VogParallelRunner runner = nullptr;
  void* runner_opaque = nullptr;
  // Spans end at these offsets (ascending), then at the end of the file;
  // with `chunk` > 0, spans of that size instead.
  std::vector<size_t> cuts;
  size_t chunk = 0;
  const VogMemoryManager* memory_manager = nullptr;
  // Installed before the first input when set.
  const VogCmsInterface* cms = nullptr;
  // Set before the first input when above 0.
  float desired_intensity_target = 0.0f;
  // Called while VOG_EVENT_COLOUR_INFO is handled (subscribe to it), where
  // the output colour may be chosen.
  std::function<void(VogDecoder*)> at_colour_info;
};

struct DecodedFrame {
  VogFrameHeader header = {};
  std::string name;
  Bytes pixels;
  std::vector<Bytes> extra_channels;
};

struct PixelDecodeResult {
  // Every status and event except VOG_DECODER_WANTS_INPUT; the last entry
  // is the final status (VOG_DECODER_OK or VOG_DECODER_FAILED).
  std::vector<int> events;
  VogBasicInfo info = {};
  Bytes preview;
  // One per VOG_EVENT_IMAGE_READY.
  std::vector<DecodedFrame> frames;
  // Frame headers of VOG_EVENT_FRAME_START.
  std::vector<VogFrameHeader> started;

  bool operator==(const PixelDecodeResult& o) const {
    if (events != o.events || preview != o.preview || frames.size() != o.frames.size()) {
      return false;
    }
    for (size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].pixels != o.frames[i].pixels ||
          frames[i].extra_channels != o.frames[i].extra_channels ||
          frames[i].name != o.frames[i].name) {
        return false;
      }
    }
    return true;
  }
};

namespace internal {

inline void* CappedAlloc(void*, size_t size) {
  return size > (16u << 20) ? nullptr : malloc(size);
}
inline void CappedFree(void*, void* address) { free(address); }

struct CallbackTarget {
  Bytes* pixels;
  size_t stride;
  size_t pixel_bytes;
};

inline void WriteRun(void* opaque, size_t x, size_t y, size_t num_pixels, const void* pixels) {
  CallbackTarget* target = static_cast<CallbackTarget*>(opaque);
  const size_t offset = y * target->stride + x * target->pixel_bytes;
  const size_t bytes = num_pixels * target->pixel_bytes;
  if (offset + bytes > target->pixels->size()) return;
  std::copy_n(static_cast<const uint8_t*>(pixels), bytes, target->pixels->data() + offset);
}

inline size_t SampleBytes(const VogPixelFormat& format) {
  return format.data_type == VOG_DATA_TYPE_FLOAT32 ? 4 : format.data_type == VOG_DATA_TYPE_UINT8 ? 1 : 2;
}

}  // namespace internal

// The plain heap, refusing blocks above 16 MiB: damaged sizes in decoder
// tests must fail as statuses rather than reach the system allocator.
inline const VogMemoryManager* CappedHeap() {
  static const VogMemoryManager manager = {nullptr, internal::CappedAlloc, internal::CappedFree};
  return &manager;
}

// Decodes `file` with `options`; output buffers are filled with 0x88 first
// so that samples never written show.
inline PixelDecodeResult DecodePixels(const Bytes& file, const PixelDecodeOptions& options) {
  PixelDecodeResult result;
  VogDecoder* dec = VogDecoderCreate(options.memory_manager);
  if (dec == nullptr) {
    result.events.push_back(VOG_DECODER_FAILED);
    return result;
  }
  VogDecoderSubscribeEvents(dec, options.events);
  VogDecoderSetCoalescing(dec, options.coalescing ? VOG_TRUE : VOG_FALSE);
  VogDecoderSetKeepOrientation(dec, options.keep_orientation ? VOG_TRUE : VOG_FALSE);
  if (options.unpremultiply_alpha) VogDecoderSetUnpremultiplyAlpha(dec, VOG_TRUE);
  if (options.runner != nullptr) {
    VogDecoderSetParallelRunner(dec, options.runner, options.runner_opaque);
  }
  if (options.skip_frames != 0) VogDecoderSkipFrames(dec, options.skip_frames);
  if (options.cms != nullptr) VogDecoderSetCms(dec, *options.cms);
  if (options.desired_intensity_target > 0.0f) {
    VogDecoderSetDesiredIntensityTarget(dec, options.desired_intensity_target);
  }
  std::vector<size_t> ends = options.cuts;
  if (options.chunk != 0) {
    ends.clear();
    for (size_t e = options.chunk; e < file.size(); e += options.chunk) ends.push_back(e);
  }
  ends.push_back(file.size());
  size_t next_end = 0;
  size_t given = 0;
  DecodedFrame frame;
  internal::CallbackTarget callback_target = {nullptr, 0, 0};
  // Bounded: every call either consumes input, returns an event or ends.
  for (size_t calls = 0; calls < 100000; ++calls) {
    const VogDecoderStatus status = VogDecoderProcessInput(dec);
    if (status == VOG_DECODER_WANTS_INPUT) {
      if (next_end == ends.size()) {
        result.events.push_back(VOG_DECODER_FAILED);
        break;
      }
      const size_t unconsumed = VogDecoderReleaseInput(dec);
      const size_t end = ends[next_end++];
      VogDecoderSetInput(dec, file.data() + given - unconsumed, end - given + unconsumed);
      given = end;
      if (given == file.size()) VogDecoderCloseInput(dec);
      continue;
    }
    result.events.push_back(status);
    if (status == VOG_DECODER_OK || status == VOG_DECODER_FAILED) break;
    if (status == VOG_EVENT_IMAGE_INFO) {
      VogDecoderGetBasicInfo(dec, &result.info);
    } else if (status == VOG_EVENT_COLOUR_INFO) {
      if (options.at_colour_info) options.at_colour_info(dec);
    } else if (status == VOG_EVENT_FRAME_START) {
      VogFrameHeader header = {};
      VogDecoderGetFrameHeader(dec, &header);
      result.started.push_back(header);
    } else if (status == VOG_DECODER_WANTS_PREVIEW_BUFFER) {
      size_t size = 0;
      if (VogDecoderPreviewOutBufferSize(dec, &options.format, &size) != VOG_DECODER_OK) break;
      result.preview.assign(size, 0x88);
      if (VogDecoderSetPreviewOutBuffer(dec, &options.format, result.preview.data(), size) !=
          VOG_DECODER_OK) {
        break;
      }
    } else if (status == VOG_DECODER_WANTS_IMAGE_BUFFER) {
      frame = DecodedFrame();
      VogDecoderGetFrameHeader(dec, &frame.header);
      frame.name.assign(frame.header.name_length + 1, '\0');
      VogDecoderGetFrameName(dec, &frame.name[0], frame.name.size());
      frame.name.pop_back();
      size_t size = 0;
      if (VogDecoderImageOutBufferSize(dec, &options.format, &size) != VOG_DECODER_OK) break;
      frame.pixels.assign(size, 0x88);
      if (options.use_callback) {
        // Packed rows of the callback's pixels.
        VogPixelFormat packed = options.format;
        packed.row_alignment = 0;
        size_t packed_size = 0;
        VogDecoderImageOutBufferSize(dec, &packed, &packed_size);
        frame.pixels.assign(packed_size, 0x88);
        uint64_t xsize = frame.header.layer_info.xsize;
        callback_target.pixel_bytes = packed.num_channels * internal::SampleBytes(packed);
        callback_target.stride = static_cast<size_t>(xsize) * callback_target.pixel_bytes;
        callback_target.pixels = &frame.pixels;
        if (VogDecoderSetImageOutCallback(dec, &options.format, internal::WriteRun,
                                          &callback_target) != VOG_DECODER_OK) {
          break;
        }
      } else if (VogDecoderSetImageOutBuffer(dec, &options.format, frame.pixels.data(), size) !=
                 VOG_DECODER_OK) {
        break;
      }
      if (options.bit_depth.type != VOG_BIT_DEPTH_FROM_PIXEL_FORMAT &&
          VogDecoderSetImageOutBitDepth(dec, &options.bit_depth) != VOG_DECODER_OK) {
        break;
      }
      if (options.extra_buffers) {
        frame.extra_channels.resize(result.info.num_extra_channels);
        for (uint32_t i = 0; i < result.info.num_extra_channels; ++i) {
          size_t extra_size = 0;
          VogDecoderExtraChannelBufferSize(dec, &options.extra_format, &extra_size, i);
          frame.extra_channels[i].assign(extra_size, 0x88);
          VogDecoderSetExtraChannelBuffer(dec, &options.extra_format,
                                          frame.extra_channels[i].data(), extra_size, i);
        }
      }
    } else if (status == VOG_EVENT_IMAGE_READY) {
      result.frames.push_back(frame);
      frame = DecodedFrame();
    }
  }
  VogDecoderDestroy(dec);
  return result;
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_PIXEL_DECODE_H_
