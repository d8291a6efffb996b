// SPDX-License-Identifier: BSD-3-Clause
// The table of contents after each frame header, as its reader and its
// writer share it: the coding of the section sizes, the limits, the number of
// sections of a frame and their logical ids.
#ifndef CORE_TOC_H_
#define CORE_TOC_H_

#include <stddef.h>
#include <stdint.h>

#include "core/fields.h"

namespace vog {

// The size classes of a section size, selected by the entry's first 2 bits:
// a size from `first_size` on (below the next class's) is coded as
// size - first_size in `value_bits` bits. Every writer and reader of a TOC
// takes the classes from here, the fast lossless encoder's own writer too.
struct TocSizeClass {
  uint32_t first_size;
  uint32_t value_bits;
};
inline constexpr TocSizeClass kTocSizeClasses[4] = {
    {0, 10}, {1024, 14}, {17408, 22}, {4211712, 30}};

// Every section size is a U32 of these distributions (at least 12 bits).
inline constexpr U32Distributions kTocDistributions(
    BitsOffset(kTocSizeClasses[0].value_bits, kTocSizeClasses[0].first_size),
    BitsOffset(kTocSizeClasses[1].value_bits, kTocSizeClasses[1].first_size),
    BitsOffset(kTocSizeClasses[2].value_bits, kTocSizeClasses[2].first_size),
    BitsOffset(kTocSizeClasses[3].value_bits, kTocSizeClasses[3].first_size));

// The class (0 to 3) of a section of `bytes`; sizes beyond what class 3 can
// code are not refused here.
constexpr uint32_t TocSizeClassOf(uint64_t bytes) {
  uint32_t c = 0;
  while (c + 1 < 4 && bytes >= kTocSizeClasses[c + 1].first_size) ++c;
  return c;
}

// Bits of the entry of a section of `bytes`: 12, 16, 24 or 32.
constexpr uint32_t TocEntryBits(uint64_t bytes) {
  return 2 + kTocSizeClasses[TocSizeClassOf(bytes)].value_bits;
}

// The least size from `bytes` on whose class also holds that size plus
// `slack`: what to reserve for an entry written before its section is
// final, so that padding the section by up to `slack` bytes later keeps the
// entry's bits.
uint64_t TocSizeWithRoom(uint64_t bytes, uint64_t slack);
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
