// SPDX-License-Identifier: BSD-3-Clause
// Throughput of the whole encoder through the public interface: a real photo
// (a binary PPM named in VOG_BENCH_IMAGE) encoded losslessly by
// VogEncoderAddImageFrame and VogEncoderProcessOutput at the default effort
// and at efforts 1, 3, 7 and 9, inline and on 8 threads, with the peak
// memory the encoder takes; and a 20-megapixel frame tiled from the photo,
// streamed through the chunked callbacks and an output processor, against
// the same frame from a buffer, at efforts 2, 3 and the default: the bytes the
// encoder holds through its memory manager at its peak (token storage
// included; a DC group of 2048 × 2048 pixels is read a row of groups at a
// time) and the process's peak resident size, beside the 8-bit image
// itself. The 20-megapixel frame is also coded lossily (XYB, distance 1) at
// efforts 7 and 3, streamed and from a buffer: both take the chunked frame
// path, which holds one DC group of the frame's working planes at a time.
// Without VOG_BENCH_IMAGE a synthetic picture
// stands in (bench/encoder_api_bench.sh installs and converts real photos).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <vog/encode.h>
#include <vog/thread_parallel_runner.h>

#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

struct Picture {
  size_t xsize = 0, ysize = 0;
  std::vector<uint8_t> rgb;
};

bool ReadPpm(const char* path, Picture* picture) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  char magic[3] = {};
  unsigned w = 0, h = 0, maxval = 0;
  const bool ok = fscanf(f, "%2s %u %u %u", magic, &w, &h, &maxval) == 4 && maxval == 255 &&
                  strcmp(magic, "P6") == 0 && w > 0 && h > 0;
  if (!ok) {
    fclose(f);
    return false;
  }
  fgetc(f);
  picture->rgb.resize(size_t{w} * h * 3);
  const bool read = fread(picture->rgb.data(), 1, picture->rgb.size(), f) == picture->rgb.size();
  fclose(f);
  picture->xsize = w;
  picture->ysize = h;
  return read;
}

// Smooth gradients with a little noise, when no photo is given.
Picture SyntheticPicture(size_t xsize, size_t ysize) {
  Picture p;
  p.xsize = xsize;
  p.ysize = ysize;
  p.rgb.resize(xsize * ysize * 3);
  uint32_t state = 1;
  for (size_t i = 0; i < p.rgb.size(); ++i) {
    state = state * 1103515245u + 12345u;
    const size_t pixel = i / 3, x = pixel % xsize, y = pixel / xsize;
    p.rgb[i] = static_cast<uint8_t>((x * (i % 3 + 1) + y) / 8 + ((state >> 16) & 3));
  }
  return p;
}

const Picture& Photo() {
  static const Picture* photo = [] {
    Picture* p = new Picture;
    const char* path = getenv("VOG_BENCH_IMAGE");
    if (path == nullptr || !ReadPpm(path, p)) *p = SyntheticPicture(1920, 1280);
    return p;
  }();
  return *photo;
}

// The photo repeated (mirrored, so that tiles join smoothly) over a frame
// of `xsize` × `ysize`.
Picture Tiled(const Picture& photo, size_t xsize, size_t ysize) {
  Picture p;
  p.xsize = xsize;
  p.ysize = ysize;
  p.rgb.resize(xsize * ysize * 3);
  for (size_t y = 0; y < ysize; ++y) {
    const size_t ty = y / photo.ysize, sy = ty % 2 ? photo.ysize - 1 - y % photo.ysize
                                                   : y % photo.ysize;
    for (size_t x = 0; x < xsize; ++x) {
      const size_t tx = x / photo.xsize, sx = tx % 2 ? photo.xsize - 1 - x % photo.xsize
                                                     : x % photo.xsize;
      memcpy(&p.rgb[(y * xsize + x) * 3], &photo.rgb[(sy * photo.xsize + sx) * 3], 3);
    }
  }
  return p;
}

struct Sink {
  std::vector<uint8_t> scratch;
  uint64_t bytes = 0;
  static void* Request(void* opaque, size_t* size) {
    Sink* s = static_cast<Sink*>(opaque);
    if (s->scratch.size() < *size) s->scratch.resize(*size < 65536 ? 65536 : *size);
    *size = s->scratch.size();
    return s->scratch.data();
  }
  static void Commit(void* opaque, size_t written) { static_cast<Sink*>(opaque)->bytes += written; }
  static void Seek(void*, uint64_t) {}
  static void Finalize(void*, uint64_t) {}
};

struct Tiles {
  const Picture* picture;
  static void Format(void*, VogPixelFormat* format) {
    *format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  }
  static const void* Data(void* opaque, size_t x, size_t y, size_t, size_t, size_t* row_offset) {
    const Picture& p = *static_cast<Tiles*>(opaque)->picture;
    *row_offset = p.xsize * 3;
    return p.rgb.data() + (y * p.xsize + x) * 3;
  }
  static void Release(void*, const void*) {}
};

