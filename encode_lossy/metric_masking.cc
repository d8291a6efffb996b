// SPDX-License-Identifier: BSD-3-Clause
// Visual masking and the final combination of the perceptual metric:
// per-target row kernels, their plain twins and the plane drivers.
#include "encode_lossy/metric_masking.h"

#include <math.h>

#include <utility>

#undef HWY_TARGET_INCLUDE
// Derives a mask from the fine detail of a reference image and uses it to weight difference planes
// into one map. The x and y detail of the hf and uhf bands is compressed into an activity plane
// and blurred; eroding the reference's blurred activity gives the mask, and its squared difference
// from the compared image's is added to diff. The last stage weights the dc and ac sums by two
// curves of the mask and takes the root. The reference half must run before the compared half,
// which reads its blurred activity.
#define HWY_TARGET_INCLUDE "encode_lossy/metric_masking.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef ENCODE_LOSSY_METRIC_MASKING_SHARED_
#define ENCODE_LOSSY_METRIC_MASKING_SHARED_
namespace vog {
namespace masking_internal {

// The guard around this block is needed because foreach_target.h includes the file again for each
// target within one translation unit, and a second definition of these names would not compile.
constexpr float kActivityMul = 6.1942406f;
// Comes to about 78.11, with a root near 8.84; that root is subtracted from each activity so that
// a pixel without detail gives 0.
constexpr float kActivityOffset = kActivityMul * 12.610506f;
constexpr float kMaskBlurSigma = kMaskActivityBlurSigma;
// Signed, so that x - step can go below zero and be tested; in size_t it would wrap to a huge
// column.
constexpr int64_t kErosionStep = static_cast<int64_t>(kFuzzyErosionStep);

// Inserts v into the triple m0 <= m1 <= m2 when it is below m2, dropping
// the largest; comparisons with NaN are false, so a NaN is never inserted.
inline void InsertIntoThree(float v, float* m0, float* m1, float* m2) {
  if (!(v < *m2)) return;
  // From here v enters the triple. Into 1, 4, 4 a v of 3 gives 1, 3, 4, and then 0.5 gives 0.5, 1,
  // 3. Equal values are kept as separate entries.
  if (!(v < *m1)) {
    *m2 = v;
  } else if (!(v < *m0)) {
    *m2 = *m1;
    *m1 = v;
  } else {
    *m2 = *m1;
    *m1 = *m0;
    *m0 = v;
  }
}

// The erosion of pixel x of `row` (w wide) with the neighbours that lie
// inside the plane: `above` and `below` are the rows kErosionStep away, null
// outside it.
inline float ErodeAt(const float* above, const float* row, const float* below, int64_t w,
                     int64_t x) {
  const int64_t s = kErosionStep;
  const float v = row[x];
  // The two 2·v entries mean that a neighbour counts only when it is below 2·v. The triple starts
  // in order only for v >= 0. With v = 4 and neighbours 1, 6 and 10 it ends as 1, 4, 6, and the
  // result is 0.45 + 1.2 + 1.5 = 3.15.
  float m0 = v, m1 = 2 * v, m2 = 2 * v;
  const int64_t neighbours[8][2] = {{-s, 0}, {s, 0}, {-s, -s}, {s, -s},
                                    {-s, s}, {s, s}, {0, -s},  {0, s}};
  for (const auto& n : neighbours) {
    const int64_t nx = x + n[0];
    // The rows above and below are already three rows away, so only the sign of the row offset
    // matters here. The top left pixel of a large plane keeps three neighbours: right, below and
    // the diagonal between them.
    const float* r = n[1] < 0 ? above : (n[1] > 0 ? below : row);
    if (nx < 0 || nx >= w || r == nullptr) continue;
    InsertIntoThree(r[nx], &m0, &m1, &m2);
  }
  // The weights add up to 1, so a flat area keeps its value, while a pixel with no neighbour
  // inside the plane gets 0.45·v + 0.6·v + 0.5·v = 1.55·v.
  return 0.45f * m0 + 0.3f * m1 + 0.25f * m2;
}

// The same for pixel (x, y) of a whole plane.
inline float ErodeAt(const ImagePlane& in, int64_t x, int64_t y) {
  const int64_t h = in.ysize(), s = kErosionStep;
  const float* above = y >= s ? in.Row<float>(y - s) : nullptr;
  const float* below = y + s < h ? in.Row<float>(y + s) : nullptr;
  return ErodeAt(above, in.Row<float>(y), below, in.xsize(), x);
}

}  // namespace masking_internal
}  // namespace vog
#endif

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace mi = masking_internal;

