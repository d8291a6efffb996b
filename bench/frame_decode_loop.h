// SPDX-License-Identifier: BSD-3-Clause
// The timed loop shared by the frame decoding benchmarks: one whole frame
// decoded from memory per iteration, on a thread pool of the asked size.
#ifndef BENCH_FRAME_DECODE_LOOP_H_
#define BENCH_FRAME_DECODE_LOOP_H_

#include <stddef.h>
#include <stdint.h>

#include <benchmark/benchmark.h>
#include <vog/thread_parallel_runner.h>

#include "core/parallel_tasks.h"
#include "frame_decode/frame_decoder.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace bench {

// Decodes the frame in `bytes` (of an image described by `metadata`) once per
// iteration into an image pack, on `threads` threads (inline for 1);
// `prepare(DecoderPassState*)` sets up each fresh pass state (outputs,
// colour) before the decode. Reports megapixels per second for frames of
// `pixels` pixels.
template <typename PrepareFn>
void DecodeFrameEachIteration(benchmark::State& state, size_t threads, const uint8_t* bytes,
                              size_t size, CodestreamMetadata* metadata, uint64_t pixels,
                              PrepareFn&& prepare) {
  void* pool = threads > 1 ? VogThreadParallelRunnerCreate(nullptr, threads) : nullptr;
  ParallelRunnerHandle runner{pool != nullptr ? VogThreadParallelRunner : nullptr, pool};
  for (auto _ : state) {
    DecoderPassState pass;
    if (!ConstructDecoderPassState(&pass, testing::Heap()).ok()) {
      state.SkipWithError("pass state");
      break;
    }
    prepare(&pass);
    ImagePack output(testing::Heap(), &metadata->image_metadata);
    const Status status =
        DecodeFrameFromBuffer(&pass, &runner, bytes, size, nullptr, &output, metadata, false);
    if (!status.ok()) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(output.colour().xsize());
  }
  if (pool != nullptr) VogThreadParallelRunnerDestroy(pool);
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(pixels) / 1e6,
                         benchmark::Counter::kIsRate);
}

}  // namespace bench
}  // namespace vog

#endif  // BENCH_FRAME_DECODE_LOOP_H_
