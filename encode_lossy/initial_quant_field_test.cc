// SPDX-License-Identifier: BSD-3-Clause
// The initial quant field: a one-tile picture and an all-NaN block worked
// from the formulas in double, flat pictures, the distance factor, busy
// against flat content, frame rectangles inside larger working images (with
// and without room for the mask's borders), one against four threads,
// non-finite samples, and the refusals.
#include "encode_lossy/initial_quant_field.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "encode_entropy/fast_log2.h"
#include "encode_lossy/convolve5x5.h"
#include "encode_lossy/metric_test_support.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

using testing::Heap;

using SampleFn = std::function<float(size_t c, size_t x, size_t y)>;

ThreePlaneImage MakeXyb(size_t w, size_t h, const SampleFn& sample) {
  ThreePlaneImage image = std::move(CreateThreePlaneImage(Heap(), w, h)).value();
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) image.Row<float>(c, y)[x] = sample(c, x, y);
    }
  }
  return image;
}

// A photo-like XYB picture: smooth shading, a few sharp-edged discs and grain.
ThreePlaneImage PhotoLikeXyb(size_t w, size_t h, uint32_t seed) {
  ThreePlaneImage rgb = std::move(CreateThreePlaneImage(Heap(), w, h)).value();
  testing::FillPhotoLike(&rgb, seed);
  return MakeXyb(w, h, [&](size_t c, size_t x, size_t y) {
    const float r = rgb.Row<float>(0, y)[x], g = rgb.Row<float>(1, y)[x];
    const float b = rgb.Row<float>(2, y)[x];
    if (c == 0) return 0.02f * (r - g);
    if (c == 1) return 0.8f * cbrtf(0.3f * r + 0.6f * g + 0.1f * b);
    return 0.8f * cbrtf(b);
  });
}

struct Field {
  Status status = STATUS_OK;
  ImagePlane quant, masking, pixel;
};

Field Compute(const ThreePlaneImage& xyb, const Rect& rect, float distance,
              const ParallelRunnerHandle& runner = {}, float rescale = 1.0f) {
  Field f;
  ValueOrStatus<ImagePlane> q =
      InitialQuantField(Heap(), xyb, rect, runner, distance, rescale, &f.masking, &f.pixel);
  f.status = q.status();
  if (q.ok()) f.quant = std::move(q).value();
  return f;
}

bool SamePlanes(const ImagePlane& a, const ImagePlane& b) {
  if (a.xsize() != b.xsize() || a.ysize() != b.ysize()) return false;
  for (size_t y = 0; y < a.ysize(); ++y) {
    if (memcmp(a.Row<float>(y), b.Row<float>(y), a.xsize() * sizeof(float)) != 0) return false;
  }
  return true;
}

// ---- The formulas in double, for pictures small enough to work by hand.

double Gdr(double v) {
  v = std::max(v, 0.0);
  return (157.18648 * v * v * v + 5.4044867) / (119.90658 * v * v + 0.01);
}

double Luma(const ThreePlaneImage& xyb, int64_t x, int64_t y) {
  x = std::min<int64_t>(std::max<int64_t>(x, 0), xyb.xsize() - 1);
  y = std::min<int64_t>(std::max<int64_t>(y, 0), xyb.ysize() - 1);
  return xyb.Row<float>(1, y)[x];
}

double Contrast(const ThreePlaneImage& xyb, int64_t x, int64_t y) {
  const double v = Luma(xyb, x, y);
  const double mean = 0.25 * (Luma(xyb, x - 1, y) + Luma(xyb, x + 1, y) + Luma(xyb, x, y - 1) +
                              Luma(xyb, x, y + 1));
  return (v - mean) * Gdr(v + 0.019);
}

double PixelMask(double d) { return 1.0 / (log1p(fabs(d)) + 0.01); }
double PreErosion(double d) { return sqrt(145487.34 * std::min(d * d, 0.2) + 27.505836); }

// The four erosion weights of a distance.
void ErosionWeights(double distance, double w[4]) {
  const double j = distance < 2 ? (2 - distance) * 0.5 : 0;
  w[0] = 0.125, w[1] = 0.1 - 0.1 * j, w[2] = 0.09 - 0.09 * j, w[3] = 0.06 - 0.06 * j;
  const double norm = 0.29959705 / (w[0] + w[1] + w[2] + w[3]);
  for (int k = 0; k < 4; ++k) w[k] *= norm;
}

