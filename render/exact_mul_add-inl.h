// SPDX-License-Identifier: BSD-3-Clause
// a × b + c rounded once, on every SIMD target, for float kernels that must
// give what fmaf gives lane for lane. Included inside a per-target namespace
// (the usual toggle guard).
#if defined(RENDER_EXACT_MUL_ADD_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef RENDER_EXACT_MUL_ADD_INL_H_
#undef RENDER_EXACT_MUL_ADD_INL_H_
#else
#define RENDER_EXACT_MUL_ADD_INL_H_
#endif

#include <math.h>

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {

// Targets without a fused instruction would round the product first; they
// round each lane through fmaf instead.
template <class DF, class V>
HWY_INLINE V ExactMulAdd(DF df, V a, V b, V c) {
  namespace hn = hwy::HWY_NAMESPACE;
#if HWY_NATIVE_FMA
  (void)df;
  return hn::MulAdd(a, b, c);
#else
  constexpr size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);
  HWY_ALIGN float la[kMaxLanes];
  HWY_ALIGN float lb[kMaxLanes];
  HWY_ALIGN float lc[kMaxLanes];
  hn::Store(a, df, la);
  hn::Store(b, df, lb);
  hn::Store(c, df, lc);
  for (size_t i = 0; i < hn::Lanes(df); ++i) la[i] = fmaf(la[i], lb[i], lc[i]);
  return hn::Load(df, la);
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#endif  // RENDER_EXACT_MUL_ADD_INL_H_
