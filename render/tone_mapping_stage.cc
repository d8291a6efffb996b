// SPDX-License-Identifier: BSD-3-Clause
// Tone-mapping stage: the parameters from the output colour, the per-target
// row kernel, its plain-loop twin and the stage that runs it.
#include "render/tone_mapping_stage.h"

#include <math.h>

#include <algorithm>
#include <memory>
#include <new>

#include "core/colour_maths.h"
#include "render/colour_row_stage.h"
#include "render/stage_factories.h"
#include "render/transfer_functions.h"

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes this path again for each further target, so the define must
// stand before that include and name this very file.
#define HWY_TARGET_INCLUDE "render/tone_mapping_stage.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "render/transfer_functions-inl.h"

// Code between this and HWY_AFTER_NAMESPACE is compiled with the current target's instruction set,
// in a namespace of its own per target.
HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using tf::FloatTag;
using V = hn::Vec<FloatTag>;

// Minimum and maximum that take the other operand when one is NaN, the same
// on every target.
HWY_INLINE V MinNum(V a, V b) {
  // A value differs from itself when it is NaN. If both operands are NaN, the result is NaN.
  return hn::IfThenElse(hn::Ne(a, a), b, hn::IfThenElse(hn::Ne(b, b), a, hn::Min(a, b)));
}
HWY_INLINE V MaxNum(V a, V b) {
  return hn::IfThenElse(hn::Ne(a, a), b, hn::IfThenElse(hn::Ne(b, b), a, hn::Max(a, b)));
}

// The BT.2408 roll-off of the luminance, applied as a gain to the three
// channels.
HWY_INLINE void ToneMapPixels(const ToneMappingParams& p, V* r, V* g, V* b) {
  const FloatTag d;
  const V one = hn::Set(d, 1.0f);
  // Multiplying by source_max turns relative luminance into nits; the 1e-4 in the next step
  // relates them to PQ's peak of 10000 nits.
  const V y = hn::Mul(tf::Luminance(d, p.luminances, *r, *g, *b), hn::Set(d, p.source_max));
  const V encoded = tf::EncodePq(d, y, hn::Set(d, 1e-4f));
  // n is the position within the source's PQ range. Anything brighter than the source peak counts
  // as the peak.
  V n = MinNum(hn::Mul(hn::Sub(encoded, hn::Set(d, p.pq_min)), hn::Set(d, p.inv_range)), one);

  const V ks = hn::Set(d, p.ks);
  // Above the knee ks a Hermite curve takes over. At t = 0 rise and slope are 0 and fall is 1, so
  // it starts at ks and meets the untouched part without a step; at t = 1 only rise is left and it
  // ends at max_lum.
  const V t = hn::Mul(hn::Sub(n, ks), hn::Set(d, p.inv_ks));
  const V t2 = hn::Mul(t, t), t3 = hn::Mul(t2, t);
  const V rise = hn::Sub(hn::Mul(hn::Set(d, 3.0f), t2), hn::Mul(hn::Set(d, 2.0f), t3));
  const V slope = hn::Sub(hn::Add(t3, t), hn::Mul(hn::Set(d, 2.0f), t2));
  const V fall =
      hn::Add(hn::Sub(one, hn::Mul(hn::Set(d, 3.0f), t2)), hn::Mul(hn::Set(d, 2.0f), t3));
  V hermite = hn::Mul(rise, hn::Set(d, p.max_lum));
  hermite = hn::MulAdd(hn::Set(d, 1.0f - p.ks), slope, hermite);
  hermite = hn::MulAdd(fall, ks, hermite);
  n = hn::IfThenElse(hn::Ge(n, ks), hermite, n);

  const V rest = hn::Sub(one, n);
  const V rest2 = hn::Mul(rest, rest);
  // The black lift fades with the fourth power of the distance from the peak: all of min_lum at n
  // = 0, a sixteenth at n = 0.5, none at n = 1.
  const V lifted = hn::Add(n, hn::Mul(hn::Set(d, p.min_lum), hn::Mul(rest2, rest2)));
  const V q = hn::Add(hn::Set(d, p.pq_min), hn::Mul(lifted, hn::Set(d, p.range)));
  const V decoded = tf::DecodePq(d, q, hn::Set(d, 10000.0f));
  const hn::RebindToSigned<FloatTag> di;
  // Only a non-negative encoding (sign bit clear) gives light.
  // (IfNegativeThenElse of this Highway looks at every bit of the lane on
  // SSSE3, so the sign bit becomes a whole-lane mask first.)
  const auto negative = hn::RebindMask(d, hn::Lt(hn::BitCast(di, q), hn::Zero(di)));
  V mapped = hn::IfThenZeroElse(negative, hn::Abs(decoded));
  mapped = MinNum(hn::Set(d, p.target_max), mapped);

  // Near black the ratio mapped / y is meaningless or huge, so these pixels become a neutral grey.
  // Elsewhere one gain for all three channels keeps their ratios, and with them the hue.
  const auto dark = hn::Le(y, hn::Set(d, 1e-6f));
  const V grey = hn::Mul(mapped, hn::Set(d, p.inv_target));
  const V gain = hn::Mul(hn::Div(mapped, MaxNum(y, hn::Set(d, 1e-6f))), hn::Set(d, p.normalizer));
  *r = hn::IfThenElse(dark, grey, hn::Mul(*r, gain));
  *g = hn::IfThenElse(dark, grey, hn::Mul(*g, gain));
  *b = hn::IfThenElse(dark, grey, hn::Mul(*b, gain));
}

