// SPDX-License-Identifier: BSD-3-Clause
// The photoreceptor-like mix and the frequency split of the perceptual
// metric: per-target row kernels, their plain twins and the stage drivers.
#include "encode_lossy/psycho_image.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "encode_entropy/fast_log2.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each extra SIMD target, so the path must
// stay that of this very file. Each pass compiles the kernels into a different HWY_NAMESPACE. The
// constants sit behind their own include guard because they must be defined once across all
// passes, and everything under HWY_ONCE is likewise compiled a single time.
#define HWY_TARGET_INCLUDE "encode_lossy/psycho_image.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "encode_entropy/fast_log2-inl.h"

// The constants of the two stages, shared by the kernels and their twins.
#ifndef ENCODE_LOSSY_PSYCHO_IMAGE_CONSTANTS_
#define ENCODE_LOSSY_PSYCHO_IMAGE_CONSTANTS_
namespace vog {
namespace psycho_constants {
// Rows of the mix: three weights and a bias each.
constexpr float kMix[3][4] = {{0.29956549f, 0.63373089f, 0.077705614f, 1.7557484f},
                              {0.22158691f, 0.69391388f, 0.098731361f, 1.7557484f},
                              {0.02f, 0.02f, 0.20480129f, 12.226455f}};
// Lower bound used twice: on the blurred mix before it becomes a divisor, and on the resulting
// gain. All three biases in kMix are larger, so with these weights the bias is what limits the
// divisor.
constexpr float kMinSensitivity = 0.0001f;
// Response curve gamma(p) = kGammaMul · log2(p + kGammaAdd) − kGammaSub. The added offset keeps
// the logarithm's argument well above zero for p ≥ 0.
constexpr float kGammaMul = 13.339627f;
constexpr float kGammaAdd = 9.9710636f;
constexpr float kGammaSub = 23.160463f;
constexpr float kOpsinSigma = kOpsinBlurSigma;
constexpr float kLowSigma = kLowBandSigma;
constexpr float kMediumSigma = kMediumBandSigma;
constexpr float kHighSigma = kHighBandSigma;
// Scales of the low band; B first loses this much of Y.
constexpr float kLowX = 33.832836f;
constexpr float kLowY = 14.458268f;
constexpr float kLowB = 49.879845f;
constexpr float kLowYToB = 0.36226705f;
// Base and scale add up to 1, so X passes unchanged where the high band of Y is 0 and is never
// reduced below the base factor.
constexpr float kSuppressBase = 0.65302056f;
constexpr float kSuppressScale = 0.34697944f;
constexpr float kSuppressY = 46.0f;
constexpr float kCompressSlope = 0.72421616f;
}  // namespace psycho_constants
}  // namespace vog
#endif

// Functions between this macro and HWY_AFTER_NAMESPACE are compiled with the current target's
// instruction set. A kernel or vector helper placed outside the pair would lack those
// instructions.
HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace pc = psycho_constants;

// v − r above r, v + r below −r, 0 between.
template <class D, class V>
HWY_INLINE V RemoveRange(D d, V v, float r) {
  // Both outer branches reach 0 at ±r, so the result has no jump. With r = 0.29, 0.5 becomes 0.21,
  // −0.5 becomes −0.21 and 0.2 becomes 0.
  const auto rv = hn::Set(d, r);
  return hn::IfThenElse(hn::Gt(v, rv), hn::Sub(v, rv),
                        hn::IfThenElse(hn::Lt(v, hn::Neg(rv)), hn::Add(v, rv), hn::Zero(d)));
}

// v + clamp(v, −r, r).
template <class D, class V>
HWY_INLINE V AmplifyRange(D d, V v, float r) {
  // Values within ±r are doubled and larger ones move away from zero by r. With r = 0.1, 0.05
  // becomes 0.1 and 0.5 becomes 0.6.
  return hn::Add(v, hn::Min(hn::Max(v, hn::Set(d, -r)), hn::Set(d, r)));
}

