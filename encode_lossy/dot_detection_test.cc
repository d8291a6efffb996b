// SPDX-License-Identifier: BSD-3-Clause
// Dot detection on smooth pictures with small dots drawn in: the dots it
// finds and where, its gates, what is never a dot, and hostile samples.
#include "encode_lossy/dot_detection.h"

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>
#include "encode_lossy/patch_finder.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

using testing::Heap;

struct Dot {
  float x, y;
};

// A gentle gradient (0.001 per pixel in Y: no two neighbours the same) with
// round Gaussian dots of deviation 0.8 pixels and height `amplitude` in Y.
ThreePlaneImage DottedPicture(size_t xsize, size_t ysize, const std::vector<Dot>& dots,
                              float amplitude = 0.4f) {
  ThreePlaneImage image = CreateThreePlaneImage(Heap(), xsize, ysize).value();
  for (size_t y = 0; y < ysize; ++y) {
    for (size_t x = 0; x < xsize; ++x) {
      float bump = 0.0f;
      for (const Dot& d : dots) {
        const float r2 = (x - d.x) * (x - d.x) + (y - d.y) * (y - d.y);
        bump += amplitude * expf(-r2 / (2 * 0.8f * 0.8f));
      }
      image.Row<float>(0, y)[x] = 0.002f;
      image.Row<float>(1, y)[x] = 0.35f + 0.001f * x + 0.0005f * y + bump;
      image.Row<float>(2, y)[x] = 0.3f + 0.0005f * x;
    }
  }
  return image;
}

std::vector<PatchCandidate> Detect(const ThreePlaneImage& image, int32_t dots = 1,
                                   float distance = 1.0f) {
  const Rect whole = {0, 0, image.xsize(), image.ysize()};
  return DetectDots(dots, distance, image, whole, ParallelRunnerHandle()).value();
}

std::vector<Dot> Grid(size_t n, float spacing, float offset) {
  std::vector<Dot> dots;
  for (size_t j = 0; j < n; ++j) {
    for (size_t i = 0; i < n; ++i) dots.push_back({offset + spacing * i, offset + spacing * j});
  }
  return dots;
}

TEST(DotDetectionTest, FindsEachDotWhereItIs) {
  const std::vector<Dot> dots = Grid(4, 20.0f, 10.0f);
  const ThreePlaneImage image = DottedPicture(80, 80, dots);
  const std::vector<PatchCandidate> found = Detect(image);
  ASSERT_EQ(found.size(), dots.size());
  for (size_t i = 0; i < found.size(); ++i) {
    const PatchCandidate& c = found[i];
    SCOPED_TRACE(i);
    ASSERT_EQ(c.positions.size(), 1u);
    EXPECT_LT(c.width, 5u);
    EXPECT_LT(c.height, 5u);
    // Raster order of the seeds; the dot's centre lies inside the box.
    const Dot& d = dots[i];
    EXPECT_LE(c.positions[0].x, d.x);
    EXPECT_GE(c.positions[0].x + c.width, d.x + 1);
    EXPECT_LE(c.positions[0].y, d.y);
    EXPECT_GE(c.positions[0].y + c.height, d.y + 1);
    // The content is the dot less its smoothed surroundings: positive in Y,
    // largest at the centre, and the quantised planes stay 0.
    const size_t cx = static_cast<size_t>(d.x) - c.positions[0].x;
    const size_t cy = static_cast<size_t>(d.y) - c.positions[0].y;
    const float centre = c.fpixels[1][cy * c.width + cx];
    EXPECT_GT(centre, 0.2f);
    for (float v : c.fpixels[1]) EXPECT_LE(v, centre);
    for (size_t ch = 0; ch < 3; ++ch) {
      for (uint8_t b : c.pixels[ch]) EXPECT_EQ(b, 0);
    }
  }
}

