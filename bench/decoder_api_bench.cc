// SPDX-License-Identifier: BSD-3-Clause
// Throughput of the whole decoder through the public interface: a synthetic
// lossless 2048 × 2048 RGBA codestream (128-pixel groups, random trees)
// decoded by VogDecoderProcessInput into an RGBA8 buffer, inline and on 8
// threads, and the peak memory the decoder takes for it and for a
// 20-megapixel one (4480 × 4480).
#include <stdint.h>

#include <map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <vog/decode.h>
#include <vog/thread_parallel_runner.h>

#include "testing/counting_memory_manager.h"
#include "testing/test_codestream.h"

namespace vog {
namespace {

// Decodes a generated square image from memory, once for speed and once for memory use. Codestream
// builds and caches the input for a given size outside the timed loops, and Decode takes it
// through a complete decoder life, from creation to destruction, into a pixel buffer that the
// caller has already sized at four bytes per pixel. The speed benchmark reuses one thread pool
// over its iterations, while the memory benchmark decodes without a runner and gives the decoder a
// counting memory manager.
constexpr uint32_t kSize = 2048;

// A square codestream of `size` pixels a side, made once.
const testing::Bytes& Codestream(uint32_t size = kSize) {
  // Entries of a std::map do not move when others are added, so references returned earlier stay
  // valid as further sizes are made.
  static std::map<uint32_t, testing::Bytes> made;
  auto found = made.find(size);
  if (found != made.end()) return found->second;
  testing::TestImageShape shape;
  shape.xsize = size;
  shape.ysize = size;
  shape.num_alpha = 1;
  CodestreamMetadata metadata = testing::TestMetadata(shape);
  testing::TestFrameOptions options;
  options.rct = true;
  testing::TestFrame frame;
  testing::Bytes bytes;
  // On failure bytes stays empty and is stored all the same, so later calls for that size return
  // the empty stream and do not try again.
  if (testing::MakeModularTestFrame(testing::TestFrameHeader(&metadata), options, &frame)) {
    bytes = testing::TestCodestream(&metadata, {&frame});
  }
  return made.emplace(size, std::move(bytes)).first->second;
}

// One decode; false on any failure.
bool Decode(const testing::Bytes& file, void* runner, const VogMemoryManager* manager,
            std::vector<uint8_t>* pixels) {
  VogDecoder* dec = VogDecoderCreate(manager);
  VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_READY);
  if (runner != nullptr) VogDecoderSetParallelRunner(dec, VogThreadParallelRunner, runner);
  VogDecoderSetInput(dec, file.data(), file.size());
  VogDecoderCloseInput(dec);
  const VogPixelFormat format = {4, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  bool ok = false;
  // A request for the image buffer is answered and an image-ready event is passed over, and both
  // go round again. Of the remaining statuses only VOG_DECODER_OK counts as success; anything
  // else, such as an error or a request for more input, ends the loop with false. Leaving by break
  // keeps the destroy call below on every path.
  for (;;) {
    const VogDecoderStatus status = VogDecoderProcessInput(dec);
    if (status == VOG_DECODER_WANTS_IMAGE_BUFFER) {
      if (VogDecoderSetImageOutBuffer(dec, &format, pixels->data(), pixels->size()) !=
          VOG_DECODER_OK) {
        break;
      }
      continue;
    }
    if (status == VOG_EVENT_IMAGE_READY) continue;
    ok = status == VOG_DECODER_OK;
    break;
  }
  VogDecoderDestroy(dec);
  return ok;
}

void BM_DecodeLossless(benchmark::State& state) {
  const testing::Bytes& file = Codestream();
  const size_t threads = static_cast<size_t>(state.range(0));
  void* runner = threads > 1 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr;
  // Starting from size_t keeps the product out of 32-bit arithmetic; here it is 2048 * 2048 * 4 =
  // 16777216 bytes.
  std::vector<uint8_t> pixels(size_t{kSize} * kSize * 4);
  for (auto _ : state) {
    if (!Decode(file, runner, nullptr, &pixels)) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  if (runner != nullptr) VogThreadParallelRunnerDestroy(runner);
  state.counters["MP/s"] = benchmark::Counter(double{kSize} * kSize * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeLossless)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeakMemory(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  const testing::Bytes& file = Codestream(size);
  std::vector<uint8_t> pixels(size_t{size} * size * 4);
  size_t peak = 0;
  for (auto _ : state) {
    // A new manager in each iteration limits the peak to a single decode. The pixels vector does
    // not allocate through it, so the output image is not counted.
    testing::CountingMemoryManager counting;
    if (!Decode(file, nullptr, counting.manager(), &pixels)) {
      state.SkipWithError("decode failed");
      break;
    }
    // Read after Decode has destroyed the decoder, so this has to be the high-water mark and not
    // the bytes in use.
    peak = counting.peak_bytes();
  }
  state.counters["MP"] = static_cast<double>(size) * size * 1e-6;
  state.counters["peak MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["bytes/pixel"] = static_cast<double>(peak) / (static_cast<double>(size) * size);
}
BENCHMARK(BM_PeakMemory)->Arg(kSize)->Arg(4480)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vog
