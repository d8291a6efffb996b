// SPDX-License-Identifier: BSD-3-Clause
// DCT kernels: each two-dimensional transform is two passes over groups of
// up to eight columns, the transpose between them folded into the passes'
// loads and stores, with lengths up to 32 (and 8 x 8 and 4 x 4 blocks
// whole) held in registers and longer lengths recursing over memory down
// to 32; one set per SIMD target, with the scalar versions that tests hold
// them to.
#include "decode/dct.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "core/sizeless_vectors.h"

// The kernels hold their vectors in arrays, which sizeless vectors cannot
// form. Processors with SVE all have NEON, whose kernels give the same bits
// (the same operations per lane, fused the same way): the SVE entries of
// the dispatch tables run the NEON kernels. RISC-V's vectors, which have no
// such twin, are left out of this file (before Highway's dispatch tables
// are set up), as are the SVE targets of a build without NEON.
#undef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS                       \
  (VOG_HWY_DISABLED_TARGETS | HWY_RVV |            \
   (((VOG_HWY_DISABLED_TARGETS) & HWY_NEON) != 0 ? VOG_SIZELESS_TARGETS : 0))

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "decode/dct.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "decode/dct_registers-inl.h"
#ifndef DECODE_DCT_CONSTANTS_
#define DECODE_DCT_CONSTANTS_
namespace vog {
// Single-precision sqrt(2), bit pattern 0x3FB504F3.
static constexpr float kSqrt2 = 1.41421354f;

namespace dct_internal {

constexpr double kPi = 3.14159265358979323846;

struct MultiplierTable {
  // N/2 values for N = 4, 8, ..., 256: 254 in all.
  float values[254];
  MultiplierTable() {
    size_t offset = 0;
    for (size_t n = 4; n <= 256; n *= 2) {
      for (size_t i = 0; i < n / 2; ++i) {
        values[offset + i] = static_cast<float>(1.0 / (2.0 * cos((i + 0.5) * kPi / n)));
      }
      offset += n / 2;
    }
  }
};

// Made when the library loads (254 cosines): the one-dimensional
// transforms, which ask for their multipliers at every level of every
// call, then read them with neither a call nor a guard of a
// function-local static.
const MultiplierTable kMultiplierTable;

inline const float* Multipliers(size_t n) {
  // Lengths 4, 8, ... start at offsets 0, 2, 6, 14, ...: n / 2 - 2.
  return kMultiplierTable.values + (n / 2 - 2);
}

}  // namespace dct_internal
}  // namespace vog
#endif


