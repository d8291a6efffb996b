// SPDX-License-Identifier: BSD-3-Clause
// Spot-colour stage: paints the ink of one spot-colour extra channel over the
// colour channels, by its coverage and the ink's solidity.
#include <math.h>

#include <memory>
#include <new>

#include "render/stage_factories.h"

namespace vog {
namespace {

class SpotColourStage : public RenderStage {
 public:
  // `values` (red, green, blue, solidity) belongs to the image's extra-channel
  // information, which outlives the pipeline.
  SpotColourStage(size_t index, const float* values)
      : RenderStage(0, 0, 0, 0), spot_channel_(3 + index), values_(values) {}

  RenderChannelMode ChannelMode(size_t c) const override {
    if (c < 3) return CHANNEL_IN_PLACE;
    return c == spot_channel_ ? CHANNEL_INPUT_ONLY : CHANNEL_IGNORED;
  }

  // Coverage is not clamped: values above 1 extrapolate past the ink.
  Status ProcessRow(const StageRows& input, const StageRows&, size_t xextra, size_t xsize, size_t,
                    size_t, size_t) override {
    const float solidity = values_[3];
    const float* coverage = input.Row(spot_channel_, 0) + kRowXOffset;
    const ptrdiff_t begin = -static_cast<ptrdiff_t>(xextra);
    const ptrdiff_t end = static_cast<ptrdiff_t>(xsize + xextra);
    for (size_t c = 0; c < 3; ++c) {
      float* row = input.Row(c, 0) + kRowXOffset;
      const float ink = values_[c];
      for (ptrdiff_t x = begin; x < end; ++x) {
        const float t = solidity * coverage[x];
        row[x] = fmaf(t, ink, (1.0f - t) * row[x]);
      }
    }
    return STATUS_OK;
  }

  const char* GetName() const override { return "Spot"; }

 private:
  const size_t spot_channel_;
  const float* values_;
};

}  // namespace

StageOrStatus CreateSpotColourStage(size_t index, const float values[4]) {
  if (values == nullptr) return VOG_FAILURE("spot colour %zu without its values", index);
  std::unique_ptr<RenderStage> stage(new (std::nothrow) SpotColourStage(index, values));
  if (stage == nullptr) return VOG_FAILURE("out of memory for a spot colour stage");
  return stage;
}

}  // namespace vog
