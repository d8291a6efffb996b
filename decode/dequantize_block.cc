// SPDX-License-Identifier: BSD-3-Clause
// Varblock dequantization, one kernel per SIMD target and storage width, and
// the dequantization of 8 x 8 varblocks fused with their inverse DCT.
#include "decode/dequantize_block.h"

#include <math.h>

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here once per enabled SIMD target, so this path must
// stay equal to the file's own. Each pass compiles the kernels below into a separate
// HWY_NAMESPACE.
#define HWY_TARGET_INCLUDE "decode/dequantize_block.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "core/always_inline.h"
#include "core/sizeless_vectors.h"
#include "decode/dct.h"
#include "decode/dct_registers-inl.h"

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Vector form of AdjustQuantBias for lanes that hold whole numbers. With bias 0.9 and b3 0.2, an
// input of -1 gives -0.9, 0 gives 0, and 4 gives about 4 - 0.2 / 4 = 3.95.
template <class D, class V>
static HWY_INLINE V AdjustQuantBiasVector(D d, V x, float bias, float b3) {
  // The inputs are converted integers, so 1.125 splits magnitudes 0 and 1 from 2 and up.
  const auto small = hn::Lt(hn::Abs(x), hn::Set(d, 1.125f));
  // CopySign(bias, x) for +-1, and 0 where x is 0.
  const auto sign_bias = hn::CopySign(hn::Set(d, bias), x);
  // Without this step a zero coefficient would come out as +bias, since CopySign sees +0 as
  // positive.
  const auto near_zero = hn::IfThenZeroElse(hn::Eq(x, hn::Zero(d)), sign_bias);
  // This is also evaluated in lanes where x is 0. Whatever the reciprocal yields there is dropped
  // by the final selection.
  const auto reduced = hn::NegMulAdd(hn::Set(d, b3), hn::ApproximateReciprocal(x), x);
  return hn::IfThenElse(small, near_zero, reduced);
}

// Stores the three dequantized channels of one vector of positions, X and B
// with their share of Y added. The channels come as three vectors rather than
// an array, which SVE's sizeless vectors cannot form.
template <class D, class V>
static HWY_INLINE void StoreWithChromaFromLuma(D d, const BlockDequantization& params, V x, V y,
                                               V b, size_t size, float* out) {
  // `out` is planar with `size` floats per channel: for size 64, position 8 goes to out[8],
  // out[72] and out[136]. The share added is of the dequantized Y, so with x_factor 0.5, Y = 2 and
  // X = 1 the stored X is 2.
  hn::StoreU(hn::MulAdd(hn::Set(d, params.x_factor), y, x), d, out);
  hn::StoreU(y, d, out + size);
  hn::StoreU(hn::MulAdd(hn::Set(d, params.b_factor), y, b), d, out + 2 * size);
}

// Kernel for coefficients stored narrower than int32, which are widened before the conversion to
// float. int32_t has its own specialization below.
template <typename T>
static void DequantizeBlockT(const BlockDequantization& params, const T* const quantized[3],
                             size_t size, float* out) {
  // The cap keeps a vector at 8 lanes or fewer. There is no tail loop, so `size` must be a
  // multiple of the lane count; 64 positions take 8 steps of 8 lanes or 16 steps of 4.
  const hn::CappedTag<float, 8> d;
  const hn::Rebind<int32_t, decltype(d)> di;
  const hn::Rebind<T, decltype(d)> dt;
  const size_t lanes = hn::Lanes(d);
  for (size_t k = 0; k < size; k += lanes) {
    auto dequantize = [&](size_t c) HWY_ATTR {
      const auto q = hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(dt, quantized[c] + k)));
      // Multiplier and scale are combined first and the adjusted value is applied afterwards.
      // Regrouping the products could change the rounding and break the bit-for-bit match with
      // DequantizeChannel.
      const auto multiplier =
          hn::Mul(hn::LoadU(d, params.multipliers[c] + k), hn::Set(d, params.scale[c]));
      return hn::Mul(AdjustQuantBiasVector(d, q, params.biases[c], params.biases[3]), multiplier);
    };
    StoreWithChromaFromLuma(d, params, dequantize(0), dequantize(1), dequantize(2), size,
                            out + k);
  }
}