// v inside [−m, m); beyond it the excess is scaled by kCompressSlope.
template <class D, class V>
HWY_INLINE V Compress(D d, V v, float m) {
  const auto mv = hn::Set(d, m);
  const auto slope = hn::Set(d, pc::kCompressSlope);
  // The line starts at m itself, so the curve is continuous at the switch. With m = 28.469181, an
  // input of 38.469181 has an excess of 10, which shrinks to 7.2421616 and gives about 35.7113.
  const auto above = hn::Add(mv, hn::Mul(slope, hn::Sub(v, mv)));
  const auto below = hn::Sub(hn::Mul(slope, hn::Add(v, mv)), mv);
  return hn::IfThenElse(hn::Ge(v, mv), above, hn::IfThenElse(hn::Lt(v, hn::Neg(mv)), below, v));
}

// Weighted sum of three samples plus the bias of the chosen row. The products and sums are
// separate operations in the order MixScalar uses; a fused multiply-add would round differently on
// targets that have one.
template <class D, class V>
HWY_INLINE V Mix(D d, size_t row, V u, V v, V z) {
  const float* k = pc::kMix[row];
  return hn::Add(hn::Add(hn::Add(hn::Mul(hn::Set(d, k[0]), u), hn::Mul(hn::Set(d, k[1]), v)),
                         hn::Mul(hn::Set(d, k[2]), z)),
                 hn::Set(d, k[3]));
}

// Gain gamma(p) / p, so that multiplying a mix equal to p by it yields gamma(p). The caller must
// pass p > 0, since p is the divisor; OpsinAt ensures this by raising p to the row's bias first.
template <class D, class V>
HWY_INLINE V Sensitivity(D d, V p) {
  const auto gamma = hn::Sub(
      hn::Mul(hn::Set(d, pc::kGammaMul),
              FastLog2Vector(d, hn::Add(hn::Max(p, hn::Zero(d)), hn::Set(d, pc::kGammaAdd)))),
      hn::Set(d, pc::kGammaSub));
  return hn::Max(hn::Div(gamma, p), hn::Set(d, pc::kMinSensitivity));
}

// The gain comes from the blurred pixel and is applied to the sharp one, so a sample is scaled
// according to the brightness around it. Both mixes include the bias, which also bounds the result
// from below. For all-zero input the first two channels are both about 24.2, so the outputs are X
// = 0, Y ≈ 48.4 and B ≈ 36.5.
template <class D>
HWY_INLINE void OpsinAt(D d, const float* const* sharp, const float* const* blurred, size_t x,
                        float intensity_target, float* const* out) {
  const auto t = hn::Set(d, intensity_target);
  const auto br = hn::Mul(t, hn::LoadU(d, blurred[0] + x));
  const auto bg = hn::Mul(t, hn::LoadU(d, blurred[1] + x));
  const auto bb = hn::Mul(t, hn::LoadU(d, blurred[2] + x));
  const auto r = hn::Mul(t, hn::LoadU(d, sharp[0] + x));
  const auto g = hn::Mul(t, hn::LoadU(d, sharp[1] + x));
  const auto b = hn::Mul(t, hn::LoadU(d, sharp[2] + x));
  const auto channel = [&](size_t i) {
    const auto floor = hn::Set(d, pc::kMix[i][3]);
    // The blurred mix can fall below the bias when a blurred sample is negative. Clamping here
    // keeps the later division away from zero.
    const auto p = hn::Max(hn::Max(Mix(d, i, br, bg, bb), floor), hn::Set(d, pc::kMinSensitivity));
    return hn::Max(hn::Mul(Sensitivity(d, p), Mix(d, i, r, g, b)), floor);
  };
  const auto c0 = channel(0);
  const auto c1 = channel(1);
  // X is the difference and Y the sum of the first two channels. Their biases in kMix are equal,
  // so X is 0 where both mixes agree.
  hn::StoreU(hn::Sub(c0, c1), d, out[0] + x);
  hn::StoreU(hn::Add(c0, c1), d, out[1] + x);
  hn::StoreU(channel(2), d, out[2] + x);
}