// Quant value of the 8 x 8 block at pixel (px, py) from its eroded sum S.
// The gamma term's log2 is FastLog2's at G = 0 (the all-NaN case), where the
// exact logarithm has no finite value.
double BlockQuant(const ThreePlaneImage& xyb, size_t px, size_t py, double s, double distance) {
  const double u = std::max(0.80061764 * s, 0.001);
  const double masking = -0.7647 + 6.794325 / (u * u + 3.7179635) + 17.350365 / (u + 302.59589) +
                         9.470874 / (u * u + 0.92949086);
  double h = 0, g = 0, k = 0;
  for (size_t y = py; y < py + 8; ++y) {
    for (size_t x = px; x < px + 8; ++x) {
      const double luma = xyb.Row<float>(1, y)[x], ax = xyb.Row<float>(0, y)[x];
      const double b = xyb.Row<float>(2, y)[x];
      const auto step = [](double a, double b) {
        const double d = fabs(a - b);
        return d < 0.0206 ? d : 0.0206;  // NaN steps take the cap
      };
      if (x + 1 < px + 8) h += step(luma, xyb.Row<float>(1, y)[x + 1]);
      if (y + 1 < py + 8) h += step(luma, xyb.Row<float>(1, y + 1)[x]);
      const auto inv = [](double v) {
        const double r = 1.0 / Gdr(v);
        return r == r ? r : 0.0;
      };
      g += inv(luma + 0.16 - ax) + inv(luma + 0.16 + ax);
      const double threshold = fabs(ax) + luma + 0.08438164;
      if (b > threshold) k += std::min(b - threshold, 0.027121074);
    }
  }
  const double gamma = g > 0 ? 0.100561336 * log2(g / 128) : 0.100561336 * FastLog2(0.0f);
  if (k >= 0.8678744) k = 1.7357488 - k;
  const double e = masking + (0.42 - 0.38 * h) + gamma + 0.14207001 * std::min(k, 0.41763169);
  const double c = distance < 2 ? 1 : std::max(0.0, 1 - (distance - 2) / 12);
  const double scale = 0.725 / distance;
  // FastPow2(E · 1.442695) is e^E.
  return exp(e) * scale * c + scale * 0.48 * (1 - c);
}

// Eroded sum of the block (bx, by) of a picture of at most a few tiles that
// starts at (0, 0), worked from the cell samples of the whole picture.
double ErodedBlockSum(const ThreePlaneImage& xyb, size_t bx, size_t by, double distance) {
  const int64_t cols = (xyb.xsize() + 3) / 4, rows = (xyb.ysize() + 3) / 4;
  std::vector<double> cells(cols * rows, 0.0);
  for (int64_t cy = 0; cy < rows; ++cy) {
    for (int64_t cx = 0; cx < cols; ++cx) {
      for (int64_t y = 4 * cy; y < 4 * cy + 4; ++y) {
        for (int64_t x = 4 * cx; x < 4 * cx + 4; ++x) {
          cells[cy * cols + cx] += PreErosion(Contrast(xyb, x, y)) / 16;
        }
      }
    }
  }
  double w[4];
  ErosionWeights(distance, w);
  double sum = 0;
  for (int64_t cy = 2 * by; cy < 2 * static_cast<int64_t>(by) + 2; ++cy) {
    for (int64_t cx = 2 * bx; cx < 2 * static_cast<int64_t>(bx) + 2; ++cx) {
      std::vector<double> near;
      for (int64_t dy = -1; dy <= 1; ++dy) {
        for (int64_t dx = -1; dx <= 1; ++dx) {
          const int64_t x = std::min(std::max<int64_t>(cx + dx, 0), cols - 1);
          const int64_t y = std::min(std::max<int64_t>(cy + dy, 0), rows - 1);
          near.push_back(cells[y * cols + x]);
        }
      }
      std::sort(near.begin(), near.end());
      sum += w[0] * near[0] + w[1] * near[1] + w[2] * near[2] + w[3] * near[3];
    }
  }
  return sum;
}

const SymmetricWeights5& BlurWeights() {
  static const SymmetricWeights5 weights =
      MakeSymmetricWeights5(0.231519f, 0.0593778f, 0.0356729f, 0.0474627f, 0.0118711f, 0.0188678f);
  return weights;
}

