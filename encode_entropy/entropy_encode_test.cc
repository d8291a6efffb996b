// SPDX-License-Identifier: BSD-3-Clause
// Entropy codes written by BuildEntropyCode + EmitTokenStream and read back
// by the decoder's entropy-code reader and symbol reader.
#include "encode_entropy/entropy_encode.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/allocator.h"
#include "core/bit_reader.h"
#include "testing/bundle_bits.h"
#include "testing/counting_memory_manager.h"
#include "decode/entropy_code.h"
#include "decode/symbol_reader.h"

namespace vog {
namespace {

// Writes the code and every stream, then decodes each stream with its own
// symbol reader and compares every value with the original tokens.
void ExpectRoundTrip(const EntropyEncodingOptions& options, size_t num_contexts,
                     const std::vector<TokenStream>& original, bool* used_lz77 = nullptr,
                     bool* used_prefix = nullptr) {
  // The memory manager and its record come first because locals are destroyed in reverse order, so
  // the writer, which was given their address, goes before them.
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  // BuildEntropyCode takes the streams by pointer and, when it writes with LZ77 on, replaces their
  // tokens by a shorter form. The copy keeps the original values for the comparison below.
  std::vector<TokenStream> streams = original;
  EntropyEncodingTables tables;
  std::vector<uint8_t> context_map;
  BitWriter writer(&mm);
  auto built = BuildEntropyCode(&mm, options, num_contexts, &streams, &tables, &context_map,
                                &writer, 0, nullptr);
  ASSERT_TRUE(built.ok());
  // The streams follow the code header and one another with no padding between them, so the
  // decoding loop must take them in this same order from a single reader.
  for (const TokenStream& stream : streams) {
    ASSERT_TRUE(EmitTokenStream(stream, tables, context_map, 0, &writer, 0, nullptr).ok());
  }
  ASSERT_TRUE(writer.ZeroPadToByte(0, nullptr).ok());
  // These are set before decoding starts, so a caller sees which kind of code was built even if
  // the read back fails. If the build itself fails, the caller's initial values stay.
  if (used_lz77 != nullptr) *used_lz77 = tables.lz77.enabled;
  if (used_prefix != nullptr) *used_prefix = tables.use_prefix_code;

  BitReader reader(writer.data(), writer.WrittenBytes());
  EntropyCodeSet code;
  ContextMap read_map;
  ASSERT_EQ(ReadEntropyCodeSet(&mm, &reader, num_contexts, &code, &read_map), STATUS_OK);
  ASSERT_EQ(read_map.size(), context_map.size());
  for (size_t s = 0; s < original.size(); ++s) {
    SCOPED_TRACE(s);
    // The decoder must be given the same image width the encoder used for this stream, and a
    // stream past the end of the list has width 0. With widths {16, 0}, stream 0 gets 16 and
    // stream 1 gets 0.
    const uint64_t width = s < options.image_widths.size() ? options.image_widths[s] : 0;
    // Made anew for each stream and at the stream's first bit, because an ANS stream opens with 32
    // bits of state. That holds for an empty stream too, so this can't be skipped when there are
    // no tokens.
    auto symbols = SymbolReader::Create(code, &reader, width);
    ASSERT_TRUE(symbols.ok());
    // Counts the original tokens and not the ones emitted: where LZ77 shortened a stream, the
    // symbol reader gives the copied values back one per call.
    for (size_t i = 0; i < original[s].size(); ++i) {
      const Token& token = original[s][i];
      // Goes through the map read from the bits, not the encoder's context_map, so a wrongly
      // written map shows up as a wrong value.
      const uint32_t value = symbols.value().ReadHybridInteger(read_map[token.context()], &reader);
      ASSERT_EQ(value, token.value) << "token " << i;
    }
    // Holds only once exactly the stream's values have been read, so it must stay after the loop
    // and before the next stream's reader is created.
    EXPECT_TRUE(symbols.value().CheckFinalState());
  }
  EXPECT_EQ(reader.Close(), STATUS_OK);
}

enum class Shape { kGeometric, kUniform, kWide16, kRuns, kRepeatedRows };

// Makes the same streams for the same seed, as one generator runs on through them all. Both
// contexts and alphabet must be above zero, since they are used as divisors. The standard leaves
// the algorithm of geometric_distribution open, so kGeometric values may differ between standard
// libraries.
std::vector<TokenStream> RandomStreams(size_t num_streams, size_t length, size_t contexts,
                                       uint32_t alphabet, Shape shape, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<TokenStream> streams(num_streams);
  for (TokenStream& stream : streams) {
    for (size_t i = 0; i < length; ++i) {
      const uint32_t context = static_cast<uint32_t>(rng() % contexts);
      uint32_t value = 0;
      switch (shape) {
        case Shape::kGeometric:
          // The higher the context, the flatter its distribution, which gives clustering something
          // to tell apart. Context 0 has p = 0.3 and a mean of about 2.3, context 2 has p = 0.1
          // and a mean of 9. The modulo folds the tail back into the alphabet.
          value = std::geometric_distribution<uint32_t>(0.3 / (context + 1))(rng) % alphabet;
          break;
        case Shape::kUniform:
          value = rng() % alphabet;
          break;
        case Shape::kWide16:
          // Takes no notice of alphabet: values go up to 65535 even when the caller asks for an
          // alphabet of 1.
          value = rng() & 0xFFFF;
          break;
        case Shape::kRuns:
          // Blocks of 37 tokens, of which blocks 0, 5, 10 and so on are random and the others hold
          // one value. With an alphabet of 17, token 40 is in block 1 and gets 1, while tokens 185
          // to 221 form block 5 and are random.
          value = (i / 37) % 5 == 0 ? rng() % alphabet : (i / 37) % alphabet;
          break;
        // Testing i >= 16 first keeps the lookup from reaching before the start of the stream, so
        // the first row is wholly random. After that a value is copied from the row above with a
        // chance of 7 in 8.
        case Shape::kRepeatedRows:
          // Rows of 16 that mostly repeat the row above.
          value = i >= 16 && rng() % 8 != 0 ? stream[i - 16].value : rng() % alphabet;
          break;
      }
      // The context was drawn afresh for this token, so repeated values do not bring repeated
      // contexts: a run or a copied row crosses from context to context.
      stream.emplace_back(context, value);
    }
  }
  return streams;
}

struct RoundTripCase {
  const char* name;
  int clustering;
  int hybrid_method;
  int lz77_method;
  int shift_search;
  bool force_prefix;
};

// The numbers follow the field order of RoundTripCase, so "split_201" is clustering 1, hybrid
// method 3, LZ77 method 2 and shift search 2. Between them the rows use clustering 0 to 2, hybrid
// methods 0 to 4, LZ77 methods 0 to 3 and shift search 0 to 2. A new row should not leave a value
// without a case.
constexpr RoundTripCase kOptionCases[] = {
    {"defaults", 2, 4, 1, 2, false},     {"fast_cluster", 1, 2, 0, 1, false},
    {"fastest", 0, 0, 0, 0, false},      {"raw_values", 2, 1, 0, 2, false},
    {"split_201", 1, 3, 2, 2, false},    {"hash_chain", 2, 4, 2, 1, false},
    {"optimal", 2, 4, 3, 2, false},      {"prefix", 2, 4, 1, 2, true},
    {"prefix_raw", 1, 1, 3, 0, true},    {"prefix_chain", 2, 2, 2, 2, true},
};

TEST(EntropyEncodeTest, RandomStreamsRoundTripForEveryOption) {
  const Shape shapes[] = {Shape::kGeometric, Shape::kUniform, Shape::kWide16, Shape::kRuns,
                          Shape::kRepeatedRows};
  // An alphabet of 1 makes every value zero in all shapes but kWide16, which is the case of a
  // histogram with a single symbol.
  const uint32_t alphabets[] = {1, 2, 17, 256, 5000};
  const size_t contexts[] = {1, 3, 64};
  uint32_t seed = 1;
  for (const RoundTripCase& c : kOptionCases) {
    SCOPED_TRACE(c.name);
    EntropyEncodingOptions options;
    options.clustering = c.clustering;
    options.hybrid_integer_method = c.hybrid_method;
    options.lz77_method = c.lz77_method;
    options.ans_shift_search = c.shift_search;
    options.force_prefix = c.force_prefix;
    for (Shape shape : shapes) {
      for (uint32_t alphabet : alphabets) {
        for (size_t n : contexts) {
          SCOPED_TRACE(::testing::Message() << "shape " << static_cast<int>(shape) << " alphabet "
                                          << alphabet << " contexts " << n);
          // The seed starts at 1 and grows by one for each of the three context counts, so the
          // multiples of 3 fall on 64 contexts. Those streams have 50 tokens, which leaves at
          // least 14 contexts unused in each. The two together make 100 tokens, just past the
          // count below which prefix codes are always taken.
          const size_t length = (seed % 3 == 0) ? 50 : 700;
          ExpectRoundTrip(options, n, RandomStreams(2, length, n, alphabet, shape, seed++));
        }
      }
    }
  }
}

// A code built from per-context histograms, summed over the streams one at
// a time, is the code built from the streams themselves, bit for bit.
TEST(EntropyEncodeTest, CodeFromContextHistogramsIsTheCodeFromTheTokens) {
  const Shape shapes[] = {Shape::kGeometric, Shape::kUniform, Shape::kWide16, Shape::kRuns};
  const uint32_t alphabets[] = {1, 17, 5000};
  const size_t contexts[] = {1, 3, 64};
  uint32_t seed = 100;
  for (int clustering : {0, 1, 2}) {
    for (bool force_prefix : {false, true}) {
      EntropyEncodingOptions options;
      options.clustering = clustering;
      // Keeping the hybrid configuration and leaving LZ77 off is what lets counts stand in for
      // tokens: nothing in the build then has to look at single values or their order.
      options.hybrid_integer_method = kHybridIntegerKeep;
      options.lz77_method = kLz77None;
      options.ans_shift_search = clustering;
      options.force_prefix = force_prefix;
      // The limit of 6 matters for the runs with 64 contexts, where clustering has to join
      // histograms to stay within it. The other clustering settings run without a limit.
      options.max_histograms = clustering == 1 ? 6 : SIZE_MAX;
      ASSERT_TRUE(CodeNeedsOnlyContextHistograms(options));
      for (Shape shape : shapes) {
        for (uint32_t alphabet : alphabets) {
          for (size_t n : contexts) {
            SCOPED_TRACE(::testing::Message()
                         << "clustering " << clustering << " prefix " << force_prefix
                         << " shape " << static_cast<int>(shape) << " alphabet " << alphabet
                         << " contexts " << n);
            const size_t length = seed % 3 == 0 ? 40 : 900;
            std::vector<TokenStream> streams = RandomStreams(3, length, n, alphabet, shape, seed++);
            // One histogram per context, shared by the three streams: each call adds its counts to
            // what the earlier calls left there.
            std::vector<SymbolHistogram> histograms(n);
            for (const TokenStream& stream : streams) {
              ASSERT_TRUE(AddContextHistograms(options, stream, &histograms).ok());
            }
            EntropyEncodingTables tables, from_histograms;
            std::vector<uint8_t> map, histogram_map;
            BitWriter writer(testing::Heap()), histogram_writer(testing::Heap());
            auto cost = BuildEntropyCode(testing::Heap(), options, n, &streams, &tables, &map, &writer, 0,
                                         nullptr);
            auto histogram_cost = BuildEntropyCodeFromHistograms(
                testing::Heap(), options, histograms, &from_histograms, &histogram_map, &histogram_writer,
                0, nullptr);
            ASSERT_TRUE(cost.ok());
            ASSERT_TRUE(histogram_cost.ok());
            // Compared exactly and with no tolerance, since both paths are to do the same
            // arithmetic on the same counts.
            EXPECT_EQ(cost.value(), histogram_cost.value());
            EXPECT_EQ(map, histogram_map);
            // Compared before the padding, which would hide a difference of a few bits: 41 and 47
            // bits both become 6 bytes.
            ASSERT_EQ(writer.BitsWritten(), histogram_writer.BitsWritten());
            ASSERT_TRUE(writer.ZeroPadToByte(0, nullptr).ok());
            ASSERT_TRUE(histogram_writer.ZeroPadToByte(0, nullptr).ok());
            EXPECT_EQ(std::vector<uint8_t>(writer.data(), writer.data() + writer.WrittenBytes()),
                      std::vector<uint8_t>(histogram_writer.data(),
                                           histogram_writer.data() + histogram_writer.WrittenBytes()));
            // The tokens written with either code give the same bits.
            BitWriter tokens(testing::Heap()), histogram_tokens(testing::Heap());
            ASSERT_TRUE(EmitTokenStream(streams[0], tables, map, 0, &tokens, 0, nullptr).ok());
            ASSERT_TRUE(EmitTokenStream(streams[0], from_histograms, histogram_map, 0,
                                        &histogram_tokens, 0, nullptr)
                            .ok());
            EXPECT_EQ(tokens.BitsWritten(), histogram_tokens.BitsWritten());
          }
        }
      }
    }
  }
}

TEST(EntropyEncodeTest, HistogramCountingRefusesWhatItCannotStandFor) {
  EntropyEncodingOptions options;
  options.hybrid_integer_method = kHybridIntegerKeep;
  options.lz77_method = kLz77None;
  std::vector<SymbolHistogram> histograms(2);
  // Two histograms cover contexts 0 and 1, so context 2 is the first one out of range.
  EXPECT_FALSE(AddContextHistograms(options, TokenStream({Token(2, 1)}), &histograms).ok());
  // Differs from the accepted token on the next line in its third argument alone, so it is the
  // flag that causes the refusal, not the context or the value.
  EXPECT_FALSE(AddContextHistograms(options, TokenStream({Token(1, 4, true)}), &histograms).ok());
  EXPECT_TRUE(AddContextHistograms(options, TokenStream({Token(1, 4)}), &histograms).ok());
  // LZ77 and configuration searches read the tokens themselves.
  for (int lz77 : {kLz77RunLength, kLz77HashChain}) {
    // Works on a copy so that one setting at a time departs from options that are known to be
    // accepted.
    EntropyEncodingOptions with_lz77 = options;
    with_lz77.lz77_method = lz77;
    EXPECT_FALSE(CodeNeedsOnlyContextHistograms(with_lz77));
  }
  for (int method : {kHybridIntegerShortSearch, kHybridIntegerFullSearch,
                     kHybridIntegerValuesAsSymbols}) {
    EntropyEncodingOptions searched = options;
    searched.hybrid_integer_method = method;
    EXPECT_FALSE(CodeNeedsOnlyContextHistograms(searched));
    EntropyEncodingTables tables;
    std::vector<uint8_t> map;
    BitWriter writer(testing::Heap());
    // The build checks the options itself, so a caller that did not ask
    // CodeNeedsOnlyContextHistograms first gets an error and not a code made from too little.
    EXPECT_FALSE(BuildEntropyCodeFromHistograms(testing::Heap(), searched, histograms, &tables, &map,
                                                &writer, 0, nullptr)
                     .ok());
  }
}

TEST(EntropyEncodeTest, ImageWidthsGiveSpecialDistances) {
  EntropyEncodingOptions options;
  options.lz77_method = 3;
  // 16 is the row length of kRepeatedRows, so in stream 0 the value copied from the row above lies
  // exactly one image row back. Stream 1 has width 0 and covers the case without an image in the
  // same code.
  options.image_widths = {16, 0};
  bool lz77 = false;
  ExpectRoundTrip(options, 2, RandomStreams(2, 4000, 2, 200, Shape::kRepeatedRows, 7), &lz77);
  // The round trip would also pass with LZ77 turned off, and then no distance would have been
  // coded at all.
  EXPECT_TRUE(lz77);
}

TEST(EntropyEncodeTest, CodeKindFollowsTokenCountAndEntropy) {
  struct Case {
    const char* name;
    std::vector<TokenStream> streams;
    bool prefix;
  };
  std::vector<Case> cases;
  // Fewer than 100 tokens: always prefix codes.
  cases.push_back({"few tokens", RandomStreams(1, 99, 2, 200, Shape::kUniform, 3), true});
  // Every context holds one repeated symbol: zero entropy, prefix codes.
  TokenStream constant;
  // Context 0 always holds 5 and context 1 always holds 6. With 1000 tokens the rule for short
  // input cannot apply, so the zero entropy alone decides for prefix codes.
  for (uint32_t i = 0; i < 1000; ++i) constant.emplace_back(i % 2, 5 + (i % 2));
  cases.push_back({"single symbols", {constant}, true});
  // With no streams, ExpectRoundTrip writes and reads back just the code header.
  cases.push_back({"empty list", {}, true});
  cases.push_back({"varied", RandomStreams(1, 1000, 2, 200, Shape::kUniform, 4), false});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntropyEncodingOptions options;
    // LZ77 stays off so that the choice rests on the tokens as listed, not on a shortened form of
    // them.
    options.lz77_method = 0;
    bool prefix = false;
    ExpectRoundTrip(options, 2, c.streams, nullptr, &prefix);
    EXPECT_EQ(prefix, c.prefix);
  }
}

// The bits EmitTokenStream writes for `stream` after the code built for it
// (through the counting memory manager's heap), and whether it is a prefix
// code.
uint64_t TokenBits(const EntropyEncodingOptions& options, size_t num_contexts,
                   const TokenStream& stream, bool* prefix) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  std::vector<TokenStream> streams = {stream};
  EntropyEncodingTables tables;
  std::vector<uint8_t> context_map;
  BitWriter writer(&mm);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  EXPECT_TRUE(BuildEntropyCode(&mm, options, num_contexts, &streams, &tables, &context_map,
                               &writer, 0, nullptr)
                  .ok());
  // The header shares the writer with the tokens, so its size is noted here and taken off the
  // total.
  const uint64_t header = writer.BitsWritten();
  // Emits streams[0] and not the parameter, since the build may have rewritten its copy to suit
  // the tables.
  EXPECT_TRUE(EmitTokenStream(streams[0], tables, context_map, 0, &writer, 0, nullptr).ok());
  *prefix = tables.use_prefix_code;
  return writer.BitsWritten() - header;
}