// Calls at(tag, x) over [0, width): full vectors, then single lanes.
template <typename AtFn>
HWY_INLINE void ForColumns(size_t width, AtFn at) {
  // The callback must accept either tag type, hence the generic lambdas at the call sites. With 8
  // lanes and a width of 13, one vector covers columns 0 to 7 and five single-lane calls cover the
  // rest, so nothing at or beyond `width` is read or written.
  const hn::ScalableTag<float> d;
  const hn::CappedTag<float, 1> d1;
  size_t x = 0;
  for (; x + hn::Lanes(d) <= width; x += hn::Lanes(d)) at(d, x);
  for (; x < width; ++x) at(d1, x);
}

static void OpsinDynamicsRow(const float* const* sharp, const float* const* soft, size_t width,
                             float intensity_target, float* const* out) {
  ForColumns(width, [&](auto d, size_t x) { OpsinAt(d, sharp, soft, x, intensity_target, out); });
}

// The width is taken from `rgb`, so `blurred` and `xyb` must be at least that wide and contain
// rows up to y_end. Each output row depends only on the same row of the inputs, which lets blocks
// of rows run in any order.
static void OpsinDynamicsRows(const ThreePlaneImage& rgb, const ThreePlaneImage& blurred,
                              float intensity_target, size_t y_begin, size_t y_end,
                              ThreePlaneImage* xyb) {
  for (size_t y = y_begin; y < y_end; ++y) {
    const float* sharp[3] = {rgb.Row<float>(0, y), rgb.Row<float>(1, y), rgb.Row<float>(2, y)};
    const float* soft[3] = {blurred.Row<float>(0, y), blurred.Row<float>(1, y),
                            blurred.Row<float>(2, y)};
    float* out[3] = {xyb->Row<float>(0, y), xyb->Row<float>(1, y), xyb->Row<float>(2, y)};
    OpsinDynamicsRow(sharp, soft, rgb.xsize(), intensity_target, out);
  }
}

// On entry `lf` holds the plain blur of `ch`. The remainder is formed from those unscaled values,
// so it has to be computed from the loaded copies rather than from `lf` after the scaled stores.
static void LowFrequencyRow(float* const* ch, float* const* lf, size_t width) {
  ForColumns(width, [&](auto d, size_t x) {
    const auto lx = hn::LoadU(d, lf[0] + x), ly = hn::LoadU(d, lf[1] + x);
    const auto lb = hn::LoadU(d, lf[2] + x);
    hn::StoreU(hn::Sub(hn::LoadU(d, ch[0] + x), lx), d, ch[0] + x);
    hn::StoreU(hn::Sub(hn::LoadU(d, ch[1] + x), ly), d, ch[1] + x);
    hn::StoreU(hn::Sub(hn::LoadU(d, ch[2] + x), lb), d, ch[2] + x);
    hn::StoreU(hn::Mul(lx, hn::Set(d, pc::kLowX)), d, lf[0] + x);
    hn::StoreU(hn::Mul(ly, hn::Set(d, pc::kLowY)), d, lf[1] + x);
    // Uses Y before its own scaling. For a low Y of 10 and a low B of 5, B becomes (5 − 3.6226705)
    // · 49.879845, about 68.7.
    const auto b = hn::Sub(lb, hn::Mul(hn::Set(d, pc::kLowYToB), ly));
    hn::StoreU(hn::Mul(b, hn::Set(d, pc::kLowB)), d, lf[2] + x);
  });
}

static void LowFrequencyRows(ThreePlaneImage* channel_to_mf, ThreePlaneImage* blurred_to_lf,
                             size_t y_begin, size_t y_end) {
  for (size_t y = y_begin; y < y_end; ++y) {
    float* ch[3];
    float* lf[3];
    for (size_t c = 0; c < 3; ++c) {
      ch[c] = channel_to_mf->Row<float>(c, y);
      lf[c] = blurred_to_lf->Row<float>(c, y);
    }
    LowFrequencyRow(ch, lf, channel_to_mf->xsize());
  }
}

