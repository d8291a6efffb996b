// SPDX-License-Identifier: BSD-3-Clause
// Pins the exact output of the entropy encoder: the bytes written, the costs
// returned and the LZ77 token streams over a few hundred random token streams
// and option sets fold into one digest. A change of any written bit shows
// here even where the output still decodes; a deliberate change of the output
// updates the digest in the same commit.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <random>
#include <vector>

#include "core/bit_writer.h"
#include "encode_entropy/entropy_encode.h"
#include "encode_entropy/lz77_search.h"
#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

// 64-bit FNV-1a over everything folded in.
class Digest {
 public:
  void Add(uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      state_ ^= (v >> (8 * i)) & 0xFF;
      state_ *= 0x100000001b3ull;
    }
  }
  void AddBytes(const uint8_t* bytes, size_t count) {
    Add(count);
    for (size_t i = 0; i < count; ++i) {
      state_ ^= bytes[i];
      state_ *= 0x100000001b3ull;
    }
  }
  void AddStreams(const std::vector<TokenStream>& streams) {
    Add(streams.size());
    for (const TokenStream& s : streams) {
      Add(s.size());
      for (const Token& t : s) Add((uint64_t{t.context_and_flag} << 32) | t.value);
    }
  }
  uint64_t value() const { return state_; }

 private:
  uint64_t state_ = 0xcbf29ce484222325ull;
};

// Token streams of several kinds: geometric values whose scale depends on the
// context, wide values, long runs of zeros and of other values, and rows that
// repeat the row above (LZ77 copies, special distances).
std::vector<TokenStream> RandomStreams(std::mt19937* rng, size_t contexts, size_t* width) {
  const size_t num_streams = 1 + (*rng)() % 3;
  const int kind = static_cast<int>((*rng)() % 5);
  *width = 8 + (*rng)() % 40;
  std::vector<TokenStream> streams(num_streams);
  for (TokenStream& s : streams) {
    const size_t length = (*rng)() % 4 == 0 ? (*rng)() % 120 : (*rng)() % 3000;
    for (size_t i = 0; i < length; ++i) {
      const uint32_t context = static_cast<uint32_t>((*rng)() % contexts);
      uint32_t value = 0;
      switch (kind) {
        case 0:
          value = std::geometric_distribution<uint32_t>(0.05 + 0.9 * context / contexts)(*rng);
          break;
        case 1:
          value = (*rng)() >> ((*rng)() % 32);
          break;
        case 2:
          value = (i / 50) % 3 == 0 ? 0 : (*rng)() % 7;
          break;
        case 3:
          value = (i / 23) % 4 == 0 ? (*rng)() % 300 : static_cast<uint32_t>((i / 23) % 9);
          break;
        default:
          value = i >= *width && (*rng)() % 6 != 0 ? s[i - *width].value : (*rng)() % 40;
          break;
      }
      s.emplace_back(context, value);
    }
  }
  return streams;
}

EntropyEncodingOptions RandomOptions(std::mt19937* rng, size_t num_streams, size_t width) {
  EntropyEncodingOptions options;
  options.clustering = static_cast<int>((*rng)() % 3);
  options.hybrid_integer_method = static_cast<int>((*rng)() % 5);
  options.lz77_method = static_cast<int>((*rng)() % 4);
  options.ans_shift_search = static_cast<int>((*rng)() % 3);
  options.force_prefix = (*rng)() % 4 == 0;
  options.add_missing_symbols = (*rng)() % 8 == 0;
  const size_t limits[] = {SIZE_MAX, SIZE_MAX, 1, 3, 12};
  options.max_histograms = limits[(*rng)() % 5];
  if ((*rng)() % 2 == 0) options.image_widths.assign(num_streams, width);
  if ((*rng)() % 6 == 0) {
    options.streaming = true;
    options.add_fixed_histogram = (*rng)() % 2 == 0;
  }
  return options;
}

// True when every histogram of the tables is named by the context map, so
// that the header written from them is a valid one.
bool EveryHistogramUsed(const std::vector<uint8_t>& map, const EntropyEncodingTables& tables) {
  std::vector<bool> used(tables.codes.size(), false);
  for (uint8_t h : map) {
    if (h < used.size()) used[h] = true;
  }
  for (bool u : used) {
    if (!u) return false;
  }
  return true;
}

