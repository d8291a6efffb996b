// Input spans, the container box walk and the codestream window.
#include "decoder_api/box_reader.h"

#include <string.h>

#include <algorithm>

#include "decoder_api/box_contents.h"
#include "decoder_api/codestream_driver.h"

namespace vog {

namespace {

// Walks a file that arrives in caller spans, splits it into boxes and offers their codestream
// bytes as one continuous window. VogDecoderProcessInput enters a loop in which each pass runs the
// step for box_stage, and that step picks the next stage; negative results stay inside the walk,
// others go out as statuses or events. Progress is kept in VogDecoder, so a call that ran out of
// bytes resumes in the next span. The codestream driver reads through GetCodestreamInput, moves on
// with AdvanceInput and, when short of bytes, calls RequestMoreCodestream. These share
// codestream_copy, copy_position and copy_from_current_input, which must change together.
uint64_t LoadBE32(const uint8_t* p) {
  // Widening comes before the shifts, so a first byte of 0x80 or more cannot reach the sign bit of
  // an int.
  return (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) | (uint64_t{p[2]} << 8) | p[3];
}

uint64_t LoadBE64(const uint8_t* p) { return (LoadBE32(p) << 32) | LoadBE32(p + 4); }

bool TypeIs(const uint8_t* type, const char* name) { return memcmp(type, name, 4) == 0; }

bool BoxEventsWanted(const VogDecoder* dec) {
  return (dec->events_wanted & VOG_EVENT_BOX_START) != 0;
}

// Hint for an incomplete box header of `header_size` bytes: what is missing
// of it plus the bytes of the image information, counted from the file start
// while that is meaningful and never below what is still missing.
void SetHeaderSizeHint(VogDecoder* dec, uint64_t header_size) {
  const uint64_t missing = header_size > dec->avail_in ? header_size - dec->avail_in : 0;
  const uint64_t from_start = kInitialSizeHint + header_size;
  // With an initial hint of 98, an 8-byte header gives 106: at position 12 the hint is 94, at
  // position 1040 with three bytes present it is 5 + 98 = 103. The comparison also keeps the
  // unsigned subtraction from wrapping.
  dec->size_hint = dec->file_position < from_start ? from_start - dec->file_position
                                                   : missing + kInitialSizeHint;
}

// Parses a header without consuming it. Until the header is complete only the size hint changes,
// so a later call can parse again from its first byte.
int ReadBoxHeader(VogDecoder* dec) {
  if (!dec->container) {
    if (dec->stage == STAGE_CODESTREAM_DONE) return kStepFinish;
    // The whole input is codestream.
    dec->box_stage = BOX_CODESTREAM;
    // With no box end to reach, ReadCodestreamBox does not go looking for another header when the
    // bytes run out.
    dec->box_runs_to_end = true;
    return kStepContinue;
  }
  const bool done = dec->stage == STAGE_CODESTREAM_DONE && !MetadataCollectionPending(dec);
  if (dec->avail_in == 0) {
    if (!done) return kStepNeedInput;
    if (dec->input_closed) return kStepFinish;
    return BoxEventsWanted(dec) ? VOG_DECODER_WANTS_INPUT : VOG_DECODER_OK;
  }
  const bool trailing = BoxEventsWanted(dec) && done && dec->last_codestream_box_seen;
  if (trailing) {
    // The test below reads two bytes, so a single byte has to wait.
    if (dec->avail_in == 1) {
      SetHeaderSizeHint(dec, 8);
      return kStepNeedInput;
    }
    // A bare codestream after the last codestream box ends the file.
    if (dec->next_in[0] == 0xFF && dec->next_in[1] == 0x0A) return kStepFinish;
  }
  if (dec->avail_in < 8) {
    SetHeaderSizeHint(dec, 8);
    return kStepNeedInput;
  }
  const uint8_t* in = dec->next_in;
  uint64_t size = LoadBE32(in);
  uint64_t header_size = 8;
  // Size 1 means a 64-bit size follows the type; size 0 means the box runs to the end of the
  // input. A nonzero size counts the header too: 40 bytes of contents behind a 16-byte header have
  // size 56.
  if (size == 1) {
    if (dec->avail_in < 16) {
      SetHeaderSizeHint(dec, 16);
      return kStepNeedInput;
    }
    size = LoadBE64(in + 8);
    header_size = 16;
  }
  // Keeps size - header_size from wrapping below; a 32-bit size of 7 or a 64-bit size of 15 fails
  // here.
  if (size != 0 && size < header_size) return VOG_DECODER_FAILED;
  // Keeps box_end representable: at position 32 a size of 0xFFFFFFFFFFFFFFF0 would pass the end of
  // the 64-bit range.
  if (size > UINT64_MAX - dec->file_position) return VOG_DECODER_FAILED;
  const uint8_t* type = in + 4;
  const bool brob = TypeIs(type, "brob");
  if (brob) {
    // The inner type must lie inside the box.
    if (size != 0 && size - header_size < 4) return VOG_DECODER_FAILED;
    // This wait must come before box_count is raised, or parsing the header again would count the
    // box twice.
    if (dec->avail_in < header_size + 4) return kStepNeedInput;
  }
  memcpy(dec->box_type, type, 4);
  // The inner type is not part of header_size, so it stays in the contents as their first four
  // bytes.
  memcpy(dec->decoded_box_type, brob ? in + header_size : type, 4);
  dec->box_count++;
  if (trailing && TypeIs(type, "JXL ")) return kStepFinish;
  // Two cases fail: a second box of another type, and an "ftyp" in any other place.
  if ((dec->box_count == 2) != TypeIs(type, "ftyp")) return VOG_DECODER_FAILED;

  dec->header_bytes_pending = header_size;
  dec->box_runs_to_end = size == 0;
  dec->box_contents_begin = dec->file_position + header_size;
  // Zero stands for "no known end", not for a position, so box_runs_to_end has to be tested before
  // box_end is used. A 20-byte box at position 12 has its contents at 20 and its end at 32.
  dec->box_end = size == 0 ? 0 : dec->file_position + size;
  dec->box_contents_size = size == 0 ? 0 : size - header_size;
  dec->box_size = size;

  bool collect = false;
  // Matching the decoded type lets a "brob" box count as Exif or XMP. A box is taken only while
  // the state for its kind is still idle.
  if ((dec->events_subscribed & VOG_EVENT_JPEG_READY) != 0) {
    if (TypeIs(dec->decoded_box_type, "Exif") && dec->exif_state == METADATA_IDLE) {
      dec->exif_state = METADATA_COLLECTING;
      collect = true;
    } else if (TypeIs(dec->decoded_box_type, "xml ") && dec->xmp_state == METADATA_IDLE) {
      dec->xmp_state = METADATA_COLLECTING;
      collect = true;
    }
    if (collect) dec->metadata_collected = 0;
  }
  if (BoxEventsWanted(dec)) {
    dec->box_decompressor.Reset(dec->decompress_boxes && brob, dec->box_runs_to_end,
                                dec->box_contents_size);
  }
  if (collect) {
    // Metadata for a JPEG file is always decompressed.
    dec->metadata_decompressor.Reset(brob, dec->box_runs_to_end, dec->box_contents_size);
  }

  // The stage follows the stored type, so a "brob" box is skipped whatever its inner type is.
  if (TypeIs(type, "ftyp")) {
    dec->box_stage = BOX_CHECK_BRAND;
  } else if (TypeIs(type, "jxlc")) {
    if (dec->last_codestream_box_seen) return VOG_DECODER_FAILED;
    dec->last_codestream_box_seen = true;
    dec->box_stage = BOX_CODESTREAM;
  } else if (TypeIs(type, "jxlp")) {
    dec->box_stage = BOX_PARTIAL_INDEX;
  } else {
    // The signature box, metadata boxes, "jbrd" and every unknown box.
    dec->box_stage = BOX_SKIP_CONTENTS;
  }

  // The event goes out after the stage and all box fields are set, so the next call resumes inside
  // this box.
  if (BoxEventsWanted(dec)) {
    dec->box_span_for_current_box = false;
    dec->box_event_given = true;
    return VOG_EVENT_BOX_START;
  }
  return kStepContinue;
}

int CheckBrand(VogDecoder* dec) {
  // An "ftyp" that runs to the end has a contents size of 0 and fails here too.
  if (dec->box_contents_size < 12) return VOG_DECODER_FAILED;
  if (AvailableBoxBytes(dec) < 4) return kStepNeedInput;
  if (!TypeIs(dec->next_in, "jxl ")) return VOG_DECODER_FAILED;
  if (!ConsumeInput(dec, 4).ok()) return VOG_DECODER_FAILED;
  dec->box_stage = BOX_SKIP_CONTENTS;
  return kStepContinue;
}

int ReadPartialIndex(VogDecoder* dec) {
  if (dec->last_codestream_box_seen) return VOG_DECODER_FAILED;
  // A box that runs to the end records size 0, so its length can only be judged by the bytes that
  // arrive.
  if (!dec->box_runs_to_end && dec->box_contents_size < 4) return VOG_DECODER_FAILED;
  if (AvailableBoxBytes(dec) < 4) return kStepNeedInput;
  // Bit 31 of the big-endian index marks the last part.
  if ((dec->next_in[0] & 0x80) != 0) dec->last_codestream_box_seen = true;
  if (!ConsumeInput(dec, 4).ok()) return VOG_DECODER_FAILED;
  dec->box_stage = BOX_CODESTREAM;
  return kStepContinue;
}

int ReadCodestreamBox(VogDecoder* dec) {
  const int result = RunCodestream(dec);
  if (result == kStepNeedInput) {
    // The box's codestream bytes are in the copy; the next "jxlp" box
    // continues them.
    if (!dec->box_runs_to_end && dec->file_position == dec->box_end) {
      dec->box_stage = BOX_READ_HEADER;
      return kStepContinue;
    }
    return kStepNeedInput;
  }
  if (result == kStepCodestreamDone) {
    // Without box events nothing after the codestream is read, so malformed trailing boxes go
    // unnoticed. A pending Exif or XMP collection keeps the walk going.
    if (!MetadataCollectionPending(dec) && (dec->box_runs_to_end || !BoxEventsWanted(dec))) {
      return kStepFinish;
    }
    dec->box_stage = BOX_SKIP_CONTENTS;
    return kStepContinue;
  }
  return result;
}

int SkipBoxContents(VogDecoder* dec) {
  // Must come before the distance below is computed, since box_end is 0 for such a box.
  if (dec->box_runs_to_end) {
    if (dec->input_closed) return kStepFinish;
    // Nothing more to read here unless the caller takes the contents or an
    // Exif or XMP collection still waits for them.
    if (!dec->box_span_set && !MetadataCollectionPending(dec)) return kStepFinish;
    if (!ConsumeInput(dec, dec->avail_in).ok()) return VOG_DECODER_FAILED;
    return kStepNeedInput;
  }
  const uint64_t to_end = dec->box_end > dec->file_position ? dec->box_end - dec->file_position : 0;
  // A distance of 0 passes even with an empty span, so an empty or fully read box leads straight
  // to the next header.
  if (dec->avail_in >= to_end) {
    if (!ConsumeInput(dec, to_end).ok()) return VOG_DECODER_FAILED;
    dec->box_stage = BOX_READ_HEADER;
    return kStepContinue;
  }
  const uint64_t left = to_end - dec->avail_in;
  // With 500 of 1000 contents bytes present the hint is 500 + 98 = 598; the sum saturates instead
  // of wrapping.
  dec->size_hint = left > UINT64_MAX - kInitialSizeHint ? UINT64_MAX : left + kInitialSizeHint;
  if (!ConsumeInput(dec, dec->avail_in).ok()) return VOG_DECODER_FAILED;
  return kStepNeedInput;
}

int RunBoxStage(VogDecoder* dec) {
  switch (dec->box_stage) {
    case BOX_READ_HEADER:
      return ReadBoxHeader(dec);
    case BOX_CHECK_BRAND:
      return CheckBrand(dec);
    case BOX_PARTIAL_INDEX:
      return ReadPartialIndex(dec);
    case BOX_CODESTREAM:
      return ReadCodestreamBox(dec);
    case BOX_SKIP_CONTENTS:
      return SkipBoxContents(dec);
    default:
      return VOG_DECODER_FAILED;
  }
}

// Turns the two internal endings into public statuses. Needing input after the close means a cut
// file and fails; finishing succeeds only with the codestream done and no metadata collection
// pending.
VogDecoderStatus EndingRules(const VogDecoder* dec, int step) {
  if (step == kStepNeedInput) {
    return dec->input_closed ? VOG_DECODER_FAILED : VOG_DECODER_WANTS_INPUT;
  }
  // kStepFinish
  return dec->stage == STAGE_CODESTREAM_DONE && !MetadataCollectionPending(dec)
             ? VOG_DECODER_OK
             : VOG_DECODER_FAILED;
}

VogDecoderStatus ProcessInputImpl(VogDecoder* dec) {
  if (dec->stage == STAGE_FAILED) return VOG_DECODER_FAILED;
  if (dec->stage == STAGE_FRESH) dec->stage = STAGE_RUNNING;
  // The check consumes nothing: the signature bytes are read again as the first box or as
  // codestream, so after a short result the caller must supply them again.
  if (!dec->signature_seen) {
    switch (VogSignatureCheck(dec->next_in, dec->avail_in)) {
      case VOG_SIGNATURE_TOO_SHORT:
        return EndingRules(dec, kStepNeedInput);
      case VOG_SIGNATURE_BOXED_FILE:
        dec->container = true;
        break;
      case VOG_SIGNATURE_BARE_CODESTREAM:
        // A bare codestream has no box that could set this flag.
        dec->last_codestream_box_seen = true;
        break;
      default:
        return VOG_DECODER_FAILED;
    }
    dec->signature_seen = true;
  }
  for (;;) {
    if (dec->box_stage != BOX_READ_HEADER) {
      if (dec->header_bytes_pending > 0) {
        // The header was read from a span that may since have been given
        // back shorter; take only what is there.
        const uint64_t k = std::min(dec->header_bytes_pending, dec->avail_in);
        if (!ConsumeInput(dec, k).ok()) return VOG_DECODER_FAILED;
        dec->header_bytes_pending -= k;
        if (dec->header_bytes_pending > 0) return EndingRules(dec, kStepNeedInput);
      }
      // Delivery and collection come before the stage runs, because the stage consumes the
      // contents they need.
      VogDecoderStatus status = DeliverBoxContents(dec);
      if (status != VOG_DECODER_OK) return status;
      status = CollectMetadataBox(dec);
      if (status != VOG_DECODER_OK) return status;
    }
    const int step = RunBoxStage(dec);
    if (step == kStepContinue) continue;
    if (step == kStepNeedInput || step == kStepFinish) return EndingRules(dec, step);
    // Only public values get here: ReadCodestreamBox has already turned kStepCodestreamDone into
    // another step.
    return static_cast<VogDecoderStatus>(step);
  }
}

}  // namespace

// copy_position has two meanings: an offset into the copy while the copy holds bytes, and a count
// of bytes still to skip while it is empty.
Status AdvanceInput(VogDecoder* dec, uint64_t n) {
  const uint64_t a = AvailableBoxBytes(dec);
  if (dec->codestream_copy.empty()) {
    if (a < n) {
      VOG_RETURN_IF_ERROR(ConsumeInput(dec, a));
      // Skipping 10 bytes with 4 available consumes 4 and leaves 6 for GetCodestreamInput to skip.
      dec->copy_position = n - a;
      return STATUS_OK;
    }
    return ConsumeInput(dec, n);
  }
  if (n > UINT64_MAX - dec->copy_position) return VOG_FAILURE("codestream skip overflows");
  dec->copy_position += n;
  const uint64_t copy_size = dec->codestream_copy.size();
  const uint64_t from_span = dec->copy_from_current_input;
  // Take a copy of 10 bytes, the last 6 also in the span. Position 7 consumes 3 span bytes and
  // drops the copy; position 12 consumes all 6 and leaves a skip of 2; position 2 keeps the copy.
  if (dec->copy_position + from_span >= copy_size) {
    // The position has reached the bytes that are still in the span: go back
    // to reading it directly.
    VOG_RETURN_IF_ERROR(
        ConsumeInput(dec, std::min(from_span, dec->copy_position + from_span - copy_size)));
    dec->codestream_copy.Clear();
    dec->copy_from_current_input = 0;
    dec->copy_position = dec->copy_position > copy_size ? dec->copy_position - copy_size : 0;
  }
  return STATUS_OK;
}

int GetCodestreamInput(VogDecoder* dec, CodestreamView* view) {
  if (dec->codestream_copy.empty() && dec->copy_position > 0) {
    // A skip still to be made.
    const uint64_t d = std::min(AvailableBoxBytes(dec), dec->copy_position);
    if (!ConsumeInput(dec, d).ok()) return VOG_DECODER_FAILED;
    dec->copy_position -= d;
    // The span's box bytes are used up here, so the copy stays empty and copy_position remains a
    // skip.
    if (dec->copy_position > 0) return RequestMoreCodestream(dec);
  }
  const uint64_t copy_size = dec->codestream_copy.size();
  // The offsets and subtractions below rely on both values lying within the copy.
  if (copy_size != 0 &&
      (dec->copy_position > copy_size || dec->copy_from_current_input > copy_size)) {
    return VOG_DECODER_FAILED;
  }
  const uint64_t a = AvailableBoxBytes(dec);
  if (copy_size == 0) {
    if (a == 0) return RequestMoreCodestream(dec);
    // Borrowed from the caller's span, so the view must not outlive it; nothing is consumed until
    // AdvanceInput.
    view->data = dec->next_in;
    view->size = a;
    return kStepContinue;
  }
  // The span no longer holds the bytes the copy counts as still in it: it was
  // given back shorter than its unconsumed part.
  if (a < dec->copy_from_current_input) return kStepNeedInput;
  // Appends only what the copy lacks, so asking twice within one span does not duplicate bytes.
  // They stay unconsumed in the span, and copy_from_current_input records how many are held in
  // both places.
  if (!dec->codestream_copy
           .Append(dec->next_in + dec->copy_from_current_input, a - dec->copy_from_current_input)
           .ok()) {
    return VOG_DECODER_FAILED;
  }
  dec->copy_from_current_input = a;
  view->data = dec->codestream_copy.data() + dec->copy_position;
  view->size = dec->codestream_copy.size() - dec->copy_position;
  return kStepContinue;
}

int RequestMoreCodestream(VogDecoder* dec) {
  if (dec->codestream_copy.empty()) {
    const uint64_t a = AvailableBoxBytes(dec);
    if (!dec->codestream_copy.Append(dec->next_in, a).ok()) return VOG_DECODER_FAILED;
    // Consuming comes after the append, as it moves next_in past these bytes.
    if (!ConsumeInput(dec, a).ok()) return VOG_DECODER_FAILED;
  } else {
    // The copy already holds these bytes, so they are only consumed; the next span then starts
    // with none of its bytes in the copy.
    const uint64_t k = std::min(dec->copy_from_current_input, dec->avail_in);
    if (!ConsumeInput(dec, k).ok()) return VOG_DECODER_FAILED;
    dec->copy_from_current_input = 0;
  }
  return kStepNeedInput;
}

}  // namespace vog

