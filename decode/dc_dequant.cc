// SPDX-License-Identifier: BSD-3-Clause
// DC dequantization and adaptive DC smoothing; the smoothing row is a SIMD
// kernel per target with its scalar version.
#include "decode/dc_dequant.h"

#include <math.h>

#include <algorithm>

#include "core/image_ops.h"

#undef HWY_TARGET_INCLUDE
// Turns quantized DC integers into float samples and DC classes, then smooths the assembled image.
// DequantizeDc handles one rectangle at a time and takes its classes from the integers, not the
// floats. SmoothDcAdaptively has to wait until the rectangles are all written, because each row
// reads the rows above and below it. It sends the inner rows to SmoothDcRow, which picks a kernel
// for the running processor, and collects them in a second image that it swaps in at the end.
// Highway includes this source once per SIMD target, and the part under HWY_ONCE is compiled a
// single time.
#define HWY_TARGET_INCLUDE "decode/dc_dequant.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef DECODE_DC_DEQUANT_WEIGHTS_
#define DECODE_DC_DEQUANT_WEIGHTS_
namespace vog {
// Weights of the 3x3 smoothing; w_center + 4 w_side + 4 w_corner is 1.
static constexpr float kSmoothCenter = 0.0522627234f;
static constexpr float kSmoothSide = 0.203451395f;
static constexpr float kSmoothCorner = 0.0334829204f;
}  // namespace vog
#endif

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Moves each inner sample towards its weighted 3x3 average. The three channels share one blend
// factor, so a strong edge in one channel holds back the smoothing of the others as well.
static void SmoothDcRow(const ThreePlaneImage& in, const float dc_multipliers[3], size_t y,
                        size_t width, ThreePlaneImage* out) {
  const hn::CappedTag<float, 4> d4;
  // The single-lane tag runs the same step on the samples left over after the vector loop.
  const hn::CappedTag<float, 1> d1;
  const float* rows[3][3];
  for (size_t c = 0; c < 3; ++c) {
    // Gives the rows above, at and below y. With y = 0 the unsigned index would wrap, hence the
    // precondition y >= 1.
    for (size_t i = 0; i < 3; ++i) rows[c][i] = in.Row<float>(c, y - 1 + i);
    float* o = out->Row<float>(c, y);
    // The end columns lack a neighbour on one side, so they are copied unchanged.
    o[0] = rows[c][1][0];
    o[width - 1] = rows[c][1][width - 1];
  }
  auto step = [&](auto d, size_t x) {
    using V = decltype(hn::Zero(d));
    // Starting at 0.5 caps the blend factor at 3 - 4 x 0.5 = 1, so a sample never moves past its
    // smoothed value.
    V gap = hn::Set(d, 0.5f);
    // One named vector per channel rather than arrays, which SVE's sizeless
    // vectors cannot form.
    auto smooth = [&](size_t c, V& centre, V& smoothed) {
      const float* top = rows[c][0];
      const float* mid = rows[c][1];
      const float* bot = rows[c][2];
      const V corner = hn::Add(hn::Add(hn::LoadU(d, top + x - 1), hn::LoadU(d, top + x + 1)),
                               hn::Add(hn::LoadU(d, bot + x - 1), hn::LoadU(d, bot + x + 1)));
      const V side = hn::Add(hn::Add(hn::LoadU(d, mid + x - 1), hn::LoadU(d, mid + x + 1)),
                             hn::Add(hn::LoadU(d, top + x), hn::LoadU(d, bot + x)));
      centre = hn::LoadU(d, mid + x);
      smoothed = hn::MulAdd(corner, hn::Set(d, kSmoothCorner),
                            hn::MulAdd(side, hn::Set(d, kSmoothSide),
                                       hn::Mul(centre, hn::Set(d, kSmoothCenter))));
      // Measures the change in quantization steps, which makes channels with different multipliers
      // comparable.
      const V deviation =
          hn::Abs(hn::Div(hn::Sub(centre, smoothed), hn::Set(d, dc_multipliers[c])));
      gap = hn::Max(gap, deviation);
    };
    // All three calls must come before the factor is computed, since each one can raise the shared
    // gap.
    V centre0, centre1, centre2, smoothed0, smoothed1, smoothed2;
    smooth(0, centre0, smoothed0);
    smooth(1, centre1, smoothed1);
    smooth(2, centre2, smoothed2);
    // The factor falls from 1 at a gap of 0.5 to 0 at 0.75. For example, centre 10, smoothed 9.7
    // and multiplier 0.5 give a gap of 0.6 and a factor of 0.6, so the output is 10 - 0.6 x 0.3 =
    // 9.82.
    const V factor =
        hn::Max(hn::Zero(d), hn::NegMulAdd(hn::Set(d, 4.0f), gap, hn::Set(d, 3.0f)));
    auto store = [&](size_t c, V centre, V smoothed) {
      hn::StoreU(hn::MulAdd(factor, hn::Sub(smoothed, centre), centre), d,
                 out->Row<float>(c, y) + x);
    };
    store(0, centre0, smoothed0);
    store(1, centre1, smoothed1);
    store(2, centre2, smoothed2);
  };
  size_t x = 1;
  // The load at x + 1 ends at x + Lanes, which this bound keeps within the row. With width 8 and 4
  // lanes, one vector covers 1..4 and the tail loop does 5 and 6.
  for (; x + hn::Lanes(d4) <= width - 1; x += hn::Lanes(d4)) step(d4, x);
  for (; x < width - 1; ++x) step(d1, x);
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

// Builds the table of per-target kernels from which the dispatch below chooses at run time.
HWY_EXPORT(SmoothDcRow);

void SmoothDcRow(const ThreePlaneImage& in, const float dc_multipliers[3], size_t y,
                 size_t width, ThreePlaneImage* out) {
  HWY_DYNAMIC_DISPATCH(SmoothDcRow)(in, dc_multipliers, y, width, out);
}

void SmoothDcRowScalar(const ThreePlaneImage& in, const float dc_multipliers[3], size_t y,
                       size_t width, ThreePlaneImage* out) {
  for (size_t c = 0; c < 3; ++c) {
    out->Row<float>(c, y)[0] = in.Row<float>(c, y)[0];
    out->Row<float>(c, y)[width - 1] = in.Row<float>(c, y)[width - 1];
  }
  for (size_t x = 1; x + 1 < width; ++x) {
    float gap = 0.5f;
    float centre[3], smoothed[3];
    for (size_t c = 0; c < 3; ++c) {
      const float* top = in.Row<float>(c, y - 1);
      const float* mid = in.Row<float>(c, y);
      const float* bot = in.Row<float>(c, y + 1);
      // Sums in the same pairs as the vector kernel, because float addition rounds differently
      // when regrouped.
      const float corner = (top[x - 1] + top[x + 1]) + (bot[x - 1] + bot[x + 1]);
      const float side = (mid[x - 1] + mid[x + 1]) + (top[x] + bot[x]);
      centre[c] = mid[x];
      smoothed[c] =
          fmaf(corner, kSmoothCorner, fmaf(side, kSmoothSide, centre[c] * kSmoothCenter));
      gap = std::max(gap, fabsf((centre[c] - smoothed[c]) / dc_multipliers[c]));
    }
    const float factor = std::max(0.0f, 3.0f - 4.0f * gap);
    for (size_t c = 0; c < 3; ++c) {
      out->Row<float>(c, y)[x] = centre[c] + factor * (smoothed[c] - centre[c]);
    }
  }
}

Status SmoothDcAdaptively(const VogMemoryManager* manager, const float dc_multipliers[3],
                          ThreePlaneImage* dc, const ParallelRunnerHandle& runner) {
  const size_t width = dc->xsize(), height = dc->ysize();
  // Such images have no sample with all eight neighbours. Returning here also keeps height - 2
  // from wrapping.
  if (width <= 2 || height <= 2) return STATUS_OK;
  VOG_ASSIGN_OR_RETURN(ThreePlaneImage smoothed, CreateThreePlaneImage(manager, width, height));
  for (size_t c = 0; c < 3; ++c) {
    // The tasks cover rows 1 to height - 2 only, so the first and last rows must be copied before
    // the swap.
    for (size_t y : {size_t{0}, height - 1}) {
      std::copy(dc->Row<float>(c, y), dc->Row<float>(c, y) + width, smoothed.Row<float>(c, y));
    }
  }
  // Tasks read only the unsmoothed image and each writes its own row of the other, so their order
  // does not matter. Smoothing in place would feed finished rows into their neighbours.
  const ThreePlaneImage& in = *dc;
  VOG_RETURN_IF_ERROR(RunTasks(runner, static_cast<uint32_t>(height - 2),
                               [&](uint32_t task, size_t /*thread*/) -> Status {
                                 SmoothDcRow(in, dc_multipliers, task + 1, width, &smoothed);
                                 return STATUS_OK;
                               }));
  // Reached only when the tasks succeeded; on an error the caller's image keeps its unsmoothed
  // samples.
  for (size_t c = 0; c < 3; ++c) dc->Plane(c).Swap(smoothed.Plane(c));
  return STATUS_OK;
}

Status DequantizeDc(const Rect& rect, ThreePlaneImage* dc, ImagePlane* quant_dc,
                    const ModularImage& image, const float dc_multipliers[3],
                    float extra_precision, const float cfl_dc_factors[4],
                    const ChromaSubsampling& subsampling, const BlockContextMap& map) {
  if (image.channels.size() < 3) return VOG_FAILURE("DC image of %zu channels", image.channels.size());
  float m[3];
  for (size_t c = 0; c < 3; ++c) m[c] = dc_multipliers[c] * extra_precision;
  // Image channel of colour channel c: Y is channel 0, X channel 1, B 2.
  auto channel_of = [](size_t c) -> size_t { return c < 2 ? 1 - c : 2; };
  for (size_t c = 0; c < 3; ++c) {
    const ModularChannel& ch = image.channels[channel_of(c)];
    // Rounds up for subsampled channels: 5 blocks at shift 1 need (5 + 1) >> 1 = 3 samples.
    const uint64_t w = (rect.xsize + (1u << subsampling.HShift(c)) - 1) >> subsampling.HShift(c);
    const uint64_t h = (rect.ysize + (1u << subsampling.VShift(c)) - 1) >> subsampling.VShift(c);
    if (ch.plane.xsize() < w || ch.plane.ysize() < h) {
      return VOG_FAILURE("DC channel %zu smaller than its rectangle", c);
    }
  }
  // Checked at full block resolution, because the classes are written for each block even when
  // chroma is subsampled.
  if (!rect.FitsIn(dc->xsize(), dc->ysize()) ||
      !rect.FitsIn(quant_dc->xsize(), quant_dc->ysize())) {
    return VOG_FAILURE("DC rectangle outside the DC image");
  }
  if (HasNoChromaSubsampling(subsampling)) {
    for (size_t y = 0; y < rect.ysize; ++y) {
      const int32_t* qy = image.channels[0].Row(y);
      const int32_t* qx = image.channels[1].Row(y);
      const int32_t* qb = image.channels[2].Row(y);
      float* out_x = dc->Row<float>(0, rect.y0 + y) + rect.x0;
      float* out_y = dc->Row<float>(1, rect.y0 + y) + rect.x0;
      float* out_b = dc->Row<float>(2, rect.y0 + y) + rect.x0;
      for (size_t x = 0; x < rect.xsize; ++x) {
        // X and B are predicted from the dequantized Y, so it comes first. With luma 5, factor 0.2
        // and an X residual of 0.3, X becomes 5 x 0.2 + 0.3 = 1.3.
        const float luma = static_cast<float>(qy[x]) * m[1];
        out_y[x] = luma;
        out_x[x] = fmaf(luma, cfl_dc_factors[0], static_cast<float>(qx[x]) * m[0]);
        out_b[x] = fmaf(luma, cfl_dc_factors[2], static_cast<float>(qb[x]) * m[2]);
      }
    }
  } else {
    // Subsampled channels do not share one sample grid, so no prediction from Y is applied and
    // each is only scaled.
    for (size_t c : {size_t{1}, size_t{0}, size_t{2}}) {
      const size_t hs = subsampling.HShift(c), vs = subsampling.VShift(c);
      const Rect shifted{rect.x0 >> hs, rect.y0 >> vs, (rect.xsize + (1u << hs) - 1) >> hs,
                         (rect.ysize + (1u << vs) - 1) >> vs};
      if (!shifted.FitsIn(dc->xsize(), dc->ysize())) {
        return VOG_FAILURE("subsampled DC rectangle outside the DC image");
      }
      const ModularChannel& ch = image.channels[channel_of(c)];
      for (size_t y = 0; y < shifted.ysize; ++y) {
        const int32_t* q = ch.Row(y);
        float* out = dc->Row<float>(c, shifted.y0 + y) + shifted.x0;
        for (size_t x = 0; x < shifted.xsize; ++x) out[x] = static_cast<float>(q[x]) * m[c];
      }
    }
  }
  // DC classes from the quantized values: per channel, the number of its
  // thresholds below the value.
  if (map.num_dc_classes == 1) {
    for (size_t y = 0; y < rect.ysize; ++y) {
      uint8_t* out = quant_dc->Row<uint8_t>(rect.y0 + y) + rect.x0;
      std::fill(out, out + rect.xsize, 0);
    }
    return STATUS_OK;
  }
  size_t hs[3], vs[3];
  for (size_t c = 0; c < 3; ++c) {
    hs[c] = subsampling.HShift(c);
    vs[c] = subsampling.VShift(c);
  }
  const std::vector<int32_t>* thresholds = map.dc_thresholds;
  // The class of channel 0 counts (|thresholds 2| + 1) × (|thresholds 1| +
  // 1) times that of channel 2 and (|thresholds 1| + 1) times that of
  // channel 1.
  const size_t stride1 = thresholds[1].size() + 1;
  const size_t stride0 = (thresholds[2].size() + 1) * stride1;
  for (size_t y = 0; y < rect.ysize; ++y) {
    uint8_t* out = quant_dc->Row<uint8_t>(rect.y0 + y) + rect.x0;
    const int32_t* rows[3];
    // Several blocks share one sample of a subsampled channel, hence the shifts on y here and on x
    // below.
    for (size_t c = 0; c < 3; ++c) rows[c] = image.channels[channel_of(c)].Row(y >> vs[c]);
    for (size_t x = 0; x < rect.xsize; ++x) {
      size_t classes[3];
      for (size_t c = 0; c < 3; ++c) {
        const int32_t q = rows[c][x >> hs[c]];
        size_t k = 0;
        // The comparison is strict and needs no sorted thresholds: with {-1, 4}, the value 4 gives
        // class 1 and 5 gives class 2.
        for (int32_t t : thresholds[c]) k += q > t;
        classes[c] = k;
      }
      // Mixed-radix index with X most significant, then B, then Y. With one Y and two B thresholds
      // the strides are 2 and 6, so classes X 1, B 2, Y 1 give 6 + 4 + 1 = 11. Indices stay
      // distinct in a byte only while the class counts multiply to at most 256.
      out[x] = static_cast<uint8_t>(classes[0] * stride0 + classes[2] * stride1 + classes[1]);
    }
  }
  return STATUS_OK;
}

}  // namespace vog
#endif  // HWY_ONCE
