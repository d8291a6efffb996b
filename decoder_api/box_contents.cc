// SPDX-License-Identifier: BSD-3-Clause
// Box contents: the per-box copier and Brotli decompressor, and the caller's
// box span.
#include "decoder_api/box_contents.h"

#include <string.h>

#include <algorithm>

#include <vog/decode.h>

#include "decoder_api/decoder.h"

namespace vog {

void BoxContentDecompressor::Reset(bool compressed, bool runs_to_end, uint64_t contents_size) {
  brotli_.reset();
  header_done_ = false;
  finished_ = false;
  compressed_ = compressed;
  runs_to_end_ = runs_to_end;
  remaining_ = runs_to_end ? 0 : contents_size;
  consumed_ = 0;
}

ValueOrStatus<BoxContentResult> BoxContentDecompressor::Process(const uint8_t* in, size_t size,
                                                                uint64_t offset, uint8_t** out,
                                                                size_t* room) {
  // A finished Brotli stream may leave bytes of its box unread; the walk
  // passes over them, so the offset can then be ahead of what was taken.
  if (finished_) return BoxContentResult::kComplete;
  if (offset > consumed_) {
    return VOG_FAILURE("box contents from %llu on were passed over; %llu were taken",
                       static_cast<unsigned long long>(offset),
                       static_cast<unsigned long long>(consumed_));
  }
  const uint64_t skip = consumed_ - offset;
  // The span does not reach past what was already taken.
  if (skip > size) return BoxContentResult::kNeedInput;
  in += skip;
  uint64_t n = size - skip;
  // Never read past the end of a bounded box, whatever follows it in the span.
  if (!runs_to_end_) n = std::min(n, remaining_);

  if (compressed_) {
    if (!header_done_) {
      if (!runs_to_end_ && remaining_ < 4) return VOG_FAILURE("\"brob\" box without inner type");
      if (n < 4) return BoxContentResult::kNeedInput;
      // The inner box type, which is not part of the Brotli stream.
      in += 4;
      n -= 4;
      consumed_ += 4;
      if (!runs_to_end_) remaining_ -= 4;
      header_done_ = true;
    }
    if (brotli_ == nullptr) {
      brotli_.reset(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
      if (brotli_ == nullptr) return VOG_FAILURE("Brotli decoder instance not created");
    }
    size_t avail_in = n;
    const uint8_t* next_in = in;
    size_t avail_out = *room;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        brotli_.get(), &avail_in, &next_in, &avail_out, out, nullptr);
    const uint64_t taken = n - avail_in;
    consumed_ += taken;
    if (!runs_to_end_) remaining_ -= taken;
    *room = avail_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        finished_ = true;
        return BoxContentResult::kComplete;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // Every byte of a bounded box was taken and the stream is not over:
        // it was cut short.
        if (!runs_to_end_ && remaining_ == 0) {
          return VOG_FAILURE("Brotli stream cut short by the end of its box");
        }
        return BoxContentResult::kNeedInput;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        return BoxContentResult::kOutputFull;
      default:
        return VOG_FAILURE("Brotli: %s",
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(brotli_.get())));
    }
  }

  const uint64_t copied = std::min<uint64_t>(*room, n);
  if (copied > 0) {
    memcpy(*out, in, copied);
    *out += copied;
    *room -= copied;
  }
  consumed_ += copied;
  if (!runs_to_end_) remaining_ -= copied;
  if (copied < n) return BoxContentResult::kOutputFull;
  if (!runs_to_end_ && remaining_ > 0) return BoxContentResult::kNeedInput;
  return BoxContentResult::kComplete;
}

void BoxOutput::StartBox(const ContainerBox& box, bool decompress_boxes) {
  decompressor_.Reset(decompress_boxes && box.TypeIs("brob"), box.runs_to_end,
                      box.contents_size);
  // A span still set from an earlier box stays set, but receives nothing
  // until it is released.
  span_for_current_box_ = false;
}

ValueOrStatus<StepResult> BoxOutput::Deliver(const InputSpan& input, const ContainerBox& box,
                                             bool box_end_wanted) {
  if (!span_set_ || !span_for_current_box_) return StepResult::kContinue;
  // The header has not been passed yet (the span was shorter than it).
  if (input.file_position < box.contents_begin) return StepResult::kContinue;
  uint8_t* out = span_ + span_written_;
  size_t room = span_size_ - span_written_;
  ValueOrStatus<BoxContentResult> result = decompressor_.Process(
      input.next, input.available, input.file_position - box.contents_begin, &out, &room);
  span_written_ = span_size_ - room;
  if (!result.ok()) return result.status();
  switch (result.value()) {
    case BoxContentResult::kComplete:
      return box_end_wanted ? StepResult::kBoxEnd : StepResult::kContinue;
    case BoxContentResult::kOutputFull:
      return StepResult::kBoxBufferFull;
    case BoxContentResult::kNeedInput:
      // The walk itself consumes the input and asks for more.
      return StepResult::kContinue;
  }
  return VOG_FAILURE("unknown box content result");
}

Status BoxOutput::SetSpan(uint8_t* data, size_t size, const InputSpan& input,
                          const ContainerBox& box) {
  if (span_set_) return VOG_FAILURE("a box span is already set");
  if (data == nullptr && size != 0) return VOG_FAILURE("null box span of %zu bytes", size);
  // Contents that the walk has already passed over without delivering them
  // are gone; a span set now could only receive the box with a hole in it.
  if (input.file_position > box.contents_begin &&
      input.file_position - box.contents_begin > decompressor_.consumed()) {
    return VOG_FAILURE("box contents were passed over before the span was set");
  }
  span_ = data;
  span_size_ = size;
  span_written_ = 0;
  span_set_ = true;
  span_for_current_box_ = true;
  return STATUS_OK;
}

size_t BoxOutput::ReleaseSpan() {
  if (!span_set_) return 0;
  const size_t unwritten = span_size_ - span_written_;
  span_start_offset_ = span_for_current_box_ ? span_start_offset_ + span_written_ : 0;
  span_ = nullptr;
  span_size_ = 0;
  span_written_ = 0;
  span_set_ = false;
  span_for_current_box_ = false;
  return unwritten;
}

}  // namespace vog

VogDecoderStatus VogDecoderSetBoxBuffer(VogDecoder* dec, uint8_t* data, size_t size) {
  if (dec == nullptr || !dec->walk.box_event_given()) return VOG_DECODER_FAILED;
  return dec->box_output.SetSpan(data, size, dec->input, dec->walk.box()).ok()
             ? VOG_DECODER_OK
             : VOG_DECODER_FAILED;
}

size_t VogDecoderReleaseBoxBuffer(VogDecoder* dec) {
  return dec == nullptr ? 0 : dec->box_output.ReleaseSpan();
}
