// SPDX-License-Identifier: BSD-3-Clause
// Squared-difference terms of the perceptual metric: per-target row
// kernels, their plain twins and the plane drivers.
#include "encode_lossy/metric_l2_terms.h"

#include <math.h>

#undef HWY_TARGET_INCLUDE
// Computes weighted squared differences of two float planes, added to an output plane or stored in
// it, with an extra penalty in the asymmetric form. A plane driver returns early on zero weight,
// compares the sizes, then hands row ranges to RunMetricRows, whose callback enters the kernel
// chosen for the running CPU. The part between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is
// compiled for each Highway target, the rest under HWY_ONCE a single time. The kernels check no
// sizes, so direct callers must pass matching planes and valid row ranges.
#define HWY_TARGET_INCLUDE "encode_lossy/metric_l2_terms.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Calls at(tag, x) over [0, width): full vectors, then single lanes.
template <typename AtFn>
HWY_INLINE void ForL2Columns(size_t width, AtFn at) {
  // The same generic lambda is instantiated for both tags, so the tail runs the vector code with
  // one lane and nothing past width is read or written. With 8 lanes and width 19, vectors start
  // at 0 and 8 and single lanes take 16, 17 and 18.
  const hn::ScalableTag<float> d;
  const hn::CappedTag<float, 1> d1;
  size_t x = 0;
  for (; x + hn::Lanes(d) <= width; x += hn::Lanes(d)) at(d, x);
  for (; x < width; ++x) at(d1, x);
}

static void L2DiffRow(const float* rr, const float* qr, size_t width, float w, float* out) {
  ForL2Columns(width, [&](auto d, size_t x) {
    const auto diff = hn::Sub(hn::LoadU(d, rr + x), hn::LoadU(d, qr + x));
    // The product is grouped as (w·diff)·diff, as in the plain twin. MulAdd is fused on targets
    // that have the instruction, so the last bits may differ between targets. With r = 3, q = 1, w
    // = 0.5 and 1 already in out, the result is 3.
    hn::StoreU(hn::MulAdd(hn::Mul(hn::Set(d, w), diff), diff, hn::LoadU(d, out + x)), d, out + x);
  });
}

static void L2DiffRows(const ImagePlane& r, const ImagePlane& q, float w, size_t y_begin,
                       size_t y_end, ImagePlane* o) {
  for (size_t y = y_begin; y < y_end; ++y) {
    L2DiffRow(r.Row<float>(y), q.Row<float>(y), r.xsize(), w, o->Row<float>(y));
  }
}

// Stores the term without loading out first, so the output may hold anything beforehand, unlike in
// L2DiffRow.
static void SetL2DiffRow(const float* rr, const float* qr, size_t width, float w, float* out) {
  ForL2Columns(width, [&](auto d, size_t x) {
    const auto diff = hn::Sub(hn::LoadU(d, rr + x), hn::LoadU(d, qr + x));
    hn::StoreU(hn::Mul(hn::Mul(hn::Set(d, w), diff), diff), d, out + x);
  });
}

static void SetL2DiffRows(const ImagePlane& r, const ImagePlane& q, float w, size_t y_begin,
                          size_t y_end, ImagePlane* o) {
  for (size_t y = y_begin; y < y_end; ++y) {
    SetL2DiffRow(r.Row<float>(y), q.Row<float>(y), r.xsize(), w, o->Row<float>(y));
  }
}

