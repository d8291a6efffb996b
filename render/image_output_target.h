// SPDX-License-Identifier: BSD-3-Clause
// Where rendered pixels go: the caller's buffer or multithreaded row
// callbacks, with the pixel format and bits per sample. The decoder interface
// fills these records; the output stage and the plane writer work from them.
#ifndef RENDER_IMAGE_OUTPUT_TARGET_H_
#define RENDER_IMAGE_OUTPUT_TARGET_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/codestream_header.h>

namespace vog {

// init(init_opaque, thread count, largest pixel count of one run call) →
// run opaque, or null for a failure.
using ImageOutInitCallback = void* (*)(void* init_opaque, size_t num_threads,
                                       size_t num_pixels_per_thread);
// run(run_opaque, thread, x, y, pixel count, pixels): one run of pixels of
// row y from column x, in the target's pixel format. Called concurrently with
// distinct thread indices.
using ImageOutRunCallback = void (*)(void* run_opaque, size_t thread_id, size_t x, size_t y,
                                     size_t num_pixels, const void* pixels);
// destroy(run_opaque): once for every successful init.
using ImageOutDestroyCallback = void (*)(void* run_opaque);

struct ImageOutputCallbacks {
  ImageOutInitCallback init = nullptr;
  ImageOutRunCallback run = nullptr;
  ImageOutDestroyCallback destroy = nullptr;
  void* init_opaque = nullptr;

  bool IsSet() const { return run != nullptr; }
};

struct ImageOutputTarget {
  // Caller buffer: `buffer_size` bytes, rows `stride` bytes apart. The size
  // is validated by the decoder interface.
  void* buffer = nullptr;
  size_t buffer_size = 0;
  size_t stride = 0;
  // Of `buffer`, the bytes from its start that the frame writes (at most
  // buffer_size): those the decoder may map for writing ahead of its rows.
  size_t written_bytes = 0;
  // Or row callbacks (a run callback means callback mode).
  ImageOutputCallbacks callbacks;
  VogPixelFormat format = {0, VOG_DATA_TYPE_FLOAT32, VOG_ENDIAN_NATIVE, 0};
  // For integer types the largest code is 2^bits − 1.
  uint32_t bits_per_sample = 0;

  bool HasOutput() const { return buffer != nullptr || callbacks.IsSet(); }
};

}  // namespace vog

#endif  // RENDER_IMAGE_OUTPUT_TARGET_H_
