// SPDX-License-Identifier: BSD-3-Clause
// The container walk: signature, box headers, the brand, "jxlp" indices and
// skipped contents.
#include "decoder_api/box_walk.h"

#include <string.h>

#include <algorithm>

#include <vog/decode.h>

namespace vog {

namespace {

uint64_t LoadBE32(const uint8_t* p) {
  return (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) | (uint64_t{p[2]} << 8) | p[3];
}

uint64_t LoadBE64(const uint8_t* p) { return (LoadBE32(p) << 32) | LoadBE32(p + 4); }

bool TypeIs(const uint8_t* type, const char* name) { return memcmp(type, name, 4) == 0; }

}  // namespace

ValueOrStatus<StepResult> BoxWalk::CheckSignature(const InputSpan& input) {
  if (signature_seen_) return StepResult::kContinue;
  switch (VogSignatureCheck(input.next, input.available)) {
    case VOG_SIGNATURE_TOO_SHORT:
      return StepResult::kNeedInput;
    case VOG_SIGNATURE_BOXED_FILE:
      container_ = true;
      break;
    case VOG_SIGNATURE_BARE_CODESTREAM:
      last_codestream_box_seen_ = true;
      break;
    default:
      return VOG_FAILURE("the input is neither a codestream nor a container file");
  }
  signature_seen_ = true;
  return StepResult::kContinue;
}

ValueOrStatus<StepResult> BoxWalk::PassHeader(InputSpan* input) {
  if (box_.header_bytes_pending == 0) return StepResult::kContinue;
  // The header was read from a span that may since have been given back
  // shorter; take only what is there.
  const uint64_t k = std::min(box_.header_bytes_pending, input->available);
  VOG_RETURN_IF_ERROR(input->Consume(k));
  box_.header_bytes_pending -= k;
  return box_.header_bytes_pending > 0 ? StepResult::kNeedInput : StepResult::kContinue;
}

ValueOrStatus<StepResult> BoxWalk::Step(InputSpan* input, const BoxWalkConditions& conditions) {
  switch (stage_) {
    case BOX_READ_HEADER:
      return ReadBoxHeader(input, conditions);
    case BOX_CHECK_BRAND:
      return CheckBrand(input);
    case BOX_PARTIAL_INDEX:
      return ReadPartialIndex(input);
    case BOX_SKIP_CONTENTS:
      return SkipContents(input, conditions);
    default:
      return VOG_FAILURE("box stage %u has no step of the walk", static_cast<unsigned>(stage_));
  }
}

// Hint for an incomplete box header of `header_size` bytes: what is missing
// of it plus the bytes of the image information, counted from the file start
// while that is meaningful and never below what is still missing.
void BoxWalk::SetHeaderSizeHint(const InputSpan& input, uint64_t header_size) {
  const uint64_t missing = header_size > input.available ? header_size - input.available : 0;
  const uint64_t from_start = kInitialSizeHint + header_size;
  size_hint_ = input.file_position < from_start ? from_start - input.file_position
                                                : missing + kInitialSizeHint;
}

ValueOrStatus<StepResult> BoxWalk::ReadBoxHeader(InputSpan* input,
                                                 const BoxWalkConditions& conditions) {
  if (!container_) {
    if (conditions.codestream_done) return StepResult::kFinish;
    // The whole input is codestream.
    stage_ = BOX_CODESTREAM;
    box_.runs_to_end = true;
    return StepResult::kContinue;
  }
  const bool done = conditions.codestream_done && !conditions.metadata_pending;
  if (input->available == 0) {
    if (!done) return StepResult::kNeedInput;
    // Everything needed is read: more boxes matter only to box events.
    if (input->closed || !conditions.box_events_wanted) return StepResult::kFinish;
    return StepResult::kNeedInput;
  }
  const bool trailing = conditions.box_events_wanted && done && last_codestream_box_seen_;
  if (trailing) {
    if (input->available == 1) {
      SetHeaderSizeHint(*input, 8);
      return StepResult::kNeedInput;
    }
    // A bare codestream after the last codestream box ends the file.
    if (input->next[0] == 0xFF && input->next[1] == 0x0A) return StepResult::kFinish;
  }
  if (input->available < 8) {
    SetHeaderSizeHint(*input, 8);
    return StepResult::kNeedInput;
  }
  const uint8_t* in = input->next;
  uint64_t size = LoadBE32(in);
  uint64_t header_size = 8;
  if (size == 1) {
    if (input->available < 16) {
      SetHeaderSizeHint(*input, 16);
      return StepResult::kNeedInput;
    }
    size = LoadBE64(in + 8);
    header_size = 16;
  }
  if (size != 0 && size < header_size) {
    return VOG_FAILURE("box of %llu bytes is shorter than its %llu-byte header",
                       static_cast<unsigned long long>(size),
                       static_cast<unsigned long long>(header_size));
  }
  if (size > UINT64_MAX - input->file_position) return VOG_FAILURE("box end overflows");
  const uint8_t* type = in + 4;
  const bool brob = TypeIs(type, "brob");
  if (brob) {
    // The inner type must lie inside the box.
    if (size != 0 && size - header_size < 4) return VOG_FAILURE("\"brob\" box without inner type");
    if (input->available < header_size + 4) return StepResult::kNeedInput;
  }
  memcpy(box_.type, type, 4);
  memcpy(box_.decoded_type, brob ? in + header_size : type, 4);
  box_count_++;
  if (trailing && TypeIs(type, "JXL ")) return StepResult::kFinish;
  // The box after the signature box, and only that one, is "ftyp".
  if ((box_count_ == 2) != TypeIs(type, "ftyp")) {
    return box_count_ == 2 ? VOG_FAILURE("the second box is not \"ftyp\"")
                           : VOG_FAILURE("\"ftyp\" box at position %llu",
                                         static_cast<unsigned long long>(box_count_));
  }

  box_.header_bytes_pending = header_size;
  box_.runs_to_end = size == 0;
  box_.contents_begin = input->file_position + header_size;
  box_.end = size == 0 ? 0 : input->file_position + size;
  box_.contents_size = size == 0 ? 0 : size - header_size;
  box_.size = size;

  if (TypeIs(type, "ftyp")) {
    stage_ = BOX_CHECK_BRAND;
  } else if (TypeIs(type, "jxlc")) {
    if (last_codestream_box_seen_) return VOG_FAILURE("\"jxlc\" box after the last codestream box");
    last_codestream_box_seen_ = true;
    stage_ = BOX_CODESTREAM;
  } else if (TypeIs(type, "jxlp")) {
    stage_ = BOX_PARTIAL_INDEX;
  } else if (TypeIs(type, "jbrd") && conditions.jpeg_subscribed) {
    if (!conditions.jpeg_wanted) return VOG_FAILURE("a second \"jbrd\" box");
    stage_ = BOX_JPEG_DATA;
  } else {
    // The signature box, metadata boxes, "jbrd" nobody asked for and every
    // unknown box.
    stage_ = BOX_SKIP_CONTENTS;
  }
  return StepResult::kBoxHeaderRead;
}

ValueOrStatus<StepResult> BoxWalk::CheckBrand(InputSpan* input) {
  if (box_.contents_size < 12) return VOG_FAILURE("\"ftyp\" box of %llu contents bytes",
                                                  static_cast<unsigned long long>(box_.contents_size));
  if (input->AvailableIn(box_.bounds()) < 4) return StepResult::kNeedInput;
  if (!TypeIs(input->next, "jxl ")) return VOG_FAILURE("major brand is not \"jxl \"");
  VOG_RETURN_IF_ERROR(input->Consume(4));
  stage_ = BOX_SKIP_CONTENTS;
  return StepResult::kContinue;
}

ValueOrStatus<StepResult> BoxWalk::ReadPartialIndex(InputSpan* input) {
  if (last_codestream_box_seen_) return VOG_FAILURE("\"jxlp\" box after the last codestream box");
  if (!box_.runs_to_end && box_.contents_size < 4) return VOG_FAILURE("\"jxlp\" box without index");
  if (input->AvailableIn(box_.bounds()) < 4) return StepResult::kNeedInput;
  // Bit 31 of the big-endian index marks the last part.
  if ((input->next[0] & 0x80) != 0) last_codestream_box_seen_ = true;
  VOG_RETURN_IF_ERROR(input->Consume(4));
  stage_ = BOX_CODESTREAM;
  return StepResult::kContinue;
}

StepResult BoxWalk::AfterCodestream(StepResult driver, const InputSpan& input,
                                    const BoxWalkConditions& conditions) {
  if (driver == StepResult::kNeedInput) {
    // The box's codestream bytes are in the window's copy; the next "jxlp"
    // box continues them.
    if (!box_.runs_to_end && input.file_position == box_.end) {
      stage_ = BOX_READ_HEADER;
      return StepResult::kContinue;
    }
    return StepResult::kNeedInput;
  }
  if (driver == StepResult::kCodestreamDone) {
    if (!conditions.metadata_pending && (box_.runs_to_end || !conditions.box_events_wanted)) {
      return StepResult::kFinish;
    }
    stage_ = BOX_SKIP_CONTENTS;
    return StepResult::kContinue;
  }
  return driver;
}

ValueOrStatus<StepResult> BoxWalk::SkipContents(InputSpan* input,
                                                const BoxWalkConditions& conditions) {
  if (box_.runs_to_end) {
    if (input->closed) return StepResult::kFinish;
    // Nothing more to read here unless the caller takes the contents or an
    // Exif or XMP collection still waits for them.
    if (!conditions.box_span_set && !conditions.metadata_pending) return StepResult::kFinish;
    VOG_RETURN_IF_ERROR(input->Consume(input->available));
    return StepResult::kNeedInput;
  }
  const uint64_t to_end =
      box_.end > input->file_position ? box_.end - input->file_position : 0;
  if (input->available >= to_end) {
    VOG_RETURN_IF_ERROR(input->Consume(to_end));
    stage_ = BOX_READ_HEADER;
    return StepResult::kContinue;
  }
  const uint64_t left = to_end - input->available;
  size_hint_ = left > UINT64_MAX - kInitialSizeHint ? UINT64_MAX : left + kInitialSizeHint;
  VOG_RETURN_IF_ERROR(input->Consume(input->available));
  return StepResult::kNeedInput;
}

}  // namespace vog
