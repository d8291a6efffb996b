// SPDX-License-Identifier: BSD-3-Clause
// What a decoder learns about the frames of a codestream that it keeps
// across rewinds: which reference slots each frame writes and reads, where
// each displayed frame starts, and which frames a skip still has to decode.
#ifndef DECODER_API_FRAME_INDEX_H_
#define DECODER_API_FRAME_INDEX_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/status.h"

namespace vog {

// A frame whose reads are not known yet (not completely decoded) counts as
// reading every slot.
inline constexpr uint32_t kAllSlotsRead = 255;

struct FrameReferenceEntry {
  // Bits 0-3 the reference slots, 4-7 the stored DC frames of LF levels 1
  // to 4.
  uint32_t references_read = kAllSlotsRead;
  uint32_t slots_written = 0;
};

// Indices are internal frames: every frame but the preview, in codestream
// order. External frames are the displayed ones.
struct FrameIndex {
  // Records the frame with internal index `internal`, started after
  // `external_before` displayed frames. Entries already there (after a
  // rewind) stay; a table that would skip an index is a failure.
  Status NoteFrame(size_t internal, size_t external_before, uint32_t slots_written);

  // Recomputes which frames must be decoded for the displayed frame
  // `target_external` (0-based) to come out right: the frames that last
  // wrote each slot it reads, and so on back. Nothing is known (and
  // frames_required stays empty) while that frame has not been seen.
  void MarkFramesRequired(uint64_t target_external);

  // A frame being skipped still has to be decoded: it is required, or
  // nothing is known about it.
  bool Required(size_t internal) const {
    return internal >= frames_required.size() || frames_required[internal] != 0;
  }

  std::vector<FrameReferenceEntry> references;
  std::vector<size_t> external_to_internal;
  std::vector<uint8_t> frames_required;
};

}  // namespace vog

#endif  // DECODER_API_FRAME_INDEX_H_
