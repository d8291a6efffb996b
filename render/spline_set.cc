// SPDX-License-Identifier: BSD-3-Clause
// Dequantizing and drawing splines.
#include "render/spline_set.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace vog {
namespace {

// Scales of the coded colour coefficients of X, Y and B.
constexpr float kChannelWeights[3] = {0.0042f, 0.075f, 0.07f};
// SplineSeriesAt multiplies every term by √2. This 1/√2 on term 0 cancels it, so coefficient 0
// enters the series as a plain constant.
constexpr float kFirstCoefficientScale = 0.70710677f;
// 5 × ln 0.1: the blob is cut where its profile falls below 10^-5 of the
// largest colour.
constexpr double kLogCutoff = -11.512925464970227;

float CoefficientScale(size_t i) { return i == 0 ? kFirstCoefficientScale : 1.0f; }

float Distance(SplinePoint a, SplinePoint b) { return hypotf(b.x - a.x, b.y - a.y); }

// The point at fraction t of the way from a to b.
SplinePoint Along(SplinePoint a, SplinePoint b, float t) {
  return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

// 15 points between control points, the control points themselves
// included, of the centripetal Catmull-Rom curve.
Status CurvePoints(const FeatureList<SplinePoint>& control, FeatureList<SplinePoint>* curve) {
  // Needs at least one control point. A single one gives a one-point curve, which later has no arc
  // length and draws nothing.
  curve->Clear();
  const size_t n = control.size();
  if (n == 1) return curve->PushBack(control[0]);
  // Each of the n − 1 spans gives its start point and 15 inner points, and the last control point
  // closes the curve: 3 control points make 33.
  VOG_RETURN_IF_ERROR(curve->Reserve((n - 1) * 16 + 1));
  const auto extended = [&control, n](size_t i) -> SplinePoint {
    // Index i of the points with one mirrored point added at each end.
    if (i == 0) return {2 * control[0].x - control[1].x, 2 * control[0].y - control[1].y};
    if (i == n + 1) {
      return {2 * control[n - 1].x - control[n - 2].x, 2 * control[n - 1].y - control[n - 2].y};
    }
    return control[i - 1];
  };
  // Window w produces the piece from p[1] to p[2], which are control points w and w + 1. p[0] and
  // p[3] only shape it.
  for (size_t w = 0; w + 1 < n; ++w) {
    const SplinePoint p[4] = {extended(w), extended(w + 1), extended(w + 2), extended(w + 3)};
    VOG_RETURN_IF_ERROR(curve->PushBack(p[1]));
    float d[3];
    // The square root of the chord length is the centripetal knot spacing. These values are
    // divisors below, so two equal successive control points must not get here; InitDrawCache
    // rejects them first.
    for (size_t k = 0; k < 3; ++k) d[k] = sqrtf(Distance(p[k], p[k + 1]));
    const float t[3] = {0.0f, d[0], d[0] + d[1]};
    // tt runs from the knot of p[1] towards that of p[2]. Step 0 is p[1], already stored, and step
    // 16 would be p[2], which the next window or the final PushBack stores.
    for (int i = 1; i < 16; ++i) {
      const float tt = (static_cast<float>(i) / 16.0f) * d[1] + d[0];
      SplinePoint a[3];
      // Interpolation in three levels: three points on the chords, two points that each span two
      // knot intervals, then one point on the curve.
      for (size_t k = 0; k < 3; ++k) a[k] = Along(p[k], p[k + 1], (tt - t[k]) / d[k]);
      SplinePoint b[2];
      for (size_t k = 0; k < 2; ++k) b[k] = Along(a[k], a[k + 1], (tt - t[k]) / (d[k] + d[k + 1]));
      VOG_RETURN_IF_ERROR(curve->PushBack(Along(b[0], b[1], (tt - t[1]) / d[1])));
    }
  }
  return curve->PushBack(control[n - 1]);
}

// A point of the curve one unit of arc length after the previous one, and the
// share of a full unit it stands for (below 1 only for the last).
struct SplineSample {
  SplinePoint point;
  float multiplier = 1.0f;
};

// Walks the polyline in unit steps. For a curve from (0,0) to (2.5,0) the samples lie at x = 0, 1,
// 2 and 2.5, the last with multiplier 0.5. There are at least two samples even for a one-point
// curve, and AddSplineSegments relies on that.
Status ArcLengthSamples(const FeatureList<SplinePoint>& curve, FeatureList<SplineSample>* samples) {
  samples->Clear();
  SplinePoint current = curve[0];
  VOG_RETURN_IF_ERROR(samples->PushBack({current, 1.0f}));
  float running = 0.0f;
  size_t next = 1;
  while (next < curve.size()) {
    const float d = Distance(current, curve[next]);
    const SplinePoint sample =
        running + d >= 1.0f ? Along(current, curve[next], (1.0f - running) / d) : current;
    // Far from the origin a step of one unit can round back onto the same
    // point; the curve point is then taken as reached, so the walk ends.
    if (running + d >= 1.0f && (sample.x != current.x || sample.y != current.y)) {
      // next stays where it is, because a long piece of the curve can hold several more samples.
      current = sample;
      VOG_RETURN_IF_ERROR(samples->PushBack({current, 1.0f}));
      running = 0.0f;
    } else {
      // The length covered so far carries over to the next piece, so one unit may span many curve
      // points.
      running += d;
      current = curve[next];
      ++next;
    }
  }
  return samples->PushBack({current, running});
}

// The first and last row a segment reaches, before the frame's limits.
void SegmentRows(const SplineSegment& s, int64_t* first, int64_t* last) {
  *first = std::max<int64_t>(0, llroundf(s.center_y - s.maximum_distance));
  *last = llroundf(s.center_y + s.maximum_distance);
}

}  // namespace

// Turns coded deltas and coefficients into control points and series, and charges the spline's
// estimated cost to *area_estimate. On failure *area_estimate is unchanged, but out may be partly
// filled.
Status DequantizeSpline(const QuantizedSpline& spline, const FeatureList<SplineDoubleDelta>& deltas,
                        SplinePoint starting_point, int32_t quant_adjustment, float y_to_x,
                        float y_to_b, uint64_t image_pixels, uint64_t* area_estimate,
                        DequantizedSpline* out) {
  out->control_points.Clear();
  const float sx = roundf(starting_point.x);
  const float sy = roundf(starting_point.y);
  // The comparison is negated so that NaN fails too. It has to precede the casts to int64_t, which
  // are undefined for NaN and for values out of range.
  if (!(fabsf(sx) < 8388608.0f && fabsf(sy) < 8388608.0f)) {
    return VOG_FAILURE("spline starts outside the coordinate range");
  }
  int64_t cx = static_cast<int64_t>(sx);
  int64_t cy = static_cast<int64_t>(sy);
  VOG_RETURN_IF_ERROR(out->control_points.Reserve(spline.num_deltas + 1));
  VOG_RETURN_IF_ERROR(out->control_points.PushBack({sx, sy}));

  constexpr uint64_t kMaxArea = uint64_t{1} << 42;
  // The budget is 1024 per pixel plus 2^32, at most 2^42. From 2^32 pixels on, the cap is taken
  // directly, so the product cannot overflow. One million pixels give 1,024,000,000 +
  // 4,294,967,296 = 5,318,967,296.
  const uint64_t area_limit =
      image_pixels >= (kMaxArea >> 10) ? kMaxArea
                                       : std::min(1024 * image_pixels + (uint64_t{1} << 32),
                                                  kMaxArea);
  int64_t delta_x = 0;
  int64_t delta_y = 0;
  uint64_t distance = 0;
  // Compared in two steps because first_delta + num_deltas could wrap around.
  if (spline.first_delta > deltas.size() ||
      spline.num_deltas > deltas.size() - spline.first_delta) {
    return VOG_FAILURE("spline deltas out of the list");
  }
  for (uint64_t i = 0; i < spline.num_deltas; ++i) {
    const SplineDoubleDelta& d = deltas[spline.first_delta + i];
    // The list holds differences of differences: dx values 2, 3, −1 give steps 2, 5, 4 and points
    // 2, 7, 11 away from the start.
    delta_x += d.dx;
    delta_y += d.dy;
    // Sum of horizontal and vertical steps, which is never shorter than the straight lines between
    // the control points.
    distance += static_cast<uint64_t>(std::abs(delta_x)) + static_cast<uint64_t>(std::abs(delta_y));
    if (distance > area_limit) return VOG_FAILURE("spline too long");
    if (std::abs(delta_x) > kMaxSplineCoordinate || std::abs(delta_y) > kMaxSplineCoordinate) {
      return VOG_FAILURE("spline delta out of the coordinate range");
    }
    cx += delta_x;
    cy += delta_y;
    if (std::abs(cx) > kMaxSplineCoordinate || std::abs(cy) > kMaxSplineCoordinate) {
      return VOG_FAILURE("spline point out of the coordinate range");
    }
    VOG_RETURN_IF_ERROR(
        out->control_points.PushBack({static_cast<float>(cx), static_cast<float>(cy)}));
  }

  const float adjustment = static_cast<float>(quant_adjustment);
  // Both branches give 1 at zero and stay positive: an adjustment of 8 gives 0.5, and −8 gives 2.
  const float q = quant_adjustment < 0 ? fmaf(adjustment, -0.125f, 1.0f)
                                       : 1.0f / (adjustment * 0.125f + 1.0f);
  uint64_t colour_estimate[3] = {0, 0, 0};
  for (size_t c = 0; c < 3; ++c) {
    for (size_t i = 0; i < kSplineDctSize; ++i) {
      const int32_t coefficient = spline.colour_dct[c][i];
      out->colour_dct[c][i] =
          q * (kChannelWeights[c] * (CoefficientScale(i) * static_cast<float>(coefficient)));
      // The cost estimate uses the magnitudes before the channel weights, rounded up.
      colour_estimate[c] += static_cast<uint64_t>(
          ceilf(q * fabsf(static_cast<float>(coefficient))));
    }
  }
  // Adds the luma share to X and B. This needs a loop of its own, since X is dequantized before
  // the Y coefficients exist.
  for (size_t i = 0; i < kSplineDctSize; ++i) {
    out->colour_dct[0][i] = fmaf(y_to_x, out->colour_dct[1][i], out->colour_dct[0][i]);
    out->colour_dct[2][i] = fmaf(y_to_b, out->colour_dct[1][i], out->colour_dct[2][i]);
  }
  // The estimates follow the same mixing, with the factors rounded up to whole numbers.
  colour_estimate[0] += static_cast<uint64_t>(ceilf(fabsf(y_to_x))) * colour_estimate[1];
  colour_estimate[2] += static_cast<uint64_t>(ceilf(fabsf(y_to_b))) * colour_estimate[1];
  const uint64_t largest = std::max({colour_estimate[0], colour_estimate[1], colour_estimate[2]});
  // At least 1, so that a spline without colour still costs something; a largest estimate of 7
  // gives log2(8) = 3.
  const uint64_t log_colour = std::max<uint64_t>(
      1, static_cast<uint64_t>(ceil(log2(1.0 + static_cast<double>(largest)))));
  // With this weight, log_colour × weight² × distance is by itself about the whole budget.
  // Clamping larger weights to it keeps the squares below from overflowing.
  const uint64_t weight_limit = static_cast<uint64_t>(
      ceilf(sqrtf(static_cast<float>(area_limit) / static_cast<float>(log_colour) /
                  static_cast<float>(std::max<uint64_t>(1, distance)))));
  uint64_t width_estimate = 0;
  for (size_t i = 0; i < kSplineDctSize; ++i) {
    const float coefficient = static_cast<float>(spline.sigma_dct[i]);
    out->sigma_dct[i] = q * ((CoefficientScale(i) * coefficient) * 0.3333f);
    // A zero coefficient still counts as weight 1, so the width estimate is at least 32 ×
    // log_colour.
    const uint64_t weight = std::min(
        weight_limit, std::max<uint64_t>(1, static_cast<uint64_t>(ceilf(q * fabsf(coefficient)))));
    width_estimate += log_colour * weight * weight;
  }
  // area + distance × width > limit, without overflow.
  if (*area_estimate > area_limit ||
      (width_estimate != 0 && distance > (area_limit - *area_estimate) / width_estimate)) {
    return VOG_FAILURE("splines cover too much area");
  }
  *area_estimate += distance * width_estimate;
  return STATUS_OK;
}

void SplineSet::SetManager(const VogMemoryManager* manager) {
  // Kept apart from the lists because AddSplineSegments and InitDrawCache build temporary lists
  // with it.
  manager_ = manager;
  splines_.set_manager(manager);
  deltas_.set_manager(manager);
  starting_points_.set_manager(manager);
  segments_.set_manager(manager);
  segment_order_.set_manager(manager);
  row_starts_.set_manager(manager);
}

void SplineSet::Clear() {
  quant_adjustment_ = 0;
  splines_.Clear();
  deltas_.Clear();
  starting_points_.Clear();
  segments_.Clear();
  segment_order_.Clear();
  row_starts_.Clear();
  // With a height of 0, AddRow returns for every row, so a cleared set draws nothing.
  ysize_ = 0;
}

namespace {

template <typename T>
Status CopyList(const FeatureList<T>& from, FeatureList<T>* to) {
  VOG_RETURN_IF_ERROR(to->Resize(from.size()));
  // A byte copy, so T must be trivially copyable. The empty case is skipped because memcpy must
  // not be given a null pointer, even for zero bytes.
  if (!from.empty()) memcpy(to->data(), from.data(), from.size() * sizeof(T));
  return STATUS_OK;
}

}  // namespace

// Copies the draw cache along with the splines, so the copy can draw without InitDrawCache. Since
// Clear runs first, other must be a different set. On failure this set is left empty, with the new
// manager.
Status SplineSet::CopyFrom(const SplineSet& other, const VogMemoryManager* manager) {
  Clear();
  SetManager(manager);
  Status status = CopyList(other.splines_, &splines_);
  if (status.ok()) status = CopyList(other.deltas_, &deltas_);
  if (status.ok()) status = CopyList(other.starting_points_, &starting_points_);
  if (status.ok()) status = CopyList(other.segments_, &segments_);
  if (status.ok()) status = CopyList(other.segment_order_, &segment_order_);
  if (status.ok()) status = CopyList(other.row_starts_, &row_starts_);
  if (!status.ok()) {
    Clear();
    return status;
  }
  quant_adjustment_ = other.quant_adjustment_;
  ysize_ = other.ysize_;
  return STATUS_OK;
}

Status SplineSet::AddSegment(SplinePoint centre, float intensity, const float colour[3],
                             float sigma) {
  const float inv_sigma = 1.0f / sigma;
  // Widths without a finite reciprocal are skipped with an OK status: one degenerate blob does not
  // fail the whole spline.
  if (!isfinite(sigma) || sigma == 0.0f || !isfinite(inv_sigma) || !isfinite(intensity)) {
    return STATUS_OK;
  }
  // The floor of 0.01 keeps the logarithm finite and the value under the root positive, even for a
  // black blob.
  float max_colour = 0.01f;
  for (size_t c = 0; c < 3; ++c) max_colour = std::max(max_colour, fabsf(intensity * colour[c]));
  // Solves max_colour × exp(−d² / (2 sigma²)) = 10^-5 for d. With sigma 1 and max_colour 1, d =
  // √(2 × 11.513) ≈ 4.8.
  const float maximum_distance = static_cast<float>(
      sqrt(static_cast<double>(sigma * (sigma * -2.0f)) *
           (kLogCutoff - static_cast<double>(logf(max_colour)))));
  // A colour too large for its logarithm would give a blob without extent;
  // one too large for the row index cannot be placed.
  if (!isfinite(maximum_distance) || !isfinite(centre.y - maximum_distance) ||
      fabsf(centre.y) + maximum_distance > 9.0e18f || fabsf(centre.x) + maximum_distance > 9.0e18f) {
    return STATUS_OK;
  }
  SplineSegment segment;
  segment.center_x = centre.x;
  segment.center_y = centre.y;
  segment.maximum_distance = maximum_distance;
  segment.inv_sigma = inv_sigma;
  // The stored colours stay unscaled; the sample's multiplier reaches the blob's brightness
  // through this factor.
  segment.sigma_over_4_times_intensity = intensity * (sigma * 0.25f);
  for (size_t c = 0; c < 3; ++c) segment.colour[c] = colour[c];
  return segments_.PushBack(segment);
}

Status SplineSet::AddSplineSegments(const DequantizedSpline& spline) {
  FeatureList<SplinePoint> curve(manager_);
  FeatureList<SplineSample> samples(manager_);
  VOG_RETURN_IF_ERROR(CurvePoints(spline.control_points, &curve));
  VOG_RETURN_IF_ERROR(ArcLengthSamples(curve, &samples));
  // The first sample covers no length and the last only its multiplier: 4 samples ending in 0.5
  // give 2 + 0.5 = 2.5.
  const float arc_length = static_cast<float>(samples.size() - 2) + samples.back().multiplier;
  if (!(arc_length > 0.0f)) return STATUS_OK;
  const float inv_arc_length = 1.0f / arc_length;
  for (size_t k = 0; k < samples.size(); ++k) {
    // The last sample lies less than a full step after the one before, so its index can overshoot:
    // 3 / 2.5 = 1.2 is clamped to 1. This keeps t within 0.5 to 31.5.
    const float progress = std::min(static_cast<float>(k) * inv_arc_length, 1.0f);
    const float t = progress * 31.0f + 0.5f;
    const float* const series[4] = {spline.colour_dct[0], spline.colour_dct[1],
                                    spline.colour_dct[2], spline.sigma_dct};
    float values[4];
    SplineSeriesAt(series, t, values);
    const float colour[3] = {values[0], values[1], values[2]};
    const float sigma = values[3];
    VOG_RETURN_IF_ERROR(AddSegment(samples[k].point, samples[k].multiplier, colour, sigma));
  }
  return STATUS_OK;
}

// Rebuilds segments and row index from the splines, and has to run again after these change.
// ysize_ stays 0 until everything has succeeded, so after a failure the rows draw nothing.
Status SplineSet::InitDrawCache(uint64_t xsize, uint64_t ysize, const ChromaFromLumaMap& cmap) {
  segments_.Clear();
  segment_order_.Clear();
  row_starts_.Clear();
  ysize_ = 0;
  if (splines_.size() != starting_points_.size()) {
    return VOG_FAILURE("%zu splines with %zu starting points", splines_.size(),
                       starting_points_.size());
  }
  const float y_to_x = cmap.XFactor(0);
  const float y_to_b = cmap.BFactor(0);
  const uint64_t pixels = xsize * ysize;
  // Every spline passes the cost limit before any segment is made, so a
  // stream over the limit fails before its segments take memory.
  uint64_t area_estimate = 0;
  DequantizedSpline dequantized;
  dequantized.control_points.set_manager(manager_);
  for (size_t i = 0; i < splines_.size(); ++i) {
    VOG_RETURN_IF_ERROR(DequantizeSpline(splines_[i], deltas_, starting_points_[i],
                                         quant_adjustment_, y_to_x, y_to_b, pixels,
                                         &area_estimate, &dequantized));
    const FeatureList<SplinePoint>& points = dequantized.control_points;
    for (size_t k = 1; k < points.size(); ++k) {
      // Control points are whole numbers, so a difference this small means equal. CurvePoints
      // would divide by a zero knot distance for such a pair.
      if (fabsf(points[k].x - points[k - 1].x) < 0.001f &&
          fabsf(points[k].y - points[k - 1].y) < 0.001f) {
        return VOG_FAILURE("spline with two equal successive control points");
      }
    }
  }
  // The second pass adds up the same costs again, so it has to start from zero to reach the same
  // verdicts.
  area_estimate = 0;
  for (size_t i = 0; i < splines_.size(); ++i) {
    VOG_RETURN_IF_ERROR(DequantizeSpline(splines_[i], deltas_, starting_points_[i],
                                         quant_adjustment_, y_to_x, y_to_b, pixels,
                                         &area_estimate, &dequantized));
    VOG_RETURN_IF_ERROR(AddSplineSegments(dequantized));
  }

  // Counting sort of (row, segment) by row; within a row the segments stay in
  // their order. Rows past the frame are not recorded.
  VOG_RETURN_IF_ERROR(row_starts_.Resize(ysize + 1));
  uint64_t pairs = 0;
  for (const SplineSegment& segment : segments_) {
    int64_t first, last;
    SegmentRows(segment, &first, &last);
    last = std::min<int64_t>(last, static_cast<int64_t>(ysize) - 1);
    // Row y is counted at y + 1 so that the running sum below yields start offsets: counts 2, 0, 1
    // become 0, 2, 2, 3, and row y owns entries [y] to [y + 1). A segment wholly outside the frame
    // has last < first and is not counted.
    for (int64_t y = first; y <= last; ++y) ++row_starts_[y + 1];
    if (last >= first) pairs += static_cast<uint64_t>(last - first + 1);
  }
  for (uint64_t y = 0; y < ysize; ++y) row_starts_[y + 1] += row_starts_[y];
  VOG_RETURN_IF_ERROR(segment_order_.Resize(pairs));
  // Write positions are a separate copy, because AddRow still needs the starts in row_starts_.
  FeatureList<uint64_t> fill(manager_);
  VOG_RETURN_IF_ERROR(fill.Resize(ysize));
  for (uint64_t y = 0; y < ysize; ++y) fill[y] = row_starts_[y];
  for (size_t i = 0; i < segments_.size(); ++i) {
    int64_t first, last;
    SegmentRows(segments_[i], &first, &last);
    // The limits must match those of the counting pass exactly, or a row would spill into the
    // entries of the next.
    last = std::min<int64_t>(last, static_cast<int64_t>(ysize) - 1);
    // Segments are visited by rising index, which keeps their order within a row. Floating-point
    // sums depend on that order.
    for (int64_t y = first; y <= last; ++y) segment_order_[fill[y]++] = i;
  }
  ysize_ = ysize;
  return STATUS_OK;
}

void SplineSet::AddRow(float sign, float* row_x, float* row_y, float* row_b, size_t y, size_t x0,
                       size_t x1) const {
  // The row check also protects the read of row_starts_[y + 1], whose last valid index is ysize_.
  if (segments_.empty() || y >= ysize_) return;
  const uint64_t first = row_starts_[y];
  DrawSplineSegments(segments_.data(), segment_order_.data() + first, row_starts_[y + 1] - first,
                     sign, row_x, row_y, row_b, y, x0, x1);
}

void SplineSet::DrawRow(float* row_x, float* row_y, float* row_b, size_t y, size_t x0,
                        size_t x1) const {
  AddRow(1.0f, row_x, row_y, row_b, y, x0, x1);
}

void SplineSet::SubtractRow(float* row_x, float* row_y, float* row_b, size_t y, size_t x0,
                            size_t x1) const {
  // Same segments in the same order as DrawRow with the sign turned, so it takes out what DrawRow
  // added, up to rounding.
  AddRow(-1.0f, row_x, row_y, row_b, y, x0, x1);
}

void SplineSet::SubtractFromImage(ThreePlaneImage* image) const {
  // Covers whole rows from column 0. Rows at or beyond the height given to InitDrawCache are left
  // as they are.
  for (size_t y = 0; y < image->ysize(); ++y) {
    SubtractRow(image->Row<float>(0, y), image->Row<float>(1, y), image->Row<float>(2, y), y, 0,
                image->xsize());
  }
}

}  // namespace vog
