// SPDX-License-Identifier: BSD-3-Clause
// FastLog2 on SIMD vectors, the same operations in the same order as the
// scalar FastLog2 of fast_log2.h, so every lane gives the scalar result.
// Included inside a per-target namespace (the usual toggle guard).
#if defined(ENCODE_ENTROPY_FAST_LOG2_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ENCODE_ENTROPY_FAST_LOG2_INL_H_
#undef ENCODE_ENTROPY_FAST_LOG2_INL_H_
#else
#define ENCODE_ENTROPY_FAST_LOG2_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {

// Separate multiplies and adds (never fused), as in the scalar version.
template <class DF, class V>
HWY_INLINE V FastLog2Vector(DF df, V x) {
  namespace hn = hwy::HWY_NAMESPACE;
  const hn::RebindToSigned<DF> di;
  const auto bits = hn::BitCast(di, x);
  const auto exponent = hn::ShiftRight<23>(hn::Sub(bits, hn::Set(di, 0x3f2aaaab)));
  const auto mantissa = hn::BitCast(df, hn::Sub(bits, hn::ShiftLeft<23>(exponent)));
  const auto t = hn::Sub(mantissa, hn::Set(df, 1.0f));
  const auto num = hn::Sub(
      hn::Mul(t, hn::Add(hn::Mul(hn::Set(df, 0.74245876f), t), hn::Set(df, 1.4287161f))),
      hn::Set(df, 1.8503833e-6f));
  const auto den = hn::Add(
      hn::Mul(t, hn::Add(hn::Mul(hn::Set(df, 0.17409343f), t), hn::Set(df, 1.0096718f))),
      hn::Set(df, 0.99032813f));
  return hn::Add(hn::Div(num, den), hn::ConvertTo(df, exponent));
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#endif  // ENCODE_ENTROPY_FAST_LOG2_INL_H_
