// SPDX-License-Identifier: BSD-3-Clause
// Transfer curves and ink scaling of the colour transform, per SIMD target.
#include "cms/cms_run_step.h"

#include <math.h>
#include <string.h>

#include "core/colour_maths.h"

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h re-includes the file named here once for each extra target, so this
// path has to follow the file if it is moved or renamed.
#define HWY_TARGET_INCLUDE "cms/cms_run_step.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
// Highway's math functions need highway.h before them.
#include <hwy/contrib/math/math-inl.h>

// This file is compiled once per target; the constants only once.
#ifndef CMS_CMS_RUN_STEP_CONSTANTS_
#define CMS_CMS_RUN_STEP_CONSTANTS_
namespace vog {
namespace {

// SMPTE ST 2084 constants.
constexpr double kPqM1 = 2610.0 / 16384.0;
constexpr double kPqM2 = 2523.0 / 4096.0 * 128.0;
// Equals kPqC3 - kPqC2 + 1 (18.6875 - 18.8515625 + 1), which is what makes code value 1.0 decode
// to exactly 1.0.
constexpr double kPqC1 = 3424.0 / 4096.0;
constexpr double kPqC2 = 2413.0 / 4096.0 * 32.0;
constexpr double kPqC3 = 2392.0 / 4096.0 * 32.0;

// ITU-R BT.2100 HLG constants.
constexpr double kHlgA = 0.17883277;
constexpr double kHlgB = 0.28466892;
// Equals 0.5 - a * ln(4a), so that the square-root and logarithmic segments meet at code value
// 0.5; a, b and c can only be changed together.
constexpr double kHlgC = 0.5599107295;
// 1 / kHlgA, as used by the inverse OETF.
constexpr double kHlgInvA = 5.591816309728916;

}  // namespace
}  // namespace vog
#endif  // CMS_CMS_RUN_STEP_CONSTANTS_

// Functions up to HWY_AFTER_NAMESPACE are compiled with the current target's instruction set. The
// two macros must stay paired around the namespace.
HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// x^y for x > 0, 0 for x <= 0.
template <class D, class V>
HWY_INLINE V PowPositive(D d, V x, V y) {
  const V zero = hn::Zero(d);
  const auto positive = hn::Gt(x, zero);
  // Keep Log away from non-positive lanes; those lanes are replaced anyway.
  const V safe = hn::IfThenElse(positive, x, hn::Set(d, 1));
  // Computes x^y as exp(y * log x). Lanes that failed the test, NaN included, become 0 here,
  // whatever the exponent.
  return hn::IfThenElseZero(positive, hn::Exp(d, hn::Mul(y, hn::Log(d, safe))));
}

// Applies `op` (a function of the compute tag and a vector of non-negative
// magnitudes) to |x| of every float in `in`, restores the sign and writes
// `out`. PQ runs with double lanes: its exponent of about 79 would turn one
// float rounding of the base into a relative error of 5e-6.
template <class DC, class Op>
HWY_INLINE void MagnitudeLanes(DC dc, const float* in, float* out, size_t count, size_t* i,
                               const Op& op) {
  // Has as many float lanes as dc has compute lanes, so with double lanes each step loads only
  // half a float vector and promotes it.
  const hn::Rebind<float, DC> df;
  const size_t n = hn::Lanes(dc);
  // Stops at the last whole vector and leaves the first unprocessed index in *i, where a second
  // call with a narrower tag can resume.
  for (; *i + n <= count; *i += n) {
    const auto v = hn::LoadU(df, in + *i);
    const auto a = hn::Abs(v);
    hn::Vec<DC> magnitude;
    if constexpr (hwy::IsSame<hn::TFromD<DC>, float>()) {
      magnitude = op(dc, a);
    } else {
      magnitude = op(dc, hn::PromoteTo(dc, a));
    }
    hn::Vec<decltype(df)> r;
    if constexpr (hwy::IsSame<hn::TFromD<DC>, float>()) {
      r = magnitude;
    } else {
      r = hn::DemoteTo(df, magnitude);
    }
    // CopySignToAbs expects a clear sign bit in r, so every op must return a non-negative value.
    // Each block is loaded before it is stored, which lets `out` be `in`.
    hn::StoreU(hn::CopySignToAbs(r, v), df, out + *i);
  }
}