template <typename AtFn>
HWY_INLINE void ForMaskColumns(size_t width, AtFn at) {
  const hn::ScalableTag<float> d;
  const hn::CappedTag<float, 1> d1;
  size_t x = 0;
  for (; x + hn::Lanes(d) <= width; x += hn::Lanes(d)) at(d, x);
  for (; x < width; ++x) at(d1, x);
}

static void MaskActivityRow(const float* ux, const float* hx, const float* uy, const float* hy,
                            size_t width, float* o) {
  ForMaskColumns(width, [&](auto d, size_t x) {
    const auto xs = hn::Mul(hn::Add(hn::LoadU(d, ux + x), hn::LoadU(d, hx + x)), hn::Set(d, 2.5f));
    const auto ys = hn::Add(hn::Mul(hn::Set(d, 0.4f), hn::LoadU(d, uy + x)),
                            hn::Mul(hn::Set(d, 0.4f), hn::LoadU(d, hy + x)));
    const auto m = hn::Sqrt(hn::Add(hn::Mul(xs, xs), hn::Mul(ys, ys)));
    // The root curve compresses strong detail: m = 10 gives about 3.0 and m = 100 about 17.6, and
    // m = 0 gives 0 after the subtraction below.
    const auto v = hn::Sqrt(hn::Add(hn::Mul(hn::Set(d, mi::kActivityMul), hn::Abs(m)),
                                    hn::Set(d, mi::kActivityOffset)));
    hn::StoreU(hn::Sub(v, hn::Set(d, sqrtf(mi::kActivityOffset))), d, o + x);
  });
}

// The width comes from out, so out must not be wider than the bands.
static void MaskActivityRows(const PsychoImage& bands, size_t y_begin, size_t y_end,
                             ImagePlane* out) {
  for (size_t y = y_begin; y < y_end; ++y) {
    MaskActivityRow(bands.uhf[0].Row<float>(y), bands.hf[0].Row<float>(y),
                    bands.uhf[1].Row<float>(y), bands.hf[1].Row<float>(y), out->xsize(),
                    out->Row<float>(y));
  }
}

template <class D, class V>
HWY_INLINE void InsertIntoThree(V v, V& m0, V& m1, V& m2) {
  // Masks stand in for the branches of the scalar version. A lane where v is not below m2 keeps
  // its triple, and comparisons with NaN are false here too.
  const auto lt2 = hn::Lt(v, m2);
  const auto lt1 = hn::Lt(v, m1);
  const auto lt0 = hn::Lt(v, m0);
  const auto past1 = hn::And(lt2, lt1);
  // The new values are built in temporaries from the old triple. For 1, 4, 4 and v = 3, lt2 and
  // lt1 hold but lt0 does not, so n2 = 4, n1 = 3 and n0 = 1.
  const V n2 = hn::IfThenElse(lt2, hn::IfThenElse(lt1, m1, v), m2);
  const V n1 = hn::IfThenElse(past1, hn::IfThenElse(lt0, m0, v), m1);
  const V n0 = hn::IfThenElse(hn::And(past1, lt0), v, m0);
  m0 = n0;
  m1 = n1;
  m2 = n2;
}

// Columns x … x + Lanes(d) − 1 of a row whose neighbours all lie inside.
template <class D>
HWY_INLINE void ErodeInterior(D d, const float* above, const float* row, const float* below,
                              size_t x, float* out) {
  using V = hn::Vec<D>;
  // The loads reach from column x - 3 to x + Lanes(d) + 2 in each of the three rows, so the caller
  // must keep x at 3 or more and leave 3 columns after the last lane.
  const ptrdiff_t s = mi::kErosionStep;
  const float* p = row + x;
  const float* a = above + x;
  const float* b = below + x;
  const V v = hn::LoadU(d, p);
  V m0 = v, m1 = hn::Add(v, v), m2 = m1;
  const float* neighbours[8] = {p - s, p + s, a - s, a + s, b - s, b + s, a, b};
  for (const float* n : neighbours) InsertIntoThree<D>(hn::LoadU(d, n), m0, m1, m2);
  const auto result =
      hn::Add(hn::Add(hn::Mul(hn::Set(d, 0.45f), m0), hn::Mul(hn::Set(d, 0.3f), m1)),
              hn::Mul(hn::Set(d, 0.25f), m2));
  hn::StoreU(result, d, out + x);
}

