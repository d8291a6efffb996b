// Reading a rectangle of a queued frame's pixels into float planes, from the
// owned channel buffers or straight from the caller's chunked callbacks.
#include "encoder_api/frame_pixels.h"

#include <string.h>

#include <utility>

#include "render/pixel_conversion.h"

namespace vog {

uint32_t InputBits(const VogBitDepth& depth, VogDataType type, uint32_t coded_bits) {
  switch (depth.type) {
    case VOG_BIT_DEPTH_FROM_CODESTREAM:
      return coded_bits;
    case VOG_BIT_DEPTH_CUSTOM:
      return depth.bits_per_sample;
    case VOG_BIT_DEPTH_FROM_PIXEL_FORMAT:
      break;
  }
  return static_cast<uint32_t>(BytesPerSample(type) * 8);
}

ModularFrameInput ModularInputOf(const FrameHeader& header, const ImageMetadata& metadata,
                                 FramePlanes* planes, const FrameGrid& chunk_grid, uint64_t x0,
                                 uint64_t y0) {
  ModularFrameInput input;
  input.header = &header;
  input.metadata = &metadata;
  input.colour = &planes->colour;
  for (const ImagePlane& plane : planes->extra) input.extra_channels.push_back(&plane);
  input.chunk_grid = chunk_grid;
  input.chunk_x = x0;
  input.chunk_y = y0;
  input.modular = true;
  return input;
}

namespace {

// Samples of one channel slot for the rectangle: a view of the owned
// buffer, or a buffer handed out by the caller's callbacks and given back
// when this goes away.
class SlotRows {
 public:
  SlotRows() = default;
  SlotRows(const SlotRows&) = delete;
  SlotRows& operator=(const SlotRows&) = delete;
  ~SlotRows() {
    if (caller_ != nullptr && caller_->release_buffer != nullptr && held_ != nullptr) {
      caller_->release_buffer(caller_->opaque, held_);
    }
  }