// T selects the precision the curve is computed in. With four lanes and a count of 10, the first
// call handles 8 values and the one-lane call the last 2, so nothing past `count` is touched.
template <typename T, class Op>
HWY_INLINE void MagnitudeLoop(const float* in, float* out, size_t count, const Op& op) {
  size_t i = 0;
  MagnitudeLanes(hn::ScalableTag<T>(), in, out, count, &i, op);
  // The tail, one lane at a time.
  MagnitudeLanes(hn::CappedTag<T, 1>(), in, out, count, &i, op);
}

struct PqEotfOp {
  double scale;
  template <class D, class V>
  HWY_INLINE V operator()(D d, V a) const {
    // Code values above 1 lie past the curve's pole region; clamp them.
    a = hn::Min(a, hn::Set(d, 1.0));
    const V e = PowPositive(d, a, hn::Set(d, 1.0 / kPqM2));
    // For small codes e is below c1 and the difference is negative; clamping it makes code 0
    // decode to 0.
    const V num = hn::Max(hn::Sub(e, hn::Set(d, kPqC1)), hn::Zero(d));
    // This is c2 - c3 * e. With a limited to 1, e is at most 1 and the denominator stays at or
    // above 0.1640625, so the division cannot hit zero or change sign.
    const V den = hn::NegMulAdd(hn::Set(d, kPqC3), e, hn::Set(d, kPqC2));
    const V y = PowPositive(d, hn::Div(num, den), hn::Set(d, 1.0 / kPqM1));
    return hn::Mul(y, hn::Set(d, scale));
  }
};

struct PqInverseEotfOp {
  double scale;
  template <class D, class V>
  HWY_INLINE V operator()(D d, V a) const {
    // Back to units of 10000 cd/m2: 10.0 at a scale of 0.1 is 1.0. There is no upper clamp, so
    // brighter values encode above 1.
    const V y = hn::Mul(a, hn::Set(d, scale));
    const V ym = PowPositive(d, y, hn::Set(d, kPqM1));
    const V num = hn::MulAdd(hn::Set(d, kPqC2), ym, hn::Set(d, kPqC1));
    // At y = 1 both num and den are 19.6875, giving code 1.0.
    const V den = hn::MulAdd(hn::Set(d, kPqC3), ym, hn::Set(d, 1.0));
    // 0 stays 0 (the formula would give c1^m2, about 7e-7).
    return hn::IfThenElseZero(hn::Gt(y, hn::Zero(d)),
                              PowPositive(d, hn::Div(num, den), hn::Set(d, kPqM2)));
  }
};

struct HlgInverseOetfOp {
  template <class D, class V>
  HWY_INLINE V operator()(D d, V a) const {
    using T = hn::TFromD<D>;
    const V low = hn::Mul(hn::Mul(a, a), hn::Set(d, T(1.0 / 3.0)));
    // Both segments are computed for every lane and the select below picks one. At a = 0.5 each
    // gives 1/12.
    const V high = hn::Mul(
        hn::Add(hn::Exp(d, hn::Mul(hn::Sub(a, hn::Set(d, T(kHlgC))), hn::Set(d, T(kHlgInvA)))),
                hn::Set(d, T(kHlgB))),
        hn::Set(d, T(1.0 / 12.0)));
    return hn::IfThenElse(hn::Le(a, hn::Set(d, T(0.5))), low, high);
  }
};

