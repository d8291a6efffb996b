// SPDX-License-Identifier: BSD-3-Clause
// Symbols per second of the symbol reader on streams written by the entropy
// encoder: ANS and prefix codes, each with and without LZ77 copies.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/allocator.h"
#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "decode/entropy_code.h"
#include "decode/symbol_reader.h"
#include "encode_entropy/entropy_encode.h"

namespace vog {
namespace {

// Encodes one synthetic token stream per benchmark call, outside the timing, then decodes it from
// the first bit in each iteration. Encode turns the tokens of MakeTokens into bytes and reports
// which kind of code the encoder settled on; BM_ReadHybridInteger refuses to time a stream of
// another kind. An iteration reads the code tables, creates the symbol reader, reads one value per
// original token and checks the final state, in that order because all share one bit reader. The
// original tokens stay beside the bytes because decoding needs their contexts.
constexpr size_t kNumTokens = 1 << 20;
constexpr size_t kNumContexts = 4;
constexpr size_t kRowWidth = 512;

// Small geometric values per context; with `repeats` most rows copy the row
// above or run the previous value, which LZ77 turns into copies.
TokenStream MakeTokens(bool repeats) {
  std::mt19937 rng(17);
  TokenStream tokens;
  tokens.reserve(kNumTokens);
  std::vector<uint32_t> values;
  values.reserve(kNumTokens);
  for (size_t i = 0; i < kNumTokens; ++i) {
    const uint32_t context = static_cast<uint32_t>(i % kNumContexts);
    uint32_t value = std::geometric_distribution<uint32_t>(0.2)(rng) % 300;
    // With repeats on, rows 0, 4, 8 and so on keep fresh values and the three rows after each copy
    // them: i = 1536 (row 3) takes values[1024]. The draw above happens either way, so the fresh
    // rows are the same in both modes. kRowWidth is a multiple of kNumContexts, so a copied value
    // keeps its context.
    if (repeats && i >= kRowWidth && (i / kRowWidth) % 4 != 0) value = values[i - kRowWidth];
    values.push_back(value);
    tokens.emplace_back(context, value);
  }
  return tokens;
}

struct EncodedStream {
  std::vector<uint8_t> bytes;
  TokenStream tokens;
  bool prefix = false;
  bool lz77 = false;
};

EncodedStream Encode(bool prefix, bool lz77) {
  VogMemoryManager mm;
  InitMemoryManager(&mm, nullptr).IgnoreError();
  EncodedStream out;
  out.tokens = MakeTokens(lz77);
  EntropyEncodingOptions options;
  options.force_prefix = prefix;
  options.lz77_method = lz77 ? 2 : 0;
  options.image_widths = {kRowWidth};
  // BuildEntropyCode takes the streams by non-const pointer, so it gets a copy and out.tokens
  // keeps one context per value for the decoder.
  std::vector<TokenStream> streams = {out.tokens};
  EntropyEncodingTables tables;
  std::vector<uint8_t> context_map;
  BitWriter writer(&mm);
  if (!BuildEntropyCode(&mm, options, kNumContexts, &streams, &tables, &context_map, &writer, 0,
                        nullptr)
           .ok() ||
      !EmitTokenStream(streams[0], tables, context_map, 0, &writer, 0, nullptr).ok() ||
      !writer.ZeroPadToByte(0, nullptr).ok()) {
    // The bytes stay empty on failure, which the caller tests.
    return out;
  }
  out.bytes.assign(writer.data(), writer.data() + writer.WrittenBytes());
  out.prefix = tables.use_prefix_code;
  out.lz77 = tables.lz77.enabled;
  return out;
}

void BM_ReadHybridInteger(benchmark::State& state, bool prefix, bool lz77) {
  const EncodedStream stream = Encode(prefix, lz77);
  if (stream.bytes.empty() || stream.prefix != prefix || stream.lz77 != lz77) {
    state.SkipWithError("the encoder did not make a stream of the asked kind");
    return;
  }
  VogMemoryManager mm;
  InitMemoryManager(&mm, nullptr).IgnoreError();
  uint64_t checksum = 0;
  for (auto _ : state) {
    BitReader reader(stream.bytes.data(), stream.bytes.size());
    EntropyCodeSet code;
    ContextMap map;
    if (!ReadEntropyCodeSet(&mm, &reader, kNumContexts, &code, &map).ok()) {
      state.SkipWithError("header did not read");
      break;
    }
    auto symbols = SymbolReader::Create(code, &reader, kRowWidth);
    if (!symbols.ok()) {
      state.SkipWithError("no symbol reader");
      break;
    }
    SymbolReader& sr = symbols.value();
    // Choosing the method outside the loops keeps this test out of the per-symbol cost. The call
    // without LZ77 is reached only for streams checked above to have LZ77 off.
    if (lz77) {
      for (const Token& t : stream.tokens)
        checksum += sr.ReadHybridInteger(map[t.context()], &reader);
    } else {
      for (const Token& t : stream.tokens) {
        checksum += sr.ReadHybridIntegerNoLz77(map[t.context()], &reader);
      }
    }
    if (!sr.CheckFinalState()) state.SkipWithError("wrong final state");
    reader.Close().IgnoreError();
  }
  benchmark::DoNotOptimize(checksum);
  // Counts values delivered, so an LZ77 copy counts once for each value it yields.
  state.SetItemsProcessed(state.iterations() * stream.tokens.size());
  state.counters["bytes"] = static_cast<double>(stream.bytes.size());
}

BENCHMARK_CAPTURE(BM_ReadHybridInteger, Ans, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadHybridInteger, Prefix, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadHybridInteger, AnsLz77, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadHybridInteger, PrefixLz77, true, true)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vog
