// SPDX-License-Identifier: BSD-3-Clause
// Fast lossless encoding of 8-bit RGB: megapixels per second on one thread
// and on 8, and bytes per pixel, for the fast encoder on its own and for
// whole files through the public encoder at effort 1 (the fast encoder) and
// effort 2 (the general lossless encoder). Photos come from binary PPM files
// named in VOG_BENCH_IMAGES (separated by ':'); without them a synthetic
// smooth picture with noise stands in. Compare with `cwebp -lossless -z 0`
// and `optipng -o0` on the same files by hand.
//
// Last measured on two photos (4352x2448 and 4224x3168, 24.0 MP, decoded
// from JPEG wallpapers with djpeg), RelWithDebInfo, on a shared 8-core
// machine with a load average near 20, so wall times are about twice the
// CPU times and every figure is rough:
//   fast encoder, 1 thread:      2.48 s wall, 1.15 s CPU, 0.544 bytes/px
//   public effort 1, 1 thread:   3.66 s wall, 1.35 s CPU, 0.544 bytes/px
//   public effort 1, 8 threads:  1.83 s wall,            0.544 bytes/px
//   public effort 2, 8 threads: 24.3 s wall,             0.500 bytes/px
//   cwebp -lossless -z 0:       13.4 s wall, 4.70 s user, 0.568 bytes/px
//   optipng -o0:               107 s wall,  50.1 s user, 0.697 bytes/px
// So effort 1 is 5.4x cwebp's wall time (4.1x by CPU time) at fewer bytes
// than optipng -o0; effort 2 saves 8% of the bytes at 13x the time.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include <vog/encode.h>
#include <vog/thread_parallel_runner.h>

#include "testing/fast_lossless_harness.h"

namespace vog {
namespace {

using testing::FastLosslessTestImage;

bool ReadPpm(const std::string& path, FastLosslessTestImage* image) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char magic[3] = {};
  unsigned w = 0, h = 0, maxval = 0;
  bool ok = fscanf(f, "%2s %u %u %u", magic, &w, &h, &maxval) == 4 && maxval == 255 &&
            strcmp(magic, "P6") == 0 && w > 0 && h > 0;
  if (ok) {
    fgetc(f);
    image->xsize = w;
    image->ysize = h;
    image->channels = 3;
    image->bits = 8;
    image->bytes.resize(size_t{w} * h * 3);
    ok = fread(image->bytes.data(), 1, image->bytes.size(), f) == image->bytes.size();
  }
  fclose(f);
  return ok;
}

std::vector<FastLosslessTestImage> Pictures() {
  std::vector<FastLosslessTestImage> pictures;
  if (const char* list = getenv("VOG_BENCH_IMAGES")) {
    std::string names = list;
    size_t start = 0;
    while (start <= names.size()) {
      const size_t end = std::min(names.find(':', start), names.size());
      FastLosslessTestImage image;
      if (end > start && ReadPpm(names.substr(start, end - start), &image)) {
        pictures.push_back(std::move(image));
      }
      start = end + 1;
    }
  }
  if (pictures.empty()) {
    FastLosslessTestImage image;
    image.xsize = 2048;
    image.ysize = 1536;
    image.channels = 3;
    image.bytes.resize(image.stride() * image.ysize);
    std::mt19937 rng(3);
    for (size_t y = 0; y < image.ysize; ++y) {
      for (size_t x = 0; x < image.xsize; ++x) {
        for (size_t c = 0; c < 3; ++c) {
          const int v = static_cast<int>((x * (c + 1) / 9 + y / 7 + c * 40) % 256) +
                        static_cast<int>(rng() % 7) - 3;
          image.Set(x, y, c, static_cast<uint32_t>(std::min(255, std::max(0, v))));
        }
      }
    }
    pictures.push_back(std::move(image));
  }
  return pictures;
}

struct ThreadRunner {
  size_t threads;
};

void RunOnPool(void* runner_opaque, void* job, FastLosslessTask task, size_t count) {
  const size_t threads = static_cast<ThreadRunner*>(runner_opaque)->threads;
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) {
    pool.emplace_back([=] {
      for (size_t i = t; i < count; i += threads) task(job, i);
    });
  }
  for (std::thread& t : pool) t.join();
}

