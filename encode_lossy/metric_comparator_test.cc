// SPDX-License-Identifier: BSD-3-Clause
// The metric comparator through the default colour-management module: sRGB
// and grey references, what a fresh or mismatched comparison writes, the
// intensity-target correction, a failed reference, and the thresholds.
#include "encode_lossy/metric_comparator.h"

#include <gtest/gtest.h>
#include <math.h>
#include <vog/cms.h>

#include <memory>
#include <random>
#include <utility>

#include "core/allocator.h"
#include "core/colour_encoding.h"
#include "core/image_headers.h"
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

double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4); }

// A pack over its own metadata, which it borrows.
struct Pack {
  std::unique_ptr<ImageMetadata> metadata{new ImageMetadata()};
  std::unique_ptr<ImagePack> pack;

  const ImagePack& operator*() const { return *pack; }
};

// A pack of `image` in `encoding` declaring `intensity_target`.
Pack MakePack(const ThreePlaneImage& image, const ColourEncoding& encoding,
              float intensity_target) {
  Pack p;
  p.metadata->colour_encoding = encoding;
  p.metadata->tone_mapping.intensity_target = intensity_target;
  p.pack.reset(new ImagePack(Memory(), p.metadata.get()));
  ValueOrStatus<ThreePlaneImage> copy =
      CreateThreePlaneImage(Memory(), image.xsize(), image.ysize());
  EXPECT_TRUE(copy.ok());
  EXPECT_TRUE(CopyThreePlaneImage(image, &copy.value()).ok());
  EXPECT_TRUE(p.pack->SetColourImage(std::move(copy).value(), encoding).ok());
  return p;
}

// Photo-like sRGB samples; `grey` puts channel 1 into all three.
ThreePlaneImage SrgbPhoto(size_t w, size_t h, uint32_t seed, bool grey = false) {
  ValueOrStatus<ThreePlaneImage> image = CreateThreePlaneImage(Memory(), w, h);
  EXPECT_TRUE(image.ok());
  testing::FillPhotoLike(&image.value(), seed);
  if (grey) {
    for (size_t c : {0, 2})
      EXPECT_TRUE(CopyPlane(image.value().Plane(1), &image.value().Plane(c)).ok());
  }
  return std::move(image).value();
}

// Each sample mapped by `f`.
template <typename Fn>
ThreePlaneImage Mapped(const ThreePlaneImage& image, Fn f) {
  ValueOrStatus<ThreePlaneImage> out =
      CreateThreePlaneImage(Memory(), image.xsize(), image.ysize());
  EXPECT_TRUE(out.ok());
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < image.ysize(); ++y) {
      for (size_t x = 0; x < image.xsize(); ++x) {
        out.value().Row<float>(c, y)[x] = f(image.Row<float>(c, y)[x], x, y);
      }
    }
  }
  return std::move(out).value();
}

ThreePlaneImage Noisy(const ThreePlaneImage& image, float amplitude) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  return Mapped(image, [&](float v, size_t, size_t) {
    return std::min(1.0f, std::max(0.0f, v + amplitude * dist(rng)));
  });
}

const VogCmsInterface& Cms() { return *VogGetDefaultCms(); }

ImagePlane Marked(size_t w, size_t h) {
  ValueOrStatus<ImagePlane> plane = CreateFloatPlane(Memory(), w, h);
  EXPECT_TRUE(plane.ok());
  testing::FillPlane(&plane.value(), 88.0f);
  return std::move(plane).value();
}

bool AllEqual(const ImagePlane& plane, float value) {
  for (size_t y = 0; y < plane.ysize(); ++y) {
    for (size_t x = 0; x < plane.xsize(); ++x) {
      if (plane.Row<float>(y)[x] != value) return false;
    }
  }
  return true;
}

