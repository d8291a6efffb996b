// Caller pixel buffers of a queued frame: format checks, owned copies and
// conversion of one channel into a float plane.
#ifndef ENCODER_API_PIXEL_INPUT_H_
#define ENCODER_API_PIXEL_INPUT_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include <vog/codestream_header.h>
#include <vog/encode.h>
#include <vog/memory_manager.h>

#include "core/image_plane.h"
#include "core/jpeg_data.h"
#include "core/padded_bytes.h"
#include "core/parallel_tasks.h"
#include "core/status.h"

namespace vog {

// Refuses formats with other than 1 to 4 channels, unknown data types or
// byte orders.
Status ValidatePixelFormat(const VogPixelFormat& format);

// Bytes from one row start to the next for `xsize` pixels of `format`
// (rows padded to the format's alignment); fails on overflow.
ValueOrStatus<size_t> PixelRowStride(const VogPixelFormat& format, uint64_t xsize);

// Bytes a buffer of `xsize` × `ysize` pixels of `format` needs: every row
// but the last padded, the last one unpadded; fails on overflow.
ValueOrStatus<uint64_t> PixelBufferBytes(const VogPixelFormat& format, uint64_t xsize,
                                         uint64_t ysize);

// The samples of one channel slot (colour, or one extra channel), copied from
// the caller.
struct ChannelBuffer {
  explicit ChannelBuffer(const VogMemoryManager* manager) : bytes(manager) {}
  bool set = false;
  VogPixelFormat format = {};
  size_t row_stride = 0;
  PaddedBytes bytes;
};

// The input of one frame: its size and one slot for the colour channels
// followed by one per extra channel.
struct PixelBufferSource {
  uint64_t xsize = 0;
  uint64_t ysize = 0;
  std::vector<ChannelBuffer> channels;
  // The caller's callbacks, until FetchChunkedFrame has copied their data.
  bool use_callbacks = false;
  VogChunkedFrameInputSource callbacks = {};
  // A recompressed JPEG file: its coefficients are the frame, no pixels
  // are read.
  std::unique_ptr<JpegData> jpeg;
};

// The colour format the caller's callbacks report, from {4 channels, u8,
// native order, no alignment}.
VogPixelFormat ChunkedColourFormat(const VogChunkedFrameInputSource& callbacks);

// Copies the whole frame from the caller's callbacks into the channel slots
// (an extra channel whose data callback gives nothing stays unset) and stops
// using the callbacks. Every buffer obtained is released.
Status FetchChunkedFrame(PixelBufferSource* source);

// Checks `format` and the buffer size and copies `size` bytes at `buffer`
// into `slot` (for an extra channel with its channel count forced to 1).
Status SetChannelBuffer(const VogPixelFormat& format, const void* buffer, size_t size,
                        uint64_t xsize, uint64_t ysize, bool extra_channel, ChannelBuffer* slot);

// Converts channel `channel` of `buffer` into `plane` (which must be the
// frame's size): integers scaled by 1 / (2^bits − 1), floats as they are.
// 8-bit samples take 1 to 8 bits, 16-bit samples 9 to 16.
Status ConvertChannelToFloat(const ChannelBuffer& buffer, size_t channel, uint32_t bits,
                             const ParallelRunnerHandle* runner, ImagePlane* plane);

// The float value of a half-float bit pattern; an all-ones exponent gives a
// large finite value, as the decoder reads it.
float HalfToFloat(uint16_t bits);

}  // namespace vog

#endif  // ENCODER_API_PIXEL_INPUT_H_
