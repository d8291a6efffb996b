// Varblock dequantization, one kernel per SIMD target and storage width.
#include "decode/dequantize_block.h"

#include <math.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "decode/dequantize_block.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <class D, class V>
static HWY_INLINE V AdjustQuantBiasVector(D d, V x, float bias, float b3) {
  const auto small = hn::Lt(hn::Abs(x), hn::Set(d, 1.125f));
  // CopySign(bias, x) for +-1, and 0 where x is 0.
  const auto sign_bias = hn::CopySign(hn::Set(d, bias), x);
  const auto near_zero = hn::IfThenZeroElse(hn::Eq(x, hn::Zero(d)), sign_bias);
  const auto reduced = hn::NegMulAdd(hn::Set(d, b3), hn::ApproximateReciprocal(x), x);
  return hn::IfThenElse(small, near_zero, reduced);
}

template <typename T>
static void DequantizeBlockT(const BlockDequantization& params, const T* const quantized[3],
                             size_t size, float* out) {
  const hn::CappedTag<float, 8> d;
  const hn::Rebind<int32_t, decltype(d)> di;
  const hn::Rebind<T, decltype(d)> dt;
  const size_t lanes = hn::Lanes(d);
  for (size_t k = 0; k < size; k += lanes) {
    hn::Vec<decltype(d)> v[3];
    for (size_t c = 0; c < 3; ++c) {
      const auto q = hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(dt, quantized[c] + k)));
      const auto multiplier =
          hn::Mul(hn::LoadU(d, params.multipliers[c] + k), hn::Set(d, params.scale[c]));
      v[c] = hn::Mul(AdjustQuantBiasVector(d, q, params.biases[c], params.biases[3]), multiplier);
    }
    hn::StoreU(hn::MulAdd(hn::Set(d, params.x_factor), v[1], v[0]), d, out + k);
    hn::StoreU(v[1], d, out + size + k);
    hn::StoreU(hn::MulAdd(hn::Set(d, params.b_factor), v[1], v[2]), d, out + 2 * size + k);
  }
}

// int32 lanes need no promotion; Rebind of int32 to int32 is the identity,
// but PromoteTo between equal types does not exist.
template <>
void DequantizeBlockT<int32_t>(const BlockDequantization& params,
                               const int32_t* const quantized[3], size_t size, float* out) {
  const hn::CappedTag<float, 8> d;
  const hn::Rebind<int32_t, decltype(d)> di;
  const size_t lanes = hn::Lanes(d);
  for (size_t k = 0; k < size; k += lanes) {
    hn::Vec<decltype(d)> v[3];
    for (size_t c = 0; c < 3; ++c) {
      const auto q = hn::ConvertTo(d, hn::LoadU(di, quantized[c] + k));
      const auto multiplier =
          hn::Mul(hn::LoadU(d, params.multipliers[c] + k), hn::Set(d, params.scale[c]));
      v[c] = hn::Mul(AdjustQuantBiasVector(d, q, params.biases[c], params.biases[3]), multiplier);
    }
    hn::StoreU(hn::MulAdd(hn::Set(d, params.x_factor), v[1], v[0]), d, out + k);
    hn::StoreU(v[1], d, out + size + k);
    hn::StoreU(hn::MulAdd(hn::Set(d, params.b_factor), v[1], v[2]), d, out + 2 * size + k);
  }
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
    const auto multiplier = hn::Mul(hn::LoadU(d, multipliers + k), hn::Set(d, scale));
    hn::StoreU(hn::Mul(AdjustQuantBiasVector(d, q, bias, b3), multiplier), d, out + k);
  }
}

static void DequantizeBlock32(const BlockDequantization& params, const int32_t* const quantized[3],
                              size_t size, float* out) {
  DequantizeBlockT<int32_t>(params, quantized, size, out);
}
static void DequantizeBlock16(const BlockDequantization& params, const int16_t* const quantized[3],
                              size_t size, float* out) {
  DequantizeBlockT<int16_t>(params, quantized, size, out);
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(DequantizeBlock32);
HWY_EXPORT(DequantizeBlock16);
HWY_EXPORT(DequantizeChannel);

void DequantizeBlock(const BlockDequantization& params, const int32_t* const quantized[3],
                     size_t size, float* out) {
  HWY_DYNAMIC_DISPATCH(DequantizeBlock32)(params, quantized, size, out);
}
void DequantizeBlock(const BlockDequantization& params, const int16_t* const quantized[3],
                     size_t size, float* out) {
  HWY_DYNAMIC_DISPATCH(DequantizeBlock16)(params, quantized, size, out);
}

void DequantizeChannel(const int32_t* quantized, const float* multipliers, float scale,
                       float bias, float b3, size_t size, float* out) {
  HWY_DYNAMIC_DISPATCH(DequantizeChannel)(quantized, multipliers, scale, bias, b3, size, out);
}

float AdjustQuantBias(int32_t value, size_t channel, const float* biases) {
  if (value == 0) return 0.0f;
  if (value == 1) return biases[channel];
  if (value == -1) return -biases[channel];
  const float x = static_cast<float>(value);
  return fmaf(-biases[3], 1.0f / x, x);
}

namespace {

template <typename T>
void DequantizeBlockScalarT(const BlockDequantization& params, const T* const quantized[3],
                            size_t size, float* out) {
  for (size_t k = 0; k < size; ++k) {
    float v[3];
    for (size_t c = 0; c < 3; ++c) {
      v[c] = AdjustQuantBias(quantized[c][k], c, params.biases) *
             (params.multipliers[c][k] * params.scale[c]);
    }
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
