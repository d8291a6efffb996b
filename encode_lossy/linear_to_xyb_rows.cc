// SPDX-License-Identifier: BSD-3-Clause
// Forward XYB row kernels, one per SIMD target, their plain-loop twins and
// the image loops over the caller's runner.
#include "encode_lossy/linear_to_xyb_rows.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "core/opsin_constants.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "encode_lossy/linear_to_xyb_rows.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using FloatTag = hn::ScalableTag<float>;
using V = hn::Vec<FloatTag>;

// x^(1/3) + add, for x = 0 or x in [kMinCubeRootInput, kMaxCubeRootInput].
// The estimate of x^(−1/3) subtracts a third of the exponent bits from a
// magic constant (the multiplier is −2^23/3 modulo 2^32); it is within 21%
// below the root, and each Newton step r·(4 − x·r³)/3 turns a relative
// error e into about −2e², so four steps reach float precision.
HWY_INLINE V CubeRootAndAdd(V x, V add) {
  const FloatTag d;
  const hn::RebindToUnsigned<FloatTag> du;
  const auto exponent = hn::ShiftRight<23>(hn::BitCast(du, x));
  const auto estimate_bits =
      hn::Add(hn::Mul(exponent, hn::Set(du, 0xFFD55556u)), hn::Set(du, 0x54800000u));
  V r = hn::IfThenZeroElse(hn::Eq(x, hn::Zero(d)), hn::BitCast(d, estimate_bits));
  const V x3 = hn::Mul(x, hn::Set(d, 1.0f / 3));
  const V four_thirds = hn::Set(d, 4.0f / 3);
  for (int i = 0; i < 3; ++i) {
    const V r2 = hn::Mul(r, r);
    r = hn::NegMulAdd(x3, hn::Mul(r2, r2), hn::Mul(four_thirds, r));
  }
  const V r2 = hn::Mul(r, r);
  r = hn::MulAdd(hn::Set(d, 1.0f / 3), hn::NegMulAdd(x, hn::Mul(r2, r2), r), r);
  return hn::MulAdd(hn::Mul(r, r), x, add);
}

// The sign of v on P(|v|)/Q(|v|) above 0.04045, on |v|/12.92 below.
HWY_INLINE V SrgbToLinearApprox(V v) {
  const FloatTag d;
  V a = hn::Abs(v);
  // NaN fails the comparison and stays NaN.
  a = hn::IfThenElse(hn::Gt(a, hn::Set(d, kMaxSrgbEncodedInput)), hn::Set(d, kMaxSrgbEncodedInput),
                     a);
  V p = hn::MulAdd(hn::Set(d, 0.8210153f), a, hn::Set(d, 0.7961565f));
  p = hn::MulAdd(p, a, hn::Set(d, 0.16248204f));
  p = hn::MulAdd(p, a, hn::Set(d, 0.010436376f));
  p = hn::MulAdd(p, a, hn::Set(d, 0.00022002483f));
  V q = hn::MulAdd(hn::Set(d, 0.006521209f), a, hn::Set(d, -0.055124983f));
  q = hn::MulAdd(q, a, hn::Set(d, 0.49875283f));
  q = hn::MulAdd(q, a, hn::Set(d, 1.0769765f));
  q = hn::MulAdd(q, a, hn::Set(d, 0.2631847f));
  const V curve = hn::Div(p, q);
  const V linear = hn::Mul(a, hn::Set(d, 0.07739938f));
  return hn::CopySignToAbs(hn::IfThenElse(hn::Gt(a, hn::Set(d, 0.04045f)), curve, linear), v);
}

// One absorbance row: bias, then b, g and r by fused multiply-adds, then
// the clamp described at kMinCubeRootInput.
HWY_INLINE V Mix(const PremultipliedAbsorbance& p, size_t row, V r, V g, V b) {
  const FloatTag d;
  const float* m = p.values + 12 * row;
  V mixed = hn::MulAdd(hn::Set(d, m[8]), b, hn::Set(d, kOpsinAbsorbanceBias));
  mixed = hn::MulAdd(hn::Set(d, m[4]), g, mixed);
  mixed = hn::MulAdd(hn::Set(d, m[0]), r, mixed);
  // NaN fails the comparison and becomes 0.
  return hn::IfThenElseZero(hn::Ge(mixed, hn::Set(d, kMinCubeRootInput)),
                            hn::Min(mixed, hn::Set(d, kMaxCubeRootInput)));
}

