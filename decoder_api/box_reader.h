// The input side of the decoder: caller spans, the container box walk and
// the codestream window that joins "jxlc" and "jxlp" contents.
#ifndef DECODER_API_BOX_READER_H_
#define DECODER_API_BOX_READER_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/decode.h>

#include "core/status.h"
#include "decoder_api/decoder.h"

namespace vog {

// Results of the walk's steps besides the public statuses and events (which
// are never negative).
constexpr int kStepContinue = -1;
// More input is needed: VOG_DECODER_WANTS_INPUT, or a failure once the input
// is closed.
constexpr int kStepNeedInput = -2;
// The ending rules decide between success and failure.
constexpr int kStepFinish = -3;
// The codestream driver has read everything the events need.
constexpr int kStepCodestreamDone = -4;

// A view of the codestream bytes available now.
struct CodestreamView {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Consumes `n` codestream bytes from the window: from the copy, from the span,
// or as a skip still to be made in later input.
Status AdvanceInput(VogDecoder* dec, uint64_t n);

// The codestream bytes available now, borrowed from the span or served from
// the copy. Returns kStepContinue with `view` set, kStepNeedInput (after
// RequestMoreCodestream) or VOG_DECODER_FAILED.
int GetCodestreamInput(VogDecoder* dec, CodestreamView* view);

// Keeps the codestream bytes of the span in the copy and asks for more input.
// Returns kStepNeedInput, or VOG_DECODER_FAILED when the window is broken.
int RequestMoreCodestream(VogDecoder* dec);

}  // namespace vog

#endif  // DECODER_API_BOX_READER_H_