struct HlgOetfOp {
  template <class D, class V>
  HWY_INLINE V operator()(D d, V a) const {
    using T = hn::TFromD<D>;
    const V low = hn::Sqrt(hn::Mul(a, hn::Set(d, T(3))));
    const auto is_low = hn::Le(a, hn::Set(d, T(1.0 / 12.0)));
    // Keep Log's argument positive in the lanes that take the low branch.
    const V arg = hn::IfThenElse(is_low, hn::Set(d, T(1)),
                                 hn::MulSub(a, hn::Set(d, T(12)), hn::Set(d, T(kHlgB))));
    // For a = 1 the argument is 11.71533108 and the result is 1.0 to within rounding.
    const V high = hn::MulAdd(hn::Set(d, T(kHlgA)), hn::Log(d, arg), hn::Set(d, T(kHlgC)));
    return hn::IfThenElse(is_low, low, high);
  }
};

struct SrgbEotfOp {
  template <class D, class V>
  HWY_INLINE V operator()(D d, V a) const {
    using T = hn::TFromD<D>;
    const V low = hn::Mul(a, hn::Set(d, T(1.0 / 12.92)));
    const V base = hn::Mul(hn::Add(a, hn::Set(d, T(0.055))), hn::Set(d, T(1.0 / 1.055)));
    const V high = PowPositive(d, base, hn::Set(d, T(2.4)));
    // The threshold is on the encoded side: 0.04045 / 12.92 is about 0.0031308, the linear
    // threshold used by SrgbInverseEotfOp.
    return hn::IfThenElse(hn::Le(a, hn::Set(d, T(0.04045))), low, high);
  }
};

struct SrgbInverseEotfOp {
  template <class D, class V>
  HWY_INLINE V operator()(D d, V a) const {
    using T = hn::TFromD<D>;
    const V low = hn::Mul(a, hn::Set(d, T(12.92)));
    // At a = 0 this segment is -0.055, but the select takes the linear one there, so the result
    // stays non-negative as MagnitudeLanes needs.
    const V high = hn::MulSub(hn::Set(d, T(1.055)), PowPositive(d, a, hn::Set(d, T(1.0 / 2.4))),
                              hn::Set(d, T(0.055)));
    return hn::IfThenElse(hn::Le(a, hn::Set(d, T(0.0031308))), low, high);
  }
};

// Per-target functions are static: only the dispatch tables refer to them.
static void LineariseValues(int32_t step, const float* in, float* out, size_t count,
                            float pq_scale) {
  switch (step) {
    case CMS_STEP_PQ:
      MagnitudeLoop<double>(in, out, count, PqEotfOp{pq_scale});
      return;
    case CMS_STEP_HLG:
      MagnitudeLoop<float>(in, out, count, HlgInverseOetfOp{});
      return;
    case CMS_STEP_SRGB:
      MagnitudeLoop<float>(in, out, count, SrgbEotfOp{});
      return;
    default:
      // memmove allows overlapping ranges, and the count test keeps possibly null pointers of an
      // empty row away from it.
      if (in != out && count != 0) memmove(out, in, count * sizeof(float));
      return;
  }
}

static void EncodeValues(int32_t step, float* values, size_t count, float pq_scale) {
  switch (step) {
    case CMS_STEP_PQ:
      // `values` is both source and destination, which works because MagnitudeLanes loads each
      // block before storing it.
      MagnitudeLoop<double>(values, values, count, PqInverseEotfOp{pq_scale});
      return;
    case CMS_STEP_HLG:
      MagnitudeLoop<float>(values, values, count, HlgOetfOp{});
      return;
    case CMS_STEP_SRGB:
      MagnitudeLoop<float>(values, values, count, SrgbInverseEotfOp{});
      return;
    default:
      return;
  }
}

template <class D>
HWY_INLINE void ScaleInkLanes(D d, const float* in, float* out, size_t count, size_t* i) {
  const size_t n = hn::Lanes(d);
  const auto hundred = hn::Set(d, 100.0f);
  for (; *i + n <= count; *i += n) {
    // NegMulAdd gives 100 - 100 * x, so 0.25 becomes 75. The sign is not split off as for the
    // curves: -0.1 becomes 110.
    hn::StoreU(hn::NegMulAdd(hundred, hn::LoadU(d, in + *i), hundred), d, out + *i);
  }
}

