// SPDX-License-Identifier: BSD-3-Clause
// The caller's input span and the decoder's place in the whole input.
#ifndef DECODER_API_INPUT_SPAN_H_
#define DECODER_API_INPUT_SPAN_H_

#include <stdint.h>

#include "core/status.h"

namespace vog {

// Where the contents of a box end in the whole input.
struct BoxBounds {
  bool runs_to_end = true;
  // File offset of the box end; unused for a box that runs to the end.
  uint64_t end = 0;
};

// The span is borrowed from the caller until VogDecoderReleaseInput. The
// next span must start with the bytes this one left unconsumed.
struct InputSpan {
  // Consumes `n` bytes of the span; more than it holds is an error.
  Status Consume(uint64_t n) {
    if (n > available) return ConsumeTooMuch(n);
    if (n == 0) return STATUS_OK;
    next += n;
    available -= n;
    file_position += n;
    return STATUS_OK;
  }
  // The bytes of the span inside `box`: all of them for a box that runs to
  // the end, else no more than reach its end.
  uint64_t AvailableIn(const BoxBounds& box) const;

  Status ConsumeTooMuch(uint64_t n) const;

  const uint8_t* next = nullptr;
  uint64_t available = 0;
  bool closed = false;
  // Offset in the whole input of the next unconsumed byte.
  uint64_t file_position = 0;
};

}  // namespace vog

#endif  // DECODER_API_INPUT_SPAN_H_
