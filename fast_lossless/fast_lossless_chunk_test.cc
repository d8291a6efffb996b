// SPDX-License-Identifier: BSD-3-Clause
// Chunk packing on every SIMD target against its scalar twin and against
// field-by-field writing.
#include "fast_lossless/fast_lossless_chunk.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <random>
#include <vector>

#include "testing/bundle_bits.h"

namespace vog {
namespace {

// Largest token of each class's residuals.
uint32_t MaxToken(FastLosslessDepthClass depth_class) {
  // A token is the bit length of its residual, so 10 for 8-bit samples allows residuals up to
  // 1023. Tokens 16 and 18 of the two deepest classes reach the table entries whose second symbol
  // differs in bit 7 alone.
  switch (depth_class) {
    case FastLosslessDepthClass::kUpTo8: return 10;
    case FastLosslessDepthClass::kUpTo13: return 15;
    case FastLosslessDepthClass::k14: return 16;
    case FastLosslessDepthClass::kAbove14: return 18;
  }
  return 0;
}

uint32_t BitsOf(FastLosslessDepthClass depth_class) {
  switch (depth_class) {
    case FastLosslessDepthClass::kUpTo8: return 8;
    case FastLosslessDepthClass::kUpTo13: return 13;
    case FastLosslessDepthClass::k14: return 14;
    case FastLosslessDepthClass::kAbove14: return 16;
  }
  return 0;
}

// The last partial byte sits in the pending word with zeros above its bits, so writers given the
// same fields yield equal vectors.
std::vector<uint8_t> Bytes(const FastLosslessBitWriter& writer) {
  std::vector<uint8_t> out(writer.data(), writer.data() + writer.bytes());
  if (writer.bit_count() != 0) out.push_back(static_cast<uint8_t>(writer.pending()));
  return out;
}

TEST(FastLosslessChunkTest, EveryTargetMatchesScalarAndFieldWriting) {
  std::mt19937 rng(9);
  for (auto depth_class :
       {FastLosslessDepthClass::kUpTo8, FastLosslessDepthClass::kUpTo13,
        FastLosslessDepthClass::k14, FastLosslessDepthClass::kAbove14}) {
    uint64_t raw[kFastLosslessRawSymbols] = {}, runs[kFastLosslessRunSymbols] = {};
    FastLosslessAddBaseCounts(BitsOf(depth_class), false, 3, raw, runs);
    FastLosslessPrefixCode code;
    ASSERT_TRUE(BuildFastLosslessPrefixCode(depth_class, raw, runs, &code).ok());
    const FastLosslessChunkTables tables = MakeChunkTables(depth_class, code);
    // Chunks: random tokens, every skip and n, after every pending count.
    std::vector<std::vector<uint32_t>> chunks;
    // Each pair is {n, skip}. The skip may equal n, which gives a chunk without live lanes.
    std::vector<std::pair<size_t, size_t>> ranges;
    for (int i = 0; i < 400; ++i) {
      std::vector<uint32_t> lanes(kFastLosslessChunk);
      // One chunk in five has the largest token in all 16 lanes, to fill the joined words as far
      // as the class allows.
      const bool largest = i % 5 == 0;
      for (uint32_t& v : lanes) {
        const uint32_t t = largest ? MaxToken(depth_class) : rng() % (MaxToken(depth_class) + 1);
        // Sets bit t - 1 and randomises the bits below it: t = 4 gives 8 to 15, t = 1 gives just
        // 1.
        v = t == 0 ? 0 : (1u << (t - 1)) | (rng() & ((1u << (t - 1)) - 1));
      }
      const size_t n = 1 + rng() % kFastLosslessChunk;
      ranges.push_back({n, rng() % (n + 1)});
      chunks.push_back(lanes);
    }
    FastLosslessBitWriter fields;
    ASSERT_TRUE(fields.Allocate(testing::Heap(), 1 << 16).ok());
    for (size_t i = 0; i < chunks.size(); ++i) {
      // Up to 7 zero bits move the chunk's start, so its first word meets varying pending counts.
      // The lambda below must write the same padding for the streams to line up.
      fields.Write(i % 8, 0);
      for (size_t j = ranges[i].second; j < ranges[i].first; ++j) {
        const uint32_t v = chunks[i][j];
        const uint32_t t = FastLosslessToken(v);
        // Codes come from the raw symbols, not from the chunk tables, so the comparison also
        // covers how MakeChunkTables folds symbol pairs.
        fields.Write(code.raw_lengths[t], code.raw_codes[t]);
        if (t > 1) fields.Write(t - 1, v - (1u << (t - 1)));
      }
    }
    auto pack = [&](bool scalar) {
      FastLosslessBitWriter writer;
      EXPECT_TRUE(writer.Allocate(testing::Heap(), 1 << 16).ok());
      for (size_t i = 0; i < chunks.size(); ++i) {
        writer.Write(i % 8, 0);
        if (scalar) {
          FastLosslessEncodeChunkScalar(depth_class, chunks[i].data(), ranges[i].first,
                                        ranges[i].second, tables, &writer);
        } else {
          FastLosslessEncodeChunk(depth_class, chunks[i].data(), ranges[i].first,
                                  ranges[i].second, tables, &writer);
        }
      }
      return Bytes(writer);
    };
    const std::vector<uint8_t> expected = Bytes(fields);
    EXPECT_EQ(pack(true), expected) << static_cast<int>(depth_class);
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
      hwy::SetSupportedTargetsForTest(target);
      EXPECT_EQ(pack(false), expected)
          << hwy::TargetName(target) << " class " << static_cast<int>(depth_class);
    }
    // Zero restores normal target detection. Without it the next class would see just the last
    // pinned target as supported.
    hwy::SetSupportedTargetsForTest(0);
  }
}

}  // namespace
}  // namespace vog
