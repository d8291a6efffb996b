// SPDX-License-Identifier: BSD-3-Clause
// The bands of one image of the perceptual metric, a row at a time.
#include "encode_lossy/psycho_row_pipeline.h"

#include <algorithm>
#include <vector>

#include "encode_lossy/malta_diff_map.h"
#include "encode_lossy/metric_masking.h"
#include "encode_lossy/psycho_image.h"

namespace vog {
namespace {

// Rows each ring keeps beyond what its readers need at the moment it is
// written: a batch of rows is written before its readers have read the
// batch before (one row fewer would do; every read is checked).
constexpr size_t kRingSlack = kPsychoRowBatch;
// Input rows held beyond those the opsin step reads: the rows of a batch
// come in before the steps run.
constexpr size_t kInputAhead = kPsychoRowBatch;

ValueOrStatus<MetricBlurTaps> TapsOf(float sigma) {
  return MakeMetricBlurTaps(GaussianKernel(sigma));
}

}  // namespace

Status PsychoRowPipeline::Init(const VogMemoryManager* manager, size_t width, size_t height,
                               float intensity_target, bool reference) {
  // Works backwards from the difference rows: the kernels give the radii, the radii give the lead
  // of each step, and the leads give the size of the rings. A longer kernel or a reader with a
  // wider reach has to go through the leads, or a later step finds its row gone and fails.
  width_ = width;
  height_ = height;
  intensity_target_ = intensity_target;
  reference_ = reference;
  const std::vector<float> opsin_kernel = GaussianKernel(kOpsinBlurSigma);
  // XybRow gathers exactly five input rows, and the input lead and ring are sized for a radius of
  // 2, so a kernel of another length cannot be used.
  if (opsin_kernel.size() != 5) return VOG_FAILURE("opsin blur of %zu taps", opsin_kernel.size());
  opsin_weights_ = MetricBlurWeights5(opsin_kernel);
  VOG_ASSIGN_OR_RETURN(low_taps_, TapsOf(kLowBandSigma));
  VOG_ASSIGN_OR_RETURN(medium_taps_, TapsOf(kMediumBandSigma));
  VOG_ASSIGN_OR_RETURN(high_taps_, TapsOf(kHighBandSigma));
  VOG_ASSIGN_OR_RETURN(mask_taps_, TapsOf(kMaskActivityBlurSigma));
  const size_t r_opsin = 2, r_low = low_taps_.taps / 2, r_medium = medium_taps_.taps / 2;
  const size_t r_high = high_taps_.taps / 2, r_mask = mask_taps_.taps / 2;
  // The compared image's steps keep the reference's pace: their rows are
  // made the rows above the reference's are, the erosion's three rows early.
  const size_t erosion = kFuzzyErosionStep;

  PsychoRowLeads& l = leads_;
  l.mask = 0;
  l.blurred_activity = l.mask + erosion;
  // The bands have two readers: the activity blur reaches r_mask rows below its output row, and
  // the line sums reach kMaltaBorder rows below the difference row. The larger reach sets the
  // lead.
  l.bands = std::max(l.blurred_activity + r_mask, kMaltaBorder);
  l.medium = l.bands + r_high;
  l.low = l.medium + r_medium;
  l.xyb = l.low + r_low;
  l.input = l.xyb + r_opsin;

  // The difference row d − 1 reads bands from row d − 1 − kMaltaBorder on.
  const size_t back = kMaltaBorder + 1;
  // Five rows of the opsin window plus a batch of four, 9 in all. AddRow works out the same number
  // itself, so the two have to change together.
  VOG_RETURN_IF_ERROR(input_.Init(manager, 3, width, 2 * r_opsin + 1 + kInputAhead));
  // One row per channel is enough, since XybRow overwrites it for each output row and is done with
  // it before returning.
  VOG_RETURN_IF_ERROR(opsin_blurred_.Init(manager, 3, width, 1));
  VOG_RETURN_IF_ERROR(xyb_.Init(manager, 2, width, l.xyb + back + kRingSlack));
  // B is finished with at the low step, so its ring spans only the distance between the XYB and
  // low steps. X and Y stay in their ring until the difference rows have read them as ultra-high
  // bands.
  VOG_RETURN_IF_ERROR(xyb_b_.Init(manager, 1, width, l.xyb - l.low + 1 + kRingSlack));
  VOG_RETURN_IF_ERROR(low_rows_.Init(manager, 3, width, 2 * r_low + 1 + kRingSlack));
  // Room from row d − 1 itself on, without the border rows above it that the medium and high rings
  // keep.
  VOG_RETURN_IF_ERROR(lf_.Init(manager, 3, width, l.low + 1 + kRingSlack));
  VOG_RETURN_IF_ERROR(medium_rows_.Init(manager, 3, width, 2 * r_medium + 1 + kRingSlack));
  VOG_RETURN_IF_ERROR(mf_.Init(manager, 3, width, l.medium + back + kRingSlack));
  VOG_RETURN_IF_ERROR(high_rows_.Init(manager, 2, width, 2 * r_high + 1 + kRingSlack));
  VOG_RETURN_IF_ERROR(hf_.Init(manager, 2, width, l.bands + back + kRingSlack));
  VOG_RETURN_IF_ERROR(activity_.Init(manager, 1, width, 1));
  VOG_RETURN_IF_ERROR(activity_rows_.Init(manager, 1, width, 2 * r_mask + 1 + kRingSlack));
  VOG_RETURN_IF_ERROR(
      blurred_activity_.Init(manager, 1, width, l.blurred_activity + erosion + 1 + kRingSlack));
  if (reference) VOG_RETURN_IF_ERROR(mask_.Init(manager, 1, width, 1 + kRingSlack));
  xyb_end_ = low_end_ = medium_end_ = high_end_ = blurred_end_ = mask_end_ = made_for_ = 0;
  return STATUS_OK;
}

size_t PsychoRowPipeline::InputRowsFor(size_t diff_end) const {
  // With an input lead of 40 and a height of 100, 10 difference rows need 50 input rows and 80
  // need all 100.
  return diff_end == 0 ? 0 : std::min(height_, diff_end + leads_.input);
}

Status PsychoRowPipeline::AddRow(const float* const rgb[3]) {
  const size_t y = input_.end();
  if (y >= height_) return VOG_FAILURE("metric input row %zu of %zu", y, height_);
  // The slot's row is the oldest the next opsin row reads, or newer.
  const size_t capacity = 2 * 2 + 1 + kInputAhead;
  // Row y takes the slot of row y − 9, while the next opsin row reads from xyb_end_ − 2 on. At y =
  // 9 the slot holds row 0, so xyb_end_ has to be 3 or more. The test adds 2 on the left because
  // xyb_end_ − 2 could wrap below zero.
  if (y >= capacity && y - capacity + 2 >= xyb_end_) {
    return VOG_FAILURE("metric input row %zu added before the rows above were read", y);
  }
  // All three channels are checked before one is copied, so a rejected row leaves the ring as it
  // was.
  for (size_t c = 0; c < 3; ++c) {
    if (!RowIsFinite(rgb[c], width_)) return VOG_FAILURE("non-finite sample in metric input");
  }
  for (size_t c = 0; c < 3; ++c) memcpy(input_.Next(c), rgb[c], width_ * sizeof(float));
  input_.Advance();
  // Every step makes the rows it can from the rows above, a batch at a
  // time, so that the first rows of each go before the rows far below them
  // come in.
  const size_t n = input_.end();
  // An image of 10 rows runs the steps after rows 4, 8 and 10.
  if (n % kPsychoRowBatch != 0 && n != height_) return STATUS_OK;
  return MakeRows(n);
}

Status PsychoRowPipeline::ColumnRows(const MetricRowRing& ring, size_t c, size_t y, size_t r,
                                     size_t count, const float** rows) const {
  for (size_t k = 0; k < 2 * r + count; ++k) {
    rows[k] = nullptr;
    // Tested as a sum because y + k − r is unsigned and would wrap above the image. With y = 1 and
    // r = 3, k = 0 and 1 stay null and k = 2 is row 0.
    if (y + k < r || y + k - r >= height_) continue;
    const size_t row = y + k - r;
    if (!ring.Holds(row)) return VOG_FAILURE("metric row %zu no longer held", row);
    rows[k] = ring.Row(c, row);
  }
  return STATUS_OK;
}

size_t PsychoRowPipeline::BlurColumnRows(const MetricRowRing& ring, size_t channels,
                                         const MetricBlurTaps& taps, size_t y, size_t end,
                                         MetricRowRing* out, Status* status) const {
  // The results go straight into the slots that the next rows of `out` will take, so `y` has to
  // equal the end of `out`. Callers then finish these rows in place through Next() and count them
  // with Advance().
  const size_t r = taps.taps / 2;
  const bool block =
      end - y >= kMetricBlurColumnBlock && MetricBlurColumnBlockFits(height_, y, taps);
  const size_t count = block ? kMetricBlurColumnBlock : 1;
  for (size_t c = 0; c < channels; ++c) {
    // Holds 2r + count pointers, which fits kernels of up to 33 taps even with a full block.
    const float* rows[33 + kMetricBlurColumnBlock];
    *status = ColumnRows(ring, c, y, r, count, rows);
    // The count of 0 would keep a caller's loop at the same row, so callers look at the status
    // first.
    if (!status->ok()) return 0;
    if (block) {
      float* outputs[kMetricBlurColumnBlock];
      for (size_t i = 0; i < count; ++i) outputs[i] = out->Row(c, y + i);
      MetricBlurColumnBlock(rows, width_, taps, outputs);
    } else {
      MetricBlurColumns(rows, height_, y, width_, taps, out->Row(c, y));
    }
  }
  return count;
}

Status PsychoRowPipeline::XybRow(size_t y) {
  const int64_t h = static_cast<int64_t>(height_);
  const float* sharp[3];
  const float* soft[3];
  float* out[3];
  for (size_t c = 0; c < 3; ++c) {
    const float* rows[5];
    for (int64_t k = 0; k < 5; ++k) {
      // Rows outside the image are mirrored back into it, so all five pointers are set. The metric
      // blurs get null for such rows instead.
      const size_t row = static_cast<size_t>(MirrorIndex5x5(static_cast<int64_t>(y) + k - 2, h));
      if (!input_.Holds(row)) return VOG_FAILURE("metric input row %zu not held", row);
      rows[k] = input_.Row(c, row);
    }
    float* blurred = opsin_blurred_.Row(c, 0);
    Convolve5x5SeparableRow(rows, width_, opsin_weights_, blurred);
    sharp[c] = input_.Row(c, y);
    soft[c] = blurred;
    out[c] = c < 2 ? xyb_.Next(c) : xyb_b_.Next(0);
  }
  OpsinDynamicsRow(sharp, soft, width_, intensity_target_, out);
  // The row pass of the low blur runs while the XYB row is at hand, which leaves only the column
  // pass to LowRows. The later steps hand over their blurs in the same way.
  for (size_t c = 0; c < 3; ++c) MetricBlurRow(out[c], width_, low_taps_, low_rows_.Next(c));
  xyb_.Advance();
  xyb_b_.Advance();
  low_rows_.Advance();
  return STATUS_OK;
}

Status PsychoRowPipeline::LowRows(size_t end) {
  // low_end_ moves together with the end of lf_. Each row must be handled exactly once, because
  // the step overwrites the XYB row and a second pass would subtract the blur again.
  while (low_end_ < end) {
    const size_t y = low_end_;
    Status status = STATUS_OK;
    const size_t count = BlurColumnRows(low_rows_, 3, low_taps_, y, end, &lf_, &status);
    VOG_RETURN_IF_ERROR(status);
    for (size_t i = 0; i < count; ++i) {
      float* ch[3];
      float* lf[3];
      if (!xyb_.Holds(y + i) || !xyb_b_.Holds(y + i)) {
        return VOG_FAILURE("metric row %zu no longer held", y + i);
      }
      for (size_t c = 0; c < 3; ++c) {
        ch[c] = c < 2 ? xyb_.Row(c, y + i) : xyb_b_.Row(0, y + i);
        lf[c] = lf_.Next(c);
      }
      // Has to come before the medium row pass below, which must blur the difference left in `ch`
      // and not the XYB row.
      LowFrequencyRow(ch, lf, width_);
      lf_.Advance();
      for (size_t c = 0; c < 3; ++c) {
        MetricBlurRow(ch[c], width_, medium_taps_, medium_rows_.Next(c));
      }
      medium_rows_.Advance();
    }
    low_end_ += count;
  }
  return STATUS_OK;
}

Status PsychoRowPipeline::MediumRows(size_t end) {
  while (medium_end_ < end) {
    const size_t y = medium_end_;
    Status status = STATUS_OK;
    const size_t count = BlurColumnRows(medium_rows_, 3, medium_taps_, y, end, &mf_, &status);
    VOG_RETURN_IF_ERROR(status);
    for (size_t i = 0; i < count; ++i) {
      if (!xyb_.Holds(y + i)) return VOG_FAILURE("metric row %zu no longer held", y + i);
      float* hx = xyb_.Row(0, y + i);
      float* hy = xyb_.Row(1, y + i);
      // Only X and Y are split further. The blurred B row already lies in plane 2 of mf_, and the
      // Advance below counts it as it is.
      MediumFrequencyRow(hx, hy, mf_.Next(0), mf_.Next(1), width_);
      mf_.Advance();
      MetricBlurRow(hx, width_, high_taps_, high_rows_.Next(0));
      MetricBlurRow(hy, width_, high_taps_, high_rows_.Next(1));
      high_rows_.Advance();
    }
    medium_end_ += count;
  }
  return STATUS_OK;
}

Status PsychoRowPipeline::HighRows(size_t end) {
  while (high_end_ < end) {
    const size_t y = high_end_;
    Status status = STATUS_OK;
    const size_t count = BlurColumnRows(high_rows_, 2, high_taps_, y, end, &hf_, &status);
    VOG_RETURN_IF_ERROR(status);
    for (size_t i = 0; i < count; ++i) {
      if (!xyb_.Holds(y + i)) return VOG_FAILURE("metric row %zu no longer held", y + i);
      float* ux = xyb_.Row(0, y + i);
      float* uy = xyb_.Row(1, y + i);
      float* hx = hf_.Next(0);
      float* hy = hf_.Next(1);
      // From here on the xyb_ row holds the ultra-high band that Uhf() returns, and the activity
      // is taken from these finished bands.
      HighFrequencyRow(ux, uy, hx, hy, width_);
      hf_.Advance();
      float* activity = activity_.Row(0, 0);
      MaskActivityRow(ux, hx, uy, hy, width_, activity);
      MetricBlurRow(activity, width_, mask_taps_, activity_rows_.Next(0));
      activity_rows_.Advance();
    }
    high_end_ += count;
  }
  return STATUS_OK;
}

Status PsychoRowPipeline::BlurredActivityRows(size_t end) {
  while (blurred_end_ < end) {
    Status status = STATUS_OK;
    const size_t count = BlurColumnRows(activity_rows_, 1, mask_taps_, blurred_end_, end,
                                        &blurred_activity_, &status);
    VOG_RETURN_IF_ERROR(status);
    // The column pass has already written the final rows, so they only need to be counted.
    for (size_t i = 0; i < count; ++i) blurred_activity_.Advance();
    blurred_end_ += count;
  }
  return STATUS_OK;
}

Status PsychoRowPipeline::MaskRow(size_t y) {
  const size_t s = kFuzzyErosionStep;
  const size_t first = y >= s ? y - s : y;
  const size_t last = y + s < height_ ? y + s : y;
  // Checking the outermost rows is enough, as the rows between them, `y` included, are then held
  // as well. Within kFuzzyErosionStep rows of an image edge the missing neighbour is passed as
  // null.
  if (!blurred_activity_.Holds(first) || !blurred_activity_.Holds(last)) {
    return VOG_FAILURE("blurred activity rows around %zu no longer held", y);
  }
  const float* above = y >= s ? blurred_activity_.Row(0, y - s) : nullptr;
  const float* below = y + s < height_ ? blurred_activity_.Row(0, y + s) : nullptr;
  FuzzyErosionRow(above, blurred_activity_.Row(0, y), below, width_, mask_.Next(0));
  mask_.Advance();
  return STATUS_OK;
}

Status PsychoRowPipeline::MakeRows(size_t input_rows) {
  if (std::min(height_, input_rows) > input_.end()) {
    return VOG_FAILURE("metric rows for %zu input rows of %zu", input_rows, input_.end());
  }
  // As if the input rows came a batch at a time (and, past the last, the
  // rows below it): every step then keeps the distance to the steps that
  // read it that their rings are made for, whatever the image's height.
  while (made_for_ < input_rows) {
    const size_t n = std::min(input_rows, made_for_ + kPsychoRowBatch);
    // The end of a step's rows after n input rows. The input leads XYB by 2, so n = 4 gives XYB
    // rows 0 and 1, and row 1 reads input down to row 3. Steps whose lead is too far behind get 0.
    // Once n passes the height, the ends go on growing until they stop at the height.
    const auto target = [&](size_t lead) {
      return std::min(height_, n + lead >= leads_.input ? n + lead - leads_.input : 0);
    };
    // The steps run from input to mask, since each reads rows that the ones above it have just
    // made.
    for (; xyb_end_ < target(leads_.xyb); ++xyb_end_) VOG_RETURN_IF_ERROR(XybRow(xyb_end_));
    VOG_RETURN_IF_ERROR(LowRows(target(leads_.low)));
    VOG_RETURN_IF_ERROR(MediumRows(target(leads_.medium)));
    VOG_RETURN_IF_ERROR(HighRows(target(leads_.bands)));
    VOG_RETURN_IF_ERROR(BlurredActivityRows(target(leads_.blurred_activity)));
    if (reference_) {
      for (; mask_end_ < target(leads_.mask); ++mask_end_) VOG_RETURN_IF_ERROR(MaskRow(mask_end_));
    }
    made_for_ = n;
  }
  return STATUS_OK;
}

Status PsychoRowPipeline::Advance(size_t diff_end) {
  // With this many input rows the mask, whose lead is 0, ends at diff_end. When the rows were
  // already made while input was added, the loop in MakeRows does nothing.
  return MakeRows(diff_end + leads_.input);
}

}  // namespace vog
