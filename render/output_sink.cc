// SPDX-License-Identifier: BSD-3-Clause
// Output sinks: made from the caller's target, prepared for each loop and
// destroyed once for every init.
#include "render/output_sink.h"

#include "render/pixel_conversion.h"

namespace vog {
namespace {

// bytes = a × b + c, or false on overflow.
bool MulAdd(size_t a, size_t b, size_t c, size_t* bytes) {
  if (a != 0 && b > (SIZE_MAX - c) / a) return false;
  *bytes = a * b + c;
  return true;
}

}  // namespace

OutputSink OutputSinkFromTarget(const ImageOutputTarget& target, size_t channels) {
  OutputSink sink;
  sink.callbacks = target.callbacks;
  sink.buffer = static_cast<uint8_t*>(target.buffer);
  sink.buffer_size = target.buffer_size;
  sink.stride = target.stride;
  sink.channels = channels;
  sink.swap_bytes = target.format.endianness == VOG_ENDIAN_BIG;
  sink.data_type = target.format.data_type;
  sink.bits = target.bits_per_sample;
  return sink;
}

void DestroyOutputSink(OutputSink* sink) {
  // Only an init that succeeded leaves a run opaque, and a caller may give no
  // destroy callback at all.
  if (sink->run_opaque != nullptr && sink->callbacks.destroy != nullptr) {
    sink->callbacks.destroy(sink->run_opaque);
  }
  sink->run_opaque = nullptr;
}

Status PrepareOutputSink(OutputSink* sink, size_t num_threads, size_t out_width,
                         size_t out_height) {
  if (sink->callbacks.run != nullptr) {
    if (sink->callbacks.init == nullptr) return VOG_FAILURE("run callback without init");
    // Each init is matched by exactly one destroy: the previous loop's run
    // opaque goes first.
    DestroyOutputSink(sink);
    sink->run_opaque = sink->callbacks.init(sink->callbacks.init_opaque, num_threads,
                                            kOutputRunPixels);
    if (sink->run_opaque == nullptr) return VOG_FAILURE("image output init failed");
    return STATUS_OK;
  }
  if (sink->buffer == nullptr) return VOG_FAILURE("output without buffer or callback");
  // The whole image must fit: a stride shorter than a row, or a buffer
  // shorter than stride × (rows − 1) + row, would let rows overrun.
  size_t row_bytes = 0, needed = 0;
  if (!MulAdd(out_width, sink->channels * BytesPerSample(sink->data_type), 0, &row_bytes) ||
      row_bytes > sink->stride ||
      (out_height != 0 && !MulAdd(sink->stride, out_height - 1, row_bytes, &needed)) ||
      needed > sink->buffer_size) {
    return VOG_FAILURE("output buffer of %zu bytes too small", sink->buffer_size);
  }
  return STATUS_OK;
}

}  // namespace vog