// An sRGB reference goes through the module into linear light: the same
// pack scores exactly 0, its linear twin made with the sRGB formula scores
// next to nothing, a noisy copy clearly more; the same holds with the twin
// as a linear reference.
TEST(MetricComparatorTest, SrgbReferenceThroughTheColourModule) {
  const ThreePlaneImage srgb = SrgbPhoto(48, 40, 3);
  const ThreePlaneImage linear =
      Mapped(srgb, [](float v, size_t, size_t) { return static_cast<float>(SrgbToLinear(v)); });
  const Pack reference = MakePack(srgb, SrgbColourEncodings(false), 255);
  const Pack twin = MakePack(linear, LinearColourEncodings(false), 255);
  const Pack noisy = MakePack(Noisy(srgb, 0.05f), SrgbColourEncodings(false), 255);
  MetricComparator comparator(MetricParams(), Cms());
  ASSERT_TRUE(comparator.SetReference(*reference).ok());
  ImagePlane map = Marked(1, 1);
  float score = -1;
  ASSERT_TRUE(comparator.Compare(*reference, &map, &score).ok());
  EXPECT_EQ(0.0f, score);
  ASSERT_EQ(48u, map.xsize());
  ASSERT_EQ(40u, map.ysize());
  EXPECT_TRUE(AllEqual(map, 0.0f));
  float twin_score = -1, noisy_score = -1;
  ASSERT_TRUE(comparator.Compare(*twin, nullptr, &twin_score).ok());
  ASSERT_TRUE(comparator.Compare(*noisy, nullptr, &noisy_score).ok());
  EXPECT_LT(twin_score, 0.01f);
  EXPECT_GT(noisy_score, 1.0f);

  MetricComparator linear_comparator(MetricParams(), Cms());
  ASSERT_TRUE(linear_comparator.SetLinearReference(twin.pack->colour()).ok());
  float from_srgb = -1, from_noisy = -1;
  ASSERT_TRUE(linear_comparator.Compare(*reference, nullptr, &from_srgb).ok());
  ASSERT_TRUE(linear_comparator.Compare(*noisy, nullptr, &from_noisy).ok());
  EXPECT_LT(from_srgb, 0.01f);
  EXPECT_GT(from_noisy, 1.0f);
}

TEST(MetricComparatorTest, GreyReference) {
  const ThreePlaneImage grey = SrgbPhoto(40, 32, 8, /*grey=*/true);
  const Pack reference = MakePack(grey, SrgbColourEncodings(true), 255);
  const Pack noisy = MakePack(Noisy(grey, 0.05f), SrgbColourEncodings(true), 255);
  MetricComparator comparator(MetricParams(), Cms());
  ASSERT_TRUE(comparator.SetReference(*reference).ok());
  float same = -1, other = -1;
  ASSERT_TRUE(comparator.Compare(*reference, nullptr, &same).ok());
  ASSERT_TRUE(comparator.Compare(*noisy, nullptr, &other).ok());
  EXPECT_EQ(0.0f, same);
  EXPECT_GT(other, 0.5f);
}

// Before a reference, and for another size, Compare fails and writes
// neither output; with no outputs at all it still measures.
TEST(MetricComparatorTest, FailedComparisonsWriteNothing) {
  const Pack reference = MakePack(SrgbPhoto(24, 20, 1), SrgbColourEncodings(false), 255);
  const Pack wider = MakePack(SrgbPhoto(25, 20, 1), SrgbColourEncodings(false), 255);
  const Pack taller = MakePack(SrgbPhoto(24, 21, 1), SrgbColourEncodings(false), 255);
  MetricComparator comparator(MetricParams(), Cms());
  ImagePlane map = Marked(3, 2);
  float score = -7;
  EXPECT_FALSE(comparator.Compare(*reference, &map, &score).ok());
  EXPECT_FALSE(comparator.Compare(*reference, nullptr, nullptr).ok());
  ASSERT_TRUE(comparator.SetReference(*reference).ok());
  EXPECT_FALSE(comparator.Compare(*wider, &map, &score).ok());
  EXPECT_FALSE(comparator.Compare(*taller, &map, &score).ok());
  EXPECT_EQ(-7.0f, score);
  EXPECT_EQ(3u, map.xsize());
  EXPECT_TRUE(AllEqual(map, 88.0f));
  EXPECT_TRUE(comparator.Compare(*reference, nullptr, nullptr).ok());
}

