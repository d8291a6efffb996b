// SPDX-License-Identifier: BSD-3-Clause
// 5×5 convolutions with mirrored borders: per-target row kernels, the plane
// drivers that run rows as tasks, and the plain-loop twins.
#include "encode_lossy/convolve5x5.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "core/image_ops.h"

#undef HWY_TARGET_INCLUDE
// Computes 5×5 weighted sums over float planes, with taps that leave the image reflected back
// inside. The drivers check sizes first, then pick five mirrored row pointers per output row and
// hand them to a row kernel chosen at run time for the CPU. Kernels split a row into mirrored
// border pixels and an interior done in vectors, then single lanes, with one formula for all three
// so that a pixel's bits don't depend on where it falls. The separable kernels mirror at the
// rectangle's edges, the symmetric ones at the plane's. The in-place driver runs the symmetric
// driver into two alternating scratch bands.
#define HWY_TARGET_INCLUDE "encode_lossy/convolve5x5.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

// foreach_target.h includes this file again for each compiled target, and HWY_NAMESPACE takes a
// different name each time. The kernels down to HWY_AFTER_NAMESPACE therefore exist once per
// instruction set, while the code under HWY_ONCE is compiled a single time.
HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Lanes(d) outputs at column x of the five rows (y − 2 … y + 2); every tap
// from x − 2 to x + Lanes(d) + 1 must be readable.
template <class D>
HWY_INLINE hn::Vec<D> SeparableAt(D d, const float* const* rows, size_t x,
                                  const SeparableWeights5& w) {
  // Lane 0 is broadcast to however many lanes d has, so the same code serves one lane and wide
  // vectors; loading the four stored copies would fit only 4-lane vectors.
  const auto wh0 = hn::Set(d, w.horizontal_centre[0]);
  const auto wh1 = hn::Set(d, w.horizontal_1[0]);
  const auto wh2 = hn::Set(d, w.horizontal_2[0]);
  // Taps at equal distance share a weight, so they are added before multiplying: three
  // multiplications per row instead of five. The centre product comes first and the outer pair is
  // added last; another nesting would round differently and break bit equality with callers that
  // compare results.
  const auto horizontal = [&](const float* row) {
    const float* p = row + x;
    return hn::MulAdd(wh2, hn::Add(hn::LoadU(d, p - 2), hn::LoadU(d, p + 2)),
                      hn::MulAdd(wh1, hn::Add(hn::LoadU(d, p - 1), hn::LoadU(d, p + 1)),
                                 hn::Mul(wh0, hn::LoadU(d, p))));
  };
  const auto wv0 = hn::Set(d, w.vertical_centre[0]);
  const auto wv1 = hn::Set(d, w.vertical_1[0]);
  const auto wv2 = hn::Set(d, w.vertical_2[0]);
  // The five row results are combined with the same nesting as the taps: middle row, then the pair
  // one row away, then the pair two rows away. Nothing is carried from one x to the next, so any
  // column can be computed alone.
  return hn::MulAdd(wv2, hn::Add(horizontal(rows[0]), horizontal(rows[4])),
                    hn::MulAdd(wv1, hn::Add(horizontal(rows[1]), horizontal(rows[3])),
                               hn::Mul(wv0, horizontal(rows[2]))));
}

