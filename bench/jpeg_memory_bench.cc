// SPDX-License-Identifier: BSD-3-Clause
// Peak memory of JPEG recompression both ways on a 12-megapixel photo:
// VogEncoderAddJPEGFrame to the recompressed bytes, and those bytes back to
// the JPEG file through VogDecoderSetJPEGBuffer. Two figures each: the peak
// of the blocks taken from the caller's VogMemoryManager, and the growth of
// the whole process's peak resident set over the run (the JPEG file, the
// output vector and every standard container included). Memory figures do
// not depend on the load of the machine; the times are rough.
// File: VOG_BENCH_JPEG (a path); without it Debian's sunset wallpaper of
// lomiri-wallpapers-16.04 (4272 × 2848) when installed, else a 4000 × 3000
// picture drawn by the test helpers and coded by cjpeg at quality 90.
//   bench/jpeg_memory_bench --benchmark_counters_tabular=true
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <vog/decode.h>
#include <vog/encode.h>
#include <vog/thread_parallel_runner.h>

#include "testing/counting_memory_manager.h"
#include "testing/jpeg_tools.h"
#include "testing/read_file.h"

namespace vog {
namespace {

const std::vector<uint8_t>& Photo() {
  static const std::vector<uint8_t> file = [] {
    const char* path = getenv("VOG_BENCH_JPEG");
    std::vector<uint8_t> bytes = testing::ReadFileBytes(
        path != nullptr ? path : "/usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg");
    if (bytes.empty()) {
      bytes = testing::RunCjpeg("-quality 90", testing::MakeTestPnm(4000, 3000, false, 1));
    }
    return bytes;
  }();
  return file;
}

// The JPEG's frame size from its SOF segment; 0 × 0 when none is found.
void JpegSize(const std::vector<uint8_t>& jpeg, uint32_t* width, uint32_t* height) {
  *width = *height = 0;
  for (size_t i = 2; i + 9 < jpeg.size();) {
    if (jpeg[i] != 0xFF) return;
    const uint8_t marker = jpeg[i + 1];
    const size_t length = (size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      *height = (uint32_t{jpeg[i + 5]} << 8) | jpeg[i + 6];
      *width = (uint32_t{jpeg[i + 7]} << 8) | jpeg[i + 8];
      return;
    }
    i += 2 + length;
  }
}

// A field of /proc/self/status ("VmHWM:", "VmRSS:") in bytes; 0 without.
size_t StatusBytes(const char* field) {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  size_t kb = 0;
  const size_t length = strlen(field);
  while (fgets(line, sizeof(line), status) != nullptr) {
    if (strncmp(line, field, length) == 0) kb = strtoull(line + length, nullptr, 10);
  }
  fclose(status);
  return kb * 1024;
}

// The process's peak resident set since the last ResetPeakRss, and the
// current one.
size_t PeakRss() { return StatusBytes("VmHWM:"); }
size_t CurrentRss() { return StatusBytes("VmRSS:"); }

// Makes the peak resident set start again from the current one (Linux).
void ResetPeakRss() {
  FILE* refs = fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return;
  fputs("5", refs);
  fclose(refs);
}

std::vector<uint8_t> Recompress(const std::vector<uint8_t>& jpeg, const VogMemoryManager* manager,
                                size_t threads) {
  std::vector<uint8_t> out;
  VogEncoder* enc = VogEncoderCreate(manager);
  void* runner = threads > 1 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr;
  if (runner != nullptr) VogEncoderSetParallelRunner(enc, VogThreadParallelRunner, runner);
  VogEncoderStoreJPEGMetadata(enc, VOG_TRUE);
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc, nullptr);
  if (VogEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()) == VOG_ENCODER_SUCCESS) {
    VogEncoderCloseInput(enc);
    out.resize(jpeg.size());
    size_t used = 0;
    for (;;) {
      uint8_t* next = out.data() + used;
      size_t avail = out.size() - used;
      const VogEncoderStatus status = VogEncoderProcessOutput(enc, &next, &avail);
      used = out.size() - avail;
      if (status == VOG_ENCODER_NEED_MORE_OUTPUT) {
        out.resize(out.size() * 2);
        continue;
      }
      out.resize(status == VOG_ENCODER_SUCCESS ? used : 0);
      break;
    }
  }
  VogEncoderDestroy(enc);
  if (runner != nullptr) VogThreadParallelRunnerDestroy(runner);
  return out;
}

