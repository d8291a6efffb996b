// SPDX-License-Identifier: BSD-3-Clause
// Entries of the encoder's input queue, as far as creation, reset and
// destruction of the encoder handle them.
#ifndef ENCODER_API_QUEUED_INPUT_H_
#define ENCODER_API_QUEUED_INPUT_H_

#include <stdint.h>

#include <vector>

#include <memory>

#include "core/memory_owned.h"
#include "encoder_api/frame_settings.h"
#include "encoder_api/pixel_input.h"
#include "fast_lossless/fast_lossless_frame.h"

namespace vog {

// A frame waiting to be encoded.
struct QueuedFrame {
  // The frame settings as they were when the frame was added.
  FrameSettingsValues values;
  // The frame's pixels: colour buffer, then one slot per extra channel.
  PixelBufferSource source;
  // One byte per extra channel: 1 once its samples are available.
  std::vector<uint8_t> ec_supplied;
};

// A metadata box waiting to be written.
struct QueuedBox {
  char type[4] = {0, 0, 0, 0};
  std::vector<uint8_t> contents;
  // Written Brotli-compressed inside a "brob" box.
  bool compress = false;
};

struct FastLosslessFrameDeleter {
  void operator()(FastLosslessFrameState* state) const { FastLosslessFreeFrameState(state); }
};
// A frame prepared by the fast lossless encoder, freed with its own function.
using FastLosslessFramePtr = std::unique_ptr<FastLosslessFrameState, FastLosslessFrameDeleter>;

// Exactly one of the members is set.
struct QueuedInput {
  MemoryManagerPtr<QueuedFrame> frame;
  MemoryManagerPtr<QueuedBox> box;
  FastLosslessFramePtr fast_frame;
};

}  // namespace vog

#endif  // ENCODER_API_QUEUED_INPUT_H_
