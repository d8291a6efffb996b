// SPDX-License-Identifier: BSD-3-Clause
// The two noise stages: a high-pass of the random channels, then grain added
// to the colour channels at the strength the frame's curve gives.
#include <math.h>

#include <algorithm>
#include <memory>
#include <new>

#include "decode/chroma_from_luma.h"
#include "render/noise.h"
#include "render/stage_factories.h"

namespace vog {
namespace {

// Turns three channels of random samples into grain and mixes it into the colour channels, one row
// per call. The first stage subtracts the surroundings from each random sample and writes to
// separate output rows. The second reads three channels from its own first_channel_ and changes
// channels 0 to 2 in place, scaling the grain by a curve looked up from the colour already there.
// The convolution has to run before the addition for the grain to be high-passed. The two
// factories at the end are how code outside reaches the stages.
class ConvolveNoiseStage : public RenderStage {
 public:
  explicit ConvolveNoiseStage(size_t first_channel)
      : RenderStage(2, 2, 0, 0), first_channel_(first_channel) {}

  Status ProcessRow(const StageRows& input, const StageRows& output, size_t xextra,
                    size_t xsize, size_t, size_t, size_t) override {
    // The xextra columns on both sides are filtered too, and each output reads two columns
    // further, so input must be valid from -xextra - 2 up to xsize + xextra + 1.
    const int64_t begin = -static_cast<int64_t>(xextra);
    const int64_t end = static_cast<int64_t>(xsize + xextra);
    for (size_t c = first_channel_; c < first_channel_ + 3; ++c) {
      const float* rows[5];
      for (size_t k = 0; k < 5; ++k) rows[k] = input.Row(c, k) + kRowXOffset;
      float* out = output.Row(c, 0) + kRowXOffset;
      for (int64_t x = begin; x < end; ++x) {
        float sum = 0.0f;
        // Adds 20 neighbours from the four outer rows; the centre row gives the other four below,
        // leaving out the centre sample.
        for (int64_t j = -2; j <= 2; ++j) {
          sum = sum + rows[0][x + j] + rows[1][x + j] + rows[3][x + j] + rows[4][x + j];
        }
        sum = sum + rows[2][x - 2] + rows[2][x - 1] + rows[2][x + 1] + rows[2][x + 2];
        // The weights cancel, as 24 × 0.16 = 3.84: a flat area of 1.5 gives 0.16 × 36 − 3.84 × 1.5
        // = 0.
        out[x] = fmaf(rows[2][x], -3.84f, 0.16f * sum);
      }
    }
    return STATUS_OK;
  }

  RenderChannelMode ChannelMode(size_t channel) const override {
    return channel >= first_channel_ ? CHANNEL_IN_OUT : CHANNEL_IGNORED;
  }
  const char* GetName() const override { return "ConvNoise"; }

 private:
  const size_t first_channel_;
};

class AddNoiseStage : public RenderStage {
 public:
  // Curve and map are held by reference, so both must outlive the stage; the curve is read afresh
  // for each row.
  AddNoiseStage(const NoiseCurve& curve, const ChromaFromLumaMap& cfl, size_t first_channel)
      : RenderStage(0, 0, 0, 0), curve_(curve), cfl_(cfl), first_channel_(first_channel) {}

  Status ProcessRow(const StageRows& input, const StageRows&, size_t, size_t xsize, size_t,
                    size_t, size_t) override {
    // With every entry within ±0.001 the row is left untouched.
    bool silent = true;
    for (float value : curve_.lut) silent = silent && fabsf(value) <= 0.001f;
    if (silent) return STATUS_OK;
    const float y_to_x = cfl_.XFactor(0);
    const float y_to_b = cfl_.BFactor(0);
    float* row_x = input.Row(0, 0) + kRowXOffset;
    float* row_y = input.Row(1, 0) + kRowXOffset;
    float* row_b = input.Row(2, 0) + kRowXOffset;
    const float* noise_r = input.Row(first_channel_, 0) + kRowXOffset;
    const float* noise_g = input.Row(first_channel_ + 1, 0) + kRowXOffset;
    const float* noise_c = input.Row(first_channel_ + 2, 0) + kRowXOffset;
    constexpr float kNorm = 0.22f;
    constexpr float kCorrelated = 0.9921875f;  // 1 − 1/128
    constexpr float kUncorrelated = 0.0078125f;  // 1/128
    for (size_t x = 0; x < xsize; ++x) {
      // Both strengths are taken before this pixel's colour is updated, so the grain does not
      // affect its own strength.
      const float strength_r = Strength(row_x[x] + row_y[x]);
      const float strength_g = Strength(row_y[x] - row_x[x]);
      const float common = noise_c[x] * kNorm * kCorrelated;
      const float nr = (common + kUncorrelated * (noise_r[x] * kNorm)) * strength_r;
      const float ng = (common + kUncorrelated * (noise_g[x] * kNorm)) * strength_g;
      const float sum = nr + ng;
      row_y[x] += sum;
      row_x[x] += fmaf(y_to_x, sum, nr - ng);
      row_b[x] = fmaf(y_to_b, sum, row_b[x]);
    }
    return STATUS_OK;
  }

  RenderChannelMode ChannelMode(size_t channel) const override {
    if (channel < 3) return CHANNEL_IN_PLACE;
    return channel >= first_channel_ ? CHANNEL_INPUT_ONLY : CHANNEL_IGNORED;
  }
  const char* GetName() const override { return "AddNoise"; }

 private:
  // The curve at intensity t, linearly between its entries, within [0, 1].
  float Strength(float t) const {
    // Intensity 1 lands on entry 3 and intensity 2 on entry 6.
    const float scaled = (t * 0.5f) * 6.0f;
    // A NaN intensity counts as 0.
    const float s = scaled > 0.0f ? scaled : 0.0f;
    // From s = 7 up, infinity included, this pair yields the last entry; below that i is at most
    // 6, so i + 1 stays inside the table.
    size_t i = 6;
    float f = 1.0f;
    if (s < 7.0f) {
      i = static_cast<size_t>(s);
      f = s - static_cast<float>(i);
    }
    const float value = fmaf(f, curve_.lut[i + 1] - curve_.lut[i], curve_.lut[i]);
    return std::max(0.0f, std::min(value, 1.0f));
  }

  const NoiseCurve& curve_;
  const ChromaFromLumaMap& cfl_;
  const size_t first_channel_;
};

}  // namespace

StageOrStatus CreateConvolveNoiseStage(size_t first_channel) {
  // A failed allocation gives null here instead of throwing, and is returned as a status.
  std::unique_ptr<RenderStage> stage(new (std::nothrow) ConvolveNoiseStage(first_channel));
  if (stage == nullptr) return VOG_FAILURE("out of memory for the noise stage");
  return stage;
}

StageOrStatus CreateAddNoiseStage(const NoiseCurve& curve, const ChromaFromLumaMap& cfl,
                                  size_t first_channel) {
  std::unique_ptr<RenderStage> stage(new (std::nothrow) AddNoiseStage(curve, cfl, first_channel));
  if (stage == nullptr) return VOG_FAILURE("out of memory for the noise stage");
  return stage;
}

}  // namespace vog
