// SPDX-License-Identifier: BSD-3-Clause
// The bands of one image of the perceptual metric made a row at a time, with
// the blurred detail activity (and, for the reference, the mask): the steps
// of OpsinDynamics, SeparateFrequencies and the masking on rows, each
// keeping only the rows the steps after it still read. Every row is the row
// the whole-image steps give, bit for bit: the same row kernels over the
// same samples.
#ifndef ENCODE_LOSSY_PSYCHO_ROW_PIPELINE_H_
#define ENCODE_LOSSY_PSYCHO_ROW_PIPELINE_H_

#include <stddef.h>

#include <vog/memory_manager.h>

#include "core/status.h"
#include "encode_lossy/convolve5x5.h"
#include "encode_lossy/metric_blur.h"
#include "encode_lossy/metric_row_ring.h"

namespace vog {

// How many rows beyond the difference rows made so far each step has made:
// the rows that difference row d reads (the bands within the line sums'
// reach, the blurred activity and the mask) and the rows those read in turn.
// Input rows that make the rows of every step together.
inline constexpr size_t kPsychoRowBatch = 4;

struct PsychoRowLeads {
  size_t mask = 0;
  size_t blurred_activity = 0;
  // The ultra-high and high bands and the activity.
  size_t bands = 0;
  size_t medium = 0;
  size_t low = 0;
  size_t xyb = 0;
  size_t input = 0;
};

class PsychoRowPipeline {
 public:
  // An image of width × height (at least kMetricMinSide each) in linear RGB,
  // 1.0 the intensity target; `reference` also makes the mask and reads its
  // blurred activity three rows further.
  Status Init(const VogMemoryManager* manager, size_t width, size_t height, float intensity_target,
              bool reference);

  const PsychoRowLeads& leads() const { return leads_; }
  // The input rows that difference rows [0, diff_end) need.
  size_t InputRowsFor(size_t diff_end) const;
  size_t rows_added() const { return input_.end(); }
  // The input rows whose rows every step has made (past the height when
  // the steps have made the rows that follow the last input row).
  size_t rows_made_for() const { return made_for_; }

  // Adds input row rows_added(). Fails on a non-finite sample, or when the
  // row would take the place of one the steps still read.
  Status AddRow(const float* const rgb[3]);
  // Makes every row that difference rows [0, diff_end) read; their input
  // rows must have been added. Rows earlier difference rows read may go.
  Status Advance(size_t diff_end);

  // Rows of the bands and masking (the ultra-high and high bands of X and
  // Y, c < 2); those difference row diff_end − 1 reads are held after
  // Advance(diff_end).
  const float* Uhf(size_t c, size_t y) const { return xyb_.Row(c, y); }
  const float* Hf(size_t c, size_t y) const { return hf_.Row(c, y); }
  const float* Mf(size_t c, size_t y) const { return mf_.Row(c, y); }
  const float* Lf(size_t c, size_t y) const { return lf_.Row(c, y); }
  const float* BlurredActivity(size_t y) const { return blurred_activity_.Row(0, y); }
  const float* Mask(size_t y) const { return mask_.Row(0, y); }

 private:
  // The steps for row `y` of their output, or for their rows up to `end`;
  // each fails when a row it reads is no longer held.
  Status XybRow(size_t y);
  Status LowRows(size_t end);
  Status MediumRows(size_t end);
  Status HighRows(size_t end);
  Status BlurredActivityRows(size_t end);
  Status MaskRow(size_t y);
  // Makes the rows of every step that `input_rows` input rows allow (past
  // the height: the rows the steps make once the input has ended), each
  // step as far ahead of the difference rows as its lead.
  Status MakeRows(size_t input_rows);
  // rows[k] = ring row y − r + k of plane c for k < 2r + count, null
  // outside the image.
  Status ColumnRows(const MetricRowRing& ring, size_t c, size_t y, size_t r, size_t count,
                    const float** rows) const;
  // The column pass of `taps` over the first `channels` planes of `ring`
  // into rows y … of `out` (not yet counted as made), a block of rows at a
  // time where the block fits below `end`, else one; gives the rows made.
  size_t BlurColumnRows(const MetricRowRing& ring, size_t channels, const MetricBlurTaps& taps,
                        size_t y, size_t end, MetricRowRing* out, Status* status) const;

  size_t width_ = 0;
  size_t height_ = 0;
  float intensity_target_ = 0;
  bool reference_ = false;
  PsychoRowLeads leads_;
  SeparableWeights5 opsin_weights_;
  MetricBlurTaps low_taps_, medium_taps_, high_taps_, mask_taps_;

  MetricRowRing input_;
  MetricRowRing opsin_blurred_;
  // X and Y of XYB, which the low step turns into the medium-band input,
  // the medium step into the high-band input and the high step into the
  // ultra-high bands, row by row, as the whole-image steps turn their
  // planes; B, which the low step reads last.
  MetricRowRing xyb_;
  MetricRowRing xyb_b_;
  // The first passes of the blurs, along the rows.
  MetricRowRing low_rows_, medium_rows_, high_rows_, activity_rows_;
  MetricRowRing lf_, mf_, hf_;
  MetricRowRing activity_;
  MetricRowRing blurred_activity_;
  MetricRowRing mask_;
  // Rows made by each step.
  size_t xyb_end_ = 0, low_end_ = 0, medium_end_ = 0, high_end_ = 0, blurred_end_ = 0,
         mask_end_ = 0;
  // The input rows (counting those past the last) MakeRows has made rows for.
  size_t made_for_ = 0;
};

}  // namespace vog

#endif  // ENCODE_LOSSY_PSYCHO_ROW_PIPELINE_H_
