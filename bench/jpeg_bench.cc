// SPDX-License-Identifier: BSD-3-Clause
// JPEG recompression side: reading JPEG files into their model, writing them
// back, the size of their reconstruction data relative to the file, and
// whole recompression through the public encoder (size ratio, megapixels
// per second on 1 and 8 threads).
// Files: VOG_BENCH_JPEGS (colon-separated paths, see jpeg_bench.sh); without
// it, pictures drawn by the test helpers and coded by cjpeg.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <vog/encode.h>
#include <vog/encoder_stats.h>
#include <vog/thread_parallel_runner.h>

#include "core/jpeg_data.h"
#include "decoder_api/jpeg_reconstruction.h"
#include "decoder_api/jpeg_writer.h"
#include "encoder_api/compression_params.h"
#include "encoder_api/jpeg_reader.h"
#include "encoder_api/jpeg_reconstruction_writer.h"
#include "testing/bundle_bits.h"
#include "testing/jpeg_tools.h"
#include "testing/read_file.h"

namespace vog {
namespace {

// Each benchmark takes an index into one process-wide list of JPEG files held in memory and does
// its codec work on that entry, so file reading and synthetic coding stay out of the timed loops.
// Registration walks the same list to create the index arguments, which means it is filled before
// the first benchmark runs and must keep its order afterwards. Failures go through SkipWithError
// and then leave the loop or function. Sizes are reported relative to the JPEG file's own byte
// count.
struct JpegFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The function-local static is filled on the first call, and the returned reference stays valid
// for the rest of the process. The overload further down that takes a Benchmark pointer calls this
// one; Apply picks between them by parameter type.
const std::vector<JpegFile>& Files() {
  static const std::vector<JpegFile> files = [] {
    std::vector<JpegFile> out;
    const char* list = getenv("VOG_BENCH_JPEGS");
    if (list != nullptr && list[0] != 0) {
      std::string paths = list;
      size_t start = 0;
      // For "a.jpg:b.jpg" (11 characters) the first pass ends at 5 and the second starts at 6;
      // there find returns npos, which min turns into 11, and start becomes 12 and ends the loop.
      // Doubled or trailing colons give empty paths, which are skipped.
      while (start <= paths.size()) {
        const size_t end = std::min(paths.find(':', start), paths.size());
        const std::string path = paths.substr(start, end - start);
        if (!path.empty()) {
          // Without a slash rfind returns npos, and adding 1 wraps to 0, so the whole path becomes
          // the label.
          JpegFile file{path.substr(path.rfind('/') + 1), testing::ReadFileBytes(path)};
          // A listed file that yields no bytes is dropped, which keeps it from becoming a zero
          // divisor in the ratios.
          if (!file.bytes.empty()) out.push_back(std::move(file));
        }
        start = end + 1;
      }
    } else {
      const std::vector<uint8_t> pnm = testing::MakeTestPnm(1600, 1200, false, 1);
      for (const char* args : {"-quality 90", "-quality 90 -progressive", "-quality 75 -optimize"}) {
        out.push_back({std::string("synthetic ") + args, testing::RunCjpeg(args, pnm)});
      }
    }
    return out;
  }();
  return files;
}

// Reads the whole file into `jpeg`; a failure skips the benchmark.
bool ReadModel(const JpegFile& file, JpegData* jpeg, benchmark::State& state) {
  if (ReadJpeg(file.bytes.data(), file.bytes.size(), JpegReadMode::kAll, jpeg).ok()) return true;
  state.SkipWithError("read failed");
  return false;
}

void BM_ReadJpeg(benchmark::State& state) {
  const JpegFile& file = Files()[state.range(0)];
  state.SetLabel(file.name);
  for (auto _ : state) {
    // A new model per iteration puts its allocation and release inside the measured time.
    JpegData jpeg(testing::Heap());
    if (!ReadModel(file, &jpeg, state)) break;
    benchmark::DoNotOptimize(jpeg.components.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.bytes.size()));
}

void BM_WriteJpeg(benchmark::State& state) {
  const JpegFile& file = Files()[state.range(0)];
  state.SetLabel(file.name);
  JpegData jpeg(testing::Heap());
  if (!ReadModel(file, &jpeg, state)) return;
  std::vector<uint8_t> out(file.bytes.size());
  for (auto _ : state) {
    size_t written = 0;
    const Status status = WriteJpeg(jpeg, [&](const uint8_t* data, uint64_t count) -> uint64_t {
      // The sink takes no more than the space left and returns what it took: with 200 bytes left
      // and 500 offered it copies and returns 200. Output shorter than the file is caught by the
      // length check after the call.
      const uint64_t n = std::min<uint64_t>(count, out.size() - written);
      std::copy(data, data + n, out.begin() + static_cast<long>(written));
      written += n;
      return n;
    });
    if (!status.ok() || written != file.bytes.size()) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.bytes.size()));
}

// Writing and reading the reconstruction data; the counter is its size over
// the JPEG file's.
void BM_ReconstructionData(benchmark::State& state) {
  const JpegFile& file = Files()[state.range(0)];
  state.SetLabel(file.name);
  JpegData jpeg(testing::Heap());
  if (!ReadModel(file, &jpeg, state)) return;
  size_t jbrd_size = 0;
  for (auto _ : state) {
    PaddedBytes jbrd(testing::Heap());
    JpegData decoded(testing::Heap());
    if (!WriteJpegReconstructionData(testing::Heap(), &jpeg, &jbrd, CompressionParams()).ok() ||
        !DecodeJpegData(jbrd.data(), jbrd.size(), &decoded).ok()) {
      state.SkipWithError("reconstruction data failed");
      break;
    }
    // Keeps the size from the latest successful iteration; it stays 0 if the first one fails.
    jbrd_size = jbrd.size();
  }
  state.counters["jbrd_ratio"] = static_cast<double>(jbrd_size) / static_cast<double>(file.bytes.size());
  state.counters["jbrd_bytes"] = static_cast<double>(jbrd_size);
}

// The whole file through VogEncoderAddJPEGFrame with reconstruction data
// stored, on range(1) threads; counters: output over input bytes and
// megapixels per second.
void BM_Recompress(benchmark::State& state) {
  const JpegFile& file = Files()[state.range(0)];
  const size_t threads = static_cast<size_t>(state.range(1));
  state.SetLabel(file.name);
  // This model is read only for its width and height, used in the MP/s counter; the encoder gets
  // the raw file bytes.
  JpegData jpeg(testing::Heap());
  if (!ReadModel(file, &jpeg, state)) return;
  // One pool serves every iteration, so starting threads is not timed. It has to outlive the
  // encoders that use it and is destroyed after the loop, which the failure path also reaches
  // through break. With one thread no runner is set.
  void* runner = threads > 1 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr;
  size_t out_size = 0;
  std::vector<uint8_t> out;
  for (auto _ : state) {
    VogEncoder* enc = VogEncoderCreate(nullptr);
    if (runner != nullptr) VogEncoderSetParallelRunner(enc, VogThreadParallelRunner, runner);
    VogEncoderStoreJPEGMetadata(enc, VOG_TRUE);
    VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc, nullptr);
    bool ok = VogEncoderAddJPEGFrame(settings, file.bytes.data(), file.bytes.size()) ==
              VOG_ENCODER_SUCCESS;
    VogEncoderCloseInput(enc);
    // The vector lives outside the loop, so later iterations reuse its capacity.
    out.resize(file.bytes.size() + 4096);
    size_t used = 0;
    while (ok) {
      // The pointer is recomputed on each pass because resize can move the buffer. With 10000
      // bytes, 4000 used and 1000 left after the call, used becomes 9000; doubling to 20000 then
      // offers 11000.
      uint8_t* next = out.data() + used;
      size_t avail = out.size() - used;
      const VogEncoderStatus status = VogEncoderProcessOutput(enc, &next, &avail);
      used = out.size() - avail;
      if (status != VOG_ENCODER_NEED_MORE_OUTPUT) {
        ok = status == VOG_ENCODER_SUCCESS;
        break;
      }
      out.resize(out.size() * 2);
    }
    VogEncoderDestroy(enc);
    if (!ok) {
      state.SkipWithError("recompression failed");
      break;
    }
    out_size = used;
  }
  if (runner != nullptr) VogThreadParallelRunnerDestroy(runner);
  state.counters["ratio"] = static_cast<double>(out_size) / static_cast<double>(file.bytes.size());
  // kIsRate divides by elapsed time, which is wall time here because of UseRealTime. Ten
  // iterations of a 1600 × 1200 picture make 19.2 megapixels; over 2 seconds that gives 9.6.
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * jpeg.width * jpeg.height / 1e6,
      benchmark::Counter::kIsRate);
}

