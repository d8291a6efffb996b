// SPDX-License-Identifier: BSD-3-Clause
// Writing of the chroma-from-luma map's DC part (colour factor, base
// correlations and DC factors) into the DC-global section.
#ifndef ENCODE_LOSSY_COLOUR_CORRELATION_WRITER_H_
#define ENCODE_LOSSY_COLOUR_CORRELATION_WRITER_H_

#include <stddef.h>

#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/status.h"
#include "decode/chroma_from_luma.h"

namespace vog {

// One bit 1 when every field has its default (colour factor 84, base X 0,
// base B 1, DC factors 0); else a bit 0, the colour factor as a U32, both
// base correlations as half floats and each DC factor + 128 in 8 bits, in
// at most 61 bits charged to `layer`. Fails for a colour factor that needs
// its 16-bit form (258 and above) or fits no form (0, 1, above 65793), a
// base that is no half float, and a DC factor outside [-128, 127].
Status WriteColourCorrelationHeader(const ChromaFromLumaMap& map, BitWriter* writer, size_t layer,
                                    EncoderStats* stats);

}  // namespace vog

#endif  // ENCODE_LOSSY_COLOUR_CORRELATION_WRITER_H_
