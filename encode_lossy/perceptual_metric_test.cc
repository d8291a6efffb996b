// SPDX-License-Identifier: BSD-3-Clause
// The perceptual metric as a whole: zero for identical images, a score that
// grows with the difference, locality, symmetries of the model, the small
// sizes and the half-resolution blend, the score helpers, failures (and the
// scratch flag after them) and thread-count independence.
#include "encode_lossy/perceptual_metric.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <utility>
#include <vector>

#include "core/allocator.h"
#include "core/image_ops.h"
#include "encode_lossy/metric_test_support.h"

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

ThreePlaneImage NewImage(size_t w, size_t h) {
  ValueOrStatus<ThreePlaneImage> image = CreateThreePlaneImage(Memory(), w, h);
  EXPECT_TRUE(image.ok());
  return std::move(image).value();
}

ThreePlaneImage Photo(size_t w, size_t h, uint32_t seed) {
  ThreePlaneImage image = NewImage(w, h);
  testing::FillPhotoLike(&image, seed);
  return image;
}

ThreePlaneImage CopyOf(const ThreePlaneImage& image) {
  ThreePlaneImage copy = NewImage(image.xsize(), image.ysize());
  EXPECT_TRUE(CopyThreePlaneImage(image, &copy).ok());
  return copy;
}

ImagePlane NewMap(size_t w, size_t h) {
  ValueOrStatus<ImagePlane> map = CreateFloatPlane(Memory(), w, h);
  EXPECT_TRUE(map.ok());
  ImagePlane plane = std::move(map).value();
  testing::FillPlane(&plane, -88.0f);  // every sample must be written
  return plane;
}

MemoryManagerPtr<PerceptualMetric> MetricOf(const ThreePlaneImage& reference,
                                            const MetricParams& params = MetricParams(),
                                            const ParallelRunnerHandle& runner = {}) {
  auto metric = PerceptualMetric::Create(Memory(), reference, params, runner);
  EXPECT_TRUE(metric.ok());
  return metric.ok() ? std::move(metric).value() : nullptr;
}

double Score(PerceptualMetric* metric, const ThreePlaneImage& image, ImagePlane* map = nullptr) {
  ImagePlane own = NewMap(metric->xsize(), metric->ysize());
  ImagePlane* out = map != nullptr ? map : &own;
  EXPECT_TRUE(metric->DiffMap(image, out).ok());
  return MaxDiffScore(*out);
}

// `image` plus amplitude × a fixed pattern of uniform noise in [−1, 1].
ThreePlaneImage WithNoise(const ThreePlaneImage& image, float amplitude, uint32_t seed) {
  ThreePlaneImage noisy = CopyOf(image);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < image.ysize(); ++y) {
      for (size_t x = 0; x < image.xsize(); ++x) noisy.Row<float>(c, y)[x] += amplitude * dist(rng);
    }
  }
  return noisy;
}

bool AllZero(const ImagePlane& map) {
  for (size_t y = 0; y < map.ysize(); ++y) {
    for (size_t x = 0; x < map.xsize(); ++x) {
      if (map.Row<float>(y)[x] != 0.0f) return false;
    }
  }
  return true;
}

// Every term vanishes when the two images are equal, at every size class:
// below 8 (no bands), 8 × 8 (a sub-metric without bands), odd sizes with and
// without a blended half-resolution map.
TEST(PerceptualMetricTest, IdenticalImagesGiveZero) {
  const size_t sizes[][2] = {{7, 20}, {20, 7},  {1, 1},   {8, 8},
                             {9, 13}, {16, 16}, {33, 21}, {64, 48}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size[0] << "x" << size[1]);
    const ThreePlaneImage reference = Photo(size[0], size[1], 3);
    auto metric = MetricOf(reference);
    ASSERT_NE(nullptr, metric);
    ImagePlane map = NewMap(size[0], size[1]);
    EXPECT_EQ(0.0, Score(metric.get(), CopyOf(reference), &map));
    EXPECT_TRUE(AllZero(map));
  }
}

// Below 8 pixels in either direction any image scores 0.
TEST(PerceptualMetricTest, SmallImagesAlwaysScoreZero) {
  const ThreePlaneImage reference = Photo(7, 30, 1);
  auto metric = MetricOf(reference);
  ASSERT_NE(nullptr, metric);
  EXPECT_EQ(nullptr, metric->sub_metric());
  ImagePlane map = NewMap(7, 30);
  EXPECT_EQ(0.0, Score(metric.get(), WithNoise(reference, 0.5f, 2), &map));
  EXPECT_TRUE(AllZero(map));
}