static void FuzzyErosionRow(const float* above, const float* row, const float* below, size_t w,
                            float* o) {
  const hn::ScalableTag<float> d;
  const hn::CappedTag<float, 1> d1;
  const size_t n = hn::Lanes(d);
  const size_t s = mi::kErosionStep;
  const int64_t width = static_cast<int64_t>(w);
  // With 6 columns or fewer no pixel has both its left and right neighbours, and without a row
  // above or below the interior kernel would load through null, so such rows go through ErodeAt,
  // which skips what is missing.
  if (above == nullptr || below == nullptr || w <= 2 * s) {
    for (size_t x = 0; x < w; ++x) o[x] = mi::ErodeAt(above, row, below, width, x);
    return;
  }
  size_t x = 0;
  for (; x < s; ++x) o[x] = mi::ErodeAt(above, row, below, width, x);
  // The last lane sits at x + n - 1 and its right neighbour s further on, which must still be
  // below w. With w = 20 and 8 lanes, one vector covers 3 to 10, single lanes 11 to 16, and
  // ErodeAt the edges 0 to 2 and 17 to 19.
  for (; x + n + s <= w; x += n) ErodeInterior(d, above, row, below, x, o);
  for (; x + s < w; ++x) ErodeInterior(d1, above, row, below, x, o);
  for (; x < w; ++x) o[x] = mi::ErodeAt(above, row, below, width, x);
}

static void FuzzyErosionRows(const ImagePlane& in, size_t y_begin, size_t y_end, ImagePlane* out) {
  const size_t h = in.ysize();
  const size_t s = mi::kErosionStep;
  for (size_t y = y_begin; y < y_end; ++y) {
    const float* above = y >= s ? in.Row<float>(y - s) : nullptr;
    const float* below = y + s < h ? in.Row<float>(y + s) : nullptr;
    FuzzyErosionRow(above, in.Row<float>(y), below, in.xsize(), out->Row<float>(y));
  }
}

static void MaskDifferenceRow(const float* ar, const float* br, size_t width, float* o) {
  ForMaskColumns(width, [&](auto d, size_t x) {
    const auto t = hn::Sub(hn::LoadU(d, ar + x), hn::LoadU(d, br + x));
    // With a = 3 and b = 1 this adds 40. The old value is loaded first, so diff must hold valid
    // values before the call.
    hn::StoreU(hn::Add(hn::LoadU(d, o + x), hn::Mul(hn::Set(d, 10.0f), hn::Mul(t, t))), d, o + x);
  });
}

static void MaskDifferenceRows(const ImagePlane& a, const ImagePlane& b, size_t y_begin,
                               size_t y_end, ImagePlane* diff) {
  for (size_t y = y_begin; y < y_end; ++y) {
    MaskDifferenceRow(a.Row<float>(y), b.Row<float>(y), a.xsize(), diff->Row<float>(y));
  }
}

// ((numerator / (slope·m + offset) + 1) · 0.07092224061489105)², in double.
template <class DD, class V>
HWY_INLINE V MaskCurve(DD dd, V m, double numerator, double slope, double offset) {
  // For m >= 0 the denominator is at least offset, which is positive at both call sites. The curve
  // falls as m grows: with the first set of constants in CombineAt it goes from about 0.083 at m =
  // 0 towards 0.005.
  const auto t =
      hn::Div(hn::Set(dd, numerator), hn::Add(hn::Mul(hn::Set(dd, slope), m), hn::Set(dd, offset)));
  const auto u = hn::Mul(hn::Add(t, hn::Set(dd, 1.0)), hn::Set(dd, 0.07092224061489105));
  return hn::Mul(u, u);
}

