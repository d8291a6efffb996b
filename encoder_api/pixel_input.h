// SPDX-License-Identifier: BSD-3-Clause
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
  // The caller's buffer while it is only borrowed (`bytes` is then empty).
  const uint8_t* borrowed = nullptr;
  uint64_t borrowed_size = 0;
  const uint8_t* data() const { return borrowed != nullptr ? borrowed : bytes.data(); }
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

// Copies a borrowed colour buffer into owned storage; then copies the whole
// frame from the caller's callbacks into the channel slots (an extra channel
// whose data callback gives nothing stays unset) and stops using the
// callbacks. Every buffer obtained is released. The borrowed buffer is
// copied in pieces on `runner` (null: inline).
Status FetchChunkedFrame(PixelBufferSource* source, const ParallelRunnerHandle* runner);

// Checks `format` and the buffer size and copies `size` bytes at `buffer`
// into `slot` (for an extra channel with its channel count forced to 1).
Status SetChannelBuffer(const VogPixelFormat& format, const void* buffer, size_t size,
                        uint64_t xsize, uint64_t ysize, bool extra_channel, ChannelBuffer* slot);

// SetChannelBuffer without the copy: `slot` refers to the caller's buffer,
// which must stay valid until FetchChunkedFrame copies it.
Status BorrowChannelBuffer(const VogPixelFormat& format, const void* buffer, size_t size,
                           uint64_t xsize, uint64_t ysize, ChannelBuffer* slot);

// Rows of samples to read, owned or the caller's: the first pixel of a
// region and the bytes from one row start to the next.
struct PixelRows {
  VogPixelFormat format = {};
  const uint8_t* data = nullptr;
  size_t row_stride = 0;
};

// The rows of the region of `xsize` × `ysize` pixels at (x0, y0) of
// `buffer`; fails when the region is not inside the buffer's bytes.
ValueOrStatus<PixelRows> ChannelBufferRows(const ChannelBuffer& buffer, uint64_t x0, uint64_t y0,
                                           uint64_t xsize, uint64_t ysize);

// Whether caller samples of `type` can be read at `bits` per sample:
// 8-bit samples at 1 to 8 bits, 16-bit samples at 9 to 16 (a 16-bit buffer
// of an 8-bit image is read at the buffer's depth or not at all); floats
// at any.
Status CheckSampleBits(VogDataType type, uint32_t bits);

// Converts channel `channel` of `rows` into `plane`, whose size is the size
// of the region read: integers scaled by 1 / (2^bits − 1), floats as they
// are. 8-bit samples take 1 to 8 bits, 16-bit samples 9 to 16.
Status ConvertChannelToFloat(const PixelRows& rows, size_t channel, uint32_t bits,
                             const ParallelRunnerHandle* runner, ImagePlane* plane);

// The same over the whole of `buffer`, which must hold `plane`'s size.
Status ConvertChannelToFloat(const ChannelBuffer& buffer, size_t channel, uint32_t bits,
                             const ParallelRunnerHandle* runner, ImagePlane* plane);

// The float value of a half-float bit pattern; an all-ones exponent gives a
// large finite value, as the decoder reads it.
float HalfToFloat(uint16_t bits);

}  // namespace vog

#endif  // ENCODER_API_PIXEL_INPUT_H_
