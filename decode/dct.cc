// DCT kernels: recursive one-dimensional transforms over groups of four
// columns, 4x4-tile transposes and the two-dimensional assembly, one set per
// SIMD target, with the scalar versions that tests hold them to.
#include "decode/dct.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "decode/dct.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "core/sizeless_vectors.h"
#include "decode/dct8_registers-inl.h"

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

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Vectors of a group live contiguously in scratch, vector i at mem + i * L.
// Each length is its own instance, so the recursion unrolls at compile time.
template <size_t N>
struct Dct1D {
  static constexpr size_t kHalf = N / 2;

  // In place on N vectors at `mem`; `tmp` holds 2 N more vectors.
  template <class D>
  static void Forward(D d, float* HWY_RESTRICT mem, float* HWY_RESTRICT tmp) {
    const size_t lanes = hn::Lanes(d);
    const float* multipliers = dct_internal::Multipliers(N);
    float* HWY_RESTRICT u = tmp;
    float* HWY_RESTRICT v = tmp + kHalf * lanes;
    for (size_t i = 0; i < kHalf; ++i) {
      const auto a = hn::LoadU(d, mem + i * lanes);
      const auto b = hn::LoadU(d, mem + (N - 1 - i) * lanes);
      hn::StoreU(hn::Add(a, b), d, u + i * lanes);
      hn::StoreU(hn::Mul(hn::Sub(a, b), hn::Set(d, multipliers[i])), d, v + i * lanes);
    }
    Dct1D<kHalf>::Forward(d, u, tmp + N * lanes);
    Dct1D<kHalf>::Forward(d, v, tmp + N * lanes);
    // v_0 := sqrt2 v_0 + v_1, then v_i += v_{i+1} in increasing order, each
    // reading the v_{i+1} not yet updated.
    auto current = hn::LoadU(d, v);
    auto next = hn::LoadU(d, v + lanes);
    hn::StoreU(hn::MulAdd(hn::Set(d, kSqrt2), current, next), d, mem + lanes);
    hn::StoreU(hn::LoadU(d, u), d, mem);
    for (size_t i = 1; i < kHalf; ++i) {
      current = next;
      hn::StoreU(hn::LoadU(d, u + i * lanes), d, mem + 2 * i * lanes);
      if (i + 1 < kHalf) {
        next = hn::LoadU(d, v + (i + 1) * lanes);
        hn::StoreU(hn::Add(current, next), d, mem + (2 * i + 1) * lanes);
      } else {
        hn::StoreU(current, d, mem + (2 * i + 1) * lanes);
      }
    }
  }

  // From N rows of `from` (stride in floats) into N rows of `to`; the two
  // may coincide because every input is copied before any output is
  // written. `tmp` holds 2 N vectors.
  template <class D>
  static void Inverse(D d, const float* from, size_t from_stride, float* to,
                                 size_t to_stride, float* HWY_RESTRICT tmp) {
    const size_t lanes = hn::Lanes(d);
    const float* multipliers = dct_internal::Multipliers(N);
    float* HWY_RESTRICT even = tmp;
    float* HWY_RESTRICT odd = tmp + kHalf * lanes;
    for (size_t i = 0; i < kHalf; ++i) {
      hn::StoreU(hn::LoadU(d, from + 2 * i * from_stride), d, even + i * lanes);
      hn::StoreU(hn::LoadU(d, from + (2 * i + 1) * from_stride), d, odd + i * lanes);
    }
    Dct1D<kHalf>::Inverse(d, even, lanes, even, lanes, tmp + N * lanes);
    // o_i += o_{i-1} in decreasing order, then o_0 *= sqrt2.
    for (size_t i = kHalf - 1; i > 0; --i) {
      const auto sum = hn::Add(hn::LoadU(d, odd + i * lanes), hn::LoadU(d, odd + (i - 1) * lanes));
      hn::StoreU(sum, d, odd + i * lanes);
    }
    hn::StoreU(hn::Mul(hn::LoadU(d, odd), hn::Set(d, kSqrt2)), d, odd);
    Dct1D<kHalf>::Inverse(d, odd, lanes, odd, lanes, tmp + N * lanes);
    for (size_t i = 0; i < kHalf; ++i) {
      const auto e = hn::LoadU(d, even + i * lanes);
      const auto o = hn::LoadU(d, odd + i * lanes);
      const auto f = hn::Set(d, multipliers[i]);
      hn::StoreU(hn::MulAdd(f, o, e), d, to + i * to_stride);
      hn::StoreU(hn::NegMulAdd(f, o, e), d, to + (N - 1 - i) * to_stride);
    }
  }
};

