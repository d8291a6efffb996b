// SPDX-License-Identifier: BSD-3-Clause
// RGB rows to YCoCg planes on every SIMD target against the scalar twin.
#include "fast_lossless/fast_lossless_ycocg.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <random>
#include <vector>

namespace vog {
namespace {

// Planes pre-filled with a marker, so that writes past xs show.
struct Planes {
  explicit Planes(size_t xs) {
    for (std::vector<int32_t>& p : storage) p.assign(xs + 1, 0x0BADF00D);
    for (size_t c = 0; c < 3; ++c) pointers[c] = storage[c].data();
  }
  std::vector<int32_t> storage[3];
  int32_t* pointers[3];
};

TEST(FastLosslessYCoCgTest, EveryTargetMatchesScalar) {
  std::mt19937 rng(4);
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (size_t xs : {1, 3, 4, 7, 8, 15, 16, 17, 31, 64, 255, 256}) {
      for (uint32_t max : {255u, 31u}) {
        std::vector<uint8_t> rgb(3 * xs);
        for (uint8_t& v : rgb) v = static_cast<uint8_t>(rng() % (max + 1));
        Planes expected(xs), actual(xs);
        const uint32_t seen_expected = FastLosslessYCoCgRowScalar(rgb.data(), xs, expected.pointers);
        const uint32_t seen = FastLosslessYCoCgRow(rgb.data(), xs, actual.pointers);
        EXPECT_EQ(seen_expected, seen) << xs;
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(expected.storage[c], actual.storage[c]) << xs;
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// Hand-worked pixels: (R, G, B) = (200, 100, 50) gives Co = 150,
// t = 50 + 75 = 125, Cg = -25, Y = 125 + (-25 >> 1) = 112; grey (7, 7, 7)
// gives Y = 7 and no chroma; (0, 255, 0) gives Co = 0, t = 0, Cg = 255,
// Y = 127.
TEST(FastLosslessYCoCgTest, ReversibleColourTransformOfKnownPixels) {
  const uint8_t kPixels[3][3] = {{200, 100, 50}, {7, 7, 7}, {0, 255, 0}};
  const int32_t kExpected[3][3] = {{112, 150, -25}, {7, 0, 0}, {127, 0, 255}};
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (size_t k = 0; k < 3; ++k) {
      // A row of 32 copies, so that the vector loop takes the pixel.
      std::vector<uint8_t> rgb;
      for (size_t x = 0; x < 32; ++x) rgb.insert(rgb.end(), kPixels[k], kPixels[k] + 3);
      Planes planes(32);
      FastLosslessYCoCgRow(rgb.data(), 32, planes.pointers);
      for (size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(std::vector<int32_t>(32, kExpected[k][c]),
                  std::vector<int32_t>(planes.storage[c].begin(), planes.storage[c].end() - 1))
            << "pixel " << k << " plane " << c;
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
}  // namespace vog