// int32 lanes need no promotion; Rebind of int32 to int32 is the identity,
// but PromoteTo between equal types does not exist. kClear: each vector of
// values read is set to 0 once read.
// kClear also takes the vectors whose three channels are all 0, most of a
// large varblock's, without the arithmetic: those dequantize to +0 in
// every channel (0 times a positive multiplier, plus a share of +0 of Y),
// and are 0 already.
template <bool kClear, typename Q>
static HWY_INLINE void DequantizeBlock32T(const BlockDequantization& params, Q* const quantized[3],
                                          size_t size, float* out) {
  const hn::CappedTag<float, 8> d;
  const hn::Rebind<int32_t, decltype(d)> di;
  const size_t lanes = hn::Lanes(d);
  for (size_t k = 0; k < size; k += lanes) {
    if constexpr (kClear) {
      // A lane of the OR is 0 only if all three channels are 0 there, so a single nonzero value in
      // any channel sends the whole vector through the arithmetic.
      const auto any = hn::Or(hn::Or(hn::LoadU(di, quantized[0] + k), hn::LoadU(di, quantized[1] + k)),
                              hn::LoadU(di, quantized[2] + k));
      if (hn::AllTrue(di, hn::Eq(any, hn::Zero(di)))) {
        // The output is still written, because `out` may hold values from earlier use.
        for (size_t c = 0; c < 3; ++c) hn::StoreU(hn::Zero(d), d, out + c * size + k);
        continue;
      }
    }
    auto dequantize = [&](size_t c) HWY_ATTR {
      const auto q = hn::ConvertTo(d, hn::LoadU(di, quantized[c] + k));
      // `q` already holds the converted values, so the source can be overwritten here. With kClear
      // false, Q is deduced as const int32_t, and `if constexpr` is what keeps this store from
      // being compiled for it.
      if constexpr (kClear) hn::StoreU(hn::Zero(di), di, quantized[c] + k);
      const auto multiplier =
          hn::Mul(hn::LoadU(d, params.multipliers[c] + k), hn::Set(d, params.scale[c]));
      return hn::Mul(AdjustQuantBiasVector(d, q, params.biases[c], params.biases[3]), multiplier);
    };
    StoreWithChromaFromLuma(d, params, dequantize(0), dequantize(1), dequantize(2), size,
                            out + k);
  }
}

// This specialization has to come before DequantizeBlock32, whose call would otherwise instantiate
// the generic template first.
template <>
void DequantizeBlockT<int32_t>(const BlockDequantization& params,
                               const int32_t* const quantized[3], size_t size, float* out) {
  DequantizeBlock32T<false>(params, quantized, size, out);
}

// The Y lane of DequantizeBlockT<int32_t> on its own: the same operations
// in the same order, so the results agree bit for bit.
static void DequantizeChannel(const int32_t* quantized, const float* multipliers, float scale,
                              float bias, float b3, size_t size, float* out) {
  const hn::CappedTag<float, 8> d;
  const hn::Rebind<int32_t, decltype(d)> di;
  const size_t lanes = hn::Lanes(d);
  for (size_t k = 0; k < size; k += lanes) {
    const auto q = hn::ConvertTo(d, hn::LoadU(di, quantized + k));
    // Y receives no share of another channel, so the product is stored as it is, just as
    // StoreWithChromaFromLuma stores its `y`.
    const auto multiplier = hn::Mul(hn::LoadU(d, multipliers + k), hn::Set(d, scale));
    hn::StoreU(hn::Mul(AdjustQuantBiasVector(d, q, bias, b3), multiplier), d, out + k);
  }
}

// These wrappers give HWY_EXPORT a plain function name for each storage width and clearing mode.
static void DequantizeBlock32(const BlockDequantization& params, const int32_t* const quantized[3],
                              size_t size, float* out) {
  DequantizeBlockT<int32_t>(params, quantized, size, out);
}
static void DequantizeBlock16(const BlockDequantization& params, const int16_t* const quantized[3],
                              size_t size, float* out) {
  DequantizeBlockT<int16_t>(params, quantized, size, out);
}
static void DequantizeBlockAndClear(const BlockDequantization& params,
                                    int32_t* const quantized[3], size_t size, float* out) {
  DequantizeBlock32T<true>(params, quantized, size, out);
}

