// SPDX-License-Identifier: BSD-3-Clause
// The perceptual metric's difference map, a row at a time.
#include "encode_lossy/metric_row_stripe.h"

#include <string.h>

#include <algorithm>

#include "encode_lossy/metric_l2_terms.h"
#include "encode_lossy/metric_masking.h"
#include "encode_lossy/metric_terms.h"

namespace vog {
namespace {

// Ring rows beyond what a reader strictly spans. AddScaleRows can make a batch of difference rows
// in one call, and with the half scale blended in they pile up in the full-scale map before
// EmitRows runs.
constexpr size_t kRingSlack = 2 + kPsychoRowBatch;

const float* BandRow(const PsychoRowPipeline& image, MetricBand band, size_t c, size_t y) {
  switch (band) {
    case MetricBand::kUhf:
      return image.Uhf(c, y);
    case MetricBand::kHf:
      return image.Hf(c, y);
    default:
      return image.Mf(c, y);
  }
}

}  // namespace

Status MetricRowStripe::InitScale(const VogMemoryManager* manager, size_t width, size_t height,
                                  size_t map_capacity, Scale* scale) {
  scale->width = width;
  scale->height = height;
  const float target = params_.intensity_target;
  VOG_RETURN_IF_ERROR(scale->reference.Init(manager, width, height, target, /*reference=*/true));
  VOG_RETURN_IF_ERROR(scale->compared.Init(manager, width, height, target, /*reference=*/false));
  // The line sums for row y read from kMaltaBorder rows above it to as many below, hence 2 *
  // kMaltaBorder + 1 rows; the padding gives them zeros past both ends of a row.
  for (MetricRowRing& ring : scale->term_rows) {
    VOG_RETURN_IF_ERROR(
        ring.Init(manager, 1, width, 2 * kMaltaBorder + 1 + kRingSlack, kMaltaBorder));
  }
  // Stands in for rows above and below the image. It is never written or advanced, so it keeps the
  // zeros Init gave it.
  VOG_RETURN_IF_ERROR(scale->zero_row.Init(manager, 1, width, 1, kMaltaBorder));
  // Scratch for one difference row: with a capacity of 1, row 0 is reused for each y and the ring
  // is never advanced.
  VOG_RETURN_IF_ERROR(scale->ac.Init(manager, 3, width, 1));
  VOG_RETURN_IF_ERROR(scale->dc.Init(manager, 3, width, 1));
  VOG_RETURN_IF_ERROR(scale->map.Init(manager, 1, width, map_capacity));
  scale->term_end = 0;
  scale->diff_end = 0;
  return STATUS_OK;
}

Status MetricRowStripe::Init(const VogMemoryManager* manager, size_t width, size_t height,
                             const MetricParams& params) {
  params_ = params;
  width_ = width;
  height_ = height;
  rows_added_ = 0;
  rows_emitted_ = 0;
  for (size_t k = 0; k < 6; ++k) {
    term_scales_[k] = MaltaTermScales(kMaltaTerms[k], params.hf_asymmetry);
  }
  measured_ = width >= kMetricMinSide && height >= kMetricMinSide;
  // Halves round up, so an odd last column or row still gets a half-scale sample: 15 × 16 becomes
  // 8 × 8.
  const size_t half_width = (width + 1) / 2, half_height = (height + 1) / 2;
  blend_ = measured_ && half_width >= kMetricMinSide && half_height >= kMetricMinSide;
  if (!measured_) return zeros_.Init(manager, 1, width, 1);
  if (!blend_) return InitScale(manager, width, height, 1 + kRingSlack, &full_);
  // The half scale comes first because its pipeline's lead sizes the full-scale map: a lead of 10
  // would give a wait of 22 rows.
  VOG_RETURN_IF_ERROR(InitScale(manager, half_width, half_height, 2 + kRingSlack, &half_));
  // A full-scale row waits for its half-scale row, which needs the
  // reference twice as far below (and at the end comes after all of them).
  const size_t wait = 2 * half_.reference.leads().input + 2;
  VOG_RETURN_IF_ERROR(InitScale(manager, width, height, wait + kRingSlack, &full_));
  VOG_RETURN_IF_ERROR(pending_reference_.Init(manager, 3, width, 1));
  VOG_RETURN_IF_ERROR(pending_compared_.Init(manager, 3, width, 1));
  VOG_RETURN_IF_ERROR(half_reference_.Init(manager, 3, half_width, 1));
  return half_compared_.Init(manager, 3, half_width, 1);
}

// Rows must be asked for in order, with both pipelines already advanced to y + 1. The call at y =
// 0 makes term rows 0 to kMaltaBorder, later calls one more each, until the image's height stops
// them.
Status MetricRowStripe::DifferenceRow(size_t y, Scale* scale) {
  const size_t w = scale->width, h = scale->height;
  const PsychoRowPipeline& q = scale->reference;
  const PsychoRowPipeline& p = scale->compared;
  // The differences of every term down to the line sums' reach.
  for (; scale->term_end < std::min(h, y + kMaltaBorder + 1); ++scale->term_end) {
    const size_t r = scale->term_end;
    for (size_t k = 0; k < 6; ++k) {
      const MaltaTerm& term = kMaltaTerms[k];
      MaltaDifferenceRow(BandRow(q, term.band, term.channel, r),
                         BandRow(p, term.band, term.channel, r), w, term_scales_[k],
                         scale->term_rows[k].Next(0));
      scale->term_rows[k].Advance();
    }
  }
  float* ac[3];
  float* dc[3];
  for (size_t c = 0; c < 3; ++c) {
    ac[c] = scale->ac.Row(c, 0);
    dc[c] = scale->dc.Row(c, 0);
    // Several steps add into ac, so it must start from zero. dc is not cleared: its weights,
    // kL2Weights[6] to [8], are all nonzero, so SetL2DiffRow runs for each channel.
    memset(ac[c], 0, w * sizeof(float));
  }
  // The terms are added in table order. Float sums depend on their order, so changing it could
  // break bit equality with the whole-image map.
  for (size_t k = 0; k < 6; ++k) {
    const float* rows[9];
    for (size_t j = 0; j < 9; ++j) {
      // The first test also guards the subtraction in the second: near the top, y + j -
      // kMaltaBorder would wrap around as an unsigned value.
      if (y + j < kMaltaBorder || y + j - kMaltaBorder >= h) {
        rows[j] = scale->zero_row.Row(0, 0);
        continue;
      }
      const size_t row = y + j - kMaltaBorder;
      if (!scale->term_rows[k].Holds(row)) return VOG_FAILURE("term row %zu no longer held", row);
      rows[j] = scale->term_rows[k].Row(0, row);
    }
    MaltaUnitRow(rows, kMaltaTerms[k].lines, w, ac[kMaltaTerms[k].channel]);
  }
  const double a = params_.hf_asymmetry;
  for (size_t c = 0; c < 3; ++c) {
    // Only X and Y have a high-band term; the weight for B is 0. The asymmetry splits each weight
    // in two: with a = 0.8, X's 400 becomes 320 and 500.
    if (c < 2) {
      const float w1 = static_cast<float>(kL2Weights[c] * a);
      const float w2 = static_cast<float>(kL2Weights[c] / a);
      if (w1 != 0 || w2 != 0) L2DiffAsymmetricRow(q.Hf(c, y), p.Hf(c, y), w, w1, w2, ac[c]);
    }
    const float medium = static_cast<float>(kL2Weights[3 + c]);
    if (medium != 0) L2DiffRow(q.Mf(c, y), p.Mf(c, y), w, medium, ac[c]);
    const float low = static_cast<float>(kL2Weights[6 + c]);
    if (low != 0) SetL2DiffRow(q.Lf(c, y), p.Lf(c, y), w, low, dc[c]);
  }
  // The masking difference goes into the Y channel alone, while the mask that weighs the combined
  // channels below is taken from the reference only.
  MaskDifferenceRow(q.BlurredActivity(y), p.BlurredActivity(y), w, ac[1]);
  const float* dc_rows[3] = {dc[0], dc[1], dc[2]};
  const float* ac_rows[3] = {ac[0], ac[1], ac[2]};
  CombineChannelsRow(q.Mask(y), dc_rows, ac_rows, w, params_.x_multiplier, scale->map.Next(0));
  scale->map.Advance();
  return STATUS_OK;
}

// Both pipelines are fed in step, so the reference's counts serve for the two of them.
Status MetricRowStripe::AddScaleRows(const float* const reference[3],
                                     const float* const compared[3], Scale* scale,
                                     const RowSink* sink) {
  VOG_RETURN_IF_ERROR(scale->reference.AddRow(reference));
  VOG_RETURN_IF_ERROR(scale->compared.AddRow(compared));
  const size_t added = scale->reference.rows_added();
  // The difference rows whose bands the pipelines have made, which they make
  // a batch at a time.
  const size_t made = scale->reference.rows_made_for();
  const size_t lead = scale->reference.leads().input;
  // Difference row d needs input rows down to d + lead: with a lead of 10 and 16 rows made, rows 0
  // to 5 can be done. Before that the count is clamped to 0, and once the last row is in, all
  // remaining rows are due.
  const size_t end = added == scale->height ? added : (made > lead ? made - lead : 0);
  while (scale->diff_end < end) {
    const size_t d = scale->diff_end;
    VOG_RETURN_IF_ERROR(scale->reference.Advance(d + 1));
    VOG_RETURN_IF_ERROR(scale->compared.Advance(d + 1));
    VOG_RETURN_IF_ERROR(DifferenceRow(d, scale));
    // Updated before EmitRows, which reads diff_end to learn which rows are ready.
    scale->diff_end = d + 1;
    if (sink != nullptr) VOG_RETURN_IF_ERROR(EmitRows(*sink));
  }
  return STATUS_OK;
}

// Resumes at rows_emitted_, so rows reach the sink in order whichever scale's progress released
// them.
Status MetricRowStripe::EmitRows(const RowSink& sink) {
  for (; rows_emitted_ < full_.diff_end; ++rows_emitted_) {
    const size_t y = rows_emitted_;
    if (!full_.map.Holds(y)) return VOG_FAILURE("map row %zu no longer held", y);
    float* row = full_.map.Row(0, y);
    if (blend_) {
      // Not a failure: the row stays in the map ring until a later call finds its half-scale row.
      // Full-scale rows 6 and 7 both wait for half-scale row 3.
      if (y / 2 >= half_.diff_end) break;
      if (!half_.map.Holds(y / 2)) return VOG_FAILURE("half-scale row %zu no longer held", y / 2);
      // Blends into the ring's own row, so the full-scale map no longer holds the unblended values
      // afterwards.
      AddSupersampled2xRow(half_.map.Row(0, y / 2), width_, row);
    }
    VOG_RETURN_IF_ERROR(sink(y, row));
  }
  return STATUS_OK;
}

Status MetricRowStripe::AddRows(const float* const reference[3], const float* const compared[3],
                                const RowSink& sink) {
  const size_t y = rows_added_;
  if (y >= height_) return VOG_FAILURE("metric row %zu of %zu", y, height_);
  // Counted before any work, so a row that fails further on still counts as added.
  ++rows_added_;
  if (!measured_) {
    memset(zeros_.Row(0, 0), 0, width_ * sizeof(float));
    return sink(y, zeros_.Row(0, 0));
  }
  // Without the half scale every row goes out as it is made; with it, rows
  // wait for their half-scale row.
  VOG_RETURN_IF_ERROR(AddScaleRows(reference, compared, &full_, blend_ ? nullptr : &sink));
  if (!blend_) return STATUS_OK;
  // Half-scale rows from pairs of rows (an odd last row alone).
  const bool last = y + 1 == height_;
  // The full scale has already taken this row; the copy lets the next call pair it without relying
  // on the caller's pointers. With 5 rows, 0 and 1 make half-scale row 0, 2 and 3 make row 1, and
  // 4 makes row 2 alone.
  if (y % 2 == 0 && !last) {
    for (size_t c = 0; c < 3; ++c) {
      memcpy(pending_reference_.Row(c, 0), reference[c], width_ * sizeof(float));
      memcpy(pending_compared_.Row(c, 0), compared[c], width_ * sizeof(float));
    }
    return STATUS_OK;
  }
  // False here only for an even last row, which is passed without a second row.
  const bool pair = y % 2 == 1;
  float* half_reference[3];
  float* half_compared[3];
  for (size_t c = 0; c < 3; ++c) {
    half_reference[c] = half_reference_.Row(c, 0);
    half_compared[c] = half_compared_.Row(c, 0);
    SubSample2xRow(pair ? pending_reference_.Row(c, 0) : reference[c],
                   pair ? reference[c] : nullptr, width_, half_reference[c]);
    SubSample2xRow(pair ? pending_compared_.Row(c, 0) : compared[c], pair ? compared[c] : nullptr,
                   width_, half_compared[c]);
  }
  // Every half-scale row made frees the two full-scale rows above it.
  const float* const half_reference_rows[3] = {half_reference[0], half_reference[1],
                                               half_reference[2]};
  const float* const half_compared_rows[3] = {half_compared[0], half_compared[1],
                                              half_compared[2]};
  // With blending, rows are emitted only from this call. It must follow the full-scale one: on the
  // last row the full map is then complete, and finishing the half scale releases the rows still
  // waiting.
  return AddScaleRows(half_reference_rows, half_compared_rows, &half_, &sink);
}

}  // namespace vog
