// SPDX-License-Identifier: BSD-3-Clause
// The 2× downsamplers' plane operations: the stride-2 correlation row
// kernel per SIMD target with its plain twin, and the plane loops around it
// and around the decoder's upsampling kernel.
#include "encode_lossy/downsample_planes.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "core/image_headers.h"
#include "core/image_ops.h"
#include "core/row_stride.h"
#include "render/upsampling_stage.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "encode_lossy/downsample_planes.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Lanes are neighbouring output columns: tap (a, b) of every lane reads one
// deinterleaved half at one offset, so each tap is one unaligned load. The
// sums keep the plain loop's order.
static void Stride2CorrelateRow(const float* const* even, const float* const* odd, size_t taps,
                                size_t offset, const float* weights, size_t count,
                                float* HWY_RESTRICT out) {
  const hn::ScalableTag<float> d;
  const size_t n = hn::Lanes(d);
  const float* sources[144];
  for (size_t a = 0; a < taps; ++a) {
    for (size_t b = 0; b < taps; ++b) {
      // Input column 2x + o lies in half o mod 2 at j = x + floor(o / 2).
      const ptrdiff_t o = static_cast<ptrdiff_t>(b) - static_cast<ptrdiff_t>(offset);
      const ptrdiff_t half_offset = (o + 8) / 2 - 4;
      const float* row = (o + 8) % 2 != 0 ? odd[a] : even[a];
      sources[a * taps + b] = row + (static_cast<ptrdiff_t>(kStride2Lead) + half_offset);
    }
  }
  const size_t num_taps = taps * taps;
  size_t x = 0;
  // Four vectors at a time: four independent chains of multiply-adds hide
  // their latency, and each lane still sums its taps in order.
  for (; x + 4 * n <= count; x += 4 * n) {
    auto sum0 = hn::Zero(d), sum1 = hn::Zero(d), sum2 = hn::Zero(d), sum3 = hn::Zero(d);
    for (size_t t = 0; t < num_taps; ++t) {
      const auto w = hn::Set(d, weights[t]);
      const float* source = sources[t] + x;
      sum0 = hn::MulAdd(hn::LoadU(d, source), w, sum0);
      sum1 = hn::MulAdd(hn::LoadU(d, source + n), w, sum1);
      sum2 = hn::MulAdd(hn::LoadU(d, source + 2 * n), w, sum2);
      sum3 = hn::MulAdd(hn::LoadU(d, source + 3 * n), w, sum3);
    }
    hn::StoreU(sum0, d, out + x);
    hn::StoreU(sum1, d, out + x + n);
    hn::StoreU(sum2, d, out + x + 2 * n);
    hn::StoreU(sum3, d, out + x + 3 * n);
  }
  for (; x < count; x += n) {
    auto sum = hn::Zero(d);
    for (size_t t = 0; t < num_taps; ++t) {
      sum = hn::MulAdd(hn::LoadU(d, sources[t] + x), hn::Set(d, weights[t]), sum);
    }
    if (x + n <= count) {
      hn::StoreU(sum, d, out + x);
    } else {
      HWY_ALIGN float last[hn::MaxLanes(d)];
      hn::Store(sum, d, last);
      memcpy(out + x, last, (count - x) * sizeof(float));
    }
  }
}