VogDecoderStatus VogDecoderSetInput(VogDecoder* dec, const uint8_t* data, size_t size) {
  // A span must be released before the next one is set, and none is accepted after the close. The
  // data is borrowed and must stay valid until its release.
  if (dec == nullptr || dec->next_in != nullptr || dec->input_closed) return VOG_DECODER_FAILED;
  if (data == nullptr && size != 0) return VOG_DECODER_FAILED;
  dec->next_in = data;
  dec->avail_in = size;
  return VOG_DECODER_OK;
}

// The returned count is the unconsumed tail, which must begin the next span. Four bytes of an
// incomplete header, for example, come back as 4.
size_t VogDecoderReleaseInput(VogDecoder* dec) {
  if (dec == nullptr) return 0;
  const size_t unconsumed = dec->avail_in;
  dec->next_in = nullptr;
  dec->avail_in = 0;
  return unconsumed;
}

// A span already set is still processed; from here on, running short of bytes is a failure instead
// of a request.
void VogDecoderCloseInput(VogDecoder* dec) {
  if (dec != nullptr) dec->input_closed = true;
}

VogDecoderStatus VogDecoderProcessInput(VogDecoder* dec) {
  if (dec == nullptr) return VOG_DECODER_FAILED;
  VogDecoderStatus status;
  // Header bundles keep standard containers; their allocation failures are
  // exceptions, which must not reach the caller.
  try {
    status = vog::ProcessInputImpl(dec);
  } catch (...) {
    status = VOG_DECODER_FAILED;
  }
  // Makes the failure stick: ProcessInputImpl tests this stage first and refuses to go on.
  if (status == VOG_DECODER_FAILED) dec->stage = vog::STAGE_FAILED;
  return status;
}
