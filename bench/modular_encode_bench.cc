// SPDX-License-Identifier: BSD-3-Clause
// Lossless modular encoding per effort: bytes per pixel and megapixels per
// second over photos (PPM files named in VOG_BENCH_IMAGES, separated by
// ':') and synthetic screenshots. The bytes are those of the modular
// streams of one frame (global section, DC groups and groups, each padded
// to a byte); frame header and TOC come with the frame encoder and are not
// counted. With VOG_BENCH_WRITE_SCREENSHOTS set to a folder the screenshots
// are also written there as PPM, so that other codecs can be run on them.
// VOG_BENCH_EFFORTS (for example "3,7") picks the efforts; all by default.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "testing/modular_frame_codec.h"

namespace vog {
namespace {

struct Picture {
  std::string name;
  size_t xsize = 0, ysize = 0;
  ModularImage image;
};

// Binary PPM (P6) or PGM (P5) with 8-bit samples.
bool ReadPnm(const std::string& path, Picture* picture) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char magic[3] = {};
  unsigned w = 0, h = 0, maxval = 0;
  const bool ok = fscanf(f, "%2s %u %u %u", magic, &w, &h, &maxval) == 4 && maxval == 255 &&
                  (strcmp(magic, "P6") == 0 || strcmp(magic, "P5") == 0) && w > 0 && h > 0;
  if (!ok) {
    fclose(f);
    return false;
  }
  fgetc(f);
  const size_t channels = magic[1] == '6' ? 3 : 1;
  std::vector<uint8_t> bytes(size_t{w} * h * channels);
  const bool read = fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  fclose(f);
  if (!read) return false;
  std::vector<std::pair<size_t, size_t>> sizes(channels, {w, h});
  picture->image = testing::MakeModularImage(sizes, 8);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      for (size_t c = 0; c < channels; ++c) {
        picture->image.channels[c].Row(y)[x] = bytes[(y * w + x) * channels + c];
      }
    }
  }
  picture->xsize = w;
  picture->ysize = h;
  const size_t slash = path.find_last_of('/');
  picture->name = slash == std::string::npos ? path : path.substr(slash + 1);
  return true;
}

void WritePpm(const std::string& path, const Picture& picture) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  fprintf(f, "P6\n%zu %zu\n255\n", picture.xsize, picture.ysize);
  for (size_t y = 0; y < picture.ysize; ++y) {
    for (size_t x = 0; x < picture.xsize; ++x) {
      for (size_t c = 0; c < 3; ++c) fputc(picture.image.channels[c].Row(y)[x], f);
    }
  }
  fclose(f);
}

// A desktop-like picture: a gradient wallpaper, windows with title bars,
// lines of glyph-like text in a few fonts and colours, buttons and icons.
Picture Screenshot(size_t w, size_t h, uint32_t seed) {
  Picture p;
  p.name = "screenshot" + std::to_string(seed);
  p.xsize = w;
  p.ysize = h;
  p.image = testing::MakeModularImage({{w, h}, {w, h}, {w, h}}, 8);
  std::mt19937 rng(seed);
  auto set = [&](size_t x, size_t y, int r, int g, int b) {
    if (x >= w || y >= h) return;
    p.image.channels[0].Row(y)[x] = r;
    p.image.channels[1].Row(y)[x] = g;
    p.image.channels[2].Row(y)[x] = b;
  };
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) set(x, y, 30 + 60 * y / h, 60 + 40 * x / w, 120 + 80 * y / h);
  }
  // Glyphs: random 5 × 8 bitmaps, reused like the letters of a font.
  std::vector<std::vector<uint8_t>> glyphs(40, std::vector<uint8_t>(40));
  for (auto& glyph : glyphs) {
    for (uint8_t& bit : glyph) bit = rng() % 3 == 0;
  }
  for (int window = 0; window < 5; ++window) {
    const size_t x0 = rng() % (w * 2 / 3), y0 = rng() % (h * 2 / 3);
    const size_t ww = w / 4 + rng() % (w / 3), wh = h / 4 + rng() % (h / 3);
    const int shade = 220 + static_cast<int>(rng() % 36);
    for (size_t y = y0; y < y0 + wh; ++y) {
      for (size_t x = x0; x < x0 + ww; ++x) {
        if (y < y0 + 24) {
          set(x, y, 50, 70 + static_cast<int>(60 * (y - y0) / 24), 140);
        } else {
          set(x, y, shade, shade, shade);
        }
      }
    }
    // Text lines.
    const int ink = static_cast<int>(rng() % 80);
    for (size_t line = y0 + 32; line + 10 < y0 + wh; line += 14) {
      size_t x = x0 + 8;
      while (x + 6 < x0 + ww - 8) {
        if (rng() % 6 == 0) {
          x += 4;  // word space
          continue;
        }
        const auto& glyph = glyphs[rng() % glyphs.size()];
        for (size_t gy = 0; gy < 8; ++gy) {
          for (size_t gx = 0; gx < 5; ++gx) {
            if (glyph[gy * 5 + gx]) set(x + gx, line + gy, ink, ink, ink + 20);
          }
        }
        x += 6;
      }
    }
    // A button and an icon.
    for (size_t y = y0 + wh - 30; y < y0 + wh - 8; ++y) {
      for (size_t x = x0 + ww - 90; x < x0 + ww - 10; ++x) set(x, y, 40, 110, 200);
    }
    for (size_t y = 0; y < 16; ++y) {
      for (size_t x = 0; x < 16; ++x) {
        set(x0 + 4 + x, y0 + 4 + y, 200 + static_cast<int>(x * 3), 120 + static_cast<int>(y * 5), 40);
      }
    }
  }
  return p;
}

