// The 8-point inverse DCT and the 8 x 8 transpose on vectors of 8 lanes held
// in registers, shared by the two-dimensional inverse and the fused
// dequantization of 8 x 8 varblocks. Included inside a per-target namespace
// (the usual toggle guard); defined on targets with vectors of at least 8
// floats, which the callers check with Lanes, and left out where vectors are
// sizeless (SVE), since they live in arrays here.
#if defined(DECODE_DCT8_REGISTERS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef DECODE_DCT8_REGISTERS_INL_H_
#undef DECODE_DCT8_REGISTERS_INL_H_
#else
#define DECODE_DCT8_REGISTERS_INL_H_
#endif

#include <stddef.h>

#include <hwy/highway.h>

#include "core/sizeless_vectors.h"

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {

#if HWY_TARGET != HWY_SCALAR && !VOG_SIZELESS_VECTORS(HWY_TARGET)
// The 8-point inverse of Dct1D<8>::Inverse on eight vectors held in
// registers, one lane per column: the same operations in the same order, so
// every lane comes out as the recursion over memory gives it.
template <class D, class V>
HWY_INLINE void InverseDct8Registers(D d, const float* m4, const float* m8, V v[8]) {
  namespace hn = hwy::HWY_NAMESPACE;
  // Single-precision sqrt(2), bit pattern 0x3FB504F3, as the recursion uses.
  const auto sqrt2 = hn::Set(d, 1.41421354f);
  // The 4-point inverse of (a, b, c, e) as Dct1D<4>::Inverse computes it.
  const auto inverse4 = [&](V a, V b, V c, V e, V out[4]) HWY_ATTR {
    const V e0 = hn::Add(a, c);
    const V e1 = hn::Sub(a, c);
    const V o1_in = hn::Add(e, b);
    const V o0_in = hn::Mul(b, sqrt2);
    const V o0 = hn::Add(o0_in, o1_in);
    const V o1 = hn::Sub(o0_in, o1_in);
    const auto f0 = hn::Set(d, m4[0]);
    const auto f1 = hn::Set(d, m4[1]);
    out[0] = hn::MulAdd(f0, o0, e0);
    out[3] = hn::NegMulAdd(f0, o0, e0);
    out[1] = hn::MulAdd(f1, o1, e1);
    out[2] = hn::NegMulAdd(f1, o1, e1);
  };
  V even[4], odd[4];
  inverse4(v[0], v[2], v[4], v[6], even);
  // o_i += o_{i-1} in decreasing order, then o_0 *= sqrt2.
  const V odd3 = hn::Add(v[7], v[5]);
  const V odd2 = hn::Add(v[5], v[3]);
  const V odd1 = hn::Add(v[3], v[1]);
  const V odd0 = hn::Mul(v[1], sqrt2);
  inverse4(odd0, odd1, odd2, odd3, odd);
#pragma GCC unroll 4
  for (size_t i = 0; i < 4; ++i) {
    const auto f = hn::Set(d, m8[i]);
    v[i] = hn::MulAdd(f, odd[i], even[i]);
    v[7 - i] = hn::NegMulAdd(f, odd[i], even[i]);
  }
}

// Rows of an 8 x 8 block in eight vectors of 8 lanes, transposed in place.
template <class D, class V>
HWY_INLINE void Transpose8x8Registers(D d, V r[8]) {
  namespace hn = hwy::HWY_NAMESPACE;
  const hn::Repartition<double, D> dd;
  V t[8];
#pragma GCC unroll 4
  for (size_t i = 0; i < 4; ++i) {
    t[2 * i] = hn::InterleaveLower(d, r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = hn::InterleaveUpper(d, r[2 * i], r[2 * i + 1]);
  }
  V u[8];
#pragma GCC unroll 2
  for (size_t half = 0; half < 2; ++half) {
    const size_t b = 4 * half;
    const auto t0 = hn::BitCast(dd, t[b]), t1 = hn::BitCast(dd, t[b + 1]);
    const auto t2 = hn::BitCast(dd, t[b + 2]), t3 = hn::BitCast(dd, t[b + 3]);
    u[b] = hn::BitCast(d, hn::InterleaveLower(dd, t0, t2));
    u[b + 1] = hn::BitCast(d, hn::InterleaveUpper(dd, t0, t2));
    u[b + 2] = hn::BitCast(d, hn::InterleaveLower(dd, t1, t3));
    u[b + 3] = hn::BitCast(d, hn::InterleaveUpper(dd, t1, t3));
  }
#pragma GCC unroll 4
  for (size_t i = 0; i < 4; ++i) {
    r[i] = hn::ConcatLowerLower(d, u[4 + i], u[i]);
    r[4 + i] = hn::ConcatUpperUpper(d, u[4 + i], u[i]);
  }
}
#endif  // HWY_TARGET != HWY_SCALAR && !VOG_SIZELESS_VECTORS(HWY_TARGET)

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#endif  // DECODE_DCT8_REGISTERS_INL_H_
