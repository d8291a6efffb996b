// SPDX-License-Identifier: BSD-3-Clause
// Reading of a frame's table of contents: the section sizes, the optional
// order in which the sections are stored, and the entries the frame decoder
// locates sections by.
#ifndef DECODE_TOC_READER_H_
#define DECODE_TOC_READER_H_

#include <stddef.h>
#include <stdint.h>
#include <vog/memory_manager.h>

#include <vector>

#include "core/bit_reader.h"
#include "core/status.h"
#include "core/toc.h"

namespace vog {

// Reads the TOC of `num_entries` sections: `sizes` gets one byte size per
// entry in stream order and `permutation` the stored order (empty when the
// TOC has none). STATUS_ERROR for 0 or more than 65536 entries, a bad
// permutation or non-zero padding; STATUS_INPUT_EXHAUSTED when the input
// ends inside the TOC (read it again from its start with more input).
Status ReadToc(const VogMemoryManager* memory_manager, size_t num_entries, BitReader* reader,
               std::vector<uint32_t>* sizes, std::vector<uint32_t>* permutation);

// A section as the frame decoder locates it: its byte size and its logical
// id. Entry i of the stream has size sizes[i]; the entry at position
// permutation[i] (i without a permutation) has id i.
struct TocEntry {
  uint64_t size;
  uint64_t id;
};

// Builds the entries from what ReadToc returned and the sum of all sizes.
// STATUS_ERROR when the permutation's length differs from the sizes' or an
// entry is named twice.
Status MakeTocEntries(const std::vector<uint32_t>& sizes, const std::vector<uint32_t>& permutation,
                      std::vector<TocEntry>* entries, uint64_t* total_size);

}  // namespace vog

#endif  // DECODE_TOC_READER_H_
