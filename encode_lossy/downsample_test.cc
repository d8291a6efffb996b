// SPDX-License-Identifier: BSD-3-Clause
// Downsampling: the kernels against their tables, the stride-2 row kernel
// on every target, the upsampling against a plain loop and its transpose by
// the inner-product identity, flat and gradient planes, odd sizes and 1×1,
// and the frame-level choice of downsampler.
#include "encode_lossy/downsample.h"

#include <math.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include "core/allocator.h"
#include "core/image_ops.h"
#include "encode_lossy/downsample_planes.h"

namespace vog {
namespace {

// The even-row, even-column phase of the default 2× upsampling, row r and
// column c weighting the small sample at offset (r − 2, c − 2).
constexpr double kUpsamplePhase[5][5] = {
    {-0.017162, -0.03452303, -0.04022174, -0.02921014, -0.00624645},
    {-0.03452303, 0.14111091, 0.28896755, 0.00278718, -0.01610267},
    {-0.04022174, 0.28896755, 0.5666155, 0.03777607, -0.01986694},
    {-0.02921014, 0.00278718, 0.03777607, -0.03144731, -0.01185068},
    {-0.00624645, -0.01610267, -0.01986694, -0.01185068, -0.00213539}};

// Phase (py, px): the table mirrored top–bottom for odd rows and
// left–right for odd columns.
double PhaseWeight(size_t py, size_t px, size_t r, size_t c) {
  return kUpsamplePhase[py == 0 ? r : 4 - r][px == 0 ? c : 4 - c];
}

class DownsampleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitMemoryManager(&memory_, nullptr).ok()); }

  ImagePlane Plane(size_t xsize, size_t ysize) {
    ValueOrStatus<ImagePlane> plane = CreateFloatPlane(&memory_, xsize + 8, ysize + 8);
    EXPECT_TRUE(plane.ok());
    ImagePlane result = std::move(plane).value();
    EXPECT_TRUE(result.ShrinkTo(xsize, ysize).ok());
    return result;
  }

  template <class Fn>
  ImagePlane PlaneOf(size_t xsize, size_t ysize, const Fn& value) {
    ImagePlane plane = Plane(xsize, ysize);
    for (size_t y = 0; y < ysize; ++y) {
      for (size_t x = 0; x < xsize; ++x) plane.Row<float>(y)[x] = value(x, y);
    }
    return plane;
  }

  ImagePlane RandomPlane(size_t xsize, size_t ysize, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    return PlaneOf(xsize, ysize, [&](size_t, size_t) { return dist(rng); });
  }

  ThreePlaneImage ImageOf(size_t xsize, size_t ysize, uint32_t seed) {
    ThreePlaneImage image;
    for (size_t c = 0; c < 3; ++c) image.Plane(c) = RandomPlane(xsize, ysize, seed + c);
    return image;
  }

  VogMemoryManager memory_;
};

size_t Small(size_t size) { return (size + 1) / 2; }

TEST_F(DownsampleTest, KernelsMatchTheirTables) {
  const float* k = SharperDownsampleKernel();
  double sum = 0;
  for (size_t i = 0; i < 12; ++i) {
    for (size_t j = 0; j < 12; ++j) {
      sum += k[i * 12 + j];
      EXPECT_EQ(k[i * 12 + j], k[j * 12 + i]);
      EXPECT_EQ(k[i * 12 + j], k[(11 - i) * 12 + j]);
      EXPECT_EQ(k[i * 12 + j], k[i * 12 + 11 - j]);
    }
  }
  // A few entries of the quadrant, and the whole kernel sums to 1.
  EXPECT_EQ(0.414660096f, k[5 * 12 + 5]);
  EXPECT_EQ(-0.162864476f, k[3 * 12 + 5]);
  EXPECT_EQ(0.0586375184f, k[1 * 12 + 6]);
  EXPECT_NEAR(1.0, sum, 1e-5);

  // The decoder's default weights, expanded, are the table's phases.
  const Upsample2xKernels& up = DefaultUpsample2xKernels();
  for (size_t py = 0; py < 2; ++py) {
    for (size_t px = 0; px < 2; ++px) {
      double phase_sum = 0;
      for (size_t r = 0; r < 5; ++r) {
        for (size_t c = 0; c < 5; ++c) {
          EXPECT_EQ(static_cast<float>(PhaseWeight(py, px, r, c)), up.weights[py][px][r * 5 + c])
              << py << px << " " << r << c;
          phase_sum += up.weights[py][px][r * 5 + c];
        }
      }
      EXPECT_NEAR(1.0, phase_sum, 1e-5);
    }
  }
}

