// SPDX-License-Identifier: BSD-3-Clause
// The one-dimensional DCT on vectors held in registers, one lane per column,
// and the square transposes of vectors of 4 and 8 lanes: the pieces that the
// two-dimensional transforms and the fused dequantization of 8 x 8 varblocks
// build on. Included inside a per-target namespace (the usual toggle guard);
// left out where vectors are sizeless (SVE), since they live in arrays here.
//
// The operations and their order are those of the recursion over memory
// that decode/dct.cc runs for long lengths, so every lane comes out the
// same whichever of the two computes it.
#if defined(DECODE_DCT_REGISTERS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef DECODE_DCT_REGISTERS_INL_H_
#undef DECODE_DCT_REGISTERS_INL_H_
#else
#define DECODE_DCT_REGISTERS_INL_H_
#endif

#include <stddef.h>

#include <hwy/highway.h>

#include "core/sizeless_vectors.h"

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {

#if !VOG_SIZELESS_VECTORS(HWY_TARGET)
// The N-point transforms of v[0] ... v[N - 1] in place, N a power of two.
// `table` is DctMultipliers(4), which every length's multipliers follow:
// length n's from table + n / 2 - 2. The forward transform is unscaled (the
// caller divides by N); the inverse is its exact inverse up to that scale.
template <size_t N>
struct DctRegisters {
  static constexpr size_t kHalf = N / 2;

  template <class D, class V>
  static HWY_INLINE void Inverse(D d, const float* table, V* v) {
    namespace hn = hwy::HWY_NAMESPACE;
    V even[kHalf], odd[kHalf];
#pragma GCC unroll 32
    for (size_t i = 0; i < kHalf; ++i) {
      even[i] = v[2 * i];
      odd[i] = v[2 * i + 1];
    }
    DctRegisters<kHalf>::Inverse(d, table, even);
    // o_i += o_{i-1} in decreasing order, then o_0 *= sqrt2 (single
    // precision, bit pattern 0x3FB504F3).
#pragma GCC unroll 32
    for (size_t i = kHalf - 1; i > 0; --i) odd[i] = hn::Add(odd[i], odd[i - 1]);
    odd[0] = hn::Mul(odd[0], hn::Set(d, 1.41421354f));
    DctRegisters<kHalf>::Inverse(d, table, odd);
    const float* multipliers = table + (kHalf - 2);
#pragma GCC unroll 32
    for (size_t i = 0; i < kHalf; ++i) {
      const auto f = hn::Set(d, multipliers[i]);
      v[i] = hn::MulAdd(f, odd[i], even[i]);
      v[N - 1 - i] = hn::NegMulAdd(f, odd[i], even[i]);
    }
  }

  template <class D, class V>
  static HWY_INLINE void Forward(D d, const float* table, V* v) {
    namespace hn = hwy::HWY_NAMESPACE;
    const float* multipliers = table + (kHalf - 2);
    V sums[kHalf], differences[kHalf];
#pragma GCC unroll 32
    for (size_t i = 0; i < kHalf; ++i) {
      sums[i] = hn::Add(v[i], v[N - 1 - i]);
      differences[i] = hn::Mul(hn::Sub(v[i], v[N - 1 - i]), hn::Set(d, multipliers[i]));
    }
    DctRegisters<kHalf>::Forward(d, table, sums);
    DctRegisters<kHalf>::Forward(d, table, differences);
    // d_0 := sqrt2 d_0 + d_1, then d_i += d_{i+1} in increasing order, each
    // reading the d_{i+1} not yet updated; the last stays.
    v[0] = sums[0];
    v[1] = hn::MulAdd(hn::Set(d, 1.41421354f), differences[0], differences[1]);
#pragma GCC unroll 32
    for (size_t i = 1; i < kHalf; ++i) {
      v[2 * i] = sums[i];
      v[2 * i + 1] = i + 1 < kHalf ? hn::Add(differences[i], differences[i + 1]) : differences[i];
    }
  }
};

template <>
struct DctRegisters<2> {
  template <class D, class V>
  static HWY_INLINE void Inverse(D /*d*/, const float* /*table*/, V* v) {
    namespace hn = hwy::HWY_NAMESPACE;
    const V a = v[0], b = v[1];
    v[0] = hn::Add(a, b);
    v[1] = hn::Sub(a, b);
  }
  template <class D, class V>
  static HWY_INLINE void Forward(D d, const float* table, V* v) {
    Inverse(d, table, v);
  }
};

template <>
struct DctRegisters<1> {
  template <class D, class V>
  static HWY_INLINE void Inverse(D, const float*, V*) {}
  template <class D, class V>
  static HWY_INLINE void Forward(D, const float*, V*) {}
};

#if HWY_TARGET != HWY_SCALAR
// Rows of a 4 x 4 block in four vectors of 4 lanes, transposed in place.
template <class D, class V>
HWY_INLINE void Transpose4x4Registers(D d, V r[4]) {
  namespace hn = hwy::HWY_NAMESPACE;
  const V ab_low = hn::InterleaveLower(d, r[0], r[1]);
  const V ab_high = hn::InterleaveUpper(d, r[0], r[1]);
  const V ce_low = hn::InterleaveLower(d, r[2], r[3]);
  const V ce_high = hn::InterleaveUpper(d, r[2], r[3]);
  r[0] = hn::ConcatLowerLower(d, ce_low, ab_low);
  r[1] = hn::ConcatUpperUpper(d, ce_low, ab_low);
  r[2] = hn::ConcatLowerLower(d, ce_high, ab_high);
  r[3] = hn::ConcatUpperUpper(d, ce_high, ab_high);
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
#endif  // HWY_TARGET != HWY_SCALAR

// The square block of Lanes(d) vectors of Lanes(d) lanes (1, 4 or 8),
// transposed in place.
template <class D, class V>
HWY_INLINE void TransposeSquareRegisters(D d, V* r) {
  constexpr size_t kLanes = hwy::HWY_NAMESPACE::MaxLanes(D());
  static_assert(kLanes == 1 || kLanes == 4 || kLanes == 8, "tiles of 1, 4 or 8 lanes");
#if HWY_TARGET != HWY_SCALAR
  if constexpr (kLanes == 8) {
    Transpose8x8Registers(d, r);
  } else if constexpr (kLanes == 4) {
    Transpose4x4Registers(d, r);
  }
#endif
  (void)d;
  (void)r;
}
#endif  // !VOG_SIZELESS_VECTORS(HWY_TARGET)

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#endif  // DECODE_DCT_REGISTERS_INL_H_