// A constant channel's tokens: one context of zeros and one holding the
// first sample alone. Clustering weighs them as ANS would and joins them;
// in the prefix code their one symbol each calls for, every zero would then
// cost a bit. Kept apart, no symbol costs one. Symbols too many for the
// histograms allowed make the code ANS instead.
TEST(EntropyEncodeTest, ContextsOfOneSymbolEachCodeTheirSymbolsInNoBits) {
  TokenStream constant;
  constant.emplace_back(1, 510);
  for (int i = 0; i < 5000; ++i) constant.emplace_back(0, 0);
  for (int clustering : {1, 2}) {
    SCOPED_TRACE(clustering);
    EntropyEncodingOptions options;
    options.lz77_method = 0;
    options.clustering = clustering;
    // Starts as the opposite of what is expected, as it does for the six contexts below, so the
    // check passes only if TokenBits has set it.
    bool prefix = false;
    // The raw bits of the first sample's value, nothing for the zeros.
    EXPECT_LE(TokenBits(options, 2, constant, &prefix), 10u);
    EXPECT_TRUE(prefix);
    // A low bit count alone would not show that the values survive, so the same tokens are decoded
    // as well.
    ExpectRoundTrip(options, 2, {constant});
  }
  // Six contexts of a symbol each, at most four histograms: ANS, where
  // the zeros cost a fraction of a bit each.
  TokenStream six;
  // Contexts 1 to 5 get one token each, with the context as its value. Together with the zeros
  // that makes six different symbols, so with four histograms some must share one and a prefix
  // code could no longer give them all for free.
  for (uint32_t c = 1; c < 6; ++c) six.emplace_back(c, c);
  for (int i = 0; i < 5000; ++i) six.emplace_back(0, 0);
  EntropyEncodingOptions options;
  options.lz77_method = 0;
  options.clustering = 1;
  options.max_histograms = 4;
  bool prefix = true;
  // The bound covers 5005 tokens and includes the 32 bits of state of an ANS stream. One bit per
  // zero would already come to 5000.
  EXPECT_LT(TokenBits(options, 6, six, &prefix), 200u);
  EXPECT_FALSE(prefix);
  ExpectRoundTrip(options, 6, {six});
}