// A reference pack at 255 nits and a compared pack declaring 510 with half
// the samples: the compared samples are doubled, which restores the
// reference exactly. A comparator whose reference came as linear planes
// never corrects, whatever the packs declare.
TEST(MetricComparatorTest, IntensityTargetCorrection) {
  const ThreePlaneImage linear = Mapped(SrgbPhoto(32, 32, 5), [](float v, size_t, size_t) {
    return static_cast<float>(SrgbToLinear(v));
  });
  const ThreePlaneImage half = Mapped(linear, [](float v, size_t, size_t) { return 0.5f * v; });
  const Pack reference = MakePack(linear, LinearColourEncodings(false), 255);
  const Pack same = MakePack(linear, LinearColourEncodings(false), 255);
  const Pack half_at_510 = MakePack(half, LinearColourEncodings(false), 510);
  const Pack half_at_255 = MakePack(half, LinearColourEncodings(false), 255);
  MetricComparator comparator(MetricParams(), Cms());
  ASSERT_TRUE(comparator.SetReference(*reference).ok());
  float score = -1;
  ASSERT_TRUE(comparator.Compare(*same, nullptr, &score).ok());
  EXPECT_EQ(0.0f, score);
  ASSERT_TRUE(comparator.Compare(*half_at_510, nullptr, &score).ok());
  EXPECT_EQ(0.0f, score);
  float uncorrected = -1;
  ASSERT_TRUE(comparator.Compare(*half_at_255, nullptr, &uncorrected).ok());
  EXPECT_GT(uncorrected, 0.1f);

  MetricComparator linear_comparator(MetricParams(), Cms());
  ASSERT_TRUE(linear_comparator.SetLinearReference(reference.pack->colour()).ok());
  float at_510 = -1, at_255 = -1;
  ASSERT_TRUE(linear_comparator.Compare(*half_at_510, nullptr, &at_510).ok());
  ASSERT_TRUE(linear_comparator.Compare(*half_at_255, nullptr, &at_255).ok());
  EXPECT_EQ(uncorrected, at_510);
  EXPECT_EQ(uncorrected, at_255);
}

// A failed reference (a NaN sample) keeps the previous one; a reference
// below 8 pixels gives a map of zeros.
TEST(MetricComparatorTest, ReferencesReplacedOnlyOnSuccess) {
  const ThreePlaneImage good = SrgbPhoto(30, 26, 2);
  const Pack reference = MakePack(good, SrgbColourEncodings(false), 255);
  const Pack broken =
      MakePack(Mapped(SrgbPhoto(20, 20, 2),
                      [](float v, size_t x, size_t y) { return x == 3 && y == 4 ? NAN : v; }),
               LinearColourEncodings(false), 255);
  MetricComparator comparator(MetricParams(), Cms());
  ASSERT_TRUE(comparator.SetReference(*reference).ok());
  EXPECT_FALSE(comparator.SetReference(*broken).ok());
  EXPECT_FALSE(comparator.SetLinearReference(broken.pack->colour()).ok());
  float score = -1;
  ASSERT_TRUE(comparator.Compare(*reference, nullptr, &score).ok());
  EXPECT_EQ(0.0f, score);

  const Pack small = MakePack(SrgbPhoto(7, 12, 2), SrgbColourEncodings(false), 255);
  const Pack small_noisy =
      MakePack(Noisy(SrgbPhoto(7, 12, 2), 0.3f), SrgbColourEncodings(false), 255);
  ASSERT_TRUE(comparator.SetReference(*small).ok());
  ImagePlane map = Marked(1, 1);
  ASSERT_TRUE(comparator.Compare(*small_noisy, &map, &score).ok());
  EXPECT_EQ(0.0f, score);
  EXPECT_EQ(7u, map.xsize());
  EXPECT_TRUE(AllEqual(map, 0.0f));
}

TEST(MetricComparatorTest, Thresholds) {
  MetricComparator comparator(MetricParams(), Cms());
  EXPECT_EQ(0.71704096f, comparator.GoodScoreThreshold());
  EXPECT_EQ(1.1556389f, comparator.BadScoreThreshold());
  EXPECT_LT(comparator.GoodScoreThreshold(), comparator.BadScoreThreshold());
}

}  // namespace
}  // namespace vog
