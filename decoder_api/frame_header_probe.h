// SPDX-License-Identifier: BSD-3-Clause
// Whether a frame's header and TOC are all in the input, asked on copies of
// the driver's own before a frame decoder is built for them.
#ifndef DECODER_API_FRAME_HEADER_PROBE_H_
#define DECODER_API_FRAME_HEADER_PROBE_H_

#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/status.h"
#include "decoder_api/codestream_window.h"

namespace vog {

// One frame's probe, kept across the calls that bring its bytes. Once the
// header has fitted, later attempts read only the TOC after it, so a long
// name is read again only while the header itself is cut off. A
// default-constructed probe starts the next frame.
class FrameHeaderProbe {
 public:
  // True when the header and the TOC at the start of `view` (after
  // `bits_ahead` bits read already) are in, or when they are refused (the
  // frame decoder then reports why). False when the input ends inside them:
  // needed_bits() then tells the view bits the next attempt needs at least.
  // Adds the bits read to `*bits_read`.
  ValueOrStatus<bool> Fits(const CodestreamView& view, uint64_t bits_ahead,
                           const CodestreamMetadata* metadata, bool is_preview,
                           const VogMemoryManager* manager, uint64_t* bits_read);

  uint64_t needed_bits() const { return needed_bits_; }

 private:
  FrameHeader header_;
  // Bits from the view start to the end of the header (0: not fitted yet).
  uint64_t header_end_ = 0;
  uint64_t needed_bits_ = 0;
};

}  // namespace vog

#endif  // DECODER_API_FRAME_HEADER_PROBE_H_