TEST(EntropyEncodeTest, EmptyAnsStreamIsTheInitialState) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  EntropyEncodingTables tables;
  // No code is built here: with no tokens to write, the tables need only select ANS.
  tables.use_prefix_code = false;
  std::vector<uint8_t> map = {0};
  BitWriter writer(&mm);
  ASSERT_TRUE(EmitTokenStream({}, tables, map, 0, &writer, 0, nullptr).ok());
  // 32 bits fill whole bytes, so the data can be compared below without padding the writer first.
  ASSERT_EQ(writer.BitsWritten(), 32u);
  const uint8_t expected[4] = {0x00, 0x00, 0x13, 0x00};  // 0x130000, low byte first
  EXPECT_EQ(0, memcmp(writer.data(), expected, 4));
}

TEST(EntropyEncodeTest, EstimateLeavesTheCallersStreamsUntouched) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  // Runs of 50 costly values pay for LZ77 under every method.
  std::vector<TokenStream> streams(1);
  // Each block of 50 tokens holds one value: tokens 0 to 49 are 0, 50 to 99 are 37, and 300 to 349
  // are 6 * 37 = 222, which wraps to 22.
  for (uint32_t i = 0; i < 3000; ++i) streams[0].emplace_back(0, (i / 50) * 37 % 200);
  const std::vector<TokenStream> original = streams;
  for (int method : {1, 2, 3}) {
    SCOPED_TRACE(method);
    EntropyEncodingOptions options;
    options.lz77_method = method;
    EntropyEncodingTables tables;
    std::vector<uint8_t> map;
    // A null writer asks for the cost alone. The tables are still filled in, which is how the LZ77
    // decision can be checked next.
    auto cost = BuildEntropyCode(&mm, options, 1, &streams, &tables, &map, nullptr, 0, nullptr);
    ASSERT_TRUE(cost.ok());
    // Without this the comparison below would prove nothing, as streams coded without LZ77 have no
    // reason to change.
    EXPECT_TRUE(tables.lz77.enabled);
    ASSERT_EQ(streams[0].size(), original[0].size());
    for (size_t i = 0; i < original[0].size(); ++i) {
      ASSERT_EQ(streams[0][i].value, original[0][i].value);
      // Context and flag share one field, so this also catches a token that was turned into an
      // LZ77 length in place.
      ASSERT_EQ(streams[0][i].context_and_flag, original[0][i].context_and_flag);
    }
    // Written for real, the same streams do take their LZ77 form.
    std::vector<TokenStream> written = original;
    EntropyEncodingTables written_tables;
    std::vector<uint8_t> written_map;
    BitWriter writer(&mm);
    ASSERT_TRUE(BuildEntropyCode(&mm, options, 1, &written, &written_tables, &written_map,
                                 &writer, 0, nullptr)
                    .ok());
    // Shows that the build does rewrite the streams once it has a writer, so callers that need the
    // original tokens must keep a copy.
    EXPECT_LT(written[0].size(), original[0].size());
  }
}