#if VOG_SIZELESS_VECTORS(HWY_TARGET)
// The NEON kernels, defined where this file is compiled for NEON.
namespace vog {
namespace N_NEON {
namespace {
void ForwardDctColumns(size_t n, StridedBlock from, StridedBlock to, size_t columns,
                       float* scratch);
void InverseDctColumns(size_t n, StridedBlock from, StridedBlock to, size_t columns,
                       float* scratch);
void TransposeBlock(StridedBlock from, StridedBlock to, size_t rows, size_t columns);
void TransposeInt32Block8(const int32_t* from, int32_t* to);
void ForwardDct2D(size_t rows, size_t columns, StridedBlock pixels, float* coefficients,
                  float* scratch);
void InverseDct2D(size_t rows, size_t columns, float* coefficients, StridedBlock pixels,
                  float* scratch);
}  // namespace
}  // namespace N_NEON
}  // namespace vog
#endif

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace {

#if VOG_SIZELESS_VECTORS(HWY_TARGET)
void ForwardDctColumns(size_t n, StridedBlock from, StridedBlock to, size_t columns,
                       float* scratch) {
  N_NEON::ForwardDctColumns(n, from, to, columns, scratch);
}
void InverseDctColumns(size_t n, StridedBlock from, StridedBlock to, size_t columns,
                       float* scratch) {
  N_NEON::InverseDctColumns(n, from, to, columns, scratch);
}
void TransposeBlock(StridedBlock from, StridedBlock to, size_t rows, size_t columns) {
  N_NEON::TransposeBlock(from, to, rows, columns);
}
void TransposeInt32Block8(const int32_t* from, int32_t* to) {
  N_NEON::TransposeInt32Block8(from, to);
}
void ForwardDct2D(size_t rows, size_t columns, StridedBlock pixels, float* coefficients,
                  float* scratch) {
  N_NEON::ForwardDct2D(rows, columns, pixels, coefficients, scratch);
}
void InverseDct2D(size_t rows, size_t columns, float* coefficients, StridedBlock pixels,
                  float* scratch) {
  N_NEON::InverseDct2D(rows, columns, coefficients, pixels, scratch);
}
#else
namespace hn = hwy::HWY_NAMESPACE;

// Lengths up to this are transformed with all their vectors in registers
// (the compiler spills what does not fit, which still beats a recursion
// over memory); longer ones recurse over memory down to it.
constexpr size_t kRegisterLength = 32;

template <class D>
constexpr size_t kLanesOf = hn::MaxLanes(D());

template <size_t N, bool kInRegisters = (N <= kRegisterLength)>
struct Dct1D;

// Short lengths: N vectors loaded, transformed in registers and stored.
template <size_t N>
struct Dct1D<N, true> {
  // In place on N vectors at `mem`, vector i at mem + i * Lanes(d).
  template <class D>
  static HWY_INLINE void Forward(D d, float* HWY_RESTRICT mem, float* HWY_RESTRICT /*tmp*/) {
    constexpr size_t kLanes = kLanesOf<D>;
    hn::Vec<D> v[N];
#pragma GCC unroll 32
    for (size_t i = 0; i < N; ++i) v[i] = hn::LoadU(d, mem + i * kLanes);
    DctRegisters<N>::Forward(d, dct_internal::kMultiplierTable.values, v);
#pragma GCC unroll 32
    for (size_t i = 0; i < N; ++i) hn::StoreU(v[i], d, mem + i * kLanes);
  }
  // From N rows of `from` (stride in floats) into N rows of `to`, which may
  // coincide.
  template <class D>
  static HWY_INLINE void Inverse(D d, const float* from, size_t from_stride, float* to,
                                 size_t to_stride, float* HWY_RESTRICT /*tmp*/) {
    hn::Vec<D> v[N];
#pragma GCC unroll 32
    for (size_t i = 0; i < N; ++i) v[i] = hn::LoadU(d, from + i * from_stride);
    DctRegisters<N>::Inverse(d, dct_internal::kMultiplierTable.values, v);
#pragma GCC unroll 32
    for (size_t i = 0; i < N; ++i) hn::StoreU(v[i], d, to + i * to_stride);
  }
};

// Long lengths: the vectors of a group live contiguously in scratch, and
// each level halves the length until the halves fit in registers.
template <size_t N>
struct Dct1D<N, false> {
  static constexpr size_t kHalf = N / 2;

  // In place on N vectors at `mem`; `tmp` holds 2 N more vectors.
  template <class D>
  static void Forward(D d, float* HWY_RESTRICT mem, float* HWY_RESTRICT tmp) {
    constexpr size_t kLanes = kLanesOf<D>;
    const float* multipliers = dct_internal::Multipliers(N);
    float* HWY_RESTRICT u = tmp;
    float* HWY_RESTRICT v = tmp + kHalf * kLanes;
    for (size_t i = 0; i < kHalf; ++i) {
      const auto a = hn::LoadU(d, mem + i * kLanes);
      const auto b = hn::LoadU(d, mem + (N - 1 - i) * kLanes);
      hn::StoreU(hn::Add(a, b), d, u + i * kLanes);
      hn::StoreU(hn::Mul(hn::Sub(a, b), hn::Set(d, multipliers[i])), d, v + i * kLanes);
    }
    Dct1D<kHalf>::Forward(d, u, tmp + N * kLanes);
    Dct1D<kHalf>::Forward(d, v, tmp + N * kLanes);
    // v_0 := sqrt2 v_0 + v_1, then v_i += v_{i+1} in increasing order, each
    // reading the v_{i+1} not yet updated.
    auto current = hn::LoadU(d, v);
    auto next = hn::LoadU(d, v + kLanes);
    hn::StoreU(hn::MulAdd(hn::Set(d, kSqrt2), current, next), d, mem + kLanes);
    hn::StoreU(hn::LoadU(d, u), d, mem);
    for (size_t i = 1; i < kHalf; ++i) {
      current = next;
      hn::StoreU(hn::LoadU(d, u + i * kLanes), d, mem + 2 * i * kLanes);
      if (i + 1 < kHalf) {
        next = hn::LoadU(d, v + (i + 1) * kLanes);
        hn::StoreU(hn::Add(current, next), d, mem + (2 * i + 1) * kLanes);
      } else {
        hn::StoreU(current, d, mem + (2 * i + 1) * kLanes);
      }
    }
  }

  // From N rows of `from` (stride in floats) into N rows of `to`; the two
  // may coincide because every input is copied before any output is
  // written. `tmp` holds 2 N vectors.
  template <class D>
  static void Inverse(D d, const float* from, size_t from_stride, float* to, size_t to_stride,
                      float* HWY_RESTRICT tmp) {
    constexpr size_t kLanes = kLanesOf<D>;
    const float* multipliers = dct_internal::Multipliers(N);
    float* HWY_RESTRICT even = tmp;
    float* HWY_RESTRICT odd = tmp + kHalf * kLanes;
    for (size_t i = 0; i < kHalf; ++i) {
      hn::StoreU(hn::LoadU(d, from + 2 * i * from_stride), d, even + i * kLanes);
      hn::StoreU(hn::LoadU(d, from + (2 * i + 1) * from_stride), d, odd + i * kLanes);
    }
    Dct1D<kHalf>::Inverse(d, even, kLanes, even, kLanes, tmp + N * kLanes);
    // o_i += o_{i-1} in decreasing order, then o_0 *= sqrt2.
    for (size_t i = kHalf - 1; i > 0; --i) {
      const auto sum =
          hn::Add(hn::LoadU(d, odd + i * kLanes), hn::LoadU(d, odd + (i - 1) * kLanes));
      hn::StoreU(sum, d, odd + i * kLanes);
    }
    hn::StoreU(hn::Mul(hn::LoadU(d, odd), hn::Set(d, kSqrt2)), d, odd);
    Dct1D<kHalf>::Inverse(d, odd, kLanes, odd, kLanes, tmp + N * kLanes);
    for (size_t i = 0; i < kHalf; ++i) {
      const auto e = hn::LoadU(d, even + i * kLanes);
      const auto o = hn::LoadU(d, odd + i * kLanes);
      const auto f = hn::Set(d, multipliers[i]);
      hn::StoreU(hn::MulAdd(f, o, e), d, to + i * to_stride);
      hn::StoreU(hn::NegMulAdd(f, o, e), d, to + (N - 1 - i) * to_stride);
    }
  }
};

// How a pass meets a block: element i of column c is rows[i * stride + c],
// or rows[c * stride + i] where the block is transposed (a column of the
// pass is then a row in memory).
struct PassBlock {
  float* rows;
  size_t stride;
  bool transposed;
};

// Elements i .. i + Lanes(d) - 1 of columns c .. c + Lanes(d) - 1 as
// vectors r[k] of element i + k: one tile, transposed on the way in where
// the block is.
template <class D, class V>
static HWY_INLINE void LoadTile(D d, const PassBlock& from, size_t i, size_t c, V* r) {
  constexpr size_t kLanes = kLanesOf<D>;
  if (from.transposed) {
#pragma GCC unroll 32
    for (size_t k = 0; k < kLanes; ++k) r[k] = hn::LoadU(d, from.rows + (c + k) * from.stride + i);
    TransposeSquareRegisters(d, r);
  } else {
#pragma GCC unroll 32
    for (size_t k = 0; k < kLanes; ++k) r[k] = hn::LoadU(d, from.rows + (i + k) * from.stride + c);
  }
}

// The inverse of LoadTile: r[k] is element i + k of the columns.
template <class D, class V>
static HWY_INLINE void StoreTile(D d, V* r, const PassBlock& to, size_t i, size_t c) {
  constexpr size_t kLanes = kLanesOf<D>;
  if (to.transposed) {
    TransposeSquareRegisters(d, r);
#pragma GCC unroll 32
    for (size_t k = 0; k < kLanes; ++k) hn::StoreU(r[k], d, to.rows + (c + k) * to.stride + i);
  } else {
#pragma GCC unroll 32
    for (size_t k = 0; k < kLanes; ++k) hn::StoreU(r[k], d, to.rows + (i + k) * to.stride + c);
  }
}

// One group of Lanes(d) columns from c on, of N elements each: vector i
// holds element i of the columns. A transposed side needs N to be a
// multiple of the lanes (whole tiles), which TransformColumns sees to; a
// straight one takes any N.
template <size_t N, bool kForward, class D>
static HWY_INLINE void TransformGroup(D d, const PassBlock& from, const PassBlock& to, size_t c,
                                      float* HWY_RESTRICT scratch) {
  constexpr size_t kLanes = kLanesOf<D>;
  using V = hn::Vec<D>;
  constexpr bool kTiles = N % kLanes == 0;
  const auto scale = hn::Set(d, 1.0f / N);
  if constexpr (N <= kRegisterLength) {
    (void)scratch;
    V v[N];
    if (kTiles && from.transposed) {
      if constexpr (kTiles) {
#pragma GCC unroll 32
        for (size_t i = 0; i < N; i += kLanes) LoadTile(d, from, i, c, v + i);
      }
    } else {
#pragma GCC unroll 32
      for (size_t i = 0; i < N; ++i) v[i] = hn::LoadU(d, from.rows + i * from.stride + c);
    }
    if (kForward) {
      DctRegisters<N>::Forward(d, dct_internal::kMultiplierTable.values, v);
#pragma GCC unroll 32
      for (size_t i = 0; i < N; ++i) v[i] = hn::Mul(v[i], scale);
    } else {
      DctRegisters<N>::Inverse(d, dct_internal::kMultiplierTable.values, v);
    }
    if (kTiles && to.transposed) {
      if constexpr (kTiles) {
#pragma GCC unroll 32
        for (size_t i = 0; i < N; i += kLanes) StoreTile(d, v + i, to, i, c);
      }
    } else {
#pragma GCC unroll 32
      for (size_t i = 0; i < N; ++i) hn::StoreU(v[i], d, to.rows + i * to.stride + c);
    }
  } else {
    static_assert(kTiles, "long lengths are whole tiles");
    float* HWY_RESTRICT mem = scratch;
    float* HWY_RESTRICT tmp = scratch + N * kLanes;
    if (!kForward && !from.transposed && !to.transposed) {
      // The recursion reads its input before it writes: straight through.
      Dct1D<N>::Inverse(d, from.rows + c, from.stride, to.rows + c, to.stride, tmp);
      return;
    }
    for (size_t i = 0; i < N; i += kLanes) {
      V r[kLanes];
      LoadTile(d, from, i, c, r);
#pragma GCC unroll 32
      for (size_t k = 0; k < kLanes; ++k) hn::StoreU(r[k], d, mem + (i + k) * kLanes);
    }
    if (kForward) {
      Dct1D<N>::Forward(d, mem, tmp);
    } else {
      Dct1D<N>::Inverse(d, mem, kLanes, mem, kLanes, tmp);
    }
    for (size_t i = 0; i < N; i += kLanes) {
      V r[kLanes];
#pragma GCC unroll 32
      for (size_t k = 0; k < kLanes; ++k) {
        r[k] = hn::LoadU(d, mem + (i + k) * kLanes);
        if (kForward) r[k] = hn::Mul(r[k], scale);
      }
      StoreTile(d, r, to, i, c);
    }
  }
}

// The N-point transform of each of `columns` columns: groups of 8 lanes,
// then 4, then single columns. Groups whose lanes do not divide N cannot
// form the tiles of a transposed side and are skipped there.
template <size_t N, bool kForward>
static void TransformColumns(const PassBlock& from, const PassBlock& to, size_t columns,
                             float* HWY_RESTRICT scratch) {
  const bool transposing = from.transposed || to.transposed;
  size_t c = 0;
  const hn::CappedTag<float, 8> d8;
  if constexpr (kLanesOf<decltype(d8)> == 8) {
    if (!transposing || N % 8 == 0) {
      for (; c + 8 <= columns; c += 8) TransformGroup<N, kForward>(d8, from, to, c, scratch);
    }
  }
  const hn::CappedTag<float, 4> d4;
  if constexpr (kLanesOf<decltype(d4)> == 4) {
    if (!transposing || N % 4 == 0) {
      for (; c + 4 <= columns; c += 4) TransformGroup<N, kForward>(d4, from, to, c, scratch);
    }
  }
  const hn::CappedTag<float, 1> d1;
  for (; c < columns; ++c) TransformGroup<N, kForward>(d1, from, to, c, scratch);
}

template <bool kForward>
static void TransformColumns(size_t n, const PassBlock& from, const PassBlock& to, size_t columns,
                             float* scratch) {
  switch (n) {
    case 1: return TransformColumns<1, kForward>(from, to, columns, scratch);
    case 2: return TransformColumns<2, kForward>(from, to, columns, scratch);
    case 4: return TransformColumns<4, kForward>(from, to, columns, scratch);
    case 8: return TransformColumns<8, kForward>(from, to, columns, scratch);
    case 16: return TransformColumns<16, kForward>(from, to, columns, scratch);
    case 32: return TransformColumns<32, kForward>(from, to, columns, scratch);
    case 64: return TransformColumns<64, kForward>(from, to, columns, scratch);
    case 128: return TransformColumns<128, kForward>(from, to, columns, scratch);
    case 256: return TransformColumns<256, kForward>(from, to, columns, scratch);
    default: return;
  }
}

void ForwardDctColumns(size_t n, StridedBlock from, StridedBlock to, size_t columns,
                              float* scratch) {
  TransformColumns<true>(n, {from.rows, from.stride, false}, {to.rows, to.stride, false}, columns,
                         scratch);
}

void InverseDctColumns(size_t n, StridedBlock from, StridedBlock to, size_t columns,
                              float* scratch) {
  TransformColumns<false>(n, {from.rows, from.stride, false}, {to.rows, to.stride, false},
                          columns, scratch);
}

void TransposeBlock(StridedBlock from, StridedBlock to, size_t rows, size_t columns) {
  size_t r0 = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::Full128<float> d;
  for (; r0 + 4 <= rows; r0 += 4) {
    size_t c0 = 0;
    for (; c0 + 4 <= columns; c0 += 4) {
      hn::Vec<decltype(d)> r[4];
      for (size_t k = 0; k < 4; ++k) r[k] = hn::LoadU(d, from.rows + (r0 + k) * from.stride + c0);
      Transpose4x4Registers(d, r);
      for (size_t k = 0; k < 4; ++k) hn::StoreU(r[k], d, to.rows + (c0 + k) * to.stride + r0);
    }
    for (size_t r = r0; r < r0 + 4; ++r) {
      for (size_t c = c0; c < columns; ++c) to.rows[c * to.stride + r] = from.rows[r * from.stride + c];
    }
  }
#endif
  for (size_t r = r0; r < rows; ++r) {
    for (size_t c = 0; c < columns; ++c) to.rows[c * to.stride + r] = from.rows[r * from.stride + c];
  }
}

// The same 4x4-tile zips on 32-bit integers, for an 8 x 8 block.
void TransposeInt32Block8(const int32_t* from, int32_t* to) {
#if HWY_TARGET != HWY_SCALAR
  const hn::Full128<int32_t> d;
  for (size_t r0 = 0; r0 < 8; r0 += 4) {
    for (size_t c0 = 0; c0 < 8; c0 += 4) {
      hn::Vec<decltype(d)> r[4];
      for (size_t k = 0; k < 4; ++k) r[k] = hn::LoadU(d, from + 8 * (r0 + k) + c0);
      Transpose4x4Registers(d, r);
      for (size_t k = 0; k < 4; ++k) hn::StoreU(r[k], d, to + 8 * (c0 + k) + r0);
    }
  }
#else
  TransposeInt32Block8Scalar(from, to);
#endif
}

// An N x N block of N-lane vectors wholly in registers: a pass along the
// vectors, a transpose, a second pass. Forward from pixel rows to the
// coefficient layout (row u holds the vertical frequencies), and back.
template <size_t N, class D>
static HWY_INLINE void ForwardSquare(D d, StridedBlock pixels, float* coefficients) {
  hn::Vec<D> v[N];
  const float* table = dct_internal::kMultiplierTable.values;
  const auto scale = hn::Set(d, 1.0f / N);
#pragma GCC unroll 32
  for (size_t i = 0; i < N; ++i) v[i] = hn::LoadU(d, pixels.rows + i * pixels.stride);
  DctRegisters<N>::Forward(d, table, v);
#pragma GCC unroll 32
  for (size_t i = 0; i < N; ++i) v[i] = hn::Mul(v[i], scale);
  TransposeSquareRegisters(d, v);
  DctRegisters<N>::Forward(d, table, v);
#pragma GCC unroll 32
  for (size_t i = 0; i < N; ++i) hn::StoreU(hn::Mul(v[i], scale), d, coefficients + i * N);
}

template <size_t N, class D>
static HWY_INLINE void InverseSquare(D d, const float* coefficients, StridedBlock pixels) {
  hn::Vec<D> v[N];
  const float* table = dct_internal::kMultiplierTable.values;
#pragma GCC unroll 32
  for (size_t i = 0; i < N; ++i) v[i] = hn::LoadU(d, coefficients + i * N);
  DctRegisters<N>::Inverse(d, table, v);
  TransposeSquareRegisters(d, v);
  DctRegisters<N>::Inverse(d, table, v);
#pragma GCC unroll 32
  for (size_t i = 0; i < N; ++i) hn::StoreU(v[i], d, pixels.rows + i * pixels.stride);
}

// An 8 x 8 or 4 x 4 block whole in registers where vectors hold that many
// lanes; false (nothing done) for other sizes.
template <bool kForward>
HWY_INLINE bool TransformSquare(size_t n, StridedBlock pixels, float* coefficients) {
  const hn::CappedTag<float, 8> d8;
  const hn::CappedTag<float, 4> d4;
  if constexpr (kLanesOf<decltype(d8)> == 8) {
    if (n == 8) {
      if constexpr (kForward) {
        ForwardSquare<8>(d8, pixels, coefficients);
      } else {
        InverseSquare<8>(d8, coefficients, pixels);
      }
      return true;
    }
  }
  if constexpr (kLanesOf<decltype(d4)> == 4) {
    if (n == 4) {
      if constexpr (kForward) {
        ForwardSquare<4>(d4, pixels, coefficients);
      } else {
        InverseSquare<4>(d4, coefficients, pixels);
      }
      return true;
    }
  }
  return false;
}

// Vertical pass first, into the intermediate block as (x, v) (the pass's
// columns are the block's rows), then the horizontal pass into the layout:
// straight for a tall or square block, whose layout rows are the horizontal
// frequencies, transposed for a wide one.
void ForwardDct2D(size_t rows, size_t columns, StridedBlock pixels, float* coefficients,
                  float* scratch) {
  if (rows == columns && TransformSquare<true>(rows, pixels, coefficients)) return;
  float* block = scratch;
  float* pass_scratch = scratch + rows * columns;
  const bool wide = rows < columns;
  TransformColumns<true>(rows, {pixels.rows, pixels.stride, false}, {block, rows, true}, columns,
                         pass_scratch);
  TransformColumns<true>(columns, {block, rows, false},
                         {coefficients, wide ? columns : rows, wide}, rows, pass_scratch);
}

// The mirror image: the horizontal pass first, from the layout (read
// transposed for a wide block) into the intermediate block as (v, x), then
// the vertical pass into the pixels.
void InverseDct2D(size_t rows, size_t columns, float* coefficients, StridedBlock pixels,
                  float* scratch) {
  if (rows == columns && TransformSquare<false>(rows, pixels, coefficients)) return;
  float* block = scratch;
  float* pass_scratch = scratch + rows * columns;
  const bool wide = rows < columns;
  TransformColumns<false>(columns, {coefficients, wide ? columns : rows, wide},
                          {block, columns, true}, rows, pass_scratch);
  TransformColumns<false>(rows, {block, columns, false}, {pixels.rows, pixels.stride, false},
                          columns, pass_scratch);
}

#endif  // VOG_SIZELESS_VECTORS(HWY_TARGET)

}  // namespace
}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

