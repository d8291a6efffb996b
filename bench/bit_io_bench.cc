// SPDX-License-Identifier: BSD-3-Clause
// Throughput of the bit reader and writer on random field widths.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/allocator.h"
#include "core/bit_reader.h"
#include "core/bit_writer.h"

namespace vog {
namespace {

// Times the writing and reading of 65536 bit fields whose widths run from 1 to the benchmark's
// argument. Both benchmarks draw their widths here from a fixed seed, so for an equal argument
// they handle the same sequence, and the sum of the widths gives the bits moved per iteration.
// Items count fields, while the bits/s counter counts payload bits.
std::vector<size_t> RandomWidths(size_t count, size_t max_bits) {
  std::mt19937 rng(7);
  std::vector<size_t> widths(count);
  for (auto& w : widths) w = 1 + rng() % max_bits;
  return widths;
}

void BM_BitWriterWrite(benchmark::State& state) {
  VogMemoryManager mm;
  InitMemoryManager(&mm, nullptr).IgnoreError();
  const std::vector<size_t> widths = RandomWidths(1 << 16, state.range(0));
  uint64_t bits = 0;
  for (size_t w : widths) bits += w;
  for (auto _ : state) {
    BitWriter writer(&mm);
    const Status status = writer.WriteBounded(bits, 0, nullptr, [&] {
      // Sets the top and bottom bit of the field, so the value fills exactly w bits: w = 5 gives
      // 17, and w = 1 gives 1.
      for (size_t w : widths) writer.Write(w, (uint64_t{1} << (w - 1)) | 1);
      return Status(STATUS_OK);
    });
    benchmark::DoNotOptimize(status);
  }
  state.SetItemsProcessed(state.iterations() * widths.size());
  state.counters["bits/s"] =
      benchmark::Counter(static_cast<double>(bits) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BitWriterWrite)->Arg(8)->Arg(32)->Arg(56);

void BM_BitReaderRead(benchmark::State& state) {
  const std::vector<size_t> widths = RandomWidths(1 << 16, state.range(0));
  uint64_t bits = 0;
  for (size_t w : widths) bits += w;
  // The division rounds down, so the 8 added bytes cover a partial last byte and leave spare bytes
  // past the last field.
  std::vector<uint8_t> bytes(bits / 8 + 8);
  std::mt19937 rng(3);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  for (auto _ : state) {
    BitReader reader(bytes.data(), bytes.size());
    uint64_t sum = 0;
    for (size_t w : widths) sum += reader.ReadBits(w);
    benchmark::DoNotOptimize(sum);
    reader.Close().IgnoreError();
  }
  state.SetItemsProcessed(state.iterations() * widths.size());
  state.counters["bits/s"] =
      benchmark::Counter(static_cast<double>(bits) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BitReaderRead)->Arg(8)->Arg(32)->Arg(56);

}  // namespace
}  // namespace vog
