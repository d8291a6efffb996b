// SPDX-License-Identifier: BSD-3-Clause
// Inverse colour transforms: hand examples, every type against a test-side
// forward transform, and every SIMD target against the scalar rows.
#include "decode/inverse_rct.h"

#include <gtest/gtest.h>
#include <hwy/highway.h>
#include <hwy/targets.h>

#include <random>
#include <vector>

#include "decode/modular_transform.h"
#include "testing/modular_test_image.h"

namespace vog {
namespace {

ModularImage MakeImage(size_t w, size_t h, size_t channels) {
  auto image = ModularImage::Construct(testing::Heap(), w, h, 8, channels);
  EXPECT_TRUE(image.ok());
  return std::move(image).value();
}

// The encoder's direction, written from the lifting steps: reads the
// permuted channels and writes the decorrelated ones to begin_c .. + 2.
void ForwardRct(ModularImage* image, size_t begin_c, uint32_t type) {
  size_t p[3];
  RctPermutation(type / 7, p);
  const uint32_t k = type % 7;
  std::vector<ModularChannel>& ch = image->channels;
  for (size_t y = 0; y < ch[begin_c].h; ++y) {
    for (size_t x = 0; x < ch[begin_c].w; ++x) {
      const int64_t a = ch[begin_c + p[0]].Row(y)[x];
      const int64_t b = ch[begin_c + p[1]].Row(y)[x];
      const int64_t c = ch[begin_c + p[2]].Row(y)[x];
      int64_t o0, o1, o2;
      if (k == 6) {
        o1 = a - c;
        const int64_t t = c + ((a - c) >> 1);
        o2 = b - t;
        o0 = t + ((b - t) >> 1);
      } else {
        o0 = a;
        o1 = (k >> 1) == 2 ? b - ((a + c) >> 1) : (k >> 1) == 1 ? b - a : b;
        o2 = (k & 1) ? c - a : c;
      }
      ch[begin_c].Row(y)[x] = static_cast<int32_t>(o0);
      ch[begin_c + 1].Row(y)[x] = static_cast<int32_t>(o1);
      ch[begin_c + 2].Row(y)[x] = static_cast<int32_t>(o2);
    }
  }
}

TEST(InverseRctTest, YCoCgHandExample) {
  ModularImage image = MakeImage(1, 1, 3);
  image.channels[0].Row(0)[0] = 10;  // Y
  image.channels[1].Row(0)[0] = 3;   // Co
  image.channels[2].Row(0)[0] = -2;  // Cg
  ASSERT_TRUE(InverseRct(&image, 0, 6, nullptr).ok());
  // u = 10 - (-2 >> 1) = 11; B = 11 - (3 >> 1) = 10; G = -2 + 11 = 9; R = 13.
  EXPECT_EQ(image.channels[0].Row(0)[0], 13);
  EXPECT_EQ(image.channels[1].Row(0)[0], 9);
  EXPECT_EQ(image.channels[2].Row(0)[0], 10);
}

TEST(InverseRctTest, PermutationsPlaceOutputs) {
  // Old channel i lands in channel p_i; the table of placements is
  // checked by the two hand cases below.
  for (uint32_t permutation = 0; permutation < 6; ++permutation) {
    ModularImage image = MakeImage(3, 2, 3);
    for (size_t c = 0; c < 3; ++c) image.channels[c].Row(1)[2] = static_cast<int32_t>(c + 1);
    ASSERT_TRUE(InverseRct(&image, 0, permutation * 7, nullptr).ok());
    size_t p[3];
    RctPermutation(permutation, p);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(image.channels[p[i]].Row(1)[2], int32_t(i + 1));
  }
  // Permutation 1 rotates: the first decoded channel becomes the second.
  ModularImage rotated = MakeImage(1, 1, 3);
  for (size_t c = 0; c < 3; ++c) rotated.channels[c].Row(0)[0] = static_cast<int32_t>(c + 1);
  ASSERT_TRUE(InverseRct(&rotated, 0, 7, nullptr).ok());
  EXPECT_EQ(rotated.channels[0].Row(0)[0], 3);
  EXPECT_EQ(rotated.channels[1].Row(0)[0], 1);
  EXPECT_EQ(rotated.channels[2].Row(0)[0], 2);
  // Type 41: YCoCg with R, G, B landing in channels 2, 1, 0.
  ModularImage reversed = MakeImage(1, 1, 3);
  reversed.channels[0].Row(0)[0] = 10;
  reversed.channels[1].Row(0)[0] = 3;
  reversed.channels[2].Row(0)[0] = -2;
  ASSERT_TRUE(InverseRct(&reversed, 0, 41, nullptr).ok());
  EXPECT_EQ(reversed.channels[2].Row(0)[0], 13);
  EXPECT_EQ(reversed.channels[1].Row(0)[0], 9);
  EXPECT_EQ(reversed.channels[0].Row(0)[0], 10);
}

TEST(InverseRctTest, EveryTypeInvertsTheForwardTransform) {
  std::mt19937 rng(42);
  for (uint32_t type = 0; type < 42; ++type) {
    SCOPED_TRACE(type);
    // One leading channel so that begin_c = 1 is exercised; width 37 leaves
    // a scalar tail on every target.
    ModularImage image = MakeImage(37, 5, 4);
    for (ModularChannel& channel : image.channels) testing::FillRandom(&channel, -70000, 70000, &rng);
    auto original = image.Clone();
    ASSERT_TRUE(original.ok());
    ForwardRct(&image, 1, type);
    ASSERT_TRUE(InverseRct(&image, 1, type, nullptr).ok());
    EXPECT_TRUE(testing::SameSamples(image, original.value()));
  }
}

TEST(InverseRctTest, FailuresComeFirst) {
  ModularImage image = MakeImage(4, 4, 3);
  auto narrow = CreateModularChannel(testing::Heap(), 3, 4, 0, 0);
  ASSERT_TRUE(narrow.ok());
  image.channels[2] = std::move(narrow).value();
  for (uint32_t type : {0u, 6u, 41u}) EXPECT_FALSE(InverseRct(&image, 0, type, nullptr).ok());
  ModularImage equal = MakeImage(4, 4, 3);
  EXPECT_FALSE(InverseRct(&equal, 1, 6, nullptr).ok());   // Channel 3 does not exist.
  EXPECT_FALSE(InverseRct(&equal, 0, 42, nullptr).ok());  // Permutation 6.
}

TEST(InverseRctTest, ExtremeSamplesWrap) {
  // INT32 extremes must wrap, not overflow (UBSan watches this test).
  ModularImage image = MakeImage(9, 1, 3);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t x = 0; x < 9; ++x) image.channels[c].Row(0)[x] = (x + c) % 2 ? INT32_MAX : INT32_MIN;
  }
  for (uint32_t type = 1; type < 42; ++type) {
    ASSERT_TRUE(InverseRct(&image, 0, type, nullptr).ok());
  }
}

