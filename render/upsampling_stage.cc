// SPDX-License-Identifier: BSD-3-Clause
// The upsampling stage: kernels expanded once from the packed weights, one
// row kernel per SIMD target and its plain-loop twin.
#include "render/upsampling_stage.h"

#include <algorithm>
#include <new>

#include "render/stage_factories.h"

#undef HWY_TARGET_INCLUDE
// Enlarges one channel by 2, 4 or 8 in each direction, computing every output sample as a 5×5
// weighted sum of the input around it, held within the range of those 25 samples. The stage's
// constructor unpacks the weights into one kernel per phase of a quarter of the output cell; the
// other quarters reuse them mirrored. ProcessRow then gathers five input rows and 2, 4 or 8 output
// rows and hands them to UpsampleRow, which dispatches to the kernel of the running CPU's target.
// That kernel takes whole vectors of columns and leaves the remainder to UpsampleRowScalar.
#define HWY_TARGET_INCLUDE "render/upsampling_stage.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Lanes are neighbouring input columns; each phase's weights are broadcast.
// The sums keep the order of the plain loop (rows outer, columns inner,
// fused multiply-adds), so every target gives the same samples.
static void UpsampleRow(const UpsamplingKernels& kernels, const float* const in[5], size_t xsize,
                 float* const* out) {
  const hn::CappedTag<float, 4> d;
  const size_t lanes = hn::Lanes(d);
  const size_t f = size_t{1} << kernels.log2_factor;
  const size_t half = f / 2;
  // The aligned hn::Store below needs this alignment; four floats suffice because the tag caps the
  // lanes at 4.
  HWY_ALIGN float results[4];
  size_t x = 0;
  for (; x + lanes <= xsize; x += lanes) {
    auto lo = hn::LoadU(d, in[0] + x - 2);
    auto hi = lo;
    for (size_t r = 0; r < 5; ++r) {
      for (size_t c = 0; c < 5; ++c) {
        // The furthest column read is x + lanes + 1, at most xsize + 1, so each row needs two
        // valid samples on both sides.
        const auto v = hn::LoadU(d, in[r] + x + c - 2);
        lo = hn::Min(lo, v);
        hi = hn::Max(hi, v);
      }
    }
    for (size_t py = 0; py < f; ++py) {
      // Phases mirror about the cell's centre: for f = 4, py = 0, 1, 2, 3 gives a = 0, 1, 1, 0,
      // with the kernel rows flipped for the last two.
      const size_t a = std::min(py, f - 1 - py);
      const bool flip_rows = py >= half;
      for (size_t px = 0; px < f; ++px) {
        const size_t b = std::min(px, f - 1 - px);
        const bool flip_cols = px >= half;
        const float* kernel = kernels.weights + (a * half + b) * 25;
        auto sum = hn::Zero(d);
        for (size_t r = 0; r < 5; ++r) {
          const size_t kr = flip_rows ? 4 - r : r;
          for (size_t c = 0; c < 5; ++c) {
            const size_t kc = flip_cols ? 4 - c : c;
            sum = hn::MulAdd(hn::LoadU(d, in[r] + x + c - 2), hn::Set(d, kernel[kr * 5 + kc]), sum);
          }
        }
        // Clamping to the neighbourhood's extremes keeps negative weights from causing overshoot
        // at edges.
        hn::Store(hn::Min(hn::Max(sum, lo), hi), d, results);
        // Neighbouring lanes land f samples apart, so they are scattered one by one: with f = 4, x
        // = 8, i = 1 and px = 2 the sample goes to column 38.
        for (size_t i = 0; i < lanes; ++i) out[py][f * (x + i) + px] = results[i];
      }
    }
  }
  // The columns left over go through the plain loop, which reads no
  // further than the row's border either.
  if (x < xsize) {
    // Input pointers advance by x and output pointers by f * x, so the plain loop can count from 0
    // while its reads at −2 still reach real samples.
    const float* shifted[5];
    for (size_t r = 0; r < 5; ++r) shifted[r] = in[r] + x;
    float* out_shifted[8];
    for (size_t py = 0; py < f; ++py) out_shifted[py] = out[py] + f * x;
    UpsampleRowScalar(kernels, shifted, xsize - x, out_shifted);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(UpsampleRow);

void UpsampleRow(const UpsamplingKernels& kernels, const float* const in[5], size_t xsize,
                 float* const* out) {
  HWY_DYNAMIC_DISPATCH(UpsampleRow)(kernels, in, xsize, out);
}

void UpsampleRowScalar(const UpsamplingKernels& kernels, const float* const in[5], size_t xsize,
                       float* const* out) {
  const size_t f = size_t{1} << kernels.log2_factor;
  const size_t half = f / 2;
  for (size_t x = 0; x < xsize; ++x) {
    // The signed cast matters at x = 0, where an unsigned x − 2 would wrap round instead of giving
    // −2.
    float lo = in[0][static_cast<ptrdiff_t>(x) - 2];
    float hi = lo;
    for (int r = -2; r <= 2; ++r) {
      for (int c = -2; c <= 2; ++c) {
        const float v = in[r + 2][static_cast<ptrdiff_t>(x) + c];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    for (size_t py = 0; py < f; ++py) {
      for (size_t px = 0; px < f; ++px) {
        const size_t a = std::min(py, f - 1 - py);
        const size_t b = std::min(px, f - 1 - px);
        float sum = 0.0f;
        for (int r = -2; r <= 2; ++r) {
          // Negating the offset mirrors the kernel just as 4 − r does in the vector code: r = −2
          // picks kernel row 4.
          const int rr = py < half ? r : -r;
          for (int c = -2; c <= 2; ++c) {
            const int cc = px < half ? c : -c;
            const float w = kernels.weights[(a * half + b) * 25 + (rr + 2) * 5 + (cc + 2)];
            sum = __builtin_fmaf(in[r + 2][static_cast<ptrdiff_t>(x) + c], w, sum);
          }
        }
        out[py][f * x + px] = std::min(std::max(sum, lo), hi);
      }
    }
  }
}

// Reads n(n + 1) / 2 packed weights with n = 5f / 2, that is 15, 55 or 210 for factors 2, 4 and 8.
void ExpandUpsamplingWeights(const float* w, size_t log2_factor, UpsamplingKernels* kernels) {
  kernels->log2_factor = log2_factor;
  const size_t f = size_t{1} << log2_factor;
  const size_t n = 5 * f / 2;
  const size_t half = f / 2;
  auto matrix = [&](size_t i, size_t j) {
    const size_t lo = std::min(i, j);
    const size_t hi = std::max(i, j);
    // Only the upper triangle of a symmetric matrix is stored, row by row. For n = 10, (7, 2)
    // becomes lo = 2, hi = 7 and index 20 − 3 + 7 = 24.
    return w[lo * n - lo * (lo + 1) / 2 + hi];
  };
  for (size_t a = 0; a < half; ++a) {
    for (size_t b = 0; b < half; ++b) {
      for (size_t k = 0; k < 5; ++k) {
        for (size_t l = 0; l < 5; ++l) {
          kernels->weights[(a * half + b) * 25 + k * 5 + l] = matrix(5 * a + k, 5 * b + l);
        }
      }
    }
  }
}

UpsamplingStage::UpsamplingStage(const float* weights, size_t channel, size_t log2_factor)
    : RenderStage(2, 2, log2_factor, log2_factor), channel_(channel) {
  ExpandUpsamplingWeights(weights, log2_factor, &kernels_);
}

Status UpsamplingStage::ProcessRow(const StageRows& input, const StageRows& output, size_t xextra,
                                   size_t xsize, size_t xpos, size_t ypos, size_t thread) {
  (void)xpos;
  (void)ypos;
  (void)thread;
  // The row kernel starts at column 0 and has no way to produce columns outside the row.
  if (xextra != 0) return VOG_FAILURE("upsampling asked for %zu extra columns", xextra);
  const float* in[5];
  for (size_t r = 0; r < 5; ++r) in[r] = input.Row(channel_, r) + kRowXOffset;
  float* out[8];
  const size_t f = size_t{1} << kernels_.log2_factor;
  for (size_t py = 0; py < f; ++py) out[py] = output.Row(channel_, py) + kRowXOffset;
  UpsampleRow(kernels_, in, xsize, out);
  return STATUS_OK;
}

StageOrStatus CreateUpsamplingStage(const CustomTransformData& transform, size_t channel,
                                    size_t log2_factor) {
  // Checked before the shift below; other factors yield an OK status holding a null stage, so
  // callers must test the pointer too. The upper limit also keeps f within the 8 output row
  // pointers.
  if (log2_factor < 1 || log2_factor > 3) return std::unique_ptr<RenderStage>();
  const float* weights = nullptr;
  size_t count = 0;
  VOG_RETURN_IF_ERROR(transform.UpsamplingWeights(1u << log2_factor, &weights, &count));
  std::unique_ptr<RenderStage> stage(new (std::nothrow)
                                         UpsamplingStage(weights, channel, log2_factor));
  if (stage == nullptr) return VOG_FAILURE("upsampling stage allocation");
  return stage;
}

}  // namespace vog
#endif  // HWY_ONCE
