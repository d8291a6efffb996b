// SPDX-License-Identifier: BSD-3-Clause
// Writing of the compressed ICC stream: a profile's encoded form entropy
// coded as byte symbols in 41 contexts.
#ifndef ENCODE_ENTROPY_ICC_STREAM_WRITER_H_
#define ENCODE_ENTROPY_ICC_STREAM_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/status.h"

namespace vog {

// LZ77 method of the writer for an encoded profile of `encoded_size` bytes:
// the optimal parse (3) below 4096 bytes, plain matches (2) above.
int IccLz77Method(size_t encoded_size);

// Writes `size` (> 0, at most 2^28) profile bytes as a compressed ICC stream.
Status WriteIccStream(const uint8_t* icc, size_t size, BitWriter* writer, size_t layer,
                      EncoderStats* stats);

}  // namespace vog

#endif  // ENCODE_ENTROPY_ICC_STREAM_WRITER_H_