// The same for the symmetric kernel: five row terms, each
// far·(p[x−2] + p[x+2]) + (near·(p[x−1] + p[x+1]) + mid·p[x]).
template <class D>
HWY_INLINE hn::Vec<D> SymmetricAt(D d, const float* const* rows, size_t x,
                                  const SymmetricWeights5& w) {
  // mid, near and far weigh the taps 0, 1 and 2 columns from x. MulAdd is fused on some targets
  // and not on others, so bits may differ between targets but not between lane counts within one.
  const auto term = [&](const float* row, float mid, float near, float far) {
    const float* p = row + x;
    return hn::MulAdd(
        hn::Set(d, far), hn::Add(hn::LoadU(d, p - 2), hn::LoadU(d, p + 2)),
        hn::MulAdd(hn::Set(d, near), hn::Add(hn::LoadU(d, p - 1), hn::LoadU(d, p + 1)),
                   hn::Mul(hn::Set(d, mid), hn::LoadU(d, p))));
  };
  // The arguments are one row of the kernel read from its centre outwards. On the middle row these
  // are centre, edge1, edge2; two rows up, the centre tap is itself an edge2, its neighbours are
  // knights and its ends corner2.
  const auto middle = term(rows[2], w.centre[0], w.edge1[0], w.edge2[0]);
  const auto above2 = term(rows[0], w.edge2[0], w.knight[0], w.corner2[0]);
  const auto above1 = term(rows[1], w.edge1[0], w.corner1[0], w.knight[0]);
  const auto below1 = term(rows[3], w.edge1[0], w.corner1[0], w.knight[0]);
  const auto below2 = term(rows[4], w.edge2[0], w.knight[0], w.corner2[0]);
  // The grouping (middle + (above2 + above1)) + (below2 + below1) is part of the result, since
  // float addition is not associative. Reordering it changes the low bits.
  return hn::Add(hn::Add(middle, hn::Add(above2, above1)), hn::Add(below2, below1));
}

// Column x of a row whose taps leave [0, width): the five rows' mirrored
// samples are gathered, and the one-lane form of `at` runs on the copy, so
// border pixels round like the vector lanes of the same target.
template <class AtFn>
HWY_INLINE void MirroredPixel(const float* const* rows, size_t width, size_t x, AtFn at,
                              float* out) {
  float copy[5][5];
  const float* copy_rows[5];
  for (size_t r = 0; r < 5; ++r) {
    for (int k = 0; k < 5; ++k) {
      const int64_t column = static_cast<int64_t>(x) + k - 2;
      // Example: with width 3 and x = 2 the columns 0, 1, 2, 3, 4 become 0, 1, 2, 2, 1. Mirroring
      // may repeat for very narrow rows; width must be above 0 or the index would never come
      // inside.
      copy[r][k] = rows[r][MirrorIndex5x5(column, static_cast<int64_t>(width))];
    }
    // The pointer is set to the middle of the five copies, so that `at` called with x = 0 reads p
    // − 2 … p + 2 as copy[r][0] … copy[r][4].
    copy_rows[r] = copy[r] + 2;
  }
  const hn::CappedTag<float, 1> d1;
  hn::StoreU(at(d1, copy_rows, 0), d1, out);
}

// `count` outputs, each from its own 25 taps (5 rows of 5, the top row
// first): the one-lane form of SeparableAt, which rounds as every lane of
// the row kernel does.
static void Convolve5x5SeparableTaps(const float* HWY_RESTRICT taps, size_t count,
                                     const SeparableWeights5& weights, float* HWY_RESTRICT out) {
  const hn::CappedTag<float, 1> d1;
  for (size_t i = 0; i < count; ++i) {
    const float* rows[5];
    // The + 2 points at the centre tap of each group of five. For i = 1 and r = 3 that is taps +
    // 42, whose reads cover 40 … 44.
    for (size_t r = 0; r < 5; ++r) rows[r] = taps + 25 * i + 5 * r + 2;
    hn::StoreU(SeparableAt(d1, rows, 0, weights), d1, out + i);
  }
}

// One output row of `width` pixels from the rows y − 2 … y + 2 (already
// mirrored); rows hold `width` samples.
static void Convolve5x5SeparableRow(const float* const* rows, size_t width,
                                    const SeparableWeights5& weights, float* HWY_RESTRICT out) {
  const hn::ScalableTag<float> d;
  const hn::CappedTag<float, 1> d1;
  const size_t n = hn::Lanes(d);
  const auto at = [&](auto tag, const float* const* r, size_t x) {
    return SeparableAt(tag, r, x, weights);
  };
  size_t x = 0;
  // Columns 0 and 1 have taps left of the row. The bound on width also makes this loop finish rows
  // of one or two pixels, leaving nothing for the loops below.
  for (; x < std::min<size_t>(2, width); ++x) MirroredPixel(rows, width, x, at, out + x);
  // The furthest load ends at column x + n + 1, so x + n + 2 <= width keeps it inside the row.
  // With width 9 and n = 4, the vector covers columns 2 … 5, the next loop column 6, and the
  // mirrored loop columns 7 and 8.
  for (; x + n + 2 <= width; x += n) hn::StoreU(at(d, rows, x), d, out + x);
  for (; x + 3 <= width; ++x) hn::StoreU(at(d1, rows, x), d1, out + x);
  for (; x < width; ++x) MirroredPixel(rows, width, x, at, out + x);
}

