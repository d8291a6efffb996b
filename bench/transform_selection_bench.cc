// Transform-type selection of a 2-megapixel frame on one thread, at speed
// tiers 3 (every candidate and square division) and 5 (fewer candidates, no
// extra square divisions): megapixels per second of the per-tile pass.
// Picture: VOG_BENCH_IMAGE (an 8-bit binary PPM, see
// transform_selection_bench.sh, which decodes a photo for it), cropped to
// 1920 x 1080 at most; without it a synthetic picture of smooth shading,
// edges and texture. The quant field is the uniform one of distance 1 (no
// adaptive quantization yet). multi_block_share: blocks in varblocks of
// more than one block.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/image_ops.h"
#include "core/image_plane.h"
#include "decode/chroma_from_luma.h"
#include "decode/dequant_tables.h"
#include "decode/transform_type.h"
#include "encode_lossy/transform_selector.h"
#include "testing/bundle_bits.h"
#include "testing/explicit_quant_tables.h"
#include "testing/read_file.h"

namespace vog {
namespace {

struct Rgb {
  size_t xsize = 0, ysize = 0;
  std::vector<uint8_t> samples;  // interleaved R, G, B
};

// A P6 file with maxval 255, or nothing.
Rgb ReadPpm(const std::string& path) {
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

Rgb SyntheticPicture(size_t xsize, size_t ysize) {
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
ThreePlaneImage WorkingImage(const Rgb& rgb, size_t xsize, size_t ysize) {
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

struct BenchFrame {
  size_t xsize = 0, ysize = 0;
  ThreePlaneImage image;
  ImagePlane quant_field, masking, pixel_masking;
  DequantizationTables tables;
  ChromaFromLumaMap cmap;
  TransformTypeImage types;
};

BenchFrame& Frame() {
  static BenchFrame* frame = [] {
    const char* path = getenv("VOG_BENCH_IMAGE");
    Rgb rgb = path != nullptr && path[0] != 0 ? ReadPpm(path) : Rgb();
    if (rgb.xsize == 0) rgb = SyntheticPicture(1920, 1080);
    auto* f = new BenchFrame;
    // Whole blocks of at most 1920 x 1080.
    f->xsize = std::min<size_t>(rgb.xsize, 1920) / 8 * 8;
    f->ysize = std::min<size_t>(rgb.ysize, 1080) / 8 * 8;
    f->image = WorkingImage(rgb, f->xsize, f->ysize);
    const VogMemoryManager* heap = testing::Heap();
    const size_t xb = f->xsize / 8, yb = f->ysize / 8;
    // The quant field of distance 1 without adaptation.
    const float q = 0.79f;
    f->quant_field = std::move(CreateFloatPlane(heap, xb, yb)).value();
    f->masking = std::move(CreateFloatPlane(heap, xb, yb)).value();
    for (size_t y = 0; y < yb; ++y) {
      std::fill_n(f->quant_field.Row<float>(y), xb, q);
      std::fill_n(f->masking.Row<float>(y), xb, 1.0f / (q + 0.001f));
    }
    f->pixel_masking = std::move(CreateFloatPlane(heap, f->xsize, f->ysize)).value();
    for (size_t y = 0; y < f->ysize; ++y) {
      std::fill_n(f->pixel_masking.Row<float>(y), f->xsize, 1.0f / (q + 0.001f));
    }
    InstallExplicitQuantEncodings(&f->tables);
    f->cmap = std::move(CreateChromaFromLumaMap(heap, f->xsize, f->ysize, true)).value();
    f->types = std::move(CreateTransformTypeImage(heap, xb, yb)).value();
    return f;
  }();
  return *frame;
}

void BM_SelectTransforms(benchmark::State& state) {
  BenchFrame& f = Frame();
  const TransformSelectionOptions options{1.0f, static_cast<int32_t>(state.range(0)), 0};
  const size_t xb = f.xsize / 8, yb = f.ysize / 8;
  uint64_t multi_block = 0;
  for (auto _ : state) {
    TransformSelector selector(testing::Heap(), options);
    if (!selector.Init(f.image, {0, 0, f.xsize, f.ysize}, f.quant_field, f.masking,
                       f.pixel_masking, &f.tables)
             .ok() ||
        !selector.PrepareThreads(1).ok()) {
      state.SkipWithError("set-up failed");
      return;
    }
    for (size_t ty = 0; ty < yb; ty += 8) {
      for (size_t tx = 0; tx < xb; tx += 8) {
        const Rect tile = {tx, ty, std::min<size_t>(8, xb - tx), std::min<size_t>(8, yb - ty)};
        if (!selector.SelectTransformsInRect(tile, f.cmap, &f.types, 0).ok()) {
          state.SkipWithError("selection failed");
          return;
        }
      }
    }
  }
  for (size_t y = 0; y < yb; ++y) {
    for (size_t x = 0; x < xb; ++x) multi_block += IsMultiBlockType(CellType(f.types.Row(y)[x]));
  }
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * f.xsize * f.ysize / 1e6, benchmark::Counter::kIsRate);
  state.counters["multi_block_share"] = static_cast<double>(multi_block) / (xb * yb);
  state.SetLabel(std::to_string(f.xsize) + "x" + std::to_string(f.ysize));
}
BENCHMARK(BM_SelectTransforms)->ArgName("tier")->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vog
