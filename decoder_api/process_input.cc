// SPDX-License-Identifier: BSD-3-Clause
// VogDecoderProcessInput: one call walks the input, box by box, handing the
// codestream boxes to the codestream driver and the contents of the others
// to their consumers, until an event, a need for input, the end or a
// failure. Internal results become public statuses here and nowhere else.
#include <vog/decode.h>

#include "core/status.h"
#include "decoder_api/decoder.h"
#include "decoder_api/step_result.h"

namespace vog {

namespace {

BoxWalkConditions WalkConditions(const VogDecoder* dec) {
  BoxWalkConditions conditions;
  conditions.codestream_done = dec->stage == STAGE_CODESTREAM_DONE;
  conditions.metadata_pending = dec->metadata_boxes.Pending();
  conditions.box_events_wanted = dec->events.Wants(VOG_EVENT_BOX_START);
  conditions.box_span_set = dec->box_output.span_set();
  conditions.jpeg_subscribed = (dec->settings.events_subscribed & VOG_EVENT_JPEG_READY) != 0;
  conditions.jpeg_wanted = dec->events.Wants(VOG_EVENT_JPEG_READY);
  return conditions;
}

// A box header was read: its consumers start on it, and the box event is
// returned when wanted.
StepResult StartBox(VogDecoder* dec) {
  const ContainerBox& box = dec->walk.box();
  if ((dec->settings.events_subscribed & VOG_EVENT_JPEG_READY) != 0) {
    dec->metadata_boxes.StartBox(box);
  }
  if (dec->walk.stage() == BOX_JPEG_DATA) dec->jpeg.StartBox(box.runs_to_end, box.contents_size);
  if (!dec->events.Wants(VOG_EVENT_BOX_START)) return StepResult::kContinue;
  dec->box_output.StartBox(box, dec->settings.decompress_boxes);
  dec->walk.MarkBoxEventGiven();
  return StepResult::kBoxStart;
}

// BOX_CODESTREAM: the driver reads the codestream through the window, which
// the walk has bounded to the current box.
ValueOrStatus<StepResult> RunCodestreamBox(VogDecoder* dec) {
  StepResult driver = StepResult::kCodestreamDone;
  if (dec->stage != STAGE_CODESTREAM_DONE) {
    // Without a runner set by the caller, loops run inline.
    VOG_RETURN_IF_ERROR(dec->settings.EnsureRunner(&dec->memory_manager));
    dec->window.SetBox(dec->walk.box().bounds());
    DriverContext context;
    context.manager = &dec->memory_manager;
    context.settings = &dec->settings;
    context.output = &dec->output;
    context.frame_index = &dec->frame_index;
    context.jpeg = &dec->jpeg;
    context.jpeg_output = &dec->jpeg_output;
    VOG_ASSIGN_OR_RETURN(driver, dec->driver.Run(&dec->window, &dec->events, context));
    if (driver == StepResult::kCodestreamDone) dec->stage = STAGE_CODESTREAM_DONE;
  }
  return dec->walk.AfterCodestream(driver, dec->input, WalkConditions(dec));
}

// The ending rules: a call that needs input fails once the input is closed,
// and one that ends must have the codestream complete and no Exif or XMP
// data still expected.
ValueOrStatus<StepResult> EndCall(const VogDecoder* dec, StepResult result) {
  if (result == StepResult::kNeedInput && dec->input.closed) {
    return VOG_FAILURE("more input needed after the input was closed");
  }
  if (result == StepResult::kFinish) {
    if (dec->stage != STAGE_CODESTREAM_DONE) {
      return VOG_FAILURE("the input ended before the codestream was complete");
    }
    if (dec->metadata_boxes.Pending()) {
      return VOG_FAILURE("the input ended while Exif or XMP data was expected");
    }
  }
  return result;
}

// A call that only brings bytes the codestream is known to wait for: the
// window keeps them and no reader runs, so input in small pieces costs a
// few instructions per piece while a long name, a TOC or a section comes
// in. Only inside a codestream box whose header is passed, with no box
// contents or JPEG file going to the caller, and while the input is open
// (the readers then say what is missing).
ValueOrStatus<bool> HoldWhileWaiting(VogDecoder* dec) {
  if (dec->stage != STAGE_RUNNING || dec->input.closed || dec->walk.stage() != BOX_CODESTREAM ||
      dec->walk.box().header_bytes_pending != 0 || dec->events.Wants(VOG_EVENT_BOX_START) ||
      dec->jpeg_output.active()) {
    return false;
  }
  return dec->window.HoldWhileWaiting(dec->walk.box().bounds());
}

ValueOrStatus<StepResult> ProcessInputSteps(VogDecoder* dec) {
  if (dec->stage == STAGE_FAILED) return VOG_FAILURE("an earlier call failed");
  VOG_ASSIGN_OR_RETURN(const bool held, HoldWhileWaiting(dec));
  if (held) return StepResult::kNeedInput;
  if (dec->stage == STAGE_FRESH) dec->stage = STAGE_RUNNING;
  VOG_ASSIGN_OR_RETURN(StepResult signature, dec->walk.CheckSignature(dec->input));
  if (signature != StepResult::kContinue) return EndCall(dec, signature);
  for (;;) {
    if (dec->walk.stage() != BOX_READ_HEADER) {
      VOG_ASSIGN_OR_RETURN(StepResult header, dec->walk.PassHeader(&dec->input));
      if (header != StepResult::kContinue) return EndCall(dec, header);
      // Contents go to their consumers before the walk consumes them, so the
      // caller never gives a box's bytes twice.
      if (dec->events.Wants(VOG_EVENT_BOX_START)) {
        VOG_ASSIGN_OR_RETURN(StepResult delivered,
                             dec->box_output.Deliver(dec->input, dec->walk.box(),
                                                     dec->events.Wants(VOG_EVENT_BOX_END)));
        if (delivered != StepResult::kContinue) return delivered;
      }
      VOG_RETURN_IF_ERROR(dec->metadata_boxes.Collect(dec->input, dec->walk.box()));
    }
    // The JPEG output stage runs after the box contents, before the walk's
    // step.
    VOG_ASSIGN_OR_RETURN(StepResult output, RunJpegOutputStage(&dec->jpeg, &dec->jpeg_output,
                                                               dec->metadata_boxes, dec->events));
    if (output != StepResult::kContinue) return output;
    StepResult step;
    if (dec->walk.stage() == BOX_CODESTREAM) {
      VOG_ASSIGN_OR_RETURN(step, RunCodestreamBox(dec));
    } else if (dec->walk.stage() == BOX_JPEG_DATA) {
      bool done = false;
      VOG_ASSIGN_OR_RETURN(step, ConsumeJpegBox(&dec->jpeg, &dec->input, dec->walk.box(),
                                                &dec->events, &dec->metadata_boxes, &done));
      if (done) dec->walk.EndJpegData();
    } else {
      VOG_ASSIGN_OR_RETURN(step, dec->walk.Step(&dec->input, WalkConditions(dec)));
      if (step == StepResult::kBoxHeaderRead) step = StartBox(dec);
    }
    switch (step) {
      case StepResult::kContinue:
        continue;
      case StepResult::kFinish:
        // A frame decoded in this call may still have its JPEG file to
        // write.
        if (dec->jpeg_output.active()) {
          VOG_ASSIGN_OR_RETURN(output, RunJpegOutputStage(&dec->jpeg, &dec->jpeg_output,
                                                          dec->metadata_boxes, dec->events));
          if (output != StepResult::kContinue) return output;
        }
        return EndCall(dec, step);
      case StepResult::kNeedInput:
        return EndCall(dec, step);
      case StepResult::kCodestreamDone:
      case StepResult::kBoxHeaderRead:
        return VOG_FAILURE("step result %u left to the walk", static_cast<unsigned>(step));
      default:
        return step;
    }
  }
}

// The public value of a result that ends a call.
VogDecoderStatus ToPublicStatus(StepResult result) {
  switch (result) {
    case StepResult::kNeedInput:
      return VOG_DECODER_WANTS_INPUT;
    case StepResult::kFinish:
      return VOG_DECODER_OK;
    case StepResult::kImageInfo:
      return VOG_EVENT_IMAGE_INFO;
    case StepResult::kColourInfo:
      return VOG_EVENT_COLOUR_INFO;
    case StepResult::kPreviewReady:
      return VOG_EVENT_PREVIEW_READY;
    case StepResult::kFrameStart:
      return VOG_EVENT_FRAME_START;
    case StepResult::kImageReady:
      return VOG_EVENT_IMAGE_READY;
    case StepResult::kFrameProgress:
      return VOG_EVENT_FRAME_PROGRESS;
    case StepResult::kWantsPreviewBuffer:
      return VOG_DECODER_WANTS_PREVIEW_BUFFER;
    case StepResult::kWantsImageBuffer:
      return VOG_DECODER_WANTS_IMAGE_BUFFER;
    case StepResult::kBoxStart:
      return VOG_EVENT_BOX_START;
    case StepResult::kBoxEnd:
      return VOG_EVENT_BOX_END;
    case StepResult::kBoxBufferFull:
      return VOG_DECODER_BOX_BUFFER_FULL;
    case StepResult::kJpegReady:
      return VOG_EVENT_JPEG_READY;
    case StepResult::kJpegBufferFull:
      return VOG_DECODER_JPEG_BUFFER_FULL;
    case StepResult::kContinue:
    case StepResult::kCodestreamDone:
    case StepResult::kBoxHeaderRead:
      break;
  }
  // Results that never end a call.
  return VOG_DECODER_FAILED;
}

}  // namespace

}  // namespace vog

VogDecoderStatus VogDecoderProcessInput(VogDecoder* dec) {
  if (dec == nullptr) return VOG_DECODER_FAILED;
  VogDecoderStatus status = VOG_DECODER_FAILED;
  // Header bundles keep standard containers; their allocation failures are
  // exceptions, which must not reach the caller.
  try {
    vog::ValueOrStatus<vog::StepResult> result = vog::ProcessInputSteps(dec);
    if (result.ok()) status = vog::ToPublicStatus(result.value());
  } catch (...) {
    status = VOG_DECODER_FAILED;
  }
  if (status == VOG_DECODER_FAILED) dec->stage = vog::STAGE_FAILED;
  return status;
}
