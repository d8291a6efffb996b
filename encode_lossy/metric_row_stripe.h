// SPDX-License-Identifier: BSD-3-Clause
// The perceptual metric's difference map of an image against a reference,
// both given a row at a time, made a row at a time: each row as
// PerceptualMetric::DiffMap gives it, bit for bit, while only the rows its
// steps still read are held (about a thousand rows of the width's samples
// in place of some forty planes of the image's size, and of the reference
// the same again). The reference is measured again with each image.
#ifndef ENCODE_LOSSY_METRIC_ROW_STRIPE_H_
#define ENCODE_LOSSY_METRIC_ROW_STRIPE_H_

#include <stddef.h>

#include <functional>

#include <vog/memory_manager.h>

#include "core/status.h"
#include "encode_lossy/malta_diff_map.h"
#include "encode_lossy/metric_row_ring.h"
#include "encode_lossy/perceptual_metric.h"
#include "encode_lossy/psycho_row_pipeline.h"

namespace vog {

// Columns beyond a piece of an image that the metric of that piece needs
// for its map to equal the whole image's there: the reach of the half-scale
// map, twice its own steps' plus one for the half pixel, and even, so that
// half pixels stay whole.
inline constexpr size_t kMetricRowReach = 76;

class MetricRowStripe {
 public:
  // Row y of the map, `width` samples, in order; a failure stops the rows.
  using RowSink = std::function<Status(size_t y, const float* row)>;

  // Images of width × height (any size from 1 × 1: below kMetricMinSide the
  // map is zeros, as the whole-image metric's).
  Status Init(const VogMemoryManager* manager, size_t width, size_t height,
              const MetricParams& params);

  size_t rows_added() const { return rows_added_; }
  // Adds row rows_added() of the reference and of the compared image (three
  // linear RGB rows of `width` samples each) and hands `sink` every map row
  // they complete; after the last row, every row left. Fails on a
  // non-finite sample of either image.
  Status AddRows(const float* const reference[3], const float* const compared[3],
                 const RowSink& sink);

 private:
  // The reference's and the compared image's bands at one scale, and the
  // difference rows made from them.
  struct Scale {
    size_t width = 0;
    size_t height = 0;
    PsychoRowPipeline reference, compared;
    // Per line-sum term its differences, with a border of zeros.
    MetricRowRing term_rows[6];
    MetricRowRing zero_row;
    MetricRowRing ac, dc;
    MetricRowRing map;
    size_t term_end = 0;
    size_t diff_end = 0;
  };

  Status InitScale(const VogMemoryManager* manager, size_t width, size_t height,
                   size_t map_capacity, Scale* scale);
  // Adds a row of both images to `scale` and makes every difference row
  // they allow into its map, emitting after each into `sink` when given.
  Status AddScaleRows(const float* const reference[3], const float* const compared[3],
                      Scale* scale, const RowSink* sink);
  Status DifferenceRow(size_t y, Scale* scale);
  // Emits every map row whose half-scale row is made.
  Status EmitRows(const RowSink& sink);

  MetricParams params_;
  MaltaScales term_scales_[6];
  size_t width_ = 0;
  size_t height_ = 0;
  size_t rows_added_ = 0;
  size_t rows_emitted_ = 0;
  // Below kMetricMinSide: a map of zeros.
  bool measured_ = false;
  // Whether the half-scale map is blended in.
  bool blend_ = false;
  Scale full_, half_;
  // The even row of each image waiting for the odd one below it.
  MetricRowRing pending_reference_, pending_compared_;
  MetricRowRing half_reference_, half_compared_;
  MetricRowRing zeros_;
};

}  // namespace vog

#endif  // ENCODE_LOSSY_METRIC_ROW_STRIPE_H_