// The blurred pixel mask of `rect`, from the unblurred mask of the whole
// picture in double and the plain-loop convolution mirrored at its edges.
ImagePlane BlurredMaskReference(const ThreePlaneImage& xyb, const Rect& rect) {
  ImagePlane mask = std::move(CreateFloatPlane(Heap(), xyb.xsize(), xyb.ysize())).value();
  for (size_t y = 0; y < xyb.ysize(); ++y) {
    for (size_t x = 0; x < xyb.xsize(); ++x) {
      const double d = Contrast(xyb, x, y);
      mask.Row<float>(y)[x] = fabs(d) <= FLT_MAX ? static_cast<float>(PixelMask(d)) : 0.0f;
    }
  }
  ImagePlane out = std::move(CreateFloatPlane(Heap(), rect.xsize, rect.ysize)).value();
  EXPECT_TRUE(
      Convolve5x5SymmetricScalar(mask, rect, BlurWeights(), &out, {0, 0, rect.xsize, rect.ysize})
          .ok());
  return out;
}

void ExpectNear(const ImagePlane& actual, const ImagePlane& expected, double relative) {
  ASSERT_EQ(actual.xsize(), expected.xsize());
  ASSERT_EQ(actual.ysize(), expected.ysize());
  for (size_t y = 0; y < actual.ysize(); ++y) {
    for (size_t x = 0; x < actual.xsize(); ++x) {
      const double e = expected.Row<float>(y)[x];
      ASSERT_NEAR(actual.Row<float>(y)[x], e, relative * fabs(e) + 1e-7) << x << ", " << y;
    }
  }
}

TEST(DcQuantFromDistanceTest, FollowsTheDistanceCurve) {
  // v = 0.3 (3.3333333 d)^0.83, then min(v, d); 1.095924 / max(d / 2, v),
  // at most 50.
  struct Case {
    float distance;
    double expected;
  } cases[] = {
      {0.0f, 50.0},                       // 1.095924 / 0 is capped
      {0.01f, 50.0},                      // v is min(0.0178, 0.01); 109.6 capped
      {0.5f, 1.095924 / 0.4584117},       // v = 0.3 · 1.6666666^0.83 > d / 2 = 0.25
      {1.0f, 1.095924 / 0.8149118},       // v = 0.3 · 3.3333333^0.83
      {10.0f, 1.095924 / 5.5094800},      // v = 0.3 · 33.333333^0.83 > 5
      {25.0f, 1.095924 / 12.5},           // v = 11.79 < d / 2 = 12.5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    EXPECT_NEAR(DcQuantFromDistance(c.distance), c.expected, 2e-6 * c.expected);
  }
}

TEST(InitialQuantFieldTest, OneBrightPixelWorkedFromTheFormulas) {
  // One 8 x 8 block: Y 0.5 with one pixel of 0.9, X 0.01, B 0.62. Only the
  // bright pixel and its four neighbours have contrast; the cell (0, 0)
  // holds four of them and cell (1, 0) one. B exceeds |X| + Y + 0.0844 by
  // 0.0256 on the 63 dim pixels: 1.614 >= 0.8679 folds to 0.1217.
  const ThreePlaneImage xyb = MakeXyb(8, 8, [](size_t c, size_t x, size_t y) {
    if (c == 0) return 0.01f;
    if (c == 2) return 0.62f;
    return x == 3 && y == 2 ? 0.9f : 0.5f;
  });
  for (float distance : {0.4f, 1.0f, 3.0f}) {
    SCOPED_TRACE(distance);
    Field f = Compute(xyb, {0, 0, 8, 8}, distance);
    ASSERT_TRUE(f.status.ok());
    const double sum = ErodedBlockSum(xyb, 0, 0, distance);
    // FastLog2 and FastPow2 are within about 1e-5 of the exact functions.
    EXPECT_NEAR(f.quant.Row<float>(0)[0], BlockQuant(xyb, 0, 0, sum, distance),
                5e-5 * BlockQuant(xyb, 0, 0, sum, distance));
    EXPECT_NEAR(f.masking.Row<float>(0)[0], 1.0 / (sum + 0.001), 1e-6 / (sum + 0.001));
    ExpectNear(f.pixel, BlurredMaskReference(xyb, {0, 0, 8, 8}), 1e-5);
  }
}