template <>
struct Dct1D<2> {
  template <class D>
  static void Forward(D d, float* HWY_RESTRICT mem, float* HWY_RESTRICT /*tmp*/) {
    const size_t lanes = hn::Lanes(d);
    const auto a = hn::LoadU(d, mem);
    const auto b = hn::LoadU(d, mem + lanes);
    hn::StoreU(hn::Add(a, b), d, mem);
    hn::StoreU(hn::Sub(a, b), d, mem + lanes);
  }
  template <class D>
  static void Inverse(D d, const float* from, size_t from_stride, float* to,
                                 size_t to_stride, float* HWY_RESTRICT /*tmp*/) {
    const auto a = hn::LoadU(d, from);
    const auto b = hn::LoadU(d, from + from_stride);
    hn::StoreU(hn::Add(a, b), d, to);
    hn::StoreU(hn::Sub(a, b), d, to + to_stride);
  }
};

template <>
struct Dct1D<1> {
  template <class D>
  static void Forward(D, float* HWY_RESTRICT, float* HWY_RESTRICT) {}
  template <class D>
  static void Inverse(D d, const float* from, size_t, float* to, size_t,
                                 float* HWY_RESTRICT) {
    hn::StoreU(hn::LoadU(d, from), d, to);
  }
};

template <size_t N, class D>
static HWY_INLINE void ForwardColumnGroup(D d, const StridedBlock& from, const StridedBlock& to,
                                          size_t column, float* HWY_RESTRICT scratch) {
  const size_t lanes = hn::Lanes(d);
  float* HWY_RESTRICT mem = scratch;
  for (size_t i = 0; i < N; ++i) {
    hn::StoreU(hn::LoadU(d, from.rows + i * from.stride + column), d, mem + i * lanes);
  }
  Dct1D<N>::Forward(d, mem, scratch + N * lanes);
  const auto scale = hn::Set(d, 1.0f / N);
  for (size_t i = 0; i < N; ++i) {
    hn::StoreU(hn::Mul(hn::LoadU(d, mem + i * lanes), scale), d, to.rows + i * to.stride + column);
  }
}

template <size_t N>
static void ForwardColumnsN(const StridedBlock& from, const StridedBlock& to, size_t columns,
                            float* HWY_RESTRICT scratch) {
  const hn::CappedTag<float, 4> d4;
  const hn::CappedTag<float, 1> d1;
  size_t c = 0;
  for (; c + hn::Lanes(d4) <= columns; c += hn::Lanes(d4)) {
    ForwardColumnGroup<N>(d4, from, to, c, scratch);
  }
  for (; c < columns; ++c) ForwardColumnGroup<N>(d1, from, to, c, scratch);
}

template <size_t N>
static void InverseColumnsN(const StridedBlock& from, const StridedBlock& to, size_t columns,
                            float* HWY_RESTRICT scratch) {
  const hn::CappedTag<float, 4> d4;
  const hn::CappedTag<float, 1> d1;
  size_t c = 0;
  for (; c + hn::Lanes(d4) <= columns; c += hn::Lanes(d4)) {
    Dct1D<N>::Inverse(d4, from.rows + c, from.stride, to.rows + c, to.stride, scratch);
  }
  for (; c < columns; ++c) {
    Dct1D<N>::Inverse(d1, from.rows + c, from.stride, to.rows + c, to.stride, scratch);
  }
}

