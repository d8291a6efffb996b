// SPDX-License-Identifier: BSD-3-Clause
// Reading of the table of contents.
#include "decode/toc_reader.h"

#include "decode/permutation.h"

namespace vog {
namespace {

// Bits left in the input; negative once reads went past its end.
int64_t BitsLeft(const BitReader& reader) {
  return static_cast<int64_t>(reader.TotalBytes() * 8) -
         static_cast<int64_t>(reader.TotalBitsConsumed());
}

}  // namespace

Status ReadToc(const VogMemoryManager* memory_manager, size_t num_entries, BitReader* reader,
               std::vector<uint32_t>* sizes, std::vector<uint32_t>* permutation) {
  if (num_entries > kMaxTocEntries) return VOG_FAILURE("%zu TOC entries", num_entries);
  sizes->assign(num_entries, 0);
  permutation->clear();
  if (BitsLeft(*reader) <= 0) return STATUS_INPUT_EXHAUSTED;
  if (num_entries == 0) return VOG_FAILURE("TOC without entries");
  const int64_t min_bits = static_cast<int64_t>(kMinTocEntryBits * num_entries);

  if (reader->ReadBits(1)) {
    if (BitsLeft(*reader) < min_bits) {
      reader->NoteBitsNeededFromHere(static_cast<uint64_t>(min_bits));
      return STATUS_INPUT_EXHAUSTED;
    }
    permutation->resize(num_entries);
    const Status status =
        DecodePermutationStandalone(memory_manager, 0, num_entries, permutation->data(), reader);
    if (!status.ok()) {
      // A permutation cut off by the end of the input may decode once the
      // rest has arrived. Up to its first read past the end it decoded as
      // it will then, so it ends past the input, and the sizes, at their
      // shortest, follow from the next byte on: decoding it again sooner
      // could only be cut off again.
      if (BitsLeft(*reader) < 0) {
        const uint64_t input_bits = uint64_t{reader->TotalBytes()} * 8;
        reader->NoteBitsNeeded(input_bits + 8 + static_cast<uint64_t>(min_bits));
        return STATUS_INPUT_EXHAUSTED;
      }
      return status;
    }
  }
  VOG_RETURN_IF_ERROR(reader->JumpToByteBoundary());

  if (BitsLeft(*reader) < min_bits) {
    reader->NoteBitsNeededFromHere(static_cast<uint64_t>(min_bits));
    return STATUS_INPUT_EXHAUSTED;
  }
  for (size_t i = 0; i < num_entries; ++i) (*sizes)[i] = ReadU32(kTocDistributions, reader);
  VOG_RETURN_IF_ERROR(reader->JumpToByteBoundary());
  if (BitsLeft(*reader) < 0) {
    // Past the end the selectors read as zero, which is no more than they
    // are, and each larger selector has more bits: the TOC reaches at least
    // this far.
    reader->NoteBitsNeeded(reader->TotalBitsConsumed());
    return STATUS_INPUT_EXHAUSTED;
  }
  reader->SetCheckedPosition(reader->TotalBitsConsumed());
  return STATUS_OK;
}

Status MakeTocEntries(const std::vector<uint32_t>& sizes, const std::vector<uint32_t>& permutation,
                      std::vector<TocEntry>* entries, uint64_t* total_size) {
  if (!permutation.empty() && permutation.size() != sizes.size()) {
    return VOG_FAILURE("permutation of %zu for %zu sections", permutation.size(), sizes.size());
  }
  entries->assign(sizes.size(), TocEntry{0, 0});
  std::vector<bool> named(sizes.size(), false);
  uint64_t total = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    (*entries)[i].size = sizes[i];
    total += sizes[i];  // at most 65536 sizes below 2^31: no overflow
    const size_t position = permutation.empty() ? i : permutation[i];
    if (position >= sizes.size() || named[position]) {
      return VOG_FAILURE("section position %zu named twice or out of range", position);
    }
    named[position] = true;
    (*entries)[position].id = i;
  }
  *total_size = total;
  return STATUS_OK;
}

}  // namespace vog
