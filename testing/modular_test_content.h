// SPDX-License-Identifier: BSD-3-Clause
// Synthetic content for modular encoder tests: photo-like gradients with
// noise, screen-like flat areas with repeated shapes, a few colours, and
// plain noise, as integer channels of a chosen bit depth.
#ifndef TESTING_MODULAR_TEST_CONTENT_H_
#define TESTING_MODULAR_TEST_CONTENT_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "decode/modular_image.h"
#include "testing/modular_test_image.h"

namespace vog {
namespace testing {

// Fills a new integer image with one of four kinds of synthetic picture. MakeTestContent allocates
// equal-sized channels, then one branch of its switch computes the samples and stores them through
// the put lambda, which clamps each to the sample range. A single generator, seeded by the caller,
// feeds all random choices, so the order of loops and draws is part of the result: reordering them
// changes the picture that a seed gives.
enum class TestContent { kPhoto, kScreenshot, kFewColours, kNoise };

// `channels` channels of w × h samples in [0, 2^bits - 1].
inline ModularImage MakeTestContent(TestContent content, size_t w, size_t h, size_t channels,
                                    uint32_t bits, uint32_t seed) {
  std::vector<std::pair<size_t, size_t>> sizes(channels, {w, h});
  ModularImage image = MakeModularImage(sizes, static_cast<int32_t>(bits));
  std::mt19937 rng(seed);
  // Computed in 64 bits because 1 << 31 does not fit in int32_t; 8 bits give 255.
  const int64_t max = (int64_t{1} << bits) - 1;
  auto put = [&](size_t c, size_t x, size_t y, int64_t v) {
    image.channels[c].Row(y)[x] = static_cast<int32_t>(std::min(max, std::max<int64_t>(0, v)));
  };
  switch (content) {
    case TestContent::kPhoto: {
      std::normal_distribution<double> noise(0.0, 0.003);
      for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
          const double base = 0.5 + 0.3 * std::sin(0.07 * x + 0.03 * y) * std::cos(0.05 * y);
          for (size_t c = 0; c < channels; ++c) {
            // Each channel is a scaled and shifted copy of base, so channels stay correlated. The
            // clamp in put is needed: with base near 0.8, channel 3 nears 0.8 * 1.1 + 0.15 = 1.03
            // of full range, and the normal noise has no bound.
            const double v = base * (0.8 + 0.1 * c) + 0.05 * c + noise(rng);
            put(c, x, y, static_cast<int64_t>(v * max + 0.5));
          }
        }
      }
      break;
    }
    case TestContent::kScreenshot: {
      for (size_t c = 0; c < channels; ++c) {
        for (size_t y = 0; y < h; ++y) {
          for (size_t x = 0; x < w; ++x) put(c, x, y, max * 15 / 16);
        }
      }
      // Boxes and a repeated 5 × 7 glyph.
      for (int box = 0; box < 6; ++box) {
        // The modulo needs w and h above zero. A box may start near the far edge, so the loops
        // below clip it to the image.
        const size_t x0 = rng() % w, y0 = rng() % h, bw = 1 + rng() % (w / 3 + 1),
                     bh = 1 + rng() % (h / 3 + 1);
        std::vector<int64_t> colour(channels);
        for (int64_t& v : colour) v = static_cast<int64_t>(rng() % (max + 1));
        for (size_t y = y0; y < std::min(h, y0 + bh); ++y) {
          for (size_t x = x0; x < std::min(w, x0 + bw); ++x) {
            for (size_t c = 0; c < channels; ++c) put(c, x, y, colour[c]);
          }
        }
      }
      static const char kGlyph[7][6] = {"01110", "10001", "10011", "10101",
                                        "11001", "10001", "01110"};
      // Drawn after the boxes so glyphs stay on top. Steps of 8 and 11 leave gaps of 3 columns and
      // 4 rows; images under 8 columns or 10 rows get no glyph.
      for (size_t gy = 2; gy + 7 < h; gy += 11) {
        for (size_t gx = 2; gx + 5 < w; gx += 8) {
          for (size_t y = 0; y < 7; ++y) {
            for (size_t x = 0; x < 5; ++x) {
              if (kGlyph[y][x] != '1') continue;
              for (size_t c = 0; c < channels; ++c) put(c, gx + x, gy + y, max / 8);
            }
          }
        }
      }
      break;
    }
    case TestContent::kFewColours: {
      std::vector<std::vector<int64_t>> palette(12, std::vector<int64_t>(channels));
      for (auto& colour : palette) {
        for (int64_t& v : colour) v = static_cast<int64_t>(rng() % (max + 1));
      }
      for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
          // Cells of 7 × 5 samples pick a base entry and (x * y) % 3 varies it inside the cell.
          // For x = 15, y = 11: 2 * 5 + 2 * 3 + 0 = 16, and 16 % 12 is entry 4.
          const auto& colour = palette[((x / 7) * 5 + (y / 5) * 3 + (x * y) % 3) % palette.size()];
          for (size_t c = 0; c < channels; ++c) put(c, x, y, colour[c]);
        }
      }
      break;
    }
    case TestContent::kNoise: {
      std::uniform_int_distribution<int64_t> dist(0, max);
      for (size_t c = 0; c < channels; ++c) {
        for (size_t y = 0; y < h; ++y) {
          for (size_t x = 0; x < w; ++x) put(c, x, y, dist(rng));
        }
      }
      break;
    }
  }
  return image;
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_MODULAR_TEST_CONTENT_H_