std::vector<Picture>& Pictures() {
  static std::vector<Picture> pictures = [] {
    std::vector<Picture> list;
    const char* images = getenv("VOG_BENCH_IMAGES");
    if (images != nullptr) {
      std::string paths = images;
      size_t start = 0;
      while (start <= paths.size()) {
        const size_t end = std::min(paths.find(':', start), paths.size());
        if (end > start) {
          Picture picture;
          if (ReadPnm(paths.substr(start, end - start), &picture)) {
            list.push_back(std::move(picture));
          } else {
            fprintf(stderr, "cannot read %s\n", paths.substr(start, end - start).c_str());
          }
        }
        start = end + 1;
      }
    }
    const char* out = getenv("VOG_BENCH_WRITE_SCREENSHOTS");
    for (uint32_t seed : {1u, 2u}) {
      Picture shot = Screenshot(1280, 800, seed);
      if (out != nullptr) WritePpm(std::string(out) + "/" + shot.name + ".ppm", shot);
      list.push_back(std::move(shot));
    }
    return list;
  }();
  return pictures;
}

void BM_ModularLosslessEncode(benchmark::State& state, size_t index, int effort) {
  const Picture& picture = Pictures()[index];
  testing::ModularFrameSpec shape;
  shape.xsize = picture.xsize;
  shape.ysize = picture.ysize;
  shape.grey = picture.image.channels.size() == 1;
  const ModularParams params = testing::LosslessModularParams(effort);
  // The float planes the frame encoder hands over exist before encoding.
  const std::unique_ptr<testing::PreparedModularFrame> prepared =
      testing::PrepareModularFrame(shape, picture.image);
  size_t bytes = 0;
  for (auto _ : state) {
    testing::ModularSections sections;
    if (!testing::EncodePreparedModularFrame(*prepared, params, nullptr, false, &sections).ok()) {
      state.SkipWithError("encoding failed");
      return;
    }
    bytes = 0;
    for (const auto& section : sections.bytes) bytes += section.size();
  }
  const double pixels = static_cast<double>(picture.xsize * picture.ysize);
  state.counters["bytes_per_pixel"] = static_cast<double>(bytes) / pixels;
  state.counters["MP/s"] =
      benchmark::Counter(pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(picture.name);
}

std::vector<int> Efforts() {
  std::vector<int> efforts;
  const char* list = getenv("VOG_BENCH_EFFORTS");
  if (list != nullptr) {
    for (const char* p = list; *p != 0;) {
      char* end;
      const long effort = strtol(p, &end, 10);
      if (end == p) break;
      if (effort >= 1 && effort <= 10) efforts.push_back(static_cast<int>(effort));
      p = *end == ',' ? end + 1 : end;
    }
  }
  if (efforts.empty()) efforts = {1, 2, 3, 5, 7, 9};
  return efforts;
}

const int kRegistered = [] {
  for (size_t i = 0; i < Pictures().size(); ++i) {
    for (int effort : Efforts()) {
      const std::string name = "ModularLossless/" + Pictures()[i].name + "/effort:" + std::to_string(effort);
      benchmark::RegisterBenchmark(name.c_str(), BM_ModularLosslessEncode, i, effort)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
    }
  }
  return 0;
}();

}  // namespace
}  // namespace vog