// Output columns [x_begin, x_end) of one row (out[0] is column x_begin) from
// the plane rows e − 2 … e + 2 (already mirrored), `plane_width` samples each.
static void Convolve5x5SymmetricRow(const float* const* rows, size_t plane_width, size_t x_begin,
                                    size_t x_end, const SymmetricWeights5& weights,
                                    float* HWY_RESTRICT out) {
  // Unlike the separable row, the output range and the readable range differ here: taps may go
  // beyond x_begin and x_end as long as they stay inside the plane, and mirroring starts only at
  // the plane's own edges.
  const hn::ScalableTag<float> d;
  const hn::CappedTag<float, 1> d1;
  const size_t n = hn::Lanes(d);
  const auto at = [&](auto tag, const float* const* r, size_t x) {
    return SymmetricAt(tag, r, x, weights);
  };
  size_t x = x_begin;
  for (; x < x_end && x < 2; ++x) MirroredPixel(rows, plane_width, x, at, out + (x - x_begin));
  // The first condition keeps the store inside the output range, the second keeps the loads inside
  // the plane. For columns 3 … 32 of a 45-wide plane with n = 8, vectors start at 3, 11 and 19,
  // and the one-lane loop does 27 … 32 without any mirroring.
  for (; x + n <= x_end && x + n + 2 <= plane_width; x += n) {
    hn::StoreU(at(d, rows, x), d, out + (x - x_begin));
  }
  for (; x < x_end && x + 3 <= plane_width; ++x) {
    hn::StoreU(at(d1, rows, x), d1, out + (x - x_begin));
  }
  // Reached with work left only when the range includes one of the plane's last two columns.
  for (; x < x_end; ++x) MirroredPixel(rows, plane_width, x, at, out + (x - x_begin));
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

// Each exported name gets a table of its per-target versions, which HWY_DYNAMIC_DISPATCH indexes
// by the CPU's supported targets. A kernel called through dispatch needs its own export here.
HWY_EXPORT(Convolve5x5SeparableRow);
HWY_EXPORT(Convolve5x5SeparableTaps);
HWY_EXPORT(Convolve5x5SymmetricRow);

namespace {

void Fill4(float value, float* lanes) {
  for (size_t i = 0; i < 4; ++i) lanes[i] = value;
}

Status CheckFloatPlanes(const ImagePlane& in, const ImagePlane& out) {
  if (in.element_size() != 4 || out.element_size() != 4) {
    return VOG_FAILURE("5x5 convolution of non-float planes");
  }
  // Later rows still read input rows above them, so writing over the input would feed filtered
  // samples back in. The test compares the addresses of the two plane objects.
  if (&in == &out) return VOG_FAILURE("5x5 convolution in place");
  return STATUS_OK;
}

// Shared by the vector driver and its plain-loop twin, so both refuse the same arguments before
// writing. The output must match the rectangle exactly because rectangle row y goes to output row
// y from column 0.
Status CheckSeparable(const ImagePlane& in, const Rect& rect, const ImagePlane& out) {
  VOG_RETURN_IF_ERROR(CheckFloatPlanes(in, out));
  if (!rect.FitsIn(in.xsize(), in.ysize())) return VOG_FAILURE("rectangle outside the plane");
  if (out.xsize() != rect.xsize || out.ysize() != rect.ysize) {
    return VOG_FAILURE("output %ux%u for a %llux%llu rectangle", out.xsize(), out.ysize(),
                       static_cast<unsigned long long>(rect.xsize),
                       static_cast<unsigned long long>(rect.ysize));
  }
  return STATUS_OK;
}

// Only the sizes of the two rectangles must agree; their positions are independent, and the output
// plane may be larger than its rectangle.
Status CheckSymmetric(const ImagePlane& in, const Rect& in_rect, const ImagePlane& out,
                      const Rect& out_rect) {
  VOG_RETURN_IF_ERROR(CheckFloatPlanes(in, out));
  if (in_rect.xsize != out_rect.xsize || in_rect.ysize != out_rect.ysize) {
    return VOG_FAILURE("5x5 convolution between rectangles of different sizes");
  }
  if (!in_rect.FitsIn(in.xsize(), in.ysize()) || !out_rect.FitsIn(out.xsize(), out.ysize())) {
    return VOG_FAILURE("rectangle outside the plane");
  }
  return STATUS_OK;
}

}  // namespace

SeparableWeights5 MakeSeparableWeights5(const float horizontal[3], const float vertical[3]) {
  SeparableWeights5 w;
  Fill4(horizontal[0], w.horizontal_centre);
  Fill4(horizontal[1], w.horizontal_1);
  Fill4(horizontal[2], w.horizontal_2);
  Fill4(vertical[0], w.vertical_centre);
  Fill4(vertical[1], w.vertical_1);
  Fill4(vertical[2], w.vertical_2);
  return w;
}

// Runs the same dispatched kernel as Convolve5x5Separable. It checks nothing: the caller
// guarantees `width` readable samples in each row and an output that does not overlap them.
void Convolve5x5SeparableRow(const float* const rows[5], size_t width,
                             const SeparableWeights5& weights, float* out) {
  HWY_DYNAMIC_DISPATCH(Convolve5x5SeparableRow)(rows, width, weights, out);
}

SymmetricWeights5 MakeSymmetricWeights5(float centre, float edge1, float edge2, float corner1,
                                        float corner2, float knight) {
  SymmetricWeights5 w;
  Fill4(centre, w.centre);
  Fill4(edge1, w.edge1);
  Fill4(edge2, w.edge2);
  Fill4(corner1, w.corner1);
  Fill4(corner2, w.corner2);
  Fill4(knight, w.knight);
  return w;
}

Status Convolve5x5Separable(const ImagePlane& in, const Rect& rect,
                            const SeparableWeights5& weights, const ParallelRunnerHandle& runner,
                            ImagePlane* out) {
  VOG_RETURN_IF_ERROR(CheckSeparable(in, rect, *out));
  if (rect.empty()) return STATUS_OK;
  const int64_t height = static_cast<int64_t>(rect.ysize);
  const size_t width = rect.xsize;
  // y counts from the top of the rectangle. Mirroring is done within the rectangle's height and y0
  // added afterwards: with y0 = 10, height 5 and y = 0, the plane rows are 11, 10, 10, 11, 12.
  // Adding x0 makes the kernel's column 0 the rectangle's left edge, so columns mirror there too.
  const auto row = [&](int64_t y) {
    const float* rows[5];
    for (int64_t k = 0; k < 5; ++k) {
      rows[k] = in.Row<float>(rect.y0 + MirrorIndex5x5(y + k - 2, height)) + rect.x0;
    }
    HWY_DYNAMIC_DISPATCH(Convolve5x5SeparableRow)(rows, width, weights, out->Row<float>(y));
  };
  // Only the first and last two rows need mirrored rows; they stay on the
  // calling thread and the rows between them go to the runner.
  for (int64_t y = 0; y < std::min<int64_t>(2, height); ++y) row(y);
  // Four rows belong to the calling thread, leaving height − 4 tasks; height 5 gives one task, for
  // row 2. Each task writes its own output row and reads only the input, so tasks may run in any
  // order.
  if (height >= 5) {
    VOG_RETURN_IF_ERROR(
        RunTasks(runner, static_cast<uint32_t>(height - 4), [&](uint32_t task, size_t) -> Status {
          row(int64_t{2} + task);
          return STATUS_OK;
        }));
  }
  // Starting no earlier than row 2 avoids repeating rows from the first loop: height 3 leaves row
  // 2 here, height 5 leaves rows 3 and 4. A failed runner returns before this loop.
  for (int64_t y = std::max<int64_t>(2, height - 2); y < height; ++y) row(y);
  return STATUS_OK;
}

Status Convolve5x5SeparableWindow(const ImagePlane& in, int64_t plane_x, int64_t plane_y,
                                  uint64_t xsize, uint64_t ysize, const Rect& window,
                                  const SeparableWeights5& weights, ImagePlane* out) {
  if (in.element_size() != 4 || out->element_size() != 4) {
    return VOG_FAILURE("5x5 convolution of non-float planes");
  }
  if (&in == out) return VOG_FAILURE("5x5 convolution in place");
  if (!window.FitsIn(xsize, ysize)) return VOG_FAILURE("window outside the image");
  if (out->xsize() != window.xsize || out->ysize() != window.ysize) {
    return VOG_FAILURE("output %ux%u for a %llux%llu window", out->xsize(), out->ysize(),
                       static_cast<unsigned long long>(window.xsize),
                       static_cast<unsigned long long>(window.ysize));
  }
  if (window.empty()) return STATUS_OK;
  const int64_t width = static_cast<int64_t>(xsize), height = static_cast<int64_t>(ysize);
  const int64_t in_width = in.xsize(), in_height = in.ysize();
  // The taps of up to 16 pixels at a time.
  constexpr uint64_t kBatch = 16;
  // A fixed stack buffer of 400 floats, whatever the window's width. Gathering a batch also means
  // one dispatched call per 16 pixels instead of one per pixel.
  float taps[25 * kBatch];
  for (uint64_t b = 0; b < window.ysize; ++b) {
    const int64_t y = static_cast<int64_t>(window.y0 + b);
    const float* rows[5];
    for (int64_t k = 0; k < 5; ++k) {
      // Mirroring uses the image's height and comes before the shift into plane coordinates,
      // because the plane may hold just a part of the image. For height 23, y + k − 2 = 24 mirrors
      // to row 21, which plane_y = −18 maps to plane row 3.
      const int64_t row = MirrorIndex5x5(y + k - 2, height) + plane_y;
      if (row < 0 || row >= in_height) return VOG_FAILURE("a tap leaves the plane at row %lld",
                                                         static_cast<long long>(row));
      rows[k] = in.Row<float>(static_cast<size_t>(row));
    }
    for (uint64_t a0 = 0; a0 < window.xsize; a0 += kBatch) {
      // The last batch of a row may be short: a window 20 wide is done as 16 and then 4 pixels.
      const uint64_t count = std::min(kBatch, window.xsize - a0);
      for (uint64_t i = 0; i < count; ++i) {
        const int64_t x = static_cast<int64_t>(window.x0 + a0 + i);
        float* t = &taps[25 * i];
        for (int64_t k = 0; k < 5; ++k) {
          const int64_t column = MirrorIndex5x5(x + k - 2, width) + plane_x;
          // Checked before any sample of this column is read. The batch being gathered has not
          // been stored yet, but earlier batches of the same row may have been.
          if (column < 0 || column >= in_width) {
            return VOG_FAILURE("a tap leaves the plane at column %lld",
                               static_cast<long long>(column));
          }
          // Row r of a pixel's taps starts at t + 5·r, the top-row-first layout that
          // Convolve5x5SeparableTaps expects.
          for (int64_t r = 0; r < 5; ++r) t[5 * r + k] = rows[r][column];
        }
      }
      HWY_DYNAMIC_DISPATCH(Convolve5x5SeparableTaps)(taps, static_cast<size_t>(count), weights,
                                                     out->Row<float>(b) + a0);
    }
  }
  return STATUS_OK;
}

Status Convolve5x5Symmetric(const ImagePlane& in, const Rect& in_rect,
                            const SymmetricWeights5& weights, const ParallelRunnerHandle& runner,
                            ImagePlane* out, const Rect& out_rect) {
  VOG_RETURN_IF_ERROR(CheckSymmetric(in, in_rect, *out, out_rect));
  if (in_rect.empty()) return STATUS_OK;
  const int64_t plane_height = in.ysize();
  // `a` is the row offset within both rectangles. With in_rect.y0 = 2 and out_rect.y0 = 4, task 0
  // reads plane rows 0 … 4 and writes output row 4.
  return RunTasks(runner, static_cast<uint32_t>(in_rect.ysize), [&](uint32_t a, size_t) -> Status {
    const int64_t e = static_cast<int64_t>(in_rect.y0) + a;
    const float* rows[5];
    for (int64_t k = 0; k < 5; ++k) {
      // Mirrored against the plane's height, not the rectangle's, so rows just outside the
      // rectangle contribute their real samples.
      rows[k] = in.Row<float>(MirrorIndex5x5(e + k - 2, plane_height));
    }
    HWY_DYNAMIC_DISPATCH(Convolve5x5SymmetricRow)
    (rows, in.xsize(), in_rect.x0, in_rect.x0 + in_rect.xsize, weights,
     out->Row<float>(out_rect.y0 + a) + out_rect.x0);
    return STATUS_OK;
  });
}

// Since the whole of `out` is the output rectangle, the size check accepts this call only when
// `out` has exactly in_rect's size.
Status Convolve5x5Symmetric(const ImagePlane& in, const Rect& in_rect,
                            const SymmetricWeights5& weights, const ParallelRunnerHandle& runner,
                            ImagePlane* out) {
  return Convolve5x5Symmetric(in, in_rect, weights, runner, out,
                              Rect{0, 0, out->xsize(), out->ysize()});
}

Status Convolve5x5SymmetricInPlace(ImagePlane* plane, const Rect& in_rect,
                                   const SymmetricWeights5& weights,
                                   const ParallelRunnerHandle& runner, const Rect& out_rect,
                                   uint64_t band_rows) {
  if (plane->element_size() != 4) return VOG_FAILURE("5x5 convolution of non-float planes");
  // Two rows is the least that works. When band k + 1 is filtered, bands up to k − 1 are already
  // written back, and band k + 1 reads two rows above its start. With one-row bands, band 2 would
  // read row 0 after it had been overwritten.
  if (band_rows < 2) return VOG_FAILURE("bands of %llu rows", (unsigned long long)band_rows);
  if (in_rect.xsize != out_rect.xsize || in_rect.ysize != out_rect.ysize) {
    return VOG_FAILURE("5x5 convolution between rectangles of different sizes");
  }
  // Output may start above the input but not below it: one row lower with bands of 2, band 0 would
  // be written to rows 1 and 2, and band 2 still reads row 2. Sideways shifts are unrestricted,
  // since whole rows wait in scratch.
  if (!in_rect.FitsIn(plane->xsize(), plane->ysize()) ||
      !out_rect.FitsIn(plane->xsize(), plane->ysize()) || out_rect.y0 > in_rect.y0) {
    return VOG_FAILURE("rectangles outside the plane or out of order");
  }
  if (in_rect.empty()) return STATUS_OK;
  // Band k reads the plane's rows from in_rect.y0 + k·band_rows − 2 on; band
  // k − 1 is written above out_rect.y0 + k·band_rows, which is no lower, once
  // band k is filtered, and no later band reads that far up.
  const uint64_t rows = std::min(band_rows, in_rect.ysize);
  // One band holds finished rows waiting to be written while the other is being filled. Their
  // height is capped at the rectangle's, so a short rectangle is done as a single band.
  ImagePlane bands[2];
  for (ImagePlane& band : bands) {
    VOG_ASSIGN_OR_RETURN(band, CreateFloatPlane(plane->manager(), in_rect.xsize, rows));
  }
  const auto write_back = [&](uint64_t start, uint64_t count, ImagePlane* band) -> Status {
    VOG_RETURN_IF_ERROR(band->ShrinkTo(static_cast<uint32_t>(in_rect.xsize),
                                       static_cast<uint32_t>(count)));
    return CopyPlaneRect(*band, Rect{0, 0, in_rect.xsize, count}, plane,
                         Rect{out_rect.x0, out_rect.y0 + start, in_rect.xsize, count});
  };
  // A pending count of 0 means that no band is waiting, which is the case only before the first
  // band has been filtered.
  uint64_t pending_start = 0, pending_count = 0;
  for (uint64_t start = 0, k = 0; start < in_rect.ysize; start += rows, ++k) {
    const uint64_t count = std::min(rows, in_rect.ysize - start);
    ImagePlane& band = bands[k % 2];
    // A smaller count comes only with the last band, after which neither band is filled again, so
    // a shrunken band never has to grow back.
    VOG_RETURN_IF_ERROR(band.ShrinkTo(static_cast<uint32_t>(in_rect.xsize),
                                      static_cast<uint32_t>(count)));
    VOG_RETURN_IF_ERROR(Convolve5x5Symmetric(
        *plane, Rect{in_rect.x0, in_rect.y0 + start, in_rect.xsize, count}, weights, runner,
        &band, Rect{0, 0, in_rect.xsize, count}));
    // This must follow the filtering above, because band k reads the last two input rows of band k
    // − 1. Index (k + 1) % 2 is the other band, and writing it out frees it for the next round.
    if (pending_count != 0) {
      VOG_RETURN_IF_ERROR(write_back(pending_start, pending_count, &bands[(k + 1) % 2]));
    }
    pending_start = start;
    pending_count = count;
  }
  // The index of the final band, from the band count rounded up. For 7 rows in bands of 3, the
  // bands start at 0, 3 and 6, so last = 9 / 3 − 1 = 2 and the final row waits in bands[0].
  const uint64_t last = (in_rect.ysize + rows - 1) / rows - 1;
  return write_back(pending_start, pending_count, &bands[last % 2]);
}

Status Convolve5x5SeparableScalar(const ImagePlane& in, const Rect& rect,
                                  const SeparableWeights5& weights, ImagePlane* out) {
  VOG_RETURN_IF_ERROR(CheckSeparable(in, rect, *out));
  const float wh[3] = {weights.horizontal_centre[0], weights.horizontal_1[0],
                       weights.horizontal_2[0]};
  const float wv[3] = {weights.vertical_centre[0], weights.vertical_1[0], weights.vertical_2[0]};
  const int64_t width = static_cast<int64_t>(rect.xsize);
  const int64_t height = static_cast<int64_t>(rect.ysize);
  // An empty rectangle runs neither loop, so MirrorIndex5x5 is never called with a size of 0.
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      float acc = 0.0f;
      for (int64_t dy = -2; dy <= 2; ++dy) {
        const float* row = in.Row<float>(rect.y0 + MirrorIndex5x5(y + dy, height)) + rect.x0;
        for (int64_t dx = -2; dx <= 2; ++dx) {
          // llabs turns offsets −2 … 2 into weight indices 2, 1, 0, 1, 2. The taps are accumulated
          // one by one rather than in pairs, so results match the vector kernels within rounding,
          // not bit for bit.
          acc = fmaf(wh[llabs(dx)] * row[MirrorIndex5x5(x + dx, width)], wv[llabs(dy)], acc);
        }
      }
      out->Row<float>(y)[x] = acc;
    }
  }
  return STATUS_OK;
}