// The JPEG file rebuilt from `file` into a buffer of `capacity` bytes.
std::vector<uint8_t> Rebuild(const std::vector<uint8_t>& file, size_t capacity,
                             const VogMemoryManager* manager, size_t threads) {
  std::vector<uint8_t> jpeg(capacity);
  size_t size = 0;
  bool ok = false;
  VogDecoder* dec = VogDecoderCreate(manager);
  void* runner = threads > 1 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr;
  if (runner != nullptr) VogDecoderSetParallelRunner(dec, VogThreadParallelRunner, runner);
  VogDecoderSubscribeEvents(dec, VOG_EVENT_JPEG_READY | VOG_EVENT_IMAGE_READY);
  VogDecoderSetInput(dec, file.data(), file.size());
  VogDecoderCloseInput(dec);
  for (;;) {
    const VogDecoderStatus status = VogDecoderProcessInput(dec);
    if (status == VOG_EVENT_JPEG_READY) {
      if (VogDecoderSetJPEGBuffer(dec, jpeg.data(), jpeg.size()) != VOG_DECODER_OK) break;
    } else if (status == VOG_EVENT_IMAGE_READY) {
      size = jpeg.size() - VogDecoderReleaseJPEGBuffer(dec);
      ok = true;
    } else {
      ok = ok && status == VOG_DECODER_OK;
      break;
    }
  }
  VogDecoderDestroy(dec);
  if (runner != nullptr) VogThreadParallelRunnerDestroy(runner);
  jpeg.resize(ok ? size : 0);
  return jpeg;
}

void SetCounters(benchmark::State& state, size_t manager_peak, size_t process_peak,
                 size_t pixels) {
  const double mb = 1.0 / (1024.0 * 1024.0);
  state.counters["manager_MiB"] = static_cast<double>(manager_peak) * mb;
  state.counters["process_MiB"] = static_cast<double>(process_peak) * mb;
  state.counters["manager_B/px"] = static_cast<double>(manager_peak) / static_cast<double>(pixels);
  state.counters["MP"] = static_cast<double>(pixels) * 1e-6;
  state.counters["JPEG_MiB"] = static_cast<double>(Photo().size()) * mb;
}

// Argument: threads.
void BM_RecompressPeakMemory(benchmark::State& state) {
  const std::vector<uint8_t>& jpeg = Photo();
  uint32_t w = 0, h = 0;
  JpegSize(jpeg, &w, &h);
  if (jpeg.empty() || w == 0) {
    state.SkipWithError("no JPEG photo");
    return;
  }
  size_t manager_peak = 0, process_peak = 0, bytes = 0;
  for (auto _ : state) {
    testing::CountingMemoryManager memory;
    // Freed blocks of earlier runs go back to the system, so that the
    // resident set grows by what this run takes.
    malloc_trim(0);
    const size_t before = CurrentRss();
    ResetPeakRss();
    const std::vector<uint8_t> out =
        Recompress(jpeg, memory.manager(), static_cast<size_t>(state.range(0)));
    process_peak = PeakRss() - before;
    manager_peak = memory.peak_bytes();
    bytes = out.size();
    if (out.empty()) state.SkipWithError("recompression failed");
  }
  SetCounters(state, manager_peak, process_peak, size_t{w} * h);
  state.counters["ratio"] = static_cast<double>(bytes) / static_cast<double>(jpeg.size());
}
BENCHMARK(BM_RecompressPeakMemory)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReconstructPeakMemory(benchmark::State& state) {
  const std::vector<uint8_t>& jpeg = Photo();
  uint32_t w = 0, h = 0;
  JpegSize(jpeg, &w, &h);
  const std::vector<uint8_t> file = Recompress(jpeg, nullptr, 8);
  if (file.empty() || w == 0) {
    state.SkipWithError("no recompressed photo");
    return;
  }
  size_t manager_peak = 0, process_peak = 0;
  for (auto _ : state) {
    testing::CountingMemoryManager memory;
    // Freed blocks of earlier runs go back to the system, so that the
    // resident set grows by what this run takes.
    malloc_trim(0);
    const size_t before = CurrentRss();
    ResetPeakRss();
    const std::vector<uint8_t> back =
        Rebuild(file, jpeg.size(), memory.manager(), static_cast<size_t>(state.range(0)));
    process_peak = PeakRss() - before;
    manager_peak = memory.peak_bytes();
    if (back != jpeg) state.SkipWithError("the JPEG file did not come back");
  }
  SetCounters(state, manager_peak, process_peak, size_t{w} * h);
}
BENCHMARK(BM_ReconstructPeakMemory)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace vog
