// SPDX-License-Identifier: BSD-3-Clause
// Blending of a foreground row onto a background row for every blend mode,
// shared by the frame blending stage and the patches.
#ifndef RENDER_BLEND_ROWS_H_
#define RENDER_BLEND_ROWS_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include <vog/memory_manager.h>

#include "core/image_headers.h"
#include "core/status.h"

namespace vog {

// Blend modes as rows see them.
enum PatchBlendMode : uint8_t {
  PATCH_BLEND_NONE = 0,
  PATCH_BLEND_REPLACE = 1,
  PATCH_BLEND_ADD = 2,
  PATCH_BLEND_MUL = 3,
  PATCH_BLEND_BLEND_ABOVE = 4,
  PATCH_BLEND_BLEND_BELOW = 5,
  PATCH_BLEND_ALPHA_WEIGHTED_ADD_ABOVE = 6,
  PATCH_BLEND_ALPHA_WEIGHTED_ADD_BELOW = 7,
};

struct PatchBlending {
  PatchBlendMode mode = PATCH_BLEND_REPLACE;
  // Index among the extra channels of the channel that holds alpha.
  uint32_t alpha_channel = 0;
  // Clamp the top layer's alpha (or the multiplier) to [0, 1] before use.
  bool clamp = false;
};

// min(a, 1), then 0 when negative; a NaN alpha gives 1.
float ClampAlpha(float a);

// The colour channels and the alpha channel together. `bg`, `fg` and `out`
// hold r, g, b, a rows; `out` may alias either input.
void AlphaBlendColour(const float* const bg[4], const float* const fg[4], float* const out[4],
                      size_t n, bool premultiplied, bool clamp);
// One channel. When `fg` is `fg_alpha` (the alpha channel itself) the result
// is the combined alpha.
void AlphaBlendChannel(const float* bg, const float* bg_alpha, const float* fg,
                       const float* fg_alpha, float* out, size_t n, bool premultiplied,
                       bool clamp);
// bg + fg × fg alpha; a copy of bg when `fg` is its own alpha row.
void AlphaWeightedAdd(const float* bg, const float* fg, const float* fg_alpha, float* out,
                      size_t n, bool clamp);
void MultiplyBlend(const float* bg, const float* fg, float* out, size_t n, bool clamp);
// (Unpremultiplying for output is UnpremultiplyAlpha of unpremultiply_alpha.h.)

// True for the modes (none, replace, add, multiply) whose result at a column
// depends only on the same channel's two samples at that column.
inline bool BlendReadsOnlyItsChannel(PatchBlendMode mode) { return mode <= PATCH_BLEND_MUL; }

// One channel's n samples under such a mode; `out` may be `bg` or `fg`.
// Inline: patches call it for runs of a few samples.
inline void BlendOwnChannel(const float* bg, const float* fg, float* out, size_t n,
                            const PatchBlending& blending) {
  switch (blending.mode) {
    case PATCH_BLEND_NONE:
      if (out != bg) memmove(out, bg, n * sizeof(float));
      break;
    case PATCH_BLEND_REPLACE:
      if (out != fg) memmove(out, fg, n * sizeof(float));
      break;
    case PATCH_BLEND_ADD:
      for (size_t x = 0; x < n; ++x) out[x] = bg[x] + fg[x];
      break;
    default: MultiplyBlend(bg, fg, out, n, blending.clamp); break;
  }
}

// Blends n samples from x0 of 3 colour rows followed by one row per extra
// channel. Every blend reads the unchanged inputs, so `output` may be the
// background or the foreground rows; nothing is allocated. Fails, with the
// output unchanged, on missing blend modes, a mode out of range or an alpha
// channel that does not exist.
Status BlendRows(const float* const* background, const float* const* foreground,
                 float* const* output, size_t x0, size_t n,
                 const PatchBlending& colour_blending,
                 const std::vector<PatchBlending>& extra_blendings,
                 const std::vector<ExtraChannelInfo>& extra_channels);

}  // namespace vog

#endif  // RENDER_BLEND_ROWS_H_