// On entry `mx` and `my` hold the blur of `hx` and `hy`. The high band is what the unmodified blur
// leaves over, so the part RemoveRange takes out of the medium X band is dropped and does not
// reappear in the high band.
static void MediumFrequencyRow(float* hx, float* hy, float* mx, float* my, size_t width) {
  ForColumns(width, [&](auto d, size_t x) {
    const auto bx = hn::LoadU(d, mx + x), by = hn::LoadU(d, my + x);
    const auto high_x = hn::Sub(hn::LoadU(d, hx + x), bx);
    const auto high_y = hn::Sub(hn::LoadU(d, hy + x), by);
    const auto k = hn::Set(d, pc::kSuppressY);
    // Strong high-frequency Y weakens X at the same pixel. The factor is 1 at high_y = 0, about
    // 0.827 where high_y² equals 46, and approaches 0.653 for large values of either sign.
    const auto scale = hn::Add(
        hn::Set(d, pc::kSuppressBase),
        hn::Div(hn::Mul(hn::Set(d, pc::kSuppressScale), k), hn::Add(hn::Mul(high_y, high_y), k)));
    hn::StoreU(hn::Mul(high_x, scale), d, hx + x);
    hn::StoreU(high_y, d, hy + x);
    hn::StoreU(RemoveRange(d, bx, 0.29f), d, mx + x);
    hn::StoreU(AmplifyRange(d, by, 0.1f), d, my + x);
  });
}

static void MediumFrequencyRows(ImagePlane* mf_to_hf, ImagePlane* blurred_to_mf, size_t y_begin,
                                size_t y_end) {
  for (size_t y = y_begin; y < y_end; ++y) {
    MediumFrequencyRow(mf_to_hf[0].Row<float>(y), mf_to_hf[1].Row<float>(y),
                       blurred_to_mf[0].Row<float>(y), blurred_to_mf[1].Row<float>(y),
                       mf_to_hf[0].xsize());
  }
}

// On entry `ux` and `uy` hold the whole high band and `hx` and `hy` its blur. The result is the
// ultra-high band in the first pair and the high band in the second.
static void HighFrequencyRow(float* ux, float* uy, float* hx, float* hy, size_t width) {
  ForColumns(width, [&](auto d, size_t x) {
    const auto bx = hn::LoadU(d, hx + x);
    // X subtracts the blur as loaded, before its own range is removed, so what the next line
    // discards is not passed on to the ultra-high band.
    hn::StoreU(RemoveRange(d, hn::Sub(hn::LoadU(d, ux + x), bx), 0.04f), d, ux + x);
    hn::StoreU(RemoveRange(d, bx, 1.5f), d, hx + x);
    // Y, unlike X, is compressed before the subtraction, so the excess cut from the high band
    // moves into the ultra-high band. If the band and its blur are both 38.469181, `by` is about
    // 35.711 and the remaining 2.758 is stored as about 7.43. The high band gets 35.711 · 2.155 +
    // 0.132, about 77.09.
    const auto by = Compress(d, hn::LoadU(d, hy + x), 28.469181f);
    const auto ultra = Compress(d, hn::Sub(hn::LoadU(d, uy + x), by), 5.191753f);
    hn::StoreU(hn::Mul(ultra, hn::Set(d, 2.6931376f)), d, uy + x);
    hn::StoreU(AmplifyRange(d, hn::Mul(by, hn::Set(d, 2.155f)), 0.132f), d, hy + x);
  });
}