TEST(EntropyEncodeTest, RawValueMethodStaysWithinDecoderLimits) {
  // Method 1 codes values as symbols; 16-bit values would need an alphabet of
  // 65536, beyond the 32768 prefix symbols and 256 ANS symbols a reader
  // accepts. The build falls back to a splitting configuration.
  EntropyEncodingOptions options;
  options.hybrid_integer_method = 1;
  options.lz77_method = 0;
  for (bool prefix : {true, false}) {
    SCOPED_TRACE(prefix);
    options.force_prefix = prefix;
    ExpectRoundTrip(options, 3, RandomStreams(1, 3000, 3, 65536, Shape::kWide16, 11));
    // Values from 0 to 255 need 256 symbols, which is exactly the ANS limit, so this is the
    // largest alphabet that can still be coded as it is.
    ExpectRoundTrip(options, 1, RandomStreams(1, 3000, 1, 256, Shape::kUniform, 12));
  }
  // With LZ77 on, literals must stay below the first length symbol (224).
  options.force_prefix = false;
  options.lz77_method = 1;
  bool lz77 = false;
  // The literals that matter here, 224 to 255, can come only from the random blocks of kRuns. The
  // constant blocks stop at 2999 / 37 = 81, and they provide the runs for LZ77.
  ExpectRoundTrip(options, 1, RandomStreams(1, 3000, 1, 256, Shape::kRuns, 13), &lz77);
  EXPECT_TRUE(lz77);
}