// Noise of rising strength over the same pattern gives rising scores.
TEST(PerceptualMetricTest, ScoreGrowsWithNoise) {
  const ThreePlaneImage reference = Photo(64, 64, 7);
  auto metric = MetricOf(reference);
  ASSERT_NE(nullptr, metric);
  double previous = 0;
  for (float amplitude : {0.0005f, 0.002f, 0.008f, 0.03f, 0.1f}) {
    const double score = Score(metric.get(), WithNoise(reference, amplitude, 11));
    EXPECT_GT(score, previous) << amplitude;
    previous = score;
  }
}

// A change of one pixel only reaches as far as the blurs, bands and line
// sums around it carry it, at full and at half resolution (65 pixels here);
// beyond that the map stays exactly 0.
TEST(PerceptualMetricTest, OnePixelChangeStaysLocal) {
  const size_t w = 240, h = 200, px = 60, py = 70;
  const ThreePlaneImage reference = Photo(w, h, 5);
  auto metric = MetricOf(reference);
  ASSERT_NE(nullptr, metric);
  ThreePlaneImage changed = CopyOf(reference);
  changed.Row<float>(1, py)[px] += 0.2f;
  ImagePlane map = NewMap(w, h);
  EXPECT_GT(Score(metric.get(), changed, &map), 0.0);
  EXPECT_GT(map.Row<float>(py)[px], 0.0f);
  size_t far_nonzero = 0, near_nonzero = 0;
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const size_t distance = std::max(x > px ? x - px : px - x, y > py ? y - py : py - y);
      const bool nonzero = map.Row<float>(y)[x] != 0.0f;
      if (distance > 90) far_nonzero += nonzero;
      if (distance <= 4) near_nonzero += nonzero;
    }
  }
  EXPECT_EQ(0u, far_nonzero);
  EXPECT_EQ(81u, near_nonzero);
}

// The model has no preferred direction: the line sets are closed under
// transposition and mirroring, the blurs and the erosion are isotropic. A
// transposed or mirrored pair scores the same up to the rounding of sums
// taken in another order. (Swapping reference and compared image is not
// symmetric: the shortfall terms and the mask follow the reference.)
TEST(PerceptualMetricTest, TransposedAndMirroredPairsScoreTheSame) {
  const size_t w = 48, h = 40;
  const ThreePlaneImage reference = Photo(w, h, 9);
  const ThreePlaneImage compared = WithNoise(reference, 0.02f, 4);
  const auto transform = [&](const ThreePlaneImage& in, int kind) {
    ThreePlaneImage out = kind == 0 ? NewImage(h, w) : NewImage(w, h);
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
          const float v = in.Row<float>(c, y)[x];
          if (kind == 0) out.Row<float>(c, x)[y] = v;          // transposed
          if (kind == 1) out.Row<float>(c, y)[w - 1 - x] = v;  // mirrored left to right
          if (kind == 2) out.Row<float>(c, h - 1 - y)[x] = v;  // upside down
        }
      }
    }
    return out;
  };
  auto metric = MetricOf(reference);
  ASSERT_NE(nullptr, metric);
  const double score = Score(metric.get(), compared);
  ASSERT_GT(score, 0.0);
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    auto turned = MetricOf(transform(reference, kind));
    ASSERT_NE(nullptr, turned);
    EXPECT_NEAR(score, Score(turned.get(), transform(compared, kind)), 1e-4 * score);
  }
}