const float* DctMultipliers(size_t n) { return dct_internal::Multipliers(n); }

HWY_EXPORT(ForwardDctColumns);
HWY_EXPORT(InverseDctColumns);
HWY_EXPORT(TransposeBlock);
HWY_EXPORT(TransposeInt32Block8);
HWY_EXPORT(ForwardDct2D);
HWY_EXPORT(InverseDct2D);

void ForwardDctColumns(size_t n, StridedBlock from, StridedBlock to, size_t columns,
                       float* scratch) {
  HWY_DYNAMIC_DISPATCH(ForwardDctColumns)(n, from, to, columns, scratch);
}
void InverseDctColumns(size_t n, StridedBlock from, StridedBlock to, size_t columns,
                       float* scratch) {
  HWY_DYNAMIC_DISPATCH(InverseDctColumns)(n, from, to, columns, scratch);
}
void TransposeBlock(StridedBlock from, StridedBlock to, size_t rows, size_t columns) {
  HWY_DYNAMIC_DISPATCH(TransposeBlock)(from, to, rows, columns);
}
void TransposeInt32Block8(const int32_t* from, int32_t* to) {
  HWY_DYNAMIC_DISPATCH(TransposeInt32Block8)(from, to);
}
void ForwardDct2D(size_t rows, size_t columns, StridedBlock pixels, float* coefficients,
                  float* scratch) {
  HWY_DYNAMIC_DISPATCH(ForwardDct2D)(rows, columns, pixels, coefficients, scratch);
}
void InverseDct2D(size_t rows, size_t columns, float* coefficients, StridedBlock pixels,
                  float* scratch) {
  HWY_DYNAMIC_DISPATCH(InverseDct2D)(rows, columns, coefficients, pixels, scratch);
}