TEST(EntropyEncodeTest, StreamingTablesWriteTheirHeaderLater) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  for (bool prefix : {false, true}) {
    SCOPED_TRACE(prefix);
    EntropyEncodingOptions options;
    options.streaming = true;
    options.force_prefix = prefix;
    options.lz77_method = 0;
    std::vector<TokenStream> streams = RandomStreams(1, 2000, 5, 200, Shape::kGeometric, 8);
    const std::vector<TokenStream> original = streams;
    EntropyEncodingTables tables;
    std::vector<uint8_t> context_map;
    // What the build writes here is never read. The header below is made from the tables and the
    // context map.
    BitWriter scratch(&mm);
    ASSERT_TRUE(BuildEntropyCode(&mm, options, 5, &streams, &tables, &context_map, &scratch, 0,
                                 nullptr)
                    .ok());
    // WriteEntropyCodeHeader sees only the map and the tables, so each code must have its
    // prewritten entry by now.
    ASSERT_EQ(tables.prewritten.size(), tables.codes.size());
    BitWriter writer(&mm);
    ASSERT_EQ(WriteEntropyCodeHeader(context_map, tables, &writer, 0, nullptr), STATUS_OK);
    ASSERT_EQ(EmitTokenStream(streams[0], tables, context_map, 0, &writer, 0, nullptr), STATUS_OK);
    ASSERT_TRUE(writer.ZeroPadToByte(0, nullptr).ok());
    BitReader reader(writer.data(), writer.WrittenBytes());
    EntropyCodeSet code;
    ContextMap read_map;
    ASSERT_EQ(ReadEntropyCodeSet(&mm, &reader, 5, &code, &read_map), STATUS_OK);
    auto symbols = SymbolReader::Create(code, &reader, 0);
    ASSERT_TRUE(symbols.ok());
    for (const Token& t : original[0]) {
      ASSERT_EQ(symbols.value().ReadHybridInteger(read_map[t.context()], &reader), t.value);
    }
    EXPECT_TRUE(symbols.value().CheckFinalState());
    EXPECT_EQ(reader.Close(), STATUS_OK);
  }
}