TEST(DotDetectionTest, GatesOfTheOption) {
  const ThreePlaneImage image = DottedPicture(48, 48, {{12, 12}, {30, 34}});
  EXPECT_EQ(Detect(image, 0, 10.0f).size(), 0u);
  EXPECT_EQ(Detect(image, -1, 2.9f).size(), 0u);
  EXPECT_EQ(Detect(image, -1, 3.0f).size(), 2u);
  EXPECT_EQ(Detect(image, 1, 0.5f).size(), 2u);

  // Through the patch search: a picture without flat cells goes on to dots
  // at speed tier 3 and distance 3 with the option automatic, or with the
  // option on; the dots become single-position patches.
  PatchSearchOptions options;
  options.speed_tier = 3;
  options.distance = 3.0f;
  PatchDictionary dictionary =
      SearchPatchDictionary(image, true, 0, options, ParallelRunnerHandle()).value();
  EXPECT_EQ(dictionary.positions.size(), 2u);
  EXPECT_EQ(dictionary.reference_positions.size(), 2u);
  options.speed_tier = 4;
  EXPECT_TRUE(SearchPatchDictionary(image, true, 0, options, ParallelRunnerHandle()).value().empty());
  options.dots = 1;
  options.distance = 1.0f;
  EXPECT_EQ(SearchPatchDictionary(image, true, 0, options, ParallelRunnerHandle())
                .value()
                .positions.size(),
            2u);
  options.dots = -1;
  options.speed_tier = 3;
  options.distance = 3.0f;
  options.perceptual_tools_off = true;
  EXPECT_TRUE(SearchPatchDictionary(image, true, 0, options, ParallelRunnerHandle()).value().empty());
}

TEST(DotDetectionTest, WhatIsNeverADot) {
  // Flat: no energy anywhere.
  ThreePlaneImage flat = DottedPicture(32, 32, {}, 0.0f);
  EXPECT_TRUE(Detect(flat).empty());
  // A faint dot stays below the seed energy.
  EXPECT_TRUE(Detect(DottedPicture(32, 32, {{16, 16}}, 0.03f)).empty());
  // A bar 8 pixels long: its box is 5 or more wide.
  ThreePlaneImage bar = DottedPicture(32, 32, {});
  for (size_t x = 10; x < 18; ++x) bar.Row<float>(1, 16)[x] += 0.5f;
  EXPECT_TRUE(Detect(bar).empty());
  // A dark dot is a dot too, its content below its surroundings.
  const std::vector<PatchCandidate> dark = Detect(DottedPicture(32, 32, {{16, 16}}, -0.3f));
  EXPECT_EQ(dark.size(), 1u);
  for (const PatchCandidate& c : dark) EXPECT_LT(c.fpixels[1][0], 0.0f);
}

TEST(DotDetectionTest, DotsAtTheEdgeAndAtMostAHundred) {
  // Dots on the border rows and columns fit with clipped windows.
  const std::vector<PatchCandidate> edge =
      Detect(DottedPicture(40, 40, {{0, 20}, {20, 0}, {39, 39}}));
  EXPECT_EQ(edge.size(), 3u);
  for (const PatchCandidate& c : edge) {
    EXPECT_LE(c.positions[0].x + c.width, 40u);
    EXPECT_LE(c.positions[0].y + c.height, 40u);
  }
  // 121 dots: the 100 with the highest scores stay.
  const std::vector<PatchCandidate> many = Detect(DottedPicture(220, 220, Grid(11, 20.0f, 10.0f)));
  EXPECT_EQ(many.size(), 100u);
}

TEST(DotDetectionTest, NanAndInfiniteSamplesDoNotReachTheFit) {
  ThreePlaneImage image = DottedPicture(64, 64, Grid(3, 20.0f, 12.0f));
  // In a dot, beside a dot, and in the background; X and B too.
  image.Row<float>(1, 12)[12] = NAN;
  image.Row<float>(1, 33)[31] = INFINITY;
  image.Row<float>(0, 50)[5] = -INFINITY;
  image.Row<float>(2, 5)[50] = NAN;
  const std::vector<PatchCandidate> found = Detect(image);
  // The two dots with a NaN or infinite sample in their fit are dropped.
  EXPECT_EQ(found.size(), 7u);
  for (const PatchCandidate& c : found) {
    for (size_t ch = 0; ch < 3; ++ch) {
      for (float v : c.fpixels[ch]) EXPECT_TRUE(std::isfinite(v));
    }
  }
  for (float bad : {NAN, INFINITY}) {
    ThreePlaneImage hostile = DottedPicture(24, 24, {});
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < 24; ++y) std::fill_n(hostile.Row<float>(c, y), 24, bad);
    }
    EXPECT_TRUE(Detect(hostile).empty());
  }
}