static void ForwardDctColumns(size_t n, StridedBlock from, StridedBlock to, size_t columns,
                       float* scratch) {
  switch (n) {
    case 1: return ForwardColumnsN<1>(from, to, columns, scratch);
    case 2: return ForwardColumnsN<2>(from, to, columns, scratch);
    case 4: return ForwardColumnsN<4>(from, to, columns, scratch);
    case 8: return ForwardColumnsN<8>(from, to, columns, scratch);
    case 16: return ForwardColumnsN<16>(from, to, columns, scratch);
    case 32: return ForwardColumnsN<32>(from, to, columns, scratch);
    case 64: return ForwardColumnsN<64>(from, to, columns, scratch);
    case 128: return ForwardColumnsN<128>(from, to, columns, scratch);
    case 256: return ForwardColumnsN<256>(from, to, columns, scratch);
    default: return;
  }
}

static void InverseDctColumns(size_t n, StridedBlock from, StridedBlock to, size_t columns,
                       float* scratch) {
  switch (n) {
    case 1: return InverseColumnsN<1>(from, to, columns, scratch);
    case 2: return InverseColumnsN<2>(from, to, columns, scratch);
    case 4: return InverseColumnsN<4>(from, to, columns, scratch);
    case 8: return InverseColumnsN<8>(from, to, columns, scratch);
    case 16: return InverseColumnsN<16>(from, to, columns, scratch);
    case 32: return InverseColumnsN<32>(from, to, columns, scratch);
    case 64: return InverseColumnsN<64>(from, to, columns, scratch);
    case 128: return InverseColumnsN<128>(from, to, columns, scratch);
    case 256: return InverseColumnsN<256>(from, to, columns, scratch);
    default: return;
  }
}

