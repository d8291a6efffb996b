// SPDX-License-Identifier: BSD-3-Clause
// Copying box contents into caller spans, with "brob" boxes optionally
// Brotli-decompressed on the way.
#ifndef DECODER_API_BOX_CONTENTS_H_
#define DECODER_API_BOX_CONTENTS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include <brotli/decode.h>

#include "core/status.h"
#include "decoder_api/container_box.h"
#include "decoder_api/input_span.h"
#include "decoder_api/step_result.h"

namespace vog {

// How far a box's contents have come through BoxContentDecompressor::Process.
enum class BoxContentResult : uint32_t {
  // The contents are complete (for a plain box that runs to the end: all the
  // input given was copied).
  kComplete,
  kNeedInput,
  // The output is full; the next call continues where this one stopped.
  kOutputFull,
};

// Follows one box's contents as they pass through the input, however the
// input is split. The caller hands it the whole current span with the
// contents offset of the span's first byte; bytes it already took are
// skipped, so the same span may be given again after the output filled up.
class BoxContentDecompressor {
 public:

  // Starts a new box. `compressed`: the contents are a "brob" payload (the
  // inner type, then a Brotli stream) to decompress. `contents_size` is
  // ignored for a box that runs to the end.
  void Reset(bool compressed, bool runs_to_end, uint64_t contents_size);

  // Takes input bytes starting at contents offset `offset` (the box contents
  // begin at 0) and writes output at *out, advancing it and lowering *room.
  // Fails on a corrupt or truncated Brotli stream, a "brob" box shorter than
  // its inner type, or input that starts after contents not yet taken (they
  // were passed over and are lost).
  ValueOrStatus<BoxContentResult> Process(const uint8_t* in, size_t size, uint64_t offset,
                                          uint8_t** out, size_t* room);

  uint64_t consumed() const { return consumed_; }

 private:
  struct BrotliDestroyer {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
  };

  std::unique_ptr<BrotliDecoderState, BrotliDestroyer> brotli_;
  bool header_done_ = false;
  // The Brotli stream has ended; nothing more comes out.
  bool finished_ = false;
  bool compressed_ = false;
  bool runs_to_end_ = false;
  // Contents bytes not yet taken (bounded boxes only).
  uint64_t remaining_ = 0;
  // Contents bytes taken since the box start.
  uint64_t consumed_ = 0;
};

// The caller's box span and what flows into it while the walk passes over
// the current box. The span stays set from one box to the next until it is
// released, but receives only the contents of the box it was set for.
class BoxOutput {
 public:
  // A box header was read while box events are wanted.
  void StartBox(const ContainerBox& box, bool decompress_boxes);

  // One turn of the walk: passes the contents in the span to the caller's
  // box span when it belongs to the current box. kContinue lets the walk go
  // on; kBoxEnd (only when `box_end_wanted`) and kBoxBufferFull end the call.
  ValueOrStatus<StepResult> Deliver(const InputSpan& input, const ContainerBox& box,
                                    bool box_end_wanted);

  // VogDecoderSetBoxBuffer for the current box; refused while a span is set,
  // or once contents were passed over without being delivered.
  Status SetSpan(uint8_t* data, size_t size, const InputSpan& input, const ContainerBox& box);
  // VogDecoderReleaseBoxBuffer: the bytes of the span not written.
  size_t ReleaseSpan();

  bool span_set() const { return span_set_; }

 private:
  BoxContentDecompressor decompressor_;
  bool span_set_ = false;
  bool span_for_current_box_ = false;
  uint8_t* span_ = nullptr;
  uint64_t span_size_ = 0;
  // Contents offset of the span's first byte.
  uint64_t span_start_offset_ = 0;
  uint64_t span_written_ = 0;
};

}  // namespace vog

#endif  // DECODER_API_BOX_CONTENTS_H_