void BM_FastLossless(benchmark::State& bench_state, size_t threads) {
  static const std::vector<FastLosslessTestImage> pictures = Pictures();
  ThreadRunner runner{threads};
  uint64_t pixels = 0, bytes = 0;
  for (auto _ : bench_state) {
    for (const FastLosslessTestImage& image : pictures) {
      testing::FastLosslessTestSource source(&image);
      auto state = FastLosslessPrepareFrame(testing::Heap(), source.Record(), image.xsize,
                                            image.ysize, 3, 8, false, 2, true);
      if (!state.ok()) {
        bench_state.SkipWithError("prepare failed");
        return;
      }
      testing::FastLosslessTestOutput output;
      if (!FastLosslessProcessFrame(state.value(), true, &runner, threads > 1 ? RunOnPool : nullptr,
                                    &output)
               .ok()) {
        bench_state.SkipWithError("encode failed");
      }
      FastLosslessFreeFrameState(state.value());
      pixels += image.xsize * image.ysize;
      bytes += output.bytes.size();
    }
  }
  bench_state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(pixels) * 1e-6, benchmark::Counter::kIsRate);
  bench_state.counters["bytes/px"] =
      static_cast<double>(bytes) / static_cast<double>(pixels == 0 ? 1 : pixels);
}

BENCHMARK_CAPTURE(BM_FastLossless, one_thread, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FastLossless, eight_threads, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

// One whole file through the public encoder; its size, or 0 on failure.
size_t EncodeFile(const FastLosslessTestImage& image, int effort, void* runner) {
  VogEncoder* enc = VogEncoderCreate(nullptr);
  if (enc == nullptr) return 0;
  size_t size = 0;
  VogBasicInfo info;
  VogEncoderInitBasicInfo(&info);
  info.xsize = static_cast<uint32_t>(image.xsize);
  info.ysize = static_cast<uint32_t>(image.ysize);
  info.uses_stored_profile = VOG_TRUE;
  VogEncoderFrameSettings* settings = nullptr;
  const VogPixelFormat format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  bool ok = (runner == nullptr ||
             VogEncoderSetParallelRunner(enc, VogThreadParallelRunner, runner) == 0) &&
            VogEncoderSetBasicInfo(enc, &info) == 0 &&
            (settings = VogEncoderFrameSettingsCreate(enc, nullptr)) != nullptr &&
            VogEncoderSetFrameLossless(settings, VOG_TRUE) == 0 &&
            VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, effort) == 0 &&
            VogEncoderAddImageFrame(settings, &format, image.bytes.data(), image.bytes.size()) ==
                0;
  if (ok) {
    VogEncoderCloseInput(enc);
    std::vector<uint8_t> out(image.bytes.size() / 2 + 4096);
    VogEncoderStatus status;
    do {
      uint8_t* next = out.data() + size;
      size_t avail = out.size() - size;
      status = VogEncoderProcessOutput(enc, &next, &avail);
      size = out.size() - avail;
      if (status == VOG_ENCODER_NEED_MORE_OUTPUT) out.resize(out.size() * 2);
    } while (status == VOG_ENCODER_NEED_MORE_OUTPUT);
    if (status != VOG_ENCODER_SUCCESS) size = 0;
  }
  VogEncoderDestroy(enc);
  return size;
}

void BM_PublicEncoder(benchmark::State& bench_state, int effort, size_t threads) {
  static const std::vector<FastLosslessTestImage> pictures = Pictures();
  void* runner = threads > 1 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr;
  uint64_t pixels = 0, bytes = 0;
  for (auto _ : bench_state) {
    for (const FastLosslessTestImage& image : pictures) {
      const size_t size = EncodeFile(image, effort, runner);
      if (size == 0) {
        bench_state.SkipWithError("encode failed");
        break;
      }
      pixels += image.xsize * image.ysize;
      bytes += size;
    }
  }
  if (runner != nullptr) VogThreadParallelRunnerDestroy(runner);
  bench_state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(pixels) * 1e-6, benchmark::Counter::kIsRate);
  bench_state.counters["bytes/px"] =
      static_cast<double>(bytes) / static_cast<double>(pixels == 0 ? 1 : pixels);
}

BENCHMARK_CAPTURE(BM_PublicEncoder, effort1_one_thread, 1, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PublicEncoder, effort1_eight_threads, 1, 8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PublicEncoder, effort2_one_thread, 2, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PublicEncoder, effort2_eight_threads, 2, 8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vog
