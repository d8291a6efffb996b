// SPDX-License-Identifier: BSD-3-Clause
// Enlarging one channel by 2, 4 or 8 with a 5×5 kernel per output phase,
// clamped to the range of the neighbourhood ("Upsample").
#ifndef RENDER_UPSAMPLING_STAGE_H_
#define RENDER_UPSAMPLING_STAGE_H_

#include <stddef.h>

#include "core/image_headers.h"
#include "render/render_stage.h"

namespace vog {

// Kernels of every phase pair (a, b), a and b below f/2: 25 weights each,
// weight of row offset r and column offset c at (r + 2) × 5 + (c + 2).
struct UpsamplingKernels {
  size_t log2_factor = 1;
  float weights[400] = {};
};

// Expands the packed upper triangle `w` of the symmetric (5·f/2)² matrix.
void ExpandUpsamplingWeights(const float* w, size_t log2_factor, UpsamplingKernels* kernels);

// Upsamples `xsize` input columns of one row: `in` holds 5 row pointers
// (rows −2 to 2), each readable from column −2 to xsize + 1; `out` holds f
// rows of f·xsize samples. Reads no column outside that range.
void UpsampleRow(const UpsamplingKernels& kernels, const float* const in[5], size_t xsize,
                 float* const* out);
void UpsampleRowScalar(const UpsamplingKernels& kernels, const float* const in[5], size_t xsize,
                       float* const* out);

class UpsamplingStage : public RenderStage {
 public:
  UpsamplingStage(const float* weights, size_t channel, size_t log2_factor);

  RenderChannelMode ChannelMode(size_t c) const override {
    return c == channel_ ? CHANNEL_IN_OUT : CHANNEL_IGNORED;
  }
  Status ProcessRow(const StageRows& input, const StageRows& output, size_t xextra, size_t xsize,
                    size_t xpos, size_t ypos, size_t thread) override;
  const char* GetName() const override { return "Upsample"; }

 private:
  size_t channel_;
  UpsamplingKernels kernels_;
};

}  // namespace vog

#endif  // RENDER_UPSAMPLING_STAGE_H_