// The blend: 8 × 8 has a sub-metric of 4 × 4, too small to take part; from
// 16 × 16 on, the map is 0.85 × the own map + 0.5 × the half-resolution map
// at the sub-metric's own scale (never its own blend: at 32 × 32 the
// sub-metric of 16 × 16 would blend its 8 × 8 one into its public map).
TEST(PerceptualMetricTest, HalfResolutionMapIsBlendedOneLevelDown) {
  const size_t sizes[][2] = {{8, 8}, {16, 16}, {32, 32}, {31, 17}};
  for (const auto& size : sizes) {
    const size_t w = size[0], h = size[1];
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    const ThreePlaneImage reference = Photo(w, h, 21);
    const ThreePlaneImage compared = WithNoise(reference, 0.05f, 6);
    auto metric = MetricOf(reference);
    ASSERT_NE(nullptr, metric);
    ASSERT_NE(nullptr, metric->sub_metric());
    ImagePlane map = NewMap(w, h), own = NewMap(w, h);
    ASSERT_TRUE(metric->DiffMap(compared, &map).ok());
    ASSERT_TRUE(metric->DiffMapAtOwnScale(compared, &own).ok());
    PerceptualMetric* sub = metric->sub_metric();
    EXPECT_EQ((w + 1) / 2, sub->xsize());
    EXPECT_EQ((h + 1) / 2, sub->ysize());
    const MetricContext context{Memory(), ParallelRunnerHandle()};
    ThreePlaneImage half;
    ASSERT_TRUE(SubSample2x(context, compared, &half).ok());
    ImagePlane half_map = NewMap(sub->xsize(), sub->ysize());
    ASSERT_TRUE(sub->DiffMapAtOwnScale(half, &half_map).ok());
    const bool blended = sub->xsize() >= 8 && sub->ysize() >= 8;
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        float expected = own.Row<float>(y)[x];
        if (blended) {
          expected = fmaf(0.5f, half_map.Row<float>(y / 2)[x / 2],
                          static_cast<float>(static_cast<double>(expected) * 0.85));
        }
        ASSERT_EQ(expected, map.Row<float>(y)[x]) << x << "," << y;
      }
    }
  }
}

// A 3 × 3 image of ones: each 2 × 2 block averages to 1 with the odd column
// and row counted twice (the corner four times).
TEST(PerceptualMetricTest, SubSampleCountsOddEdgesTwice) {
  const MetricContext context{Memory(), ParallelRunnerHandle()};
  ThreePlaneImage ones = NewImage(3, 3);
  for (size_t c = 0; c < 3; ++c) testing::FillPlane(&ones.Plane(c), 1.0f);
  ThreePlaneImage half;
  ASSERT_TRUE(SubSample2x(context, ones, &half).ok());
  ASSERT_EQ(2u, half.xsize());
  ASSERT_EQ(2u, half.ysize());
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 2; ++y) {
      for (size_t x = 0; x < 2; ++x) EXPECT_EQ(1.0f, half.Row<float>(c, y)[x]);
    }
  }
  // 4 × 1: pairs of columns average, the single row counts twice.
  ThreePlaneImage row = NewImage(4, 1);
  for (size_t c = 0; c < 3; ++c) {
    float* r = row.Row<float>(c, 0);
    r[0] = 1, r[1] = 3, r[2] = 5, r[3] = 9;
  }
  ThreePlaneImage half_row;
  ASSERT_TRUE(SubSample2x(context, row, &half_row).ok());
  EXPECT_EQ(2.0f, half_row.Row<float>(0, 0)[0]);
  EXPECT_EQ(7.0f, half_row.Row<float>(0, 0)[1]);
}

TEST(PerceptualMetricTest, FuzzyClassInverseAndScores) {
  EXPECT_EQ(0.71704096f, static_cast<float>(FuzzyClassInverse(1.5)));
  EXPECT_EQ(1.1556389f, static_cast<float>(FuzzyClassInverse(0.5)));
  EXPECT_LT(FuzzyClassInverse(1.5), FuzzyClassInverse(0.5));
  // The class function is 0.7777 at score 1.
  EXPECT_NEAR(1.0, FuzzyClassInverse(0.7777), 1e-9);

  ImagePlane empty;
  EXPECT_EQ(0.0, MaxDiffScore(empty));
  ImagePlane map = NewMap(5, 3);
  testing::FillPlane(&map, -1.0f);
  EXPECT_EQ(0.0, MaxDiffScore(map));  // the maximum starts from 0
  map.Row<float>(2)[4] = 2.5f;
  map.Row<float>(0)[1] = 1.5f;
  EXPECT_EQ(2.5, MaxDiffScore(map));
  map.Row<float>(1)[1] = INFINITY;
  EXPECT_EQ(INFINITY, MaxDiffScore(map));
  map.Row<float>(1)[2] = NAN;
  EXPECT_TRUE(isnan(MaxDiffScore(map)));
}

