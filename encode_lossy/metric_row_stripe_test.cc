// SPDX-License-Identifier: BSD-3-Clause
// The row-by-row metric against the whole-image one: the same map bit for
// bit, over the small sizes, odd sizes, the half-scale blend, vertical
// stripes of a wider image (each with kMetricRowReach columns either side)
// and every compiled vector target; and its failures.
#include "encode_lossy/metric_row_stripe.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "encode_lossy/metric_test_support.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

using testing::Heap;

ThreePlaneImage NewImage(size_t w, size_t h) {
  ValueOrStatus<ThreePlaneImage> image = CreateThreePlaneImage(Heap(), w, h);
  EXPECT_TRUE(image.ok());
  return std::move(image).value();
}

// A photo and a distorted copy of it: noise of varying strength and a
// brighter square, so that every term of the metric has differences.
std::pair<ThreePlaneImage, ThreePlaneImage> PhotoPair(size_t w, size_t h, uint32_t seed) {
  ThreePlaneImage reference = NewImage(w, h);
  testing::FillPhotoLike(&reference, seed);
  ThreePlaneImage compared = NewImage(w, h);
  std::mt19937 rng(seed + 1);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < h; ++y) {
      const float* in = reference.Row<float>(c, y);
      float* out = compared.Row<float>(c, y);
      for (size_t x = 0; x < w; ++x) {
        const float strength = 0.002f + 0.03f * static_cast<float>(x % 37) / 37.0f;
        float v = in[x] + strength * noise(rng);
        if (x > w / 3 && x < w / 2 && y > h / 3 && y < h / 2) v *= 1.1f;
        out[x] = std::max(0.0f, v);
      }
    }
  }
  return {std::move(reference), std::move(compared)};
}

std::vector<float> WholeImageMap(const ThreePlaneImage& reference, const ThreePlaneImage& compared,
                                 const MetricParams& params) {
  const size_t w = reference.xsize(), h = reference.ysize();
  auto metric = PerceptualMetric::Create(Heap(), reference, params);
  EXPECT_TRUE(metric.ok());
  ValueOrStatus<ImagePlane> map = CreateFloatPlane(Heap(), w, h);
  EXPECT_TRUE(map.ok());
  EXPECT_TRUE(metric.value()->DiffMap(compared, &map.value()).ok());
  std::vector<float> out(w * h);
  for (size_t y = 0; y < h; ++y) memcpy(&out[y * w], map.value().Row<float>(y), w * 4);
  return out;
}

// The map of columns [x0, x1) measured on columns [x0 − reach, x1 + reach)
// (within the image) by a stripe, written into `map` (the whole image's).
void StripeMap(const ThreePlaneImage& reference, const ThreePlaneImage& compared,
               const MetricParams& params, size_t x0, size_t x1, std::vector<float>* map) {
  const size_t w = reference.xsize(), h = reference.ysize();
  const size_t begin = x0 >= kMetricRowReach ? x0 - kMetricRowReach : 0;
  const size_t end = std::min(w, x1 + kMetricRowReach);
  MetricRowStripe stripe;
  ASSERT_TRUE(stripe.Init(Heap(), end - begin, h, params).ok());
  size_t next = 0;
  const MetricRowStripe::RowSink sink = [&](size_t y, const float* row) -> Status {
    EXPECT_EQ(y, next);
    ++next;
    memcpy(&(*map)[y * w + x0], row + (x0 - begin), (x1 - x0) * 4);
    return STATUS_OK;
  };
  for (size_t y = 0; y < h; ++y) {
    const float* ref[3];
    const float* cmp[3];
    for (size_t c = 0; c < 3; ++c) {
      ref[c] = reference.Row<float>(c, y) + begin;
      cmp[c] = compared.Row<float>(c, y) + begin;
    }
    ASSERT_TRUE(stripe.AddRows(ref, cmp, sink).ok()) << "row " << y;
  }
  EXPECT_EQ(next, h);
}