HWY_INLINE void LinearToXybVector(const PremultipliedAbsorbance& p, V r, V g, V b, V* x, V* y,
                                  V* bo) {
  const FloatTag d;
  const V l = CubeRootAndAdd(Mix(p, 0, r, g, b), hn::Set(d, p.values[36]));
  const V m = CubeRootAndAdd(Mix(p, 1, r, g, b), hn::Set(d, p.values[40]));
  const V s = CubeRootAndAdd(Mix(p, 2, r, g, b), hn::Set(d, p.values[44]));
  const V half = hn::Set(d, 0.5f);
  *x = hn::Mul(hn::Sub(l, m), half);
  *y = hn::Mul(hn::Add(l, m), half);
  *bo = s;
}

// Runs `body` (loads from three rows at an offset, stores at the same
// offset) over whole vectors, then once over a local copy of the last
// partial vector, so that no row is touched past `count`.
template <size_t kRows, class Body>
HWY_INLINE void ForEachVector(float* const* rows, size_t count, const Body& body) {
  const FloatTag d;
  const size_t n = hn::Lanes(d);
  size_t x = 0;
  for (; x + n <= count; x += n) body(rows, x);
  if (x == count) return;
  HWY_ALIGN float tail[kRows][hn::MaxLanes(d)];
  float* tail_rows[kRows];
  for (size_t i = 0; i < kRows; ++i) {
    tail_rows[i] = tail[i];
    memset(tail[i], 0, sizeof(tail[i]));
    memcpy(tail[i], rows[i] + x, (count - x) * sizeof(float));
  }
  body(tail_rows, 0);
  for (size_t i = 0; i < kRows; ++i) memcpy(rows[i] + x, tail[i], (count - x) * sizeof(float));
}

static void LinearRgbToXybRow(const PremultipliedAbsorbance& p, float* HWY_RESTRICT r,
                              float* HWY_RESTRICT g, float* HWY_RESTRICT b, size_t count) {
  const FloatTag d;
  float* rows[3] = {r, g, b};
  ForEachVector<3>(rows, count, [&](float* const* row, size_t x) {
    V vx, vy, vb;
    LinearToXybVector(p, hn::LoadU(d, row[0] + x), hn::LoadU(d, row[1] + x),
                      hn::LoadU(d, row[2] + x), &vx, &vy, &vb);
    hn::StoreU(vx, d, row[0] + x);
    hn::StoreU(vy, d, row[1] + x);
    hn::StoreU(vb, d, row[2] + x);
  });
}

static void SrgbToXybRow(const PremultipliedAbsorbance& p, float* HWY_RESTRICT r,
                         float* HWY_RESTRICT g, float* HWY_RESTRICT b, size_t count) {
  const FloatTag d;
  float* rows[3] = {r, g, b};
  ForEachVector<3>(rows, count, [&](float* const* row, size_t x) {
    V vx, vy, vb;
    LinearToXybVector(p, SrgbToLinearApprox(hn::LoadU(d, row[0] + x)),
                      SrgbToLinearApprox(hn::LoadU(d, row[1] + x)),
                      SrgbToLinearApprox(hn::LoadU(d, row[2] + x)), &vx, &vy, &vb);
    hn::StoreU(vx, d, row[0] + x);
    hn::StoreU(vy, d, row[1] + x);
    hn::StoreU(vb, d, row[2] + x);
  });
}

