// SPDX-License-Identifier: BSD-3-Clause
// The caller's decoder settings, which survive a rewind, and the events still
// wanted in the current run.
#ifndef DECODER_API_DECODER_SETTINGS_H_
#define DECODER_API_DECODER_SETTINGS_H_

#include <stdint.h>

#include <vog/decode.h>
#include <vog/memory_manager.h>

#include "core/memory_owned.h"
#include "core/parallel_tasks.h"
#include "core/status.h"

namespace vog {

// Every default is here: creation and VogDecoderReset start from a
// default-constructed record, and a rewind leaves it alone.
struct DecoderSettings {
  // Ensures a runner record, an empty one (tasks run inline) when the caller
  // set none. The record comes from `manager`.
  Status EnsureRunner(const VogMemoryManager* manager);

  // Null until the caller sets a runner or decoding starts.
  MemoryManagerPtr<ParallelRunnerHandle> runner;
  // The bits given to VogDecoderSubscribeEvents.
  uint32_t events_subscribed = 0;
  bool keep_orientation = false;
  bool unpremultiply_alpha = false;
  bool render_spot_colours = true;
  bool coalescing = true;
  // 0: the codestream's own intensity target.
  float desired_intensity_target = 0.0f;
  bool decompress_boxes = false;
  // 1 to 3; read when a frame's sections start.
  int32_t progressive_detail = 1;
};

// A runner record {runner, opaque}; without a runner the opaque is the
// record's own address, which keeps it distinct from any caller object.
ValueOrStatus<MemoryManagerPtr<ParallelRunnerHandle>> CreateRunnerRecord(
    const VogMemoryManager* manager, VogParallelRunner runner, void* runner_opaque);

// The subscribed events not yet used up in this run: one-shot events are
// cleared when they are returned, and a rewind restores the subscription.
struct WantedEvents {
  bool Wants(uint32_t events) const { return (bits & events) != 0; }
  // True when `event` is wanted; it is then cleared, never returned again in
  // this run.
  bool TakeOnce(uint32_t event) {
    if (!Wants(event)) return false;
    bits &= ~event;
    return true;
  }

  uint32_t bits = 0;
};

}  // namespace vog

#endif  // DECODER_API_DECODER_SETTINGS_H_