static void HighFrequencyRows(ImagePlane* hf_to_uhf, ImagePlane* blurred_to_hf, size_t y_begin,
                              size_t y_end) {
  for (size_t y = y_begin; y < y_end; ++y) {
    HighFrequencyRow(hf_to_uhf[0].Row<float>(y), hf_to_uhf[1].Row<float>(y),
                     blurred_to_hf[0].Row<float>(y), blurred_to_hf[1].Row<float>(y),
                     hf_to_uhf[0].xsize());
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

// Builds the table of per-target versions that HWY_DYNAMIC_DISPATCH looks up by name. A new kernel
// needs its own line here before a wrapper below can call it.
HWY_EXPORT(OpsinDynamicsRows);
HWY_EXPORT(LowFrequencyRows);
HWY_EXPORT(MediumFrequencyRows);
HWY_EXPORT(HighFrequencyRows);
HWY_EXPORT(OpsinDynamicsRow);
HWY_EXPORT(LowFrequencyRow);
HWY_EXPORT(MediumFrequencyRow);
HWY_EXPORT(HighFrequencyRow);

namespace pc = psycho_constants;

// The target is chosen once per block of rows, and the loop over rows runs inside the kernel.
void OpsinDynamicsRows(const ThreePlaneImage& rgb, const ThreePlaneImage& blurred,
                       float intensity_target, size_t y_begin, size_t y_end, ThreePlaneImage* xyb) {
  HWY_DYNAMIC_DISPATCH(OpsinDynamicsRows)(rgb, blurred, intensity_target, y_begin, y_end, xyb);
}

void LowFrequencyRows(ThreePlaneImage* channel_to_mf, ThreePlaneImage* blurred_to_lf,
                      size_t y_begin, size_t y_end) {
  HWY_DYNAMIC_DISPATCH(LowFrequencyRows)(channel_to_mf, blurred_to_lf, y_begin, y_end);
}

void MediumFrequencyRows(ImagePlane* mf_to_hf, ImagePlane* blurred_to_mf, size_t y_begin,
                         size_t y_end) {
  HWY_DYNAMIC_DISPATCH(MediumFrequencyRows)(mf_to_hf, blurred_to_mf, y_begin, y_end);
}

void HighFrequencyRows(ImagePlane* hf_to_uhf, ImagePlane* blurred_to_hf, size_t y_begin,
                       size_t y_end) {
  HWY_DYNAMIC_DISPATCH(HighFrequencyRows)(hf_to_uhf, blurred_to_hf, y_begin, y_end);
}

// The single-row entry points take bare row pointers and dispatch on every call. The pointers of
// one call must each cover `width` samples; no alignment is needed because the kernels use
// unaligned loads and stores.
void OpsinDynamicsRow(const float* const rgb[3], const float* const blurred[3], size_t width,
                      float intensity_target, float* const xyb[3]) {
  HWY_DYNAMIC_DISPATCH(OpsinDynamicsRow)(rgb, blurred, width, intensity_target, xyb);
}

void LowFrequencyRow(float* const channel_to_mf[3], float* const blurred_to_lf[3], size_t width) {
  HWY_DYNAMIC_DISPATCH(LowFrequencyRow)(channel_to_mf, blurred_to_lf, width);
}

void MediumFrequencyRow(float* mf_to_hf_x, float* mf_to_hf_y, float* blurred_to_mf_x,
                        float* blurred_to_mf_y, size_t width) {
  HWY_DYNAMIC_DISPATCH(MediumFrequencyRow)(mf_to_hf_x, mf_to_hf_y, blurred_to_mf_x,
                                           blurred_to_mf_y, width);
}

void HighFrequencyRow(float* hf_to_uhf_x, float* hf_to_uhf_y, float* blurred_to_hf_x,
                      float* blurred_to_hf_y, size_t width) {
  HWY_DYNAMIC_DISPATCH(HighFrequencyRow)(hf_to_uhf_x, hf_to_uhf_y, blurred_to_hf_x,
                                         blurred_to_hf_y, width);
}

// A float is infinite or NaN exactly when its eight exponent bits are all ones. Testing the bits
// avoids floating-point comparisons, which a compiler may simplify under relaxed math settings.
// 1.0f masks to 0x3f800000 and passes, while infinity masks to 0x7f800000 and fails. An empty row
// counts as finite.
bool RowIsFinite(const float* row, size_t width) {
  uint32_t all_ones = 0;
  for (size_t x = 0; x < width; ++x) {
    uint32_t bits;
    memcpy(&bits, row + x, 4);
    all_ones |= static_cast<uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
  }
  return all_ones == 0;
}

namespace {

// Strict comparisons, as in the vector form: v equal to r or −r gives 0.
float RemoveRangeScalar(float v, float r) {
  if (v > r) return v - r;
  if (v < -r) return v + r;
  return 0.0f;
}

float AmplifyRangeScalar(float v, float r) { return v + (v < -r ? -r : (v > r ? r : v)); }

// The boundary cases match the vector form: v equal to m takes the upper branch, while v equal to
// −m is returned as it is.
float CompressScalar(float v, float m) {
  if (v >= m) return m + pc::kCompressSlope * (v - m);
  if (v < -m) return -m + pc::kCompressSlope * (v + m);
  return v;
}

float MixScalar(size_t row, float u, float v, float z) {
  const float* k = pc::kMix[row];
  return k[0] * u + k[1] * v + k[2] * z + k[3];
}

// Whether every sample of rows [y_begin, y_end) of the three planes is
// finite.
bool RowsAreFinite(const ThreePlaneImage& image, size_t y_begin, size_t y_end) {
  bool finite = true;
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = y_begin; y < y_end; ++y) {
      // RowIsFinite stands on the left of &&, so every row is scanned even after a bad one has
      // been found.
      finite = RowIsFinite(image.Row<float>(c, y), image.xsize()) && finite;
    }
  }
  return finite;
}

// Block size handed to RunMetricRows by all stages here. The row kernels never read a neighbouring
// row, so changing it affects scheduling and not the values.
constexpr size_t kRowsPerTask = 4;

}  // namespace