// One build: the estimate, then the written code and streams; with
// `extend`, a second code over the same streams extends the first tables.
void FoldCase(const VogMemoryManager* mm, std::mt19937* rng, Digest* digest) {
  const size_t context_counts[] = {1, 2, 3, 7, 64};
  const size_t contexts = context_counts[(*rng)() % 5];
  size_t width = 0;
  std::vector<TokenStream> streams = RandomStreams(rng, contexts, &width);
  EntropyEncodingOptions options = RandomOptions(rng, streams.size(), width);
  const bool extend = contexts > 1 && (*rng)() % 5 == 0;
  digest->Add(contexts);

  {
    std::vector<TokenStream> copy = streams;
    EntropyEncodingTables tables;
    std::vector<uint8_t> map;
    if (!options.streaming) {
      auto cost =
          BuildEntropyCode(mm, options, contexts, &copy, &tables, &map, nullptr, 0, nullptr);
      digest->Add(cost.ok() ? cost.value() : ~0ull);
    }
  }

  EntropyEncodingTables tables;
  std::vector<uint8_t> map;
  BitWriter writer(mm);
  std::vector<TokenStream> coded = streams;
  auto cost = BuildEntropyCode(mm, options, contexts, &coded, &tables, &map, &writer, 0, nullptr);
  digest->Add(cost.ok() ? cost.value() : ~0ull);
  if (!cost.ok()) return;
  if (extend) {
    EntropyEncodingOptions more = options;
    more.init_global_state = false;
    more.lz77_method = 0;
    std::vector<TokenStream> second = streams;
    auto extended =
        BuildEntropyCode(mm, more, contexts, &second, &tables, &map, &writer, 0, nullptr);
    digest->Add(extended.ok() ? extended.value() : ~0ull);
  }
  for (const TokenStream& s : coded) {
    ASSERT_EQ(EmitTokenStream(s, tables, map, 0, &writer, 0, nullptr), STATUS_OK);
  }
  ASSERT_EQ(writer.ZeroPadToByte(0, nullptr), STATUS_OK);
  digest->AddBytes(writer.data(), writer.WrittenBytes());
  digest->AddStreams(coded);
  if (options.streaming && EveryHistogramUsed(map, tables)) {
    BitWriter header(mm);
    ASSERT_EQ(WriteEntropyCodeHeader(map, tables, &header, 0, nullptr), STATUS_OK);
    ASSERT_EQ(header.ZeroPadToByte(0, nullptr), STATUS_OK);
    digest->AddBytes(header.data(), header.WrittenBytes());
  }
}

TEST(EntropyEncodeDigestTest, CodesAndCostsAreUnchanged) {
  // Every four-lane target rounds the clustering costs alike; the scalar
  // fallback sums in another order and so may cluster differently.
  // SupportedAndGeneratedTargets lists the best target, the one dispatch
  // picks, first.
  const int64_t target = hwy::SupportedAndGeneratedTargets().front();
  if (target == HWY_SCALAR || target == HWY_EMU128) GTEST_SKIP() << "no four-lane target";
  SCOPED_TRACE(hwy::TargetName(target));
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  std::mt19937 rng(2024);
  Digest digest;
  for (int i = 0; i < 150; ++i) {
    FoldCase(&mm, &rng, &digest);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_EQ(digest.value(), 0x02bd4bd9d2662689ull) << std::hex << digest.value();
}

// Streams for the LZ77 searches: long zero runs (the zero-run chains), long
// runs of other values, repeated rows and short-alphabet noise whose hash
// chains run the full number of steps.
TokenStream Lz77Stream(std::mt19937* rng, size_t contexts, size_t width) {
  TokenStream s;
  const size_t length = 1000 + (*rng)() % 15000;
  const int kind = static_cast<int>((*rng)() % 4);
  for (size_t i = 0; i < length; ++i) {
    const uint32_t context = static_cast<uint32_t>((*rng)() % contexts);
    uint32_t value = 0;
    switch (kind) {
      case 0:
        value = (i / 700) % 2 == 0 ? 0 : (*rng)() % 3;
        break;
      case 1:
        value = (*rng)() % 3 == 0 ? (*rng)() % 4 : 0;
        break;
      case 2:
        value = i >= width && (*rng)() % 10 != 0 ? s[i - width].value : (*rng)() % 20;
        break;
      default:
        value = (i / 300) % 3 == 0 ? static_cast<uint32_t>(i / 300) : (*rng)() % 2;
        break;
    }
    s.emplace_back(context, value);
  }
  return s;
}

TEST(EntropyEncodeDigestTest, Lz77SearchesAreUnchanged) {
  std::mt19937 rng(77);
  Digest digest;
  for (int i = 0; i < 16; ++i) {
    const size_t contexts = 1 + rng() % 64;
    const size_t width = 4 + rng() % 60;
    std::vector<TokenStream> streams = {Lz77Stream(&rng, contexts, width),
                                        Lz77Stream(&rng, contexts, width)};
    EntropyEncodingOptions options;
    options.force_prefix = rng() % 2 == 0;
    if (rng() % 2 == 0) options.image_widths = {width, 0};
    for (int method = 1; method <= 3; ++method) {
      options.lz77_method = method;
      Lz77Parameters lz77;
      lz77.min_symbol = options.force_prefix ? 512 : 224;
      std::vector<TokenStream> out;
      ASSERT_EQ(RunLz77Search(options, contexts, streams, &lz77, &out), STATUS_OK);
      digest.Add(lz77.enabled);
      digest.AddStreams(out);
    }
    // Every match the finder reports, position by position.
    std::vector<uint32_t> values;
    for (const Token& t : streams[0]) values.push_back(t.value);
    Lz77MatchFinder finder;
    finder.Init(values.data(), values.size(), 3, values.size(),
                options.image_widths.empty() ? 0 : width);
    for (size_t p = 0; p < values.size(); ++p) {
      finder.Insert(p);
      finder.FindMatches(p, [&](size_t length, uint32_t symbol) {
        digest.Add((uint64_t{symbol} << 32) | length);
      });
      digest.Add(p);
    }
  }
  EXPECT_EQ(digest.value(), 0x5d361fe463251549ull) << std::hex << digest.value();
}

}  // namespace
}  // namespace vog