static void ScaleInkValues(const float* in, float* out, size_t count) {
  size_t i = 0;
  ScaleInkLanes(hn::ScalableTag<float>(), in, out, count, &i);
  ScaleInkLanes(hn::CappedTag<float, 1>(), in, out, count, &i);
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

// Builds the table of per-target function pointers that HWY_DYNAMIC_DISPATCH indexes by the
// running CPU. It belongs under HWY_ONCE, after every target's version has been compiled.
HWY_EXPORT(LineariseValues);
HWY_EXPORT(EncodeValues);
HWY_EXPORT(ScaleInkValues);

void LineariseValues(int32_t step, const float* in, float* out, size_t count, float pq_scale) {
  HWY_DYNAMIC_DISPATCH(LineariseValues)(step, in, out, count, pq_scale);
}

void EncodeValues(int32_t step, float* values, size_t count, float pq_scale) {
  HWY_DYNAMIC_DISPATCH(EncodeValues)(step, values, count, pq_scale);
}

void ScaleInkValues(const float* in, float* out, size_t count) {
  HWY_DYNAMIC_DISPATCH(ScaleInkValues)(in, out, count);
}

namespace {

double SrgbEotfScalar(double x) { return x <= 0.04045 ? x / 12.92 : pow((x + 0.055) / 1.055, 2.4); }

double SrgbInverseEotfScalar(double y) {
  return y <= 0.0031308 ? 12.92 * y : 1.055 * pow(y, 1.0 / 2.4) - 0.055;
}

// -0.0f does not compare below zero, so it yields +0 here, whereas the vector kernels keep its
// sign bit; the two still compare equal.
float WithSignOf(double magnitude, float x) {
  return static_cast<float>(x < 0.0f ? -magnitude : magnitude);
}

}  // namespace

// Works on |x| and restores the sign at the end. For 0.25 the logarithmic segment applies: 12 *
// 0.25 - b is 2.71533, and the result is about 0.7385.
double HlgOetf(double x) {
  if (x == 0.0) return 0.0;
  const double a = fabs(x);
  const double r = a <= 1.0 / 12.0 ? sqrt(3.0 * a) : kHlgA * log(12.0 * a - kHlgB) + kHlgC;
  return x < 0.0 ? -r : r;
}

void LineariseValuesScalar(int32_t step, const float* in, float* out, size_t count,
                           float pq_scale) {
  for (size_t i = 0; i < count; ++i) {
    const float x = in[i];
    const double a = fabs(static_cast<double>(x));
    switch (step) {
      case CMS_STEP_PQ:
        out[i] = WithSignOf(PqEotf(a > 1.0 ? 1.0 : a) * pq_scale, x);
        break;
      case CMS_STEP_HLG:
        // Gets the signed x, unlike the other curves, which work on |x| and have the sign put back
        // by WithSignOf.
        out[i] = HlgInverseOetf(x);
        break;
      case CMS_STEP_SRGB:
        out[i] = WithSignOf(SrgbEotfScalar(a), x);
        break;
      default:
        out[i] = x;
        break;
    }
  }
}

void EncodeValuesScalar(int32_t step, float* values, size_t count, float pq_scale) {
  for (size_t i = 0; i < count; ++i) {
    const float y = values[i];
    const double a = fabs(static_cast<double>(y));
    switch (step) {
      case CMS_STEP_PQ:
        values[i] = WithSignOf(PqInverseEotf(a * pq_scale), y);
        break;
      case CMS_STEP_HLG:
        values[i] = static_cast<float>(HlgOetf(y));
        break;
      case CMS_STEP_SRGB:
        values[i] = WithSignOf(SrgbInverseEotfScalar(a), y);
        break;
      default:
        break;
    }
  }
}

void ScaleInkValuesScalar(const float* in, float* out, size_t count) {
  // The double literals make the arithmetic double, so the result is rounded to float only once,
  // at the cast.
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(100.0 - 100.0 * in[i]);
}

}  // namespace vog
#endif  // HWY_ONCE
