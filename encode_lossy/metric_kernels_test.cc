// SPDX-License-Identifier: BSD-3-Clause
// Every SIMD kernel of the perceptual metric against its plain twin, on
// every compiled target, at widths 1..40 and odd heights.
#include <gtest/gtest.h>
#include <hwy/targets.h>
#include <math.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "encode_lossy/convolve5x5.h"
#include "encode_lossy/malta_diff_map.h"
#include "encode_lossy/metric_blur.h"
#include "encode_lossy/metric_l2_terms.h"
#include "encode_lossy/metric_masking.h"
#include "encode_lossy/metric_test_support.h"
#include "encode_lossy/psycho_image.h"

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

ImagePlane Plane(size_t w, size_t h, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  ValueOrStatus<ImagePlane> plane = CreateFloatPlane(Memory(), w, h);
  EXPECT_TRUE(plane.ok());
  ImagePlane p = std::move(plane).value();
  testing::FillRandom(&p, seed, lo, hi);
  return p;
}

ThreePlaneImage Image(size_t w, size_t h, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  return ThreePlaneImageFromPlanes(Plane(w, h, seed, lo, hi), Plane(w, h, seed + 1, lo, hi),
                                   Plane(w, h, seed + 2, lo, hi));
}

ImagePlane Copy(const ImagePlane& p) {
  ImagePlane copy = Plane(p.xsize(), p.ysize(), 0);
  for (size_t y = 0; y < p.ysize(); ++y) {
    for (size_t x = 0; x < p.xsize(); ++x) copy.Row<float>(y)[x] = p.Row<float>(y)[x];
  }
  return copy;
}

ThreePlaneImage Copy(const ThreePlaneImage& image) {
  return ThreePlaneImageFromPlanes(Copy(image.Plane(0)), Copy(image.Plane(1)),
                                   Copy(image.Plane(2)));
}

// Both planes agree to a relative tolerance: the kernels fuse multiplies
// and adds where the targets have FMA, and group sums differently from the
// plain loops, so they round apart by a few float epsilons of the values.
void ExpectClose(const ImagePlane& expected, const ImagePlane& actual, float relative,
                 const std::string& what) {
  ASSERT_EQ(expected.xsize(), actual.xsize());
  ASSERT_EQ(expected.ysize(), actual.ysize());
  for (size_t y = 0; y < expected.ysize(); ++y) {
    for (size_t x = 0; x < expected.xsize(); ++x) {
      const float e = expected.Row<float>(y)[x], a = actual.Row<float>(y)[x];
      ASSERT_NEAR(e, a, relative * std::max(1.0f, fabsf(e))) << what << " at " << x << "," << y;
    }
  }
}

// 1 (every neighbour mirrored or outside), 3 (no erosion row has its
// neighbours inside), 7 (the first with one that does).
const size_t kHeights[] = {1, 3, 7};

