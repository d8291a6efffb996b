// SPDX-License-Identifier: BSD-3-Clause
// The container walk: the signature, box headers and the stages between
// them, over the caller's spans.
#ifndef DECODER_API_BOX_WALK_H_
#define DECODER_API_BOX_WALK_H_

#include <stdint.h>

#include "core/status.h"
#include "decoder_api/container_box.h"
#include "decoder_api/input_span.h"
#include "decoder_api/step_result.h"

namespace vog {

enum BoxStage : uint32_t {
  BOX_READ_HEADER = 0,
  BOX_CHECK_BRAND = 1,
  BOX_SKIP_CONTENTS = 2,
  BOX_CODESTREAM = 3,
  BOX_PARTIAL_INDEX = 4,
  BOX_JPEG_DATA = 5,
};

// Size hint before anything is known: enough for the signature boxes and
// the image information of most files.
inline constexpr uint64_t kInitialSizeHint = 98;

// What a step of the walk needs to know of the rest of the decoder.
struct BoxWalkConditions {
  // The codestream driver has read all the wanted events need.
  bool codestream_done = false;
  // An Exif or XMP collection still expects bytes.
  bool metadata_pending = false;
  bool box_events_wanted = false;
  // The caller's box span is set.
  bool box_span_set = false;
  // VOG_EVENT_JPEG_READY is subscribed, and not yet delivered.
  bool jpeg_subscribed = false;
  bool jpeg_wanted = false;
};

// Owns the container state: which box the input is in and what comes next.
// It knows nothing of the codestream or of box contents: in BOX_CODESTREAM
// the decoder runs the codestream driver and reports back through
// AfterCodestream, and after kBoxHeaderRead it starts the consumers of the
// new box's contents. Every default is a member initialiser: a rewind starts
// from a default-constructed walk.
class BoxWalk {
 public:
  // Until the signature has been recognised: kContinue once it is,
  // kNeedInput while the span is too short to tell, a failure for input of
  // another format. Nothing is consumed.
  ValueOrStatus<StepResult> CheckSignature(const InputSpan& input);

  // Consumes the header bytes of the current box still pending: kNeedInput
  // while the span holds fewer.
  ValueOrStatus<StepResult> PassHeader(InputSpan* input);

  // One step of the current stage (not BOX_CODESTREAM): kContinue,
  // kNeedInput, kFinish, kBoxHeaderRead or a failure.
  ValueOrStatus<StepResult> Step(InputSpan* input, const BoxWalkConditions& conditions);

  // What follows a run of the codestream driver in BOX_CODESTREAM: its
  // result `driver` (kNeedInput or kCodestreamDone; others pass unchanged)
  // becomes the walk's.
  StepResult AfterCodestream(StepResult driver, const InputSpan& input,
                             const BoxWalkConditions& conditions);

  // A VOG_EVENT_BOX_START is being returned; from now on the box queries
  // answer.
  void MarkBoxEventGiven() { box_event_given_ = true; }
  // The "jbrd" box of BOX_JPEG_DATA is decoded: on to the next header.
  void EndJpegData() { stage_ = BOX_READ_HEADER; }

  BoxStage stage() const { return stage_; }
  const ContainerBox& box() const { return box_; }
  bool container() const { return container_; }
  bool box_event_given() const { return box_event_given_; }
  uint64_t size_hint() const { return size_hint_; }

 private:
  ValueOrStatus<StepResult> ReadBoxHeader(InputSpan* input, const BoxWalkConditions& conditions);
  ValueOrStatus<StepResult> CheckBrand(InputSpan* input);
  ValueOrStatus<StepResult> ReadPartialIndex(InputSpan* input);
  ValueOrStatus<StepResult> SkipContents(InputSpan* input, const BoxWalkConditions& conditions);
  void SetHeaderSizeHint(const InputSpan& input, uint64_t header_size);

  BoxStage stage_ = BOX_READ_HEADER;
  ContainerBox box_;
  bool signature_seen_ = false;
  // The input starts with the container signature.
  bool container_ = false;
  // A bare codestream, a "jxlc" box or the last "jxlp" box has been met.
  bool last_codestream_box_seen_ = false;
  bool box_event_given_ = false;
  // Boxes whose header was read.
  uint64_t box_count_ = 0;
  uint64_t size_hint_ = kInitialSizeHint;
};

}  // namespace vog

#endif  // DECODER_API_BOX_WALK_H_