// The scalar versions: one column at a time, plain recursion on arrays.
namespace {

void ForwardDct1DScalar(float* x, size_t n, float* tmp) {
  if (n == 1) return;
  if (n == 2) {
    const float a = x[0], b = x[1];
    x[0] = a + b;
    x[1] = a - b;
    return;
  }
  const size_t half = n / 2;
  const float* f = DctMultipliers(n);
  float* u = tmp;
  float* v = tmp + half;
  for (size_t i = 0; i < half; ++i) {
    u[i] = x[i] + x[n - 1 - i];
    v[i] = (x[i] - x[n - 1 - i]) * f[i];
  }
  ForwardDct1DScalar(u, half, tmp + n);
  ForwardDct1DScalar(v, half, tmp + n);
  v[0] = fmaf(kSqrt2, v[0], v[1]);
  for (size_t i = 1; i + 1 < half; ++i) v[i] += v[i + 1];
  for (size_t i = 0; i < half; ++i) {
    x[2 * i] = u[i];
    x[2 * i + 1] = v[i];
  }
}

void InverseDct1DScalar(float* y, size_t n, float* tmp) {
  if (n == 1) return;
  if (n == 2) {
    const float a = y[0], b = y[1];
    y[0] = a + b;
    y[1] = a - b;
    return;
  }
  const size_t half = n / 2;
  const float* f = DctMultipliers(n);
  float* even = tmp;
  float* odd = tmp + half;
  for (size_t i = 0; i < half; ++i) {
    even[i] = y[2 * i];
    odd[i] = y[2 * i + 1];
  }
  InverseDct1DScalar(even, half, tmp + n);
  for (size_t i = half - 1; i > 0; --i) odd[i] += odd[i - 1];
  odd[0] *= kSqrt2;
  InverseDct1DScalar(odd, half, tmp + n);
  for (size_t i = 0; i < half; ++i) {
    y[i] = fmaf(f[i], odd[i], even[i]);
    y[n - 1 - i] = fmaf(-f[i], odd[i], even[i]);
  }
}

}  // namespace

