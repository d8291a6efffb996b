// SPDX-License-Identifier: BSD-3-Clause
// The frame header and TOC probe: the header read once it fits, then the TOC
// read over the bits after it.
#include "decoder_api/frame_header_probe.h"

#include <algorithm>
#include <vector>

#include "core/bit_reader.h"
#include "core/fields.h"
#include "core/frame_grid.h"
#include "core/toc.h"
#include "decode/toc_reader.h"

namespace vog {

namespace {

// Closes `reader` after a read that may have run past the view.
Status CloseProbeReader(BitReader* reader) {
  reader->SetCheckedPosition(reader->TotalBitsConsumed());
  return reader->Close();
}

}  // namespace

ValueOrStatus<bool> FrameHeaderProbe::Fits(const CodestreamView& view, uint64_t bits_ahead,
                                           const CodestreamMetadata* metadata, bool is_preview,
                                           const VogMemoryManager* manager,
                                           uint64_t* bits_read) {
  const uint64_t view_bits = uint64_t{view.size} * 8;
  BitReader reader(view.data, view.size);
  // The next attempt needs a bit more at least, or what the reader noted
  // (the end of a name, the TOC's sizes at their shortest).
  const auto cut_off = [&]() -> ValueOrStatus<bool> {
    needed_bits_ = std::max(view_bits + 1, reader.BitsNeeded());
    VOG_RETURN_IF_ERROR(CloseProbeReader(&reader));
    return false;
  };
  if (header_end_ == 0) {
    header_ = FrameHeader(metadata);
    header_.is_preview = is_preview;
    reader.SkipBits(bits_ahead);
    const Status status = ReadBundle(&reader, &header_);
    const uint64_t bits = reader.TotalBitsConsumed();
    *bits_read += std::min(bits, view_bits);
    if (status.IsInputExhausted() || bits > view_bits) return cut_off();
    if (!status.ok()) {
      // The frame decoder reads the header again and fails on it.
      VOG_RETURN_IF_ERROR(CloseProbeReader(&reader));
      return true;
    }
    header_end_ = bits;
  } else {
    reader.SkipBits(header_end_);
  }
  const FrameGrid grid = FrameGridFromHeader(header_);
  const uint64_t entries =
      TocEntryCount(grid.num_groups, grid.num_dc_groups, header_.passes.num_passes);
  Status status = STATUS_OK;
  if (entries <= kMaxTocEntries) {
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> permutation;
    status = ReadToc(manager, static_cast<size_t>(entries), &reader, &sizes, &permutation);
  }
  const uint64_t bits = reader.TotalBitsConsumed();
  *bits_read += std::min(bits, view_bits) - std::min(header_end_, view_bits);
  if (status.IsInputExhausted() || bits > view_bits) return cut_off();
  // A TOC refused is refused again by the frame decoder.
  VOG_RETURN_IF_ERROR(CloseProbeReader(&reader));
  return true;
}

}  // namespace vog
