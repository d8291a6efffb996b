// The table of contents after each frame header: the byte size of every
// section of the frame and, optionally, the order in which they are stored.
#ifndef CORE_TOC_H_
#define CORE_TOC_H_

#include <stddef.h>
#include <stdint.h>
#include <vog/memory_manager.h>

#include <vector>

#include "core/bit_reader.h"
#include "core/fields.h"
#include "core/status.h"

namespace vog {

// Every section size is a U32 of these distributions (at least 12 bits).
inline constexpr U32Distributions kTocDistributions(Bits(10), BitsOffset(14, 1024),
                                                    BitsOffset(22, 17408), BitsOffset(30, 4211712));
// The most sections a frame can have.
inline constexpr size_t kMaxTocEntries = 65536;
// Lower bound of the bits of one section size.
inline constexpr uint64_t kMinTocEntryBits = 12;

// Number of sections of a frame: 1 for a frame of one group and one pass
// (one section holds everything), else DC global, the DC groups, AC global
// and the AC groups of every pass.
uint64_t TocEntryCount(uint64_t num_groups, uint64_t num_dc_groups, uint64_t num_passes);

// Logical section ids of a frame with more than one section.
inline constexpr uint64_t kDcGlobalSectionId = 0;
inline uint64_t DcGroupSectionId(uint64_t dc_group) { return 1 + dc_group; }
inline uint64_t AcGlobalSectionId(uint64_t num_dc_groups) { return 1 + num_dc_groups; }
inline uint64_t AcGroupSectionId(uint64_t num_dc_groups, uint64_t num_groups, uint64_t pass,
                                 uint64_t group) {
  return 2 + num_dc_groups + pass * num_groups + group;
}

// Bits WriteToc may take without the permutation's own tokens: 32 per
// entry, the permutation bit and two paddings of up to 8 bits.
inline uint64_t MaxTocBits(uint64_t num_entries) { return num_entries * 32 + 17; }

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

#endif  // CORE_TOC_H_