// Random rows in the layout the row kernel reads, every target against the
// plain twin, with markers after the output.
TEST_F(DownsampleTest, Stride2RowKernelMatchesScalarOnEveryTarget) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> weights(144);
  for (float& w : weights) w = dist(rng);
  struct Shape {
    size_t taps, offset;
  };
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (const Shape& shape : {Shape{12, 5}, Shape{10, 4}}) {
      // 1..40, and counts past four vectors of 16 lanes (the kernel's
      // unrolled loop) with and without a partial vector after it.
      std::vector<size_t> counts;
      for (size_t count = 1; count <= 40; ++count) counts.push_back(count);
      for (size_t count : {63, 64, 65, 100, 131}) counts.push_back(count);
      for (size_t count : counts) {
        const size_t width = count + 2 * kStride2Lead + Stride2Slack();
        std::vector<std::vector<float>> halves(2 * shape.taps, std::vector<float>(width));
        const float* even[12];
        const float* odd[12];
        for (size_t a = 0; a < shape.taps; ++a) {
          for (auto* half : {&halves[2 * a], &halves[2 * a + 1]}) {
            for (float& v : *half) v = dist(rng);
          }
          even[a] = halves[2 * a].data();
          odd[a] = halves[2 * a + 1].data();
        }
        std::vector<float> vector_out(count + 4, 7.0f), scalar_out(count + 4, 7.0f);
        Stride2CorrelateRow(even, odd, shape.taps, shape.offset, weights.data(), count,
                            vector_out.data());
        Stride2CorrelateRowScalar(even, odd, shape.taps, shape.offset, weights.data(), count,
                                  scalar_out.data());
        for (size_t x = 0; x < count + 4; ++x) {
          // Targets without fused multiply-adds round each of up to 144
          // products of magnitude below 1.
          ASSERT_NEAR(scalar_out[x], vector_out[x], 1e-5) << count << " " << x;
        }
        for (size_t x = count; x < count + 4; ++x) ASSERT_EQ(7.0f, vector_out[x]);
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// The upsampling with clamped indices and its clamp to the 25 samples'
// range, written out from the table.
double UpsampledSample(const ImagePlane& small, size_t x, size_t y) {
  const ptrdiff_t sx = small.xsize(), sy = small.ysize();
  double sum = 0;
  double lo = INFINITY, hi = -INFINITY;
  for (ptrdiff_t r = 0; r < 5; ++r) {
    for (ptrdiff_t c = 0; c < 5; ++c) {
      const ptrdiff_t i = std::min(std::max<ptrdiff_t>(y / 2 + r - 2, 0), sy - 1);
      const ptrdiff_t k = std::min(std::max<ptrdiff_t>(x / 2 + c - 2, 0), sx - 1);
      const double v = small.Row<float>(i)[k];
      sum += PhaseWeight(y % 2, x % 2, r, c) * v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  return std::min(std::max(sum, lo), hi);
}

TEST_F(DownsampleTest, UpsamplingFollowsTheTableWithClampedIndices) {
  for (size_t xsize : {1, 2, 5, 13}) {
    for (size_t ysize : {1, 3, 8}) {
      SCOPED_TRACE(::testing::Message() << xsize << "x" << ysize);
      const ImagePlane small = RandomPlane(Small(xsize), Small(ysize), 21);
      ImagePlane big = Plane(xsize, ysize);
      ASSERT_TRUE(Upsample2xClamped(small, &big).ok());
      for (size_t y = 0; y < ysize; ++y) {
        for (size_t x = 0; x < xsize; ++x) {
          ASSERT_NEAR(UpsampledSample(small, x, y), big.Row<float>(y)[x], 2e-6) << x << " " << y;
        }
      }
    }
  }
  ImagePlane big = Plane(6, 6);
  EXPECT_FALSE(Upsample2xClamped(RandomPlane(4, 3, 1), &big).ok());
}

// <U x, y> = <x, A y> for the upsampling U without clamps, small samples
// outside the plane taken as 0, and A = AntiUpsample2x.
TEST_F(DownsampleTest, AntiUpsampleIsTheTransposeOfTheUpsampling) {
  uint32_t seed = 30;
  for (size_t xsize : {1, 2, 7, 16}) {
    for (size_t ysize : {1, 5, 10}) {
      SCOPED_TRACE(::testing::Message() << xsize << "x" << ysize);
      const size_t sx = Small(xsize), sy = Small(ysize);
      const ImagePlane small = RandomPlane(sx, sy, ++seed);
      const ImagePlane big = RandomPlane(xsize, ysize, ++seed);
      double upsampled_dot = 0, magnitude = 0;
      for (size_t y = 0; y < ysize; ++y) {
        for (size_t x = 0; x < xsize; ++x) {
          double sum = 0;
          for (size_t r = 0; r < 5; ++r) {
            for (size_t c = 0; c < 5; ++c) {
              const ptrdiff_t i = static_cast<ptrdiff_t>(y / 2 + r) - 2;
              const ptrdiff_t k = static_cast<ptrdiff_t>(x / 2 + c) - 2;
              if (i < 0 || k < 0 || i >= static_cast<ptrdiff_t>(sy) ||
                  k >= static_cast<ptrdiff_t>(sx)) {
                continue;
              }
              sum += PhaseWeight(y % 2, x % 2, r, c) * small.Row<float>(i)[k];
            }
          }
          upsampled_dot += sum * big.Row<float>(y)[x];
          magnitude += fabs(sum * big.Row<float>(y)[x]);
        }
      }
      ImagePlane anti = Plane(sx, sy);
      ASSERT_TRUE(AntiUpsample2x(big, &anti).ok());
      ASSERT_EQ(sx, anti.xsize());
      ASSERT_EQ(sy, anti.ysize());
      double anti_dot = 0;
      for (size_t i = 0; i < sy; ++i) {
        for (size_t k = 0; k < sx; ++k) {
          anti_dot += double{small.Row<float>(i)[k]} * anti.Row<float>(i)[k];
        }
      }
      EXPECT_NEAR(upsampled_dot, anti_dot, 1e-5 * (1 + magnitude));
    }
  }
}

// The kernels sum to 1 and the clamps contain a constant, so a flat plane
// stays flat through both downsamplers, at odd sizes and at 1×1.
TEST_F(DownsampleTest, FlatImagesStayFlat) {
  struct Size {
    size_t x, y;
  };
  for (const Size size : {Size{1, 1}, Size{1, 9}, Size{13, 1}, Size{7, 5}, Size{16, 16}}) {
    for (bool iterative : {false, true}) {
      SCOPED_TRACE(::testing::Message() << size.x << "x" << size.y << " " << iterative);
      ThreePlaneImage image;
      for (size_t c = 0; c < 3; ++c) {
        image.Plane(c) = PlaneOf(size.x, size.y, [&](size_t, size_t) { return 0.25f * c + 0.1f; });
      }
      ASSERT_TRUE((iterative ? IterativeDownsample2x(&image) : SharperDownsample2x(&image)).ok());
      for (size_t c = 0; c < 3; ++c) {
        const ImagePlane& plane = image.Plane(c);
        ASSERT_EQ(Small(size.x), plane.xsize());
        ASSERT_EQ(Small(size.y), plane.ysize());
        // Room for the padding to a multiple of 8.
        ASSERT_GE(plane.allocated_xsize(), plane.xsize() + 8);
        ASSERT_GE(plane.allocated_ysize(), plane.ysize() + 8);
        for (size_t y = 0; y < plane.ysize(); ++y) {
          for (size_t x = 0; x < plane.xsize(); ++x) {
            ASSERT_NEAR(0.25f * c + 0.1f, plane.Row<float>(y)[x], 1e-6) << x << " " << y;
          }
        }
      }
    }
  }
  // A single pixel: every tap clamps to it.
  ThreePlaneImage one;
  for (size_t c = 0; c < 3; ++c) one.Plane(c) = PlaneOf(1, 1, [&](size_t, size_t) { return 0.7f; });
  ASSERT_TRUE(IterativeDownsample2x(&one).ok());
  EXPECT_NEAR(0.7f, one.Plane(1).Row<float>(0)[0], 1e-6);
}

// A linear ramp: the symmetric kernels centred on each 2×2 block give the
// block's mean away from the edges, where clamped indices bend the ramp.
TEST_F(DownsampleTest, GradientsKeepTheirBlockMeans) {
  const size_t xsize = 40, ysize = 36;
  for (bool iterative : {false, true}) {
    SCOPED_TRACE(iterative);
    ThreePlaneImage image;
    for (size_t c = 0; c < 3; ++c) {
      image.Plane(c) =
          PlaneOf(xsize, ysize, [](size_t x, size_t y) { return 0.01f * x + 0.02f * y; });
    }
    ASSERT_TRUE((iterative ? IterativeDownsample2x(&image) : SharperDownsample2x(&image)).ok());
    for (size_t y = 6; y + 6 < ysize / 2; ++y) {
      for (size_t x = 6; x + 6 < xsize / 2; ++x) {
        const float mean = 0.01f * (2 * x + 0.5f) + 0.02f * (2 * y + 0.5f);
        ASSERT_NEAR(mean, image.Plane(0).Row<float>(y)[x], 1e-4) << x << " " << y;
      }
    }
  }
}

// At a sharp edge the local contrast along the edge is 0, so the sharper
// kernel's overshoot is clamped to the range of the samples below each
// output sample: no ringing outside [0, 1].
TEST_F(DownsampleTest, SharpEdgesDoNotRing) {
  for (bool iterative : {false, true}) {
    ThreePlaneImage image;
    for (size_t c = 0; c < 3; ++c) {
      image.Plane(c) = PlaneOf(31, 20, [](size_t x, size_t) { return x < 13 ? 0.0f : 1.0f; });
    }
    ASSERT_TRUE((iterative ? IterativeDownsample2x(&image) : SharperDownsample2x(&image)).ok());
    for (size_t y = 0; y < image.ysize(); ++y) {
      for (size_t x = 0; x < image.xsize(); ++x) {
        const float v = image.Plane(0).Row<float>(y)[x];
        ASSERT_GE(v, -1e-6f) << iterative << " " << x << " " << y;
        ASSERT_LE(v, 1.0f + 1e-6f) << iterative << " " << x << " " << y;
      }
    }
  }
}

TEST_F(DownsampleTest, LocalContrastIsTheSecondSmallestDifference) {
  // 1 2 4
  // 8 5 0
  // 3 9 6
  const float values[3][3] = {{1, 2, 4}, {8, 5, 0}, {3, 9, 6}};
  const ImagePlane in = PlaneOf(3, 3, [&](size_t x, size_t y) { return values[y][x]; });
  ImagePlane out = Plane(3, 3);
  ASSERT_TRUE(LocalContrastPlane(in, &out).ok());
  // Centre 5: differences 3 (left 8), 5 (right 0), 3 (up 2), 4 (down 9) →
  // sorted 3, 3, 4, 5. Corner 1: left and up are itself (0, 0), right 1,
  // down 7 → 0. Edge 2 (top): up is itself (0), left 1, right 2, down 3 → 1.
  // Corner 6: right and down itself, left 3, up 6 → 0.
  EXPECT_EQ(3.0f, out.Row<float>(1)[1]);
  EXPECT_EQ(0.0f, out.Row<float>(0)[0]);
  EXPECT_EQ(1.0f, out.Row<float>(0)[1]);
  EXPECT_EQ(0.0f, out.Row<float>(2)[2]);
}

TEST_F(DownsampleTest, ReduceRingingClampsToTheNeighbourhoodRange) {
  const ImagePlane initial = PlaneOf(3, 2, [](size_t x, size_t y) { return float(x + 3 * y); });
  const ImagePlane contrast = PlaneOf(3, 2, [](size_t x, size_t) { return x == 0 ? 0.5f : 0.0f; });
  ImagePlane plane = PlaneOf(3, 2, [](size_t x, size_t) { return x == 2 ? -10.0f : 10.0f; });
  ASSERT_TRUE(ReduceRinging(initial, contrast, &plane).ok());
  // (0, 0): neighbourhood 0, 1, 3, 4 → at most 4 + 2 · 0.5 = 5.
  EXPECT_EQ(5.0f, plane.Row<float>(0)[0]);
  // (1, 1): neighbourhood 0..5 → at most 5.
  EXPECT_EQ(5.0f, plane.Row<float>(1)[1]);
  // (2, 0): neighbourhood 1, 2, 4, 5 → at least 1.
  EXPECT_EQ(1.0f, plane.Row<float>(0)[2]);
}

TEST_F(DownsampleTest, ElementwiseOperationsRefuseOtherSizes) {
  const ImagePlane p = PlaneOf(3, 2, [](size_t x, size_t y) { return float(x + y + 1); });
  const ImagePlane q = PlaneOf(3, 2, [](size_t, size_t) { return 2.0f; });
  ImagePlane out = Plane(3, 2);
  ASSERT_TRUE(LinearCombination(2.0f, p, -1.0f, q, &out).ok());
  EXPECT_EQ(2.0f * 3 - 2, out.Row<float>(1)[1]);
  ASSERT_TRUE(MultiplyPlanes(p, q, &out).ok());
  EXPECT_EQ(8.0f, out.Row<float>(1)[2]);
  ASSERT_TRUE(DividePlanes(p, q, &out).ok());
  EXPECT_EQ(0.5f, out.Row<float>(0)[0]);
  const ImagePlane other = Plane(2, 3);
  EXPECT_FALSE(LinearCombination(1.0f, p, 1.0f, other, &out).ok());
  EXPECT_FALSE(MultiplyPlanes(other, p, &out).ok());
  EXPECT_FALSE(DividePlanes(p, other, &out).ok());
  EXPECT_FALSE(ReduceRinging(p, other, &out).ok());
}

// NaN and infinite samples pass through as IEEE arithmetic has them.
TEST_F(DownsampleTest, NonFiniteSamplesAreHandled) {
  const float specials[] = {NAN, INFINITY, -INFINITY, 1.0f};
  for (bool iterative : {false, true}) {
    ThreePlaneImage image;
    for (size_t c = 0; c < 3; ++c) {
      image.Plane(c) = PlaneOf(9, 7, [&](size_t x, size_t y) { return specials[(x + y + c) % 4]; });
    }
    EXPECT_TRUE((iterative ? IterativeDownsample2x(&image) : SharperDownsample2x(&image)).ok());
  }
}

struct FrameCase {
  const char* name;
  uint32_t factor;
  bool modular;
  int32_t speed_tier;
  bool already_downsampled;
  bool from_jpeg;
  // 0 unchanged, 1 box average, 2 sharper, 3 iterative.
  int expected;
};

TEST_F(DownsampleTest, FrameInputPicksTheDownsampler) {
  const FrameCase cases[] = {
      {"factor 1", 1, false, 3, false, false, 0},
      {"from a JPEG file", 2, false, 3, false, true, 0},
      {"already downsampled", 2, false, 3, true, false, 0},
      {"VarDCT by 2, fast", 2, false, 4, false, false, 2},
      {"VarDCT by 2, slow", 2, false, 3, false, false, 3},
      {"modular by 2", 2, true, 3, false, false, 1},
      {"VarDCT by 4", 4, false, 3, false, false, 1},
      {"modular by 8", 8, true, 7, false, false, 1},
  };
  const size_t xsize = 21, ysize = 11;
  for (const FrameCase& test : cases) {
    SCOPED_TRACE(test.name);
    FrameHeader header;
    header.upsampling = test.factor;
    header.encoding = test.modular ? FrameEncoding::kModular : FrameEncoding::kVarDct;
    DownsampleSettings settings;
    settings.speed_tier = test.speed_tier;
    settings.already_downsampled = test.already_downsampled;
    ThreePlaneImage image = ImageOf(xsize, ysize, 40);
    ThreePlaneImage expected = ImageOf(xsize, ysize, 40);
    switch (test.expected) {
      case 1:
        expected = DownsampleThreePlaneImage(expected, test.factor).value();
        break;
      case 2:
        ASSERT_TRUE(SharperDownsample2x(&expected).ok());
        break;
      case 3:
        ASSERT_TRUE(IterativeDownsample2x(&expected).ok());
        break;
      default:
        break;
    }
    const size_t visible_x = expected.xsize(), visible_y = expected.ysize();
    ASSERT_TRUE(DownsampleFrameInput(header, settings, test.from_jpeg, &image).ok());
    const bool padded = test.expected != 0 && !test.modular;
    const size_t want_x = padded ? (visible_x + 7) / 8 * 8 : visible_x;
    const size_t want_y = padded ? (visible_y + 7) / 8 * 8 : visible_y;
    ASSERT_EQ(want_x, image.xsize());
    ASSERT_EQ(want_y, image.ysize());
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < want_y; ++y) {
        for (size_t x = 0; x < want_x; ++x) {
          // Padding repeats the last column and row.
          const float v =
              expected.Row<float>(c, std::min(y, visible_y - 1))[std::min(x, visible_x - 1)];
          ASSERT_EQ(v, image.Row<float>(c, y)[x]) << c << " " << x << " " << y;
        }
      }
    }
  }
  FrameHeader header;
  header.upsampling = 3;
  ThreePlaneImage image = ImageOf(4, 4, 1);
  EXPECT_FALSE(DownsampleFrameInput(header, DownsampleSettings(), false, &image).ok());
}

}  // namespace
}  // namespace vog
