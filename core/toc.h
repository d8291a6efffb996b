// The table of contents after each frame header, as its reader and its
// writer share it: the coding of the section sizes, the limits, the number of
// sections of a frame and their logical ids.
#ifndef CORE_TOC_H_
#define CORE_TOC_H_

#include <stddef.h>
#include <stdint.h>

#include "core/fields.h"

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

}  // namespace vog

#endif  // CORE_TOC_H_