// Runs `check(w, h)` for widths 1..40 and the odd heights on every target.
void ForEverySizeAndTarget(const std::function<void(size_t, size_t)>& check) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (size_t h : kHeights) {
      for (size_t w = 1; w <= 40; ++w) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        check(w, h);
        if (::testing::Test::HasFatalFailure()) {
          hwy::SetSupportedTargetsForTest(0);
          return;
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

TEST(MetricKernelsTest, BlurMatchesScalar) {
  const float sigmas[] = {1.5641633f, 2.7f, 3.2248991f, 7.1559334f};  // 7, 13, 15, 33 taps
  ForEverySizeAndTarget([&](size_t w, size_t h) {
    const ImagePlane in = Plane(w, h, w * 7 + h);
    for (float sigma : sigmas) {
      const std::vector<float> kernel = GaussianKernel(sigma);
      ImagePlane out = Plane(h, w, 1), twin = Plane(h, w, 2);
      ASSERT_TRUE(BlurWithTranspose(in, kernel, ParallelRunnerHandle(), &out).ok());
      ASSERT_TRUE(BlurWithTransposeScalar(in, kernel, &twin).ok());
      ExpectClose(twin, out, 2e-6f, "blur");
    }
  });
}

// The column pass four output rows at a time gives each row's own pass bit
// for bit, wherever its taps all lie inside the image, and says it does
// not fit elsewhere.
TEST(MetricKernelsTest, BlurColumnBlockMatchesTheColumnsRowByRow) {
  const float sigmas[] = {1.5641633f, 2.7f, 3.2248991f, 7.1559334f};  // 7, 13, 15, 33 taps
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (float sigma : sigmas) {
      auto taps = MakeMetricBlurTaps(GaussianKernel(sigma));
      ASSERT_TRUE(taps.ok());
      const size_t r = taps.value().taps / 2;
      const size_t height = 2 * r + kMetricBlurColumnBlock + 3;
      for (size_t w : {1, 7, 16, 37}) {
        SCOPED_TRACE(::testing::Message() << taps.value().taps << " taps, width " << w);
        const ImagePlane in = Plane(w, height, static_cast<uint32_t>(w * 31 + r));
        ImagePlane row_by_row = Plane(w, kMetricBlurColumnBlock, 0);
        ImagePlane block = Plane(w, kMetricBlurColumnBlock, 0);
        for (size_t y = 0; y + kMetricBlurColumnBlock <= height; ++y) {
          const bool fits = MetricBlurColumnBlockFits(height, y, taps.value());
          EXPECT_EQ(fits, y >= r && y + kMetricBlurColumnBlock + r <= height) << y;
          if (!fits) continue;
          std::vector<const float*> rows(2 * r + kMetricBlurColumnBlock);
          for (size_t k = 0; k < rows.size(); ++k) rows[k] = in.Row<float>(y - r + k);
          float* out[kMetricBlurColumnBlock];
          for (size_t i = 0; i < kMetricBlurColumnBlock; ++i) {
            MetricBlurColumns(rows.data() + i, height, y + i, w, taps.value(),
                              row_by_row.Row<float>(i));
            out[i] = block.Row<float>(i);
          }
          MetricBlurColumnBlock(rows.data(), w, taps.value(), out);
          ExpectClose(row_by_row, block, 0.0f, "column block");
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// The kernel sizes of the metric's five blurs; the transposing blur takes
// only the four larger ones and the transposed size; near the edges only
// the taps inside count, renormalised; the five-tap blur is the separable
// 5×5 convolution with normalised weights.
TEST(MetricKernelsTest, BlurKernelsAndEdges) {
  const float sigmas[] = {1.2f, 1.5641633f, 2.7f, 3.2248991f, 7.1559334f};
  const size_t taps[] = {5, 7, 13, 15, 33};
  for (size_t i = 0; i < 5; ++i) {
    const std::vector<float> k = GaussianKernel(sigmas[i]);
    ASSERT_EQ(taps[i], k.size());
    EXPECT_EQ(1.0f, k[k.size() / 2]);
    EXPECT_FLOAT_EQ(static_cast<float>(exp(-1.0 / (2.0 * sigmas[i] * sigmas[i]))),
                    k[k.size() / 2 + 1]);
  }
  EXPECT_TRUE(GaussianKernel(NAN).empty());
  EXPECT_TRUE(GaussianKernel(1e30f).empty());

  const ImagePlane in = Plane(10, 3, 4);
  ImagePlane out = Plane(3, 10, 0), wrong = Plane(10, 3, 0);
  EXPECT_FALSE(BlurWithTranspose(in, GaussianKernel(1.2f), ParallelRunnerHandle(), &out).ok());
  EXPECT_FALSE(
      BlurWithTranspose(in, std::vector<float>(9, 1.0f), ParallelRunnerHandle(), &out).ok());
  EXPECT_FALSE(BlurWithTranspose(in, GaussianKernel(2.7f), ParallelRunnerHandle(), &wrong).ok());
  const std::vector<float> k = GaussianKernel(1.5641633f);  // radius 3
  ASSERT_TRUE(BlurWithTranspose(in, k, ParallelRunnerHandle(), &out).ok());
  for (size_t y = 0; y < 3; ++y) {
    for (int x = 0; x < 10; ++x) {
      double sum = 0, weights = 0;
      for (int j = 0; j < 7; ++j) {
        const int column = x - 3 + j;
        if (column < 0 || column >= 10) continue;
        sum += in.Row<float>(y)[column] * k[j];
        weights += k[j];
      }
      EXPECT_NEAR(sum / weights, out.Row<float>(x)[y], 1e-6) << x << "," << y;
    }
  }

  const MetricContext context{Memory(), ParallelRunnerHandle()};
  const ImagePlane photo = Plane(21, 17, 9, 0.0f, 1.0f);
  ImagePlane transposed, blurred = Plane(21, 17, 0), direct = Plane(21, 17, 0);
  ASSERT_TRUE(MetricBlur(context, photo, 1.2f, &transposed, &blurred).ok());
  EXPECT_FALSE(transposed.HasStorage());  // the 5×5 path needs none
  const std::vector<float> k5 = GaussianKernel(1.2f);
  const float sum5 = k5[0] + k5[1] + k5[2] + k5[3] + k5[4];
  const float w5[3] = {k5[2] / sum5, k5[1] / sum5, k5[0] / sum5};
  ASSERT_TRUE(Convolve5x5Separable(photo, Rect{0, 0, 21, 17}, MakeSeparableWeights5(w5, w5),
                                   ParallelRunnerHandle(), &direct)
                  .ok());
  ExpectClose(direct, blurred, 0.0f, "five taps");
  // In place with a wider kernel, through the transposed plane kept for the
  // next call.
  ImagePlane in_place = Copy(photo);
  ASSERT_TRUE(MetricBlur(context, in_place, 2.7f, &transposed, &in_place).ok());
  EXPECT_EQ(17u, transposed.xsize());
  EXPECT_EQ(21u, transposed.ysize());
  ASSERT_TRUE(MetricBlur(context, photo, 2.7f, &transposed, &blurred).ok());
  ExpectClose(blurred, in_place, 0.0f, "in place");
  EXPECT_FALSE(MetricBlur(context, photo, 2.7f, &transposed, &out).ok());  // 3 × 10
}

// A NaN among the neighbours never enters the three smallest values: it
// erodes like +∞; the NaN pixel itself stays NaN. Every target agrees.
TEST(MetricKernelsTest, ErosionIgnoresNaNNeighbours) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    ImagePlane with_nan = Plane(40, 9, 5, 0.0f, 1.0f);
    ImagePlane with_inf = Copy(with_nan);
    with_nan.Row<float>(1)[20] = NAN;
    with_inf.Row<float>(1)[20] = INFINITY;
    ImagePlane a = Plane(40, 9, 0), b = Plane(40, 9, 0);
    FuzzyErosionRows(with_nan, 0, 9, &a);
    FuzzyErosionRows(with_inf, 0, 9, &b);
    for (size_t y = 0; y < 9; ++y) {
      for (size_t x = 0; x < 40; ++x) {
        if (x == 20 && y == 1) {
          EXPECT_TRUE(isnan(a.Row<float>(y)[x]));
          continue;
        }
        ASSERT_EQ(b.Row<float>(y)[x], a.Row<float>(y)[x]) << x << "," << y;
        ASSERT_TRUE(isfinite(a.Row<float>(y)[x]));
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

TEST(MetricKernelsTest, BandKernelsMatchScalar) {
  ForEverySizeAndTarget([&](size_t w, size_t h) {
    const uint32_t seed = static_cast<uint32_t>(w * 3 + h);
    // Linear RGB and its blur in [0, 1] at a bright intensity target.
    const ThreePlaneImage rgb = Image(w, h, seed, 0.0f, 1.0f);
    const ThreePlaneImage blurred = Image(w, h, seed + 5, 0.0f, 1.0f);
    ThreePlaneImage out = Image(w, h, 0), twin = Image(w, h, 0);
    OpsinDynamicsRows(rgb, blurred, 250.0f, 0, h, &out);
    OpsinDynamicsRowsScalar(rgb, blurred, 250.0f, 0, h, &twin);
    for (size_t c = 0; c < 3; ++c) ExpectClose(twin.Plane(c), out.Plane(c), 1e-5f, "opsin");

    ThreePlaneImage channel = Image(w, h, seed + 9, -30.0f, 30.0f);
    ThreePlaneImage low = Image(w, h, seed + 12, -30.0f, 30.0f);
    ThreePlaneImage channel_twin = Copy(channel), low_twin = Copy(low);
    LowFrequencyRows(&channel, &low, 0, h);
    LowFrequencyRowsScalar(&channel_twin, &low_twin, 0, h);
    for (size_t c = 0; c < 3; ++c) {
      ExpectClose(channel_twin.Plane(c), channel.Plane(c), 1e-6f, "low mf");
      ExpectClose(low_twin.Plane(c), low.Plane(c), 1e-6f, "low lf");
    }

    // Medium and high kernels over values that cross their thresholds.
    for (int stage = 0; stage < 2; ++stage) {
      const float range = stage == 0 ? 1.0f : 60.0f;
      ImagePlane a[2] = {Plane(w, h, seed + 20, -range, range),
                         Plane(w, h, seed + 21, -range, range)};
      ImagePlane b[2] = {Plane(w, h, seed + 22, -range, range),
                         Plane(w, h, seed + 23, -range, range)};
      ImagePlane a_twin[2] = {Copy(a[0]), Copy(a[1])};
      ImagePlane b_twin[2] = {Copy(b[0]), Copy(b[1])};
      if (stage == 0) {
        MediumFrequencyRows(a, b, 0, h);
        MediumFrequencyRowsScalar(a_twin, b_twin, 0, h);
      } else {
        HighFrequencyRows(a, b, 0, h);
        HighFrequencyRowsScalar(a_twin, b_twin, 0, h);
      }
      for (size_t c = 0; c < 2; ++c) {
        ExpectClose(a_twin[c], a[c], 1e-5f, "medium/high a");
        ExpectClose(b_twin[c], b[c], 1e-5f, "medium/high b");
      }
    }
  });
}

TEST(MetricKernelsTest, LineSumKernelsMatchScalar) {
  const MetricContext context{Memory(), ParallelRunnerHandle()};
  ForEverySizeAndTarget([&](size_t w, size_t h) {
    const uint32_t seed = static_cast<uint32_t>(w * 5 + h);
    const ImagePlane u = Plane(w, h, seed, -2.0f, 2.0f);
    const ImagePlane v = Plane(w, h, seed + 1, -2.0f, 2.0f);
    ImagePlane padded, padded_twin;
    ASSERT_TRUE(EnsureMaltaDifferencePlane(context, w, h, &padded).ok());
    ASSERT_TRUE(EnsureMaltaDifferencePlane(context, w, h, &padded_twin).ok());
    MaltaDifferenceRows(u, v, 3.5f, 2.25f, 1.5f, 0, h, &padded);
    MaltaDifferenceRowsScalar(u, v, 3.5f, 2.25f, 1.5f, 0, h, &padded_twin);
    ExpectClose(padded_twin, padded, 1e-6f, "difference");
    for (MaltaLineSet set : {MaltaLineSet::kNineSamples, MaltaLineSet::kFiveSamples}) {
      ImagePlane ac = Plane(w, h, seed + 2), ac_twin = Copy(ac);
      MaltaUnitRows(padded_twin, set, 0, h, &ac);
      MaltaUnitRowsScalar(padded_twin, set, 0, h, &ac_twin);
      ExpectClose(ac_twin, ac, 1e-5f, "line sums");
    }
  });
}

// A single 1 among zero differences: the line sums at pixel p count the
// lines (with their multiplicity) that hold the impulse's offset from p,
// read off the two line lists by hand.
TEST(MetricKernelsTest, LineSumsOfAnImpulse) {
  struct Case {
    int dy, dx;  // offset of the impulse from the pixel
    float nine, five;
  };
  const Case cases[] = {
      {0, 0, 16, 16},  // every line passes through its pixel
      {0, 1, 5, 0},    // the row line, and the two doubled lines with (0, ±1)
      {0, 2, 1, 1},    // only the row lines
      {-1, 0, 5, 0},   // the column line and the two doubled lines with (±1, 0)
      {1, 1, 3, 0},    // the diagonal and its two bent neighbours
      {2, 1, 3, 3},    // a doubled bent line and a steep diagonal / three five-sample lines
      {1, 2, 3, 3},   {-4, 1, 2, 1},  // the end of a doubled line / of one five-sample line
      {3, 3, 1, 1},   {4, 4, 0, 0},   // beyond every line
      {0, 5, 0, 0},
  };
  const MetricContext context{Memory(), ParallelRunnerHandle()};
  const size_t w = 13, h = 11, qx = 6, qy = 5;
  ImagePlane padded;
  ASSERT_TRUE(EnsureMaltaDifferencePlane(context, w, h, &padded).ok());
  padded.Row<float>(qy + kMaltaBorder)[qx + kMaltaBorder] = 1.0f;
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (MaltaLineSet set : {MaltaLineSet::kNineSamples, MaltaLineSet::kFiveSamples}) {
      ImagePlane ac = Plane(w, h, 0);
      testing::FillPlane(&ac, 0.0f);
      MaltaUnitRows(padded, set, 0, h, &ac);
      for (const Case& c : cases) {
        const size_t x = qx - c.dx, y = qy - c.dy;
        const float expected = set == MaltaLineSet::kNineSamples ? c.nine : c.five;
        EXPECT_EQ(expected, ac.Row<float>(y)[x]) << c.dy << "," << c.dx;
        EXPECT_EQ(expected, MaltaUnit(padded, set, x, y)) << c.dy << "," << c.dx;
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
  // At an image corner the missing neighbours read as zeros.
  ImagePlane corner;
  ASSERT_TRUE(EnsureMaltaDifferencePlane(context, w, h, &corner).ok());
  corner.Row<float>(kMaltaBorder)[kMaltaBorder] = 2.0f;
  EXPECT_EQ(64.0f, MaltaUnit(corner, MaltaLineSet::kNineSamples, 0, 0));
}

TEST(MetricKernelsTest, DifferenceAndMaskKernelsMatchScalar) {
  ForEverySizeAndTarget([&](size_t w, size_t h) {
    const uint32_t seed = static_cast<uint32_t>(w * 11 + h);
    const ImagePlane r = Plane(w, h, seed, -3.0f, 3.0f);
    const ImagePlane q = Plane(w, h, seed + 1, -3.0f, 3.0f);
    ImagePlane o = Plane(w, h, seed + 2), o_twin = Copy(o);
    L2DiffRows(r, q, 2.5f, 0, h, &o);
    L2DiffRowsScalar(r, q, 2.5f, 0, h, &o_twin);
    L2DiffAsymmetricRows(r, q, 4.0f, 0.5f, 0, h, &o);
    L2DiffAsymmetricRowsScalar(r, q, 4.0f, 0.5f, 0, h, &o_twin);
    ExpectClose(o_twin, o, 1e-5f, "l2 add");
    SetL2DiffRows(r, q, 0.75f, 0, h, &o);
    SetL2DiffRowsScalar(r, q, 0.75f, 0, h, &o_twin);
    ExpectClose(o_twin, o, 1e-6f, "l2 set");
    MaskDifferenceRows(r, q, 0, h, &o);
    MaskDifferenceRowsScalar(r, q, 0, h, &o_twin);
    ExpectClose(o_twin, o, 1e-6f, "mask difference");

    PsychoImage bands;
    for (size_t c = 0; c < 2; ++c) {
      bands.uhf[c] = Plane(w, h, seed + 3 + c, -5.0f, 5.0f);
      bands.hf[c] = Plane(w, h, seed + 5 + c, -5.0f, 5.0f);
    }
    ImagePlane activity = Plane(w, h, 0), activity_twin = Plane(w, h, 0);
    MaskActivityRows(bands, 0, h, &activity);
    MaskActivityRowsScalar(bands, 0, h, &activity_twin);
    ExpectClose(activity_twin, activity, 1e-5f, "activity");

    ImagePlane eroded = Plane(w, h, 0), eroded_twin = Plane(w, h, 0);
    FuzzyErosionRows(activity_twin, 0, h, &eroded);
    FuzzyErosionRowsScalar(activity_twin, 0, h, &eroded_twin);
    ExpectClose(eroded_twin, eroded, 1e-6f, "erosion");

    const ImagePlane mask = Plane(w, h, seed + 8, 0.0f, 4.0f);
    const ThreePlaneImage dc = Image(w, h, seed + 9, 0.0f, 2.0f);
    const ThreePlaneImage ac = Image(w, h, seed + 12, 0.0f, 50.0f);
    ImagePlane combined = Plane(w, h, 0), combined_twin = Plane(w, h, 0);
    CombineChannelsRows(mask, dc, ac, 1.5f, 0, h, &combined);
    CombineChannelsRowsScalar(mask, dc, ac, 1.5f, 0, h, &combined_twin);
    ExpectClose(combined_twin, combined, 1e-6f, "combine");
  });
}

}  // namespace
}  // namespace vog
