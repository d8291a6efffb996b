// SPDX-License-Identifier: BSD-3-Clause
// The shape shared by the stages that change the three colour channels in
// place with one row kernel: the transfer functions and tone mapping.
#ifndef RENDER_COLOUR_ROW_STAGE_H_
#define RENDER_COLOUR_ROW_STAGE_H_

#include <stddef.h>

#include "render/render_stage.h"

namespace vog {

// Runs Kernel(params, r, g, b, count) over columns −xextra … xsize + xextra − 1
// of channels 0, 1, 2 (the kernels may touch up to 3 samples more on the
// right, which the pipelines leave room for); other channels are ignored.
template <class Params, void (*Kernel)(const Params&, float*, float*, float*, size_t)>
class ColourRowStage : public RenderStage {
 public:
  ColourRowStage(const Params& params, const char* name)
      : RenderStage(0, 0, 0, 0), params_(params), name_(name) {}

  RenderChannelMode ChannelMode(size_t c) const override {
    return c < 3 ? CHANNEL_IN_PLACE : CHANNEL_IGNORED;
  }

  Status ProcessRow(const StageRows& input, const StageRows&, size_t xextra, size_t xsize, size_t,
                    size_t, size_t) override {
    const size_t begin = kRowXOffset - xextra;
    Kernel(params_, input.Row(0, 0) + begin, input.Row(1, 0) + begin, input.Row(2, 0) + begin,
           xsize + 2 * xextra);
    return STATUS_OK;
  }

  const char* GetName() const override { return name_; }

 protected:
  const Params& params() const { return params_; }

 private:
  const Params params_;
  const char* const name_;
};

}  // namespace vog

#endif  // RENDER_COLOUR_ROW_STAGE_H_