// One recompression on one thread (at the effort VOG_BENCH_EFFORT when set)
// with the encoder's statistics record;
// counters: the bytes of each part of the frame over the JPEG file's bytes
// (headers and quantization, side-stream trees, DC, block metadata, orders,
// AC histograms, AC tokens) and the rest of the file (container, "jbrd",
// metadata boxes).
void BM_RecompressSections(benchmark::State& state) {
  const JpegFile& file = Files()[state.range(0)];
  state.SetLabel(file.name);
  VogEncoderStats* stats = VogEncoderStatsCreate();
  size_t out_size = 0;
  for (auto _ : state) {
    VogEncoder* enc = VogEncoderCreate(nullptr);
    VogEncoderStoreJPEGMetadata(enc, VOG_TRUE);
    VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc, nullptr);
    VogEncoderCollectStats(settings, stats);
    // VOG_BENCH_EFFORT compares the efforts' choices.
    if (const char* effort = getenv("VOG_BENCH_EFFORT")) {
      VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, atoi(effort));
    }
    bool ok = VogEncoderAddJPEGFrame(settings, file.bytes.data(), file.bytes.size()) ==
              VOG_ENCODER_SUCCESS;
    VogEncoderCloseInput(enc);
    // Output is taken in a single call, so a result that does not fit in twice the input plus 4096
    // bytes counts as a failure.
    std::vector<uint8_t> out(file.bytes.size() * 2 + 4096);
    uint8_t* next = out.data();
    size_t avail = out.size();
    ok = ok && VogEncoderProcessOutput(enc, &next, &avail) == VOG_ENCODER_SUCCESS;
    VogEncoderDestroy(enc);
    if (!ok) {
      state.SkipWithError("recompression failed");
      break;
    }
    out_size = out.size() - avail;
  }
  const double in = static_cast<double>(file.bytes.size());
  // Turns a recorded total in bits into bytes per iteration: 80000 over one iteration gives 10000.
  // The zero check avoids dividing by zero when no iteration was counted.
  auto layer = [&](int key) {
    return static_cast<double>(VogEncoderStatsGet(stats, key)) / 8.0 /
           static_cast<double>(state.iterations() == 0 ? 1 : state.iterations());
  };
  // Keys 0 to 14 each appear in exactly one part, so nothing is counted twice in the frame sum.
  // Bytes under a key not listed here would end up in "rest".
  const struct {
    const char* name;
    std::vector<int> keys;
  } parts[] = {{"head", {0, 1, 2, 3, 4, 5, 7, 9, 14}}, {"trees", {6}}, {"dc", {8}},
               {"meta", {10}},  {"orders", {11}},       {"ac_hist", {12}},
               {"ac", {13}}};
  double frame = 0;
  for (const auto& part : parts) {
    double bytes = 0;
    for (int key : part.keys) bytes += layer(key);
    frame += bytes;
    state.counters[part.name] = bytes / in;
  }
  // The remainder makes the parts add up to "ratio": 800 output bytes with 760 in the frame, from
  // a 1000-byte JPEG, leave 0.04.
  state.counters["rest"] = (static_cast<double>(out_size) - frame) / in;
  state.counters["ratio"] = static_cast<double>(out_size) / in;
  VogEncoderStatsDestroy(stats);
}

// Runs during static initialization, when the BENCHMARK lines register, so the files are loaded or
// drawn even for benchmarks that a filter later excludes.
void Files(benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < Files().size(); ++i) b->Arg(static_cast<int64_t>(i));
}

void FilesAndThreads(benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < Files().size(); ++i) {
    // Two runs per file, so three files give six argument pairs.
    for (int64_t threads : {1, 8}) b->Args({static_cast<int64_t>(i), threads});
  }
}

BENCHMARK(BM_ReadJpeg)->Apply(Files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJpeg)->Apply(Files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReconstructionData)->Apply(Files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecompressSections)->Apply(Files)->Unit(benchmark::kMillisecond)->Iterations(1);
// Wall time is needed because the default CPU time covers the main thread only and would miss work
// done on the pool.
BENCHMARK(BM_Recompress)->Apply(FilesAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vog