// NaN and infinite samples are refused, by creation and by DiffMap, and a
// failed call gives the scratch back: later calls work.
TEST(PerceptualMetricTest, NonFiniteSamplesFailCleanly) {
  const ThreePlaneImage reference = Photo(24, 20, 2);
  for (float bad : {NAN, INFINITY, -INFINITY}) {
    ThreePlaneImage broken = CopyOf(reference);
    broken.Row<float>(2, 19)[23] = bad;
    EXPECT_FALSE(PerceptualMetric::Create(Memory(), broken, MetricParams()).ok());
    auto metric = MetricOf(reference);
    ASSERT_NE(nullptr, metric);
    ImagePlane map = NewMap(24, 20);
    EXPECT_FALSE(metric->DiffMap(broken, &map).ok());
    EXPECT_EQ(0.0, Score(metric.get(), CopyOf(reference)));
  }
}

// The blurred-input buffer is taken for OpsinDynamics and given back on every
// way out: after a refused runner, a bad sample or a held flag, the next call
// works.
TEST(PerceptualMetricTest, ScratchIsReleasedAfterFailures) {
  const ThreePlaneImage reference = Photo(40, 36, 8);
  const ThreePlaneImage compared = WithNoise(reference, 0.01f, 1);
  testing::CountingRunner runner;
  auto metric = MetricOf(reference, MetricParams(), runner.handle());
  ASSERT_NE(nullptr, metric);
  const double expected = Score(metric.get(), compared);
  ASSERT_GT(expected, 0.0);
  ImagePlane map = NewMap(40, 36);
  runner.fail = true;
  EXPECT_FALSE(metric->DiffMap(compared, &map).ok());
  runner.fail = false;
  EXPECT_EQ(expected, Score(metric.get(), compared));

  // A call that finds the buffer taken fails at once, without waiting.
  ASSERT_FALSE(metric->scratch()->busy.test_and_set());
  EXPECT_FALSE(metric->DiffMap(compared, &map).ok());
  metric->scratch()->busy.clear();
  EXPECT_EQ(expected, Score(metric.get(), compared));
  // The same for the buffers of the whole call.
  ASSERT_FALSE(metric->workspace_busy()->test_and_set());
  EXPECT_FALSE(metric->DiffMap(compared, &map).ok());
  metric->workspace_busy()->clear();
  EXPECT_EQ(expected, Score(metric.get(), compared));
}

TEST(PerceptualMetricTest, SizeMismatchesFail) {
  const ThreePlaneImage reference = Photo(24, 20, 2);
  auto metric = MetricOf(reference);
  ASSERT_NE(nullptr, metric);
  ImagePlane map = NewMap(24, 20);
  EXPECT_FALSE(metric->DiffMap(Photo(24, 21, 2), &map).ok());
  EXPECT_FALSE(metric->DiffMap(Photo(23, 20, 2), &map).ok());
  ImagePlane wrong_map = NewMap(20, 24);
  EXPECT_FALSE(metric->DiffMap(CopyOf(reference), &wrong_map).ok());
  EXPECT_FALSE(PerceptualMetric::Create(nullptr, reference, MetricParams()).ok());
}

// Rows spread over 4 threads give the same bits as one thread, and so does a
// metric whose kept buffers went through another comparison first.
TEST(PerceptualMetricTest, ThreadCountAndEarlierCallsDoNotChangeTheMap) {
  testing::ThreadPoolForTest pool(4);
  ASSERT_TRUE(pool.ok());
  const size_t w = 97, h = 75;
  const ThreePlaneImage reference = Photo(w, h, 31);
  const ThreePlaneImage compared = WithNoise(reference, 0.03f, 9);
  MetricParams params;
  params.hf_asymmetry = 1.3f;
  auto single = MetricOf(reference, params);
  auto threaded = MetricOf(reference, params, pool.handle());
  ASSERT_NE(nullptr, single);
  ASSERT_NE(nullptr, threaded);
  ImagePlane a = NewMap(w, h), b = NewMap(w, h);
  ASSERT_TRUE(single->DiffMap(compared, &a).ok());
  ASSERT_TRUE(threaded->DiffMap(Photo(w, h, 32), &b).ok());
  ASSERT_TRUE(threaded->DiffMap(compared, &b).ok());
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) ASSERT_EQ(a.Row<float>(y)[x], b.Row<float>(y)[x]);
  }
  EXPECT_GT(MaxDiffScore(a), 0.0);
}

}  // namespace
}  // namespace vog
