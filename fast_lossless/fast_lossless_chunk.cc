// SPDX-License-Identifier: BSD-3-Clause
// Chunk packing of the fast lossless encoder: the lanes' codes and extra bits
// computed 16 at a time in SIMD lanes, then joined into 64-bit words.
#include "fast_lossless/fast_lossless_chunk.h"

#include <string.h>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fast_lossless/fast_lossless_chunk.cc"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#ifndef FAST_LOSSLESS_CHUNK_SHARED_
#define FAST_LOSSLESS_CHUNK_SHARED_
namespace vog {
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

// Lane bit counts and bits computed one lane after another.
inline void ChunkLanesOneByOne(FastLosslessDepthClass depth_class, const uint32_t* residuals,
                               size_t n, size_t skip, const FastLosslessChunkTables& tables,
                               uint32_t* lengths, uint32_t* values) {
  for (size_t j = 0; j < kFastLosslessChunk; ++j) {
    const uint32_t v = residuals[j];
    const uint32_t t = FastLosslessToken(v);
    uint32_t index, high_bit;
    TableIndex(depth_class, t, &index, &high_bit);
    const uint32_t length = tables.lengths[index & 15];
    const uint32_t code = tables.bits[index & 15] | high_bit;
    const uint32_t e = t == 0 ? 0 : t - 1;
    const uint32_t extra = t == 0 ? 0 : v & ((1u << e) - 1);
    const bool live = j >= skip && j < n;
    lengths[j] = live ? length + e : 0;
    values[j] = live ? code | (extra << length) : 0;
  }
}

// Lanes 2k and 2k + 1 joined into pair k, the lower lane first (at most
// 2 x 25 bits).
inline void PairLanes(const uint32_t* lengths, const uint32_t* values, uint64_t* pairs,
                      uint64_t* pair_bits) {
  for (size_t k = 0; k < kFastLosslessChunk / 2; ++k) {
    pairs[k] = uint64_t{values[2 * k]} | (uint64_t{values[2 * k + 1]} << lengths[2 * k]);
    pair_bits[k] = uint64_t{lengths[2 * k]} + lengths[2 * k + 1];
  }
}

// Appends the pairs as words: up to 8 bits per sample two pairs of at most
// 2 x 16 bits make a word, else each pair is one.
inline void AppendPairs(FastLosslessDepthClass depth_class, const uint64_t* pairs,
                        const uint64_t* pair_bits, FastLosslessBitWriter* writer) {
  if (depth_class == FastLosslessDepthClass::kUpTo8) {
    for (size_t k = 0; k < kFastLosslessChunk / 2; k += 2) {
      writer->WriteWord(static_cast<uint32_t>(pair_bits[k] + pair_bits[k + 1]),
                        pairs[k] | (pairs[k + 1] << pair_bits[k]));
    }
  } else {
    for (size_t k = 0; k < kFastLosslessChunk / 2; ++k) {
      writer->WriteWord(static_cast<uint32_t>(pair_bits[k]), pairs[k]);
    }
  }
  writer->Flush();
}

}  // namespace
}  // namespace vog
#endif  // FAST_LOSSLESS_CHUNK_SHARED_

