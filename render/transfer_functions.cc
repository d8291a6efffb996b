// SPDX-License-Identifier: BSD-3-Clause
// Transfer-function row kernels, one per SIMD target, with the plain-loop
// twins used as test oracles.
#include "render/transfer_functions.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "core/colour_maths.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h re-includes this path to compile the kernels for the further SIMD targets, so
// it has to name this very file. The part below under HWY_ONCE is compiled a single time.
#define HWY_TARGET_INCLUDE "render/transfer_functions.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "render/transfer_functions-inl.h"

// Up to HWY_AFTER_NAMESPACE, code is compiled with the instruction set of the current target. The
// kernels have to stay between the two.
HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
using tf::FloatTag;
using V = hn::Vec<FloatTag>;

// Applies `curve(d, v)` to every sample of the three rows: whole vectors of
// the target while they fit in `count`, then 4-lane vectors up to the
// multiple of 4 at or past it, as the 4-lane loop alone does. The curves
// compute each lane alike whatever the width. They build their vectors
// inside: SVE vectors are sizeless and cannot be captured by a closure.
template <class Curve>
HWY_INLINE void ForEachSample(float* r, float* g, float* b, size_t count, const Curve& curve) {
  const hn::ScalableTag<float> dw;
  const size_t lanes = hn::Lanes(dw);
  const FloatTag d;
  for (float* row : {r, g, b}) {
    size_t i = 0;
    // Skipped where the native vector is no wider than 4 lanes. With 8 lanes and a count of 29,
    // this loop covers samples 0 to 23 and stops because 24 + 8 exceeds 29.
    if (lanes > 4) {
      for (; i + lanes <= count; i += lanes) hn::StoreU(curve(dw, hn::LoadU(dw, row + i)), dw, row + i);
    }
    // Continues the example at 24 and 28, so it also reads and writes samples 29 to 31. Rows need
    // room up to the next multiple of 4, and what lies there is changed too.
    for (; i < count; i += hn::Lanes(d)) hn::StoreU(curve(d, hn::LoadU(d, row + i)), d, row + i);
  }
}

}  // namespace

// The curve is chosen once per call, outside the sample loops. Linear and unsupported kinds leave
// the rows untouched.
static void EncodeTransferRows(const TransferParams& p, float* r, float* g, float* b,
                               size_t count) {
  const FloatTag d;
  switch (p.kind) {
    case TransferKind::kSrgb:
      ForEachSample(r, g, b, count, [](auto dd, auto v) { return tf::EncodeSrgb(dd, v); });
      break;
    case TransferKind::kPq: {
      ForEachSample(r, g, b, count, [&p](auto dd, auto v) {
        return tf::EncodePq(dd, v, hn::Set(dd, p.pq_scale));
      });
      break;
    }
    case TransferKind::kHlg:
      // The system gamma mixes the three channels of a pixel, so the rows
      // go together.
      for (size_t i = 0; i < count; i += hn::Lanes(d)) {
        // All three channels are loaded before a store, since the gain applied to each depends on
        // the linear values of the whole pixel.
        V vr = hn::LoadU(d, r + i), vg = hn::LoadU(d, g + i), vb = hn::LoadU(d, b + i);
        // The system gamma works on linear light, so it has to come before the OETF.
        if (p.hlg_apply_ootf) tf::HlgOotf(d, p.luminances, p.hlg_exponent, &vr, &vg, &vb);
        hn::StoreU(tf::EncodeHlg(d, vr), d, r + i);
        hn::StoreU(tf::EncodeHlg(d, vg), d, g + i);
        hn::StoreU(tf::EncodeHlg(d, vb), d, b + i);
      }
      break;
    case TransferKind::kBt709:
      ForEachSample(r, g, b, count, [](auto dd, auto v) { return tf::EncodeBt709(dd, v); });
      break;
    case TransferKind::kGamma: {
      ForEachSample(r, g, b, count, [&p](auto dd, auto v) {
        return tf::GammaCurve(dd, v, hn::Set(dd, p.gamma));
      });
      break;
    }
    case TransferKind::kLinear:
    case TransferKind::kUnsupported:
      break;
  }
}

