// SPDX-License-Identifier: BSD-3-Clause
// Tests of the integer output kernel: samples worked out by hand, and every
// SIMD target against the plain loop.
#include "render/integer_pixel_conversion.h"

#include <stdint.h>

#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <hwy/targets.h>

namespace vog {
namespace {

TEST(ClampInterleaveSamplesTest, ClampsInterleavesAndOrdersBytes) {
  const int32_t kMin = std::numeric_limits<int32_t>::min();
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  const int32_t red[3] = {-1, 0, 1000};
  const int32_t green[3] = {255, 256, kMin};
  const int32_t grey[3] = {1023, 1024, kMax};
  struct Case {
    const char* what;
    const int32_t* rows[4];
    size_t channels;
    int32_t max_value;
    size_t bytes;
    bool swap;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      // Below 0 and above 255 (up to the int32 limits) become 0 and 255.
      {"RGB bytes", {red, green, grey}, 3, 255, 1, false,
       {0, 255, 255, 0, 255, 255, 255, 0, 255}},
      // A null row is an opaque alpha: max_value in each pixel.
      {"grey and opaque alpha", {grey, nullptr}, 2, 255, 1, false, {255, 255, 255, 255, 255, 255}},
      // 10-bit levels in 16 bits, least significant byte first...
      {"grey 10 bits", {grey}, 1, 1023, 2, false, {0xFF, 0x03, 0xFF, 0x03, 0xFF, 0x03}},
      // ...or swapped; alpha 1023 from the null row.
      {"grey and alpha 10 bits swapped", {red, nullptr}, 2, 1023, 2, true,
       {0, 0, 0x03, 0xFF, 0, 0, 0x03, 0xFF, 0x03, 0xE8, 0x03, 0xFF}},
      // One-bit levels: everything above 0 is 1.
      {"one bit", {red, green, grey, red}, 4, 1, 1, false, {0, 1, 1, 0, 0, 1, 1, 0, 1, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out(c.expected.size() + 4, 0x88), scalar(out);
    ClampInterleaveSamples(c.rows, c.channels, 3, c.max_value, c.bytes, c.swap, out.data());
    ClampInterleaveSamplesScalar(c.rows, c.channels, 3, c.max_value, c.bytes, c.swap,
                                 scalar.data());
    std::vector<uint8_t> expected = c.expected;
    expected.insert(expected.end(), 4, 0x88);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(scalar, expected);
  }
}

// Sizes around the vector widths (4 to 16 lanes) and a group row, from
// every column offset mod 4, with values inside and far outside the range;
// bytes past the pixels must stay untouched.
TEST(ClampInterleaveSamplesTest, EveryTargetMatchesScalar) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> near(-300, 66000);
  std::vector<int32_t> planes[4];
  for (std::vector<int32_t>& plane : planes) {
    plane.resize(300);
    for (int32_t& v : plane) v = near(rng);
  }
  for (size_t i = 0; i < 40; ++i) {
    planes[i % 4][3 + 7 * i] = i % 2 == 0 ? std::numeric_limits<int32_t>::min()
                                          : std::numeric_limits<int32_t>::max();
  }
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (size_t bytes : {1, 2}) {
      for (int32_t max_value : {1, 255, 1023, 65535}) {
        if (bytes == 1 && max_value > 255) continue;
        for (size_t channels = 1; channels <= 4; ++channels) {
          for (bool opaque : {false, true}) {
            for (bool swap : {false, true}) {
              for (size_t count : {1, 3, 4, 7, 8, 15, 16, 17, 33, 256, 295}) {
                const size_t offset = count % 4;
                const int32_t* rows[4];
                for (size_t c = 0; c < channels; ++c) rows[c] = planes[c].data() + offset;
                // The last channel of two or four is the alpha.
                if (opaque && channels % 2 == 0) rows[channels - 1] = nullptr;
                // Outputs need no alignment: an odd address too.
                for (size_t skew : {0, 1}) {
                  const size_t size = count * channels * bytes;
                  std::vector<uint8_t> out(size + 32, 0x88), scalar(size + 32, 0x88);
                  ClampInterleaveSamples(rows, channels, count, max_value, bytes, swap,
                                         out.data() + skew);
                  ClampInterleaveSamplesScalar(rows, channels, count, max_value, bytes, swap,
                                               scalar.data() + skew);
                  ASSERT_EQ(out, scalar)
                      << bytes << " bytes, max " << max_value << ", " << channels
                      << " channels, " << count << " pixels" << (opaque ? ", opaque" : "")
                      << (swap ? ", swap" : "") << ", skew " << skew;
                }
              }
            }
          }
        }
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
}  // namespace vog
