// SPDX-License-Identifier: BSD-3-Clause
// Stages that copy finished float rows into images: an ImagePack (a
// reference frame, or the decoder's own output) and a three-plane image (the
// LF image of an LF frame).
#ifndef RENDER_WRITE_TO_IMAGE_STAGES_H_
#define RENDER_WRITE_TO_IMAGE_STAGES_H_

#include <stddef.h>

#include <vector>

#include <vog/memory_manager.h>

#include "core/colour_encoding.h"
#include "core/image_pack.h"
#include "core/image_plane.h"
#include "render/render_stage.h"

namespace vog {

class WriteToImagePackStage : public RenderStage {
 public:
  WriteToImagePackStage(ImagePack* target, const ColourEncoding& encoding)
      : RenderStage(0, 0, 0, 0), target_(target), encoding_(encoding) {}

  RenderChannelMode ChannelMode(size_t) const override { return CHANNEL_INPUT_ONLY; }
  // Makes the pack's colour image and one extra-channel plane per channel
  // from 3 on, all of the (equal) input size; a colour image the pack holds
  // already, of float planes of that size, is kept and written over.
  Status SetInputSizes(const std::vector<ChannelSize>& sizes) override;
  Status ProcessRow(const StageRows& input, const StageRows& output, size_t xextra, size_t xsize,
                    size_t xpos, size_t ypos, size_t thread) override;
  const char* GetName() const override { return "WriteIB"; }

 private:
  ImagePack* target_;
  ColourEncoding encoding_;
};

class WriteToFloatImageStage : public RenderStage {
 public:
  WriteToFloatImageStage(const VogMemoryManager* manager, ThreePlaneImage* target)
      : RenderStage(0, 0, 0, 0), memory_manager_(manager), target_(target) {}

  RenderChannelMode ChannelMode(size_t channel) const override {
    return channel < 3 ? CHANNEL_INPUT_ONLY : CHANNEL_IGNORED;
  }
  Status SetInputSizes(const std::vector<ChannelSize>& sizes) override;
  Status ProcessRow(const StageRows& input, const StageRows& output, size_t xextra, size_t xsize,
                    size_t xpos, size_t ypos, size_t thread) override;
  const char* GetName() const override { return "WriteI3F"; }

 private:
  const VogMemoryManager* memory_manager_;
  ThreePlaneImage* target_;
};

}  // namespace vog

#endif  // RENDER_WRITE_TO_IMAGE_STAGES_H_
