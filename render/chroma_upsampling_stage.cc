// SPDX-License-Identifier: BSD-3-Clause
// Chroma upsampling stages: per-target row kernels, their plain-loop twins
// and the stage that runs them.
#include "render/chroma_upsampling_stage.h"

#include <math.h>

#include <memory>
#include <new>

#include "render/stage_factories.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/chroma_upsampling_stage.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Four input samples per step, as the stage's geometry assumes (one lane at a
// time on the scalar target).
using FloatTag = hn::CappedTag<float, 4>;

// 0.75 times the centre is rounded first; adding the neighbour's quarter
// (an exact product) is one fused multiply-add.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V Mix(D d, V centre, V neighbour) {
  return hn::MulAdd(hn::Set(d, 0.25f), neighbour, hn::Mul(hn::Set(d, 0.75f), centre));
}

static void UpsampleChromaHorizontally(const float* HWY_RESTRICT in, size_t count,
                                       float* HWY_RESTRICT out) {
  const FloatTag d;
  for (size_t x = 0; x < count; x += hn::Lanes(d)) {
    const auto centre = hn::LoadU(d, in + x);
    const auto left = Mix(d, centre, hn::LoadU(d, in + x - 1));
    const auto right = Mix(d, centre, hn::LoadU(d, in + x + 1));
    hn::StoreInterleaved2(left, right, d, out + 2 * x);
  }
}

static void UpsampleChromaVertically(const float* HWY_RESTRICT above,
                                     const float* HWY_RESTRICT centre,
                                     const float* HWY_RESTRICT below, size_t count,
                                     float* HWY_RESTRICT out_top, float* HWY_RESTRICT out_bottom) {
  const FloatTag d;
  for (size_t x = 0; x < count; x += hn::Lanes(d)) {
    const auto c = hn::LoadU(d, centre + x);
    hn::StoreU(Mix(d, c, hn::LoadU(d, above + x)), d, out_top + x);
    hn::StoreU(Mix(d, c, hn::LoadU(d, below + x)), d, out_bottom + x);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(UpsampleChromaHorizontally);
HWY_EXPORT(UpsampleChromaVertically);

void UpsampleChromaHorizontally(const float* in, size_t count, float* out) {
  HWY_DYNAMIC_DISPATCH(UpsampleChromaHorizontally)(in, count, out);
}

void UpsampleChromaVertically(const float* above, const float* centre, const float* below,
                              size_t count, float* out_top, float* out_bottom) {
  HWY_DYNAMIC_DISPATCH(UpsampleChromaVertically)(above, centre, below, count, out_top, out_bottom);
}

void UpsampleChromaHorizontallyScalar(const float* in, size_t count, float* out) {
  for (size_t x = 0; x < count; ++x) {
    const float centre = 0.75f * in[x];
    // A signed index: the left neighbour of the first sample is padding.
    out[2 * x] = fmaf(0.25f, in[static_cast<ptrdiff_t>(x) - 1], centre);
    out[2 * x + 1] = fmaf(0.25f, in[x + 1], centre);
  }
}

void UpsampleChromaVerticallyScalar(const float* above, const float* centre, const float* below,
                                    size_t count, float* out_top, float* out_bottom) {
  for (size_t x = 0; x < count; ++x) {
    const float c = 0.75f * centre[x];
    out_top[x] = fmaf(0.25f, above[x], c);
    out_bottom[x] = fmaf(0.25f, below[x], c);
  }
}

namespace {

// Both directions in one class; the direction is fixed at creation.
class ChromaUpsamplingStage : public RenderStage {
 public:
  ChromaUpsamplingStage(size_t channel, bool horizontal)
      : RenderStage(horizontal ? 1 : 0, horizontal ? 0 : 1, horizontal ? 1 : 0, horizontal ? 0 : 1),
        channel_(channel),
        horizontal_(horizontal) {}

  RenderChannelMode ChannelMode(size_t c) const override {
    return c == channel_ ? CHANNEL_IN_OUT : CHANNEL_IGNORED;
  }

  // Output for input columns −R … xsize + R − 1, R = xextra rounded up to a
  // multiple of 4, and up to 3 columns more on the right.
  Status ProcessRow(const StageRows& input, const StageRows& output, size_t xextra, size_t xsize,
                    size_t, size_t, size_t) override {
    const size_t extra = (xextra + 3) & ~size_t{3};
    const size_t count = (xsize + 2 * extra + 3) & ~size_t{3};
    if (horizontal_) {
      const float* in = input.Row(channel_, 0) + kRowXOffset - extra;
      float* out = output.Row(channel_, 0) + kRowXOffset - 2 * extra;
      UpsampleChromaHorizontally(in, count, out);
    } else {
      const size_t begin = kRowXOffset - extra;
      UpsampleChromaVertically(input.Row(channel_, 0) + begin, input.Row(channel_, 1) + begin,
                               input.Row(channel_, 2) + begin, count,
                               output.Row(channel_, 0) + begin, output.Row(channel_, 1) + begin);
    }
    return STATUS_OK;
  }

  const char* GetName() const override { return horizontal_ ? "HChromaUps" : "VChromaUps"; }

 private:
  const size_t channel_;
  const bool horizontal_;
};

}  // namespace

StageOrStatus CreateChromaUpsamplingStage(size_t channel, bool horizontal) {
  std::unique_ptr<RenderStage> stage(new (std::nothrow) ChromaUpsamplingStage(channel, horizontal));
  if (stage == nullptr) return VOG_FAILURE("out of memory for a chroma upsampling stage");
  return stage;
}

}  // namespace vog
#endif  // HWY_ONCE