void ForwardDctColumnsScalar(size_t n, StridedBlock from, StridedBlock to, size_t columns,
                             float* scratch) {
  float* column = scratch;
  for (size_t c = 0; c < columns; ++c) {
    for (size_t i = 0; i < n; ++i) column[i] = from.rows[i * from.stride + c];
    ForwardDct1DScalar(column, n, scratch + n);
    for (size_t i = 0; i < n; ++i) to.rows[i * to.stride + c] = column[i] * (1.0f / n);
  }
}

void InverseDctColumnsScalar(size_t n, StridedBlock from, StridedBlock to, size_t columns,
                             float* scratch) {
  float* column = scratch;
  for (size_t c = 0; c < columns; ++c) {
    for (size_t i = 0; i < n; ++i) column[i] = from.rows[i * from.stride + c];
    InverseDct1DScalar(column, n, scratch + n);
    for (size_t i = 0; i < n; ++i) to.rows[i * to.stride + c] = column[i];
  }
}

void TransposeBlockScalar(StridedBlock from, StridedBlock to, size_t rows, size_t columns) {
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns; ++c) to.rows[c * to.stride + r] = from.rows[r * from.stride + c];
  }
}

void TransposeInt32Block8Scalar(const int32_t* from, int32_t* to) {
  for (size_t r = 0; r < 8; ++r) {
    for (size_t c = 0; c < 8; ++c) to[8 * c + r] = from[8 * r + c];
  }
}

