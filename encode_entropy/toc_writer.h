// SPDX-License-Identifier: BSD-3-Clause
// Writing of a frame's table of contents: the optional section permutation
// and the byte size of every section.
#ifndef ENCODE_ENTROPY_TOC_WRITER_H_
#define ENCODE_ENTROPY_TOC_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/bit_writer.h"
#include "core/encoder_statistics.h"
#include "core/status.h"
#include "core/toc.h"

namespace vog {

// Writes the TOC of `sections` (each a whole number of bytes, in stream
// order) with `permutation` (empty, or one entry per section), charged to
// statistics layer 1. STATUS_ERROR, before anything is written, for more
// sections than a TOC can hold (kMaxTocEntries).
Status WriteToc(const std::vector<const BitWriter*>& sections,
                const std::vector<uint32_t>& permutation, BitWriter* writer, EncoderStats* stats);

}  // namespace vog

#endif  // ENCODE_ENTROPY_TOC_WRITER_H_
