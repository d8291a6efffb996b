// SPDX-License-Identifier: BSD-3-Clause
// The perceptual metric: creation from a reference, the difference map and
// its half-resolution blend, and the score helpers.
#include "encode_lossy/perceptual_metric.h"

#include <math.h>

#include <utility>

#include "core/image_ops.h"
#include "encode_lossy/malta_diff_map.h"
#include "encode_lossy/metric_l2_terms.h"
#include "encode_lossy/metric_masking.h"
#include "encode_lossy/metric_terms.h"

namespace vog {

namespace {

// Measures visible differences in two stages. Create prepares the reference once: its frequency
// bands, its half of the masking, and a metric of the same kind for the image at half size.
// DiffMap then splits a compared image into the same bands, sums the weighted band differences
// into a map, and blends in the map of the half-size metric. Calls on one metric share its scratch
// and workspace planes, so a busy flag is held for the whole call and a second one fails instead
// of waiting.
constexpr size_t kRowsPerTask = 4;

// An element size of 4 bytes is required because the planes are read as float rows.
bool HasSize(const ImagePlane& plane, size_t xsize, size_t ysize) {
  return plane.element_size() == 4 && plane.xsize() == xsize && plane.ysize() == ysize;
}

}  // namespace

PerceptualMetric::PerceptualMetric(const MetricContext& context, const MetricParams& params,
                                   size_t xsize, size_t ysize)
    : context_(context), params_(params), xsize_(xsize), ysize_(ysize) {}

PerceptualMetric::~PerceptualMetric() { sub_metric_.reset(); }

// The metric is already owned when Init runs, so a failure there releases the half-built object on
// return.
ValueOrStatus<MemoryManagerPtr<PerceptualMetric>> PerceptualMetric::Create(
    const VogMemoryManager* manager, const ThreePlaneImage& reference, const MetricParams& params,
    const ParallelRunnerHandle& runner) {
  if (manager == nullptr) return VOG_FAILURE("metric without a memory manager");
  const MetricContext context{manager, runner};
  MemoryManagerPtr<PerceptualMetric> metric = NewWithMemoryManager<PerceptualMetric>(
      manager, context, params, reference.xsize(), reference.ysize());
  if (metric == nullptr) return VOG_FAILURE("out of memory for a metric");
  VOG_RETURN_IF_ERROR(metric->Init(reference));
  return metric;
}

// Calls Create for the half-size image, which calls Init again, so a chain of metrics is built
// until a side drops below 8: a 20 × 12 reference gets a 10 × 6 metric, which has neither bands
// nor a further level.
Status PerceptualMetric::Init(const ThreePlaneImage& reference) {
  for (size_t c = 0; c < 3; ++c) {
    if (!HasSize(reference.Plane(c), xsize_, ysize_)) {
      return VOG_FAILURE("metric reference planes of different sizes");
    }
  }
  VOG_ASSIGN_OR_RETURN(scratch_.blurred, CreateThreePlaneImage(context_.manager, xsize_, ysize_));
  if (xsize_ < kMetricMinSide || ysize_ < kMetricMinSide) return STATUS_OK;
  ThreePlaneImage xyb;
  VOG_RETURN_IF_ERROR(
      OpsinDynamics(context_, reference, params_.intensity_target, &scratch_, &xyb));
  // Consumes the XYB planes. The mask below is computed from the bands, so this has to come first.
  VOG_RETURN_IF_ERROR(
      SeparateFrequencies(context_, std::move(xyb), &scratch_.transposed, &reference_));
  VOG_RETURN_IF_ERROR(MaskFromReference(context_, reference_, &scratch_.transposed,
                                        &reference_blurred_activity_, &reference_mask_));
  ThreePlaneImage half;
  // Halves the linear reference, not its XYB form, because the half-size metric runs its own
  // colour conversion. `half` can go once Create returns: a metric keeps what it derived, not the
  // image.
  VOG_RETURN_IF_ERROR(SubSample2x(context_, reference, &half));
  VOG_ASSIGN_OR_RETURN(sub_metric_, Create(context_.manager, half, params_, context_.runner));
  return STATUS_OK;
}

Status PerceptualMetric::DiffMapAtOwnScale(const ThreePlaneImage& image, ImagePlane* out) {
  const BusyFlagLease lease(&workspace_busy_);
  if (!lease.taken()) return VOG_FAILURE("metric in use by another call");
  return OwnScaleMap(image, out);
}

// Takes no flag itself: DiffMap already holds it here, and taking it a second time would fail.
Status PerceptualMetric::OwnScaleMap(const ThreePlaneImage& image, ImagePlane* out) {
  for (size_t c = 0; c < 3; ++c) {
    if (!HasSize(image.Plane(c), xsize_, ysize_)) {
      return VOG_FAILURE("compared image of another size than the reference");
    }
  }
  if (!HasSize(*out, xsize_, ysize_)) return VOG_FAILURE("diffmap of another size");
  if (xsize_ < kMetricMinSide || ysize_ < kMetricMinSide) {
    ZeroFillPlane(out);
    return STATUS_OK;
  }
  // The planes that SeparateFrequencies leaves in the ultra-high bands and
  // the B medium band are those it was given: the last call's serve again.
  PsychoImage& bands = workspace_.bands;
  ThreePlaneImage xyb = ThreePlaneImageFromPlanes(std::move(bands.uhf[0]), std::move(bands.uhf[1]),
                                                  std::move(bands.mf[2]));
  VOG_RETURN_IF_ERROR(OpsinDynamics(context_, image, params_.intensity_target, &scratch_, &xyb));
  VOG_RETURN_IF_ERROR(SeparateFrequencies(context_, std::move(xyb), &scratch_.transposed, &bands));
  // The compared bands go in as p and the reference as q. The two are not interchangeable, since
  // some terms weigh a shortfall and an excess differently.
  return DiffmapPsychoImage(context_, bands, reference_, reference_blurred_activity_,
                            reference_mask_, params_, &scratch_.transposed, &workspace_, out);
}

Status PerceptualMetric::DiffMap(const ThreePlaneImage& image, ImagePlane* out) {
  const BusyFlagLease lease(&workspace_busy_);
  if (!lease.taken()) return VOG_FAILURE("metric in use by another call");
  VOG_RETURN_IF_ERROR(OwnScaleMap(image, out));
  PerceptualMetric* sub = sub_metric_.get();
  // A side of 15 halves to 8 and still takes part; a side of 14 halves to 7, and the map stays at
  // its own scale.
  if (sub == nullptr || sub->xsize() < kMetricMinSide || sub->ysize() < kMetricMinSide) return STATUS_OK;
  // Only one level below takes part: the sub-metric's own map at its scale.
  VOG_RETURN_IF_ERROR(SubSample2x(context_, image, &workspace_.half));
  VOG_RETURN_IF_ERROR(
      EnsureMetricPlane(context_, sub->xsize(), sub->ysize(), &workspace_.half_map));
  // This takes the sub-metric's own flag, not the one held here, and stops at that scale, so
  // deeper levels add nothing.
  VOG_RETURN_IF_ERROR(sub->DiffMapAtOwnScale(workspace_.half, &workspace_.half_map));
  return AddSupersampled2x(context_, workspace_.half_map, out);
}

Status DiffmapPsychoImage(const MetricContext& context, const PsychoImage& p, const PsychoImage& q,
                          const ImagePlane& reference_blurred_activity,
                          const ImagePlane& reference_mask, const MetricParams& params,
                          ImagePlane* transposed, DiffMapWorkspace* workspace, ImagePlane* out) {
  const size_t w = q.hf[0].xsize(), h = q.hf[0].ysize();
  ThreePlaneImage& block_ac = workspace->block_ac;
  ThreePlaneImage& block_dc = workspace->block_dc;
  ImagePlane& padded = workspace->malta_padded;
  VOG_RETURN_IF_ERROR(EnsureMetricImage(context, w, h, &block_ac));
  ImagePlane* const ac_planes[3] = {&block_ac.Plane(0), &block_ac.Plane(1), &block_ac.Plane(2)};
  // Needed because the terms below add to these planes, which may still hold the last call's sums.
  // block_dc is not cleared, as each of its channels is set by a single term.
  VOG_RETURN_IF_ERROR(ZeroMetricPlanes(context, ac_planes, 3));
  VOG_RETURN_IF_ERROR(EnsureMetricImage(context, w, h, &block_dc));
  VOG_RETURN_IF_ERROR(EnsureMaltaDifferencePlane(context, w, h, &padded));

  const double a = params.hf_asymmetry;
  for (const MaltaTerm& term : kMaltaTerms) {
    VOG_RETURN_IF_ERROR(MaltaDiffMap(context, MetricBandPlane(q, term.band, term.channel),
                                     MetricBandPlane(p, term.band, term.channel),
                                     MaltaTermScales(term, params.hf_asymmetry), term.lines,
                                     &padded, &block_ac.Plane(term.channel)));
  }
  for (size_t c = 0; c < 3; ++c) {
    // The high band has terms for the first two channels only. The weights lie in threes, from 0
    // for the high, 3 for the medium and 6 for the low band, so entry 2 is not read here. With a
    // weight w and an asymmetry of 2 the two factors are 2w and w/2; at 1 they are equal.
    if (c < 2) {
      VOG_RETURN_IF_ERROR(
          L2DiffAsymmetric(context, q.hf[c], p.hf[c], static_cast<float>(kL2Weights[c] * a),
                           static_cast<float>(kL2Weights[c] / a), &block_ac.Plane(c)));
    }
    VOG_RETURN_IF_ERROR(L2Diff(context, q.mf[c], p.mf[c], static_cast<float>(kL2Weights[3 + c]),
                               &block_ac.Plane(c)));
    VOG_RETURN_IF_ERROR(SetL2Diff(context, q.lf[c], p.lf[c], static_cast<float>(kL2Weights[6 + c]),
                                  &block_dc.Plane(c)));
  }
  // The difference in masking activity counts towards plane 1 alone.
  VOG_RETURN_IF_ERROR(AddMaskDifference(context, reference_blurred_activity, p, transposed,
                                        &workspace->activity, &workspace->blurred_activity,
                                        &block_ac.Plane(1)));
  return CombineChannelsToDiffmap(context, reference_mask, block_dc, block_ac, params.x_multiplier,
                                  out);
}

// Each task writes only its own output rows, so the split does not affect the result. A height of
// 3 gives two rows, the second made from row 2 and a null row.
Status SubSample2x(const MetricContext& context, const ThreePlaneImage& image,
                   ThreePlaneImage* half) {
  const size_t w = image.xsize(), h = image.ysize();
  const size_t half_w = (w + 1) / 2, half_h = (h + 1) / 2;
  VOG_RETURN_IF_ERROR(EnsureMetricImage(context, half_w, half_h, half));
  return RunMetricRows(context, half_h, kRowsPerTask, [&](size_t y0, size_t y1) {
    for (size_t c = 0; c < 3; ++c) {
      for (size_t oy = y0; oy < y1; ++oy) {
        SubSample2xRow(image.Row<float>(c, 2 * oy),
                       2 * oy + 1 < h ? image.Row<float>(c, 2 * oy + 1) : nullptr, w,
                       half->Row<float>(c, oy));
      }
    }
    return Status(STATUS_OK);
  });
}

// `out` must not overlap the input rows, as it is cleared before they are read. For rows 1 2 3 and
// 5 6 7 the quarters sum to 3.5 and 2.5; the last is doubled to 5, the mean of 3 and 7. With a
// null second row the corner is doubled twice and becomes 3, its own value.
void SubSample2xRow(const float* row0, const float* row1, size_t width, float* out) {
  const size_t half_w = (width + 1) / 2;
  for (size_t x = 0; x < half_w; ++x) out[x] = 0.0f;
  for (const float* in : {row0, row1}) {
    if (in == nullptr) continue;
    for (size_t x = 0; x < width; ++x) out[x / 2] += 0.25f * in[x];
  }
  // An odd last column or row received only half its share.
  if (width % 2 == 1) out[half_w - 1] *= 2;
  if (row1 == nullptr) {
    for (size_t x = 0; x < half_w; ++x) out[x] *= 2;
  }
}

// The weights sum to 1.35, so this is no average: 2 blended with 1 gives 1.7 + 0.5 = 2.2. The kept
// part is computed in double and rounded to float before the fused step; another order could
// change the last bits.
void AddSupersampled2xRow(const float* half_row, size_t width, float* out) {
  for (size_t x = 0; x < width; ++x) {
    const float kept = static_cast<float>(static_cast<double>(out[x]) * 0.85);
    out[x] = fmaf(0.5f, half_row[x / 2], kept);
  }
}

// Full rows 2k and 2k + 1 both read half row k, which is why a 9-row map needs 5 half rows.
Status AddSupersampled2x(const MetricContext& context, const ImagePlane& half, ImagePlane* out) {
  const size_t w = out->xsize(), h = out->ysize();
  if (half.xsize() != (w + 1) / 2 || half.ysize() != (h + 1) / 2) {
    return VOG_FAILURE("half-resolution map of %ux%u for %zux%zu", half.xsize(), half.ysize(), w,
                       h);
  }
  return RunMetricRows(context, h, kRowsPerTask, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) AddSupersampled2xRow(half.Row<float>(y / 2), w, out->Row<float>(y));
    return Status(STATUS_OK);
  });
}

double MaxDiffScore(const ImagePlane& diffmap) {
  double score = 0;
  for (size_t y = 0; y < diffmap.ysize(); ++y) {
    const float* row = diffmap.Row<float>(y);
    for (size_t x = 0; x < diffmap.xsize(); ++x) {
      // Needs its own test, because a comparison with NaN is false and the sample would be passed
      // over.
      if (isnan(row[x])) return NAN;
      if (row[x] > score) score = row[x];
    }
  }
  return score;
}

// Steps of 1, 1/2, 1/4 and so on move p up while the class is at least x and down otherwise, which
// relies on the class falling as p grows. The two branches meet at p = 1, where both give 0.7777.
// The steps sum to less than 2, so the result stays between −2 and 2: an x of 3, which the class
// does not reach, ends near −2, and an x of 0 near 2.
double FuzzyClassInverse(double x) {
  double p = 0, step = 1;
  while (step >= 1e-10) {
    const double e = exp((p - 1) * 4.8);
    const double cls =
        p < 1 ? 0.7777 + 1.2223000000000002 * (2 / (e + 1) - 1) : 0.7777 * 2 / (e + 1);
    p = cls < x ? p - step : p + step;
    step /= 2;
  }
  return p;
}

}  // namespace vog
