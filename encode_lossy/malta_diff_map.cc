// SPDX-License-Identifier: BSD-3-Clause
// Line-sum differences of the perceptual metric: the two line sets, the
// per-target kernels of the difference and of the line sums, and their
// plain twins.
#include "encode_lossy/malta_diff_map.h"

#include <math.h>

#include "core/image_ops.h"

#undef HWY_TARGET_INCLUDE
// Measures how two bands differ and adds the squared line sums of that difference to an output
// plane. Two passes carry the data: the difference goes into the interior of a zero-bordered
// plane, then each pixel's lines are read back from that plane and their squares added to what the
// output already holds. Highway includes the kernels again for each target, hence the guard around
// the line tables. The part under HWY_ONCE is compiled once, chooses the target at run time and
// also holds the plain-loop twins.
#define HWY_TARGET_INCLUDE "encode_lossy/malta_diff_map.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef ENCODE_LOSSY_MALTA_LINES_
#define ENCODE_LOSSY_MALTA_LINES_
namespace vog {
namespace malta_tables {

// Lines of up to nine neighbouring samples; the four bent lines of nine
// count twice.
constexpr MaltaLine kNine[12] = {
    {9, 1, {{0, -4}, {0, -3}, {0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}},
    {9, 1, {{-4, 0}, {-3, 0}, {-2, 0}, {-1, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
    {7, 1, {{-3, -3}, {-2, -2}, {-1, -1}, {0, 0}, {1, 1}, {2, 2}, {3, 3}}},
    {7, 1, {{-3, 3}, {-2, 2}, {-1, 1}, {0, 0}, {1, -1}, {2, -2}, {3, -3}}},
    {9, 2, {{-4, 1}, {-3, 1}, {-2, 1}, {-1, 0}, {0, 0}, {1, 0}, {2, -1}, {3, -1}, {4, -1}}},
    {9, 2, {{-4, -1}, {-3, -1}, {-2, -1}, {-1, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},
    {9, 2, {{-1, -4}, {-1, -3}, {-1, -2}, {0, -1}, {0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}}},
    {9, 2, {{-1, 2}, {-1, 3}, {-1, 4}, {0, -1}, {0, 0}, {0, 1}, {1, -4}, {1, -3}, {1, -2}}},
    {7, 1, {{-3, -2}, {-2, -1}, {-1, -1}, {0, 0}, {1, 1}, {2, 1}, {3, 2}}},
    {7, 1, {{-3, 2}, {-2, 1}, {-1, 1}, {0, 0}, {1, -1}, {2, -1}, {3, -2}}},
    {7, 1, {{-2, -3}, {-1, -2}, {-1, -1}, {0, 0}, {1, 1}, {1, 2}, {2, 3}}},
    {7, 1, {{-2, 3}, {-1, 1}, {-1, 2}, {0, 0}, {1, -2}, {1, -1}, {2, -3}}},
};

// Sixteen lines of five samples, every other sample of a longer line.
constexpr MaltaLine kFive[16] = {
    {5, 1, {{0, -4}, {0, -2}, {0, 0}, {0, 2}, {0, 4}}},
    {5, 1, {{-4, 0}, {-2, 0}, {0, 0}, {2, 0}, {4, 0}}},
    {5, 1, {{-3, -3}, {-2, -2}, {0, 0}, {2, 2}, {3, 3}}},
    {5, 1, {{-3, 3}, {-2, 2}, {0, 0}, {2, -2}, {3, -3}}},
    {5, 1, {{-4, 1}, {-2, 1}, {0, 0}, {2, -1}, {4, -1}}},
    {5, 1, {{-4, -1}, {-2, -1}, {0, 0}, {2, 1}, {4, 1}}},
    {5, 1, {{-1, -4}, {-1, -2}, {0, 0}, {1, 2}, {1, 4}}},
    {5, 1, {{-1, 2}, {-1, 4}, {0, 0}, {1, -4}, {1, -2}}},
    {5, 1, {{-3, -2}, {-2, -1}, {0, 0}, {2, 1}, {3, 2}}},
    {5, 1, {{-3, 2}, {-2, 1}, {0, 0}, {2, -1}, {3, -2}}},
    {5, 1, {{-2, -3}, {-1, -2}, {0, 0}, {1, 2}, {2, 3}}},
    {5, 1, {{-2, 3}, {-1, 2}, {0, 0}, {1, -2}, {2, -3}}},
    {5, 1, {{-2, 4}, {-1, 2}, {0, 0}, {1, -2}, {2, -4}}},
    {5, 1, {{-2, -4}, {-1, -2}, {0, 0}, {1, 2}, {2, 4}}},
    {5, 1, {{-4, -2}, {-2, -1}, {0, 0}, {2, 1}, {4, 2}}},
    {5, 1, {{-4, 2}, {-2, 1}, {0, 0}, {2, -1}, {4, -2}}},
};

}  // namespace malta_tables
}  // namespace vog
#endif

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Lanes(d) differences at columns x of rows u and v.
template <class DD>
HWY_INLINE void DifferenceAt(DD dd, const float* u, const float* v, size_t x, float s_gt,
                             float s_lt, float norm, float* out) {
  // As many float lanes as dd has doubles, so that one load of floats widens to exactly one vector
  // of doubles.
  const hn::Rebind<float, DD> df;
  const auto a = hn::LoadU(df, u + x);
  const auto b = hn::LoadU(df, v + x);
  // Mean magnitude plus norm: the same gap counts for less between large values. With a = 2, b = 1
  // and norm = 1, m is 2.5.
  const auto m =
      hn::Add(hn::Mul(hn::Add(hn::Abs(a), hn::Abs(b)), hn::Set(df, 0.5f)), hn::Set(df, norm));
  const auto diff = hn::Mul(hn::Sub(a, b), hn::Div(hn::Set(df, s_gt), m));
  // The division is done in float and only its result is widened, as in the scalar twin; dividing
  // in double would round differently.
  const auto e = hn::PromoteTo(dd, hn::Div(hn::Set(df, s_lt), m));
  const auto ad = hn::PromoteTo(dd, a);
  const auto bd = hn::PromoteTo(dd, b);
  const auto abs_a = hn::Abs(ad);
  // Between 0.55·|a| and 1.05·|a|, on the reference's side of zero, the compared value gets no
  // correction. Traced with a = 2, b = 1 and s_gt = s_lt = norm = 1: diff and e are 0.4, small is
  // 1.1, so the result is 0.4 + 0.4·0.1 = 0.44.
  const auto small = hn::Mul(hn::Set(dd, 0.55), abs_a);
  const auto big = hn::Mul(hn::Set(dd, 1.05), abs_a);
  const auto zero = hn::Zero(dd);
  // Reference below zero: a compared value above −small lifts the
  // difference by e·(b + small), one below −big lowers it by e·(−b − big);
  // mirrored for a reference at or above zero.
  const auto below = hn::IfThenElse(
      hn::Gt(bd, hn::Neg(small)), hn::Neg(hn::Mul(e, hn::Add(bd, small))),
      hn::IfThenElse(hn::Lt(bd, hn::Neg(big)), hn::Mul(e, hn::Sub(hn::Neg(bd), big)), zero));
  // For a zero reference both limits are 0, so a nonzero b is corrected by e·|b| in the direction
  // the plain difference already has.
  const auto above =
      hn::IfThenElse(hn::Lt(bd, small), hn::Mul(e, hn::Sub(small, bd)),
                     hn::IfThenElse(hn::Gt(bd, big), hn::Neg(hn::Mul(e, hn::Sub(bd, big))), zero));
  const auto delta = hn::IfThenElse(hn::Lt(ad, zero), below, above);
  // The correction is added in double and rounded to float once, at the end.
  hn::StoreU(hn::DemoteTo(df, hn::Add(hn::PromoteTo(dd, diff), delta)), df, out + x);
}

static void MaltaDifferenceRow(const float* ur, const float* vr, size_t width, float s_gt,
                               float s_lt, float norm, float* out) {
  const hn::ScalableTag<double> dd;
  // One lane for the columns left over after the whole vectors. A wider store there would run past
  // the row's interior into the border, which has to stay zero for the line sums.
  const hn::CappedTag<double, 1> dd1;
  size_t x = 0;
  for (; x + hn::Lanes(dd) <= width; x += hn::Lanes(dd)) {
    DifferenceAt(dd, ur, vr, x, s_gt, s_lt, norm, out);
  }
  for (; x < width; ++x) DifferenceAt(dd1, ur, vr, x, s_gt, s_lt, norm, out);
}

static void MaltaDifferenceRows(const ImagePlane& u, const ImagePlane& v, float s_gt, float s_lt,
                                float norm, size_t y_begin, size_t y_end, ImagePlane* padded) {
  for (size_t y = y_begin; y < y_end; ++y) {
    MaltaDifferenceRow(u.Row<float>(y), v.Row<float>(y), u.xsize(), s_gt, s_lt, norm,
                       padded->Row<float>(y + kMaltaBorder) + kMaltaBorder);
  }
}

// Σ over the lines of the squared line sums at columns x … x + Lanes(d) − 1;
// rows[k] is the padded row of dy = k − 4, already offset by the border.
template <size_t kNumLines, class D>
HWY_INLINE hn::Vec<D> LineSumsAt(D d, const MaltaLine (&lines)[kNumLines], const float* const* rows,
                                 size_t x) {
  // A difference of 1 everywhere around the pixel shows the scale. The nine-sample set gives 2·81
  // + 2·4·81 + 6·49 = 1104, the five-sample set 16·25 = 400.
  auto acc = hn::Zero(d);
#pragma GCC unroll 16
  for (size_t l = 0; l < kNumLines; ++l) {
    const MaltaLine& line = lines[l];
    auto sum = hn::Zero(d);
#pragma GCC unroll 9
    for (size_t k = 0; k < line.count; ++k) {
      // dy = −4 maps to rows[0] and dy = 4 to rows[8]. At x = 0 a dx of −4 reads the first border
      // column, so the border must be at least as wide as the longest reach. The loads are
      // unaligned because dx shifts them by single samples.
      sum = hn::Add(sum, hn::LoadU(d, rows[line.offsets[k][0] + 4] + x + line.offsets[k][1]));
    }
    acc = hn::MulAdd(sum, sum, acc);
    // Adding the square a second time stands for a second identical line, without summing its
    // samples again.
    if (line.multiplicity == 2) acc = hn::MulAdd(sum, sum, acc);
  }
  return acc;
}

// Adds to `out` instead of overwriting it, so the row must hold valid values beforehand. The
// table's length is part of its type, which gives the loop over the lines a constant bound.
template <size_t kNumLines>
HWY_INLINE void LineSumRow(const float* const* rows, const MaltaLine (&lines)[kNumLines],
                           size_t width, float* out) {
  const hn::ScalableTag<float> d;
  const hn::CappedTag<float, 1> d1;
  size_t x = 0;
  for (; x + hn::Lanes(d) <= width; x += hn::Lanes(d)) {
    hn::StoreU(hn::Add(hn::LoadU(d, out + x), LineSumsAt(d, lines, rows, x)), d, out + x);
  }
  for (; x < width; ++x) {
    hn::StoreU(hn::Add(hn::LoadU(d1, out + x), LineSumsAt(d1, lines, rows, x)), d1, out + x);
  }
}

// The set is chosen once per row, outside the pixel loops, so that each branch runs a kernel built
// for its own table.
static void MaltaUnitRow(const float* const* rows, MaltaLineSet set, size_t width, float* out) {
  if (set == MaltaLineSet::kNineSamples) {
    LineSumRow(rows, malta_tables::kNine, width, out);
  } else {
    LineSumRow(rows, malta_tables::kFive, width, out);
  }
}

static void MaltaUnitRows(const ImagePlane& padded, MaltaLineSet set, size_t y_begin, size_t y_end,
                          ImagePlane* block_ac) {
  for (size_t y = y_begin; y < y_end; ++y) {
    const float* rows[9];
    // Padded row y + 4 is image row y, so rows[4] is the pixel's own row. For y = 0, rows[0] to
    // rows[3] are border rows of zeros.
    for (size_t k = 0; k < 9; ++k) rows[k] = padded.Row<float>(y + k) + kMaltaBorder;
    // The qualification is needed: MaltaLineSet belongs to vog, so argument-dependent lookup would
    // also find vog::MaltaUnitRow, whose parameter types are the same, and the call would be
    // ambiguous.
    HWY_NAMESPACE::MaltaUnitRow(rows, set, block_ac->xsize(), block_ac->Row<float>(y));
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

// Each export makes a table of the per-target versions of one kernel, from which
// HWY_DYNAMIC_DISPATCH takes the one that suits the running CPU.
HWY_EXPORT(MaltaDifferenceRows);
HWY_EXPORT(MaltaUnitRows);
HWY_EXPORT(MaltaDifferenceRow);
HWY_EXPORT(MaltaUnitRow);

const MaltaLine* MaltaLines(MaltaLineSet set, size_t* num_lines) {
  // The counts are written by hand and must follow the table lengths: MaltaUnit walks the table by
  // them, while the vector kernels take the length from the array type. The returned table is
  // static, so the caller must not free it.
  if (set == MaltaLineSet::kNineSamples) {
    *num_lines = 12;
    return malta_tables::kNine;
  }
  *num_lines = 16;
  return malta_tables::kFive;
}

Status EnsureMaltaDifferencePlane(const MetricContext& context, size_t xsize, size_t ysize,
                                  ImagePlane* plane) {
  const size_t padded_xsize = xsize + 2 * kMaltaBorder, padded_ysize = ysize + 2 * kMaltaBorder;
  // A plane of the right size is kept without clearing. Its border is still zero, and old interior
  // values are overwritten by the next difference pass before the sums read them. An image of 100
  // × 50 needs a plane of 108 × 58.
  if (plane->HasStorage() && plane->xsize() == padded_xsize && plane->ysize() == padded_ysize) {
    return STATUS_OK;
  }
  VOG_ASSIGN_OR_RETURN(*plane, NewMetricPlane(context, padded_xsize, padded_ysize));
  ImagePlane* planes[1] = {plane};
  // A new plane has to be cleared because the line sums read the border, which the difference pass
  // does not write.
  return ZeroMetricPlanes(context, planes, 1);
}

void MaltaDifferenceRows(const ImagePlane& u, const ImagePlane& v, float s_gt, float s_lt,
                         float norm, size_t y_begin, size_t y_end, ImagePlane* padded) {
  HWY_DYNAMIC_DISPATCH(MaltaDifferenceRows)(u, v, s_gt, s_lt, norm, y_begin, y_end, padded);
}

void MaltaDifferenceRow(const float* u, const float* v, size_t width, const MaltaScales& scales,
                        float* out) {
  HWY_DYNAMIC_DISPATCH(MaltaDifferenceRow)(u, v, width, scales.s_gt, scales.s_lt, scales.norm, out);
}

void MaltaUnitRow(const float* const rows[9], MaltaLineSet lines, size_t width, float* block_ac) {
  HWY_DYNAMIC_DISPATCH(MaltaUnitRow)(rows, lines, width, block_ac);
}

// The weights go in as square roots because the line sums are squared later: doubling both weights
// doubles what is added to the output. Neither weight may be negative.
MaltaScales MaltaScalesOf(double w_gt, double w_lt, double norm, double factor) {
  const double k_gt = factor * sqrt(0.5 * w_gt) / 8.5;
  // 0.33f widened to double is not the double 0.33; changing the literal would shift the results
  // slightly.
  const double k_lt = factor * sqrt(static_cast<double>(0.33f) * w_lt) / 8.5;
  MaltaScales scales;
  // The kernel divides by mean magnitude + norm, so multiplying by norm here makes the effective
  // weight k_gt for values near zero and half of it where the mean magnitude equals norm.
  scales.s_gt = static_cast<float>(norm * k_gt);
  scales.s_lt = static_cast<float>(norm * k_lt);
  scales.norm = static_cast<float>(norm);
  return scales;
}

void MaltaUnitRows(const ImagePlane& padded, MaltaLineSet lines, size_t y_begin, size_t y_end,
                   ImagePlane* block_ac) {
  HWY_DYNAMIC_DISPATCH(MaltaUnitRows)(padded, lines, y_begin, y_end, block_ac);
}

// Follows the vector kernel's precision step by step: magnitude and plain difference in float,
// limits and correction in double. A change to one has to be made in the other.
void MaltaDifferenceRowsScalar(const ImagePlane& u, const ImagePlane& v, float s_gt, float s_lt,
                               float norm, size_t y_begin, size_t y_end, ImagePlane* padded) {
  for (size_t y = y_begin; y < y_end; ++y) {
    for (size_t x = 0; x < u.xsize(); ++x) {
      const float a = u.Row<float>(y)[x];
      const float b = v.Row<float>(y)[x];
      const float m = (fabsf(a) + fabsf(b)) * 0.5f + norm;
      float d = (a - b) * (s_gt / m);
      const double e = s_lt / m;
      const double small = 0.55 * fabs(static_cast<double>(a));
      const double big = 1.05 * fabs(static_cast<double>(a));
      if (a < 0) {
        if (b > -small) {
          d = static_cast<float>(d - e * (b + small));
        } else if (b < -big) {
          d = static_cast<float>(d + e * (-b - big));
        }
      } else {
        if (b < small) {
          d = static_cast<float>(d + e * (small - b));
        } else if (b > big) {
          d = static_cast<float>(d - e * (b - big));
        }
      }
      padded->Row<float>(y + kMaltaBorder)[x + kMaltaBorder] = d;
    }
  }
}

float MaltaUnit(const ImagePlane& padded, MaltaLineSet set, size_t x, size_t y) {
  size_t num_lines;
  const MaltaLine* lines = MaltaLines(set, &num_lines);
  float acc = 0.0f;
  for (size_t l = 0; l < num_lines; ++l) {
    float sum = 0.0f;
    for (size_t k = 0; k < lines[l].count; ++k) {
      // A negative offset wraps when converted to size_t, but the unsigned sum wraps back: y = 0
      // with dy = −4 gives padded row 0.
      sum += padded.Row<float>(y + kMaltaBorder +
                               lines[l].offsets[k][0])[x + kMaltaBorder + lines[l].offsets[k][1]];
    }
    for (size_t i = 0; i < lines[l].multiplicity; ++i) acc += sum * sum;
  }
  return acc;
}

void MaltaUnitRowsScalar(const ImagePlane& padded, MaltaLineSet set, size_t y_begin, size_t y_end,
                         ImagePlane* block_ac) {
  for (size_t y = y_begin; y < y_end; ++y) {
    for (size_t x = 0; x < block_ac->xsize(); ++x) {
      block_ac->Row<float>(y)[x] += MaltaUnit(padded, set, x, y);
    }
  }
}

Status MaltaDiffMap(const MetricContext& context, const ImagePlane& u, const ImagePlane& v,
                    double w_gt, double w_lt, double norm, double factor, MaltaLineSet lines,
                    ImagePlane* padded, ImagePlane* block_ac) {
  return MaltaDiffMap(context, u, v, MaltaScalesOf(w_gt, w_lt, norm, factor), lines, padded,
                      block_ac);
}

Status MaltaDiffMap(const MetricContext& context, const ImagePlane& u, const ImagePlane& v,
                    const MaltaScales& scales, MaltaLineSet lines, ImagePlane* padded,
                    ImagePlane* block_ac) {
  const size_t w = u.xsize(), h = u.ysize();
  // Checks sizes only. That the border of `padded` holds zeros is left to the caller, and a
  // nonzero border would leak into the sums near the edges.
  if (v.xsize() != w || v.ysize() != h || block_ac->xsize() != w || block_ac->ysize() != h ||
      padded->xsize() != w + 2 * kMaltaBorder || padded->ysize() != h + 2 * kMaltaBorder) {
    return VOG_FAILURE("line-sum difference of planes of different sizes");
  }
  // The passes cannot be merged: the sums of row y need the differences of rows y − 4 to y + 4,
  // which may belong to another range. Within a pass each range writes just its own rows.
  VOG_RETURN_IF_ERROR(RunMetricRows(context, h, 4, [&](size_t y0, size_t y1) {
    MaltaDifferenceRows(u, v, scales.s_gt, scales.s_lt, scales.norm, y0, y1, padded);
    return Status(STATUS_OK);
  }));
  return RunMetricRows(context, h, 4, [&](size_t y0, size_t y1) {
    MaltaUnitRows(*padded, lines, y0, y1, block_ac);
    return Status(STATUS_OK);
  });
}

}  // namespace vog
#endif  // HWY_ONCE
