// Writing of a frame's table of contents: the optional section permutation
// and the byte size of every section.
#ifndef CORE_TOC_WRITER_H_
#define CORE_TOC_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/bit_writer.h"
#include "core/encoder_stats.h"
#include "core/fields.h"
#include "core/status.h"

namespace vog {

// Section sizes: 10, 14, 22 or 30 bits with growing offsets.
inline constexpr U32Distributions kTocSizeDistributions(Bits(10), BitsOffset(14, 1024),
                                                        BitsOffset(22, 17408),
                                                        BitsOffset(30, 4211712));

// Bound of a TOC of n entries without the permutation's own tokens: 32 bits
// per entry, the permutation bit and two paddings of up to 8 bits.
inline uint64_t MaxTocBitsForWriting(size_t n) { return 32 * static_cast<uint64_t>(n) + 17; }

// Writes the TOC of `sections` (each a whole number of bytes, in stream
// order) with `permutation` (empty, or one entry per section), charged to
// statistics layer 1.
Status WriteToc(const std::vector<const BitWriter*>& sections,
                const std::vector<uint32_t>& permutation, BitWriter* writer, EncoderStats* stats);

}  // namespace vog

#endif  // CORE_TOC_WRITER_H_
