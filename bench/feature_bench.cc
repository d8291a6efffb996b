// SPDX-License-Identifier: BSD-3-Clause
// Throughput of the image features: spline rendering and noise generation in
// pixels per second, and patch drawing of a frame with 10,000 positions,
// counted in patched pixels.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "core/image_plane.h"
#include "decode/chroma_from_luma.h"
#include "frame_decode/feature_readers.h"
#include "frame_decode/group_noise.h"
#include "render/patch_set.h"
#include "render/spline_set.h"
#include "testing/bundle_bits.h"
#include "testing/feature_stream_writer.h"

namespace vog {
namespace {

using testing::Heap;

// `count` wavy splines across a 512 × 512 frame.
std::vector<uint8_t> SplineStream(size_t count) {
  // Values go out in stream order: the spline count less one, all starting points, the quant
  // adjustment, then for each spline its control points and four sets of 32 coefficients.
  testing::FeatureStreamWriter w(kNumSplineContexts);
  w.Value(kSplineContextNumSplines, static_cast<uint32_t>(count - 1));
  for (size_t i = 0; i < count; ++i) {
    // The first start is written as it is, later ones as zigzag differences, where 48 stands for
    // +24. Spline i therefore starts at row 16 + 24 * i; with 16 splines the last starts at 376,
    // inside the 512 rows.
    w.Value(kSplineContextStartingPosition, i == 0 ? 16 : 0);
    w.Value(kSplineContextStartingPosition, i == 0 ? 16 : 48);  // +24 rows, zigzag
  }
  w.Value(kSplineContextQuantAdjustment, 0);
  for (size_t i = 0; i < count; ++i) {
    w.Value(kSplineContextNumControlPoints, 8);
    for (int k = 0; k < 8; ++k) {
      // Points are written as changes in the step between them: 60 and then zeros is a steady 60
      // columns per point, ending at 16 + 8 * 60 = 496 of 512, while alternating 10 and -10 makes
      // the row step 10, 0, 10, 0.
      w.Signed(kSplineContextControlPoints, k == 0 ? 60 : 0);
      w.Signed(kSplineContextControlPoints, k % 2 == 0 ? 10 : -10);
    }
    for (size_t c = 0; c < 4; ++c) {
      for (int k = 0; k < 32; ++k) w.Signed(kSplineContextDct, k == 0 ? (c == 3 ? 8 : 40) : k % 3);
    }
  }
  return w.Bytes();
}

constexpr size_t kSplineFrameSize = 512;

// Reads the splines of SplineStream(count) into `set`.
void DecodeSplineStream(benchmark::State& state, size_t count, SplineSet* set) {
  const std::vector<uint8_t> bytes = SplineStream(count);
  BitReader reader(bytes.data(), bytes.size());
  if (!DecodeSplineSet(Heap(), &reader, kSplineFrameSize * kSplineFrameSize, set).ok()) {
    // SkipWithError does not return from the function: the caller still goes through its setup,
    // and its timed loop then runs no iterations.
    state.SkipWithError("decode");
  }
  (void)reader.Close();
}

void BM_SplineDrawFrame(benchmark::State& state) {
  const size_t size = kSplineFrameSize;
  SplineSet set;
  DecodeSplineStream(state, static_cast<size_t>(state.range(0)), &set);
  ChromaFromLumaMap cmap;
  // DrawRow draws from the segments built here, so this has to come first; outside the loop, it
  // adds nothing to the measured time.
  if (!set.InitDrawCache(size, size, cmap).ok()) state.SkipWithError("draw cache");
  ThreePlaneImage image = CreateThreePlaneImage(Heap(), size, size).value();
  for (auto _ : state) {
    for (size_t y = 0; y < size; ++y) {
      set.DrawRow(image.Row<float>(0, y), image.Row<float>(1, y), image.Row<float>(2, y), y, 0,
                  size);
    }
    benchmark::DoNotOptimize(image.Row<float>(1, 0));
  }
  // Counts all frame pixels, touched by a spline or not, so the runs with 1 and 16 splines compare
  // as cost per frame.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * size * size));
  state.SetLabel("pixels; " + std::to_string(set.segments().size()) + " segments");
}
BENCHMARK(BM_SplineDrawFrame)->Arg(1)->Arg(16);

// Building the segments and their row index, counted in segments.
void BM_SplineDrawCache(benchmark::State& state) {
  const size_t size = kSplineFrameSize;
  SplineSet set;
  DecodeSplineStream(state, static_cast<size_t>(state.range(0)), &set);
  ChromaFromLumaMap cmap;
  for (auto _ : state) {
    if (!set.InitDrawCache(size, size, cmap).ok()) state.SkipWithError("draw cache");
    benchmark::DoNotOptimize(set.segments().data());
  }
  // The product needs each InitDrawCache call to replace the segments of the call before, not add
  // to them.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.segments().size()));
  state.SetLabel("segments");
}
BENCHMARK(BM_SplineDrawCache)->Arg(16);

void BM_NoiseGeneration(benchmark::State& state) {
  const size_t dim = 256;
  std::vector<ImagePlane> planes;
  for (size_t i = 0; i < 3; ++i) planes.push_back(CreateFloatPlane(Heap(), dim, dim).value());
  NoiseTarget targets[3];
  // Addresses are taken only once the vector holds all three planes, since a push_back that
  // reallocates would leave earlier pointers dangling.
  for (size_t i = 0; i < 3; ++i) targets[i] = {&planes[i], Rect{0, 0, dim, dim}};
  uint32_t frame = 0;
  for (auto _ : state) {
    FillRandomPlanes(frame++, 0, 0, 0, targets);
    benchmark::DoNotOptimize(planes[0].Row<float>(0));
  }
  // One pixel is three noise samples.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * dim * dim));
  state.SetLabel("pixels");
}
BENCHMARK(BM_NoiseGeneration);

// 10,000 positions of 8 × 8 patches (or `range(1)` square) over a frame,
// replace mode; the time should follow the patched area.
void BM_PatchDrawFrame(benchmark::State& state) {
  const size_t size = 1024;
  const uint32_t patch = static_cast<uint32_t>(state.range(0));
  const size_t positions = 10000;
  ImageMetadata metadata;
  ReferenceSlots slots;
  slots[0].image.reset(new ImagePack(Heap(), &metadata));
  slots[0].saved_before_colour_transform = true;
  slots[0].image->colour() = CreateThreePlaneImage(Heap(), 64, 64).value();
  testing::FeatureStreamWriter w(kNumPatchContexts);
  w.Value(kPatchContextNumRefPatches, 1);
  // One reference rectangle: slot 0, corner (0, 0), then width and height less one, so patch = 8
  // writes 7 and 7. The largest patch measured, 16, fits the 64 x 64 reference image.
  for (uint32_t v : {0u, 0u, 0u, patch - 1, patch - 1}) w.Value(0, v);
  w.Value(kPatchContextCount, static_cast<uint32_t>(positions - 1));
  std::mt19937 rng(1);
  int64_t x = 0, y = 0;
  for (size_t i = 0; i < positions; ++i) {
    // Both stay below size - patch, so the whole patch lies inside the frame: for patch = 16 the
    // largest start is 1007 and its last pixel is 1022.
    const int64_t nx = rng() % (size - patch), ny = rng() % (size - patch);
    if (i == 0) {
      w.Value(kPatchContextPosition, static_cast<uint32_t>(nx));
      w.Value(kPatchContextPosition, static_cast<uint32_t>(ny));
    } else {
      // After the first position come signed steps from the one before, so going from x = 700 to x
      // = 300 writes -400.
      w.Signed(kPatchContextOffset, static_cast<int32_t>(nx - x));
      w.Signed(kPatchContextOffset, static_cast<int32_t>(ny - y));
    }
    x = nx;
    y = ny;
    w.Value(kPatchContextBlendMode, PATCH_BLEND_REPLACE);
  }
  const std::vector<uint8_t> bytes = w.Bytes();
  BitReader reader(bytes.data(), bytes.size());
  PatchSet set;
  set.SetReferenceSlots(&slots);
  bool uses_extra = false;
  if (!DecodePatchSet(Heap(), &reader, size, size, 0, &set, &uses_extra).ok()) {
    state.SkipWithError("decode");
  }
  (void)reader.Close();
  ThreePlaneImage image = CreateThreePlaneImage(Heap(), size, size).value();
  const std::vector<ExtraChannelInfo> extra;
  PatchRowScratch scratch;
  if (!set.PrepareScratch(extra, &scratch).ok()) state.SkipWithError("scratch");
  for (auto _ : state) {
    for (size_t row = 0; row < size; ++row) {
      float* rows[3] = {image.Row<float>(0, row), image.Row<float>(1, row),
                        image.Row<float>(2, row)};
      if (!set.DrawRow(rows, row, 0, size, extra, &scratch).ok()) state.SkipWithError("draw");
    }
    benchmark::DoNotOptimize(image.Row<float>(0, 0));
  }
  // Overlapping patches count each time: at 16 x 16 that is 2,560,000 pixels per frame, more than
  // the 1,048,576 the frame has.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * positions * patch * patch));
  state.SetLabel("patched pixels");
}
BENCHMARK(BM_PatchDrawFrame)->Arg(4)->Arg(8)->Arg(16);

}  // namespace
}  // namespace vog