static void TransposeBlock(StridedBlock from, StridedBlock to, size_t rows, size_t columns) {
  size_t r0 = 0;
#if HWY_TARGET != HWY_SCALAR
  // 4x4 tiles: two levels of lane zips per tile.
  const hn::Full128<float> d;
  for (; r0 + 4 <= rows; r0 += 4) {
    size_t c0 = 0;
    for (; c0 + 4 <= columns; c0 += 4) {
      const float* src = from.rows + r0 * from.stride + c0;
      const auto a = hn::LoadU(d, src);
      const auto b = hn::LoadU(d, src + from.stride);
      const auto c = hn::LoadU(d, src + 2 * from.stride);
      const auto e = hn::LoadU(d, src + 3 * from.stride);
      const auto ab_low = hn::InterleaveLower(d, a, b);
      const auto ce_low = hn::InterleaveLower(d, c, e);
      const auto ab_high = hn::InterleaveUpper(d, a, b);
      const auto ce_high = hn::InterleaveUpper(d, c, e);
      float* dst = to.rows + c0 * to.stride + r0;
      hn::StoreU(hn::ConcatLowerLower(d, ce_low, ab_low), d, dst);
      hn::StoreU(hn::ConcatUpperUpper(d, ce_low, ab_low), d, dst + to.stride);
      hn::StoreU(hn::ConcatLowerLower(d, ce_high, ab_high), d, dst + 2 * to.stride);
      hn::StoreU(hn::ConcatUpperUpper(d, ce_high, ab_high), d, dst + 3 * to.stride);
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
static void TransposeInt32Block8(const int32_t* from, int32_t* to) {
#if HWY_TARGET != HWY_SCALAR
  const hn::Full128<int32_t> d;
  for (size_t r0 = 0; r0 < 8; r0 += 4) {
    for (size_t c0 = 0; c0 < 8; c0 += 4) {
      const int32_t* src = from + 8 * r0 + c0;
      const auto a = hn::LoadU(d, src);
      const auto b = hn::LoadU(d, src + 8);
      const auto c = hn::LoadU(d, src + 16);
      const auto e = hn::LoadU(d, src + 24);
      const auto ab_low = hn::InterleaveLower(d, a, b);
      const auto ce_low = hn::InterleaveLower(d, c, e);
      const auto ab_high = hn::InterleaveUpper(d, a, b);
      const auto ce_high = hn::InterleaveUpper(d, c, e);
      int32_t* dst = to + 8 * c0 + r0;
      hn::StoreU(hn::ConcatLowerLower(d, ce_low, ab_low), d, dst);
      hn::StoreU(hn::ConcatUpperUpper(d, ce_low, ab_low), d, dst + 8);
      hn::StoreU(hn::ConcatLowerLower(d, ce_high, ab_high), d, dst + 16);
      hn::StoreU(hn::ConcatUpperUpper(d, ce_high, ab_high), d, dst + 24);
    }
  }
#else
  TransposeInt32Block8Scalar(from, to);
#endif
}

static void ForwardDct2D(size_t rows, size_t columns, StridedBlock pixels, float* coefficients,
                  float* scratch) {
  const StridedBlock block_wide = {columns, scratch};
  const StridedBlock block_tall = {rows, scratch};
  float* column_scratch = scratch + rows * columns;
  if (rows < columns) {
    HWY_NAMESPACE::ForwardDctColumns(rows, pixels, block_wide, columns, column_scratch);
    HWY_NAMESPACE::TransposeBlock(block_wide, {rows, coefficients}, rows, columns);
    HWY_NAMESPACE::ForwardDctColumns(columns, {rows, coefficients}, block_tall, rows, column_scratch);
    HWY_NAMESPACE::TransposeBlock(block_tall, {columns, coefficients}, columns, rows);
  } else {
    HWY_NAMESPACE::ForwardDctColumns(rows, pixels, {columns, coefficients}, columns, column_scratch);
    HWY_NAMESPACE::TransposeBlock({columns, coefficients}, block_tall, rows, columns);
    HWY_NAMESPACE::ForwardDctColumns(columns, block_tall, {rows, coefficients}, rows, column_scratch);
  }
}


static void InverseDct2D(size_t rows, size_t columns, float* coefficients, StridedBlock pixels,
                  float* scratch) {
  float* column_scratch = scratch + rows * columns;
#if HWY_TARGET != HWY_SCALAR && !VOG_SIZELESS_VECTORS(HWY_TARGET)
  // 8 x 8, the most common block, wholly in registers where vectors hold 8
  // lanes: columns, transpose, columns, as the general path below does.
  const hn::CappedTag<float, 8> d8;
  if (rows == 8 && columns == 8 && hn::Lanes(d8) == 8) {
    const float* m4 = dct_internal::Multipliers(4);
    const float* m8 = dct_internal::Multipliers(8);
    hn::Vec<decltype(d8)> v[8];
#pragma GCC unroll 8
    for (size_t i = 0; i < 8; ++i) v[i] = hn::LoadU(d8, coefficients + 8 * i);
    InverseDct8Registers(d8, m4, m8, v);
    Transpose8x8Registers(d8, v);
    InverseDct8Registers(d8, m4, m8, v);
#pragma GCC unroll 8
    for (size_t i = 0; i < 8; ++i) hn::StoreU(v[i], d8, pixels.rows + i * pixels.stride);
    return;
  }
#endif
  if (rows < columns) {
    HWY_NAMESPACE::TransposeBlock({columns, coefficients}, {rows, scratch}, rows, columns);
    HWY_NAMESPACE::InverseDctColumns(columns, {rows, scratch}, {rows, coefficients}, rows, column_scratch);
    HWY_NAMESPACE::TransposeBlock({rows, coefficients}, {columns, scratch}, columns, rows);
    HWY_NAMESPACE::InverseDctColumns(rows, {columns, scratch}, pixels, columns, column_scratch);
  } else {
    HWY_NAMESPACE::InverseDctColumns(columns, {rows, coefficients}, {rows, scratch}, rows, column_scratch);
    HWY_NAMESPACE::TransposeBlock({rows, scratch}, {columns, coefficients}, columns, rows);
    HWY_NAMESPACE::InverseDctColumns(rows, {columns, coefficients}, pixels, columns, column_scratch);
  }
}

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