HWY_BEFORE_NAMESPACE();
namespace vog {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Lane bit counts and bits of 16 packed residuals: token from the float
// exponent, code by byte shuffle from the 16-entry tables, extra bits by a
// per-lane mask; lanes outside skip .. n - 1 become empty. Neighbouring
// lanes are then joined into 8 pairs (PairLanes).
static void ChunkLanes(int depth_class_id, const uint32_t* HWY_RESTRICT residuals, size_t n,
                size_t skip, const uint8_t* HWY_RESTRICT table_lengths,
                const uint8_t* HWY_RESTRICT table_bits, uint64_t* HWY_RESTRICT pairs,
                uint64_t* HWY_RESTRICT pair_bits) {
#if HWY_TARGET == HWY_SCALAR
  // One lane per vector has no bytes to shuffle: the scalar steps.
  FastLosslessChunkTables tables;
  memcpy(tables.lengths, table_lengths, kFastLosslessChunk);
  memcpy(tables.bits, table_bits, kFastLosslessChunk);
  uint32_t lengths[kFastLosslessChunk];
  uint32_t values[kFastLosslessChunk];
  ChunkLanesOneByOne(static_cast<FastLosslessDepthClass>(depth_class_id), residuals, n, skip,
                     tables, lengths, values);
  PairLanes(lengths, values, pairs, pair_bits);
#else
  const auto depth_class = static_cast<FastLosslessDepthClass>(depth_class_id);
  // At most one chunk per vector: SVE vectors may hold more lanes.
  const hn::CappedTag<uint32_t, kFastLosslessChunk> du;
  const hn::RebindToSigned<decltype(du)> di;
  const hn::Rebind<float, decltype(du)> df;
  const hn::Repartition<uint8_t, decltype(du)> d8;
  const hn::Repartition<uint64_t, decltype(du)> d64;
  const size_t lanes = hn::Lanes(du);
  const auto low_half = hn::Set(d64, 0xFFFFFFFFu);
  const auto length_table = hn::LoadDup128(d8, table_lengths);
  const auto bits_table = hn::LoadDup128(d8, table_bits);
  const auto one = hn::Set(du, 1);
  const auto zero = hn::Zero(du);
  // Byte 0 of each lane indexes the table, the others read 0.
  const auto others_zero = hn::Set(du, 0x80808000u);
  for (size_t j = 0; j < kFastLosslessChunk; j += lanes) {
    const auto v = hn::LoadU(du, residuals + j);
    const auto as_float = hn::ConvertTo(df, hn::BitCast(di, v));
    const auto exponent = hn::ShiftRight<23>(hn::BitCast(du, as_float));
    const auto is_zero = hn::Eq(v, zero);
    const auto t = hn::IfThenZeroElse(is_zero, hn::Sub(exponent, hn::Set(du, 126)));
    auto index = t;
    auto high_bit = zero;
    if (depth_class == FastLosslessDepthClass::k14) {
      index = hn::Min(t, hn::Set(du, 15));
      high_bit = hn::IfThenElseZero(hn::Eq(t, hn::Set(du, 16)), hn::Set(du, 128));
    } else if (depth_class == FastLosslessDepthClass::kAbove14) {
      const auto paired = hn::Gt(t, hn::Set(du, 12));
      index = hn::IfThenElse(paired, hn::ShiftRight<1>(hn::Add(t, hn::Set(du, 13))), t);
      const auto even = hn::Eq(hn::And(t, one), zero);
      high_bit = hn::IfThenElseZero(hn::And(paired, even), hn::Set(du, 128));
    }
    const auto shuffle = hn::BitCast(d8, hn::Or(index, others_zero));
    const auto length = hn::BitCast(du, hn::TableLookupBytesOr0(length_table, shuffle));
    const auto code = hn::Or(hn::BitCast(du, hn::TableLookupBytesOr0(bits_table, shuffle)),
                             high_bit);
    const auto e = hn::Sub(hn::Max(t, one), one);
    const auto extra = hn::And(v, hn::Sub(hn::Shl(one, e), one));
    const auto position = hn::Iota(du, static_cast<uint32_t>(j));
    const auto live = hn::AndNot(hn::Lt(position, hn::Set(du, static_cast<uint32_t>(skip))),
                                 hn::Lt(position, hn::Set(du, static_cast<uint32_t>(n))));
    const auto lane_bits = hn::BitCast(d64, hn::IfThenElseZero(live, hn::Add(length, e)));
    const auto lane_values =
        hn::BitCast(d64, hn::IfThenElseZero(live, hn::Or(code, hn::Shl(extra, length))));
    // Each 64-bit lane holds lanes 2k (low half) and 2k + 1 (high half).
    const auto low_bits = hn::And(lane_bits, low_half);
    const auto joined = hn::Or(hn::And(lane_values, low_half),
                               hn::Shl(hn::ShiftRight<32>(lane_values), low_bits));
    hn::StoreU(joined, d64, pairs + j / 2);
    hn::StoreU(hn::Add(low_bits, hn::ShiftRight<32>(lane_bits)), d64, pair_bits + j / 2);
  }
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace vog
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vog {

HWY_EXPORT(ChunkLanes);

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

void FastLosslessEncodeChunkScalar(FastLosslessDepthClass depth_class, const uint32_t* residuals,
                                   size_t n, size_t skip, const FastLosslessChunkTables& tables,
                                   FastLosslessBitWriter* writer) {
  uint32_t lengths[kFastLosslessChunk];
  uint32_t values[kFastLosslessChunk];
  ChunkLanesOneByOne(depth_class, residuals, n, skip, tables, lengths, values);
  uint64_t pairs[kFastLosslessChunk / 2];
  uint64_t pair_bits[kFastLosslessChunk / 2];
  PairLanes(lengths, values, pairs, pair_bits);
  AppendPairs(depth_class, pairs, pair_bits, writer);
}

void FastLosslessEncodeChunk(FastLosslessDepthClass depth_class, const uint32_t* residuals,
                             size_t n, size_t skip, const FastLosslessChunkTables& tables,
                             FastLosslessBitWriter* writer) {
  alignas(64) uint64_t pairs[kFastLosslessChunk / 2];
  alignas(64) uint64_t pair_bits[kFastLosslessChunk / 2];
  HWY_DYNAMIC_DISPATCH(ChunkLanes)
  (static_cast<int>(depth_class), residuals, n, skip, tables.lengths, tables.bits, pairs,
   pair_bits);
  AppendPairs(depth_class, pairs, pair_bits, writer);
}

}  // namespace vog
#endif  // HWY_ONCE