static size_t Stride2Slack() {
  const hn::ScalableTag<float> d;
  return hn::Lanes(d);
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(Stride2CorrelateRow);
HWY_EXPORT(Stride2Slack);

void Stride2CorrelateRow(const float* const* even, const float* const* odd, size_t taps,
                         size_t offset, const float* weights, size_t count, float* out) {
  HWY_DYNAMIC_DISPATCH(Stride2CorrelateRow)(even, odd, taps, offset, weights, count, out);
}

size_t Stride2Slack() { return HWY_DYNAMIC_DISPATCH(Stride2Slack)(); }

void Stride2CorrelateRowScalar(const float* const* even, const float* const* odd, size_t taps,
                               size_t offset, const float* weights, size_t count, float* out) {
  for (size_t x = 0; x < count; ++x) {
    float sum = 0.0f;
    for (size_t a = 0; a < taps; ++a) {
      for (size_t b = 0; b < taps; ++b) {
        // Input column 2x + b − offset.
        const ptrdiff_t column = static_cast<ptrdiff_t>(2 * x + b) - static_cast<ptrdiff_t>(offset);
        const ptrdiff_t j = (column + 16) / 2 - 8 + static_cast<ptrdiff_t>(kStride2Lead);
        const float v = (column + 16) % 2 != 0 ? odd[a][j] : even[a][j];
        sum = fmaf(v, weights[a * taps + b], sum);
      }
    }
    out[x] = sum;
  }
}

namespace {

// The quadrant rows 0..5, columns 0..5 of the 12×12 kernel; the others
// mirror it.
constexpr float kSharperQuadrant[6][6] = {
    {-0.000314256991f, -0.000314256991f, -0.000897597056f, -0.000562751491f, -0.000176807269f,
     0.00186462735f},
    {-0.000314256991f, -0.00152794283f, -0.000121760531f, 0.000191123996f, 0.0101931859f,
     0.0586375184f},
    {-0.000897597056f, -0.000121760531f, 0.000946363667f, 0.0071135778f, 0.000437956827f,
     -0.000372823823f},
    {-0.000562751491f, 0.000191123996f, 0.0071135778f, 0.0445926227f, 0.000222278875f,
     -0.162864476f},
    {-0.000176807269f, 0.0101931859f, 0.000437956827f, 0.000222278875f, -0.000913092517f,
     -0.017071696f},
    {0.00186462735f, 0.0586375184f, -0.000372823823f, -0.162864476f, -0.017071696f, 0.414660096f}};

struct SharperKernel {
  float weights[144];
  SharperKernel() {
    for (size_t i = 0; i < 12; ++i) {
      for (size_t j = 0; j < 12; ++j) {
        weights[i * 12 + j] = kSharperQuadrant[std::min(i, 11 - i)][std::min(j, 11 - j)];
      }
    }
  }
};

// The phase kernels of the default weights, as the decoder expands them
// (its expansion gives the even-row, even-column phase; the others mirror).
struct DefaultKernels {
  UpsamplingKernels expanded;
  Upsample2xKernels phases;
  DefaultKernels() {
    ExpandUpsamplingWeights(DefaultUpsampling2Weights(), 1, &expanded);
    for (size_t py = 0; py < 2; ++py) {
      for (size_t px = 0; px < 2; ++px) {
        for (size_t r = 0; r < 5; ++r) {
          for (size_t c = 0; c < 5; ++c) {
            const size_t kr = py == 0 ? r : 4 - r;
            const size_t kc = px == 0 ? c : 4 - c;
            phases.weights[py][px][r * 5 + c] = expanded.weights[kr * 5 + kc];
          }
        }
      }
    }
  }
};

const DefaultKernels& Defaults() {
  static const DefaultKernels kernels;
  return kernels;
}

size_t ClampIndex(ptrdiff_t i, size_t size) {
  if (i < 0) return 0;
  return std::min(static_cast<size_t>(i), size - 1);
}

size_t SmallSize(size_t size) { return (size + 1) / 2; }

Status CheckFloat(const ImagePlane& plane, const char* what) {
  if (plane.element_size() != 4) return VOG_FAILURE("%s is not a float plane", what);
  return STATUS_OK;
}

Status SetSize(ImagePlane* plane, size_t xsize, size_t ysize) {
  VOG_RETURN_IF_ERROR(CheckFloat(*plane, "output"));
  return plane->ShrinkTo(static_cast<uint32_t>(xsize), static_cast<uint32_t>(ysize));
}

Status CheckSameSize(const ImagePlane& p, const ImagePlane& q) {
  if (p.xsize() != q.xsize() || p.ysize() != q.ysize()) {
    return VOG_FAILURE("planes of %ux%u and %ux%u", p.xsize(), p.ysize(), q.xsize(), q.ysize());
  }
  VOG_RETURN_IF_ERROR(CheckFloat(p, "first plane"));
  return CheckFloat(q, "second plane");
}

// The rows of a plane split into even and odd columns for `count` output
// columns, in the layout Stride2CorrelateRow reads; columns outside the
// plane repeat the nearest edge column, or are 0. An output row reads at
// most 12 consecutive input rows and the next one starts two rows further,
// so a ring of 16 rows holds every row in use and each input row is split
// once, without a copy of the whole plane.
class Stride2Rows {
 public:
  static ValueOrStatus<Stride2Rows> Create(const ImagePlane& in, size_t count, bool zero_outside) {
    Stride2Rows rows;
    rows.in_ = &in;
    rows.zero_outside_ = zero_outside;
    rows.width_ = count + 2 * kStride2Lead + Stride2Slack();
    // Rows 2k and 2k + 1 of the storage are the halves of slot k; the last
    // row stays zero.
    VOG_ASSIGN_OR_RETURN(rows.storage_,
                         CreateFloatPlane(in.manager(), rows.width_, 2 * kSlots + 1));
    ZeroFillPlane(&rows.storage_);
    for (ptrdiff_t& held : rows.held_) held = -1;
    return rows;
  }

  // Output row y's input rows 2y − offset, 2y − offset + 1, …: taps of them.
  void RowsFor(size_t y, size_t taps, size_t offset, const float** even, const float** odd) {
    const ptrdiff_t ysize = in_->ysize();
    for (size_t a = 0; a < taps; ++a) {
      ptrdiff_t t = static_cast<ptrdiff_t>(2 * y + a) - static_cast<ptrdiff_t>(offset);
      if (t < 0 || t >= ysize) {
        if (zero_outside_) {
          even[a] = odd[a] = storage_.Row<float>(2 * kSlots);
          continue;
        }
        t = t < 0 ? 0 : ysize - 1;
      }
      const size_t slot = static_cast<size_t>(t) % kSlots;
      if (held_[slot] != t) Split(static_cast<size_t>(t), slot);
      even[a] = storage_.Row<float>(2 * slot);
      odd[a] = storage_.Row<float>(2 * slot + 1);
    }
  }

 private:
  static constexpr size_t kSlots = 16;

  void Split(size_t t, size_t slot) {
    const float* row = in_->Row<float>(t);
    float* even = storage_.Row<float>(2 * slot);
    float* odd = storage_.Row<float>(2 * slot + 1);
    const ptrdiff_t xsize = in_->xsize();
    for (size_t j = 0; j < width_; ++j) {
      const ptrdiff_t column =
          2 * (static_cast<ptrdiff_t>(j) - static_cast<ptrdiff_t>(kStride2Lead));
      if (column >= 0 && column + 1 < xsize) {
        even[j] = row[column];
        odd[j] = row[column + 1];
        continue;
      }
      for (ptrdiff_t parity = 0; parity < 2; ++parity) {
        const ptrdiff_t c = column + parity;
        const bool inside = c >= 0 && c < xsize;
        const float v = inside || !zero_outside_ ? row[ClampIndex(c, in_->xsize())] : 0.0f;
        (parity == 0 ? even : odd)[j] = v;
      }
    }
    held_[slot] = static_cast<ptrdiff_t>(t);
  }

  const ImagePlane* in_ = nullptr;
  bool zero_outside_ = false;
  size_t width_ = 0;
  ImagePlane storage_;
  ptrdiff_t held_[kSlots];
};

// Output row y of a stride-2 correlation of `taps` rows from input row
// 2y − offset.
void CorrelateRow(Stride2Rows* rows, size_t y, size_t taps, size_t offset, const float* weights,
                  size_t count, float* out) {
  const float* even[12];
  const float* odd[12];
  rows->RowsFor(y, taps, offset, even, odd);
  Stride2CorrelateRow(even, odd, taps, offset, weights, count, out);
}

// The second smallest of four values, by comparisons that stay defined for
// NaN (a NaN among them gives some value of the four).
float SecondSmallest(float a, float b, float c, float d) {
  const float lo1 = std::min(a, b), hi1 = std::max(a, b);
  const float lo2 = std::min(c, d), hi2 = std::max(c, d);
  return std::min(std::max(lo1, lo2), std::min(hi1, hi2));
}

}  // namespace

const float* SharperDownsampleKernel() {
  static const SharperKernel kernel;
  return kernel.weights;
}

const Upsample2xKernels& DefaultUpsample2xKernels() { return Defaults().phases; }

Status LocalContrastPlane(const ImagePlane& in, ImagePlane* out) {
  VOG_RETURN_IF_ERROR(CheckFloat(in, "input"));
  const size_t xsize = in.xsize(), ysize = in.ysize();
  VOG_RETURN_IF_ERROR(SetSize(out, xsize, ysize));
  for (size_t y = 0; y < ysize; ++y) {
    const float* row = in.Row<float>(y);
    const float* up = in.Row<float>(y == 0 ? 0 : y - 1);
    const float* down = in.Row<float>(y + 1 == ysize ? y : y + 1);
    float* result = out->Row<float>(y);
    for (size_t x = 0; x < xsize; ++x) {
      const float v = row[x];
      const float left = x == 0 ? v : row[x - 1];
      const float right = x + 1 == xsize ? v : row[x + 1];
      result[x] =
          SecondSmallest(fabsf(v - left), fabsf(v - right), fabsf(v - up[x]), fabsf(v - down[x]));
    }
  }
  return STATUS_OK;
}

Status SharperDownsamplePlane(const ImagePlane& in, ImagePlane* out) {
  VOG_RETURN_IF_ERROR(CheckFloat(in, "input"));
  const size_t xsize = in.xsize(), ysize = in.ysize();
  const size_t small_x = SmallSize(xsize), small_y = SmallSize(ysize);
  VOG_RETURN_IF_ERROR(SetSize(out, small_x, small_y));
  if (small_x == 0 || small_y == 0) return STATUS_OK;

  VOG_ASSIGN_OR_RETURN(ImagePlane box, DownsamplePlane(in, 2));
  VOG_ASSIGN_OR_RETURN(ImagePlane contrast, CreateFloatPlane(in.manager(), small_x, small_y));
  VOG_RETURN_IF_ERROR(LocalContrastPlane(box, &contrast));
  VOG_ASSIGN_OR_RETURN(Stride2Rows rows, Stride2Rows::Create(in, small_x, /*zero_outside=*/false));
  const float* kernel = SharperDownsampleKernel();
  for (size_t y = 0; y < small_y; ++y) {
    float* row = out->Row<float>(y);
    CorrelateRow(&rows, y, 12, 5, kernel, small_x, row);
    // The range of the 2×2 input samples under the output sample, indices
    // clamped (an odd last column or row counts twice).
    const float* top = in.Row<float>(2 * y);
    const float* bottom = in.Row<float>(std::min(2 * y + 1, ysize - 1));
    const float* local = contrast.Row<float>(y);
    for (size_t x = 0; x < small_x; ++x) {
      const size_t x0 = 2 * x, x1 = std::min(2 * x + 1, xsize - 1);
      const float lo = std::min(std::min(top[x0], top[x1]), std::min(bottom[x0], bottom[x1]));
      const float hi = std::max(std::max(top[x0], top[x1]), std::max(bottom[x0], bottom[x1]));
      row[x] = std::min(std::max(row[x], lo - local[x]), hi + local[x]);
    }
  }
  return STATUS_OK;
}

Status Upsample2xClamped(const ImagePlane& small, ImagePlane* big) {
  VOG_RETURN_IF_ERROR(CheckFloat(small, "small plane"));
  VOG_RETURN_IF_ERROR(CheckFloat(*big, "big plane"));
  const size_t xsize = big->xsize(), ysize = big->ysize();
  const size_t small_x = small.xsize(), small_y = small.ysize();
  if (small_x != SmallSize(xsize) || small_y != SmallSize(ysize)) {
    return VOG_FAILURE("%zux%zu upsampled to %zux%zu", small_x, small_y, xsize, ysize);
  }
  if (xsize == 0 || ysize == 0) return STATUS_OK;
  // The decoder's row kernel reads two columns on either side: a copy with
  // the edge columns repeated gives it the clamped indices.
  VOG_ASSIGN_OR_RETURN(ImagePlane padded, CreateFloatPlane(small.manager(), small_x + 4, small_y));
  for (size_t y = 0; y < small_y; ++y) {
    const float* row = small.Row<float>(y);
    float* copy = padded.Row<float>(y);
    for (size_t j = 0; j < small_x + 4; ++j) {
      copy[j] = row[ClampIndex(static_cast<ptrdiff_t>(j) - 2, small_x)];
    }
  }
  // Two rows of 2 × small_x samples: one more than the big plane holds when
  // its width is odd.
  VOG_ASSIGN_OR_RETURN(ImagePlane scratch, CreateFloatPlane(small.manager(), 2 * small_x, 2));
  float* out_rows[2] = {scratch.Row<float>(0), scratch.Row<float>(1)};
  const UpsamplingKernels& kernels = Defaults().expanded;
  for (size_t i = 0; i < small_y; ++i) {
    const float* in[5];
    for (size_t r = 0; r < 5; ++r) {
      in[r] = padded.Row<float>(ClampIndex(static_cast<ptrdiff_t>(i + r) - 2, small_y)) + 2;
    }
    UpsampleRow(kernels, in, small_x, out_rows);
    for (size_t py = 0; py < 2 && 2 * i + py < ysize; ++py) {
      memcpy(big->Row<float>(2 * i + py), out_rows[py], xsize * sizeof(float));
    }
  }
  return STATUS_OK;
}

Status AntiUpsample2x(const ImagePlane& big, ImagePlane* small) {
  VOG_RETURN_IF_ERROR(CheckFloat(big, "big plane"));
  const size_t xsize = big.xsize(), ysize = big.ysize();
  const size_t small_x = SmallSize(xsize), small_y = SmallSize(ysize);
  VOG_RETURN_IF_ERROR(SetSize(small, small_x, small_y));
  if (small_x == 0 || small_y == 0) return STATUS_OK;
  // Big sample (2i − 4 + a, 2k − 4 + b) for a, b in 0..9 comes from small
  // sample (i, k) through phase (a mod 2, b mod 2) at kernel position
  // (4 − a/2, 4 − b/2): the transpose is a 10×10 stride-2 correlation.
  const Upsample2xKernels& phases = DefaultUpsample2xKernels();
  float weights[100];
  for (size_t a = 0; a < 10; ++a) {
    for (size_t b = 0; b < 10; ++b) {
      weights[a * 10 + b] = phases.weights[a % 2][b % 2][(4 - a / 2) * 5 + (4 - b / 2)];
    }
  }
  VOG_ASSIGN_OR_RETURN(Stride2Rows rows, Stride2Rows::Create(big, small_x, /*zero_outside=*/true));
  for (size_t y = 0; y < small_y; ++y) {
    CorrelateRow(&rows, y, 10, 4, weights, small_x, small->Row<float>(y));
  }
  return STATUS_OK;
}

Status LinearCombination(float a, const ImagePlane& p, float b, const ImagePlane& q,
                         ImagePlane* out) {
  VOG_RETURN_IF_ERROR(CheckSameSize(p, q));
  VOG_RETURN_IF_ERROR(SetSize(out, p.xsize(), p.ysize()));
  for (size_t y = 0; y < p.ysize(); ++y) {
    const float* rp = p.Row<float>(y);
    const float* rq = q.Row<float>(y);
    float* ro = out->Row<float>(y);
    for (size_t x = 0; x < p.xsize(); ++x) ro[x] = a * rp[x] + b * rq[x];
  }
  return STATUS_OK;
}

Status MultiplyPlanes(const ImagePlane& p, const ImagePlane& q, ImagePlane* out) {
  VOG_RETURN_IF_ERROR(CheckSameSize(p, q));
  VOG_RETURN_IF_ERROR(SetSize(out, p.xsize(), p.ysize()));
  for (size_t y = 0; y < p.ysize(); ++y) {
    const float* rp = p.Row<float>(y);
    const float* rq = q.Row<float>(y);
    float* ro = out->Row<float>(y);
    for (size_t x = 0; x < p.xsize(); ++x) ro[x] = rp[x] * rq[x];
  }
  return STATUS_OK;
}

Status DividePlanes(const ImagePlane& p, const ImagePlane& q, ImagePlane* out) {
  VOG_RETURN_IF_ERROR(CheckSameSize(p, q));
  VOG_RETURN_IF_ERROR(SetSize(out, p.xsize(), p.ysize()));
  for (size_t y = 0; y < p.ysize(); ++y) {
    const float* rp = p.Row<float>(y);
    const float* rq = q.Row<float>(y);
    float* ro = out->Row<float>(y);
    for (size_t x = 0; x < p.xsize(); ++x) ro[x] = rp[x] / rq[x];
  }
  return STATUS_OK;
}

Status ReduceRinging(const ImagePlane& initial, const ImagePlane& contrast, ImagePlane* plane) {
  VOG_RETURN_IF_ERROR(CheckSameSize(initial, contrast));
  VOG_RETURN_IF_ERROR(CheckSameSize(initial, *plane));
  const size_t xsize = initial.xsize(), ysize = initial.ysize();
  for (size_t y = 0; y < ysize; ++y) {
    const size_t y0 = y == 0 ? 0 : y - 1, y1 = std::min(y + 1, ysize - 1);
    const float* local = contrast.Row<float>(y);
    float* row = plane->Row<float>(y);
    for (size_t x = 0; x < xsize; ++x) {
      const size_t x0 = x == 0 ? 0 : x - 1, x1 = std::min(x + 1, xsize - 1);
      float lo = initial.Row<float>(y)[x];
      float hi = lo;
      for (size_t yy = y0; yy <= y1; ++yy) {
        const float* around = initial.Row<float>(yy);
        for (size_t xx = x0; xx <= x1; ++xx) {
          lo = std::min(lo, around[xx]);
          hi = std::max(hi, around[xx]);
        }
      }
      const float margin = 2 * local[x];
      row[x] = std::min(std::max(row[x], lo - margin), hi + margin);
    }
  }
  return STATUS_OK;
}

}  // namespace vog
#endif  // HWY_ONCE
