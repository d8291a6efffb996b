// SPDX-License-Identifier: BSD-3-Clause
// Fixed headers of the fast lossless encoder: frame header, TOC, and the
// global section with its fixed tree, LZ77 set-up, prefix codes and the
// colour or palette transform.
#ifndef FAST_LOSSLESS_FAST_LOSSLESS_HEADERS_H_
#define FAST_LOSSLESS_FAST_LOSSLESS_HEADERS_H_

#include <stddef.h>
#include <stdint.h>

#include "core/toc.h"
#include "fast_lossless/fast_lossless_bit_writer.h"
#include "fast_lossless/fast_lossless_frame.h"
#include "fast_lossless/fast_lossless_prefix_code.h"

namespace vog {

// Capacity of the global section's writer beyond the group data that a
// single-group frame appends to it.
inline constexpr size_t kFastLosslessGlobalCapacity = 16384;

// Writes the global section: everything but the group data. Without a
// palette `palette` is null.
void FastLosslessWriteDcGlobal(bool single_group, size_t channels,
                               const FastLosslessPrefixCode* codes, const uint32_t* palette,
                               size_t palette_size, FastLosslessBitWriter* writer);

// Writes the frame header and TOC into the state's header writer.
Status FastLosslessWriteHeaderAndToc(FastLosslessFrameState* state, bool is_last);

// Bytes of the frame header with the TOC's first flag, padded.
inline uint64_t FastLosslessHeaderBytes(size_t channels, bool is_last) {
  const bool alpha = channels == 2 || channels == 4;
  return alpha && !is_last ? 5 : 4;
}

}  // namespace vog

#endif  // FAST_LOSSLESS_FAST_LOSSLESS_HEADERS_H_