// Writes the header of streaming tables and the streams (stream s with
// context offset offsets[s]), then decodes every stream with our reader.
void ExpectStreamingRoundTrip(const EntropyEncodingTables& tables,
                              const std::vector<uint8_t>& context_map,
                              const std::vector<TokenStream>& streams,
                              const std::vector<size_t>& offsets, std::vector<uint8_t>* bytes) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  BitWriter writer(&mm);
  ASSERT_EQ(WriteEntropyCodeHeader(context_map, tables, &writer, 0, nullptr), STATUS_OK);
  for (size_t s = 0; s < streams.size(); ++s) {
    // Tokens number their contexts from 0 within their own stream, and the offset moves them to
    // their part of the joint map. The offsets list therefore needs an entry for every stream.
    ASSERT_EQ(EmitTokenStream(streams[s], tables, context_map, offsets[s], &writer, 0, nullptr),
              STATUS_OK);
  }
  ASSERT_TRUE(writer.ZeroPadToByte(0, nullptr).ok());
  bytes->assign(writer.data(), writer.data() + writer.WrittenBytes());
  BitReader reader(writer.data(), writer.WrittenBytes());
  EntropyCodeSet code;
  // Decoding relies on this map and does not compare it with context_map: when the header leaves
  // out a histogram, the remaining ones are numbered differently from the tables.
  ContextMap read_map;
  // The context count is the size of the whole map, which covers tables that a later build has
  // extended.
  ASSERT_EQ(ReadEntropyCodeSet(&mm, &reader, context_map.size(), &code, &read_map), STATUS_OK);
  for (size_t s = 0; s < streams.size(); ++s) {
    auto symbols = SymbolReader::Create(code, &reader, 0);
    ASSERT_TRUE(symbols.ok());
    // Takes one value per token, so the streams passed in must have been built without LZ77.
    for (const Token& t : streams[s]) {
      ASSERT_EQ(symbols.value().ReadHybridInteger(read_map[offsets[s] + t.context()], &reader),
                t.value);
    }
    EXPECT_TRUE(symbols.value().CheckFinalState());
  }
  EXPECT_EQ(reader.Close(), STATUS_OK);
}

