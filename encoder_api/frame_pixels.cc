// SPDX-License-Identifier: BSD-3-Clause
// Reading a rectangle of a queued frame's pixels for the modular encoder, from
// the owned channel buffers or straight from the caller's chunked callbacks.
#include "encoder_api/frame_pixels.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "render/pixel_conversion.h"

namespace vog {

// Delivers float strips from a rectangle of a frame, whose samples lie in owned buffers or come
// from the caller's callbacks. Open checks the rectangle, takes the colour rows and prepares the
// extra channels; with callbacks, those not interleaved with the colour stay pending. Read fetches
// a pending channel on first use through SlotRows, whose destructor gives the buffer back, and
// then converts the held rows. Only one separately fetched extra channel is held at a time, so
// callback channels have to be read one after another. InputBits supplies the bit depth for the
// conversion, falling back to the sample type's full width.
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
                                 FrameRectRows* rows, const FrameGrid& chunk_grid, uint64_t x0,
                                 uint64_t y0) {
  // The result points at the header, the metadata and the rows without copying them, so all three
  // must outlive it.
  ModularFrameInput input;
  input.header = &header;
  input.metadata = &metadata;
  input.sample_rows = rows;
  input.chunk_grid = chunk_grid;
  input.chunk_x = x0;
  input.chunk_y = y0;
  input.modular = true;
  return input;
}

