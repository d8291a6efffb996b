// SPDX-License-Identifier: BSD-3-Clause
// The inverse smoothing: its kernels, every plane filtered with its own
// channel's kernel inside the grown rectangle and untouched outside it, and
// the decoder's smoothing undoing it.
#include "encode_lossy/inverse_gab_filter.h"

#include <gtest/gtest.h>

#include <math.h>

#include <memory>
#include <random>
#include <vector>

#include <vog/thread_parallel_runner.h>

#include "core/frame_header.h"
#include "core/image_ops.h"
#include "render/stage_factories.h"
#include "testing/bundle_bits.h"
#include "testing/stage_pipeline.h"

namespace vog {
namespace {

using testing::Heap;

float KernelSum(const SymmetricWeights5& k) {
  return k.centre[0] + 4 * (k.edge1[0] + k.edge2[0] + k.corner1[0] + k.corner2[0]) +
         8 * k.knight[0];
}

TEST(InverseGabFilterTest, KernelsSumToOneAndWeightZeroIsTheIdentity) {
  for (float weight : {0.0f, 0.25f, 0.9908511f, 1.0f, 2.0f}) {
    SCOPED_TRACE(weight);
    EXPECT_NEAR(KernelSum(InverseGabKernel(weight)), 1.0f, 2e-6f);
  }
  const SymmetricWeights5 identity = InverseGabKernel(0.0f);
  EXPECT_EQ(identity.centre[0], 1.0f);
  for (float v : {identity.edge1[0], identity.edge2[0], identity.corner1[0], identity.corner2[0],
                  identity.knight[0]}) {
    EXPECT_EQ(v, 0.0f);
  }
  // Weight 1: norm = 1 / (1 − 4 × 0.11073836) = 1 / 0.55704656; the
  // nearest neighbours get −0.09495816 × norm.
  const SymmetricWeights5 one = InverseGabKernel(1.0f);
  EXPECT_NEAR(one.centre[0], 1.7951813f, 1e-6f);
  EXPECT_NEAR(one.edge1[0], -0.17046622f, 1e-6f);
  EXPECT_NEAR(one.knight[0], 0.011687055f, 1e-7f);
}

ThreePlaneImage RandomImage(size_t xsize, size_t ysize, uint32_t seed) {
  auto made = CreateThreePlaneImage(Heap(), xsize, ysize);
  EXPECT_TRUE(made.ok());
  ThreePlaneImage image = std::move(made).value();
  std::mt19937 rng(seed);
  for (size_t c = 0; c < 3; ++c) {
    // Each channel on a range of its own, so that a plane holding another
    // channel cannot pass.
    std::uniform_real_distribution<float> dist(static_cast<float>(c), static_cast<float>(c) + 0.5f);
    for (size_t y = 0; y < ysize; ++y) {
      for (size_t x = 0; x < xsize; ++x) image.Row<float>(c, y)[x] = dist(rng);
    }
  }
  return image;
}

TEST(InverseGabFilterTest, EveryPlaneHoldsItsOwnChannelFiltered) {
  const size_t xsize = 61, ysize = 45;
  const float weights[3] = {1.0f, 0.5f, 0.25f};
  struct Case {
    Rect rect;
    Rect area;  // the rectangle grown by 3 and clipped
  };
  const Case cases[] = {
      {{0, 0, xsize, ysize}, {0, 0, xsize, ysize}},  // the whole image
      {{10, 12, 20, 16}, {7, 9, 26, 22}},            // inside, grown on every side
      {{1, 40, 59, 5}, {0, 37, 61, 8}},              // clipped at three edges
  };
  void* pool = VogThreadParallelRunnerCreate(nullptr, 4);
  for (const Case& test : cases) {
    for (bool threads : {false, true}) {
      SCOPED_TRACE(::testing::Message() << test.rect.x0 << "," << test.rect.y0 << " "
                                        << test.rect.xsize << "x" << test.rect.ysize
                                        << (threads ? " on threads" : ""));
      const ThreePlaneImage original = RandomImage(xsize, ysize, 7);
      ThreePlaneImage image = RandomImage(xsize, ysize, 7);
      ParallelRunnerHandle handle;
      if (threads) {
        handle.runner = VogThreadParallelRunner;
        handle.runner_opaque = pool;
      }
      ASSERT_TRUE(ApplyInverseGabFilter(&image, test.rect, weights, handle).ok());
      for (size_t c = 0; c < 3; ++c) {
        auto expected = CreateFloatPlane(Heap(), test.area.xsize, test.area.ysize);
        ASSERT_TRUE(expected.ok());
        ASSERT_TRUE(Convolve5x5SymmetricScalar(original.Plane(c), test.area,
                                               InverseGabKernel(weights[c]), &expected.value(),
                                               Rect{0, 0, test.area.xsize, test.area.ysize})
                        .ok());
        for (size_t y = 0; y < ysize; ++y) {
          for (size_t x = 0; x < xsize; ++x) {
            const bool inside = x >= test.area.x0 && x < test.area.x0 + test.area.xsize &&
                                y >= test.area.y0 && y < test.area.y0 + test.area.ysize;
            const float want =
                inside ? expected.value().Row<float>(y - test.area.y0)[x - test.area.x0]
                       : original.Row<float>(c, y)[x];
            // The kernels may sum in another order than the plain loops.
            ASSERT_NEAR(image.Row<float>(c, y)[x], want, 1e-5f)
                << "channel " << c << " at " << x << "," << y << (inside ? " inside" : "");
          }
        }
      }
    }
  }
  VogThreadParallelRunnerDestroy(pool);
}

TEST(InverseGabFilterTest, RefusesARectangleOutsideTheImage) {
  ThreePlaneImage image = RandomImage(16, 16, 3);
  const ThreePlaneImage original = RandomImage(16, 16, 3);
  const float weights[3] = {1.0f, 1.0f, 1.0f};
  EXPECT_FALSE(ApplyInverseGabFilter(&image, Rect{8, 8, 9, 4}, weights, ParallelRunnerHandle()).ok());
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 16; ++y) {
      for (size_t x = 0; x < 16; ++x) {
        ASSERT_EQ(image.Row<float>(c, y)[x], original.Row<float>(c, y)[x]);
      }
    }
  }
}