// DequantizeDct8ToPixels: on 8-lane vectors the block never leaves the
// registers; other targets (and those with sizeless vectors, which cannot
// hold the block in arrays) go through the two dispatched steps. kClear:
// the values read are set to 0 once read.
template <bool kClear, typename Q>
static HWY_INLINE void Dct8ToPixels(const BlockDequantization& params, Q* const quantized[3],
                                    const float dc[3], float* const pixels[3],
                                    const size_t strides[3]) {
  const hn::CappedTag<float, 8> d;
#if HWY_TARGET != HWY_SCALAR && !VOG_SIZELESS_VECTORS(HWY_TARGET)
  // A row of the block fills exactly one vector only with 8 lanes. Targets with shorter vectors
  // fall through to the stack buffer below.
  if (hn::Lanes(d) == 8) {
    using V = hn::Vec<decltype(d)>;
    const hn::Rebind<int32_t, decltype(d)> di;
    const float* table = DctMultipliers(4);
    // Row i of channel c, as DequantizeBlockT computes positions 8i..8i+7.
    auto dequantize = [&](size_t c, size_t i) HWY_ATTR VOG_ALWAYS_INLINE_LAMBDA {
      const auto q = hn::ConvertTo(d, hn::LoadU(di, quantized[c] + 8 * i));
      if constexpr (kClear) hn::StoreU(hn::Zero(di), di, quantized[c] + 8 * i);
      const auto multiplier =
          hn::Mul(hn::LoadU(d, params.multipliers[c] + 8 * i), hn::Set(d, params.scale[c]));
      return hn::Mul(AdjustQuantBiasVector(d, q, params.biases[c], params.biases[3]), multiplier);
    };
    // Selects lane 0 alone, which in row 0 is the DC position.
    const auto first = hn::FirstN(d, 1);
    auto to_pixels = [&](size_t c, V v[8]) HWY_ATTR VOG_ALWAYS_INLINE_LAMBDA {
      // The DC replaces whatever position 0 dequantized to. It goes in after the share of Y was
      // added, so dc[c] is used exactly as passed.
      v[0] = hn::IfThenElse(first, hn::Set(d, dc[c]), v[0]);
      DctRegisters<8>::Inverse(d, table, v);
      // The transpose swaps rows and lanes, so the same one-dimensional inverse can handle the
      // other dimension in the second pass.
      Transpose8x8Registers(d, v);
      DctRegisters<8>::Inverse(d, table, v);
#pragma GCC unroll 8
      for (size_t i = 0; i < 8; ++i) hn::StoreU(v[i], d, pixels[c] + i * strides[c]);
    };
    V luma[8];
#pragma GCC unroll 8
    // Y is dequantized even when pixels[1] is null, because X and B need their share of it.
    for (size_t i = 0; i < 8; ++i) luma[i] = dequantize(1, i);
    // The middle entry only lets the array be indexed by channel; the loop below visits channels 0
    // and 2.
    const float factors[3] = {params.x_factor, 0.0f, params.b_factor};
    // X and B go before Y because to_pixels transforms its argument in place. Running Y first
    // would leave pixels in `luma` instead of the coefficients the other two channels need.
    for (size_t c : {size_t{0}, size_t{2}}) {
      if (pixels[c] == nullptr) continue;
      V v[8];
#pragma GCC unroll 8
      for (size_t i = 0; i < 8; ++i) {
        v[i] = hn::MulAdd(hn::Set(d, factors[c]), luma[i], dequantize(c, i));
      }
      to_pixels(c, v);
    }
    if (pixels[1] != nullptr) to_pixels(1, luma);
    return;
  }
#endif
  (void)d;
  float block[3 * 64];
  float scratch[DctScratchFloats(8, 8)];
  if constexpr (kClear) {
    // The vog:: prefix selects the public dispatching function; an unqualified name would find the
    // kernel of this target's namespace.
    vog::DequantizeBlockAndClear(params, quantized, 64, block);
  } else {
    vog::DequantizeBlock(params, quantized, 64, block);
  }
  for (size_t c = 0; c < 3; ++c) {
    if (pixels[c] == nullptr) continue;
    // As in the register path, the DC is set after the share of Y was added and before the
    // transform. Channel c starts at 64 * c, so the DC of B goes to block[128].
    block[64 * c] = dc[c];
    vog::InverseDct2D(8, 8, block + 64 * c, StridedBlock{strides[c], pixels[c]}, scratch);
  }
}