static void SrgbToXybAndLinearRow(const PremultipliedAbsorbance& p, float* HWY_RESTRICT r,
                                  float* HWY_RESTRICT g, float* HWY_RESTRICT b,
                                  float* HWY_RESTRICT lr, float* HWY_RESTRICT lg,
                                  float* HWY_RESTRICT lb, size_t count) {
  const FloatTag d;
  float* rows[6] = {r, g, b, lr, lg, lb};
  ForEachVector<6>(rows, count, [&](float* const* row, size_t x) {
    const V linear_r = SrgbToLinearApprox(hn::LoadU(d, row[0] + x));
    const V linear_g = SrgbToLinearApprox(hn::LoadU(d, row[1] + x));
    const V linear_b = SrgbToLinearApprox(hn::LoadU(d, row[2] + x));
    hn::StoreU(linear_r, d, row[3] + x);
    hn::StoreU(linear_g, d, row[4] + x);
    hn::StoreU(linear_b, d, row[5] + x);
    V vx, vy, vb;
    LinearToXybVector(p, linear_r, linear_g, linear_b, &vx, &vy, &vb);
    hn::StoreU(vx, d, row[0] + x);
    hn::StoreU(vy, d, row[1] + x);
    hn::StoreU(vb, d, row[2] + x);
  });
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(LinearRgbToXybRow);
HWY_EXPORT(SrgbToXybRow);
HWY_EXPORT(SrgbToXybAndLinearRow);

void LinearRgbToXybRow(const PremultipliedAbsorbance& p, float* r, float* g, float* b,
                       size_t count) {
  HWY_DYNAMIC_DISPATCH(LinearRgbToXybRow)(p, r, g, b, count);
}
void SrgbToXybRow(const PremultipliedAbsorbance& p, float* r, float* g, float* b, size_t count) {
  HWY_DYNAMIC_DISPATCH(SrgbToXybRow)(p, r, g, b, count);
}
void SrgbToXybAndLinearRow(const PremultipliedAbsorbance& p, float* r, float* g, float* b,
                           float* lr, float* lg, float* lb, size_t count) {
  HWY_DYNAMIC_DISPATCH(SrgbToXybAndLinearRow)(p, r, g, b, lr, lg, lb, count);
}

void ComputePremultipliedAbsorbance(float intensity_target, PremultipliedAbsorbance* out) {
  const float scale = intensity_target / 255.0f;
  const float minus_cbrt_bias = -cbrtf(kOpsinAbsorbanceBias);
  for (size_t k = 0; k < 12; ++k) {
    const float value = k < 9 ? kOpsinAbsorbanceMatrix[k] * scale : minus_cbrt_bias;
    for (size_t lane = 0; lane < 4; ++lane) out->values[4 * k + lane] = value;
  }
}

float CubeRootAndAddScalar(float x, float add) {
  uint32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  // Unsigned, so the product wraps as the estimate needs.
  const uint32_t estimate_bits = (bits >> 23) * 0xFFD55556u + 0x54800000u;
  float r;
  memcpy(&r, &estimate_bits, sizeof(r));
  if (x == 0.0f) r = 0.0f;
  const float x3 = x * (1.0f / 3);
  for (int i = 0; i < 3; ++i) {
    const float r2 = r * r;
    r = fmaf(-x3, r2 * r2, (4.0f / 3) * r);
  }
  const float r2 = r * r;
  r = fmaf(1.0f / 3, fmaf(-x, r2 * r2, r), r);
  return fmaf(r * r, x, add);
}

float SrgbToLinearApproxScalar(float v) {
  float a = fabsf(v);
  if (a > kMaxSrgbEncodedInput) a = kMaxSrgbEncodedInput;
  float result;
  if (a > 0.04045f) {
    float p = fmaf(0.8210153f, a, 0.7961565f);
    p = fmaf(p, a, 0.16248204f);
    p = fmaf(p, a, 0.010436376f);
    p = fmaf(p, a, 0.00022002483f);
    float q = fmaf(0.006521209f, a, -0.055124983f);
    q = fmaf(q, a, 0.49875283f);
    q = fmaf(q, a, 1.0769765f);
    q = fmaf(q, a, 0.2631847f);
    result = p / q;
  } else {
    result = a * 0.07739938f;
  }
  return copysignf(result, v);
}

namespace {

float MixScalar(const PremultipliedAbsorbance& p, size_t row, float r, float g, float b) {
  const float* m = p.values + 12 * row;
  float mixed = fmaf(m[8], b, kOpsinAbsorbanceBias);
  mixed = fmaf(m[4], g, mixed);
  mixed = fmaf(m[0], r, mixed);
  return mixed >= kMinCubeRootInput ? std::min(mixed, kMaxCubeRootInput) : 0.0f;
}

void LinearToXybVectorScalar(const PremultipliedAbsorbance& p, float* r, float* g, float* b) {
  const float l = CubeRootAndAddScalar(MixScalar(p, 0, *r, *g, *b), p.values[36]);
  const float m = CubeRootAndAddScalar(MixScalar(p, 1, *r, *g, *b), p.values[40]);
  const float s = CubeRootAndAddScalar(MixScalar(p, 2, *r, *g, *b), p.values[44]);
  *r = (l - m) * 0.5f;
  *g = (l + m) * 0.5f;
  *b = s;
}

}  // namespace

void LinearRgbToXybRowScalar(const PremultipliedAbsorbance& p, float* r, float* g, float* b,
                             size_t count) {
  for (size_t i = 0; i < count; ++i) LinearToXybVectorScalar(p, &r[i], &g[i], &b[i]);
}

void SrgbToXybRowScalar(const PremultipliedAbsorbance& p, float* r, float* g, float* b,
                        size_t count) {
  for (size_t i = 0; i < count; ++i) {
    r[i] = SrgbToLinearApproxScalar(r[i]);
    g[i] = SrgbToLinearApproxScalar(g[i]);
    b[i] = SrgbToLinearApproxScalar(b[i]);
    LinearToXybVectorScalar(p, &r[i], &g[i], &b[i]);
  }
}

void SrgbToXybAndLinearRowScalar(const PremultipliedAbsorbance& p, float* r, float* g, float* b,
                                 float* lr, float* lg, float* lb, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    lr[i] = r[i] = SrgbToLinearApproxScalar(r[i]);
    lg[i] = g[i] = SrgbToLinearApproxScalar(g[i]);
    lb[i] = b[i] = SrgbToLinearApproxScalar(b[i]);
    LinearToXybVectorScalar(p, &r[i], &g[i], &b[i]);
  }
}