static void L2DiffAsymmetricRow(const float* rr, const float* qr, size_t width, float w1,
                                float w2, float* out) {
  const float vw1 = 0.8f * w1, vw2 = 0.8f * w2;
  ForL2Columns(width, [&](auto d, size_t x) {
    const auto rv = hn::LoadU(d, rr + x);
    const auto qv = hn::LoadU(d, qr + x);
    const auto diff = hn::Sub(rv, qv);
    const auto abs_r = hn::Abs(rv);
    // Between 0.4·|r| and |r|, on r's side, q costs nothing extra. For r = 10, small is 4 and big
    // is 10: q = 2 gives t = 2, q = 7 gives 0, q = 13 gives 3 and q = -1 gives 5.
    const auto small = hn::Mul(hn::Set(d, 0.4f), abs_r);
    const auto big = abs_r;
    const auto zero = hn::Zero(d);
    // Lanes can differ in the sign of r, so both cases are computed for the whole vector and a
    // mask on rv picks one afterwards. This is the mirror for negative r: with r = -10, q = -2
    // gives 2 and q = -13 gives 3.
    const auto below =
        hn::IfThenElse(hn::Gt(qv, hn::Neg(small)), hn::Add(qv, small),
                       hn::IfThenElse(hn::Lt(qv, hn::Neg(big)), hn::Sub(hn::Neg(qv), big), zero));
    const auto above = hn::IfThenElse(hn::Lt(qv, small), hn::Sub(small, qv),
                                      hn::IfThenElse(hn::Gt(qv, big), hn::Sub(qv, big), zero));
    const auto t = hn::IfThenElse(hn::Lt(rv, zero), below, above);
    // For r = 10, q = 13 and both weights 1 the term is about 0.8·9 + 0.8·9 = 14.4; with q = 7, t
    // is 0 and about 7.2 remains.
    const auto term = hn::Add(hn::Mul(hn::Mul(hn::Set(d, vw1), diff), diff),
                              hn::Mul(hn::Mul(hn::Set(d, vw2), t), t));
    hn::StoreU(hn::Add(hn::LoadU(d, out + x), term), d, out + x);
  });
}

