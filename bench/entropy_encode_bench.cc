// SPDX-License-Identifier: BSD-3-Clause
// Throughput of entropy code building plus token writing, and the size of
// the output against the Shannon entropy of the tokens.
#include <benchmark/benchmark.h>

#include <math.h>

#include <map>
#include <random>
#include <vector>

#include "core/allocator.h"
#include "core/bit_writer.h"
#include "encode_entropy/entropy_encode.h"

namespace vog {
namespace {

// Geometric values whose scale depends on the context; every other block of
// 256 tokens mostly repeats the block before it, which LZ77 can copy.
std::vector<TokenStream> MakeStreams(size_t contexts, size_t count) {
  std::mt19937 rng(17);
  std::vector<TokenStream> streams(1);
  TokenStream& s = streams[0];
  s.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t context = static_cast<uint32_t>(rng() % contexts);
    uint32_t value;
    if ((i / 256) % 2 == 1 && rng() % 16 != 0) {
      value = s[i - 256].value;
    } else {
      value = std::geometric_distribution<uint32_t>(0.05 + 0.9 * context / contexts)(rng);
    }
    s.emplace_back(context, value);
  }
  return streams;
}

// Order-0 entropy in bits of the (context, value) tokens, per context.
double ShannonBits(const TokenStream& s) {
  std::map<std::pair<uint32_t, uint32_t>, double> counts;
  std::map<uint32_t, double> totals;
  for (const Token& t : s) {
    counts[{t.context(), t.value}] += 1;
    totals[t.context()] += 1;
  }
  double bits = 0;
  for (const auto& [key, c] : counts) bits -= c * log2(c / totals[key.first]);
  return bits;
}

void BM_BuildAndEmit(benchmark::State& state) {
  const size_t contexts = static_cast<size_t>(state.range(0));
  const int lz77 = static_cast<int>(state.range(1));
  VogMemoryManager mm;
  InitMemoryManager(&mm, nullptr).IgnoreError();
  const std::vector<TokenStream> original = MakeStreams(contexts, 1 << 18);
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<TokenStream> streams = original;
    EntropyEncodingOptions options;
    options.lz77_method = lz77;
    EntropyEncodingTables tables;
    std::vector<uint8_t> context_map;
    BitWriter writer(&mm);
    auto built = BuildEntropyCode(&mm, options, contexts, &streams, &tables, &context_map,
                                  &writer, 0, nullptr);
    if (!built.ok() ||
        !EmitTokenStream(streams[0], tables, context_map, 0, &writer, 0, nullptr).ok()) {
      state.SkipWithError("encoding failed");
      return;
    }
    bytes = writer.WrittenBytes();
    benchmark::DoNotOptimize(writer.data());
  }
  state.SetItemsProcessed(state.iterations() * original[0].size());
  const double shannon_bytes = ShannonBits(original[0]) / 8;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["shannon_bytes"] = shannon_bytes;
  state.counters["ratio"] = static_cast<double>(bytes) / shannon_bytes;
}
BENCHMARK(BM_BuildAndEmit)
    ->ArgNames({"contexts", "lz77"})
    ->Args({1, 0})
    ->Args({1, 2})
    ->Args({64, 0})
    ->Args({64, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vog
