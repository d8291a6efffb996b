// SPDX-License-Identifier: BSD-3-Clause
// Pictures for the patch search, in XYB-like values: text of repeated
// glyphs on a flat background (a screenshot), and a noisy smooth picture
// (a photo) that holds no flat cell at all.
#ifndef TESTING_SCREENSHOT_PICTURES_H_
#define TESTING_SCREENSHOT_PICTURES_H_

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "core/image_plane.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace testing {

inline constexpr float kPaper[3] = {0.0f, 0.8f, 0.8f};
inline constexpr float kInk[3] = {0.0f, 0.2f, 0.3f};

// A glyph as rows of '#' (ink) and '.' (paper).
using Glyph = std::vector<std::string>;

inline ThreePlaneImage FlatPicture(size_t xsize, size_t ysize, const float colour[3]) {
  ThreePlaneImage image = CreateThreePlaneImage(Heap(), xsize, ysize).value();
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < ysize; ++y) {
      float* row = image.Row<float>(c, y);
      for (size_t x = 0; x < xsize; ++x) row[x] = colour[c];
    }
  }
  return image;
}

inline void DrawGlyph(const Glyph& glyph, size_t x0, size_t y0, const float ink[3],
                      ThreePlaneImage* image) {
  for (size_t y = 0; y < glyph.size(); ++y) {
    for (size_t x = 0; x < glyph[y].size(); ++x) {
      if (glyph[y][x] != '#') continue;
      for (size_t c = 0; c < 3; ++c) image->Row<float>(c, y0 + y)[x0 + x] = ink[c];
    }
  }
}

// `count` distinct glyphs 5 or 6 wide and 7 to 9 high, each one connected
// shape: a left stem and a top bar, a right stem hanging from the bar, and
// bars across some rows.
inline std::vector<Glyph> RandomGlyphs(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Glyph> glyphs;
  while (glyphs.size() < count) {
    const size_t w = 5 + rng() % 2, h = 7 + rng() % 3;
    Glyph g(h, std::string(w, '.'));
    const size_t right_stem = rng() % h;
    for (size_t y = 0; y < h; ++y) {
      g[y][0] = '#';
      if (y == 0 || rng() % 3 == 0) g[y] = std::string(w, '#');
      if (y <= right_stem) g[y][w - 1] = '#';
    }
    bool repeated = false;
    for (const Glyph& other : glyphs) repeated |= other == g;
    if (!repeated) glyphs.push_back(g);
  }
  return glyphs;
}

// Lines of text: glyphs from an alphabet of `letters` with a 2-pixel gap, words
// of 2 to 9 glyphs, lines 24 pixels apart inside 16-pixel margins. The
// paper between lines holds flat 4×4 cells, from which the search grows its
// background.
inline ThreePlaneImage ScreenshotPicture(size_t xsize, size_t ysize, uint32_t seed,
                                         size_t letters = 60) {
  ThreePlaneImage image = FlatPicture(xsize, ysize, kPaper);
  const std::vector<Glyph> alphabet = RandomGlyphs(letters, seed);
  std::mt19937 rng(seed + 1);
  for (size_t y = 16; y + 24 + 16 <= ysize; y += 24) {
    size_t x = 16;
    for (;;) {
      const size_t word = 2 + rng() % 8;
      if (x + 8 * word + 16 > xsize) break;
      for (size_t i = 0; i < word; ++i) {
        const Glyph& g = alphabet[rng() % alphabet.size()];
        DrawGlyph(g, x, y, kInk, &image);
        x += g[0].size() + 2;
      }
      x += 6;
    }
  }
  return image;
}

// Smooth shading with grain of deviation 0.01 everywhere.
inline ThreePlaneImage PhotoPicture(size_t xsize, size_t ysize, uint32_t seed) {
  ThreePlaneImage image = CreateThreePlaneImage(Heap(), xsize, ysize).value();
  std::mt19937 rng(seed);
  std::normal_distribution<float> grain(0.0f, 0.01f);
  for (size_t y = 0; y < ysize; ++y) {
    for (size_t x = 0; x < xsize; ++x) {
      const float shade = 0.5f + 0.2f * sinf(x / 300.0f) * cosf(y / 200.0f);
      image.Row<float>(0, y)[x] = 0.01f * sinf(x / 50.0f) + 0.1f * grain(rng);
      image.Row<float>(1, y)[x] = shade + grain(rng);
      image.Row<float>(2, y)[x] = 0.9f * shade + grain(rng);
    }
  }
  return image;
}

}  // namespace testing
}  // namespace vog

#endif  // TESTING_SCREENSHOT_PICTURES_H_
