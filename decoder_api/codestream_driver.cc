// The codestream driver: codestream signature and image headers, and the
// image-information event.
#include "decoder_api/codestream_driver.h"

#include <vog/decode.h>

#include "core/bit_reader.h"
#include "core/fields.h"

namespace vog {

namespace {

// Events that need more of the codestream than its image information.
constexpr uint32_t kEventsPastImageInfo = VOG_EVENT_COLOUR_INFO | VOG_EVENT_PREVIEW_READY |
                                          VOG_EVENT_FRAME_START | VOG_EVENT_IMAGE_READY;

// A window operation that ran out of input (it has asked for more) becomes
// kNeedInput; any other failure passes up.
ValueOrStatus<StepResult> NeedInputOr(Status status) {
  if (status.IsInputExhausted()) return StepResult::kNeedInput;
  if (status.ok()) return VOG_FAILURE("window step neither failed nor ran out of input");
  return status;
}

}  // namespace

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
  if (!image_info_progress_.WorthTrying(view_bits)) return NeedInputOr(window->RequestMore());
  BitReader reader(view.data, view.size);
  reader.SkipBits(window->bits_ahead());
  Status status = ReadBundle(&reader, &metadata_.size);
  if (status.ok()) status = image_info_progress_.Read(&reader, &metadata_.image_metadata);
  const uint64_t bits = reader.TotalBitsConsumed();
  const Status closed = reader.Close();
  if (status.IsInputExhausted()) {
    image_info_progress_.NoteExhausted(view_bits);
    return NeedInputOr(window->RequestMore());
  }
  VOG_RETURN_IF_ERROR(status);
  VOG_RETURN_IF_ERROR(closed);
  // Rows of the image padded to 32 pixels must be countable in 64 bits.
  const uint64_t xsize = metadata_.size.XSize();
  const uint64_t ysize = metadata_.size.YSize();
  const uint64_t padded_xsize = (xsize + 31) & ~uint64_t{31};
  if (ysize != 0 && padded_xsize > UINT64_MAX / ysize) {
    return VOG_FAILURE("image of %llu x %llu pixels", static_cast<unsigned long long>(xsize),
                       static_cast<unsigned long long>(ysize));
  }
  VOG_RETURN_IF_ERROR(window->AdvanceBits(bits));
  output_metadata_ = metadata_.image_metadata;
  image_info_read_ = true;
  return StepResult::kContinue;
}

ValueOrStatus<StepResult> CodestreamDriver::Run(CodestreamWindow* window, WantedEvents* events) {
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
  return VOG_FAILURE("colour information and frames are not decoded yet");
}

}  // namespace vog