void ExpectSameBits(const std::vector<float>& expected, const std::vector<float>& actual,
                    size_t w) {
  ASSERT_EQ(expected.size(), actual.size());
  size_t mismatches = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (memcmp(&expected[i], &actual[i], 4) != 0 && mismatches++ < 5) {
      ADD_FAILURE() << "at (" << i % w << ", " << i / w << "): " << expected[i] << " against "
                    << actual[i];
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

struct Size {
  size_t w, h;
};

// Below 8 (zeros), at 8 and 15/16 (the half scale just out or in), odd
// sizes, and tall and wide pictures taller than every ring.
constexpr Size kSizes[] = {{1, 1},   {7, 9},   {9, 7},    {8, 8},   {15, 16}, {16, 15},
                           {16, 16}, {17, 33}, {100, 37}, {37, 100}, {23, 300}};

TEST(MetricRowStripeTest, WholeWidthEqualsWholeImageMap) {
  MetricParams params;
  params.hf_asymmetry = 0.8f;
  params.x_multiplier = 1.3f;
  params.intensity_target = 250.0f;
  for (const Size& size : kSizes) {
    SCOPED_TRACE(::testing::Message() << size.w << "x" << size.h);
    const auto images = PhotoPair(size.w, size.h, 11 + static_cast<uint32_t>(size.w));
    std::vector<float> stripe(size.w * size.h, -1.0f);
    StripeMap(images.first, images.second, params, 0, size.w, &stripe);
    ExpectSameBits(WholeImageMap(images.first, images.second, params), stripe, size.w);
  }
}

// Every height from the least to beyond the reach of every ring: the first
// and last rows of each step, and the batches, fall everywhere.
TEST(MetricRowStripeTest, EveryHeightEqualsTheWholeImageMap) {
  for (size_t h = kMetricMinSide; h <= 100; ++h) {
    SCOPED_TRACE(::testing::Message() << "height " << h);
    const auto images = PhotoPair(12, h, static_cast<uint32_t>(h));
    std::vector<float> stripe(12 * h, -1.0f);
    StripeMap(images.first, images.second, MetricParams(), 0, 12, &stripe);
    ExpectSameBits(WholeImageMap(images.first, images.second, MetricParams()), stripe, 12);
  }
}

TEST(MetricRowStripeTest, StripesWithTheirReachEqualTheWholeImageMap) {
  const MetricParams params;
  // Odd width and height; stripes of even start, one narrower than the
  // reach, one at either edge.
  const size_t w = 421, h = 61;
  const auto images = PhotoPair(w, h, 5);
  const std::vector<float> expected = WholeImageMap(images.first, images.second, params);
  const size_t cuts[] = {0, 96, 160, 300, w};
  std::vector<float> stripes(w * h, -1.0f);
  for (size_t i = 0; i + 1 < sizeof(cuts) / sizeof(cuts[0]); ++i) {
    StripeMap(images.first, images.second, params, cuts[i], cuts[i + 1], &stripes);
  }
  ExpectSameBits(expected, stripes, w);
}

TEST(MetricRowStripeTest, EveryTargetEqualsItsWholeImageMap) {
  const Size sizes[] = {{1, 1}, {15, 16}, {37, 41}};
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (const Size& size : sizes) {
      SCOPED_TRACE(::testing::Message() << size.w << "x" << size.h);
      const auto images = PhotoPair(size.w, size.h, 3);
      std::vector<float> stripe(size.w * size.h, -1.0f);
      StripeMap(images.first, images.second, MetricParams(), 0, size.w, &stripe);
      ExpectSameBits(WholeImageMap(images.first, images.second, MetricParams()), stripe, size.w);
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

TEST(MetricRowStripeTest, FailsOnNonFiniteSamplesAndRowsPastTheEnd) {
  const size_t w = 20, h = 12;
  const auto images = PhotoPair(w, h, 9);
  const MetricRowStripe::RowSink sink = [](size_t, const float*) { return Status(STATUS_OK); };
  for (const bool in_reference : {true, false}) {
    MetricRowStripe stripe;
    ASSERT_TRUE(stripe.Init(Heap(), w, h, MetricParams()).ok());
    std::vector<float> bad(w, 0.5f);
    bad[w - 1] = NAN;
    const float* ref[3] = {images.first.Row<float>(0, 0), images.first.Row<float>(1, 0),
                           images.first.Row<float>(2, 0)};
    const float* cmp[3] = {images.second.Row<float>(0, 0), images.second.Row<float>(1, 0),
                           images.second.Row<float>(2, 0)};
    (in_reference ? ref : cmp)[1] = bad.data();
    EXPECT_FALSE(stripe.AddRows(ref, cmp, sink).ok());
  }
  MetricRowStripe stripe;
  ASSERT_TRUE(stripe.Init(Heap(), w, h, MetricParams()).ok());
  for (size_t y = 0; y <= h; ++y) {
    const float* ref[3];
    const float* cmp[3];
    for (size_t c = 0; c < 3; ++c) {
      ref[c] = images.first.Row<float>(c, std::min(y, h - 1));
      cmp[c] = images.second.Row<float>(c, std::min(y, h - 1));
    }
    EXPECT_EQ(stripe.AddRows(ref, cmp, sink).ok(), y < h) << y;
  }
}

}  // namespace
}  // namespace vog