namespace {

Status CheckFloatImage(const ThreePlaneImage& image, uint32_t xsize, uint32_t ysize) {
  for (size_t c = 0; c < 3; ++c) {
    const ImagePlane& plane = image.Plane(c);
    if (plane.element_size() != 4 && plane.xsize() != 0) {
      return VOG_FAILURE("XYB conversion of a plane of %zu-byte samples", plane.element_size());
    }
    if (plane.xsize() != xsize || plane.ysize() != ysize) {
      return VOG_FAILURE("plane %zu is %ux%u, not %ux%u", c, plane.xsize(), plane.ysize(), xsize,
                         ysize);
    }
  }
  return STATUS_OK;
}

}  // namespace

Status LinearRgbToXybRows(const PremultipliedAbsorbance& p, const ParallelRunnerHandle& runner,
                          ThreePlaneImage* image) {
  const uint32_t xsize = image->xsize(), ysize = image->ysize();
  VOG_RETURN_IF_ERROR(CheckFloatImage(*image, xsize, ysize));
  return RunTasks(runner, ysize, [&](uint32_t y, size_t) -> Status {
    LinearRgbToXybRow(p, image->Row<float>(0, y), image->Row<float>(1, y), image->Row<float>(2, y),
                      xsize);
    return STATUS_OK;
  });
}

Status SrgbToXybRows(const PremultipliedAbsorbance& p, const ParallelRunnerHandle& runner,
                     ThreePlaneImage* image) {
  const uint32_t xsize = image->xsize(), ysize = image->ysize();
  VOG_RETURN_IF_ERROR(CheckFloatImage(*image, xsize, ysize));
  return RunTasks(runner, ysize, [&](uint32_t y, size_t) -> Status {
    SrgbToXybRow(p, image->Row<float>(0, y), image->Row<float>(1, y), image->Row<float>(2, y),
                 xsize);
    return STATUS_OK;
  });
}

Status SrgbToXybAndLinearRows(const PremultipliedAbsorbance& p, const ParallelRunnerHandle& runner,
                              ThreePlaneImage* image, ThreePlaneImage* linear) {
  const uint32_t xsize = image->xsize(), ysize = image->ysize();
  VOG_RETURN_IF_ERROR(CheckFloatImage(*image, xsize, ysize));
  VOG_RETURN_IF_ERROR(CheckFloatImage(*linear, xsize, ysize));
  if (linear == image) return VOG_FAILURE("linear output is the image itself");
  return RunTasks(runner, ysize, [&](uint32_t y, size_t) -> Status {
    SrgbToXybAndLinearRow(p, image->Row<float>(0, y), image->Row<float>(1, y),
                          image->Row<float>(2, y), linear->Row<float>(0, y),
                          linear->Row<float>(1, y), linear->Row<float>(2, y), xsize);
    return STATUS_OK;
  });
}

}  // namespace vog
#endif  // HWY_ONCE