Status Convolve5x5SymmetricScalar(const ImagePlane& in, const Rect& in_rect,
                                  const SymmetricWeights5& weights, ImagePlane* out,
                                  const Rect& out_rect) {
  VOG_RETURN_IF_ERROR(CheckSymmetric(in, in_rect, *out, out_rect));
  const float c = weights.centre[0], r = weights.edge1[0], R = weights.edge2[0];
  const float d = weights.corner1[0], D = weights.corner2[0], L = weights.knight[0];
  // Rows are dy = −2 … 2 and columns dx = −2 … 2. The weights c, r, R, d, D and L occur 1, 4, 4,
  // 4, 4 and 8 times, which makes up the 25 taps.
  const float kernel[5][5] = {
      {D, L, R, L, D}, {L, d, r, d, L}, {R, r, c, r, R}, {L, d, r, d, L}, {D, L, R, L, D}};
  const int64_t width = in.xsize(), height = in.ysize();
  for (uint64_t a = 0; a < in_rect.ysize; ++a) {
    const int64_t y = static_cast<int64_t>(in_rect.y0 + a);
    float* o = out->Row<float>(out_rect.y0 + a) + out_rect.x0;
    for (uint64_t b = 0; b < in_rect.xsize; ++b) {
      const int64_t x = static_cast<int64_t>(in_rect.x0 + b);
      float acc = 0.0f;
      for (int64_t dy = -2; dy <= 2; ++dy) {
        // Rows and columns are mirrored at the plane's size, as in the vector version, while the
        // output pointer is already offset to the output rectangle's row and left edge.
        const float* row = in.Row<float>(MirrorIndex5x5(y + dy, height));
        for (int64_t dx = -2; dx <= 2; ++dx) {
          acc += kernel[dy + 2][dx + 2] * row[MirrorIndex5x5(x + dx, width)];
        }
      }
      o[b] = acc;
    }
  }
  return STATUS_OK;
}

}  // namespace vog
#endif  // HWY_ONCE
