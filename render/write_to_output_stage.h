// SPDX-License-Identifier: BSD-3-Clause
// The last stage of a pipeline with a caller output: converts colour, alpha
// and extra channels to the caller's pixel format and stores them in its
// buffer or hands them to its row callback, undoing the orientation.
#ifndef RENDER_WRITE_TO_OUTPUT_STAGE_H_
#define RENDER_WRITE_TO_OUTPUT_STAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <vog/memory_manager.h>

#include "core/aligned_buffer.h"
#include "render/image_output_target.h"
#include "render/output_sink.h"
#include "render/render_stage.h"

namespace vog {

// How an orientation (1 to 8; anything else counts as 1) is undone: pixel
// (x, y) goes to column x' and row y' (flipped as asked), or to column y' and
// row x' when transposed.
struct OrientationFlips {
  bool flip_x = false;
  bool flip_y = false;
  bool transpose = false;
};
OrientationFlips FlipsForOrientation(uint32_t orientation);

class WriteToOutputStage : public RenderStage {
 public:
  WriteToOutputStage(const ImageOutputTarget& colour, size_t width, size_t height,
                     bool image_has_alpha, bool unpremultiply, size_t alpha_channel,
                     uint32_t orientation, const VogMemoryManager* manager);
  // Destroys the run opaque of every output whose init succeeded, when it
  // has a destroy callback.
  ~WriteToOutputStage() override;

  Status AddExtraOutput(const ImageOutputTarget& target, size_t channel);

  RenderChannelMode ChannelMode(size_t channel) const override;
  Status PrepareForThreads(size_t num_threads) override;
  Status ProcessRow(const StageRows& input, const StageRows& output, size_t xextra, size_t xsize,
                    size_t xpos, size_t ypos, size_t thread) override;
  const char* GetName() const override { return "WritePixelCB"; }

 private:
  // Writes k pixels of output row y' from column x; rows[c] holds the
  // sink's channel c.
  void WriteSink(OutputSink& sink, const float** rows, size_t y_out, size_t x, size_t k,
                 size_t thread);

  size_t width_;
  size_t height_;
  // The colour output, and one sink per extra channel given its own.
  OutputSink colour_;
  size_t colour_channels_;
  bool format_has_alpha_;
  bool image_has_alpha_;
  bool unpremultiply_;
  size_t alpha_channel_;
  OrientationFlips flips_;
  std::vector<OutputSink> extra_outputs_;
  const VogMemoryManager* memory_manager_;
  // Per thread: colour-output channels rows of kOutputRunPixels floats
  // (reversed or unpremultiplied copies), and the conversion space.
  std::vector<AlignedBuffer> scratch_rows_;
  std::vector<AlignedBuffer> conversion_buffers_;
  size_t num_threads_ = 0;
};

}  // namespace vog

#endif  // RENDER_WRITE_TO_OUTPUT_STAGE_H_
