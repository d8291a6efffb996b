// SPDX-License-Identifier: BSD-3-Clause
// The codestream window: borrowed views of the span, the copy that joins
// spans and boxes, and skips that reach into input not given yet.
#include "decoder_api/codestream_window.h"

#include <algorithm>

namespace vog {

Status CodestreamWindow::Advance(uint64_t n) {
  wait_view_bytes_ = 0;
  const uint64_t available = input_->AvailableIn(box_);
  if (copy_.empty()) {
    if (available < n) {
      VOG_RETURN_IF_ERROR(input_->Consume(available));
      copy_position_ = n - available;
      return STATUS_OK;
    }
    return input_->Consume(n);
  }
  if (n > UINT64_MAX - copy_position_) return VOG_FAILURE("codestream skip overflows");
  copy_position_ += n;
  const uint64_t copy_size = copy_.size();
  if (copy_position_ + copy_from_span_ >= copy_size) {
    // The position has reached the bytes that are still in the span: go back
    // to reading it directly.
    VOG_RETURN_IF_ERROR(
        input_->Consume(std::min(copy_from_span_, copy_position_ + copy_from_span_ - copy_size)));
    copy_.Clear();
    copy_from_span_ = 0;
    copy_position_ = copy_position_ > copy_size ? copy_position_ - copy_size : 0;
  }
  return STATUS_OK;
}

Status CodestreamWindow::AdvanceBits(uint64_t bits) {
  VOG_RETURN_IF_ERROR(Advance(bits / 8));
  bits_ahead_ = bits % 8;
  return STATUS_OK;
}

Status CodestreamWindow::GetView(CodestreamView* view) {
  wait_view_bytes_ = 0;
  if (copy_.empty() && copy_position_ > 0) {
    // A skip still to be made.
    const uint64_t d = std::min(input_->AvailableIn(box_), copy_position_);
    VOG_RETURN_IF_ERROR(input_->Consume(d));
    copy_position_ -= d;
    if (copy_position_ > 0) {
      // Nothing can be read before the skip is made.
      wait_view_bytes_ = 1;
      return RequestMore();
    }
  }
  const uint64_t copy_size = copy_.size();
  if (copy_size != 0 && (copy_position_ > copy_size || copy_from_span_ > copy_size)) {
    return VOG_FAILURE("codestream copy position %llu or span part %llu beyond its %llu bytes",
                       static_cast<unsigned long long>(copy_position_),
                       static_cast<unsigned long long>(copy_from_span_),
                       static_cast<unsigned long long>(copy_size));
  }
  const uint64_t available = input_->AvailableIn(box_);
  if (copy_size == 0) {
    if (available == 0) return RequestMore();
    view->data = input_->next;
    view->size = available;
    return STATUS_OK;
  }
  // The span no longer holds the bytes the copy counts as still in it: it was
  // given back shorter than its unconsumed part.
  if (available < copy_from_span_) return STATUS_INPUT_EXHAUSTED;
  VOG_RETURN_IF_ERROR(CopyFromSpan(copy_from_span_, available - copy_from_span_));
  copy_from_span_ = available;
  view->data = copy_.data() + copy_position_;
  view->size = copy_.size() - copy_position_;
  return STATUS_OK;
}

Status CodestreamWindow::CopyFromSpan(uint64_t from, uint64_t n) {
  if (n > SIZE_MAX) return VOG_FAILURE("%llu bytes to copy", static_cast<unsigned long long>(n));
  bytes_copied_ += n;
  return copy_.Append(input_->next + from, static_cast<size_t>(n));
}

Status CodestreamWindow::RequestMore() {
  if (copy_.empty()) {
    const uint64_t available = input_->AvailableIn(box_);
    VOG_RETURN_IF_ERROR(CopyFromSpan(0, available));
    VOG_RETURN_IF_ERROR(input_->Consume(available));
  } else {
    VOG_RETURN_IF_ERROR(input_->Consume(std::min(copy_from_span_, input_->available)));
    copy_from_span_ = 0;
  }
  return STATUS_INPUT_EXHAUSTED;
}

Status CodestreamWindow::RequestAtLeast(uint64_t view_bytes) {
  const Status status = RequestMore();
  if (status.IsInputExhausted()) wait_view_bytes_ = view_bytes;
  return status;
}

ValueOrStatus<bool> CodestreamWindow::HoldWhileWaiting(const BoxBounds& box) {
  if (wait_view_bytes_ == 0) return false;
  const bool skip = copy_.empty() && copy_position_ > 0;
  const uint64_t available = input_->available;
  // Bytes past the box end are the walk's: the readers run.
  if (!box.runs_to_end &&
      (input_->file_position >= box.end || box.end - input_->file_position <= available)) {
    return false;
  }
  if (skip) {
    if (available >= copy_position_) return false;
    VOG_RETURN_IF_ERROR(input_->Consume(available));
    copy_position_ -= available;
    rounds_held_++;
    return true;
  }
  // RequestMore left every byte of the view in the copy.
  const uint64_t copy_size = copy_.size();
  if (copy_from_span_ != 0 || copy_position_ > copy_size) return false;
  const uint64_t held = copy_size - copy_position_;
  if (held >= wait_view_bytes_ || available >= wait_view_bytes_ - held) return false;
  box_ = box;
  VOG_RETURN_IF_ERROR(CopyFromSpan(0, available));
  VOG_RETURN_IF_ERROR(input_->Consume(available));
  rounds_held_++;
  return true;
}

}  // namespace vog