  // Slot 0 is the colour, slot e + 1 extra channel e.
  Status Fetch(const PixelBufferSource& source, size_t slot, const PixelRect& rect) {
    if (!source.use_callbacks) {
      if (slot >= source.channels.size() || !source.channels[slot].set) {
        return VOG_FAILURE("channel slot %zu has no samples", slot);
      }
      VOG_ASSIGN_OR_RETURN(rows_, ChannelBufferRows(source.channels[slot], rect.x0, rect.y0,
                                                    rect.xsize, rect.ysize));
      return STATUS_OK;
    }
    const VogChunkedFrameInputSource& cb = source.callbacks;
    size_t row_offset = 0;
    const void* data = nullptr;
    if (slot == 0) {
      rows_.format = ChunkedColourFormat(cb);
      VOG_RETURN_IF_ERROR(ValidatePixelFormat(rows_.format));
      data = cb.colour_data(cb.opaque, rect.x0, rect.y0, rect.xsize, rect.ysize, &row_offset);
    } else {
      if (cb.extra_channel_data == nullptr) return VOG_FAILURE("no extra-channel callback");
      rows_.format = {1, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
      if (cb.extra_channel_pixel_format != nullptr) {
        cb.extra_channel_pixel_format(cb.opaque, slot - 1, &rows_.format);
      }
      rows_.format.num_channels = 1;
      VOG_RETURN_IF_ERROR(ValidatePixelFormat(rows_.format));
      data = cb.extra_channel_data(cb.opaque, slot - 1, rect.x0, rect.y0, rect.xsize, rect.ysize,
                                   &row_offset);
    }
    if (data == nullptr) return VOG_FAILURE("the caller gave no samples for slot %zu", slot);
    caller_ = &cb;
    held_ = data;
    rows_.data = static_cast<const uint8_t*>(data);
    rows_.row_stride = row_offset;
    return STATUS_OK;
  }

  const PixelRows& rows() const { return rows_; }

 private:
  PixelRows rows_;
  const VogChunkedFrameInputSource* caller_ = nullptr;
  const void* held_ = nullptr;
};

}  // namespace

Status ReadFrameRect(const VogMemoryManager* manager, const VogBitDepth& depth,
                     const ImageMetadata& metadata, const PixelBufferSource& source,
                     const PixelRect& rect, const ParallelRunnerHandle* runner,
                     FramePlanes* planes) {
  if (rect.xsize == 0 || rect.ysize == 0 || rect.x0 > source.xsize ||
      rect.xsize > source.xsize - rect.x0 || rect.y0 > source.ysize ||
      rect.ysize > source.ysize - rect.y0) {
    return VOG_FAILURE("rectangle outside the frame");
  }
  if (source.use_callbacks &&
      (source.callbacks.colour_data == nullptr || source.callbacks.release_buffer == nullptr)) {
    return VOG_FAILURE("incomplete chunked source");
  }
  const uint64_t xsize = rect.xsize, ysize = rect.ysize;
  const size_t colour_channels = metadata.colour_encoding.IsGrey() ? 1 : 3;
  VOG_ASSIGN_OR_RETURN(planes->colour, CreateThreePlaneImage(manager, xsize, ysize));
  planes->extra.clear();
  uint32_t format_channels = 0;
  VogDataType colour_type = VOG_DATA_TYPE_UINT8;
  {
    SlotRows colour;
    VOG_RETURN_IF_ERROR(colour.Fetch(source, 0, rect));
    const PixelRows& rows = colour.rows();
    format_channels = rows.format.num_channels;
    colour_type = rows.format.data_type;
    if (format_channels < colour_channels) return VOG_FAILURE("too few colour channels");
    const uint32_t bits = InputBits(depth, colour_type, metadata.bit_depth.bits_per_sample);
    for (size_t c = 0; c < colour_channels; ++c) {
      VOG_RETURN_IF_ERROR(ConvertChannelToFloat(rows, c, bits, runner, &planes->colour.Plane(c)));
    }
    // Interleaved alpha goes to the first alpha extra channel.
    const bool interleaved_alpha = format_channels == 2 || format_channels == 4;
    for (size_t e = 0; e < metadata.extra_channel_info.size(); ++e) {
      VOG_ASSIGN_OR_RETURN(ImagePlane plane, CreateFloatPlane(manager, xsize, ysize));
      planes->extra.push_back(std::move(plane));
    }
    if (interleaved_alpha) {
      for (size_t e = 0; e < metadata.extra_channel_info.size(); ++e) {
        const ExtraChannelInfo& ec = metadata.extra_channel_info[e];
        if (ec.type != ExtraChannelType::kAlpha) continue;
        const uint32_t alpha_bits = InputBits(depth, colour_type, ec.bit_depth.bits_per_sample);
        VOG_RETURN_IF_ERROR(ConvertChannelToFloat(rows, format_channels - 1, alpha_bits, runner,
                                                  &planes->extra[e]));
        break;
      }
    }
  }
  if (colour_channels == 1) {
    for (size_t c = 1; c < 3; ++c) {
      for (uint64_t y = 0; y < ysize; ++y) {
        memcpy(planes->colour.Row<float>(c, y), planes->colour.Row<float>(0, y),
               xsize * sizeof(float));
      }
    }
  }
  bool alpha_pending = format_channels == 2 || format_channels == 4;
  for (size_t e = 0; e < metadata.extra_channel_info.size(); ++e) {
    const ExtraChannelInfo& ec = metadata.extra_channel_info[e];
    if (alpha_pending && ec.type == ExtraChannelType::kAlpha) {
      alpha_pending = false;
      continue;
    }
    SlotRows slot;
    VOG_RETURN_IF_ERROR(slot.Fetch(source, e + 1, rect));
    const uint32_t bits =
        InputBits(depth, slot.rows().format.data_type, ec.bit_depth.bits_per_sample);
    VOG_RETURN_IF_ERROR(ConvertChannelToFloat(slot.rows(), 0, bits, runner, &planes->extra[e]));
  }
  return STATUS_OK;
}

}  // namespace vog
