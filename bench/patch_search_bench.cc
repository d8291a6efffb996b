// SPDX-License-Identifier: BSD-3-Clause
// The patch search up to its reference image on 8-megapixel pictures: a
// screenshot of text, where it finds the repeated glyphs, and a photo-like
// picture, where it must find nothing and stop early (at distance 3 it goes
// on to dot detection); and what the search adds to the default-effort
// encode of the photo.
#include <stdint.h>

#include <string>

#include <vector>

#include <benchmark/benchmark.h>
#include <vog/encode.h>
#include <vog/thread_parallel_runner.h>

#include "encode_lossy/patch_finder.h"
#include "testing/screenshot_pictures.h"

namespace vog {
namespace {

constexpr size_t kXsize = 3840, kYsize = 2160;

const ThreePlaneImage& Screenshot() {
  static const ThreePlaneImage* image =
      new ThreePlaneImage(testing::ScreenshotPicture(kXsize, kYsize, 7));
  return *image;
}

const ThreePlaneImage& Photo() {
  static const ThreePlaneImage* image =
      new ThreePlaneImage(testing::PhotoPicture(kXsize, kYsize, 7));
  return *image;
}

// Args: picture (0 screenshot, 1 photo), threads, distance × 10.
void BM_PatchSearch(benchmark::State& state) {
  const ThreePlaneImage& image = state.range(0) == 0 ? Screenshot() : Photo();
  const size_t threads = static_cast<size_t>(state.range(1));
  void* pool = threads > 1 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr;
  const ParallelRunnerHandle runner =
      pool != nullptr ? ParallelRunnerHandle{&VogThreadParallelRunner, pool} : ParallelRunnerHandle{};
  // Effort 7.
  PatchSearchOptions options;
  options.speed_tier = 3;
  options.distance = static_cast<float>(state.range(2)) / 10.0f;
  size_t positions = 0, references = 0;
  for (auto _ : state) {
    auto dictionary = SearchPatchDictionary(image, true, 0, options, runner);
    if (!dictionary.ok()) {
      state.SkipWithError("search failed");
      break;
    }
    positions = dictionary.value().positions.size();
    references = dictionary.value().reference_positions.size();
    benchmark::DoNotOptimize(positions);
  }
  if (pool != nullptr) VogThreadParallelRunnerDestroy(pool);
  state.counters["positions"] = static_cast<double>(positions);
  state.counters["references"] = static_cast<double>(references);
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kXsize * kYsize / 1e6,
      benchmark::Counter::kIsRate);
  state.SetLabel(std::string(state.range(0) == 0 ? "screenshot " : "photo ") +
                 std::to_string(kXsize) + "x" + std::to_string(kYsize));
}
BENCHMARK(BM_PatchSearch)
    ->ArgNames({"photo", "threads", "distance_x10"})
    ->Args({0, 1, 10})
    ->Args({0, 8, 10})
    ->Args({1, 1, 10})
    ->Args({1, 8, 10})
    ->Args({1, 1, 30})
    ->Args({1, 8, 30})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The photo as 8-bit sRGB: its Y and B planes as red and green, their mean
// with a trace of X as blue.
const std::vector<uint8_t>& PhotoRgb() {
  static const std::vector<uint8_t>* rgb = [] {
    const ThreePlaneImage& photo = Photo();
    auto* out = new std::vector<uint8_t>();
    out->reserve(size_t{kXsize} * kYsize * 3);
    const auto byte = [](float v) {
      return static_cast<uint8_t>(v <= 0.0f ? 0.0f : v >= 1.0f ? 255.0f : v * 255.0f + 0.5f);
    };
    for (size_t y = 0; y < kYsize; ++y) {
      for (size_t x = 0; x < kXsize; ++x) {
        const float px = photo.Row<float>(0, y)[x], py = photo.Row<float>(1, y)[x];
        const float pb = photo.Row<float>(2, y)[x];
        out->push_back(byte(py));
        out->push_back(byte(pb));
        out->push_back(byte(0.5f * (py + pb) + 2.0f * px));
      }
    }
    return out;
  }();
  return *rgb;
}

// Args: search (1 the default, 0 patches and dots off), distance × 10 (0:
// lossless), threads. The frame is encoded whole (buffering 0) so that the
// search runs at every distance; a lossless frame with the search is read
// into float planes, without it a strip of rows at a time.
void BM_EncodePhotoEffort7(benchmark::State& state) {
  const bool search = state.range(0) != 0;
  const float distance = static_cast<float>(state.range(1)) / 10.0f;
  const size_t threads = static_cast<size_t>(state.range(2));
  const std::vector<uint8_t>& rgb = PhotoRgb();
  void* pool = threads > 1 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr;
  size_t bytes = 0;
  for (auto _ : state) {
    VogEncoder* enc = VogEncoderCreate(nullptr);
    if (pool != nullptr) VogEncoderSetParallelRunner(enc, VogThreadParallelRunner, pool);
    VogBasicInfo info;
    VogEncoderInitBasicInfo(&info);
    info.xsize = kXsize;
    info.ysize = kYsize;
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.uses_stored_profile = distance == 0.0f ? VOG_TRUE : VOG_FALSE;
    VogEncoderSetBasicInfo(enc, &info);
    VogColorEncoding colour;
    VogColorEncodingSetToSRGB(&colour, VOG_FALSE);
    VogEncoderSetColorEncoding(enc, &colour);
    VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc, nullptr);
    VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, 7);
    bool ok = distance == 0.0f ? VogEncoderSetFrameLossless(settings, VOG_TRUE) ==
                                     VOG_ENCODER_SUCCESS
                               : VogEncoderSetFrameDistance(settings, distance) ==
                                     VOG_ENCODER_SUCCESS;
    VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_BUFFERING, 0);
    if (!search) {
      VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_PATCHES, 0);
      VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_DOTS, 0);
    }
    const VogPixelFormat format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
    ok = ok && VogEncoderAddImageFrame(settings, &format, rgb.data(), rgb.size()) ==
                   VOG_ENCODER_SUCCESS;
    VogEncoderCloseInput(enc);
    std::vector<uint8_t> out(1 << 20);
    size_t used = 0;
    while (ok) {
      uint8_t* next = out.data() + used;
      size_t avail = out.size() - used;
      const VogEncoderStatus status = VogEncoderProcessOutput(enc, &next, &avail);
      used = static_cast<size_t>(next - out.data());
      if (status == VOG_ENCODER_NEED_MORE_OUTPUT) {
        out.resize(out.size() * 2);
        continue;
      }
      ok = status == VOG_ENCODER_SUCCESS;
      break;
    }
    VogEncoderDestroy(enc);
    if (!ok) {
      state.SkipWithError("encode failed");
      break;
    }
    bytes = used;
  }
  if (pool != nullptr) VogThreadParallelRunnerDestroy(pool);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel(search ? "patch search" : "no patch search");
}
BENCHMARK(BM_EncodePhotoEffort7)
    ->ArgNames({"search", "distance_x10", "threads"})
    ->Args({0, 10, 8})
    ->Args({1, 10, 8})
    ->Args({0, 30, 8})
    ->Args({1, 30, 8})
    ->Args({0, 0, 8})
    ->Args({1, 0, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vog