TEST(InitialQuantFieldTest, PhotoLikeBlocksWorkedFromTheFormulas) {
  // 9 x 3 blocks in two tiles: every block's erosion reads cells of its
  // neighbours, across the tile border too, and picks its four smallest of
  // nine differing samples.
  const ThreePlaneImage xyb = PhotoLikeXyb(72, 24, 4);
  for (float distance : {0.7f, 2.5f}) {
    SCOPED_TRACE(distance);
    Field f = Compute(xyb, {0, 0, 72, 24}, distance);
    ASSERT_TRUE(f.status.ok());
    for (size_t by = 0; by < 3; ++by) {
      for (size_t bx = 0; bx < 9; ++bx) {
        SCOPED_TRACE(::testing::Message() << bx << ", " << by);
        const double sum = ErodedBlockSum(xyb, bx, by, distance);
        const double q = BlockQuant(xyb, 8 * bx, 8 * by, sum, distance);
        EXPECT_NEAR(f.quant.Row<float>(by)[bx], q, 5e-5 * q);
        EXPECT_NEAR(f.masking.Row<float>(by)[bx], 1 / (sum + 0.001), 2e-6 / (sum + 0.001));
      }
    }
    ExpectNear(f.pixel, BlurredMaskReference(xyb, {0, 0, 72, 24}), 1e-5);
  }
}

TEST(InitialQuantFieldTest, FlatPictureGivesUniformField) {
  // Several tiles, the last ones partial: every block sees nine equal cells,
  // sqrt(27.505836) each, and the same pixels.
  const ThreePlaneImage xyb = MakeXyb(200, 136, [](size_t c, size_t, size_t) {
    return c == 0 ? -0.003f : (c == 1 ? 0.45f : 0.4f);
  });
  Field f = Compute(xyb, {0, 0, 200, 136}, 1.0f);
  ASSERT_TRUE(f.status.ok());
  const double sum = 4 * 0.29959705 * sqrt(27.505836);
  const double q = BlockQuant(xyb, 0, 0, sum, 1.0);
  for (size_t y = 0; y < f.quant.ysize(); ++y) {
    for (size_t x = 0; x < f.quant.xsize(); ++x) {
      ASSERT_EQ(f.quant.Row<float>(y)[x], f.quant.Row<float>(0)[0]) << x << ", " << y;
      ASSERT_EQ(f.masking.Row<float>(y)[x], f.masking.Row<float>(0)[0]);
    }
  }
  EXPECT_NEAR(f.quant.Row<float>(0)[0], q, 5e-5 * q);
  EXPECT_NEAR(f.masking.Row<float>(0)[0], 1 / (sum + 0.001), 1e-6);
  // The blur's weights sum to 1: the mask stays 1 / (log1p(0) + 0.01).
  for (size_t y = 0; y < f.pixel.ysize(); ++y) {
    for (size_t x = 0; x < f.pixel.xsize(); ++x) ASSERT_NEAR(f.pixel.Row<float>(y)[x], 100, 2e-4);
  }
}

TEST(InitialQuantFieldTest, DistanceFactorFallsLinearlyFrom2To14) {
  // From d = 2 on the erosion weights stay the same, so q / scale is
  // c · A + 0.48 (1 − c) with A the value at d = 2 and c = 1 − (d − 2) / 12
  // (0 from 14 on).
  const ThreePlaneImage xyb = PhotoLikeXyb(72, 64, 3);
  Field at2 = Compute(xyb, {0, 0, 72, 64}, 2.0f);
  ASSERT_TRUE(at2.status.ok());
  for (float distance : {5.0f, 8.0f, 14.0f, 20.0f}) {
    SCOPED_TRACE(distance);
    Field f = Compute(xyb, {0, 0, 72, 64}, distance);
    ASSERT_TRUE(f.status.ok());
    const double c = std::max(0.0, 1 - (distance - 2.0) / 12);
    const float scale = 0.725f / distance;
    for (size_t y = 0; y < f.quant.ysize(); ++y) {
      for (size_t x = 0; x < f.quant.xsize(); ++x) {
        const double a = at2.quant.Row<float>(y)[x] / (0.725 / 2);
        const double expected = (c * a + 0.48 * (1 - c)) * scale;
        if (distance >= 14) {
          ASSERT_EQ(f.quant.Row<float>(y)[x], scale * 0.48f);
        } else {
          ASSERT_NEAR(f.quant.Row<float>(y)[x], expected, 1e-5 * expected);
        }
        // The masking does not depend on the distance from 2 on.
        ASSERT_EQ(f.masking.Row<float>(y)[x], at2.masking.Row<float>(y)[x]);
      }
    }
  }
  // The rescale factor multiplies the whole field.
  Field rescaled = Compute(xyb, {0, 0, 72, 64}, 2.0f, {}, 1.5f);
  ASSERT_TRUE(rescaled.status.ok());
  EXPECT_NEAR(rescaled.quant.Row<float>(3)[4], 1.5 * at2.quant.Row<float>(3)[4],
              1e-6 * at2.quant.Row<float>(3)[4]);
}