static void DecodeTransferRows(const TransferParams& p, float* r, float* g, float* b,
                               size_t count) {
  const FloatTag d;
  switch (p.kind) {
    case TransferKind::kSrgb:
      ForEachSample(r, g, b, count, [](auto dd, auto v) { return tf::DecodeSrgb(dd, v); });
      break;
    case TransferKind::kPq: {
      ForEachSample(r, g, b, count, [&p](auto dd, auto v) {
        return tf::DecodePq(dd, v, hn::Set(dd, p.pq_scale));
      });
      break;
    }
    case TransferKind::kHlg:
      // The inverse OETF runs in double precision, one sample at a time;
      // only the system gamma is vectorised.
      for (float* row : {r, g, b}) {
        // Stops exactly at count, unlike the vector loop below, which rounds up to a whole group.
        for (size_t i = 0; i < count; ++i) row[i] = HlgInverseOetf(row[i]);
      }
      // Leaves the switch with display gamma unapplied. Otherwise the gamma follows in a second
      // pass, because its luminance needs all three rows already linear.
      if (!p.hlg_apply_ootf) break;
      for (size_t i = 0; i < count; i += hn::Lanes(d)) {
        V vr = hn::LoadU(d, r + i), vg = hn::LoadU(d, g + i), vb = hn::LoadU(d, b + i);
        tf::HlgOotf(d, p.luminances, p.hlg_exponent, &vr, &vg, &vb);
        hn::StoreU(vr, d, r + i);
        hn::StoreU(vg, d, g + i);
        hn::StoreU(vb, d, b + i);
      }
      break;
    case TransferKind::kBt709:
      ForEachSample(r, g, b, count, [](auto dd, auto v) { return tf::DecodeBt709(dd, v); });
      break;
    case TransferKind::kGamma: {
      ForEachSample(r, g, b, count, [&p](auto dd, auto v) {
        return tf::GammaCurve(dd, v, hn::Set(dd, p.gamma));
      });
      break;
    }
    case TransferKind::kLinear:
    case TransferKind::kUnsupported:
      break;
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

// Builds the table of per-target function pointers from which the public functions below pick at
// run time, according to what the CPU supports.
HWY_EXPORT(EncodeTransferRows);
HWY_EXPORT(DecodeTransferRows);

void EncodeTransferRows(const TransferParams& params, float* r, float* g, float* b, size_t count) {
  HWY_DYNAMIC_DISPATCH(EncodeTransferRows)(params, r, g, b, count);
}

void DecodeTransferRows(const TransferParams& params, float* r, float* g, float* b, size_t count) {
  HWY_DYNAMIC_DISPATCH(DecodeTransferRows)(params, r, g, b, count);
}

namespace {

uint32_t BitsOf(float f) {
  uint32_t bits;
  memcpy(&bits, &f, sizeof(bits));
  return bits;
}

float FloatOf(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

// Horner's rule, one fused multiply-add per step.
float Poly4(float x, float c4, float c3, float c2, float c1, float c0) {
  // fmaf rounds once per step, as MulAdd does on targets with fused instructions. On targets
  // without them the vector result can differ in the last bits.
  return fmaf(fmaf(fmaf(fmaf(c4, x, c3), x, c2), x, c1), x, c0);
}

// |magnitude| with the sign of `sign`.
float WithSignOf(float magnitude, float sign) { return copysignf(magnitude, sign); }

// The float-to-int conversion of the vector code, which saturates.
int32_t SaturatingInt(float f) {
  // A plain cast of an out-of-range float is undefined in C++, so both ends are clamped first. The
  // bound is 2^31 because INT32_MAX itself has no exact float.
  if (f >= 2147483648.0f) return INT32_MAX;
  // The negated comparison catches NaN as well as values below −2^31; the sign bit then picks the
  // end.
  if (!(f >= -2147483648.0f)) return signbit(f) ? INT32_MIN : INT32_MAX;
  return static_cast<int32_t>(f);
}

float EncodeSrgbScalar(float v) {
  const float x = fabsf(v);
  if (x <= 0.0031308f) return WithSignOf(12.92f * x, v);
  const float s = sqrtf(x);
  const float p = Poly4(s, 0.735263f, 1.4742053f, 0.3903843f, 0.0052872547f, -0.00051351526f);
  const float q = Poly4(s, 0.024248678f, 0.9258482f, 1.340817f, 0.30366755f, 0.010045196f);
  return WithSignOf(p / q, v);
}

float DecodeSrgbScalar(float v) {
  const float x = fabsf(v);
  if (x <= 0.04045f) return WithSignOf(0.07739938f * x, v);
  const float p = Poly4(x, 0.8210153f, 0.7961565f, 0.16248204f, 0.010436376f, 0.00022002483f);
  const float q = Poly4(x, 0.006521209f, -0.055124983f, 0.49875283f, 1.0769765f, 0.2631847f);
  return WithSignOf(p / q, v);
}

float EncodeHlgScalar(float v) {
  const float x = fabsf(v);
  // The branches meet at 1/12: sqrt(3/12) is 0.5, and on the other side log2(1 − 0.28466892) is
  // about −0.4833, which gives −0.0599 + 0.5599 = 0.5.
  const float y = x <= 0.083333336f
                      ? sqrtf(3.0f * x)
                      : 0.12395743f * QuickLog2Scalar(12.0f * x - 0.28466892f) + 0.5599107f;
  return WithSignOf(y, v);
}

float EncodeBt709Scalar(float v) {
  // Tests v itself rather than its magnitude, which keeps negative samples away from the
  // logarithm. At the threshold 4.5 × 0.018 = 0.081, the point where DecodeBt709Scalar switches
  // branches.
  if (v <= 0.018f) return 4.5f * v;
  return 1.099f * QuickPowScalar(v, 0.45f) - 0.099f;
}

float DecodeBt709Scalar(float v) {
  if (v < 0.081f) return 0.22222222f * v;
  return QuickPowScalar(0.9099181f * v + 0.09008189f, 2.2222223f);
}

// NaN fails the comparison and so gives 0, as it does in the vector form.
float GammaCurveScalar(float v, float g) { return v > 1e-05f ? QuickPowScalar(v, g) : 0.0f; }

// The luminance is summed in the vector code's order, blue, green, red, so that rounding agrees,
// and is complete before a channel is scaled. With Y = 0.25 and an exponent of −0.5 the gain is 2.
void HlgOotfScalar(const TransferParams& p, float* r, float* g, float* b) {
  float y = p.luminances[2] * *b;
  y = fmaf(p.luminances[1], *g, y);
  y = fmaf(p.luminances[0], *r, y);
  float k = QuickPowScalar(y, p.hlg_exponent);
  // The vector minimum takes its second operand when the first is NaN.
  if (!(k < 1e9f)) k = 1e9f;
  *r *= k;
  *g *= k;
  *b *= k;
}

}  // namespace

// Splits x into 2^exponent times a mantissa near 1. For x = 1.5 the exponent is 1 and the mantissa
// 0.75, so m = −0.25 and the result is 1 + log2(0.75), about 0.585. Zero gives a finite value of
// about −127, not minus infinity.
float QuickLog2Scalar(float x) {
  const uint32_t bits = BitsOf(x);
  // 0x3F2AAAAB is the bit pattern of 2/3. Inputs below it wrap round and become negative once the
  // difference is read as signed.
  const uint32_t t = bits - 0x3F2AAAABu;
  // Arithmetic shift of the signed difference.
  const int32_t signed_t = static_cast<int32_t>(t);
  const float exponent = static_cast<float>(signed_t >> 23);
  const float m = FloatOf(bits - (t & 0xFF800000u)) - 1.0f;
  const float num = fmaf(fmaf(0.74245876f, m, 1.4287161f), m, -1.8503833e-06f);
  const float den = fmaf(fmaf(0.17409343f, m, 1.0096718f), m, 0.99032813f);
  return exponent + num / den;
}

// For y = 2.5, f is 2 and r is 0.5; scale becomes 4 and the fit gives about 1.4142, so the result
// is about 5.657. Floor rather than truncation keeps r in 0..1 for negative y too: −0.5 splits
// into −1 and 0.5.
float QuickExp2Scalar(float y) {
  const float f = floorf(y);
  const float r = y - f;
  // Shifting as unsigned keeps negative exponents well defined. The sum below is a normal power of
  // two for f from −126 to 127; −127 yields 0 and 128 yields infinity.
  const uint32_t exponent_bits = static_cast<uint32_t>(SaturatingInt(f)) << 23;
  const float scale = FloatOf(exponent_bits + 0x3F800000u);
  float num = r + 10.174907f;
  num = fmaf(num, r, 48.86878f);
  num = fmaf(num, r, 98.55066f);
  float den = fmaf(0.21024296f, r, -0.022232886f);
  den = fmaf(den, r, -19.4415f);
  den = fmaf(den, r, 98.55067f);
  return scale * num / den;
}

// Meant for positive x, as x^p = 2^(p·log2 x). Because the logarithm of zero is finite, a zero
// base with a negative p gives a large finite number, not infinity.
float QuickPowScalar(float x, float p) { return QuickExp2Scalar(QuickLog2Scalar(x) * p); }

float EncodePqScalar(float v, float scale) {
  const float x = fabsf(v);
  const float r = sqrtf(sqrtf(x * scale));
  float y;
  // The choice of fit looks at x before scaling, while both polynomials take the root of the
  // scaled value.
  if (x < 0.0001f) {
    y = Poly4(r, -286482.4f, 68898.62f, 135.2821f, 0.3881234f, 9.863406e-06f) /
        Poly4(r, -207254.6f, -43898.84f, 16084.77f, 1477.719f, 33.71868f);
  } else {
    y = Poly4(r, 48.38434f, 149.2516f, 55.22776f, -1.095778f, 0.01351392f) /
        Poly4(r, 25.90418f, 112.0607f, 92.6371f, 20.16708f, 1.012416f);
  }
  return WithSignOf(y, v);
}

float DecodePqScalar(float v, float scale) {
  const float x = fabsf(v);
  // The fit's variable is x² + x, so a code of 1 becomes z = 2, where p and q are nearly equal and
  // the result is about scale.
  const float z = fmaf(x, x, x);
  const float p = Poly4(z, 0.5500349f, 2.6455317f, 0.7386023f, -0.006235531f, 0.00026297566f);
  const float q = Poly4(z, 2.6771877f, -33.907887f, 174.36467f, -428.73682f, 421.3501f);
  return WithSignOf(p / q * scale, v);
}

void EncodeTransferRowsScalar(const TransferParams& p, float* r, float* g, float* b, size_t count) {
  float* rows[3] = {r, g, b};
  for (size_t i = 0; i < count; ++i) {
    // Runs once per pixel, ahead of the channel loop, while all three values are still linear.
    if (p.kind == TransferKind::kHlg && p.hlg_apply_ootf) HlgOotfScalar(p, r + i, g + i, b + i);
    for (float* row : rows) {
      float& v = row[i];
      switch (p.kind) {
        case TransferKind::kSrgb:
          v = EncodeSrgbScalar(v);
          break;
        case TransferKind::kPq:
          v = EncodePqScalar(v, p.pq_scale);
          break;
        case TransferKind::kHlg:
          v = EncodeHlgScalar(v);
          break;
        case TransferKind::kBt709:
          v = EncodeBt709Scalar(v);
          break;
        case TransferKind::kGamma:
          v = GammaCurveScalar(v, p.gamma);
          break;
        case TransferKind::kLinear:
        case TransferKind::kUnsupported:
          break;
      }
    }
  }
}

void DecodeTransferRowsScalar(const TransferParams& p, float* r, float* g, float* b, size_t count) {
  float* rows[3] = {r, g, b};
  for (size_t i = 0; i < count; ++i) {
    for (float* row : rows) {
      float& v = row[i];
      switch (p.kind) {
        case TransferKind::kSrgb:
          v = DecodeSrgbScalar(v);
          break;
        case TransferKind::kPq:
          v = DecodePqScalar(v, p.pq_scale);
          break;
        case TransferKind::kHlg:
          v = HlgInverseOetf(v);
          break;
        case TransferKind::kBt709:
          v = DecodeBt709Scalar(v);
          break;
        case TransferKind::kGamma:
          v = GammaCurveScalar(v, p.gamma);
          break;
        case TransferKind::kLinear:
        case TransferKind::kUnsupported:
          break;
      }
    }
    // Has to wait until the channel loop has made the whole pixel linear, the reverse of the
    // encoding order.
    if (p.kind == TransferKind::kHlg && p.hlg_apply_ootf) HlgOotfScalar(p, r + i, g + i, b + i);
  }
}

}  // namespace vog
#endif  // HWY_ONCE
