// SPDX-License-Identifier: BSD-3-Clause
// Per-target vector forms of the fast logarithm, exponential and power and of
// the transfer curves, for the transfer-function and tone-mapping kernels.
// Re-included once per SIMD target.
#if defined(RENDER_TRANSFER_FUNCTIONS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef RENDER_TRANSFER_FUNCTIONS_INL_H_
#undef RENDER_TRANSFER_FUNCTIONS_INL_H_
#else
#define RENDER_TRANSFER_FUNCTIONS_INL_H_
#endif

#include <stdint.h>

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace tf {
namespace hn = hwy::HWY_NAMESPACE;

// Four samples at a time (one lane on the scalar target).
using FloatTag = hn::CappedTag<float, 4>;

// Horner steps, highest coefficient first, one fused multiply-add each.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V Poly4(D d, V x, float c4, float c3, float c2, float c1, float c0) {
  V p = hn::MulAdd(hn::Set(d, c4), x, hn::Set(d, c3));
  p = hn::MulAdd(p, x, hn::Set(d, c2));
  p = hn::MulAdd(p, x, hn::Set(d, c1));
  return hn::MulAdd(p, x, hn::Set(d, c0));
}

// log2 from the exponent bits and a rational fit of the mantissa taken
// around 2/3..4/3, so the fit never sees the jump at a power of two.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V QuickLog2(D d, V x) {
  const hn::RebindToSigned<D> di;
  const auto bits = hn::BitCast(di, x);
  const auto t = hn::Sub(bits, hn::Set(di, 0x3F2AAAAB));
  const V exponent = hn::ConvertTo(d, hn::ShiftRight<23>(t));
  const auto mantissa_bits =
      hn::Sub(bits, hn::And(t, hn::Set(di, static_cast<int32_t>(0xFF800000u))));
  const V m = hn::Sub(hn::BitCast(d, mantissa_bits), hn::Set(d, 1.0f));
  const V num = hn::MulAdd(hn::MulAdd(hn::Set(d, 0.74245876f), m, hn::Set(d, 1.4287161f)), m,
                           hn::Set(d, -1.8503833e-06f));
  const V den = hn::MulAdd(hn::MulAdd(hn::Set(d, 0.17409343f), m, hn::Set(d, 1.0096718f)), m,
                           hn::Set(d, 0.99032813f));
  return hn::Add(exponent, hn::Div(num, den));
}

// 2^y: the integer part goes into the exponent bits, the fraction through a
// rational fit.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V QuickExp2(D d, V y) {
  const hn::RebindToSigned<D> di;
  const V f = hn::Floor(y);
  const V r = hn::Sub(y, f);
  const V scale =
      hn::BitCast(d, hn::Add(hn::ShiftLeft<23>(hn::ConvertTo(di, f)), hn::Set(di, 0x3F800000)));
  V num = hn::Add(r, hn::Set(d, 10.174907f));
  num = hn::MulAdd(num, r, hn::Set(d, 48.86878f));
  num = hn::MulAdd(num, r, hn::Set(d, 98.55066f));
  V den = hn::MulAdd(hn::Set(d, 0.21024296f), r, hn::Set(d, -0.022232886f));
  den = hn::MulAdd(den, r, hn::Set(d, -19.4415f));
  den = hn::MulAdd(den, r, hn::Set(d, 98.55067f));
  return hn::Div(hn::Mul(scale, num), den);
}

template <class D, class V = hn::Vec<D>>
HWY_INLINE V QuickPow(D d, V x, V p) {
  return QuickExp2(d, hn::Mul(QuickLog2(d, x), p));
}

// Linear to sRGB on |v| through the square root, sign carried over.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V EncodeSrgb(D d, V v) {
  const V x = hn::Abs(v);
  const V s = hn::Sqrt(x);
  const V p = Poly4(d, s, 0.735263f, 1.4742053f, 0.3903843f, 0.0052872547f, -0.00051351526f);
  const V q = Poly4(d, s, 0.024248678f, 0.9258482f, 1.340817f, 0.30366755f, 0.010045196f);
  const V y = hn::IfThenElse(hn::Gt(x, hn::Set(d, 0.0031308f)), hn::Div(p, q),
                             hn::Mul(hn::Set(d, 12.92f), x));
  return hn::CopySign(y, v);
}

