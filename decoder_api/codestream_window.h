// SPDX-License-Identifier: BSD-3-Clause
// The codestream window: the codestream as one run of bytes over the
// caller's spans and the container's codestream boxes.
#ifndef DECODER_API_CODESTREAM_WINDOW_H_
#define DECODER_API_CODESTREAM_WINDOW_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/padded_bytes.h"
#include "core/status.h"
#include "decoder_api/input_span.h"

namespace vog {

// Codestream bytes available now, starting at the codestream position.
struct CodestreamView {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Bytes are borrowed from the caller's span while everything read lies
// inside one span and one box. A read that has to wait for more input, or
// that crosses into the next codestream box, is served from a copy, which
// lasts until the codestream position passes its end.
//
// The box walk feeds the window (SetBox); readers of the codestream only
// use GetView, Advance and RequestMore.
class CodestreamWindow {
 public:
  // The copy is allocated through `manager`; `input` is the decoder's span,
  // which outlives the window.
  CodestreamWindow(const VogMemoryManager* manager, InputSpan* input)
      : input_(input), copy_(manager) {}

  // The box whose contents the span is in; the codestream bytes of the span
  // end where it ends.
  void SetBox(const BoxBounds& box) { box_ = box; }

  // The codestream bytes available now, borrowed from the span or from the
  // copy. STATUS_INPUT_EXHAUSTED when there are none (more input has then
  // been asked for, as by RequestMore); STATUS_ERROR when the window's
  // bookkeeping is broken.
  Status GetView(CodestreamView* view);

  // Consumes `n` codestream bytes: from the copy, from the span, or as a skip
  // still to be made in later input.
  Status Advance(uint64_t n);

  // Consumes the whole bytes among `bits` read from the start of the view
  // (the bits ahead included) and keeps the odd bits as bits ahead.
  Status AdvanceBits(uint64_t bits);

  // Bits of the byte at the codestream position already read (0 to 7): a
  // reader of the view skips them first.
  uint64_t bits_ahead() const { return bits_ahead_; }

  // Keeps the codestream bytes of the span in the copy, so that the view
  // holds them again once the caller has given more input. Returns
  // STATUS_INPUT_EXHAUSTED, or a failure when the copy cannot grow.
  Status RequestMore();

  // As RequestMore, for a reader that can do nothing, or nothing anyone
  // sees, before the view holds `view_bytes` bytes: a count the stream
  // itself states (a name's length, a section's size, the symbols left of
  // an ICC stream at their shortest), never a guess, so the wait ends once
  // those bytes are in. Until then HoldWhileWaiting keeps new input without
  // any reader.
  Status RequestAtLeast(uint64_t view_bytes);

  // A call that only brings input to a wait noted by RequestAtLeast, or to
  // a skip into input not given yet that a read of the view has waited
  // for: while the span's bytes, all inside `box`, leave the view short of
  // the wait (or fall short of the skip's end), they go into the copy (or
  // are passed over) and true is returned. False when the readers must run:
  // no wait, the wait is met, or the span reaches the end of `box`.
  ValueOrStatus<bool> HoldWhileWaiting(const BoxBounds& box);

  // For tests: calls served by HoldWhileWaiting, and bytes put in the copy
  // (again only those a view joined to the copy before it was left for the
  // span).
  uint64_t rounds_held() const { return rounds_held_; }
  uint64_t bytes_copied() const { return bytes_copied_; }

 private:
  // Appends `n` bytes of the span from `from` on to the copy.
  Status CopyFromSpan(uint64_t from, uint64_t n);

  InputSpan* input_;
  BoxBounds box_;
  // Empty: the view is the span itself, and `copy_position_` counts bytes
  // passed over that have not arrived yet (a skip to make in later input).
  // Not empty: codestream bytes of earlier spans, then the last
  // `copy_from_span_` bytes, taken from the current span and still counted
  // as unconsumed there; `copy_position_` is the codestream position in it.
  PaddedBytes copy_;
  uint64_t copy_from_span_ = 0;
  uint64_t copy_position_ = 0;
  uint64_t bits_ahead_ = 0;
  // View bytes the wait noted by RequestAtLeast ends at (0: no wait; with a
  // skip still to be made, any value: the skip's end); GetView and Advance
  // end it.
  uint64_t wait_view_bytes_ = 0;
  uint64_t rounds_held_ = 0;
  uint64_t bytes_copied_ = 0;
};

}  // namespace vog

#endif  // DECODER_API_CODESTREAM_WINDOW_H_