TEST(InitialQuantFieldTest, BusyContentGetsCoarserField) {
  // Left half: grain of ±0.05 around Y 0.5; right half flat. Every busy
  // block, away from the seam, must get a smaller (coarser) value than
  // every flat one, and the pixel mask is smaller there too.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> grain(-0.05f, 0.05f);
  std::vector<float> noise(128 * 64);
  for (float& v : noise) v = grain(rng);
  const ThreePlaneImage xyb = MakeXyb(128, 64, [&](size_t c, size_t x, size_t y) {
    if (c != 1) return c == 0 ? 0.0f : 0.4f;
    return x < 64 ? 0.5f + noise[y * 128 + x] : 0.5f;
  });
  Field f = Compute(xyb, {0, 0, 128, 64}, 1.0f);
  ASSERT_TRUE(f.status.ok());
  float busiest_flat = 0, finest_busy = 1e30f;
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 7; ++x) finest_busy = std::min(finest_busy, f.quant.Row<float>(y)[x]);
    for (size_t x = 9; x < 16; ++x) busiest_flat = std::max(busiest_flat, f.quant.Row<float>(y)[x]);
  }
  EXPECT_LT(finest_busy * 2, busiest_flat);
  EXPECT_LT(f.pixel.Row<float>(30)[20], f.pixel.Row<float>(30)[100]);
}

TEST(InitialQuantFieldTest, SameOnOneAndFourThreads) {
  // 328 x 200: six tile columns (the last one block wide) and four rows; the
  // rectangle inside it leaves borders on every side.
  const ThreePlaneImage xyb = PhotoLikeXyb(328, 200, 11);
  testing::ThreadPoolForTest pool(4);
  ASSERT_TRUE(pool.ok());
  for (const Rect& rect : {Rect{0, 0, 328, 200}, Rect{8, 16, 312, 176}}) {
    Field one = Compute(xyb, rect, 1.3f);
    Field four = Compute(xyb, rect, 1.3f, pool.handle());
    ASSERT_TRUE(one.status.ok());
    ASSERT_TRUE(four.status.ok());
    EXPECT_TRUE(SamePlanes(one.quant, four.quant));
    EXPECT_TRUE(SamePlanes(one.masking, four.masking));
    EXPECT_TRUE(SamePlanes(one.pixel, four.pixel));
  }
}

TEST(InitialQuantFieldTest, FrameRectangleInsideLargerImage) {
  // The cells and their erosion neighbourhoods reach outside the rectangle
  // wherever the image continues, so the blocks of a rectangle get exactly
  // what the same blocks get in a call over the whole image. The pixel mask
  // of the rectangle's edge blurs the 2 pixels outside it.
  const ThreePlaneImage xyb = PhotoLikeXyb(256, 200, 5);
  Field whole = Compute(xyb, {0, 0, 256, 200}, 1.0f);
  ASSERT_TRUE(whole.status.ok());
  const Rect rects[] = {
      {64, 64, 128, 72},  // room on every side, not on the tile grid of the whole
      {8, 8, 240, 184},   // 8 pixels of room on every side
      {0, 64, 256, 136},  // at the left, right and bottom edges
      {248, 0, 8, 8},     // one block in the top-right corner
  };
  for (const Rect& rect : rects) {
    SCOPED_TRACE(::testing::Message() << rect.x0 << ", " << rect.y0);
    Field f = Compute(xyb, rect, 1.0f);
    ASSERT_TRUE(f.status.ok());
    ASSERT_EQ(f.quant.xsize(), rect.xsize / 8);
    ASSERT_EQ(f.pixel.xsize(), rect.xsize);
    ASSERT_EQ(f.pixel.ysize(), rect.ysize);
    for (size_t by = 0; by < rect.ysize / 8; ++by) {
      for (size_t bx = 0; bx < rect.xsize / 8; ++bx) {
        ASSERT_EQ(f.quant.Row<float>(by)[bx], whole.quant.Row<float>(rect.y0 / 8 + by)[rect.x0 / 8 + bx]);
        ASSERT_EQ(f.masking.Row<float>(by)[bx],
                  whole.masking.Row<float>(rect.y0 / 8 + by)[rect.x0 / 8 + bx]);
      }
    }
    ExpectNear(f.pixel, BlurredMaskReference(xyb, rect), 2e-5);
  }
  // With 1 pixel of room on the right and at the bottom the mask border is
  // one column and one row, and the last cells repeat the image's last
  // column and row.
  const ThreePlaneImage odd = PhotoLikeXyb(129, 97, 6);
  const Rect rect = {8, 8, 120, 88};
  Field f = Compute(odd, rect, 1.0f);
  ASSERT_TRUE(f.status.ok());
  ExpectNear(f.pixel, BlurredMaskReference(odd, rect), 2e-5);
  testing::ThreadPoolForTest pool(4);
  Field threaded = Compute(odd, rect, 1.0f, pool.handle());
  ASSERT_TRUE(threaded.status.ok());
  EXPECT_TRUE(SamePlanes(f.quant, threaded.quant));
  EXPECT_TRUE(SamePlanes(f.pixel, threaded.pixel));
}