// Pulls a pixel toward its grey of equal luminance just enough that no
// channel is negative, then scales it down so that none exceeds 1.
HWY_INLINE void GamutMapPixels(const ToneMappingParams& p, V* r, V* g, V* b) {
  const FloatTag d;
  const V zero = hn::Zero(d), one = hn::Set(d, 1.0f);
  const V y = tf::Luminance(d, p.luminances, *r, *g, *b);
  V sat = zero, lum = zero;
  // Channel by channel, without a list of vectors (SVE's sizeless vectors
  // cannot form one).
  auto add_channel = [&](const V& v) HWY_ATTR {
    // Moving v toward y by a fraction m reaches 0 at m = v / (v − y) and 1 at m = (v − 1) / (v −
    // y). sat collects the first for channels below y, lum the second for those above. With v =
    // −0.1 and y = 0.4, m is 0.2, and −0.1 + 0.2 · 0.5 = 0. A zero difference gets inverse 1 to
    // avoid dividing by zero.
    const V diff = hn::Sub(v, y);
    const V inv = hn::IfThenElse(hn::Eq(diff, zero), one, hn::Div(one, diff));
    const V w = hn::Mul(v, inv);
    sat = hn::IfThenElse(hn::Lt(diff, zero), MaxNum(sat, w), sat);
    lum = MaxNum(lum, hn::IfThenElse(hn::Le(diff, zero), sat, hn::Sub(w, inv)));
  };
  add_channel(*r);
  add_channel(*g);
  add_channel(*b);
  // The mix is 90% lum and 10% sat. lum is at least sat, so negatives are still removed, but an
  // excess may remain: v = 1.5, y = 0.5 and sat = 0 give lum 0.5, mix 0.45 and a channel of 1.05,
  // which the last step scales to 1.
  V mix = hn::MulAdd(hn::Set(d, 0.1f), hn::Sub(sat, lum), lum);
  // When y itself exceeds 1, the fraction passes 1 and would overshoot the grey.
  mix = MinNum(MaxNum(mix, zero), one);
  *r = hn::MulAdd(hn::Sub(y, *r), mix, *r);
  *g = hn::MulAdd(hn::Sub(y, *g), mix, *g);
  *b = hn::MulAdd(hn::Sub(y, *b), mix, *b);
  // The divisor is at least 1, so pixels already in range keep their brightness.
  const V inv_max = hn::Div(one, MaxNum(MaxNum(*r, one), MaxNum(*g, *b)));
  *r = hn::Mul(*r, inv_max);
  *g = hn::Mul(*g, inv_max);
  *b = hn::Mul(*b, inv_max);
}

