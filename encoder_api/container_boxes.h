// SPDX-License-Identifier: BSD-3-Clause
// Container boxes the encoder writes: box headers, the fixed leading boxes,
// the frame index and Brotli-compressed box contents.
#ifndef ENCODER_API_CONTAINER_BOXES_H_
#define ENCODER_API_CONTAINER_BOXES_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/padded_bytes.h"
#include "core/status.h"

namespace vog {

// The signature box and the "ftyp" box, 32 bytes.
extern const uint8_t kContainerSignatureAndFtyp[32];

// Writes the header of a box of `type` with `contents_size` bytes of
// contents into `dst` (room for 16 bytes): 8 bytes, or 16 with `large`
// (64-bit size); `unbounded` writes size 0 (box runs to the end of the file).
// Returns the header's length.
size_t WriteBoxHeader(const char type[4], uint64_t contents_size, bool unbounded, bool large,
                      uint8_t* dst);

// Whether a box of this many contents bytes needs the 64-bit size.
inline bool NeedsLargeBox(uint64_t contents_size) { return contents_size >= 0xFFFFFFF8ull; }

// One frame of the frame index.
struct FrameIndexEntry {
  bool key = false;
  uint32_t duration = 0;
  uint64_t codestream_offset = 0;
};

struct FrameIndexState {
  uint32_t tick_numerator = 1;
  uint32_t tick_denominator = 1000;
  std::vector<FrameIndexEntry> entries;
  // An entry could not be recorded; the index is not written until a reset.
  bool failed = false;
};

// Records a frame (every frame is recorded, key or not).
void AddFrameIndexEntry(FrameIndexState* state, uint64_t offset, uint32_t duration, bool key);

// The contents of the "jxli" box: the first frame and every later key frame,
// each with its codestream offset relative to the previous indexed frame, the
// ticks until the next indexed frame and the number of frames until it.
Status WriteFrameIndexBox(const FrameIndexState& state, std::vector<uint8_t>* out);

// Appends the Brotli stream of `bytes` at `quality` to `out`.
Status CompressBoxContents(int quality, const uint8_t* bytes, size_t size, PaddedBytes* out);

}  // namespace vog

#endif  // ENCODER_API_CONTAINER_BOXES_H_