static void L2DiffAsymmetricRows(const ImagePlane& r, const ImagePlane& q, float w1, float w2,
                                 size_t y_begin, size_t y_end, ImagePlane* o) {
  for (size_t y = y_begin; y < y_end; ++y) {
    L2DiffAsymmetricRow(r.Row<float>(y), q.Row<float>(y), r.xsize(), w1, w2, o->Row<float>(y));
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(L2DiffRows);
HWY_EXPORT(SetL2DiffRows);
HWY_EXPORT(L2DiffAsymmetricRows);
HWY_EXPORT(L2DiffRow);
HWY_EXPORT(SetL2DiffRow);
HWY_EXPORT(L2DiffAsymmetricRow);

namespace {

// The kernels take the width from r and the drivers the height, so a smaller q or o would be
// accessed out of bounds without this test.
Status CheckSizes(const ImagePlane& r, const ImagePlane& q, const ImagePlane& o) {
  if (q.xsize() != r.xsize() || q.ysize() != r.ysize() || o.xsize() != r.xsize() ||
      o.ysize() != r.ysize()) {
    return VOG_FAILURE("squared difference of planes of different sizes");
  }
  return STATUS_OK;
}

constexpr size_t kRowsPerTask = 4;

}  // namespace

void L2DiffRow(const float* r, const float* q, size_t width, float w, float* o) {
  HWY_DYNAMIC_DISPATCH(L2DiffRow)(r, q, width, w, o);
}

void SetL2DiffRow(const float* r, const float* q, size_t width, float w, float* o) {
  HWY_DYNAMIC_DISPATCH(SetL2DiffRow)(r, q, width, w, o);
}

void L2DiffAsymmetricRow(const float* r, const float* q, size_t width, float w1, float w2,
                         float* o) {
  HWY_DYNAMIC_DISPATCH(L2DiffAsymmetricRow)(r, q, width, w1, w2, o);
}

// Dispatches once for the range; the target's own row kernel is then called directly, without an
// indirect call per row.
void L2DiffRows(const ImagePlane& r, const ImagePlane& q, float w, size_t y_begin, size_t y_end,
                ImagePlane* o) {
  HWY_DYNAMIC_DISPATCH(L2DiffRows)(r, q, w, y_begin, y_end, o);
}

void SetL2DiffRows(const ImagePlane& r, const ImagePlane& q, float w, size_t y_begin, size_t y_end,
                   ImagePlane* o) {
  HWY_DYNAMIC_DISPATCH(SetL2DiffRows)(r, q, w, y_begin, y_end, o);
}

void L2DiffAsymmetricRows(const ImagePlane& r, const ImagePlane& q, float w1, float w2,
                          size_t y_begin, size_t y_end, ImagePlane* o) {
  HWY_DYNAMIC_DISPATCH(L2DiffAsymmetricRows)(r, q, w1, w2, y_begin, y_end, o);
}

void L2DiffRowsScalar(const ImagePlane& r, const ImagePlane& q, float w, size_t y_begin,
                      size_t y_end, ImagePlane* o) {
  for (size_t y = y_begin; y < y_end; ++y) {
    for (size_t x = 0; x < r.xsize(); ++x) {
      const float diff = r.Row<float>(y)[x] - q.Row<float>(y)[x];
      o->Row<float>(y)[x] += w * diff * diff;
    }
  }
}

void SetL2DiffRowsScalar(const ImagePlane& r, const ImagePlane& q, float w, size_t y_begin,
                         size_t y_end, ImagePlane* o) {
  for (size_t y = y_begin; y < y_end; ++y) {
    for (size_t x = 0; x < r.xsize(); ++x) {
      const float diff = r.Row<float>(y)[x] - q.Row<float>(y)[x];
      o->Row<float>(y)[x] = w * diff * diff;
    }
  }
}

void L2DiffAsymmetricRowsScalar(const ImagePlane& r, const ImagePlane& q, float w1, float w2,
                                size_t y_begin, size_t y_end, ImagePlane* o) {
  const float vw1 = 0.8f * w1, vw2 = 0.8f * w2;
  for (size_t y = y_begin; y < y_end; ++y) {
    for (size_t x = 0; x < r.xsize(); ++x) {
      const float rv = r.Row<float>(y)[x], qv = q.Row<float>(y)[x];
      const float small = 0.4f * fabsf(rv), big = fabsf(rv);
      // Stays 0 when q lies between the two limits, where neither inner branch is taken. A zero r
      // makes both limits 0, so t becomes |q|.
      float t = 0.0f;
      if (rv < 0) {
        if (qv > -small) {
          t = qv + small;
        } else if (qv < -big) {
          t = -qv - big;
        }
      } else {
        if (qv < small) {
          t = small - qv;
        } else if (qv > big) {
          t = qv - big;
        }
      }
      const float diff = rv - qv;
      o->Row<float>(y)[x] += vw1 * diff * diff + vw2 * t * t;
    }
  }
}

Status L2Diff(const MetricContext& context, const ImagePlane& r, const ImagePlane& q, float w,
              ImagePlane* o) {
  // Comes before the size check, so planes of different sizes are not reported when w is 0.
  if (w == 0) return STATUS_OK;
  VOG_RETURN_IF_ERROR(CheckSizes(r, q, *o));
  return RunMetricRows(context, r.ysize(), kRowsPerTask, [&](size_t y0, size_t y1) {
    L2DiffRows(r, q, w, y0, y1, o);
    return Status(STATUS_OK);
  });
}

Status SetL2Diff(const MetricContext& context, const ImagePlane& r, const ImagePlane& q, float w,
                 ImagePlane* o) {
  // Leaves o as it was rather than clearing it, so a caller that reads o afterwards must have
  // filled it.
  if (w == 0) return STATUS_OK;
  VOG_RETURN_IF_ERROR(CheckSizes(r, q, *o));
  return RunMetricRows(context, r.ysize(), kRowsPerTask, [&](size_t y0, size_t y1) {
    SetL2DiffRows(r, q, w, y0, y1, o);
    return Status(STATUS_OK);
  });
}

Status L2DiffAsymmetric(const MetricContext& context, const ImagePlane& r, const ImagePlane& q,
                        float w1, float w2, ImagePlane* o) {
  // One zero weight is not enough to skip the work, since the other term still counts.
  if (w1 == 0 && w2 == 0) return STATUS_OK;
  VOG_RETURN_IF_ERROR(CheckSizes(r, q, *o));
  return RunMetricRows(context, r.ysize(), kRowsPerTask, [&](size_t y0, size_t y1) {
    L2DiffAsymmetricRows(r, q, w1, w2, y0, y1, o);
    return Status(STATUS_OK);
  });
}

}  // namespace vog
#endif  // HWY_ONCE
