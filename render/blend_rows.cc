// SPDX-License-Identifier: BSD-3-Clause
// Blending of rows for every blend mode, through a scratch run on the stack
// so that the output may alias an input.
#include "render/blend_rows.h"

#include <math.h>
#include <string.h>

#include <algorithm>


namespace vog {

float ClampAlpha(float a) {
  // fminf ignores a NaN operand: a NaN alpha becomes 1.
  const float m = fminf(a, 1.0f);
  return m < 0.0f ? 0.0f : m;
}

namespace {

inline float TopAlpha(const float* alpha, size_t i, bool clamp) {
  return clamp ? ClampAlpha(alpha[i]) : alpha[i];
}

inline float CombinedAlpha(float fa, float ba) {
  return 1.0f - (1.0f - fa) * (1.0f - ba);
}

inline float BlendSample(float bg, float ba, float fg, float fa, bool premultiplied) {
  if (premultiplied) return fmaf(bg, 1.0f - fa, fg);
  const float alpha = CombinedAlpha(fa, ba);
  const float k = alpha > 0.0f ? 1.0f / alpha : 0.0f;
  return k * fmaf(fg, fa, (1.0f - fa) * (ba * bg));
}

}  // namespace

void AlphaBlendColour(const float* const bg[4], const float* const fg[4], float* const out[4],
                      size_t n, bool premultiplied, bool clamp) {
  for (size_t i = 0; i < n; ++i) {
    const float fa = TopAlpha(fg[3], i, clamp);
    const float ba = bg[3][i];
    float result[4];
    for (size_t c = 0; c < 3; ++c) {
      result[c] = BlendSample(bg[c][i], ba, fg[c][i], fa, premultiplied);
    }
    result[3] = CombinedAlpha(fa, ba);
    for (size_t c = 0; c < 4; ++c) out[c][i] = result[c];
  }
}

void AlphaBlendChannel(const float* bg, const float* bg_alpha, const float* fg,
                       const float* fg_alpha, float* out, size_t n, bool premultiplied,
                       bool clamp) {
  const bool is_alpha = bg == bg_alpha && fg == fg_alpha;
  for (size_t i = 0; i < n; ++i) {
    const float fa = TopAlpha(fg_alpha, i, clamp);
    const float ba = bg_alpha[i];
    out[i] = is_alpha ? CombinedAlpha(fa, ba) : BlendSample(bg[i], ba, fg[i], fa, premultiplied);
  }
}

void AlphaWeightedAdd(const float* bg, const float* fg, const float* fg_alpha, float* out,
                      size_t n, bool clamp) {
  if (fg == fg_alpha) {
    memmove(out, bg, n * sizeof(float));
    return;
  }
  for (size_t i = 0; i < n; ++i) out[i] = fmaf(fg[i], TopAlpha(fg_alpha, i, clamp), bg[i]);
}

void MultiplyBlend(const float* bg, const float* fg, float* out, size_t n, bool clamp) {
  for (size_t i = 0; i < n; ++i) out[i] = bg[i] * (clamp ? ClampAlpha(fg[i]) : fg[i]);
}

namespace {

// Samples a blend works on at once: every channel's results of a chunk are
// kept here until the chunk's inputs are all read, so that the output may
// alias an input, without allocating per row.
constexpr size_t kScratchFloats = 8192;

// BlendRows over n samples from x0 (n ≤ kScratchFloats / channels), through
// `scratch` holding one run of n per channel.
Status BlendChunk(const float* const* background, const float* const* foreground,
                  float* const* output, size_t x0, size_t n, float* scratch,
                  const PatchBlending& colour_blending,
                  const std::vector<PatchBlending>& extra_blendings,
                  const std::vector<ExtraChannelInfo>& extra_channels, bool has_alpha) {
  const size_t num_extra = extra_channels.size();
  auto bg = [&](size_t c) { return background[c] + x0; };
  auto fg = [&](size_t c) { return foreground[c] + x0; };
  auto tmp = [&](size_t c) { return scratch + c * n; };
  auto valid_alpha = [&](const PatchBlending& b) { return b.alpha_channel < num_extra; };

  for (size_t i = 0; i < num_extra; ++i) {
    const PatchBlending& b = extra_blendings[i];
    const size_t c = 3 + i;
    const bool needs_alpha = b.mode >= PATCH_BLEND_BLEND_ABOVE;
    if (needs_alpha && !valid_alpha(b)) return VOG_FAILURE("blend alpha channel %u", b.alpha_channel);
    const size_t a = 3 + b.alpha_channel;
    const bool premultiplied = needs_alpha && extra_channels[b.alpha_channel].alpha_associated;
    switch (b.mode) {
      case PATCH_BLEND_NONE: memcpy(tmp(c), bg(c), n * sizeof(float)); break;
      case PATCH_BLEND_REPLACE: memcpy(tmp(c), fg(c), n * sizeof(float)); break;
      case PATCH_BLEND_ADD:
        for (size_t x = 0; x < n; ++x) tmp(c)[x] = bg(c)[x] + fg(c)[x];
        break;
      case PATCH_BLEND_MUL: MultiplyBlend(bg(c), fg(c), tmp(c), n, b.clamp); break;
      case PATCH_BLEND_BLEND_ABOVE:
        AlphaBlendChannel(bg(c), bg(a), fg(c), fg(a), tmp(c), n, premultiplied, b.clamp);
        break;
      case PATCH_BLEND_BLEND_BELOW:
        AlphaBlendChannel(fg(c), fg(a), bg(c), bg(a), tmp(c), n, premultiplied, b.clamp);
        break;
      case PATCH_BLEND_ALPHA_WEIGHTED_ADD_ABOVE:
        AlphaWeightedAdd(bg(c), fg(c), fg(a), tmp(c), n, b.clamp);
        break;
      case PATCH_BLEND_ALPHA_WEIGHTED_ADD_BELOW:
        AlphaWeightedAdd(fg(c), bg(c), bg(a), tmp(c), n, b.clamp);
        break;
      default: return VOG_FAILURE("blend mode %u", b.mode);
    }
  }

  const PatchBlending& b = colour_blending;
  const bool use_alpha = has_alpha && b.mode >= PATCH_BLEND_BLEND_ABOVE;
  if (use_alpha && !valid_alpha(b)) return VOG_FAILURE("blend alpha channel %u", b.alpha_channel);
  const size_t a = 3 + b.alpha_channel;
  const bool premultiplied = use_alpha && extra_channels[b.alpha_channel].alpha_associated;
  switch (b.mode) {
    case PATCH_BLEND_NONE:
      for (size_t c = 0; c < 3; ++c) memcpy(tmp(c), bg(c), n * sizeof(float));
      break;
    case PATCH_BLEND_REPLACE:
      for (size_t c = 0; c < 3; ++c) memcpy(tmp(c), fg(c), n * sizeof(float));
      break;
    case PATCH_BLEND_ADD:
      for (size_t c = 0; c < 3; ++c) {
        for (size_t x = 0; x < n; ++x) tmp(c)[x] = bg(c)[x] + fg(c)[x];
      }
      break;
    case PATCH_BLEND_MUL:
      for (size_t c = 0; c < 3; ++c) MultiplyBlend(bg(c), fg(c), tmp(c), n, b.clamp);
      break;
    case PATCH_BLEND_BLEND_ABOVE:
    case PATCH_BLEND_BLEND_BELOW: {
      if (!use_alpha) {
        // Without alpha both directions give the foreground; stored files
        // rely on this, so it stays even for "below".
        for (size_t c = 0; c < 3; ++c) memcpy(tmp(c), fg(c), n * sizeof(float));
        break;
      }
      const bool above = b.mode == PATCH_BLEND_BLEND_ABOVE;
      const float* under[4] = {bg(0), bg(1), bg(2), bg(a)};
      const float* over[4] = {fg(0), fg(1), fg(2), fg(a)};
      float* out[4] = {tmp(0), tmp(1), tmp(2), tmp(a)};
      AlphaBlendColour(above ? under : over, above ? over : under, out, n, premultiplied,
                       b.clamp);
      break;
    }
    case PATCH_BLEND_ALPHA_WEIGHTED_ADD_ABOVE:
    case PATCH_BLEND_ALPHA_WEIGHTED_ADD_BELOW:
      for (size_t c = 0; c < 3; ++c) {
        if (!use_alpha) {
          for (size_t x = 0; x < n; ++x) tmp(c)[x] = bg(c)[x] + fg(c)[x];
        } else if (b.mode == PATCH_BLEND_ALPHA_WEIGHTED_ADD_ABOVE) {
          AlphaWeightedAdd(bg(c), fg(c), fg(a), tmp(c), n, b.clamp);
        } else {
          AlphaWeightedAdd(fg(c), bg(c), bg(a), tmp(c), n, b.clamp);
        }
      }
      break;
    default: return VOG_FAILURE("blend mode %u", b.mode);
  }
  for (size_t c = 0; c < 3 + num_extra; ++c) {
    memcpy(output[c] + x0, tmp(c), n * sizeof(float));
  }
  return STATUS_OK;
}

}  // namespace

Status BlendRows(const float* const* background, const float* const* foreground,
                 float* const* output, size_t x0, size_t n, const PatchBlending& colour_blending,
                 const std::vector<PatchBlending>& extra_blendings,
                 const std::vector<ExtraChannelInfo>& extra_channels) {
  if (n == 0) return STATUS_OK;
  const size_t num_extra = extra_channels.size();
  if (extra_blendings.size() < num_extra) return VOG_FAILURE("blend modes missing");
  const size_t channels = 3 + num_extra;
  if (channels > kScratchFloats) return VOG_FAILURE("blending %zu channels", channels);
  bool has_alpha = false;
  for (const ExtraChannelInfo& info : extra_channels) {
    has_alpha |= info.type == ExtraChannelType::kAlpha;
  }
  // Without alpha every column of a channel depends only on the same
  // column of that channel, so the output is written at once, even over
  // an input, with the results of the path below.
  bool own_channels = BlendReadsOnlyItsChannel(colour_blending.mode);
  for (size_t i = 0; i < num_extra; ++i) {
    own_channels &= BlendReadsOnlyItsChannel(extra_blendings[i].mode);
  }
  if (own_channels) {
    for (size_t c = 0; c < channels; ++c) {
      BlendOwnChannel(background[c] + x0, foreground[c] + x0, output[c] + x0, n,
                      c < 3 ? colour_blending : extra_blendings[c - 3]);
    }
    return STATUS_OK;
  }
  float scratch[kScratchFloats];
  const size_t chunk = kScratchFloats / channels;
  // Every check comes before a chunk's first write and is the same for all
  // chunks: a failure leaves the output unchanged.
  for (size_t done = 0; done < n; done += chunk) {
    VOG_RETURN_IF_ERROR(BlendChunk(background, foreground, output, x0 + done,
                                   std::min(chunk, n - done), scratch, colour_blending,
                                   extra_blendings, extra_channels, has_alpha));
  }
  return STATUS_OK;
}

}  // namespace vog