// Pixel-by-pixel counterpart of OpsinAt, with the same clamps and the same order of operations. A
// change to the formula or to a clamp has to be made in both places.
void OpsinDynamicsRowsScalar(const ThreePlaneImage& rgb, const ThreePlaneImage& blurred,
                             float intensity_target, size_t y_begin, size_t y_end,
                             ThreePlaneImage* xyb) {
  const float t = intensity_target;
  for (size_t y = y_begin; y < y_end; ++y) {
    for (size_t x = 0; x < rgb.xsize(); ++x) {
      float c[3];
      for (size_t i = 0; i < 3; ++i) {
        const float floor = pc::kMix[i][3];
        float p = MixScalar(i, t * blurred.Row<float>(0, y)[x], t * blurred.Row<float>(1, y)[x],
                            t * blurred.Row<float>(2, y)[x]);
        p = std::max(std::max(p, floor), pc::kMinSensitivity);
        const float gamma =
            pc::kGammaMul * FastLog2(std::max(0.0f, p) + pc::kGammaAdd) - pc::kGammaSub;
        // The gain comes from the blurred mix `p`; the sharp mix enters only afterwards.
        const float s = std::max(gamma / p, pc::kMinSensitivity);
        const float sharp = MixScalar(i, t * rgb.Row<float>(0, y)[x], t * rgb.Row<float>(1, y)[x],
                                      t * rgb.Row<float>(2, y)[x]);
        c[i] = std::max(s * sharp, floor);
      }
      xyb->Row<float>(0, y)[x] = c[0] - c[1];
      xyb->Row<float>(1, y)[x] = c[0] + c[1];
      xyb->Row<float>(2, y)[x] = c[2];
    }
  }
}

void LowFrequencyRowsScalar(ThreePlaneImage* channel_to_mf, ThreePlaneImage* blurred_to_lf,
                            size_t y_begin, size_t y_end) {
  for (size_t y = y_begin; y < y_end; ++y) {
    for (size_t x = 0; x < channel_to_mf->xsize(); ++x) {
      // Keeps all three unscaled blur values, because B needs Y as it was before scaling and the
      // planes are overwritten below.
      float lf[3];
      for (size_t c = 0; c < 3; ++c) {
        lf[c] = blurred_to_lf->Row<float>(c, y)[x];
        channel_to_mf->Row<float>(c, y)[x] -= lf[c];
      }
      blurred_to_lf->Row<float>(0, y)[x] = lf[0] * pc::kLowX;
      blurred_to_lf->Row<float>(1, y)[x] = lf[1] * pc::kLowY;
      blurred_to_lf->Row<float>(2, y)[x] = (lf[2] - pc::kLowYToB * lf[1]) * pc::kLowB;
    }
  }
}

void MediumFrequencyRowsScalar(ImagePlane* mf_to_hf, ImagePlane* blurred_to_mf, size_t y_begin,
                               size_t y_end) {
  for (size_t y = y_begin; y < y_end; ++y) {
    for (size_t x = 0; x < mf_to_hf[0].xsize(); ++x) {
      const float bx = blurred_to_mf[0].Row<float>(y)[x];
      const float by = blurred_to_mf[1].Row<float>(y)[x];
      // Both differences are taken before the blurred planes are overwritten, since they need the
      // blur without range removal or amplification.
      const float hx = mf_to_hf[0].Row<float>(y)[x] - bx;
      const float hy = mf_to_hf[1].Row<float>(y)[x] - by;
      mf_to_hf[0].Row<float>(y)[x] = hx * (pc::kSuppressBase + pc::kSuppressScale * pc::kSuppressY /
                                                                   (hy * hy + pc::kSuppressY));
      mf_to_hf[1].Row<float>(y)[x] = hy;
      blurred_to_mf[0].Row<float>(y)[x] = RemoveRangeScalar(bx, 0.29f);
      blurred_to_mf[1].Row<float>(y)[x] = AmplifyRangeScalar(by, 0.1f);
    }
  }
}

