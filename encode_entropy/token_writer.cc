// SPDX-License-Identifier: BSD-3-Clause
// The token writers declared in entropy_encode.h: each token's symbol code and
// raw bits, in order for prefix codes, in reverse through the ANS state for
// ANS.
#include <algorithm>
#include <vector>

#include "decode/ans_params.h"
#include "encode_entropy/entropy_encode.h"

namespace vog {

namespace {

// What a histogram's tokens are written with, gathered once per stream from
// the tables' separate lists.
struct HistogramCode {
  HybridIntegerConfig config;
  // Points into the tables' own list, so the tables must stay unchanged while this is in use.
  const SymbolCode* codes = nullptr;
  uint32_t alphabet = 0;
};

}  // namespace

// Returns the number of raw bits written beside the entropy-coded symbols. The writer must already
// have room for the output, which EmitTokenStream arranges.
ValueOrStatus<size_t> EncodeTokens(const TokenStream& tokens, const EntropyEncodingTables& tables,
                                   const std::vector<uint8_t>& context_map,
                                   size_t context_offset, BitWriter* writer) {
  // With no LZ77 and at most one map entry, all tokens use histogram 0 and neither the map nor the
  // token's context is looked at.
  const bool single = !tables.lz77.enabled && context_map.size() <= 1;
  const size_t num_histograms = std::min(tables.codes.size(), tables.configs.size());
  std::vector<HistogramCode> histograms(num_histograms);
  for (size_t h = 0; h < num_histograms; ++h) {
    histograms[h] = {tables.configs[h], tables.codes[h].data(),
                     static_cast<uint32_t>(tables.codes[h].size())};
  }
  // The contexts this stream's tokens may name.
  const uint8_t* map = context_map.data() + std::min(context_offset, context_map.size());
  // An offset past the end is clamped and leaves a size of 0, so a lookup through the map is
  // refused instead of reading outside it.
  const size_t map_size = context_map.size() - std::min(context_offset, context_map.size());
  size_t raw_total = 0;
  // Resolves the histogram, configuration and code of one token.
  auto lookup = [&](const Token& token, const SymbolCode** code, uint32_t* raw_count,
                    uint32_t* raw_bits) -> Status {
    size_t h = 0;
    if (!single) {
      const size_t context = token.context();
      if (context >= map_size) {
        return VOG_FAILURE("context %zu beyond the map", context_offset + context);
      }
      h = map[context];
    }
    if (h >= num_histograms) return VOG_FAILURE("histogram %zu of %zu", h, tables.codes.size());
    const HistogramCode& histogram = histograms[h];
    const uint32_t symbol = TokenSymbol(token, histogram.config, tables.lz77, raw_count, raw_bits);
    // The histogram was built for a limited alphabet; a larger symbol has no code to point at.
    if (symbol >= histogram.alphabet) {
      return VOG_FAILURE("symbol %u beyond histogram %zu", symbol, h);
    }
    *code = histogram.codes + symbol;
    return STATUS_OK;
  };
  if (tables.use_prefix_code) {
    for (const Token& token : tokens) {
      const SymbolCode* code;
      uint32_t raw_count, raw_bits;
      VOG_RETURN_IF_ERROR(lookup(token, &code, &raw_count, &raw_bits));
      // Code and raw bits go out in one call, with the code in the low bits. A code of depth 3
      // with bits 5, followed by two raw bits of value 2, gives 5 | 2 << 3 = 21 in 5 bits.
      writer->Write(code->depth + raw_count,
                    code->bits | (static_cast<uint64_t>(raw_bits) << code->depth));
      raw_total += raw_count;
    }
    return raw_total;
  }
  // ANS runs backwards; pushes collect in a 56-bit accumulator whose full
  // contents move to a chunk list, written last-first after the state.
  struct Chunk {
    uint64_t bits;
    uint32_t count;
  };
  std::vector<Chunk> chunks;
  chunks.reserve(tokens.size());
  uint64_t accumulator = 0;
  uint32_t accumulated = 0;
  // Later pushes land in the lower bits, which the reader meets first. A push that would pass 56
  // bits closes the current chunk, so chunks may hold fewer.
  auto push = [&](uint32_t n, uint64_t bits) {
    if (accumulated + n > 56) {
      chunks.push_back({accumulator, accumulated});
      accumulator = 0;
      accumulated = 0;
    }
    accumulator = (accumulator << n) | bits;
    accumulated += n;
  };
  // Coding starts from the value in which the decoder, working in the opposite direction, ends.
  uint32_t state = kAnsSignature;
  for (size_t i = tokens.size(); i-- > 0;) {
    const SymbolCode* code;
    uint32_t raw_count, raw_bits;
    VOG_RETURN_IF_ERROR(lookup(tokens[i], &code, &raw_count, &raw_bits));
    if (code->frequency == 0) return VOG_FAILURE("symbol of frequency 0");
    // Raw bits are pushed before the state's 16 bits, so the reader, seeing them reversed, refills
    // its state first and then takes the raw bits.
    push(raw_count, raw_bits);
    raw_total += raw_count;
    // True when state >= frequency * 2^20, where the step below would outgrow 32 bits. For
    // frequency 1024 the limit is 2^30. One shift by 16 is enough.
    if ((state >> 20) >= code->frequency) {
      push(16, state & 0xFFFF);
      state >>= 16;
    }
    // Computes state / frequency. Rounding the reciprocal up adds less than 2^-12 to the quotient,
    // too little to reach the next integer for frequencies up to 4096. The product can need 76
    // bits, hence the wide type.
    const uint64_t v =
        static_cast<uint64_t>((static_cast<unsigned __int128>(state) * code->reciprocal) >> 44);
    // The remainder, below the frequency, selects one of the symbol's slots.
    const uint32_t slot = static_cast<uint32_t>(state - v * code->frequency);
    if (slot >= code->reverse_map.size()) return VOG_FAILURE("ANS slot out of range");
    // The quotient goes above the 12 slot bits. State 1000 with frequency 300 gives v = 3 and slot
    // 100, so the new state is 12288 + reverse_map[100].
    state = static_cast<uint32_t>((v << 12) + code->reverse_map[slot]);
  }
  // The state goes first, since the decoder needs it before any symbol. An empty stream consists
  // of these 32 bits alone.
  writer->Write(32, state);
  // The open accumulator holds the latest pushes, so it precedes the chunks.
  writer->Write(accumulated, accumulator);
  for (size_t i = chunks.size(); i-- > 0;) writer->Write(chunks[i].count, chunks[i].bits);
  return raw_total;
}

Status EmitTokenStream(const TokenStream& tokens, const EntropyEncodingTables& tables,
                       const std::vector<uint8_t>& context_map, size_t context_offset,
                       BitWriter* writer, size_t layer, EncoderStats* stats) {
  // A failed stream is empty and would otherwise be coded as a valid stream without tokens.
  VOG_RETURN_IF_ERROR(tokens.status());
  // The fixed part leaves room even with no tokens, when ANS still writes its state.
  const uint64_t max_bits = 46 * static_cast<uint64_t>(tokens.size()) + 131072;
  size_t raw_bits = 0;
  VOG_RETURN_IF_ERROR(writer->WriteBounded(max_bits, layer, stats, [&]() -> Status {
    VOG_ASSIGN_OR_RETURN(raw_bits,
                         EncodeTokens(tokens, tables, context_map, context_offset, writer));
    return STATUS_OK;
  }));
  if (stats != nullptr && layer < kNumStatsLayers) stats->layers[layer].extra_bits += raw_bits;
  return STATUS_OK;
}

}  // namespace vog