// Whole vectors are loaded and stored, so when count is not a multiple of the lane count, samples
// past it are rewritten too; the rows must have room for that.
static void ToneMapRows(const ToneMappingParams& p, float* HWY_RESTRICT r, float* HWY_RESTRICT g,
                        float* HWY_RESTRICT b, size_t count) {
  if (!p.tone_map && !p.hlg_ootf) return;
  const FloatTag d;
  // A negative HLG exponent brightens: luminance 0.25 with exponent −0.1 gives a gain of about
  // 1.15, which can push channels past 1.
  const bool gamut = p.tone_map || (p.hlg_apply && p.hlg_exponent < 0.0f);
  const V input_scale = hn::Set(d, p.input_scale), output_scale = hn::Set(d, p.output_scale);
  for (size_t i = 0; i < count; i += hn::Lanes(d)) {
    V vr = hn::Mul(hn::LoadU(d, r + i), input_scale);
    V vg = hn::Mul(hn::LoadU(d, g + i), input_scale);
    V vb = hn::Mul(hn::LoadU(d, b + i), input_scale);
    if (p.tone_map) {
      ToneMapPixels(p, &vr, &vg, &vb);
    } else if (p.hlg_apply) {
      const V y = tf::Luminance(d, p.luminances, vr, vg, vb);
      // The cap keeps the gain finite when a negative exponent meets zero luminance; black times
      // infinity would be NaN.
      const V k = MinNum(tf::QuickPow(d, y, hn::Set(d, p.hlg_exponent)), hn::Set(d, 1e9f));
      vr = hn::Mul(vr, k);
      vg = hn::Mul(vg, k);
      vb = hn::Mul(vb, k);
    }
    if (gamut) GamutMapPixels(p, &vr, &vg, &vb);
    hn::StoreU(hn::Mul(vr, output_scale), d, r + i);
    hn::StoreU(hn::Mul(vg, output_scale), d, g + i);
    hn::StoreU(hn::Mul(vb, output_scale), d, b + i);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(ToneMapRows);

// Picks the compiled version that suits the running processor.
void ToneMapRows(const ToneMappingParams& params, float* r, float* g, float* b, size_t count) {
  HWY_DYNAMIC_DISPATCH(ToneMapRows)(params, r, g, b, count);
}

namespace {

float LuminanceOf(const ToneMappingParams& p, float r, float g, float b) {
  return fmaf(p.luminances[0], r, fmaf(p.luminances[1], g, p.luminances[2] * b));
}

// fminf and fmaxf take the other operand when one is NaN.
void ToneMapPixel(const ToneMappingParams& p, float rgb[3]) {
  // The steps and their grouping mirror ToneMapPixels; change both together or the two kernels
  // drift apart.
  const float y = LuminanceOf(p, rgb[0], rgb[1], rgb[2]) * p.source_max;
  const float encoded = EncodePqScalar(y, 1e-4f);
  float n = fminf((encoded - p.pq_min) * p.inv_range, 1.0f);
  if (n >= p.ks) {
    const float t = (n - p.ks) * p.inv_ks;
    const float t2 = t * t, t3 = t2 * t;
    float hermite = (3.0f * t2 - 2.0f * t3) * p.max_lum;
    hermite = fmaf(1.0f - p.ks, (t3 + t) - 2.0f * t2, hermite);
    n = fmaf((1.0f - 3.0f * t2) + 2.0f * t3, p.ks, hermite);
  }
  const float rest = 1.0f - n;
  const float q = p.pq_min + (n + p.min_lum * ((rest * rest) * (rest * rest))) * p.range;
  // Testing the sign bit instead of q < 0 sends negative zero to black as well, as the vector
  // kernel's integer comparison does.
  float mapped = signbit(q) ? 0.0f : fabsf(DecodePqScalar(q, 10000.0f));
  mapped = fminf(p.target_max, mapped);
  if (y <= 1e-6f) {
    for (int c = 0; c < 3; ++c) rgb[c] = mapped * p.inv_target;
  } else {
    const float gain = (mapped / fmaxf(y, 1e-6f)) * p.normalizer;
    for (int c = 0; c < 3; ++c) rgb[c] *= gain;
  }
}

void GamutMapPixel(const ToneMappingParams& p, float rgb[3]) {
  const float y = LuminanceOf(p, rgb[0], rgb[1], rgb[2]);
  float sat = 0.0f, lum = 0.0f;
  for (int c = 0; c < 3; ++c) {
    const float diff = rgb[c] - y;
    const float inv = diff == 0.0f ? 1.0f : 1.0f / diff;
    const float w = rgb[c] * inv;
    // sat must be updated before lum, which reads it in the same pass.
    if (diff < 0.0f) sat = fmaxf(sat, w);
    lum = fmaxf(lum, diff <= 0.0f ? sat : w - inv);
  }
  const float mix = fminf(fmaxf(fmaf(0.1f, sat - lum, lum), 0.0f), 1.0f);
  for (int c = 0; c < 3; ++c) rgb[c] = fmaf(y - rgb[c], mix, rgb[c]);
  const float inv_max = 1.0f / fmaxf(fmaxf(rgb[0], 1.0f), fmaxf(rgb[1], rgb[2]));
  for (int c = 0; c < 3; ++c) rgb[c] *= inv_max;
}

}  // namespace

// Unlike the vector kernel, this one touches exactly count samples.
void ToneMapRowsScalar(const ToneMappingParams& p, float* r, float* g, float* b, size_t count) {
  if (!p.tone_map && !p.hlg_ootf) return;
  const bool gamut = p.tone_map || (p.hlg_apply && p.hlg_exponent < 0.0f);
  for (size_t i = 0; i < count; ++i) {
    float rgb[3] = {r[i] * p.input_scale, g[i] * p.input_scale, b[i] * p.input_scale};
    if (p.tone_map) {
      ToneMapPixel(p, rgb);
    } else if (p.hlg_apply) {
      const float k =
          fminf(QuickPowScalar(LuminanceOf(p, rgb[0], rgb[1], rgb[2]), p.hlg_exponent), 1e9f);
      for (float& v : rgb) v *= k;
    }
    if (gamut) GamutMapPixel(p, rgb);
    r[i] = rgb[0] * p.output_scale;
    g[i] = rgb[1] * p.output_scale;
    b[i] = rgb[2] * p.output_scale;
  }
}

// Returns false, with `*params` untouched, when no mapping is due: equal peaks, PQ on a brighter
// target, HLG kept as HLG, or any other curve.
bool ToneMappingParamsFor(const OutputColourInfo& info, ToneMappingParams* params) {
  ToneMappingParams p;
  for (size_t c = 0; c < 3; ++c) p.luminances[c] = info.luminances[c];
  const float source = info.own_intensity_target;
  const float target = info.desired_intensity_target;
  if (target == source) return false;
  if (info.own_encoding.tf.IsPq()) {
    // Brighter displays show PQ images as they are.
    if (target < source) {
      ToneMapper mapper;
      InitToneMapper(info.luminances, 0.0f, source, 0.0f, target, &mapper);
      p.tone_map = true;
      p.source_max = mapper.source_max;
      p.target_max = mapper.target_max;
      p.pq_min = mapper.e;
      p.range = mapper.range;
      p.inv_range = 1.0f / mapper.range;
      p.min_lum = mapper.min_lum;
      p.max_lum = mapper.max_lum;
      p.ks = mapper.ks;
      p.inv_ks = mapper.inv;
      p.normalizer = mapper.scale;
      p.inv_target = mapper.inv_target;
    }
  } else if (info.own_encoding.tf.IsHlg() && !info.output_encoding.tf.IsHlg()) {
    p.hlg_ootf = true;
    // The gain multiplies the channels by a power of luminance, hence the system gamma minus 1. A
    // target twice as bright as the source gives 0.111, one half as bright about −0.1.
    p.hlg_exponent = powf(1.111f, log2f(target / source)) - 1.0f;
    // Peak ratios between roughly 0.94 and 1.07 skip the power. hlg_ootf stays set, so the scales
    // below still take effect.
    p.hlg_apply = fabsf(p.hlg_exponent) > 0.01f;
  }
  if (!p.tone_map && !p.hlg_ootf) return false;
  if (info.output_encoding.tf.IsPq()) {
    // In PQ output 1.0 means 10000 nits, whereas the mapping works relative to the peaks. For a
    // source of 4000 and a target of 1000 nits the scales are 2.5 and 0.1.
    p.input_scale = 10000.0f / source;
    p.output_scale = target / 10000.0f;
  }
  *params = p;
  return true;
}

StageOrStatus CreateToneMappingStage(const OutputColourInfo& info) {
  ToneMappingParams params;
  // An empty pointer here is a success meaning that no stage is needed, distinct from the failure
  // below.
  if (!ToneMappingParamsFor(info, &params)) return std::unique_ptr<RenderStage>();
  std::unique_ptr<RenderStage> stage(
      new (std::nothrow) ColourRowStage<ToneMappingParams, ToneMapRows>(params, "ToneMapping"));
  if (stage == nullptr) return VOG_FAILURE("out of memory for the tone-mapping stage");
  return stage;
}

}  // namespace vog
#endif  // HWY_ONCE