TEST(InverseRctTest, EveryTargetMatchesScalar) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> dist(INT32_MIN, INT32_MAX);
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (size_t width : {1, 3, 4, 8, 17, 64, 71}) {
      for (uint32_t variant = 1; variant < 7; ++variant) {
        std::vector<int32_t> in[3], simd[3], scalar[3];
        for (size_t i = 0; i < 3; ++i) {
          in[i].resize(width);
          for (int32_t& v : in[i]) v = dist(rng);
          simd[i].assign(width, 0x77777777);
          scalar[i].assign(width, 0x77777777);
        }
        InverseRctRow(variant, in[0].data(), in[1].data(), in[2].data(), simd[0].data(),
                      simd[1].data(), simd[2].data(), width);
        InverseRctRowScalar(variant, in[0].data(), in[1].data(), in[2].data(), scalar[0].data(),
                            scalar[1].data(), scalar[2].data(), width);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(simd[i], scalar[i]) << width << " " << variant;
        // In place, as the transform runs it: outputs over the inputs.
        std::vector<int32_t> inplace[3] = {in[0], in[1], in[2]};
        InverseRctRow(variant, inplace[0].data(), inplace[1].data(), inplace[2].data(),
                      inplace[2].data(), inplace[0].data(), inplace[1].data(), width);
        EXPECT_EQ(inplace[2], scalar[0]);
        EXPECT_EQ(inplace[0], scalar[1]);
        EXPECT_EQ(inplace[1], scalar[2]);
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
}  // namespace vog
