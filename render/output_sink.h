// SPDX-License-Identifier: BSD-3-Clause
// One destination of rendered pixels as the output writers hold it: the
// caller's buffer or run callbacks with the sample layout, their preparation
// for a parallel loop and the matching destroy.
#ifndef RENDER_OUTPUT_SINK_H_
#define RENDER_OUTPUT_SINK_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/codestream_header.h>

#include "core/status.h"
#include "render/image_output_target.h"

namespace vog {

// Pixels per run: the init callback is told this as the largest pixel count
// of one run call.
inline constexpr size_t kOutputRunPixels = 1024;

struct OutputSink {
  ImageOutputCallbacks callbacks;
  // Result of init; null until PrepareOutputSink.
  void* run_opaque = nullptr;
  uint8_t* buffer = nullptr;
  size_t buffer_size = 0;
  size_t stride = 0;
  // Samples per pixel: 1 to 4 (1 for an extra channel).
  size_t channels = 0;
  bool swap_bytes = false;
  VogDataType data_type = VOG_DATA_TYPE_FLOAT32;
  uint32_t bits = 0;
  // Pipeline channel of an extra channel.
  size_t channel = 0;
};

// The sink of `target` with `channels` samples per pixel; big-endian samples
// are swapped (the host is little-endian).
OutputSink OutputSinkFromTarget(const ImageOutputTarget& target, size_t channels);

// Readies the sink for a loop of `num_threads` threads. With a run callback:
// destroys the previous loop's run opaque and calls init (failing without
// init or when init fails). With a buffer: fails unless `out_width` ×
// `out_height` pixels fit its stride and size.
Status PrepareOutputSink(OutputSink* sink, size_t num_threads, size_t out_width,
                         size_t out_height);

// Destroys the run opaque of an init that succeeded, when the caller gave a
// destroy callback.
void DestroyOutputSink(OutputSink* sink);

}  // namespace vog

#endif  // RENDER_OUTPUT_SINK_H_
