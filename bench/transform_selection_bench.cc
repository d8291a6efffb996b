// SPDX-License-Identifier: BSD-3-Clause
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

#include "bench/bench_pictures.h"
#include "core/image_ops.h"
#include "core/image_plane.h"
#include "decode/chroma_from_luma.h"
#include "decode/dequant_tables.h"
#include "decode/transform_type.h"
#include "encode_lossy/transform_selector.h"
#include "testing/bundle_bits.h"
#include "testing/explicit_quant_tables.h"

namespace vog {
namespace {

using bench::ReadPpm;
using bench::Rgb;
using bench::SyntheticPicture;
using bench::WorkingImage;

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
