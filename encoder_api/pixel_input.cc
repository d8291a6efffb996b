// SPDX-License-Identifier: BSD-3-Clause
// Caller pixel buffers of a queued frame: format checks, owned copies and
// conversion of one channel into a float plane.
#include "encoder_api/pixel_input.h"

#include <string.h>

#include <algorithm>
#include <limits>

#include "render/pixel_conversion.h"

namespace vog {

// Takes caller pixel memory from size checks, through a channel slot, to a float plane. The stride
// and size helpers validate the format before computing, so the code after them can divide by a
// nonzero pixel size. A slot either points at the caller's bytes or owns a copy; FetchChunkedFrame
// must run while a pointed-at colour buffer is still valid, since it turns that slot into an owned
// one and then pulls callback data into the slots. Reading goes through ChannelBufferRows, which
// bounds a region against the slot's bytes, and then ConvertChannelToFloat, which has no byte
// count of its own to check.
Status ValidatePixelFormat(const VogPixelFormat& format) {
  if (format.num_channels < 1 || format.num_channels > 4) {
    return VOG_FAILURE("pixel format with %u channels", format.num_channels);
  }
  if (BytesPerSample(format.data_type) == 0) {
    return VOG_FAILURE("unknown sample type %d", static_cast<int>(format.data_type));
  }
  if (format.endianness != VOG_ENDIAN_NATIVE && format.endianness != VOG_ENDIAN_LITTLE &&
      format.endianness != VOG_ENDIAN_BIG) {
    return VOG_FAILURE("unknown byte order %d", static_cast<int>(format.endianness));
  }
  return STATUS_OK;
}

ValueOrStatus<size_t> PixelRowStride(const VogPixelFormat& format, uint64_t xsize) {
  VOG_RETURN_IF_ERROR(ValidatePixelFormat(format));
  const uint64_t pixel = BytesPerSample(format.data_type) * format.num_channels;
  constexpr uint64_t kMax = std::numeric_limits<size_t>::max();
  // Dividing the limit keeps the test itself from overflowing, so the multiplication below is
  // exact.
  if (xsize > kMax / pixel) return VOG_FAILURE("row of %llu pixels overflows", (unsigned long long)xsize);
  uint64_t row = xsize * pixel;
  // An alignment of 0 or 1 leaves rows packed. Otherwise the row grows to the next multiple: 5
  // pixels of three 8-bit channels take 15 bytes, and alignment 4 leaves a remainder of 3, so 1
  // byte is added for a stride of 16.
  const uint64_t align = format.row_alignment;
  if (align > 1) {
    const uint64_t rem = row % align;
    if (rem != 0) {
      if (row > kMax - (align - rem)) return VOG_FAILURE("row alignment overflows");
      row += align - rem;
    }
  }
  return static_cast<size_t>(row);
}

ValueOrStatus<uint64_t> PixelBufferBytes(const VogPixelFormat& format, uint64_t xsize,
                                         uint64_t ysize) {
  // Comes before the empty-image return, so a bad format fails even for zero pixels; its overflow
  // check also covers the unpadded product computed below.
  VOG_ASSIGN_OR_RETURN(const size_t stride, PixelRowStride(format, xsize));
  if (ysize == 0 || xsize == 0) return uint64_t{0};
  const uint64_t last_row = xsize * BytesPerSample(format.data_type) * format.num_channels;
  constexpr uint64_t kMax = std::numeric_limits<size_t>::max();
  // Rearranged form of stride * (ysize - 1) + last_row <= kMax. The first condition keeps a single
  // row from dividing by zero.
  if (ysize - 1 > 0 && stride > (kMax - last_row) / (ysize - 1)) {
    return VOG_FAILURE("buffer size overflows");
  }
  // With stride 16, 15 used bytes per row and 3 rows this gives 16 * 2 + 15 = 47, not 48.
  return uint64_t{stride} * (ysize - 1) + last_row;
}

namespace {

// Bytes one task of a copy moves: large enough that the tasks' hand-out
// costs nothing beside the copy and the first touches of fresh pages, which
// the threads then share.
constexpr size_t kCopyPiece = size_t{4} << 20;

// memcpy of `size` bytes, pieces of it on the runner's threads.
Status CopyOnRunner(uint8_t* to, const uint8_t* from, size_t size,
                    const ParallelRunnerHandle* runner) {
  // Rounds up: 9 MiB becomes three pieces of 4, 4 and 1 MiB, and a size of zero becomes no tasks.
  const size_t pieces = (size + kCopyPiece - 1) / kCopyPiece;
  return RunTasksOrInline(
      runner, static_cast<uint32_t>(pieces), [](size_t) -> Status { return STATUS_OK; },
      [&](uint32_t i, size_t) -> Status {
        const size_t begin = i * kCopyPiece;
        // Pieces don't overlap, so tasks need no locking; the minimum shortens the last one.
        memcpy(to + begin, from + begin, std::min(kCopyPiece, size - begin));
        return STATUS_OK;
      });
}

// Replaces a borrowed buffer by an owned copy.
Status OwnBorrowedBuffer(ChannelBuffer* slot, const ParallelRunnerHandle* runner) {
  // A slot that already owns its bytes, or was never filled, is left alone.
  if (slot->borrowed == nullptr) return STATUS_OK;
  const size_t size = static_cast<size_t>(slot->borrowed_size);
  VOG_RETURN_IF_ERROR(slot->bytes.Resize(size));
  VOG_RETURN_IF_ERROR(CopyOnRunner(slot->bytes.data(), slot->borrowed, size, runner));
  // Cleared only after the copy succeeded, because data() prefers the borrowed pointer: from here
  // on readers see the owned bytes.
  slot->borrowed = nullptr;
  slot->borrowed_size = 0;
  return STATUS_OK;
}

}  // namespace

Status BorrowChannelBuffer(const VogPixelFormat& format, const void* buffer, size_t size,
                           uint64_t xsize, uint64_t ysize, ChannelBuffer* slot) {
  VOG_ASSIGN_OR_RETURN(const uint64_t needed, PixelBufferBytes(format, xsize, ysize));
  if (size < needed) return VOG_FAILURE("buffer of %zu bytes, %llu needed", size, (unsigned long long)needed);
  // A null pointer is accepted only for an image without pixels.
  if (buffer == nullptr && needed > 0) return VOG_FAILURE("null pixel buffer");
  VOG_ASSIGN_OR_RETURN(slot->row_stride, PixelRowStride(format, xsize));
  slot->borrowed = static_cast<const uint8_t*>(buffer);
  // Records the bytes the image needs rather than the size passed in, so later copies and region
  // checks leave out surplus bytes at the end.
  slot->borrowed_size = needed;
  slot->format = format;
  slot->set = true;
  return STATUS_OK;
}

Status SetChannelBuffer(const VogPixelFormat& caller_format, const void* buffer, size_t size,
                        uint64_t xsize, uint64_t ysize, bool extra_channel, ChannelBuffer* slot) {
  VogPixelFormat format = caller_format;
  // Must precede the size check: 10 × 10 pixels given with a four-channel 8-bit format then need
  // 100 bytes, not 400.
  if (extra_channel) format.num_channels = 1;
  VOG_RETURN_IF_ERROR(BorrowChannelBuffer(format, buffer, size, xsize, ysize, slot));
  return OwnBorrowedBuffer(slot, nullptr);
}

VogPixelFormat ChunkedColourFormat(const VogChunkedFrameInputSource& callbacks) {
  // The callback receives these defaults and may overwrite them; the result is not validated here,
  // so the caller has to do it.
  VogPixelFormat format = {4, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  if (callbacks.colour_pixel_format != nullptr) {
    callbacks.colour_pixel_format(callbacks.opaque, &format);
  }
  return format;
}

namespace {

// Copies rows of `format` handed out by the caller (stride `row_offset`)
// into `slot`, packed.
Status CopyCallerRows(const VogPixelFormat& format, const void* data, size_t row_offset,
                      uint64_t xsize, uint64_t ysize, ChannelBuffer* slot) {
  // Without alignment the stride equals the bytes used per row, so the caller's padding is dropped
  // in the copy.
  VogPixelFormat packed = format;
  packed.row_alignment = 0;
  VOG_ASSIGN_OR_RETURN(const size_t row_bytes, PixelRowStride(packed, xsize));
  // A single row never uses the offset, so any value passes there, including the 0 set before the
  // callback ran.
  if (ysize > 1 && row_offset < row_bytes) {
    return VOG_FAILURE("row offset %zu below the row's %zu bytes", row_offset, row_bytes);
  }
  VOG_ASSIGN_OR_RETURN(const uint64_t total, PixelBufferBytes(packed, xsize, ysize));
  VOG_RETURN_IF_ERROR(slot->bytes.Resize(static_cast<size_t>(total)));
  const uint8_t* in = static_cast<const uint8_t*>(data);
  for (uint64_t y = 0; y < ysize; ++y) {
    memcpy(slot->bytes.data() + y * row_bytes, in + y * row_offset, row_bytes);
  }
  slot->format = packed;
  slot->row_stride = row_bytes;
  slot->set = true;
  return STATUS_OK;
}

}  // namespace

Status FetchChunkedFrame(PixelBufferSource* source, const ParallelRunnerHandle* runner) {
  if (!source->channels.empty()) {
    // Also clears the borrowed pointer of slot 0, which would otherwise hide the bytes the
    // callbacks deliver below.
    VOG_RETURN_IF_ERROR(OwnBorrowedBuffer(&source->channels[0], runner));
  }
  if (!source->use_callbacks) return STATUS_OK;
  const VogChunkedFrameInputSource& cb = source->callbacks;
  if (cb.colour_data == nullptr || cb.release_buffer == nullptr || source->channels.empty()) {
    return VOG_FAILURE("incomplete chunked source");
  }
  const uint64_t xsize = source->xsize, ysize = source->ysize;
  const VogPixelFormat colour = ChunkedColourFormat(cb);
  // Checked before data is requested, so a failure here leaves no buffer to release.
  VOG_RETURN_IF_ERROR(ValidatePixelFormat(colour));
  size_t row_offset = 0;
  const void* data = cb.colour_data(cb.opaque, 0, 0, xsize, ysize, &row_offset);
  if (data == nullptr) return VOG_FAILURE("no colour data");
  // The status is held back until the buffer is released; returning it at once would leave the
  // buffer unreleased after a failed copy.
  Status copied = CopyCallerRows(colour, data, row_offset, xsize, ysize, &source->channels[0]);
  cb.release_buffer(cb.opaque, data);
  VOG_RETURN_IF_ERROR(copied);
  // Slot 0 is colour, so extra channel e lands in slot e + 1.
  for (size_t e = 0; e + 1 < source->channels.size(); ++e) {
    if (cb.extra_channel_data == nullptr) break;
    VogPixelFormat format = {1, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
    if (cb.extra_channel_pixel_format != nullptr) {
      cb.extra_channel_pixel_format(cb.opaque, e, &format);
    }
    // Overrides whatever count the callback wrote, since each extra channel is copied as a
    // single-channel plane.
    format.num_channels = 1;
    VOG_RETURN_IF_ERROR(ValidatePixelFormat(format));
    row_offset = 0;
    const void* ec = cb.extra_channel_data(cb.opaque, e, 0, 0, xsize, ysize, &row_offset);
    if (ec == nullptr) continue;
    copied = CopyCallerRows(format, ec, row_offset, xsize, ysize, &source->channels[e + 1]);
    cb.release_buffer(cb.opaque, ec);
    VOG_RETURN_IF_ERROR(copied);
  }
  // Reached only when every copy succeeded. After a failure the callbacks stay enabled, and
  // another call requests the whole frame again.
  source->use_callbacks = false;
  return STATUS_OK;
}

float HalfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h >> 15) << 31;
  const uint32_t exponent = (h >> 10) & 0x1F;
  const uint32_t mantissa = h & 0x3FF;
  // Zero and subnormals have no implicit leading one, so the value is mantissa * 2^-24. Negating
  // the float keeps the sign of a negative zero.
  if (exponent == 0) {
    const float v = static_cast<float>(mantissa) * (1.0f / 1024.0f) * (1.0f / 16384.0f);
    return sign ? -v : v;
  }
  // Widens the mantissa by 13 bits and moves the exponent bias from 15 to 127 by adding 112.
  // 0x3C00 becomes 0x3F800000, which is 1.0; 0x7C00 gets exponent 143 and so reads as 65536
  // instead of infinity.
  const uint32_t bits = sign | ((static_cast<uint32_t>(h & 0x7FFF) << 13) + (112u << 23));
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

namespace {

bool LittleEndianHost() {
  const uint16_t probe = 1;
  uint8_t first;
  memcpy(&first, &probe, 1);
  return first == 1;
}

// Reading byte by byte works at any address, aligned or not. Bytes 0x12 0x34 give 0x1234 as big
// endian and 0x3412 as little endian.
uint16_t Load16(const uint8_t* p, bool big_endian) {
  return big_endian ? static_cast<uint16_t>((p[0] << 8) | p[1])
                    : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Load32(const uint8_t* p, bool big_endian) {
  // Widened to unsigned before shifting, as a byte of 0x80 or more shifted by 24 would not fit a
  // signed int.
  return big_endian ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                    : uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                          (uint32_t{p[3]} << 24);
}

}  // namespace

ValueOrStatus<PixelRows> ChannelBufferRows(const ChannelBuffer& buffer, uint64_t x0, uint64_t y0,
                                           uint64_t xsize, uint64_t ysize) {
  if (!buffer.set) return VOG_FAILURE("channel buffer not set");
  VOG_RETURN_IF_ERROR(ValidatePixelFormat(buffer.format));
  const uint64_t pixel = BytesPerSample(buffer.format.data_type) * buffer.format.num_channels;
  PixelRows rows;
  rows.format = buffer.format;
  rows.row_stride = buffer.row_stride;
  rows.data = buffer.data();
  // An empty region skips the bounds checks, and its data pointer may be null.
  if (xsize == 0 || ysize == 0) return rows;
  const uint64_t size = buffer.borrowed != nullptr ? buffer.borrowed_size : buffer.bytes.size();
  const uint64_t stride = buffer.row_stride;
  // Compares in whole pixels and subtracts x0 only once it is known to fit, so huge coordinates
  // cannot wrap.
  if (stride == 0 || x0 > stride / pixel || xsize > stride / pixel - x0) {
    return VOG_FAILURE("region wider than the channel buffer");
  }
  const uint64_t row_end = (x0 + xsize) * pixel;
  const uint64_t last_row = y0 + ysize - 1;
  // The first test catches a wrapped row sum, the second keeps the subtraction from wrapping. The
  // last row needs only row_end bytes, not a full stride: 47 bytes with stride 16 and row_end 15
  // allow (47 - 15) / 16 = 2 as the last row.
  if (last_row < y0 || row_end > size || last_row > (size - row_end) / stride) {
    return VOG_FAILURE("region outside the channel buffer");
  }
  rows.data += y0 * buffer.row_stride + x0 * pixel;
  return rows;
}

Status CheckSampleBits(VogDataType type, uint32_t bits) {
  if (type == VOG_DATA_TYPE_UINT8 && (bits < 1 || bits > 8)) {
    return VOG_FAILURE("8-bit samples with %u bits", bits);
  }
  if (type == VOG_DATA_TYPE_UINT16 && (bits < 9 || bits > 16)) {
    return VOG_FAILURE("16-bit samples with %u bits", bits);
  }
  return STATUS_OK;
}

Status ConvertChannelToFloat(const ChannelBuffer& buffer, size_t channel, uint32_t bits,
                             const ParallelRunnerHandle* runner, ImagePlane* plane) {
  VOG_ASSIGN_OR_RETURN(const PixelRows rows,
                       ChannelBufferRows(buffer, 0, 0, plane->xsize(), plane->ysize()));
  return ConvertChannelToFloat(rows, channel, bits, runner, plane);
}

Status ConvertChannelToFloat(const PixelRows& rows, size_t channel, uint32_t bits,
                             const ParallelRunnerHandle* runner, ImagePlane* plane) {
  const VogPixelFormat& format = rows.format;
  VOG_RETURN_IF_ERROR(ValidatePixelFormat(format));
  if (channel >= format.num_channels) return VOG_FAILURE("channel %zu not in the buffer", channel);
  VOG_RETURN_IF_ERROR(CheckSampleBits(format.data_type, bits));
  const uint64_t xsize = plane->xsize(), ysize = plane->ysize();
  const size_t sample = BytesPerSample(format.data_type);
  const size_t pixel = sample * format.num_channels;
  // PixelRows carries no buffer size, so only the stride can be tested here; the caller must
  // ensure that all rows are readable.
  if (ysize > 1 && rows.row_stride < pixel * xsize) {
    return VOG_FAILURE("rows of %zu bytes hold no %llu pixels", rows.row_stride,
                       static_cast<unsigned long long>(xsize));
  }
  if (xsize > 0 && ysize > 0 && rows.data == nullptr) return VOG_FAILURE("no samples");
  const bool big_endian = format.endianness == VOG_ENDIAN_BIG ||
                          (format.endianness == VOG_ENDIAN_NATIVE && !LittleEndianHost());
  // Maps the largest integer sample to 1.0: 8 bits divide by 255, 10 bits by 1023. Samples above
  // the declared depth are not clamped and exceed 1.0. Float samples ignore the scale but may come
  // with 0 or 32 bits, for which the division or the shift would be invalid.
  const float scale =
      bits >= 1 && bits <= 16 ? 1.0f / static_cast<float>((1u << bits) - 1) : 1.0f;
  return RunTasksOrInline(
      runner, static_cast<uint32_t>(ysize), [](size_t) -> Status { return STATUS_OK; },
      [&](uint32_t y, size_t) -> Status {
        // Starts at the wanted channel and then steps by whole pixels: channel 2 of four 16-bit
        // channels begins at byte 4 and advances by 8. Each task writes only its own row of the
        // plane.
        const uint8_t* in = rows.data + y * rows.row_stride + sample * channel;
        float* out = plane->Row<float>(y);
        for (uint64_t x = 0; x < xsize; ++x, in += pixel) {
          switch (format.data_type) {
            case VOG_DATA_TYPE_UINT8:
              out[x] = static_cast<float>(in[0]) * scale;
              break;
            case VOG_DATA_TYPE_UINT16:
              out[x] = static_cast<float>(Load16(in, big_endian)) * scale;
              break;
            case VOG_DATA_TYPE_FLOAT16:
              out[x] = HalfToFloat(Load16(in, big_endian));
              break;
            case VOG_DATA_TYPE_FLOAT32: {
              const uint32_t b = Load32(in, big_endian);
              // Copies the bit pattern unchanged, so infinities, NaNs and values outside 0 to 1
              // reach the plane.
              memcpy(&out[x], &b, 4);
              break;
            }
          }
        }
        return STATUS_OK;
      });
}

}  // namespace vog
