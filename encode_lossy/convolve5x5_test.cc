// SPDX-License-Identifier: BSD-3-Clause
// 5×5 convolutions: every target and the plain loops against direct sums
// with mirrored borders at every small size, rectangles inside larger planes,
// the size checks, and which rows use the runner.
#include "encode_lossy/convolve5x5.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/allocator.h"
#include "encode_lossy/metric_test_support.h"
#include "testing/thread_runner.h"

namespace vog {
namespace {

const VogMemoryManager* Memory() {
  static VogMemoryManager memory = [] {
    VogMemoryManager m;
    (void)InitMemoryManager(&m, nullptr);
    return m;
  }();
  return &memory;
}

ImagePlane NewPlane(size_t w, size_t h) {
  ValueOrStatus<ImagePlane> plane = CreateFloatPlane(Memory(), w, h);
  EXPECT_TRUE(plane.ok());
  return std::move(plane).value();
}

// Mirroring written out once more, as the definition states it.
int64_t Mirror(int64_t i, int64_t n) {
  for (;;) {
    if (i < 0) {
      i = -i - 1;
    } else if (i >= n) {
      i = 2 * n - 1 - i;
    } else {
      return i;
    }
  }
}

// Σ weight(dx, dy) · in(mirror(x + dx), mirror(y + dy)) in double, with
// mirroring against the given size and an origin inside the plane; also the
// sum of the terms' magnitudes, which bounds the float rounding.
template <typename WeightFn>
void DirectSum(const ImagePlane& in, int64_t x0, int64_t y0, int64_t width, int64_t height,
               int64_t x, int64_t y, WeightFn weight, double* sum, double* magnitude) {
  *sum = 0;
  *magnitude = 0;
  for (int64_t dy = -2; dy <= 2; ++dy) {
    for (int64_t dx = -2; dx <= 2; ++dx) {
      const double term =
          weight(dx, dy) * in.Row<float>(y0 + Mirror(y + dy, height))[x0 + Mirror(x + dx, width)];
      *sum += term;
      *magnitude += fabs(term);
    }
  }
}

const float kHorizontal[3] = {0.4f, 0.2f, 0.1f};
const float kVertical[3] = {0.5f, -0.15f, 0.1f};

double SeparableWeight(int64_t dx, int64_t dy) {
  return static_cast<double>(kHorizontal[llabs(dx)]) * kVertical[llabs(dy)];
}

const float kSym[6] = {0.3f, 0.1f, 0.05f, 0.04f, -0.02f, 0.015f};  // c r R d D L

double SymmetricWeight(int64_t dx, int64_t dy) {
  const int64_t a = llabs(dx), b = llabs(dy);
  if (a > b) return SymmetricWeight(dy, dx);
  // a <= b
  if (b == 0) return kSym[0];
  if (b == 1) return a == 0 ? kSym[1] : kSym[3];
  return a == 0 ? kSym[2] : (a == 1 ? kSym[5] : kSym[4]);
}

SymmetricWeights5 Symmetric() {
  return MakeSymmetricWeights5(kSym[0], kSym[1], kSym[2], kSym[3], kSym[4], kSym[5]);
}

// Every width 1..40 and a range of heights, on every compiled target: the
// kernels and their plain twins equal the mirrored-sum definition. Width 9
// (mod 4 = 1) is where a last group computed with mirrored right neighbours
// would get columns 6 and 7 wrong.
TEST(Convolve5x5Test, EveryTargetMatchesDirectSumsAtEverySmallSize) {
  const SeparableWeights5 sep = MakeSeparableWeights5(kHorizontal, kVertical);
  const SymmetricWeights5 sym = Symmetric();
  const size_t heights[] = {1, 2, 3, 4, 5, 6, 7, 9, 13};
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (size_t h : heights) {
      for (size_t w = 1; w <= 40; ++w) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        ImagePlane in = NewPlane(w, h);
        testing::FillRandom(&in, static_cast<uint32_t>(w * 100 + h));
        ImagePlane out = NewPlane(w, h), twin = NewPlane(w, h);
        ImagePlane sym_out = NewPlane(w, h), sym_twin = NewPlane(w, h);
        const Rect rect{0, 0, w, h};
        ASSERT_TRUE(Convolve5x5Separable(in, rect, sep, ParallelRunnerHandle(), &out).ok());
        ASSERT_TRUE(Convolve5x5SeparableScalar(in, rect, sep, &twin).ok());
        ASSERT_TRUE(Convolve5x5Symmetric(in, rect, sym, ParallelRunnerHandle(), &sym_out).ok());
        ASSERT_TRUE(Convolve5x5SymmetricScalar(in, rect, sym, &sym_twin, rect).ok());
        for (size_t y = 0; y < h; ++y) {
          for (size_t x = 0; x < w; ++x) {
            double sum, magnitude;
            // 25 float products and sums: a few float epsilons of the
            // magnitudes.
            DirectSum(in, 0, 0, w, h, x, y, SeparableWeight, &sum, &magnitude);
            const double tolerance = 1e-6 * magnitude + 1e-9;
            ASSERT_NEAR(sum, out.Row<float>(y)[x], tolerance) << x << "," << y;
            ASSERT_NEAR(sum, twin.Row<float>(y)[x], tolerance) << x << "," << y;
            DirectSum(in, 0, 0, w, h, x, y, SymmetricWeight, &sum, &magnitude);
            ASSERT_NEAR(sum, sym_out.Row<float>(y)[x], 1e-6 * magnitude + 1e-9) << x << "," << y;
            ASSERT_NEAR(sum, sym_twin.Row<float>(y)[x], 1e-6 * magnitude + 1e-9) << x << "," << y;
          }
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// A rectangle inside a larger plane: the separable convolution mirrors at
// the rectangle's edges, the symmetric one at the plane's, reading the
// samples around the rectangle; the symmetric output goes into a rectangle
// of a larger plane and leaves the rest of it alone.
TEST(Convolve5x5Test, RectanglesInsideLargerPlanes) {
  const SeparableWeights5 sep = MakeSeparableWeights5(kHorizontal, kVertical);
  const SymmetricWeights5 sym = Symmetric();
  ImagePlane in = NewPlane(45, 21);
  testing::FillRandom(&in, 5);
  struct Case {
    Rect in_rect;
    Rect out_rect;
  };
  const Case cases[] = {
      {{3, 2, 30, 11}, {1, 4, 30, 11}},  // inside on every side
      {{0, 0, 45, 21}, {0, 0, 45, 21}},  // the whole plane
      {{41, 17, 4, 4}, {0, 0, 4, 4}},    // against the right and bottom edges
      {{1, 0, 17, 21}, {5, 0, 17, 21}},  // touching the left edge's mirror zone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in_rect.x0 << "," << c.in_rect.y0);
    ImagePlane sep_out = NewPlane(c.in_rect.xsize, c.in_rect.ysize);
    ASSERT_TRUE(Convolve5x5Separable(in, c.in_rect, sep, ParallelRunnerHandle(), &sep_out).ok());
    ImagePlane sym_out = NewPlane(50, 30);
    testing::FillPlane(&sym_out, 88.0f);
    ASSERT_TRUE(
        Convolve5x5Symmetric(in, c.in_rect, sym, ParallelRunnerHandle(), &sym_out, c.out_rect)
            .ok());
    for (size_t y = 0; y < 30; ++y) {
      for (size_t x = 0; x < 50; ++x) {
        const bool inside = x >= c.out_rect.x0 && x < c.out_rect.x0 + c.out_rect.xsize &&
                            y >= c.out_rect.y0 && y < c.out_rect.y0 + c.out_rect.ysize;
        if (!inside) {
          ASSERT_EQ(88.0f, sym_out.Row<float>(y)[x]) << x << "," << y;
          continue;
        }
        const int64_t a = x - c.out_rect.x0, b = y - c.out_rect.y0;
        double sum, magnitude;
        DirectSum(in, 0, 0, in.xsize(), in.ysize(), c.in_rect.x0 + a, c.in_rect.y0 + b,
                  SymmetricWeight, &sum, &magnitude);
        ASSERT_NEAR(sum, sym_out.Row<float>(y)[x], 1e-6 * magnitude + 1e-9);
      }
    }
    for (size_t b = 0; b < c.in_rect.ysize; ++b) {
      for (size_t a = 0; a < c.in_rect.xsize; ++a) {
        double sum, magnitude;
        DirectSum(in, c.in_rect.x0, c.in_rect.y0, c.in_rect.xsize, c.in_rect.ysize, a, b,
                  SeparableWeight, &sum, &magnitude);
        ASSERT_NEAR(sum, sep_out.Row<float>(b)[a], 1e-6 * magnitude + 1e-9);
      }
    }
  }
}

// A window of the separable convolution is the same bits as those pixels of
// the whole convolution, on every target: windows at each corner, across
// the mirrored borders and inside, of planes as narrow as 1, for a
// rectangle inside a larger plane, and for a second pass whose input holds
// only the first pass's window grown by 2. Taps that leave the plane fail.
TEST(Convolve5x5Test, WindowsAreTheWholeConvolutionsPixels) {
  const SeparableWeights5 sep = MakeSeparableWeights5(kHorizontal, kVertical);
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (const auto& size : {std::pair<size_t, size_t>{1, 1}, {2, 9}, {3, 3}, {9, 5}, {40, 23}}) {
      const size_t w = size.first, h = size.second;
      SCOPED_TRACE(::testing::Message() << w << "x" << h);
      ImagePlane in = NewPlane(w + 5, h + 3);
      testing::FillRandom(&in, static_cast<uint32_t>(w * 7 + h));
      const Rect rect{3, 1, w, h};
      ImagePlane once = NewPlane(w, h), twice = NewPlane(w, h);
      ASSERT_TRUE(Convolve5x5Separable(in, rect, sep, ParallelRunnerHandle(), &once).ok());
      ASSERT_TRUE(Convolve5x5Separable(once, Rect{0, 0, w, h}, sep, ParallelRunnerHandle(),
                                       &twice)
                      .ok());
      for (uint64_t x0 = 0; x0 < w; x0 += (w > 6 ? 5 : 1)) {
        for (uint64_t y0 = 0; y0 < h; y0 += (h > 6 ? 4 : 1)) {
          const Rect window{x0, y0, std::min<uint64_t>(4, w - x0), std::min<uint64_t>(3, h - y0)};
          SCOPED_TRACE(::testing::Message() << "window at " << x0 << "," << y0);
          ImagePlane out = NewPlane(window.xsize, window.ysize);
          ASSERT_TRUE(Convolve5x5SeparableWindow(in, 3, 1, w, h, window, sep, &out).ok());
          // The second pass from the first pass's window grown by 2.
          const uint64_t gx0 = x0 >= 2 ? x0 - 2 : 0, gy0 = y0 >= 2 ? y0 - 2 : 0;
          const Rect grown{gx0, gy0, std::min<uint64_t>(x0 + window.xsize + 2, w) - gx0,
                           std::min<uint64_t>(y0 + window.ysize + 2, h) - gy0};
          ImagePlane local = NewPlane(grown.xsize, grown.ysize);
          ImagePlane second = NewPlane(window.xsize, window.ysize);
          ASSERT_TRUE(Convolve5x5SeparableWindow(in, 3, 1, w, h, grown, sep, &local).ok());
          ASSERT_TRUE(Convolve5x5SeparableWindow(local, -static_cast<int64_t>(gx0),
                                                 -static_cast<int64_t>(gy0), w, h, window, sep,
                                                 &second)
                          .ok());
          for (uint64_t b = 0; b < window.ysize; ++b) {
            for (uint64_t a = 0; a < window.xsize; ++a) {
              ASSERT_EQ(once.Row<float>(y0 + b)[x0 + a], out.Row<float>(b)[a]) << a << "," << b;
              ASSERT_EQ(twice.Row<float>(y0 + b)[x0 + a], second.Row<float>(b)[a])
                  << a << "," << b;
            }
          }
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);

  ImagePlane in = NewPlane(10, 10);
  testing::FillRandom(&in, 2);
  ImagePlane out = NewPlane(3, 3);
  // The window's taps reach 2 past it: columns 0 .. 6 of the image.
  EXPECT_TRUE(Convolve5x5SeparableWindow(in, 0, 0, 10, 10, Rect{2, 2, 3, 3}, sep, &out).ok());
  EXPECT_FALSE(Convolve5x5SeparableWindow(in, 4, 0, 10, 10, Rect{2, 2, 3, 3}, sep, &out).ok());
  EXPECT_FALSE(Convolve5x5SeparableWindow(in, -1, 0, 10, 10, Rect{0, 2, 3, 3}, sep, &out).ok());
  EXPECT_FALSE(Convolve5x5SeparableWindow(in, 0, 0, 10, 10, Rect{8, 2, 3, 3}, sep, &out).ok());
  EXPECT_FALSE(Convolve5x5SeparableWindow(in, 0, 0, 10, 10, Rect{2, 2, 3, 2}, sep, &out).ok());
  // An image wider than the plane: the taps of columns 5 .. 7 reach column 9,
  // the last of the plane, those of 6 .. 8 column 10.
  EXPECT_TRUE(Convolve5x5SeparableWindow(in, 0, 0, 12, 10, Rect{5, 2, 3, 3}, sep, &out).ok());
  EXPECT_FALSE(Convolve5x5SeparableWindow(in, 0, 0, 12, 10, Rect{6, 2, 3, 3}, sep, &out).ok());
}

// A 1×1 plane reads its one sample for all 25 taps; a constant plane under
// weights whose kernel sums to 1 stays constant up to the borders.
TEST(Convolve5x5Test, OnePixelAndConstantPlanes) {
  const float h[3] = {0.5f, 0.125f, 0.125f};  // sums to 1 over five taps
  const SeparableWeights5 sep = MakeSeparableWeights5(h, h);
  // c + 4r + 4R + 4d + 4D + 8L = 0.2 + 0.4 + 0.16 + 0.08 + 0.04 + 0.12 = 1.
  const SymmetricWeights5 sym = MakeSymmetricWeights5(0.2f, 0.1f, 0.04f, 0.02f, 0.01f, 0.015f);
  ImagePlane one = NewPlane(1, 1);
  one.Row<float>(0)[0] = 3.0f;
  ImagePlane out = NewPlane(1, 1);
  ASSERT_TRUE(Convolve5x5Separable(one, Rect{0, 0, 1, 1}, sep, ParallelRunnerHandle(), &out).ok());
  EXPECT_FLOAT_EQ(3.0f, out.Row<float>(0)[0]);
  ASSERT_TRUE(Convolve5x5Symmetric(one, Rect{0, 0, 1, 1}, sym, ParallelRunnerHandle(), &out).ok());
  EXPECT_FLOAT_EQ(3.0f, out.Row<float>(0)[0]);

  ImagePlane flat = NewPlane(23, 7);
  testing::FillPlane(&flat, 0.75f);
  ImagePlane flat_out = NewPlane(23, 7);
  for (int kernel = 0; kernel < 2; ++kernel) {
    const Status status =
        kernel == 0
            ? Convolve5x5Separable(flat, Rect{0, 0, 23, 7}, sep, ParallelRunnerHandle(), &flat_out)
            : Convolve5x5Symmetric(flat, Rect{0, 0, 23, 7}, sym, ParallelRunnerHandle(), &flat_out);
    ASSERT_TRUE(status.ok());
    for (size_t y = 0; y < 7; ++y) {
      for (size_t x = 0; x < 23; ++x) ASSERT_NEAR(0.75f, flat_out.Row<float>(y)[x], 1e-6f);
    }
  }
}

// Mismatched sizes and rectangles outside the plane fail before anything
// is written.
TEST(Convolve5x5Test, SizeMismatchesFailWithoutWriting) {
  const SeparableWeights5 sep = MakeSeparableWeights5(kHorizontal, kVertical);
  const SymmetricWeights5 sym = Symmetric();
  ImagePlane in = NewPlane(12, 9);
  testing::FillRandom(&in, 1);
  ImagePlane out = NewPlane(12, 8);
  testing::FillPlane(&out, 88.0f);
  const auto untouched = [&] {
    for (size_t y = 0; y < out.ysize(); ++y) {
      for (size_t x = 0; x < out.xsize(); ++x) {
        if (out.Row<float>(y)[x] != 88.0f) return false;
      }
    }
    return true;
  };
  const ParallelRunnerHandle inline_runner;
  EXPECT_FALSE(Convolve5x5Separable(in, Rect{0, 0, 12, 9}, sep, inline_runner, &out).ok());
  EXPECT_FALSE(Convolve5x5Separable(in, Rect{0, 0, 5, 9}, sep, inline_runner, &out).ok());
  EXPECT_FALSE(Convolve5x5Separable(in, Rect{1, 2, 12, 8}, sep, inline_runner, &out).ok());
  EXPECT_FALSE(Convolve5x5SeparableScalar(in, Rect{0, 0, 12, 9}, sep, &out).ok());
  EXPECT_FALSE(Convolve5x5Symmetric(in, Rect{0, 0, 12, 9}, sym, inline_runner, &out).ok());
  EXPECT_FALSE(
      Convolve5x5Symmetric(in, Rect{0, 0, 12, 8}, sym, inline_runner, &out, Rect{1, 0, 12, 8})
          .ok());
  EXPECT_FALSE(
      Convolve5x5Symmetric(in, Rect{0, 2, 12, 8}, sym, inline_runner, &out, Rect{0, 0, 12, 8})
          .ok());
  EXPECT_FALSE(Convolve5x5Separable(in, Rect{0, 0, 12, 9}, sep, inline_runner, &in).ok());
  EXPECT_TRUE(untouched());
  // The matching call succeeds.
  EXPECT_TRUE(Convolve5x5Separable(in, Rect{0, 1, 12, 8}, sep, inline_runner, &out).ok());
}

// Filtering in place, a band at a time, gives the bits of a separate output
// plane and leaves the samples outside the output rectangle alone: output on
// the input's rows or above them (shifted left too), bands of 2 rows up to
// taller than the plane, planes of 1 row up to more than a few bands.
TEST(Convolve5x5Test, InPlaceMatchesASeparateOutput) {
  const SymmetricWeights5 sym = Symmetric();
  struct Case {
    size_t width, height;
    Rect in_rect, out_rect;
  };
  const Case cases[] = {
      {23, 1, {0, 0, 23, 1}, {0, 0, 23, 1}},     // one row
      {23, 4, {0, 0, 23, 4}, {0, 0, 23, 4}},     // fewer rows than the taps
      {23, 30, {0, 0, 23, 30}, {0, 0, 23, 30}},  // the whole plane
      {23, 30, {3, 3, 17, 24}, {3, 3, 17, 24}},  // inside, on the same pixels
      {23, 30, {2, 4, 19, 25}, {0, 0, 19, 25}},  // moved up and left
      {23, 30, {0, 1, 23, 29}, {0, 0, 23, 29}},  // one row up
  };
  for (const Case& c : cases) {
    for (uint64_t band_rows : {2, 3, 5, 7, 64}) {
      SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " in at " << c.in_rect.y0
                                        << ", out at " << c.out_rect.y0 << ", bands of "
                                        << band_rows);
      ImagePlane plane = NewPlane(c.width, c.height);
      testing::FillRandom(&plane, static_cast<uint32_t>(c.height + band_rows));
      ImagePlane expected = NewPlane(c.width, c.height);
      for (size_t y = 0; y < c.height; ++y) {
        memcpy(expected.Row<float>(y), plane.Row<float>(y), c.width * sizeof(float));
      }
      ASSERT_TRUE(Convolve5x5Symmetric(plane, c.in_rect, sym, ParallelRunnerHandle(), &expected,
                                       c.out_rect)
                      .ok());
      testing::ThreadRunner runner(2);
      ASSERT_TRUE(Convolve5x5SymmetricInPlace(&plane, c.in_rect, sym, runner.handle, c.out_rect,
                                              band_rows)
                      .ok());
      for (size_t y = 0; y < c.height; ++y) {
        ASSERT_EQ(memcmp(plane.Row<float>(y), expected.Row<float>(y), c.width * sizeof(float)),
                  0)
            << "row " << y;
      }
    }
  }
}

TEST(Convolve5x5Test, InPlaceRefusesBadArgumentsWithoutWriting) {
  const SymmetricWeights5 sym = Symmetric();
  ImagePlane plane = NewPlane(12, 9);
  testing::FillPlane(&plane, 88.0f);
  const ParallelRunnerHandle inline_runner;
  // Bands of one row, output below the input, rectangles of other sizes or
  // outside the plane.
  EXPECT_FALSE(Convolve5x5SymmetricInPlace(&plane, Rect{0, 0, 12, 9}, sym, inline_runner,
                                           Rect{0, 0, 12, 9}, 1)
                   .ok());
  EXPECT_FALSE(Convolve5x5SymmetricInPlace(&plane, Rect{0, 0, 12, 8}, sym, inline_runner,
                                           Rect{0, 1, 12, 8})
                   .ok());
  EXPECT_FALSE(Convolve5x5SymmetricInPlace(&plane, Rect{0, 0, 12, 8}, sym, inline_runner,
                                           Rect{0, 0, 11, 8})
                   .ok());
  EXPECT_FALSE(Convolve5x5SymmetricInPlace(&plane, Rect{1, 0, 12, 9}, sym, inline_runner,
                                           Rect{0, 0, 12, 9})
                   .ok());
  for (size_t y = 0; y < 9; ++y) {
    for (size_t x = 0; x < 12; ++x) ASSERT_EQ(plane.Row<float>(y)[x], 88.0f);
  }
  auto bytes = CreateBytePlane(Memory(), 12, 9);
  ASSERT_TRUE(bytes.ok());
  EXPECT_FALSE(Convolve5x5SymmetricInPlace(&bytes.value(), Rect{0, 0, 12, 9}, sym, inline_runner,
                                           Rect{0, 0, 12, 9})
                   .ok());
}

// The separable convolution gives rows 2 … height − 3 to the runner (none
// for heights up to 4), the symmetric one every row; a refusing runner fails
// the call; a real pool gives the same bits as the calling thread.
TEST(Convolve5x5Test, RowsAsTasks) {
  const SeparableWeights5 sep = MakeSeparableWeights5(kHorizontal, kVertical);
  const SymmetricWeights5 sym = Symmetric();
  for (size_t h = 1; h <= 6; ++h) {
    ImagePlane in = NewPlane(17, h), out = NewPlane(17, h);
    testing::FillRandom(&in, 3);
    testing::CountingRunner runner;
    ASSERT_TRUE(Convolve5x5Separable(in, Rect{0, 0, 17, h}, sep, runner.handle(), &out).ok());
    EXPECT_EQ(h >= 5 ? 1 : 0, runner.loops.load()) << h;
    runner.loops = 0;
    ASSERT_TRUE(Convolve5x5Symmetric(in, Rect{0, 0, 17, h}, sym, runner.handle(), &out).ok());
    EXPECT_EQ(1, runner.loops.load()) << h;
    runner.fail = true;
    EXPECT_FALSE(Convolve5x5Symmetric(in, Rect{0, 0, 17, h}, sym, runner.handle(), &out).ok());
    EXPECT_EQ(h >= 5,
              !Convolve5x5Separable(in, Rect{0, 0, 17, h}, sep, runner.handle(), &out).ok());
  }

  testing::ThreadPoolForTest pool(4);
  ASSERT_TRUE(pool.ok());
  ImagePlane in = NewPlane(131, 97);
  testing::FillRandom(&in, 8);
  const Rect rect{0, 0, 131, 97};
  ImagePlane a = NewPlane(131, 97), b = NewPlane(131, 97);
  for (int kernel = 0; kernel < 2; ++kernel) {
    const auto run = [&](const ParallelRunnerHandle& runner, ImagePlane* out) {
      return kernel == 0 ? Convolve5x5Separable(in, rect, sep, runner, out)
                         : Convolve5x5Symmetric(in, rect, sym, runner, out);
    };
    ASSERT_TRUE(run(ParallelRunnerHandle(), &a).ok());
    ASSERT_TRUE(run(pool.handle(), &b).ok());
    for (size_t y = 0; y < 97; ++y) {
      for (size_t x = 0; x < 131; ++x) ASSERT_EQ(a.Row<float>(y)[x], b.Row<float>(y)[x]);
    }
  }
}

}  // namespace
}  // namespace vog
