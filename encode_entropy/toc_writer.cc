// SPDX-License-Identifier: BSD-3-Clause
// Table of contents writing.
#include "encode_entropy/toc_writer.h"

#include "encode_entropy/permutation_writer.h"

namespace vog {

// Builds the table inside one bounded write: a permutation flag, the permutation if there is one,
// zero padding, then the sizes in list order and padding again. The section count is checked
// before that write opens, so this refusal leaves the writer untouched. Sections are read only for
// their bit counts; their contents are not copied here.
Status WriteToc(const std::vector<const BitWriter*>& sections,
                const std::vector<uint32_t>& permutation, BitWriter* writer, EncoderStats* stats) {
  constexpr size_t kTocLayer = 1;
  // Readers refuse a longer table, so writing one would only produce a
  // frame nobody can decode.
  if (sections.size() > kMaxTocEntries) {
    return VOG_FAILURE("%zu sections, a TOC holds at most %zu", sections.size(), kMaxTocEntries);
  }
  return writer->WriteBounded(MaxTocBits(sections.size()), kTocLayer, stats,
                              [&]() -> Status {
    // With no sections the flag is 0 even when a permutation was passed.
    if (permutation.empty() || sections.empty()) {
      writer->Write(1, 0);
    } else {
      writer->Write(1, 1);
      if (permutation.size() != sections.size()) {
        return VOG_FAILURE("permutation of %zu for %zu sections", permutation.size(),
                           sections.size());
      }
      VOG_RETURN_IF_ERROR(WritePermutation(permutation.data(), 0, permutation.size(), writer,
                                           /*layer=*/0, stats));
    }
    VOG_RETURN_IF_ERROR(writer->ZeroPadToByte(kTocLayer, stats));
    for (const BitWriter* section : sections) {
      // Sizes are stored in bytes, so a section of 12 bits, 12 % 8 = 4, cannot be described.
      if (section->BitsWritten() % 8 != 0) return VOG_FAILURE("section of partial bytes");
      const uint64_t bytes = section->BitsWritten() / 8;
      // The cast to 32 bits below would drop the high bits of a larger size.
      if (bytes > UINT32_MAX) return VOG_FAILURE("section of %llu bytes",
                                                 static_cast<unsigned long long>(bytes));
      VOG_RETURN_IF_ERROR(WriteU32(kTocDistributions, static_cast<uint32_t>(bytes), writer));
    }
    return writer->ZeroPadToByte(kTocLayer, stats);
  });
}

}  // namespace vog
