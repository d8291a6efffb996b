// SPDX-License-Identifier: BSD-3-Clause
// The direct output of modular frames whose integer samples reach the caller
// unchanged: which frames may take it, and the writer that clamps,
// interleaves and stores their samples with no float render pipeline.
#ifndef RENDER_INTEGER_OUTPUT_WRITER_H_
#define RENDER_INTEGER_OUTPUT_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "core/frame_header.h"
#include "core/image_headers.h"
#include "core/rect.h"
#include "core/status.h"
#include "decode/modular_image.h"
#include "render/image_output_target.h"
#include "render/output_sink.h"

namespace vog {

// Whether frame `header` of `image` may go from its integer planes straight
// to `main_output`, giving the bytes the float pipeline would: the other
// arguments are the rest of the caller's outputs and settings as the output
// stage would take them, and `stages_before_output` is the number of stages
// the pipeline would run ahead of its output stage. Each condition says why
// it is needed.
bool CanWriteIntegersDirectly(const FrameHeader& header, const ImageMetadata& image,
                              const ImageOutputTarget& main_output,
                              const std::vector<ImageOutputTarget>& extra_outputs,
                              bool unpremultiply_alpha, uint32_t undo_orientation,
                              size_t stages_before_output);

// Stores the samples of frames CanWriteIntegersDirectly accepts into the
// caller's buffer or run callbacks, as the output stage would: each sample
// clamped to [0, 2^bits − 1], the pixels interleaved, in the caller's byte
// order, rows cut to the output's size, callback runs of at most
// kOutputRunPixels pixels. Owns the run opaque of its last init.
class IntegerOutputWriter {
 public:
  // `target` is the caller's main output of `width` × `height` pixels, for a
  // frame of `frame_xsize` × `frame_ysize` pixels.
  static ValueOrStatus<std::unique_ptr<IntegerOutputWriter>> Create(
      const ImageOutputTarget& target, size_t width, size_t height, uint64_t frame_xsize,
      uint64_t frame_ysize, const ImageMetadata& image, const VogMemoryManager* manager);
  IntegerOutputWriter(const IntegerOutputWriter&) = delete;
  IntegerOutputWriter& operator=(const IntegerOutputWriter&) = delete;
  // Destroys the run opaque of the last init that succeeded.
  ~IntegerOutputWriter();

  // Before a parallel loop of `num_threads` threads: the callbacks' init
  // (after destroying the previous one), or the check that the buffer holds
  // the whole output; and the threads' staging for callback runs.
  Status PrepareForThreads(size_t num_threads);

  // Writes the frame pixels that `rect` (in `image`'s samples) covers, on
  // thread `thread` (below the prepared count). The image's sample (0, 0) is
  // frame pixel (origin_x, origin_y). Fails, writing nothing, when a channel
  // it takes is missing, subsampled, without samples there, or cut
  // differently from the frame.
  Status WriteRect(const ModularImage& image, const Rect& rect, uint64_t origin_x,
                   uint64_t origin_y, size_t thread);

 private:
  IntegerOutputWriter(const OutputSink& sink, size_t width, size_t height, uint64_t frame_xsize,
                      uint64_t frame_ysize, const VogMemoryManager* manager)
      : sink_(sink),
        width_(width),
        height_(height),
        frame_xsize_(frame_xsize),
        frame_ysize_(frame_ysize),
        memory_manager_(manager) {}

  // Writes `count` pixels of output row y from column x; rows[c] holds
  // output channel c (null: opaque).
  void WriteRun(const int32_t* const* rows, size_t x, size_t y, size_t count, size_t thread);

  OutputSink sink_;
  size_t width_;
  size_t height_;
  uint64_t frame_xsize_;
  uint64_t frame_ysize_;
  // Modular channel of each output channel; kOpaque for an alpha the image
  // does not have.
  static constexpr size_t kOpaque = SIZE_MAX;
  size_t sources_[4] = {kOpaque, kOpaque, kOpaque, kOpaque};
  // The colour and extra channels the image holds, all checked by WriteRect.
  size_t image_channels_ = 0;
  int32_t max_value_ = 0;
  size_t bytes_per_sample_ = 1;
  const VogMemoryManager* memory_manager_;
  // Per thread: one run of interleaved pixels for the run callback.
  std::vector<AlignedBuffer> run_buffers_;
  size_t num_threads_ = 0;
};

// Test support, process-wide. While disabled, no frame takes the direct
// output (the float pipeline is the oracle of its tests).
void SetIntegerOutputDisabledForTest(bool disabled);
// The writers made so far: one for every frame that took the direct output.
uint64_t IntegerOutputFramesForTest();

}  // namespace vog

#endif  // RENDER_INTEGER_OUTPUT_WRITER_H_