// Linear to PQ on the fourth root of |v| × scale; small magnitudes (below
// 1e-4 before scaling) take their own fit.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V EncodePq(D d, V v, V scale) {
  const V x = hn::Abs(v);
  const V r = hn::Sqrt(hn::Sqrt(hn::Mul(x, scale)));
  const V small = hn::Div(Poly4(d, r, -286482.4f, 68898.62f, 135.2821f, 0.3881234f, 9.863406e-06f),
                          Poly4(d, r, -207254.6f, -43898.84f, 16084.77f, 1477.719f, 33.71868f));
  const V large = hn::Div(Poly4(d, r, 48.38434f, 149.2516f, 55.22776f, -1.095778f, 0.01351392f),
                          Poly4(d, r, 25.90418f, 112.0607f, 92.6371f, 20.16708f, 1.012416f));
  const V y = hn::IfThenElse(hn::Lt(x, hn::Set(d, 0.0001f)), small, large);
  return hn::CopySign(y, v);
}

// PQ to linear (× scale), sign carried over.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V DecodePq(D d, V v, V scale) {
  const V x = hn::Abs(v);
  const V z = hn::MulAdd(x, x, x);
  const V p = Poly4(d, z, 0.5500349f, 2.6455317f, 0.7386023f, -0.006235531f, 0.00026297566f);
  const V q = Poly4(d, z, 2.6771877f, -33.907887f, 174.36467f, -428.73682f, 421.3501f);
  return hn::CopySign(hn::Mul(hn::Div(p, q), scale), v);
}

template <class D, class V = hn::Vec<D>>
HWY_INLINE V DecodeSrgb(D d, V v) {
  const V x = hn::Abs(v);
  const V p = Poly4(d, x, 0.8210153f, 0.7961565f, 0.16248204f, 0.010436376f, 0.00022002483f);
  const V q = Poly4(d, x, 0.006521209f, -0.055124983f, 0.49875283f, 1.0769765f, 0.2631847f);
  const V y = hn::IfThenElse(hn::Gt(x, hn::Set(d, 0.04045f)), hn::Div(p, q),
                             hn::Mul(hn::Set(d, 0.07739938f), x));
  return hn::CopySign(y, v);
}

// The HLG OETF of one sample, sign carried over.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V EncodeHlg(D d, V v) {
  const V x = hn::Abs(v);
  const V low = hn::Sqrt(hn::Mul(hn::Set(d, 3.0f), x));
  const V log = QuickLog2(d, hn::Sub(hn::Mul(hn::Set(d, 12.0f), x), hn::Set(d, 0.28466892f)));
  const V high = hn::Add(hn::Mul(hn::Set(d, 0.12395743f), log), hn::Set(d, 0.5599107f));
  const V y = hn::IfThenElse(hn::Le(x, hn::Set(d, 0.083333336f)), low, high);
  return hn::CopySign(y, v);
}

// BT.709 has no sign handling: negative samples take the linear branch.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V EncodeBt709(D d, V v) {
  const V pow = QuickPow(d, v, hn::Set(d, 0.45f));
  const V high = hn::Sub(hn::Mul(hn::Set(d, 1.099f), pow), hn::Set(d, 0.099f));
  return hn::IfThenElse(hn::Le(v, hn::Set(d, 0.018f)), hn::Mul(hn::Set(d, 4.5f), v), high);
}

template <class D, class V = hn::Vec<D>>
HWY_INLINE V DecodeBt709(D d, V v) {
  const V base = hn::Add(hn::Mul(hn::Set(d, 0.9099181f), v), hn::Set(d, 0.09008189f));
  const V high = QuickPow(d, base, hn::Set(d, 2.2222223f));
  return hn::IfThenElse(hn::Lt(v, hn::Set(d, 0.081f)), hn::Mul(hn::Set(d, 0.22222222f), v), high);
}

// v^g above 1e-5, 0 at and below it (negative samples included).
template <class D, class V = hn::Vec<D>>
HWY_INLINE V GammaCurve(D d, V v, V g) {
  return hn::IfThenElseZero(hn::Gt(v, hn::Set(d, 1e-05f)), QuickPow(d, v, g));
}

// Y = (lb·B + lg·G) + lr·R: a product, then two fused multiply-adds.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V Luminance(D d, const float luminances[3], V r, V g, V b) {
  V y = hn::Mul(hn::Set(d, luminances[2]), b);
  y = hn::MulAdd(hn::Set(d, luminances[1]), g, y);
  return hn::MulAdd(hn::Set(d, luminances[0]), r, y);
}

// The HLG system gamma: every channel times min(Y^e, 1e9).
template <class D, class V = hn::Vec<D>>
HWY_INLINE void HlgOotf(D d, const float luminances[3], float exponent, V* r, V* g, V* b) {
  const V y = Luminance(d, luminances, *r, *g, *b);
  const V k = hn::Min(QuickPow(d, y, hn::Set(d, exponent)), hn::Set(d, 1e9f));
  *r = hn::Mul(*r, k);
  *g = hn::Mul(*g, k);
  *b = hn::Mul(*b, k);
}

}  // namespace tf
}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#endif  // RENDER_TRANSFER_FUNCTIONS_INL_H_