// Encodes `picture` once, losslessly or (`distance` above 0) lossily in XYB;
// returns the file size, or 0 on failure.
uint64_t Encode(const Picture& picture, int effort, void* runner, bool streamed,
                const VogMemoryManager* manager, float distance = 0.0f) {
  VogEncoder* enc = VogEncoderCreate(manager);
  if (enc == nullptr) return 0;
  if (runner != nullptr) VogEncoderSetParallelRunner(enc, VogThreadParallelRunner, runner);
  VogBasicInfo info;
  VogEncoderInitBasicInfo(&info);
  info.xsize = static_cast<uint32_t>(picture.xsize);
  info.ysize = static_cast<uint32_t>(picture.ysize);
  info.uses_stored_profile = distance > 0 ? VOG_FALSE : VOG_TRUE;
  VogEncoderSetBasicInfo(enc, &info);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc, nullptr);
  if (distance > 0) {
    VogEncoderSetFrameDistance(settings, distance);
  } else {
    VogEncoderSetFrameLossless(settings, VOG_TRUE);
  }
  if (effort > 0) VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, effort);
  uint64_t size = 0;
  if (streamed) {
    Sink sink;
    Tiles tiles{&picture};
    VogEncoderOutputProcessor processor = {&sink, Sink::Request, Sink::Commit, Sink::Seek,
                                           Sink::Finalize};
    VogEncoderSetOutputProcessor(enc, processor);
    VogChunkedFrameInputSource source = {&tiles, Tiles::Format, Tiles::Data, nullptr, nullptr,
                                         Tiles::Release};
    if (VogEncoderAddChunkedFrame(settings, VOG_TRUE, source) == VOG_ENCODER_SUCCESS) {
      size = sink.bytes;
    }
  } else {
    const VogPixelFormat format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
    if (VogEncoderAddImageFrame(settings, &format, picture.rgb.data(), picture.rgb.size()) ==
        VOG_ENCODER_SUCCESS) {
      VogEncoderCloseInput(enc);
      std::vector<uint8_t> out(1 << 20);
      for (;;) {
        uint8_t* next = out.data();
        size_t avail = out.size();
        const VogEncoderStatus status = VogEncoderProcessOutput(enc, &next, &avail);
        size += out.size() - avail;
        if (status == VOG_ENCODER_SUCCESS) break;
        if (status != VOG_ENCODER_NEED_MORE_OUTPUT) {
          size = 0;
          break;
        }
      }
    }
  }
  VogEncoderDestroy(enc);
  return size;
}

void Report(benchmark::State& state, const Picture& picture, uint64_t size,
            const testing::CountingMemoryManager& memory) {
  const double pixels = static_cast<double>(picture.xsize) * picture.ysize;
  state.counters["MP/s"] = benchmark::Counter(pixels / 1e6 * state.iterations(),
                                              benchmark::Counter::kIsRate);
  state.counters["bpp"] = size * 8.0 / pixels;
  state.counters["peak_MB"] = memory.peak_bytes() / 1e6;
  state.counters["image_MB"] = picture.rgb.size() / 1e6;
  // The whole process, the caller's image and untracked heap included.
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    state.counters["process_peak_MB"] = usage.ru_maxrss / 1e3;
  }
}

// Arguments: effort (0 = the default), threads.
void BM_EncodePhotoLossless(benchmark::State& state) {
  const Picture& photo = Photo();
  const int effort = static_cast<int>(state.range(0));
  const size_t threads = static_cast<size_t>(state.range(1));
  void* runner = threads > 1 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr;
  testing::CountingMemoryManager memory;
  uint64_t size = 0;
  for (auto _ : state) {
    size = Encode(photo, effort, runner, false, memory.manager());
    if (size == 0) state.SkipWithError("encoding failed");
  }
  if (runner != nullptr) VogThreadParallelRunnerDestroy(runner);
  Report(state, photo, size, memory);
}
BENCHMARK(BM_EncodePhotoLossless)
    ->ArgNames({"effort", "threads"})
    ->ArgsProduct({{0, 1, 3, 7, 9}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// A 20-megapixel frame (5472 × 3648), streamed (argument 0 not 0) or from a
// buffer, at an effort (argument 1; 0 = the default), on 8 threads, coded
// at `distance` (0 = lossless).
void Encode20MegapixelFrame(benchmark::State& state, float distance) {
  static const Picture* frame = new Picture(Tiled(Photo(), 5472, 3648));
  const bool streamed = state.range(0) != 0;
  const int effort = static_cast<int>(state.range(1));
  void* runner = VogThreadParallelRunnerCreate(nullptr, 8);
  testing::CountingMemoryManager memory;
  uint64_t size = 0;
  for (auto _ : state) {
    size = Encode(*frame, effort, runner, streamed, memory.manager(), distance);
    if (size == 0) state.SkipWithError("encoding failed");
  }
  VogThreadParallelRunnerDestroy(runner);
  Report(state, *frame, size, memory);
}

void BM_Encode20MegapixelFrame(benchmark::State& state) { Encode20MegapixelFrame(state, 0.0f); }
BENCHMARK(BM_Encode20MegapixelFrame)
    ->ArgNames({"streamed", "effort"})
    ->ArgsProduct({{1, 0}, {2, 3, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The same frame coded lossily at distance 1, streamed (argument 1) or from
// a buffer (0), at effort 7 or 3, on 8 threads.
void BM_EncodeLossy20MegapixelFrame(benchmark::State& state) {
  Encode20MegapixelFrame(state, 1.0f);
}
BENCHMARK(BM_EncodeLossy20MegapixelFrame)
    ->ArgNames({"streamed", "effort"})
    ->ArgsProduct({{1, 0}, {7, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace vog

BENCHMARK_MAIN();
