// SPDX-License-Identifier: BSD-3-Clause
// The contract of one step of the render pipeline: which channels it touches,
// how much context it reads and how it magnifies, and the row call it serves.
#ifndef RENDER_RENDER_STAGE_H_
#define RENDER_RENDER_STAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "core/status.h"

namespace vog {

// Every row pointer handed to a stage points this many samples before the
// sample of column xpos, so stages can read left borders and widen their loops
// to whole vectors of 4 floats without tests.
inline constexpr size_t kRowXOffset = 16;

// What a stage does with one channel. The values are stable: stages answer
// with them and tables of the pipeline store them.
enum RenderChannelMode : uint32_t {
  // Neither read nor written; its rows are not passed.
  CHANNEL_IGNORED = 0,
  // Reads the channel's rows and overwrites the current row (input entry
  // border_y) with its result; the resolution is unchanged.
  CHANNEL_IN_PLACE = 1,
  // Reads the rows with their borders and writes new rows into the output
  // rows; the channel is magnified by 2^shift_x × 2^shift_y.
  CHANNEL_IN_OUT = 2,
  // Reads the current row and writes nothing back (output writers).
  CHANNEL_INPUT_ONLY = 3,
};

// Position of a frame's top-left corner in the full image; either coordinate
// may be negative.
struct FrameOrigin {
  int32_t x0 = 0;
  int32_t y0 = 0;
};

// Width and height of one channel at a stage's input.
struct ChannelSize {
  uint64_t xsize = 0;
  uint64_t ysize = 0;
};

// The row pointers of one ProcessRow call: `per_channel` pointers for every
// channel, entry k of channel c at c × per_channel + k. For input rows
// per_channel is 2·border_y + 1 and entry border_y + d is row ypos + d; for
// the output rows of a magnifying stage it is 2^shift_y. Lists of ignored
// channels are not read. Every pointer designates kRowXOffset samples before
// the sample of column xpos.
class StageRows {
 public:
  StageRows() = default;
  StageRows(float* const* pointers, size_t per_channel)
      : pointers_(pointers), per_channel_(per_channel) {}

  float* Row(size_t channel, size_t index) const {
    return pointers_[channel * per_channel_ + index];
  }
  size_t per_channel() const { return per_channel_; }

 private:
  float* const* pointers_ = nullptr;
  size_t per_channel_ = 0;
};

// One step of the pipeline. The four geometry values are fixed by the
// constructor. Input context beyond the image edges is supplied mirrored by
// the pipeline; stages that only change a row in place or only read it must
// have no border (only magnifying stages widen the context the pipeline
// keeps).
class RenderStage {
 public:
  RenderStage(uint64_t border_x, uint64_t border_y, uint64_t shift_x, uint64_t shift_y)
      : border_x_(border_x), border_y_(border_y), shift_x_(shift_x), shift_y_(shift_y) {}
  virtual ~RenderStage() = default;
  RenderStage(const RenderStage&) = delete;
  RenderStage& operator=(const RenderStage&) = delete;

  // Produces input columns −xextra … xsize + xextra − 1 relative to xpos of
  // row ypos, reading border_x more columns on each side; it may widen that
  // range outward to a multiple of 4 samples. xpos and ypos are at the
  // stage's input resolution, in frame coordinates, or in full-image
  // coordinates after the stage that switches to image dimensions. `thread`
  // is below the count given to PrepareForThreads.
  virtual Status ProcessRow(const StageRows& input, const StageRows& output, size_t xextra,
                            size_t xsize, size_t xpos, size_t ypos, size_t thread) = 0;

  // Must give the same answer for a channel every time it is asked.
  virtual RenderChannelMode ChannelMode(size_t channel) const = 0;

  // Whether the stage could be set up (asked once the pipeline is built).
  virtual Status IsInitialized() const { return STATUS_OK; }
  // The size of every channel at the stage's input, once per render setup.
  virtual Status SetInputSizes(const std::vector<ChannelSize>& sizes) {
    (void)sizes;
    return STATUS_OK;
  }
  // Called before a parallel loop hands rows to the stage from up to
  // `num_threads` threads.
  virtual Status PrepareForThreads(size_t num_threads) {
    (void)num_threads;
    return STATUS_OK;
  }
  // Called before `thread` hands the stage one run of rows: the rows of one
  // rectangle of the group-wise pipeline, or every row of the full-frame
  // one, each of the same columns as the last and the row after it. What a
  // stage keeps from one row for the next holds within one run only.
  virtual void BeginRowRun(size_t thread) { (void)thread; }
  // True for the stage after which rows are in full-image coordinates
  // (blending onto a canvas).
  virtual bool SwitchToImageDimensions() const { return false; }
  virtual void GetImageDimensions(size_t* full_width, size_t* full_height,
                                  FrameOrigin* origin) const {
    (void)full_width;
    (void)full_height;
    (void)origin;
  }
  // Fills one row (one pointer per channel) of the full image outside the
  // frame, for the stage that switches to image dimensions.
  virtual void ProcessPaddingRow(const StageRows& rows, size_t xsize, size_t xpos, size_t ypos) {
    (void)rows;
    (void)xsize;
    (void)xpos;
    (void)ypos;
  }
  virtual const char* GetName() const = 0;

  uint64_t border_x() const { return border_x_; }
  uint64_t border_y() const { return border_y_; }
  uint64_t shift_x() const { return shift_x_; }
  uint64_t shift_y() const { return shift_y_; }

 private:
  const uint64_t border_x_;
  const uint64_t border_y_;
  const uint64_t shift_x_;
  const uint64_t shift_y_;
};

// What a stage factory gives: a stage, none (the stage would do nothing), or
// a failure (for example a stage this build does not have yet).
using StageOrStatus = ValueOrStatus<std::unique_ptr<RenderStage>>;

}  // namespace vog

#endif  // RENDER_RENDER_STAGE_H_