// Samples of one channel slot for the rectangle: a view of the owned
// buffer, or a buffer handed out by the caller's callbacks and given back
// when this goes away.
class SlotRows {
 public:
  SlotRows() = default;
  // A copy would give the same buffer back a second time.
  SlotRows(const SlotRows&) = delete;
  SlotRows& operator=(const SlotRows&) = delete;
  ~SlotRows() {
    // `caller_` and `held_` are set only after a callback has returned data, so an owned view or a
    // failed fetch gives nothing back.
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
      // One 8-bit channel is the format assumed when the caller has no format callback, and the
      // starting value for one that has.
      rows_.format = {1, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
      if (cb.extra_channel_pixel_format != nullptr) {
        cb.extra_channel_pixel_format(cb.opaque, slot - 1, &rows_.format);
      }
      // Set again because the callback may have written another count. The pixel size is computed
      // from it, and an extra channel's buffer is read as one sample per pixel.
      rows_.format.num_channels = 1;
      VOG_RETURN_IF_ERROR(ValidatePixelFormat(rows_.format));
      data = cb.extra_channel_data(cb.opaque, slot - 1, rect.x0, rect.y0, rect.xsize, rect.ysize,
                                   &row_offset);
    }
    if (data == nullptr) return VOG_FAILURE("the caller gave no samples for slot %zu", slot);
    // Points into `source`, so the source must live until this object is gone, not just until
    // Fetch returns.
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

// Defined after SlotRows because the unique_ptr members need the complete class to delete it.
FrameRectRows::FrameRectRows() = default;
FrameRectRows::~FrameRectRows() = default;

Status FrameRectRows::FetchSlot(size_t slot, std::unique_ptr<SlotRows>* held,
                                PixelRows* rows) {
  // Gives back the buffer the slot held before the caller is asked for another.
  held->reset();
  *held = std::make_unique<SlotRows>();
  VOG_RETURN_IF_ERROR((*held)->Fetch(*source_, slot, rect_));
  *rows = (*held)->rows();
  const VogPixelFormat& format = rows->format;
  VOG_RETURN_IF_ERROR(ValidatePixelFormat(format));
  const size_t pixel = BytesPerSample(format.data_type) * format.num_channels;
  // With a single row the stride is never used to reach another, so any value will do, even 0.
  // Otherwise it must cover the width: 100 pixels of four 8-bit channels need at least 400 bytes.
  if (rect_.ysize > 1 && rows->row_stride < pixel * rect_.xsize) {
    return VOG_FAILURE("rows of %zu bytes hold no %llu pixels", rows->row_stride,
                       static_cast<unsigned long long>(rect_.xsize));
  }
  if (rows->data == nullptr) return VOG_FAILURE("no samples");
  return STATUS_OK;
}

Status FrameRectRows::Open(const VogBitDepth& depth, const ImageMetadata& metadata,
                           const PixelBufferSource& source, const PixelRect& rect,
                           bool three_colour_channels) {
  // The extent is compared with what is left after the origin, since adding the two could wrap
  // around. In a source 100 wide, x0 = 90 leaves room for 10 columns.
  if (rect.xsize == 0 || rect.ysize == 0 || rect.x0 > source.xsize ||
      rect.xsize > source.xsize - rect.x0 || rect.y0 > source.ysize ||
      rect.ysize > source.ysize - rect.y0) {
    return VOG_FAILURE("rectangle outside the frame");
  }
  // Tested once here because Fetch calls colour_data without looking for null.
  if (source.use_callbacks &&
      (source.callbacks.colour_data == nullptr || source.callbacks.release_buffer == nullptr)) {
    return VOG_FAILURE("incomplete chunked source");
  }
  // Only the addresses of the source and the metadata are kept, so both must stay alive for as
  // long as Read is used.
  source_ = &source;
  metadata_ = &metadata;
  depth_ = depth;
  rect_ = rect;
  // Drops the state of an earlier Open. If the colour fetch below fails, `colour_` stays empty,
  // which Read takes to mean that nothing is open.
  extra_slot_.reset();
  held_extra_ = SIZE_MAX;
  colour_.clear();
  extra_.clear();
  unread_alpha_ = SIZE_MAX;
  const size_t colour_channels =
      metadata.colour_encoding.IsGrey() && !three_colour_channels ? 1 : 3;
  PixelRows colour;
  VOG_RETURN_IF_ERROR(FetchSlot(0, &colour_slot_, &colour));
  const uint32_t format_channels = colour.format.num_channels;
  const VogDataType colour_type = colour.format.data_type;
  if (format_channels < colour_channels) return VOG_FAILURE("too few colour channels");
  const uint32_t bits = InputBits(depth, colour_type, metadata.bit_depth.bits_per_sample);
  // The entries share one buffer and differ only in the channel index within the pixel.
  for (size_t c = 0; c < colour_channels; ++c) colour_.push_back({colour, c, bits, false});
  // Interleaved alpha goes to the first alpha extra channel; the others
  // come from their own slots.
  bool alpha_pending = format_channels == 2 || format_channels == 4;
  extra_.resize(metadata.extra_channel_info.size());
  for (size_t e = 0; e < metadata.extra_channel_info.size(); ++e) {
    const ExtraChannelInfo& ec = metadata.extra_channel_info[e];
    if (alpha_pending && ec.type == ExtraChannelType::kAlpha) {
      alpha_pending = false;
      // As long as this index is set, Read keeps the colour buffer, because the alpha samples lie
      // in it.
      unread_alpha_ = e;
      extra_[e] = {colour, format_channels - 1u,
                   InputBits(depth, colour_type, ec.bit_depth.bits_per_sample), false};
      continue;
    }
    if (!source.use_callbacks) {
      // A view of the frame's own buffer: nothing to give back.
      std::unique_ptr<SlotRows> view;
      PixelRows rows;
      VOG_RETURN_IF_ERROR(FetchSlot(e + 1, &view, &rows));
      extra_[e] = {rows, 0, InputBits(depth, rows.format.data_type, ec.bit_depth.bits_per_sample),
                   false};
      continue;
    }
    // The caller is not asked for this channel until Read needs it, so Open itself holds no more
    // than the colour buffer.
    extra_[e].pending = true;
  }
  return STATUS_OK;
}

// Owned buffers are all at hand after Open. With callbacks one pending channel is enough to say
// no, since fetching it gives back other buffers and changes members.
bool FrameRectRows::ReadableInAnyOrder() const {
  if (colour_.empty()) return false;
  if (!source_->use_callbacks) return true;
  for (const ChannelRows& channel : extra_) {
    if (channel.pending) return false;
  }
  return true;
}

Status FrameRectRows::Read(bool extra, size_t c, uint64_t x0, uint64_t y0, ImagePlane* strip,
                           const ParallelRunnerHandle* pool) {
  if (colour_.empty()) return VOG_FAILURE("no rows were taken");
  if (extra && c >= extra_.size()) return VOG_FAILURE("no extra channel %zu", c);
  // x0 and y0 count from the rectangle's corner, not from the frame's.
  if (x0 > rect_.xsize || strip->xsize() > rect_.xsize - x0 || y0 > rect_.ysize ||
      strip->ysize() > rect_.ysize - y0) {
    return VOG_FAILURE("strip outside the rectangle");
  }
  if (extra && extra_[c].pending) {
    // The previous channel's buffer goes back before this one is asked for;
    // so does the colour's, unless interleaved alpha is still to be read.
    // Rows given back are not read again.
    if (held_extra_ < extra_.size()) extra_[held_extra_].rows.data = nullptr;
    extra_slot_.reset();
    held_extra_ = SIZE_MAX;
    // From here on the colour rows are gone, so with callbacks the colour has to be read before
    // the first pending extra channel. A later colour read fails in ReadHeldRows.
    if (unread_alpha_ == SIZE_MAX && colour_slot_ != nullptr) {
      colour_slot_.reset();
      for (ChannelRows& channel : colour_) channel.rows.data = nullptr;
      for (ChannelRows& channel : extra_) {
        // An index other than 0 marks the interleaved alpha, whose rows point into the colour
        // buffer just given back. Channels fetched on their own have index 0.
        if (!channel.pending && channel.channel != 0) channel.rows.data = nullptr;
      }
    }
    PixelRows rows;
    VOG_RETURN_IF_ERROR(FetchSlot(c + 1, &extra_slot_, &rows));
    const uint32_t bits = InputBits(depth_, rows.format.data_type,
                                    metadata_->extra_channel_info[c].bit_depth.bits_per_sample);
    // No longer pending, so further strips of this channel use the same buffer until another
    // pending channel is read.
    extra_[c] = {rows, 0, bits, false};
    held_extra_ = c;
  }
  // Cleared at the first strip, not the last: all strips of the alpha must be read before the next
  // pending channel, whose fetch may give the colour buffer back.
  if (extra && c == unread_alpha_) unread_alpha_ = SIZE_MAX;
  return ReadHeldRows(extra, c, x0, y0, strip, pool);
}

Status FrameRectRows::ReadConcurrently(bool extra, size_t c, uint64_t x0, uint64_t y0,
                                       ImagePlane* strip) const {
  // With every channel's rows at hand nothing is fetched or given back; the
  // interleaved alpha still unread matters only to a channel yet to be
  // fetched, of which there is none.
  if (!ReadableInAnyOrder()) return VOG_FAILURE("rows not readable from several threads");
  if (extra && c >= extra_.size()) return VOG_FAILURE("no extra channel %zu", c);
  if (x0 > rect_.xsize || strip->xsize() > rect_.xsize - x0 || y0 > rect_.ysize ||
      strip->ysize() > rect_.ysize - y0) {
    return VOG_FAILURE("strip outside the rectangle");
  }
  // Unlike Read, this leaves the unread-alpha mark alone, so no member is written while several
  // threads are here. Each call converts without a runner.
  return ReadHeldRows(extra, c, x0, y0, strip, nullptr);
}

Status FrameRectRows::ReadHeldRows(bool extra, size_t c, uint64_t x0, uint64_t y0,
                                   ImagePlane* strip, const ParallelRunnerHandle* pool) const {
  // A grey image's one channel stands for all three colour channels.
  const ChannelRows& channel = extra ? extra_[c] : colour_[std::min(c, colour_.size() - 1)];
  if (channel.rows.data == nullptr) return VOG_FAILURE("rows read after they were given back");
  PixelRows rows = channel.rows;
  const size_t pixel = BytesPerSample(rows.format.data_type) * rows.format.num_channels;
  // Moves a local copy, so the held rows keep their start. With a stride of 400 and 4-byte pixels,
  // strip origin (2, 3) begins at byte 3 * 400 + 2 * 4 = 1208; the channel index is passed on
  // separately.
  rows.data += y0 * rows.row_stride + x0 * pixel;
  return ConvertChannelToFloat(rows, channel.channel, channel.bits, pool, strip);
}

}  // namespace vog