TEST(EntropyEncodeTest, StreamingHeaderLeavesOutTheFixedHistogramWhenNoContextUsesIt) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  EntropyEncodingOptions options;
  options.force_prefix = true;
  options.lz77_method = kLz77None;
  options.streaming = true;
  options.add_fixed_histogram = true;
  // Both contexts cluster into one new histogram, so the fixed histogram
  // (histogram 0) is named by no context; a header that still counted it was
  // refused by the reader: 76 12 24 de 7f 1c 80 03 00 40 ad 5a 05.
  std::vector<TokenStream> streams(1);
  for (int i = 0; i < 3; ++i) {
    streams[0].emplace_back(0, 1);
    streams[0].emplace_back(1, 3);
  }
  EntropyEncodingTables tables;
  std::vector<uint8_t> context_map;
  BitWriter scratch(&mm);
  ASSERT_TRUE(BuildEntropyCode(&mm, options, 2, &streams, &tables, &context_map, &scratch, 0,
                               nullptr)
                  .ok());
  // Code 0 is the fixed histogram and code 1 the one made from these tokens, which is why both
  // contexts map to 1.
  ASSERT_EQ(tables.codes.size(), 2u);
  ASSERT_EQ(context_map, (std::vector<uint8_t>{1, 1}));
  std::vector<uint8_t> bytes;
  ExpectStreamingRoundTrip(tables, context_map, streams, {0}, &bytes);

  // A second code that extends the tables without new histograms falls back
  // on the fixed histogram for symbols the first code lacks; now every
  // histogram is named and the header keeps them all.
  EntropyEncodingOptions more = options;
  // Keeps the codes and the map of the first build and adds to them. With max_histograms at 0 the
  // new contexts have to use a histogram that is already there.
  more.init_global_state = false;
  more.add_fixed_histogram = false;
  more.max_histograms = 0;
  std::vector<TokenStream> second(1);
  // The values 100 to 139 are all new to the first code, which has seen only 1 and 3, so histogram
  // 1 cannot code them.
  for (uint32_t i = 0; i < 40; ++i) second[0].emplace_back(i % 2, 100 + i);
  ASSERT_TRUE(BuildEntropyCode(&mm, more, 2, &second, &tables, &context_map, &scratch, 0,
                               nullptr)
                  .ok());
  // The first two entries are unchanged and the two new contexts are appended, both on the fixed
  // histogram. The second stream thus starts at offset 2, and its context 1 is entry 3.
  ASSERT_EQ(context_map, (std::vector<uint8_t>{1, 1, 0, 0}));
  ExpectStreamingRoundTrip(tables, context_map, {streams[0], second[0]}, {0, 2}, &bytes);
}

