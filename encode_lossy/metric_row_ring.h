// SPDX-License-Identifier: BSD-3-Clause
// The last rows of an image that a step of the row-by-row metric has made,
// for the steps after it that still read them: a few rows of each plane in
// place of the whole plane.
#ifndef ENCODE_LOSSY_METRIC_ROW_RING_H_
#define ENCODE_LOSSY_METRIC_ROW_RING_H_

#include <stddef.h>
#include <string.h>

#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "core/huge_pages.h"
#include "core/status.h"

namespace vog {

// Rows 0, 1, 2 … of `planes` float planes `width` samples wide, made in
// order; the newest `capacity` rows are held, row y in slot y mod capacity.
// Each row has `pad` zero samples on either side, which nothing writes.
class MetricRowRing {
 public:
  MetricRowRing() = default;
  MetricRowRing(const MetricRowRing&) = delete;
  MetricRowRing& operator=(const MetricRowRing&) = delete;
  // The rows' pages go back to the system before the block goes back to
  // its manager, which may keep a freed block resident.
  ~MetricRowRing() {
    if (!buffer_.empty()) ReleasePages(buffer_.data(), allocated_ * sizeof(float));
  }

  // Again on a ring no larger than an earlier one: its buffer serves again.
  Status Init(const VogMemoryManager* manager, size_t planes, size_t width, size_t capacity,
              size_t pad = 0) {
    // Rows start on whole vectors of the widest target.
    const size_t stride = (width + 2 * pad + 15) / 16 * 16;
    const size_t count = planes * capacity * stride;
    if (buffer_.empty() || count > allocated_) {
      if (!buffer_.empty()) ReleasePages(buffer_.data(), allocated_ * sizeof(float));
      buffer_ = AlignedBuffer();
      allocated_ = 0;
      VOG_ASSIGN_OR_RETURN(buffer_, AllocateAlignedBuffer(manager, count * sizeof(float), 0));
      allocated_ = count;
    }
    planes_ = planes;
    capacity_ = capacity;
    pad_ = pad;
    stride_ = stride;
    end_ = 0;
    memset(buffer_.data(), 0, count * sizeof(float));
    return STATUS_OK;
  }

  // Rows made so far.
  size_t end() const { return end_; }
  bool Holds(size_t y) const { return y < end_ && y + capacity_ >= end_; }
  // Row y of plane c (from its first unpadded sample); y must be held, or be
  // the row being made (end()).
  float* Row(size_t c, size_t y) const {
    return buffer_.As<float>() + (c * capacity_ + y % capacity_) * stride_ + pad_;
  }
  // The row being made, then counted as made: its slot held the row
  // `capacity` rows before it.
  float* Next(size_t c) const { return Row(c, end_); }
  void Advance() { ++end_; }

 private:
  AlignedBuffer buffer_;
  size_t planes_ = 0;
  size_t capacity_ = 0;
  size_t pad_ = 0;
  size_t stride_ = 0;
  size_t end_ = 0;
  // Floats in the buffer.
  size_t allocated_ = 0;
};

}  // namespace vog

#endif  // ENCODE_LOSSY_METRIC_ROW_RING_H_