// The energy made strip by strip gives the candidates of one strip as tall
// as the rectangle, bit for bit, whatever the strips' height: dots on strip
// borders, against the rectangle's edges, and a rectangle inside a larger
// picture, whose rows beyond it the strips never read; on a smooth picture
// and on one whose noise puts many pixels near the energy's thresholds.
TEST(DotDetectionTest, StripsOfAnyHeightFindTheSameDots) {
  std::vector<Dot> dots = Grid(4, 17.0f, 7.5f);
  for (const Dot d : {Dot{3, 0}, Dot{40, 63}, Dot{0, 31}, Dot{20, 8}, Dot{50, 16}, Dot{33, 4}}) {
    dots.push_back(d);
  }
  const ThreePlaneImage plain = DottedPicture(70, 76, dots);
  // The same with noise in Y about as strong as the energy's thresholds:
  // many seeds and scores that any change of the energy moves.
  ThreePlaneImage noisy = DottedPicture(70, 76, dots);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> noise(-0.06f, 0.06f);
  for (size_t y = 0; y < 76; ++y) {
    for (size_t x = 0; x < 70; ++x) noisy.Row<float>(1, y)[x] += noise(rng);
  }
  const ThreePlaneImage* const pictures[] = {&plain, &noisy};
  for (const Rect rect : {Rect{0, 0, 70, 76}, Rect{5, 6, 60, 58}, Rect{0, 60, 70, 3}}) {
    for (const ThreePlaneImage* picture : pictures) {
      const ThreePlaneImage& image = *picture;
      SCOPED_TRACE(::testing::Message() << "rectangle at " << rect.x0 << "," << rect.y0
                                        << (picture == &noisy ? ", noisy" : ""));
      const std::vector<PatchCandidate> whole =
          DetectDotsInStrips(1, 1.0f, image, rect, ParallelRunnerHandle(), rect.ysize).value();
      if (rect.ysize > 8) {
        EXPECT_GT(whole.size(), 5u);
      }
      for (uint64_t strip_rows : {1, 2, 3, 5, 8, 13, 64}) {
        SCOPED_TRACE(::testing::Message() << strip_rows << " rows a strip");
        const std::vector<PatchCandidate> found =
            DetectDotsInStrips(1, 1.0f, image, rect, ParallelRunnerHandle(), strip_rows).value();
        ASSERT_EQ(found.size(), whole.size());
        for (size_t i = 0; i < found.size(); ++i) {
          ASSERT_EQ(found[i].width, whole[i].width);
          ASSERT_EQ(found[i].height, whole[i].height);
          ASSERT_EQ(found[i].positions.size(), 1u);
          EXPECT_EQ(found[i].positions[0].x, whole[i].positions[0].x);
          EXPECT_EQ(found[i].positions[0].y, whole[i].positions[0].y);
          for (size_t c = 0; c < 3; ++c) {
            ASSERT_EQ(found[i].fpixels[c].size(), whole[i].fpixels[c].size());
            EXPECT_EQ(memcmp(found[i].fpixels[c].data(), whole[i].fpixels[c].data(),
                             whole[i].fpixels[c].size() * sizeof(float)),
                      0)
                << "candidate " << i << " channel " << c;
          }
        }
      }
    }
  }
  EXPECT_FALSE(
      DetectDotsInStrips(1, 1.0f, plain, Rect{0, 0, 70, 76}, ParallelRunnerHandle(), 0).ok());
}

TEST(EigenSymmetric2x2Test, HandCases) {
  struct Case {
    double a, b, c;
    double values[2];
    double vectors[2][2];
  };
  const double r = sqrt(0.5);
  const Case cases[] = {
      // Diagonal: the entries as they stand, the axes as vectors.
      {3, 0, 1, {3, 1}, {{1, 0}, {0, 1}}},
      // [[2, 1], [1, 2]]: 1 along (1, −1), 3 along (1, 1).
      {2, 1, 2, {1, 3}, {{r, -r}, {r, r}}},
      // [[1, 2], [2, 4]]: 0 along (2, −1) / √5, 5 along (1, 2) / √5.
      {1, 2, 4, {0, 5}, {{2 / sqrt(5.0), -1 / sqrt(5.0)}, {1 / sqrt(5.0), 2 / sqrt(5.0)}}},
  };
  for (const Case& c : cases) {
    const Eigen2x2 e = EigenSymmetric2x2(c.a, c.b, c.b, c.c);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_NEAR(e.values[i], c.values[i], 1e-12);
      EXPECT_NEAR(e.vectors[i][0], c.vectors[i][0], 1e-12);
      EXPECT_NEAR(e.vectors[i][1], c.vectors[i][1], 1e-12);
    }
  }
}

}  // namespace
}  // namespace vog
