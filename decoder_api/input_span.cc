// SPDX-License-Identifier: BSD-3-Clause
// The input span: consuming bytes, and the exported functions that give and
// take back spans.
#include "decoder_api/input_span.h"

#include <vog/decode.h>

#include "decoder_api/decoder.h"

namespace vog {

Status InputSpan::ConsumeTooMuch(uint64_t n) const {
  return VOG_FAILURE("consuming %llu of %llu bytes", static_cast<unsigned long long>(n),
                     static_cast<unsigned long long>(available));
}

uint64_t InputSpan::AvailableIn(const BoxBounds& box) const {
  if (box.runs_to_end) return available;
  if (file_position >= box.end) return 0;
  const uint64_t to_end = box.end - file_position;
  return to_end < available ? to_end : available;
}

}  // namespace vog

VogDecoderStatus VogDecoderSetInput(VogDecoder* dec, const uint8_t* data, size_t size) {
  if (dec == nullptr || dec->input.next != nullptr || dec->input.closed) {
    return VOG_DECODER_FAILED;
  }
  // A null pointer with a size would be read from.
  if (data == nullptr && size != 0) return VOG_DECODER_FAILED;
  dec->input.next = data;
  dec->input.available = size;
  return VOG_DECODER_OK;
}

size_t VogDecoderReleaseInput(VogDecoder* dec) {
  if (dec == nullptr) return 0;
  const size_t unconsumed = dec->input.available;
  dec->input.next = nullptr;
  dec->input.available = 0;
  return unconsumed;
}

void VogDecoderCloseInput(VogDecoder* dec) {
  if (dec != nullptr) dec->input.closed = true;
}