TEST(InitialQuantFieldTest, AllNaNBlockWorkedFromTheFormulas) {
  // NaN contrast counts as the largest (d² capped at 0.2), every fine-detail
  // step takes its cap 0.0206 (112 steps), the gamma sum is 0, no blue; the
  // pixel mask is 0.
  const ThreePlaneImage xyb = MakeXyb(8, 8, [](size_t, size_t, size_t) { return NAN; });
  Field f = Compute(xyb, {0, 0, 8, 8}, 1.0f);
  ASSERT_TRUE(f.status.ok());
  const double sum = 4 * 0.29959705 * sqrt(145487.34 * 0.2 + 27.505836);
  const double q = BlockQuant(xyb, 0, 0, sum, 1.0);
  EXPECT_NEAR(f.quant.Row<float>(0)[0], q, 5e-5 * q);
  EXPECT_NEAR(f.masking.Row<float>(0)[0], 1 / (sum + 0.001), 1e-7);
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 8; ++x) ASSERT_EQ(f.pixel.Row<float>(y)[x], 0.0f);
  }
}

TEST(InitialQuantFieldTest, NonFiniteSamplesStayLocalAndFinite) {
  // NaN, infinities and a huge finite value (whose cube overflows) in each
  // channel: every output finite, and blocks two blocks away and pixels
  // more than 3 pixels away untouched.
  const ThreePlaneImage clean = PhotoLikeXyb(128, 128, 9);
  const float bad[] = {NAN, INFINITY, -INFINITY, 1e30f};
  struct Spot {
    size_t x, y;
  };
  const Spot spots[] = {{20, 20}, {100, 28}, {36, 100}, {90, 90}};
  ThreePlaneImage dirty = MakeXyb(128, 128, [&](size_t c, size_t x, size_t y) {
    for (size_t i = 0; i < 4; ++i) {
      if (x == spots[i].x && y == spots[i].y) return bad[(i + c) % 4];
    }
    return clean.Row<float>(c, y)[x];
  });
  testing::ThreadPoolForTest pool(4);
  Field a = Compute(clean, {0, 0, 128, 128}, 1.0f);
  Field b = Compute(dirty, {0, 0, 128, 128}, 1.0f, pool.handle());
  ASSERT_TRUE(a.status.ok());
  ASSERT_TRUE(b.status.ok());
  const auto near_spot = [&](size_t x, size_t y, size_t reach) {
    for (const Spot& s : spots) {
      if (x + reach >= s.x && x <= s.x + reach && y + reach >= s.y && y <= s.y + reach) return true;
    }
    return false;
  };
  for (size_t by = 0; by < 16; ++by) {
    for (size_t bx = 0; bx < 16; ++bx) {
      const float q = b.quant.Row<float>(by)[bx], m = b.masking.Row<float>(by)[bx];
      ASSERT_TRUE(std::isfinite(q) && q >= 0 && std::isfinite(m) && m > 0) << bx << ", " << by;
      // Blocks whose pixels lie more than 5 pixels from a spot: 5 = the
      // erosion's cell plus the contrast's neighbour.
      if (!near_spot(8 * bx + 4, 8 * by + 4, 4 + 5 + 4)) {
        ASSERT_EQ(q, a.quant.Row<float>(by)[bx]);
        ASSERT_EQ(m, a.masking.Row<float>(by)[bx]);
      }
    }
  }
  for (size_t y = 0; y < 128; ++y) {
    for (size_t x = 0; x < 128; ++x) {
      const float p = b.pixel.Row<float>(y)[x];
      ASSERT_TRUE(std::isfinite(p) && p >= 0);
      if (!near_spot(x, y, 3)) {
        ASSERT_EQ(p, a.pixel.Row<float>(y)[x]);
      }
    }
  }
}