void HighFrequencyRowsScalar(ImagePlane* hf_to_uhf, ImagePlane* blurred_to_hf, size_t y_begin,
                             size_t y_end) {
  for (size_t y = y_begin; y < y_end; ++y) {
    for (size_t x = 0; x < hf_to_uhf[0].xsize(); ++x) {
      const float bx = blurred_to_hf[0].Row<float>(y)[x];
      hf_to_uhf[0].Row<float>(y)[x] = RemoveRangeScalar(hf_to_uhf[0].Row<float>(y)[x] - bx, 0.04f);
      blurred_to_hf[0].Row<float>(y)[x] = RemoveRangeScalar(bx, 1.5f);
      // Y is compressed first and the compressed value is subtracted, while X above subtracts its
      // raw blur. Swapping the steps would lose the excess instead of moving it to the ultra-high
      // band.
      const float by = CompressScalar(blurred_to_hf[1].Row<float>(y)[x], 28.469181f);
      const float ultra = CompressScalar(hf_to_uhf[1].Row<float>(y)[x] - by, 5.191753f);
      hf_to_uhf[1].Row<float>(y)[x] = ultra * 2.6931376f;
      blurred_to_hf[1].Row<float>(y)[x] = AmplifyRangeScalar(by * 2.155f, 0.132f);
    }
  }
}

// Checks the input, blurs it into the scratch image, then mixes sharp and blurred samples into
// `xyb`. The scratch image must already have the size of `rgb`; it is not resized here. `xyb` is
// left untouched if the lease, the size check, the sample check or a blur fails.
Status OpsinDynamics(const MetricContext& context, const ThreePlaneImage& rgb,
                     float intensity_target, MetricScratch* scratch, ThreePlaneImage* xyb) {
  // The lease must be held before anything else in the scratch is read, because its buffers are
  // shared between calls. A second caller gets a failure at once instead of waiting.
  const BusyFlagLease lease(&scratch->busy);
  if (!lease.taken()) return VOG_FAILURE("metric scratch in use by another call");
  const size_t w = rgb.xsize(), h = rgb.ysize();
  if (scratch->blurred.xsize() != w || scratch->blurred.ysize() != h) {
    return VOG_FAILURE("metric scratch of %ux%u for %zux%zu", scratch->blurred.xsize(),
                       scratch->blurred.ysize(), w, h);
  }
  // Has to finish for the whole image before the first blur: blurring would spread a single NaN or
  // infinity over its neighbours.
  VOG_RETURN_IF_ERROR(RunMetricRows(context, h, kRowsPerTask, [&](size_t y0, size_t y1) {
    if (!RowsAreFinite(rgb, y0, y1)) return VOG_FAILURE("non-finite sample in metric input");
    return Status(STATUS_OK);
  }));
  // The channels are blurred one after another because they share the one `transposed` buffer.
  for (size_t c = 0; c < 3; ++c) {
    VOG_RETURN_IF_ERROR(MetricBlur(context, rgb.Plane(c), pc::kOpsinSigma, &scratch->transposed,
                                   &scratch->blurred.Plane(c)));
  }
  VOG_RETURN_IF_ERROR(EnsureMetricImage(context, w, h, xyb));
  return RunMetricRows(context, h, kRowsPerTask, [&](size_t y0, size_t y1) {
    OpsinDynamicsRows(rgb, scratch->blurred, intensity_target, y0, y1, xyb);
    return Status(STATUS_OK);
  });
}

