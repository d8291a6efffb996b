// SPDX-License-Identifier: BSD-3-Clause
// Splines: smooth strokes drawn as chains of round blobs along centripetal
// Catmull-Rom curves, their coded form, dequantization, the per-row segment
// index and the drawing of one row.
#ifndef RENDER_SPLINE_SET_H_
#define RENDER_SPLINE_SET_H_

#include <stddef.h>
#include <stdint.h>

#include <vog/memory_manager.h>

#include "core/image_plane.h"
#include "core/status.h"
#include "decode/chroma_from_luma.h"
#include "render/feature_list.h"
#include "render/spline_draw.h"
#include "render/spline_series.h"

namespace vog {

// Contexts of the spline integers.
enum SplineContext : size_t {
  kSplineContextQuantAdjustment = 0,
  kSplineContextStartingPosition = 1,
  kSplineContextNumSplines = 2,
  kSplineContextNumControlPoints = 3,
  kSplineContextControlPoints = 4,
  kSplineContextDct = 5,
  kNumSplineContexts = 6,
};

// Spline coordinates, coded and dequantized, stay within ±(2^23 − 1).
inline constexpr int64_t kMaxSplineCoordinate = (int64_t{1} << 23) - 1;

struct SplinePoint {
  float x = 0.0f;
  float y = 0.0f;
};

// A control point's second difference as coded.
struct SplineDoubleDelta {
  int64_t dx = 0;
  int64_t dy = 0;
};

// A spline as coded: its double deltas are entries [first_delta,
// first_delta + num_deltas) of the set's delta list, so splines are plain
// records.
struct QuantizedSpline {
  uint64_t first_delta = 0;
  uint64_t num_deltas = 0;
  int32_t colour_dct[3][kSplineDctSize] = {};
  int32_t sigma_dct[kSplineDctSize] = {};
};

// A spline ready for drawing.
struct DequantizedSpline {
  FeatureList<SplinePoint> control_points;
  float colour_dct[3][kSplineDctSize] = {};
  float sigma_dct[kSplineDctSize] = {};
};

// Turns `spline` (deltas from `deltas`) into control points and series,
// adding its cost to `*area_estimate`. Fails when a coordinate leaves
// ±(2^23 − 1) or the cost of the frame's splines passes the area limit of an
// image of `image_pixels` pixels.
Status DequantizeSpline(const QuantizedSpline& spline, const FeatureList<SplineDoubleDelta>& deltas,
                        SplinePoint starting_point, int32_t quant_adjustment, float y_to_x,
                        float y_to_b, uint64_t image_pixels, uint64_t* area_estimate,
                        DequantizedSpline* out);


class SplineSet {
 public:
  SplineSet() = default;
  SplineSet(const SplineSet&) = delete;
  SplineSet& operator=(const SplineSet&) = delete;

  // No splines, no draw cache.
  void Clear();

  // The coded splines as their reader (DecodeSplineSet, frame_decode/) or an
  // encoder fills them, after Clear: SetManager gives later growth of every
  // list; then each spline is appended with its starting point at the same
  // index and its double deltas at entries [first_delta, first_delta +
  // num_deltas) of deltas(). InitDrawCache must follow before rows are
  // drawn.
  void SetManager(const VogMemoryManager* manager);
  void set_quant_adjustment(int32_t adjustment) { quant_adjustment_ = adjustment; }
  FeatureList<QuantizedSpline>* mutable_splines() { return &splines_; }
  FeatureList<SplineDoubleDelta>* mutable_deltas() { return &deltas_; }
  FeatureList<SplinePoint>* mutable_starting_points() { return &starting_points_; }

  // Makes this set a copy of `other` (coded splines, starting points and
  // draw cache) whose lists grow from `manager`. On failure the set is empty.
  Status CopyFrom(const SplineSet& other, const VogMemoryManager* manager);

  // Builds the segments and their row index for a frame of xsize × ysize
  // pixels (after upsampling). Fails on coordinates or costs past the limits
  // and on two successive equal control points.
  Status InitDrawCache(uint64_t xsize, uint64_t ysize, const ChromaFromLumaMap& cmap);

  // Adds (or subtracts) the segments of row y over columns [x0, x1); the
  // rows point at column x0.
  void DrawRow(float* row_x, float* row_y, float* row_b, size_t y, size_t x0, size_t x1) const;
  void SubtractRow(float* row_x, float* row_y, float* row_b, size_t y, size_t x0,
                   size_t x1) const;
  // SubtractRow over every row of `image`.
  void SubtractFromImage(ThreePlaneImage* image) const;

  bool empty() const { return splines_.empty(); }
  int32_t quant_adjustment() const { return quant_adjustment_; }
  const FeatureList<QuantizedSpline>& splines() const { return splines_; }
  const FeatureList<SplineDoubleDelta>& deltas() const { return deltas_; }
  const FeatureList<SplinePoint>& starting_points() const { return starting_points_; }
  const FeatureList<SplineSegment>& segments() const { return segments_; }
  // Segment indices of row y: segment_order()[row_starts()[y] … row_starts()[y + 1]).
  const FeatureList<uint64_t>& segment_order() const { return segment_order_; }
  const FeatureList<uint64_t>& row_starts() const { return row_starts_; }

 private:
  void AddRow(float sign, float* row_x, float* row_y, float* row_b, size_t y, size_t x0,
              size_t x1) const;
  // Appends the segments of one spline.
  Status AddSplineSegments(const DequantizedSpline& spline);
  // Appends one blob unless its sigma or intensity is unusable.
  Status AddSegment(SplinePoint centre, float intensity, const float colour[3], float sigma);

  const VogMemoryManager* manager_ = nullptr;
  int32_t quant_adjustment_ = 0;
  FeatureList<QuantizedSpline> splines_;
  FeatureList<SplineDoubleDelta> deltas_;
  FeatureList<SplinePoint> starting_points_;
  FeatureList<SplineSegment> segments_;
  FeatureList<uint64_t> segment_order_;
  FeatureList<uint64_t> row_starts_;
  uint64_t ysize_ = 0;
};

}  // namespace vog

#endif  // RENDER_SPLINE_SET_H_