TEST(EntropyEncodeTest, OneContextCannotExtendExistingTables) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  EntropyEncodingOptions options;
  std::vector<TokenStream> streams = RandomStreams(1, 200, 1, 10, Shape::kUniform, 5);
  EntropyEncodingTables tables;
  std::vector<uint8_t> map;
  BitWriter writer(&mm);
  ASSERT_TRUE(BuildEntropyCode(&mm, options, 1, &streams, &tables, &map, &writer, 0, nullptr).ok());
  // The build above shows that a single context is accepted for a fresh code; the refusal comes
  // once the tables are to be extended.
  options.init_global_state = false;
  EXPECT_FALSE(BuildEntropyCode(&mm, options, 1, &streams, &tables, &map, &writer, 0, nullptr).ok());
}

TEST(EntropyEncodeTest, TokenContextBeyondTheCountFails) {
  vog::testing::CountingMemoryManager counting;
  const VogMemoryManager mm = counting.record();
  std::vector<TokenStream> streams(1);
  // With a count of 3 the valid contexts are 0 to 2, so 3 is the first one outside. The build is
  // run without a writer, so the check has to hold for a mere estimate too.
  streams[0].emplace_back(3, 1);
  EntropyEncodingTables tables;
  std::vector<uint8_t> map;
  EXPECT_FALSE(BuildEntropyCode(&mm, EntropyEncodingOptions(), 3, &streams, &tables, &map,
                                nullptr, 0, nullptr)
                   .ok());
}

}  // namespace
}  // namespace vog