// Consumes `xyb` and reuses its planes. The X and Y planes hold in turn the channel without its
// low band, the high band and finally the ultra-high band; the B plane ends as the medium band.
// Planes already in `bands` serve as blur targets. They are moved out along the way and put back
// only at the end, so after a failure the contents of `bands` must not be used.
Status SeparateFrequencies(const MetricContext& context, ThreePlaneImage&& xyb,
                           ImagePlane* transposed, PsychoImage* bands) {
  const size_t w = xyb.xsize(), h = xyb.ysize();
  // Low: lf = blur(channel), mf = channel − lf, then lf scaled.
  ThreePlaneImage lf;
  for (size_t c = 0; c < 3; ++c) {
    // Taking the plane out of `bands` lets a repeated call reuse its storage. EnsureMetricPlane
    // then has to run before the blur writes to it, as `bands` may hold no plane of this size yet.
    lf.Plane(c) = std::move(bands->lf[c]);
    VOG_RETURN_IF_ERROR(EnsureMetricPlane(context, w, h, &lf.Plane(c)));
    VOG_RETURN_IF_ERROR(MetricBlur(context, xyb.Plane(c), pc::kLowSigma, transposed, &lf.Plane(c)));
  }
  // Runs only after all three blurs, because the low band of B also depends on the blurred Y of
  // the same row.
  VOG_RETURN_IF_ERROR(RunMetricRows(context, h, kRowsPerTask, [&](size_t y0, size_t y1) {
    LowFrequencyRows(&xyb, &lf, y0, y1);
    return Status(STATUS_OK);
  }));
  // Medium: the blurred medium band of X and Y stays the medium band, what it
  // loses becomes the high band; B is only blurred.
  ImagePlane mf[2], blurred[2];
  // `mf` takes over the X and Y planes, which now hold the channel minus its low band; their blurs
  // go to separate planes because the next step needs both.
  for (size_t c = 0; c < 2; ++c) {
    mf[c] = std::move(xyb.Plane(c));
    blurred[c] = std::move(bands->mf[c]);
    VOG_RETURN_IF_ERROR(EnsureMetricPlane(context, w, h, &blurred[c]));
    VOG_RETURN_IF_ERROR(MetricBlur(context, mf[c], pc::kMediumSigma, transposed, &blurred[c]));
  }
  // Source and destination are the same plane, so this relies on MetricBlur working in place. No
  // unblurred copy of B is kept, since no high band is derived from it.
  VOG_RETURN_IF_ERROR(
      MetricBlur(context, xyb.Plane(2), pc::kMediumSigma, transposed, &xyb.Plane(2)));
  VOG_RETURN_IF_ERROR(RunMetricRows(context, h, kRowsPerTask, [&](size_t y0, size_t y1) {
    MediumFrequencyRows(mf, blurred, y0, y1);
    return Status(STATUS_OK);
  }));
  // mf now holds the high band and `blurred` the medium band.
  ImagePlane high_blurred[2];
  // These blurs must follow MediumFrequencyRows, which turns `mf` into the high band they split.
  for (size_t c = 0; c < 2; ++c) {
    high_blurred[c] = std::move(bands->hf[c]);
    VOG_RETURN_IF_ERROR(EnsureMetricPlane(context, w, h, &high_blurred[c]));
    VOG_RETURN_IF_ERROR(MetricBlur(context, mf[c], pc::kHighSigma, transposed, &high_blurred[c]));
  }
  VOG_RETURN_IF_ERROR(RunMetricRows(context, h, kRowsPerTask, [&](size_t y0, size_t y1) {
    HighFrequencyRows(mf, high_blurred, y0, y1);
    return Status(STATUS_OK);
  }));
  // After the last split `mf` holds the ultra-high band, so it goes to `uhf` and not to `mf`. B
  // has no high or ultra-high band and only fills the third medium and low planes.
  for (size_t c = 0; c < 2; ++c) {
    bands->uhf[c] = std::move(mf[c]);
    bands->hf[c] = std::move(high_blurred[c]);
    bands->mf[c] = std::move(blurred[c]);
  }
  bands->mf[2] = std::move(xyb.Plane(2));
  for (size_t c = 0; c < 3; ++c) bands->lf[c] = std::move(lf.Plane(c));
  return STATUS_OK;
}

}  // namespace vog
#endif  // HWY_ONCE
