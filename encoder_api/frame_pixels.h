// SPDX-License-Identifier: BSD-3-Clause
// Reading a rectangle of a queued frame's pixels for the modular encoder, from
// the owned channel buffers or straight from the caller's chunked callbacks.
#ifndef ENCODER_API_FRAME_PIXELS_H_
#define ENCODER_API_FRAME_PIXELS_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include <vog/codestream_header.h>
#include <vog/memory_manager.h>

#include "core/frame_grid.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/image_plane.h"
#include "core/parallel_tasks.h"
#include "core/status.h"
#include "encode_entropy/modular_stream_encoder.h"
#include "encoder_api/pixel_input.h"

namespace vog {

// A rectangle of a frame, in pixels.
struct PixelRect {
  uint64_t x0 = 0, y0 = 0, xsize = 0, ysize = 0;
};

// Bits per sample of caller samples of `type` under `depth`, for channels
// whose coded depth is `coded_bits`.
uint32_t InputBits(const VogBitDepth& depth, VogDataType type, uint32_t coded_bits);

class SlotRows;

// The samples of one rectangle of a queued frame, from the owned channel
// buffers or from the caller's chunked callbacks, turned into floats a strip
// of rows at a time as the modular encoder reads them: no float plane of the
// rectangle is made. With callbacks the colour rectangle is asked for in
// Open, each extra channel's when it is first read; as before the float
// planes went away, a buffer is given back before the next channel's is
// asked for (the colour one kept while interleaved alpha is still to be
// read), and every buffer when this goes away.
class FrameRectRows : public ModularSampleRows {
 public:
  FrameRectRows();
  ~FrameRectRows() override;
  FrameRectRows(const FrameRectRows&) = delete;
  FrameRectRows& operator=(const FrameRectRows&) = delete;

  // Takes the colour rows of `rect` of `source` under `depth`; a callback
  // that gives no data fails, here or when an extra channel is first read.
  // The colour is one channel for a grey image (read into every colour
  // plane) unless `three_colour_channels`: the encoder's own planes of a
  // grey image (a DC frame's) have three.
  Status Open(const VogBitDepth& depth, const ImageMetadata& metadata,
              const PixelBufferSource& source, const PixelRect& rect,
              bool three_colour_channels = false);

  Status Read(bool extra, size_t c, uint64_t x0, uint64_t y0, ImagePlane* strip,
              const ParallelRunnerHandle* pool) override;
  // True when every channel's rows are at hand once opened: the frame's
  // own buffers, or the caller's colour buffer holding every channel.
  bool ReadableInAnyOrder() const override;
  Status ReadConcurrently(bool extra, size_t c, uint64_t x0, uint64_t y0,
                          ImagePlane* strip) const override;

 private:
  // Where one coded channel's samples are: rows, the channel among the
  // interleaved ones and the bits of its samples.
  struct ChannelRows {
    PixelRows rows;
    size_t channel = 0;
    uint32_t bits = 0;
    // Rows of a slot of its own not yet asked for.
    bool pending = false;
  };

  Status FetchSlot(size_t slot, std::unique_ptr<SlotRows>* held, PixelRows* rows);
  // The strip's samples from rows already at hand.
  Status ReadHeldRows(bool extra, size_t c, uint64_t x0, uint64_t y0, ImagePlane* strip,
                      const ParallelRunnerHandle* pool) const;

  const PixelBufferSource* source_ = nullptr;
  const ImageMetadata* metadata_ = nullptr;
  VogBitDepth depth_ = {};
  PixelRect rect_;
  std::unique_ptr<SlotRows> colour_slot_;
  std::unique_ptr<SlotRows> extra_slot_;
  // The extra channel whose rows `extra_slot_` holds.
  size_t held_extra_ = SIZE_MAX;
  // The extra channel taking interleaved alpha, while it is still unread.
  size_t unread_alpha_ = SIZE_MAX;
  std::vector<ChannelRows> colour_;
  std::vector<ChannelRows> extra_;
};

// What the modular encoder reads of `rows`, a rectangle of the frame of
// `header` at (`x0`, `y0`) covering `chunk_grid`.
ModularFrameInput ModularInputOf(const FrameHeader& header, const ImageMetadata& metadata,
                                 FrameRectRows* rows, const FrameGrid& chunk_grid, uint64_t x0,
                                 uint64_t y0);

}  // namespace vog

#endif  // ENCODER_API_FRAME_PIXELS_H_