template <class DD>
HWY_INLINE void CombineAt(DD dd, const float* mask, const float* const* dc, const float* const* ac,
                          float k, size_t x, float* out) {
  const hn::Rebind<float, DD> df;
  const auto m = hn::PromoteTo(dd, hn::LoadU(df, mask + x));
  // The curves are evaluated in double and narrowed to float before the weighting, at the same
  // points as in the plain twin, so the two stay comparable.
  const auto mask_y =
      hn::DemoteTo(df, MaskCurve(dd, m, 2.5485944793, 0.451936922203, 0.829591754942));
  const auto mask_dc_y =
      hn::DemoteTo(df, MaskCurve(dd, m, 0.505054525019, 3.87449418804, 0.20025578522));
  const auto kv = hn::Set(df, k);
  const auto dc_sum =
      hn::Add(hn::Add(hn::Mul(kv, hn::LoadU(df, dc[0] + x)), hn::LoadU(df, dc[1] + x)),
              hn::LoadU(df, dc[2] + x));
  const auto ac_sum =
      hn::Add(hn::Add(hn::Mul(kv, hn::LoadU(df, ac[0] + x)), hn::LoadU(df, ac[1] + x)),
              hn::LoadU(df, ac[2] + x));
  // Non-negative planes and multiplier keep the sum under the root from going negative, which
  // would give NaN.
  hn::StoreU(hn::Sqrt(hn::Add(hn::Mul(mask_dc_y, dc_sum), hn::Mul(mask_y, ac_sum))), df, out + x);
}

static void CombineChannelsRow(const float* m, const float* const* dcr, const float* const* acr,
                               size_t width, float x_multiplier, float* o) {
  // The step is the lane count of double, half that of float, so ForMaskColumns, which steps by
  // float lanes, does not fit here.
  const hn::ScalableTag<double> dd;
  const hn::CappedTag<double, 1> dd1;
  size_t x = 0;
  for (; x + hn::Lanes(dd) <= width; x += hn::Lanes(dd)) {
    CombineAt(dd, m, dcr, acr, x_multiplier, x, o);
  }
  for (; x < width; ++x) CombineAt(dd1, m, dcr, acr, x_multiplier, x, o);
}