void ForwardDct2DScalar(size_t rows, size_t columns, StridedBlock pixels, float* coefficients,
                        float* scratch) {
  // Transform along each column, then along each row, and lay the result
  // out with the longer side along the rows.
  float* block = scratch;  // rows x columns, stride columns
  float* line_scratch = scratch + rows * columns;
  ForwardDctColumnsScalar(rows, pixels, {columns, block}, columns, line_scratch);
  for (size_t r = 0; r < rows; ++r) {
    float* line = line_scratch;
    for (size_t c = 0; c < columns; ++c) line[c] = block[r * columns + c];
    ForwardDct1DScalar(line, columns, line_scratch + columns);
    for (size_t c = 0; c < columns; ++c) block[r * columns + c] = line[c] * (1.0f / columns);
  }
  // block(v, u): v vertical, u horizontal frequency.
  for (size_t v = 0; v < rows; ++v) {
    for (size_t u = 0; u < columns; ++u) {
      const size_t index = rows < columns ? v * columns + u : u * rows + v;
      coefficients[index] = block[v * columns + u];
    }
  }
}

void InverseDct2DScalar(size_t rows, size_t columns, float* coefficients, StridedBlock pixels,
                        float* scratch) {
  float* block = scratch;  // rows x columns, stride columns
  float* line_scratch = scratch + rows * columns;
  for (size_t v = 0; v < rows; ++v) {
    for (size_t u = 0; u < columns; ++u) {
      const size_t index = rows < columns ? v * columns + u : u * rows + v;
      block[v * columns + u] = coefficients[index];
    }
  }
  for (size_t r = 0; r < rows; ++r) {
    float* line = line_scratch;
    for (size_t c = 0; c < columns; ++c) line[c] = block[r * columns + c];
    InverseDct1DScalar(line, columns, line_scratch + columns);
    for (size_t c = 0; c < columns; ++c) block[r * columns + c] = line[c];
  }
  InverseDctColumnsScalar(rows, {columns, block}, pixels, columns, line_scratch);
}

}  // namespace vog
#endif  // HWY_ONCE
