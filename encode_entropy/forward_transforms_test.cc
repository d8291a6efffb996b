// SPDX-License-Identifier: BSD-3-Clause
// Forward colour transforms and squeeze, inverted by the decoder's undo
// routines on hand-worked and random samples.
#include "encode_entropy/forward_transforms.h"

#include <gtest/gtest.h>

#include <random>

#include "decode/inverse_rct.h"
#include "decode/modular_transform.h"
#include "decode/squeeze.h"
#include "testing/modular_test_image.h"

namespace vog {
namespace {

using testing::CloneImage;
using testing::FillRandom;
using testing::MakeModularImage;
using testing::SameSamples;

TEST(ForwardRctTest, YCoCgOfAWorkedPixel) {
  ModularImage image = MakeModularImage({{1, 1}, {1, 1}, {1, 1}});
  image.channels[0].Row(0)[0] = 10;
  image.channels[1].Row(0)[0] = 20;
  image.channels[2].Row(0)[0] = 30;
  ASSERT_TRUE(ApplyForwardRct(&image, 0, 6, nullptr).ok());
  // Co = 10 - 30; t = 30 + (-20 >> 1) = 20; Cg = 20 - 20; Y = 20 + 0.
  EXPECT_EQ(20, image.channels[0].Row(0)[0]);
  EXPECT_EQ(-20, image.channels[1].Row(0)[0]);
  EXPECT_EQ(0, image.channels[2].Row(0)[0]);
  ASSERT_TRUE(InverseRct(&image, 0, 6, nullptr).ok());
  EXPECT_EQ(10, image.channels[0].Row(0)[0]);
  EXPECT_EQ(20, image.channels[1].Row(0)[0]);
  EXPECT_EQ(30, image.channels[2].Row(0)[0]);
}

TEST(ForwardRctTest, TypeZeroIsRefusedAndTypeSevenOnlyPermutes) {
  ModularImage image = MakeModularImage({{3, 2}, {3, 2}, {3, 2}});
  std::mt19937 rng(1);
  for (ModularChannel& channel : image.channels) FillRandom(&channel, -50, 50, &rng);
  const ModularImage original = CloneImage(image);
  EXPECT_FALSE(ApplyForwardRct(&image, 0, 0, nullptr).ok());
  EXPECT_TRUE(SameSamples(image, original));
  ASSERT_TRUE(ApplyForwardRct(&image, 0, 7, nullptr).ok());
  // The inverse of permutation 1 sends channel 0 to 1, 1 to 2 and 2 to 0.
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(original.channels[(c + 1) % 3].Row(1)[2], image.channels[c].Row(1)[2]);
  }
}

// Every type on random samples, including the extremes of the 32-bit range
// where the lifting steps wrap.
TEST(ForwardRctTest, EveryTypeIsUndoneExactly) {
  std::mt19937 rng(2);
  for (uint32_t type = 1; type <= 41; ++type) {
    SCOPED_TRACE(type);
    ModularImage image = MakeModularImage({{17, 5}, {17, 5}, {17, 5}, {17, 5}});
    for (ModularChannel& channel : image.channels) FillRandom(&channel, -70000, 70000, &rng);
    image.channels[1].Row(0)[0] = INT32_MAX;
    image.channels[2].Row(0)[1] = INT32_MIN;
    const ModularImage original = CloneImage(image);
    ASSERT_TRUE(ApplyForwardRct(&image, 1, type, nullptr).ok());
    ASSERT_TRUE(InverseRct(&image, 1, type, nullptr).ok());
    EXPECT_TRUE(SameSamples(image, original));
  }
}

TEST(ForwardRctTest, UnequalChannelsAreRefused) {
  ModularImage image = MakeModularImage({{4, 4}, {4, 4}, {4, 3}});
  EXPECT_FALSE(ApplyForwardRct(&image, 0, 6, nullptr).ok());
  EXPECT_FALSE(ApplyForwardRct(&image, 1, 6, nullptr).ok());  // only two channels left
}

TEST(ForwardSqueezeTest, OddAndSingleSampleRows) {
  ModularImage image = MakeModularImage({{5, 1}});
  const int32_t row[5] = {4, 9, -3, 7, 12};
  std::copy(row, row + 5, image.channels[0].Row(0));
  std::vector<SqueezeStep> steps = {SqueezeStep(true, true, 0, 1)};
  ASSERT_TRUE(ApplyForwardSqueeze(&image, &steps, nullptr).ok());
  ASSERT_EQ(2u, image.channels.size());
  EXPECT_EQ(3u, image.channels[0].w);
  EXPECT_EQ(2u, image.channels[1].w);
  // Averages round toward the first sample: (4 + 9) >> 1, (-3 + 7) >> 1,
  // and the odd last sample stays.
  EXPECT_EQ(6, image.channels[0].Row(0)[0]);
  EXPECT_EQ(2, image.channels[0].Row(0)[1]);
  EXPECT_EQ(12, image.channels[0].Row(0)[2]);
  EXPECT_EQ(1, image.channels[0].hshift);

  ModularImage single = MakeModularImage({{1, 3}});
  std::vector<SqueezeStep> horizontal = {SqueezeStep(true, true, 0, 1)};
  ASSERT_TRUE(ApplyForwardSqueeze(&single, &horizontal, nullptr).ok());
  ASSERT_EQ(2u, single.channels.size());
  EXPECT_EQ(1u, single.channels[0].w);
  EXPECT_EQ(0u, single.channels[1].w);
}

// Default and explicit steps on random images: the forward channel list is
// the one the decoder's meta-application builds, and the inverse restores
// every sample.
TEST(ForwardSqueezeTest, RandomImagesAreRestoredByTheInverse) {
  struct Case {
    std::vector<std::pair<size_t, size_t>> sizes;
    int32_t lo, hi;
  };
  const Case kCases[] = {
      {{{9, 9}}, 0, 255},
      {{{20, 9}}, -1000, 1000},
      {{{33, 17}, {33, 17}, {33, 17}}, 0, 65535},
      {{{64, 3}, {64, 3}, {64, 3}, {64, 3}}, -(1 << 20), 1 << 20},
      {{{1, 40}, {1, 40}}, 0, 3},
      // The widest span the squeeze takes.
      {{{24, 20}, {24, 20}}, -(INT32_MAX / 6), (INT32_MAX - 1) / 3 - INT32_MAX / 6},
  };
  std::mt19937 rng(3);
  for (const Case& c : kCases) {
    ModularImage image = MakeModularImage(c.sizes);
    for (ModularChannel& channel : image.channels) FillRandom(&channel, c.lo, c.hi, &rng);
    const ModularImage original = CloneImage(image);
    ModularTransform squeeze = ModularTransform::Construct(ModularTransformKind::kSqueeze);
    ASSERT_TRUE(ApplyForwardTransform(&squeeze, &image, WeightedPredictorHeader(), nullptr).ok());
    ModularImage meta = CloneImage(original);
    std::vector<SqueezeStep> steps = squeeze.steps;
    ASSERT_TRUE(MetaApplySqueeze(&meta, &steps).ok());
    ASSERT_EQ(meta.channels.size(), image.channels.size());
    for (size_t i = 0; i < meta.channels.size(); ++i) {
      EXPECT_TRUE(meta.channels[i].SameGeometry(image.channels[i])) << i;
    }
    image.transforms.push_back(squeeze);
    ASSERT_TRUE(UndoModularTransforms(&image, WeightedPredictorHeader(), nullptr).ok());
    EXPECT_TRUE(SameSamples(image, original));
  }
}

TEST(ForwardSqueezeTest, StepsTheDecoderRefusesAreRefused) {
  ModularImage image = MakeModularImage({{8, 8}, {8, 8}});
  std::vector<SqueezeStep> out_of_range = {SqueezeStep(true, true, 1, 2)};
  EXPECT_FALSE(ApplyForwardSqueeze(&image, &out_of_range, nullptr).ok());
  ModularImage empty = MakeModularImage({{0, 8}});
  std::vector<SqueezeStep> on_empty = {SqueezeStep(false, true, 0, 1)};
  EXPECT_FALSE(ApplyForwardSqueeze(&empty, &on_empty, nullptr).ok());
}

// Samples of the two values of each case in random order, the largest
// differences and tendencies they can make: up to a span of (2^31 - 2) / 3
// in a channel, wherever it lies, they are squeezed and restored exactly;
// beyond it (as samples of floats far outside an integer depth's range
// are) the residuals could leave 32 bits, and the squeeze is refused with
// the image as it was.
TEST(ForwardSqueezeTest, SamplesTooFarApartAreRefused) {
  constexpr int32_t kSpan = (INT32_MAX - 1) / 3;
  struct Case {
    int32_t a, b;
    bool squeezed;
  };
  const Case kCases[] = {
      {0, kSpan, true},           {-kSpan / 2, kSpan - kSpan / 2, true},
      {INT32_MAX - 999, INT32_MAX, true},
      {0, kSpan + 1, false},      {-(1 << 30), 1 << 30, false},
      {INT32_MIN, INT32_MAX, false},
  };
  std::mt19937 rng(5);
  for (const Case& c : kCases) {
    ModularImage image = MakeModularImage({{13, 11}, {13, 11}, {13, 11}});
    for (ModularChannel& channel : image.channels) {
      for (size_t y = 0; y < channel.h; ++y) {
        for (size_t x = 0; x < channel.w; ++x) channel.Row(y)[x] = rng() % 2 ? c.a : c.b;
      }
    }
    const ModularImage original = CloneImage(image);
    ModularTransform squeeze = ModularTransform::Construct(ModularTransformKind::kSqueeze);
    const bool squeezed =
        ApplyForwardTransform(&squeeze, &image, WeightedPredictorHeader(), nullptr).ok();
    EXPECT_EQ(c.squeezed, squeezed) << c.a << " " << c.b;
    if (squeezed) {
      image.transforms.push_back(squeeze);
      ASSERT_TRUE(UndoModularTransforms(&image, WeightedPredictorHeader(), nullptr).ok());
    }
    EXPECT_TRUE(SameSamples(image, original)) << c.a << " " << c.b;
  }
}

TEST(ForwardTransformTest, UnknownKindFails) {
  ModularImage image = MakeModularImage({{2, 2}});
  ModularTransform transform;
  transform.kind = static_cast<ModularTransformKind>(3);
  EXPECT_FALSE(ApplyForwardTransform(&transform, &image, WeightedPredictorHeader(), nullptr).ok());
}

}  // namespace
}  // namespace vog