static void CombineChannelsRows(const ImagePlane& mask, const ThreePlaneImage& dc,
                                const ThreePlaneImage& ac, float x_multiplier, size_t y_begin,
                                size_t y_end, ImagePlane* out) {
  for (size_t y = y_begin; y < y_end; ++y) {
    const float* dcr[3] = {dc.Row<float>(0, y), dc.Row<float>(1, y), dc.Row<float>(2, y)};
    const float* acr[3] = {ac.Row<float>(0, y), ac.Row<float>(1, y), ac.Row<float>(2, y)};
    CombineChannelsRow(mask.Row<float>(y), dcr, acr, mask.xsize(), x_multiplier,
                       out->Row<float>(y));
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(MaskActivityRows);
HWY_EXPORT(FuzzyErosionRows);
HWY_EXPORT(MaskDifferenceRows);
HWY_EXPORT(CombineChannelsRows);
HWY_EXPORT(MaskActivityRow);
HWY_EXPORT(FuzzyErosionRow);
HWY_EXPORT(MaskDifferenceRow);
HWY_EXPORT(CombineChannelsRow);

namespace mi = masking_internal;

namespace {

constexpr size_t kRowsPerTask = 4;

bool SameSize(const ImagePlane& a, const ImagePlane& b) {
  return a.xsize() == b.xsize() && a.ysize() == b.ysize();
}

double MaskCurveScalar(double m, double numerator, double slope, double offset) {
  const double u = (numerator / (slope * m + offset) + 1.0) * 0.07092224061489105;
  return u * u;
}

// The blurred activity of one image's bands, computed in `activity`.
Status BlurredActivity(const MetricContext& context, const PsychoImage& bands,
                       ImagePlane* transposed, ImagePlane* activity, ImagePlane* out) {
  // The size is taken from hf[0]; the kernel also reads uhf[0], uhf[1] and hf[1], so those must be
  // at least as large.
  const size_t w = bands.hf[0].xsize(), h = bands.hf[0].ysize();
  VOG_RETURN_IF_ERROR(EnsureMetricPlane(context, w, h, activity));
  VOG_RETURN_IF_ERROR(RunMetricRows(context, h, kRowsPerTask, [&](size_t y0, size_t y1) {
    MaskActivityRows(bands, y0, y1, activity);
    return Status(STATUS_OK);
  }));
  VOG_RETURN_IF_ERROR(EnsureMetricPlane(context, w, h, out));
  // Runs after the row pass has finished, because a blurred pixel draws on neighbours from other
  // rows of activity.
  return MetricBlur(context, *activity, mi::kMaskBlurSigma, transposed, out);
}

}  // namespace

// Chooses the target once for the whole row range; the rows inside are then run by direct calls.
void MaskActivityRows(const PsychoImage& bands, size_t y_begin, size_t y_end, ImagePlane* out) {
  HWY_DYNAMIC_DISPATCH(MaskActivityRows)(bands, y_begin, y_end, out);
}

void FuzzyErosionRows(const ImagePlane& in, size_t y_begin, size_t y_end, ImagePlane* out) {
  HWY_DYNAMIC_DISPATCH(FuzzyErosionRows)(in, y_begin, y_end, out);
}

void MaskDifferenceRows(const ImagePlane& a, const ImagePlane& b, size_t y_begin, size_t y_end,
                        ImagePlane* diff) {
  HWY_DYNAMIC_DISPATCH(MaskDifferenceRows)(a, b, y_begin, y_end, diff);
}

void CombineChannelsRows(const ImagePlane& mask, const ThreePlaneImage& dc,
                         const ThreePlaneImage& ac, float x_multiplier, size_t y_begin,
                         size_t y_end, ImagePlane* out) {
  HWY_DYNAMIC_DISPATCH(CombineChannelsRows)(mask, dc, ac, x_multiplier, y_begin, y_end, out);
}

void MaskActivityRow(const float* uhf_x, const float* hf_x, const float* uhf_y, const float* hf_y,
                     size_t width, float* out) {
  HWY_DYNAMIC_DISPATCH(MaskActivityRow)(uhf_x, hf_x, uhf_y, hf_y, width, out);
}

void FuzzyErosionRow(const float* above, const float* row, const float* below, size_t width,
                     float* out) {
  HWY_DYNAMIC_DISPATCH(FuzzyErosionRow)(above, row, below, width, out);
}

void MaskDifferenceRow(const float* a, const float* b, size_t width, float* diff) {
  HWY_DYNAMIC_DISPATCH(MaskDifferenceRow)(a, b, width, diff);
}

void CombineChannelsRow(const float* mask, const float* const dc[3], const float* const ac[3],
                        size_t width, float x_multiplier, float* out) {
  HWY_DYNAMIC_DISPATCH(CombineChannelsRow)(mask, dc, ac, width, x_multiplier, out);
}

void MaskActivityRowsScalar(const PsychoImage& bands, size_t y_begin, size_t y_end,
                            ImagePlane* out) {
  for (size_t y = y_begin; y < y_end; ++y) {
    for (size_t x = 0; x < out->xsize(); ++x) {
      const float xs = (bands.uhf[0].Row<float>(y)[x] + bands.hf[0].Row<float>(y)[x]) * 2.5f;
      const float ys = 0.4f * bands.uhf[1].Row<float>(y)[x] + 0.4f * bands.hf[1].Row<float>(y)[x];
      const float m = sqrtf(xs * xs + ys * ys);
      out->Row<float>(y)[x] =
          sqrtf(mi::kActivityMul * fabsf(m) + mi::kActivityOffset) - sqrtf(mi::kActivityOffset);
    }
  }
}

void FuzzyErosionRowsScalar(const ImagePlane& in, size_t y_begin, size_t y_end, ImagePlane* out) {
  for (size_t y = y_begin; y < y_end; ++y) {
    for (size_t x = 0; x < in.xsize(); ++x) out->Row<float>(y)[x] = mi::ErodeAt(in, x, y);
  }
}

void MaskDifferenceRowsScalar(const ImagePlane& a, const ImagePlane& b, size_t y_begin,
                              size_t y_end, ImagePlane* diff) {
  for (size_t y = y_begin; y < y_end; ++y) {
    for (size_t x = 0; x < a.xsize(); ++x) {
      const float t = a.Row<float>(y)[x] - b.Row<float>(y)[x];
      diff->Row<float>(y)[x] += 10.0f * (t * t);
    }
  }
}

void CombineChannelsRowsScalar(const ImagePlane& mask, const ThreePlaneImage& dc,
                               const ThreePlaneImage& ac, float x_multiplier, size_t y_begin,
                               size_t y_end, ImagePlane* out) {
  const float k = x_multiplier;
  for (size_t y = y_begin; y < y_end; ++y) {
    for (size_t x = 0; x < mask.xsize(); ++x) {
      const double m = mask.Row<float>(y)[x];
      const float mask_y =
          static_cast<float>(MaskCurveScalar(m, 2.5485944793, 0.451936922203, 0.829591754942));
      const float mask_dc_y =
          static_cast<float>(MaskCurveScalar(m, 0.505054525019, 3.87449418804, 0.20025578522));
      const float dc_sum =
          k * dc.Row<float>(0, y)[x] + dc.Row<float>(1, y)[x] + dc.Row<float>(2, y)[x];
      const float ac_sum =
          k * ac.Row<float>(0, y)[x] + ac.Row<float>(1, y)[x] + ac.Row<float>(2, y)[x];
      out->Row<float>(y)[x] = sqrtf(mask_dc_y * dc_sum + mask_y * ac_sum);
    }
  }
}

Status MaskFromReference(const MetricContext& context, const PsychoImage& q, ImagePlane* transposed,
                         ImagePlane* blurred_activity, ImagePlane* mask) {
  // The unblurred activity is dropped on return; its blurred form and the mask are what reach the
  // caller.
  ImagePlane activity;
  VOG_RETURN_IF_ERROR(BlurredActivity(context, q, transposed, &activity, blurred_activity));
  VOG_RETURN_IF_ERROR(
      EnsureMetricPlane(context, blurred_activity->xsize(), blurred_activity->ysize(), mask));
  return MetricFuzzyErosion(context, *blurred_activity, mask);
}

// The reference activity is read and not changed here, so one result of MaskFromReference can
// serve several compared images.
Status AddMaskDifference(const MetricContext& context, const ImagePlane& blurred_activity_q,
                         const PsychoImage& p, ImagePlane* transposed, ImagePlane* activity,
                         ImagePlane* blurred_activity_p, ImagePlane* diff) {
  // The difference plane is accumulated into, so it is checked rather than resized, and this
  // happens before any scratch plane is touched.
  if (!SameSize(blurred_activity_q, p.hf[0]) || !SameSize(blurred_activity_q, *diff)) {
    return VOG_FAILURE("masking planes of different sizes");
  }
  VOG_RETURN_IF_ERROR(BlurredActivity(context, p, transposed, activity, blurred_activity_p));
  return RunMetricRows(context, diff->ysize(), kRowsPerTask, [&](size_t y0, size_t y1) {
    MaskDifferenceRows(blurred_activity_q, *blurred_activity_p, y0, y1, diff);
    return Status(STATUS_OK);
  });
}

Status MaskPsychoImage(const MetricContext& context, const PsychoImage& q, const PsychoImage& p,
                       ImagePlane* transposed, ImagePlane* mask, ImagePlane* diff) {
  ImagePlane blurred_q, activity, blurred_p;
  // The reference half goes first because it fills blurred_q. If it fails, diff is untouched; if
  // the second half fails, mask has already been written.
  VOG_RETURN_IF_ERROR(MaskFromReference(context, q, transposed, &blurred_q, mask));
  return AddMaskDifference(context, blurred_q, p, transposed, &activity, &blurred_p, diff);
}

Status MetricFuzzyErosion(const MetricContext& context, const ImagePlane& in, ImagePlane* out) {
  // Each row reads the rows three above and below, so writing into the input would erode values
  // that are already eroded.
  if (!SameSize(in, *out) || &in == out) return VOG_FAILURE("erosion output mismatch");
  return RunMetricRows(context, in.ysize(), kRowsPerTask, [&](size_t y0, size_t y1) {
    FuzzyErosionRows(in, y0, y1, out);
    return Status(STATUS_OK);
  });
}

Status CombineChannelsToDiffmap(const MetricContext& context, const ImagePlane& mask,
                                const ThreePlaneImage& dc, const ThreePlaneImage& ac,
                                float x_multiplier, ImagePlane* out) {
  // The row kernel takes its width from mask and reads the six difference planes unchecked, so
  // each is compared with mask here.
  for (size_t c = 0; c < 3; ++c) {
    if (!SameSize(mask, dc.Plane(c)) || !SameSize(mask, ac.Plane(c))) {
      return VOG_FAILURE("difference planes of different sizes");
    }
  }
  if (!SameSize(mask, *out)) return VOG_FAILURE("diffmap of another size");
  return RunMetricRows(context, mask.ysize(), kRowsPerTask, [&](size_t y0, size_t y1) {
    CombineChannelsRows(mask, dc, ac, x_multiplier, y0, y1, out);
    return Status(STATUS_OK);
  });
}

}  // namespace vog
#endif  // HWY_ONCE
