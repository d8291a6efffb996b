// SPDX-License-Identifier: BSD-3-Clause
// The stage that composes a layer frame onto its reference frames, turning
// frame rows into rows of the full image ("Blending").
#ifndef RENDER_BLENDING_STAGE_H_
#define RENDER_BLENDING_STAGE_H_

#include <stddef.h>

#include <vector>

#include "core/frame_header.h"
#include "core/image_pack.h"
#include "decode/shared_frame_state.h"
#include "render/blend_rows.h"
#include "render/render_stage.h"

namespace vog {

class BlendingStage : public RenderStage {
 public:
  // `image_is_own_encoding`: the output encoding equals the image's own.
  BlendingStage(const FrameHeader& header, const SharedFrameState& shared,
                bool image_is_own_encoding);

  RenderChannelMode ChannelMode(size_t) const override { return CHANNEL_IN_PLACE; }
  Status IsInitialized() const override { return readiness_; }
  bool SwitchToImageDimensions() const override { return true; }
  void GetImageDimensions(size_t* full_width, size_t* full_height,
                          FrameOrigin* origin) const override;
  Status ProcessRow(const StageRows& input, const StageRows& output, size_t xextra, size_t xsize,
                    size_t xpos, size_t ypos, size_t thread) override;
  void ProcessPaddingRow(const StageRows& rows, size_t xsize, size_t xpos, size_t ypos) override;
  const char* GetName() const override { return "Blending"; }

 private:
  const ImagePack* ExtraBackground(size_t k) const;

  const SharedFrameState& shared_;
  FrameOrigin origin_;
  std::vector<uint32_t> extra_sources_;
  const ImagePack* background_;
  Status readiness_ = STATUS_OK;
  size_t image_width_;
  size_t image_height_;
  PatchBlending colour_blending_;
  std::vector<PatchBlending> extra_blendings_;
  const std::vector<ExtraChannelInfo>* extra_infos_;
  std::vector<float> zero_row_;
};

// The blend mode of the rows for a codestream blend mode.
PatchBlendMode PatchModeFromBlendMode(BlendMode mode);

}  // namespace vog

#endif  // RENDER_BLENDING_STAGE_H_