TEST(InitialQuantFieldTest, RefusesBadRectanglesDistancesAndPlanes) {
  const ThreePlaneImage xyb = PhotoLikeXyb(64, 48, 1);
  struct Case {
    Rect rect;
    float distance, rescale;
    const char* why;
  } cases[] = {
      {{0, 0, 60, 48}, 1, 1, "width not whole blocks"},
      {{0, 0, 64, 44}, 1, 1, "height not whole blocks"},
      {{4, 0, 56, 48}, 1, 1, "origin off the block grid"},
      {{0, 4, 64, 40}, 1, 1, "origin off the block grid"},
      {{8, 0, 64, 48}, 1, 1, "outside the image"},
      {{0, UINT64_MAX - 7, 64, 8}, 1, 1, "outside the image, origin overflows"},
      {{0, 0, 0, 0}, 1, 1, "empty"},
      {{0, 0, 64, 48}, 0, 1, "distance 0"},
      {{0, 0, 64, 48}, -1, 1, "negative distance"},
      {{0, 0, 64, 48}, NAN, 1, "NaN distance"},
      {{0, 0, 64, 48}, INFINITY, 1, "infinite distance"},
      {{0, 0, 64, 48}, 1, 0, "rescale 0"},
      {{0, 0, 64, 48}, 1, NAN, "NaN rescale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ImagePlane masking, pixel;
    EXPECT_FALSE(
        InitialQuantField(Heap(), xyb, c.rect, {}, c.distance, c.rescale, &masking, &pixel).ok());
    EXPECT_FALSE(masking.HasStorage());
  }
  // Planes of different sizes.
  ThreePlaneImage mixed = PhotoLikeXyb(64, 48, 1);
  mixed.Plane(2) = std::move(CreateFloatPlane(Heap(), 64, 40)).value();
  EXPECT_FALSE(Compute(mixed, {0, 0, 64, 40}, 1.0f).status.ok());
  // A refusing runner fails the call.
  testing::CountingRunner refusing;
  refusing.fail = true;
  EXPECT_FALSE(Compute(xyb, {0, 0, 64, 48}, 1.0f, refusing.handle()).status.ok());
}

TEST(InitialQuantFieldTest, EveryTileWritesOnlyItsOwnBlocksAndPixels) {
  // Run each tile alone on planes full of NaN: every block and every pixel
  // of the mask (the rectangle and its border of up to 2 pixels) must be
  // written by exactly one tile.
  struct Case {
    size_t xsize, ysize;
    Rect rect;
  } cases[] = {
      {200, 136, {8, 8, 136, 72}},  // 2 pixels of border on every side
      {136, 72, {0, 0, 136, 72}},   // none
      {129, 97, {8, 8, 120, 88}},   // 1 pixel right and below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.xsize << "x" << c.ysize);
    const ThreePlaneImage xyb = PhotoLikeXyb(c.xsize, c.ysize, 2);
    const size_t bx = c.rect.xsize / 8, by = c.rect.ysize / 8;
    const Rect mask_rect = PixelMaskRect(c.rect, c.xsize, c.ysize);
    std::vector<int> block_writes(bx * by, 0), pixel_writes(mask_rect.xsize * mask_rect.ysize, 0);
    MaskingScratch scratch(Heap());
    ASSERT_TRUE(AllocateMaskingScratch(1, &scratch).ok());
    const uint32_t tiles = static_cast<uint32_t>(((bx + 7) / 8) * ((by + 7) / 8));
    for (uint32_t t = 0; t < tiles; ++t) {
      ImagePlane quant = std::move(CreateFloatPlane(Heap(), bx, by)).value();
      ImagePlane masking = std::move(CreateFloatPlane(Heap(), bx, by)).value();
      ImagePlane pixel =
          std::move(CreateFloatPlane(Heap(), mask_rect.xsize, mask_rect.ysize)).value();
      testing::FillPlane(&quant, NAN);
      testing::FillPlane(&masking, NAN);
      testing::FillPlane(&pixel, NAN);
      MaskingTileJob job;
      job.xyb = &xyb;
      job.rect = c.rect;
      job.scale = 0.725f;
      job.quant_field = &quant;
      job.masking = &masking;
      job.pixel_mask = &pixel;
      job.scratch = &scratch;
      ASSERT_TRUE(ComputeMaskingTile(job, t, 0).ok());
      for (size_t y = 0; y < by; ++y) {
        for (size_t x = 0; x < bx; ++x) {
          const bool written = !isnan(quant.Row<float>(y)[x]);
          EXPECT_EQ(written, !isnan(masking.Row<float>(y)[x]));
          block_writes[y * bx + x] += written;
        }
      }
      for (size_t y = 0; y < mask_rect.ysize; ++y) {
        for (size_t x = 0; x < mask_rect.xsize; ++x) {
          pixel_writes[y * mask_rect.xsize + x] += !isnan(pixel.Row<float>(y)[x]);
        }
      }
    }
    for (size_t i = 0; i < block_writes.size(); ++i) ASSERT_EQ(block_writes[i], 1) << i;
    for (size_t i = 0; i < pixel_writes.size(); ++i) {
      ASSERT_EQ(pixel_writes[i], 1) << i % mask_rect.xsize << ", " << i / mask_rect.xsize;
    }
  }
}

TEST(InitialQuantFieldTest, TileRefusesWhatItCannotIndex) {
  const ThreePlaneImage xyb = PhotoLikeXyb(136, 64, 1);
  const Rect rect = {0, 0, 136, 64};  // 17 x 8 blocks: 3 x 1 tiles
  ImagePlane quant = std::move(CreateFloatPlane(Heap(), 17, 8)).value();
  ImagePlane masking = std::move(CreateFloatPlane(Heap(), 17, 8)).value();
  const Rect mask_rect = PixelMaskRect(rect, 136, 64);
  ASSERT_EQ(mask_rect.xsize, 136u);
  ImagePlane pixel = std::move(CreateFloatPlane(Heap(), mask_rect.xsize, mask_rect.ysize)).value();
  MaskingScratch scratch(Heap());
  ASSERT_TRUE(AllocateMaskingScratch(2, &scratch).ok());
  ASSERT_TRUE(AllocateMaskingScratch(1, &scratch).ok());  // keeps two
  EXPECT_EQ(scratch.num_threads(), 2u);
  MaskingTileJob job;
  job.xyb = &xyb;
  job.rect = rect;
  job.scale = 0.725f;
  job.quant_field = &quant;
  job.masking = &masking;
  job.pixel_mask = &pixel;
  job.scratch = &scratch;
  EXPECT_TRUE(ComputeMaskingTile(job, 2, 1).ok());
  EXPECT_FALSE(ComputeMaskingTile(job, 3, 0).ok());  // past the last tile
  EXPECT_FALSE(ComputeMaskingTile(job, 0, 2).ok());  // thread without scratch
  MaskingTileJob odd = job;
  odd.rect = {4, 0, 128, 64};
  EXPECT_FALSE(ComputeMaskingTile(odd, 0, 0).ok());
  ImagePlane small = std::move(CreateFloatPlane(Heap(), 16, 8)).value();
  MaskingTileJob short_field = job;
  short_field.quant_field = &small;
  EXPECT_FALSE(ComputeMaskingTile(short_field, 2, 0).ok());
  ImagePlane narrow = std::move(CreateFloatPlane(Heap(), 134, 64)).value();
  MaskingTileJob narrow_mask = job;
  narrow_mask.pixel_mask = &narrow;
  EXPECT_FALSE(ComputeMaskingTile(narrow_mask, 0, 0).ok());
  MaskingTileJob missing = job;
  missing.scratch = nullptr;
  EXPECT_FALSE(ComputeMaskingTile(missing, 0, 0).ok());
  // The blur needs the mask to cover the rectangle.
  EXPECT_FALSE(BlurPixelMask({8, 0, 136, 64}, mask_rect, {}, &pixel).ok());
}

}  // namespace
}  // namespace vog
