// SPDX-License-Identifier: BSD-3-Clause
// Gabor-like smoothing stage: per-target row kernel, its plain-loop twin and
// the stage over the three colour channels.
#include "render/gabor_smoothing_stage.h"

#include <math.h>

#include <memory>
#include <new>

#include "render/stage_factories.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/gabor_smoothing_stage.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One vector of tag d at column x.
template <class D>
HWY_INLINE void GaborSmoothVector(D d, const float* HWY_RESTRICT above,
                                  const float* HWY_RESTRICT centre,
                                  const float* HWY_RESTRICT below, size_t x,
                                  const GaborWeights& weights, float* HWY_RESTRICT out) {
  const auto edges = hn::Add(hn::Add(hn::LoadU(d, centre + x - 1), hn::LoadU(d, centre + x + 1)),
                             hn::Add(hn::LoadU(d, above + x), hn::LoadU(d, below + x)));
  const auto corners = hn::Add(hn::Add(hn::LoadU(d, above + x - 1), hn::LoadU(d, above + x + 1)),
                               hn::Add(hn::LoadU(d, below + x - 1), hn::LoadU(d, below + x + 1)));
  auto v = hn::Mul(hn::Set(d, weights.centre), hn::LoadU(d, centre + x));
  v = hn::MulAdd(hn::Set(d, weights.edge), edges, v);
  v = hn::MulAdd(hn::Set(d, weights.corner), corners, v);
  hn::StoreU(v, d, out + x);
}

// Whole vectors of the target while they fit in `count`, then 4-lane
// vectors up to the multiple of 4 at or past it (the rows are padded for
// that); every lane computes the same whatever the width.
static void GaborSmoothRow(const float* HWY_RESTRICT above, const float* HWY_RESTRICT centre,
                           const float* HWY_RESTRICT below, size_t count,
                           const GaborWeights& weights, float* HWY_RESTRICT out) {
  const hn::ScalableTag<float> dw;
  const size_t lanes = hn::Lanes(dw);
  size_t x = 0;
  if (lanes > 4) {
    for (; x + lanes <= count; x += lanes) GaborSmoothVector(dw, above, centre, below, x, weights, out);
  }
  const hn::CappedTag<float, 4> d;
  for (; x < count; x += hn::Lanes(d)) GaborSmoothVector(d, above, centre, below, x, weights, out);
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(GaborSmoothRow);

void GaborSmoothRow(const float* above, const float* centre, const float* below, size_t count,
                    const GaborWeights& weights, float* out) {
  HWY_DYNAMIC_DISPATCH(GaborSmoothRow)(above, centre, below, count, weights, out);
}

void GaborSmoothRowScalar(const float* above, const float* centre, const float* below, size_t count,
                          const GaborWeights& weights, float* out) {
  for (size_t x = 0; x < count; ++x) {
    // A signed index for the left neighbours, which are padding at x = 0.
    const ptrdiff_t left = static_cast<ptrdiff_t>(x) - 1;
    const float edges = (centre[left] + centre[x + 1]) + (above[x] + below[x]);
    const float corners = (above[left] + above[x + 1]) + (below[left] + below[x + 1]);
    float v = weights.centre * centre[x];
    v = fmaf(weights.edge, edges, v);
    out[x] = fmaf(weights.corner, corners, v);
  }
}

GaborWeights GaborWeightsOf(float edge_weight, float corner_weight) {
  const float n = 1.0f / fmaf(4.0f, edge_weight + corner_weight, 1.0f);
  return GaborWeights{n, edge_weight * n, corner_weight * n};
}

namespace {

class GaborSmoothingStage : public RenderStage {
 public:
  explicit GaborSmoothingStage(const RestorationFilter& filter) : RenderStage(1, 1, 0, 0) {
    weights_[0] = GaborWeightsOf(filter.gab_x_weight1, filter.gab_x_weight2);
    weights_[1] = GaborWeightsOf(filter.gab_y_weight1, filter.gab_y_weight2);
    weights_[2] = GaborWeightsOf(filter.gab_b_weight1, filter.gab_b_weight2);
  }

  RenderChannelMode ChannelMode(size_t c) const override {
    return c < 3 ? CHANNEL_IN_OUT : CHANNEL_IGNORED;
  }

  // Columns −k … xsize + xextra − 1 in groups of 4, k = xextra rounded up
  // to a multiple of 4.
  Status ProcessRow(const StageRows& input, const StageRows& output, size_t xextra, size_t xsize,
                    size_t, size_t, size_t) override {
    const size_t k = (xextra + 3) & ~size_t{3};
    const size_t count = (xsize + xextra + k + 3) & ~size_t{3};
    const size_t begin = kRowXOffset - k;
    for (size_t c = 0; c < 3; ++c) {
      GaborSmoothRow(input.Row(c, 0) + begin, input.Row(c, 1) + begin, input.Row(c, 2) + begin,
                     count, weights_[c], output.Row(c, 0) + begin);
    }
    return STATUS_OK;
  }

  const char* GetName() const override { return "Gab"; }

 private:
  GaborWeights weights_[3];
};

}  // namespace

StageOrStatus CreateGaborSmoothingStage(const RestorationFilter& filter) {
  if (!filter.gab) return std::unique_ptr<RenderStage>();
  std::unique_ptr<RenderStage> stage(new (std::nothrow) GaborSmoothingStage(filter));
  if (stage == nullptr) return VOG_FAILURE("out of memory for the smoothing stage");
  return stage;
}

}  // namespace vog
#endif  // HWY_ONCE