// The decoder's smoothing of the sharpened image is much closer to the
// image than its smoothing of the image itself.
TEST(InverseGabFilterTest, DecoderSmoothingUndoesItOnASmoothImage) {
  const size_t xsize = 128, ysize = 96;
  auto made = CreateThreePlaneImage(Heap(), xsize, ysize);
  ASSERT_TRUE(made.ok());
  ThreePlaneImage image = std::move(made).value();
  const double kPi = 3.14159265358979323846;
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < ysize; ++y) {
      for (size_t x = 0; x < xsize; ++x) {
        image.Row<float>(c, y)[x] = static_cast<float>(
            0.5 + 0.2 * sin(2 * kPi * (x / 11.0 + 0.1 * c)) * cos(2 * kPi * y / 13.0));
      }
    }
  }
  auto smooth = [&](const ThreePlaneImage& in) {
    testing::StagePlanes planes(3, std::vector<float>(xsize * ysize));
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 0; y < ysize; ++y) {
        for (size_t x = 0; x < xsize; ++x) planes[c][y * xsize + x] = in.Row<float>(c, y)[x];
      }
    }
    std::vector<std::unique_ptr<RenderStage>> stages;
    StageOrStatus stage = CreateGaborSmoothingStage(RestorationFilter());
    EXPECT_TRUE(stage.ok());
    stages.push_back(std::move(stage).value());
    return testing::RenderStages(Heap(), std::move(stages), 3,
                                 testing::StageTestGrid(xsize, ysize), planes, 1, false);
  };
  auto largest_error = [&](const testing::StageRender& out) {
    float largest = 0;
    // The decoder repeats edge samples where the sharpening mirrors them:
    // the two outermost pixels are left out.
    for (size_t c = 0; c < 3; ++c) {
      for (size_t y = 2; y + 2 < ysize; ++y) {
        for (size_t x = 2; x + 2 < xsize; ++x) {
          largest = std::max(largest,
                             fabsf(out.samples[c][y * xsize + x] - image.Row<float>(c, y)[x]));
        }
      }
    }
    return largest;
  };
  const testing::StageRender plain = smooth(image);
  ASSERT_TRUE(plain.status.ok());

  auto copy = CreateThreePlaneImage(Heap(), xsize, ysize);
  ASSERT_TRUE(copy.ok());
  ThreePlaneImage sharpened = std::move(copy).value();
  ASSERT_TRUE(CopyThreePlaneImage(image, &sharpened).ok());
  const float weights[3] = {1.0f, 1.0f, 1.0f};
  ASSERT_TRUE(
      ApplyInverseGabFilter(&sharpened, Rect{0, 0, xsize, ysize}, weights, ParallelRunnerHandle())
          .ok());
  const testing::StageRender restored = smooth(sharpened);
  ASSERT_TRUE(restored.status.ok());
  EXPECT_LT(largest_error(restored), 0.002f);
  EXPECT_LT(largest_error(restored), largest_error(plain) / 5);
}

}  // namespace
}  // namespace vog
