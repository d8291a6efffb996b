// SPDX-License-Identifier: BSD-3-Clause
// The codestream driver: codestream signature, image headers, transform
// data, ICC profile and the output colour, with their events.
#include "decoder_api/codestream_driver.h"

#include <vog/decode.h>

#include "core/bit_reader.h"
#include "core/fields.h"
#include "render/output_colour_decisions.h"

namespace vog {

namespace {

// Events that need more of the codestream than its image information.
constexpr uint32_t kEventsPastImageInfo = VOG_EVENT_COLOUR_INFO | VOG_EVENT_PREVIEW_READY |
                                          VOG_EVENT_FRAME_START | VOG_EVENT_IMAGE_READY;


}  // namespace

// Call this only when there is nothing to return but a wait or an error. An ok status carries no
// step result, so it is turned into a failure instead of being mistaken for progress.
ValueOrStatus<StepResult> NeedInputOr(Status status) {
  if (status.IsInputExhausted()) return StepResult::kNeedInput;
  if (status.ok()) return VOG_FAILURE("window step neither failed nor ran out of input");
  return status;
}

// Nothing is consumed until both bytes are there and match, so a call that finds one byte asks for
// more and later compares again from the first.
ValueOrStatus<StepResult> CodestreamDriver::ReadSignature(CodestreamWindow* window) {
  CodestreamView view;
  const Status got = window->GetView(&view);
  if (!got.ok()) return NeedInputOr(got);
  if (view.size < 2) return NeedInputOr(window->RequestMore());
  if (view.data[0] != kCodestreamSignature[0] || view.data[1] != kCodestreamSignature[1]) {
    return VOG_FAILURE("codestream does not start with FF 0A");
  }
  codestream_signature_read_ = true;
  VOG_RETURN_IF_ERROR(window->Advance(2));
  return StepResult::kContinue;
}

// The size header and the image metadata, read as one header: an attempt
// that runs out of input is resumed once more input has come.
ValueOrStatus<StepResult> CodestreamDriver::ReadImageInformation(CodestreamWindow* window) {
  CodestreamView view;
  const Status got = window->GetView(&view);
  if (!got.ok()) return NeedInputOr(got);
  const uint64_t view_bits = uint64_t{view.size} * 8;
  // An earlier attempt that ran out noted how many bits it needs. Until the view holds that many,
  // parsing is skipped and only the request is repeated, so input arriving in tiny pieces does not
  // cost one parse per piece.
  if (!image_info_progress_.WorthTrying(view_bits)) {
    return NeedInputOr(window->RequestAtLeast(BytesForBits(image_info_progress_.needed_bits())));
  }
  BitReader reader(view.data, view.size);
  // The view starts on a whole byte, but earlier headers may have used some of its bits; they are
  // skipped here. Totals taken from the reader therefore count from the start of the view, which
  // is also what AdvanceBits is given.
  reader.SkipBits(window->bits_ahead());
  // The size header is parsed afresh on every attempt, since the window has not moved; only the
  // image metadata goes through the progress object.
  Status status = ReadBundle(&reader, &metadata_.size);
  if (status.ok()) status = image_info_progress_.Read(&reader, &metadata_.image_metadata);
  const uint64_t bits = reader.TotalBitsConsumed();
  const Status closed = reader.Close();
  // Running out of input is tested before the other errors, so that a short view leads to a wait
  // and not to a failed decode.
  if (status.IsInputExhausted()) {
    image_info_progress_.NoteExhausted(view_bits, reader.BitsNeeded());
    return NeedInputOr(window->RequestAtLeast(BytesForBits(image_info_progress_.needed_bits())));
  }
  VOG_RETURN_IF_ERROR(status);
  VOG_RETURN_IF_ERROR(closed);
  // Rows of the image padded to 32 pixels must be countable in 64 bits.
  const uint64_t xsize = metadata_.size.XSize();
  const uint64_t ysize = metadata_.size.YSize();
  // Rounds up to a multiple of 32: 1 gives 32, 32 stays 32, 33 gives 64. The test below divides
  // instead of multiplying, because the product itself could wrap; the zero check keeps the
  // division defined.
  const uint64_t padded_xsize = (xsize + 31) & ~uint64_t{31};
  if (ysize != 0 && padded_xsize > UINT64_MAX / ysize) {
    return VOG_FAILURE("image of %llu x %llu pixels", static_cast<unsigned long long>(xsize),
                       static_cast<unsigned long long>(ysize));
  }
  VOG_RETURN_IF_ERROR(window->AdvanceBits(bits));
  // A first copy, describing the output until the colour is chosen. ChooseOutputColour copies
  // again, as the ICC profile is not yet in the metadata here.
  output_metadata_ = metadata_.image_metadata;
  image_info_read_ = true;
  return StepResult::kContinue;
}

ValueOrStatus<StepResult> CodestreamDriver::ReadTransformData(CodestreamWindow* window) {
  CodestreamView view;
  const Status got = window->GetView(&view);
  if (!got.ok()) return NeedInputOr(got);
  const uint64_t view_bits = uint64_t{view.size} * 8;
  if (!transform_data_progress_.WorthTrying(view_bits)) {
    return NeedInputOr(
        window->RequestAtLeast(BytesForBits(transform_data_progress_.needed_bits())));
  }
  BitReader reader(view.data, view.size);
  reader.SkipBits(window->bits_ahead());
  // Copied from the image metadata of the previous step before the read starts, so the flag is in
  // place while the fields are parsed.
  metadata_.transform_data.xyb_encoded = metadata_.image_metadata.xyb_encoded;
  const Status status = transform_data_progress_.Read(&reader, &metadata_.transform_data);
  const uint64_t bits = reader.TotalBitsConsumed();
  const Status closed = reader.Close();
  // A read that succeeds on a reader that does not close cleanly also counts as short input: the
  // window stays where it is and the step is tried again.
  if (status.IsInputExhausted() || (status.ok() && !closed.ok())) {
    transform_data_progress_.NoteExhausted(view_bits, reader.BitsNeeded());
    return NeedInputOr(
        window->RequestAtLeast(BytesForBits(transform_data_progress_.needed_bits())));
  }
  VOG_RETURN_IF_ERROR(status);
  VOG_RETURN_IF_ERROR(window->AdvanceBits(bits));
  transform_data_read_ = true;
  return StepResult::kContinue;
}

// The ICC profile, when the colour encoding is one, and the zero padding to
// the byte where the frames begin.
ValueOrStatus<StepResult> CodestreamDriver::ReadIccProfile(CodestreamWindow* window,
                                                           const DriverContext& context) {
  CodestreamView view;
  const Status got = window->GetView(&view);
  if (!got.ok()) {
    // Headers that end on a byte boundary with nothing after them yet.
    return NeedInputOr(got);
  }
  BitReader reader(view.data, view.size);
  reader.SkipBits(window->bits_ahead());
  ColourEncoding& colour = metadata_.image_metadata.colour_encoding;
  Status status = STATUS_OK;
  if (colour.want_icc) {
    // Kept in the driver across calls, unlike the bit reader and the output buffer, which are new
    // for each attempt.
    if (icc_reader_ == nullptr) {
      icc_reader_.reset(new (std::nothrow) IccStreamReader(context.manager));
      if (icc_reader_ == nullptr) {
        // Every early return closes the bit reader first; its own status is dropped in favour of
        // the failure being reported.
        reader.Close().IgnoreError();
        return VOG_FAILURE("ICC reader allocation");
      }
    }
    PaddedBytes icc(context.manager);
    status = icc_reader_->Init(&reader);
    if (status.ok()) status = icc_reader_->Process(&reader, &icc);
    work_.icc_calls++;
    // Assigned, not added like the call count: the one reader that lives across calls already
    // keeps the running total.
    work_.icc_symbols_read = icc_reader_->symbols_read();
    if (status.ok()) {
      if (icc.size() == 0) {
        reader.Close().IgnoreError();
        return VOG_FAILURE("empty ICC profile");
      }
      std::vector<uint8_t> bytes(icc.data(), icc.data() + icc.size());
      // Without a colour-management module the profile is stored unparsed from the outset, and a
      // failure to store it is final.
      status = cms_set_ ? colour.SetIccProfile(bytes, &cms_)
                        : colour.SetIccProfileUnparsed(std::move(bytes));
      if (!status.ok() && cms_set_) {
        // A module that cannot parse the profile leaves it unparsed.
        std::vector<uint8_t> again(icc.data(), icc.data() + icc.size());
        status = colour.SetIccProfileUnparsed(std::move(again));
      }
    }
  }
  if (status.ok()) {
    // After 21 bits the padding is 3 bits; after 24 the outer remainder turns 8 into 0, so an
    // aligned position skips no byte.
    const uint64_t pad = (8 - reader.TotalBitsConsumed() % 8) % 8;
    const uint64_t padding = pad == 0 ? 0 : reader.ReadBits(static_cast<size_t>(pad));
    // Padding alone cannot cross the end of a view made of whole bytes. If the ICC read already
    // went past it, the value is not real input and is not judged; the step waits below.
    if (reader.TotalBitsConsumed() <= uint64_t{view.size} * 8 && padding != 0) {
      reader.Close().IgnoreError();
      return VOG_FAILURE("non-zero padding after the headers");
    }
  }
  const bool past_end = reader.TotalBitsConsumed() > uint64_t{view.size} * 8;
  const uint64_t bits = reader.TotalBitsConsumed();
  const Status closed = reader.Close();
  if (status.IsInputExhausted() || past_end || (status.ok() && !closed.ok())) {
    // A lower bound from the ICC reader lets the window wait for a useful amount at once; zero
    // means no estimate, and simply more is requested. The bits ahead are added because the
    // request counts from the view's start: 5 ahead and 100 to complete make 105 bits, or 14
    // bytes.
    const uint64_t to_complete =
        status.IsInputExhausted() && icc_reader_ != nullptr ? icc_reader_->BitsToCompleteAtLeast()
                                                            : 0;
    if (to_complete != 0) {
      return NeedInputOr(window->RequestAtLeast(BytesForBits(window->bits_ahead() + to_complete)));
    }
    return NeedInputOr(window->RequestMore());
  }
  VOG_RETURN_IF_ERROR(status);
  // The padding is included, so the window now stands on a byte boundary, where the first frame
  // begins.
  VOG_RETURN_IF_ERROR(window->AdvanceBits(bits));
  all_headers_read_ = true;
  return StepResult::kContinue;
}

Status CodestreamDriver::ChooseOutputColour(const DriverContext& context) {
  if (frames_.pass_state == nullptr) {
    // Built in a local and moved in only once constructed, so a failure leaves the pass state
    // null, which other methods read as "colour not chosen yet".
    std::unique_ptr<DecoderPassState> state(new (std::nothrow) DecoderPassState());
    if (state == nullptr) return VOG_FAILURE("pass state allocation");
    VOG_RETURN_IF_ERROR(ConstructDecoderPassState(state.get(), context.manager));
    frames_.pass_state = std::move(state);
  }
  OutputColourInfo& colour = frames_.pass_state->output_colour;
  // The module may have been set before the pass state existed, so it is handed over here, ahead
  // of the decisions that follow.
  colour.cms_installed = cms_set_;
  colour.cms = cms_;
  VOG_RETURN_IF_ERROR(SetOutputColourFromMetadata(&colour, metadata_));
  // Applied after the metadata's decisions so that the caller's value has the last word; zero or
  // less leaves the image's own.
  if (context.settings->desired_intensity_target > 0) {
    colour.desired_intensity_target = context.settings->desired_intensity_target;
  }
  // Taken again because ReadIccProfile may have changed the colour encoding since the first copy.
  output_metadata_ = metadata_.image_metadata;
  return STATUS_OK;
}

// Works in either order: the driver's copy serves a pass state created later, and an existing one
// is updated directly. A colour already chosen is not decided anew.
void CodestreamDriver::SetCms(const VogCmsInterface& cms) {
  cms_ = cms;
  cms_set_ = true;
  if (frames_.pass_state != nullptr) {
    frames_.pass_state->output_colour.cms = cms;
    frames_.pass_state->output_colour.cms_installed = true;
  }
}

void CodestreamDriver::SetDesiredIntensityTarget(float target) {
  if (frames_.pass_state == nullptr) return;  // read when the colour is chosen
  OutputColourInfo& colour = frames_.pass_state->output_colour;
  colour.desired_intensity_target = target > 0 ? target : colour.own_intensity_target;
}

// Only the output's description changes, and only after the request is accepted; metadata_ keeps
// the encoding the codestream declared.
Status CodestreamDriver::RequestOutputColour(const ColourEncoding& encoding) {
  if (frames_.pass_state == nullptr) return VOG_FAILURE("output colour before the colour");
  VOG_RETURN_IF_ERROR(SetRequestedOutputColour(&frames_.pass_state->output_colour, encoding));
  output_metadata_.colour_encoding = encoding;
  return STATUS_OK;
}

// Can be called again after each event or wait: the flags skip finished steps, and a step that
// needs input leaves its flag unset and is entered again.
ValueOrStatus<StepResult> CodestreamDriver::Run(CodestreamWindow* window, WantedEvents* events,
                                                const DriverContext& context) {
  if (!codestream_signature_read_) {
    VOG_ASSIGN_OR_RETURN(StepResult step, ReadSignature(window));
    if (step != StepResult::kContinue) return step;
  }
  if (!image_info_read_) {
    VOG_ASSIGN_OR_RETURN(StepResult step, ReadImageInformation(window));
    if (step != StepResult::kContinue) return step;
    if (events->TakeOnce(VOG_EVENT_IMAGE_INFO)) return StepResult::kImageInfo;
  }
  // Only box events (or none) remain: nothing more of the codestream is
  // needed.
  if (!events->Wants(kEventsPastImageInfo)) return StepResult::kCodestreamDone;
  if (!transform_data_read_) {
    VOG_ASSIGN_OR_RETURN(StepResult step, ReadTransformData(window));
    if (step != StepResult::kContinue) return step;
  }
  // ReadIccProfile sets the flag itself, so the colour is chosen in the same call that completes
  // the headers.
  if (!all_headers_read_) {
    VOG_ASSIGN_OR_RETURN(StepResult step, ReadIccProfile(window, context));
    if (step != StepResult::kContinue) return step;
    VOG_RETURN_IF_ERROR(ChooseOutputColour(context));
    if (events->TakeOnce(VOG_EVENT_COLOUR_INFO)) return StepResult::kColourInfo;
  }
  if (!events->Wants(kEventsPastImageInfo)) return StepResult::kCodestreamDone;
  // When the colour event is wanted, the return above comes first, which gives the caller the time
  // until the next call to request another output colour. From here on that choice is closed, and
  // a declared preview makes the coming frame the preview.
  if (!output_colour_fixed_) {
    output_colour_fixed_ = true;
    if (!preview_done_ && metadata_.image_metadata.have_preview) is_preview_ = true;
  }
  if (!events->Wants(kFrameEvents)) return StepResult::kCodestreamDone;
  return RunFrames(window, events, context);
}

}  // namespace vog
