// Chunk packing of the fast lossless encoder.
#include "fast_lossless/fast_lossless_chunk.h"

namespace vog {

FastLosslessChunkTables MakeChunkTables(FastLosslessDepthClass depth_class,
                                        const FastLosslessPrefixCode& code) {
  FastLosslessChunkTables tables{};
  for (size_t i = 0; i < kFastLosslessChunk; ++i) {
    size_t symbol = i;
    if (depth_class == FastLosslessDepthClass::kAbove14 && i >= 14) symbol = i == 14 ? 15 : 17;
    tables.lengths[i] = code.raw_lengths[symbol];
    tables.bits[i] = code.raw_codes[symbol];
  }
  return tables;
}

namespace {

// Table entry of token t and the bit that tells the second symbol of a pair
// of equal-length codes from the first.
inline void TableIndex(FastLosslessDepthClass depth_class, uint32_t t, uint32_t* index,
                       uint32_t* high_bit) {
  *high_bit = 0;
  *index = t;
  if (depth_class == FastLosslessDepthClass::k14 && t == 16) {
    *index = 15;
    *high_bit = 128;
  } else if (depth_class == FastLosslessDepthClass::kAbove14 && t >= 13) {
    *index = (t + 13) / 2;
    *high_bit = (t & 1) == 0 ? 128 : 0;
  }
}

}  // namespace

void FastLosslessEncodeChunkScalar(FastLosslessDepthClass depth_class, const uint32_t* residuals,
                                   size_t n, size_t skip, const FastLosslessChunkTables& tables,
                                   FastLosslessBitWriter* writer) {
  // Lane bit counts and bits; lanes outside skip .. n - 1 are empty.
  uint32_t lengths[kFastLosslessChunk];
  uint64_t values[kFastLosslessChunk];
  for (size_t j = 0; j < kFastLosslessChunk; ++j) {
    const uint32_t v = residuals[j];
    const uint32_t t = FastLosslessToken(v);
    uint32_t index, high_bit;
    TableIndex(depth_class, t, &index, &high_bit);
    const uint32_t length = tables.lengths[index & 15];
    const uint64_t code = tables.bits[index & 15] | high_bit;
    const uint32_t e = t == 0 ? 0 : t - 1;
    const uint64_t extra = t == 0 ? 0 : v - (1u << (t - 1));
    const bool live = j >= skip && j < n;
    lengths[j] = live ? length + e : 0;
    values[j] = live ? code | (extra << length) : 0;
  }
  // Neighbouring lanes merge into words: four lanes per word up to 8 bits
  // (at most 16 bits each), two above.
  const size_t per_word = depth_class == FastLosslessDepthClass::kUpTo8 ? 4 : 2;
  for (size_t first = 0; first < kFastLosslessChunk; first += per_word) {
    uint64_t word = 0;
    uint32_t bits = 0;
    for (size_t j = first; j < first + per_word; ++j) {
      word |= values[j] << bits;
      bits += lengths[j];
    }
    writer->WriteWord(bits, word);
  }
  writer->Flush();
}

void FastLosslessEncodeChunk(FastLosslessDepthClass depth_class, const uint32_t* residuals,
                             size_t n, size_t skip, const FastLosslessChunkTables& tables,
                             FastLosslessBitWriter* writer) {
  FastLosslessEncodeChunkScalar(depth_class, residuals, n, skip, tables, writer);
}

}  // namespace vog
