// SPDX-License-Identifier: BSD-3-Clause
// Pictures for the lossy-tool benchmarks: an 8-bit binary PPM read from a
// file (the scripts decode a photo with djpeg), a synthetic stand-in of sky,
// textured ground and hard-edged objects, and a rough XYB working image of
// either.
#ifndef BENCH_BENCH_PICTURES_H_
#define BENCH_BENCH_PICTURES_H_

#include <ctype.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/image_plane.h"
#include "testing/bundle_bits.h"
#include "testing/read_file.h"

namespace vog {
namespace bench {

struct Rgb {
  size_t xsize = 0, ysize = 0;
  std::vector<uint8_t> samples;  // interleaved R, G, B
};

// A P6 file with maxval 255, or nothing.
inline Rgb ReadPpm(const std::string& path) {
  Rgb rgb;
  const std::vector<uint8_t> bytes = testing::ReadFileBytes(path);
  size_t pos = 0;
  auto token = [&]() -> std::string {
    while (pos < bytes.size() && (isspace(bytes[pos]) || bytes[pos] == '#')) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else {
        ++pos;
      }
    }
    std::string t;
    while (pos < bytes.size() && !isspace(bytes[pos])) t += static_cast<char>(bytes[pos++]);
    return t;
  };
  if (token() != "P6") return rgb;
  const size_t xsize = strtoul(token().c_str(), nullptr, 10);
  const size_t ysize = strtoul(token().c_str(), nullptr, 10);
  if (token() != "255" || xsize == 0 || ysize == 0) return rgb;
  ++pos;
  if (bytes.size() - pos < 3 * xsize * ysize) return rgb;
  rgb.xsize = xsize;
  rgb.ysize = ysize;
  rgb.samples.assign(bytes.begin() + pos, bytes.begin() + pos + 3 * xsize * ysize);
  return rgb;
}

inline Rgb SyntheticPicture(size_t xsize, size_t ysize) {
  Rgb rgb{xsize, ysize, std::vector<uint8_t>(3 * xsize * ysize)};
  std::mt19937 rng(1);
  std::normal_distribution<float> grain(0.0f, 1.0f);
  for (size_t y = 0; y < ysize; ++y) {
    for (size_t x = 0; x < xsize; ++x) {
      // Sky, a horizon, textured ground and a few hard-edged objects.
      float v[3];
      if (y < ysize / 3 + 40 * sinf(x / 150.0f)) {
        const float t = static_cast<float>(y) / ysize;
        v[0] = 90 + 60 * t, v[1] = 140 + 40 * t, v[2] = 220 - 30 * t;
      } else {
        // Texture that fades out towards the bottom, as out of focus.
        const float sharp = 1.0f - static_cast<float>(y) / ysize;
        const float texture =
            25 * sharp * sinf(x / 3.1f) * sinf(y / 2.3f) + 15 * sinf(x / 17.0f + y / 11.0f);
        v[0] = 110 + texture, v[1] = 100 + texture, v[2] = 60 + 0.5f * texture;
      }
      if ((x / 211 + y / 157) % 5 == 0) v[0] = 200, v[1] = 40, v[2] = 40;
      for (size_t c = 0; c < 3; ++c) {
        const float s = std::min(255.0f, std::max(0.0f, v[c] + grain(rng)));
        rgb.samples[3 * (y * xsize + x) + c] = static_cast<uint8_t>(s);
      }
    }
  }
  return rgb;
}

// A rough stand-in for the XYB working image: a cube-root luma as Y, a small
// red-green difference as X and a cube-root blue as B. Enough for the
// statistics that the selection reacts to; not the encoder's conversion.
inline ThreePlaneImage WorkingImage(const Rgb& rgb, size_t xsize, size_t ysize) {
  ThreePlaneImage image = std::move(CreateThreePlaneImage(testing::Heap(), xsize, ysize)).value();
  for (size_t y = 0; y < ysize; ++y) {
    for (size_t x = 0; x < xsize; ++x) {
      const uint8_t* p = &rgb.samples[3 * (y * rgb.xsize + x)];
      float linear[3];
      for (size_t c = 0; c < 3; ++c) linear[c] = powf(p[c] / 255.0f, 2.2f);
      const float luma = 0.3f * linear[0] + 0.6f * linear[1] + 0.1f * linear[2];
      image.Row<float>(0, y)[x] = 0.02f * (cbrtf(linear[0]) - cbrtf(linear[1]));
      image.Row<float>(1, y)[x] = 0.85f * cbrtf(luma);
      image.Row<float>(2, y)[x] = 0.85f * cbrtf(linear[2]);
    }
  }
  return image;
}

}  // namespace bench
}  // namespace vog

#endif  // BENCH_BENCH_PICTURES_H_