static void DequantizeDct8ToPixels(const BlockDequantization& params,
                                   const int32_t* const quantized[3], const float dc[3],
                                   float* const pixels[3], const size_t strides[3]) {
  Dct8ToPixels<false>(params, quantized, dc, pixels, strides);
}
static void DequantizeDct8ToPixelsAndClear(const BlockDequantization& params,
                                           int32_t* const quantized[3], const float dc[3],
                                           float* const pixels[3], const size_t strides[3]) {
  Dct8ToPixels<true>(params, quantized, dc, pixels, strides);
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

// The dispatch tables sit under HWY_ONCE so that they are defined in one pass only. Each exported
// name must exist with the same signature in every target's namespace.
HWY_EXPORT(DequantizeBlock32);
HWY_EXPORT(DequantizeBlock16);
HWY_EXPORT(DequantizeChannel);
HWY_EXPORT(DequantizeDct8ToPixels);
HWY_EXPORT(DequantizeBlockAndClear);
HWY_EXPORT(DequantizeDct8ToPixelsAndClear);

// The public functions from here on share most of their names with the kernels.
// HWY_DYNAMIC_DISPATCH picks the version for the CPU at run time.
void DequantizeDct8ToPixels(const BlockDequantization& params, const int32_t* const quantized[3],
                            const float dc[3], float* const pixels[3], const size_t strides[3]) {
  HWY_DYNAMIC_DISPATCH(DequantizeDct8ToPixels)(params, quantized, dc, pixels, strides);
}

void DequantizeDct8ToPixelsAndClear(const BlockDequantization& params,
                                    int32_t* const quantized[3], const float dc[3],
                                    float* const pixels[3], const size_t strides[3]) {
  HWY_DYNAMIC_DISPATCH(DequantizeDct8ToPixelsAndClear)(params, quantized, dc, pixels, strides);
}

void DequantizeBlock(const BlockDequantization& params, const int32_t* const quantized[3],
                     size_t size, float* out) {
  HWY_DYNAMIC_DISPATCH(DequantizeBlock32)(params, quantized, size, out);
}
void DequantizeBlockAndClear(const BlockDequantization& params, int32_t* const quantized[3],
                             size_t size, float* out) {
  HWY_DYNAMIC_DISPATCH(DequantizeBlockAndClear)(params, quantized, size, out);
}
void DequantizeBlock(const BlockDequantization& params, const int16_t* const quantized[3],
                     size_t size, float* out) {
  HWY_DYNAMIC_DISPATCH(DequantizeBlock16)(params, quantized, size, out);
}

void DequantizeChannel(const int32_t* quantized, const float* multipliers, float scale,
                       float bias, float b3, size_t size, float* out) {
  HWY_DYNAMIC_DISPATCH(DequantizeChannel)(quantized, multipliers, scale, bias, b3, size, out);
}

// `biases` holds four entries: one per channel for magnitude 1, then the numerator for larger
// values. With biases[3] = 0.3, a value of 3 becomes 3 - 0.3 / 3 = 2.9.
float AdjustQuantBias(int32_t value, size_t channel, const float* biases) {
  // Returning early for 0 also keeps the division below from seeing a zero.
  if (value == 0) return 0.0f;
  if (value == 1) return biases[channel];
  if (value == -1) return -biases[channel];
  const float x = static_cast<float>(value);
  // This divides exactly where the kernels use ApproximateReciprocal, so results for magnitudes of
  // 2 and up can differ slightly from theirs.
  return fmaf(-biases[3], 1.0f / x, x);
}

namespace {

// Works one position at a time, so unlike the vector kernels it accepts any `size`.
template <typename T>
void DequantizeBlockScalarT(const BlockDequantization& params, const T* const quantized[3],
                            size_t size, float* out) {
  for (size_t k = 0; k < size; ++k) {
    float v[3];
    for (size_t c = 0; c < 3; ++c) {
      // The grouping follows the kernels: multiplier times scale first, then the adjusted value.
      v[c] = AdjustQuantBias(quantized[c][k], c, params.biases) *
             (params.multipliers[c][k] * params.scale[c]);
    }
    // All three channels of the position are ready by now, as X and B both need the finished v[1].
    out[k] = fmaf(params.x_factor, v[1], v[0]);
    out[size + k] = v[1];
    out[2 * size + k] = fmaf(params.b_factor, v[1], v[2]);
  }
}

}  // namespace

void DequantizeBlockScalar(const BlockDequantization& params, const int32_t* const quantized[3],
                           size_t size, float* out) {
  DequantizeBlockScalarT(params, quantized, size, out);
}
void DequantizeBlockScalar(const BlockDequantization& params, const int16_t* const quantized[3],
                           size_t size, float* out) {
  DequantizeBlockScalarT(params, quantized, size, out);
}

}  // namespace vog
#endif  // HWY_ONCE
