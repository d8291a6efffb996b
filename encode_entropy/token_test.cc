// SPDX-License-Identifier: BSD-3-Clause
// Token streams: storage from the memory manager, copies and moves, and a
// failed allocation carried as a status into entropy coding.
#include "encode_entropy/token.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/bit_writer.h"
#include "encode_entropy/entropy_encode.h"
#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

// Exercises token streams on a counting memory manager, first with working allocations and then
// with failing ones. The first test follows the same tokens through growth, copy, move, shrinking
// and resizing; the second drives a stream into failure and hands it to the entropy coder. Streams
// live in an inner scope, so their destructors have run before the final counts of live blocks.
TEST(TokenStreamTest, StorageComesFromTheManagerAndKeepsEveryToken) {
  testing::CountingMemoryManager memory;
  {
    TokenStream tokens(memory.manager());
    // Capacity starts at 64 and doubles to 16384 on the way, so tokens are carried over through
    // several reallocations.
    for (uint32_t i = 0; i < 10000; ++i) tokens.emplace_back(i % 7, i, i % 5 == 0);
    const Token run[3] = {Token(1, 2), Token(3, 4), Token(5, 6)};
    tokens.append(run, run + 3);
    ASSERT_EQ(tokens.status(), STATUS_OK);
    ASSERT_EQ(tokens.size(), 10003u);
    for (uint32_t i = 0; i < 10000; ++i) {
      ASSERT_EQ(tokens[i].context(), i % 7);
      ASSERT_EQ(tokens[i].value, i);
      ASSERT_EQ(tokens[i].is_lz77_length(), i % 5 == 0);
    }
    EXPECT_EQ(tokens.back().value, 6u);
    EXPECT_GE(memory.live_bytes(), 10003 * sizeof(Token));

    const TokenStream copy = tokens;
    EXPECT_TRUE(copy == tokens);
    EXPECT_EQ(copy.memory_manager(), memory.manager());
    // The moved-from stream is inspected below on purpose: it must be empty after giving up its
    // storage.
    TokenStream moved = std::move(tokens);
    EXPECT_TRUE(moved == copy);
    EXPECT_TRUE(tokens.empty());
    // Shrinking keeps the tokens and gives the worst-case room back.
    TokenStream reserved(memory.manager());
    reserved.reserve(1 << 20);
    reserved.append(copy.begin(), copy.end());
    const size_t before = memory.live_bytes();
    reserved.shrink_to_fit();
    EXPECT_EQ(reserved.capacity(), copy.size());
    EXPECT_TRUE(reserved == copy);
    // Room for 1048576 tokens shrinks to 10003, so far more than half of the reserved bytes must
    // come back.
    EXPECT_LT(memory.live_bytes(), before - (1 << 20) * sizeof(Token) / 2);
    moved.resize(2);
    moved.resize(4, Token(9, 9));
    // The first two tokens come from the fill loop, where index 0 is flagged because 0 % 5 == 0
    // and index 1 is not. The resize to 2 drops the rest, and the next one adds two copies of the
    // fill.
    EXPECT_TRUE(moved == TokenStream({Token(0, 0, true), Token(1, 1), Token(9, 9), Token(9, 9)}));
  }
  EXPECT_EQ(memory.num_live(), 0u);
  EXPECT_EQ(memory.num_foreign_frees(), 0u);
}

// Growth that fails leaves the stream empty and failed, drops later tokens,
// and every consumer reports it instead of coding a stream with holes.
TEST(TokenStreamTest, FailedGrowthBecomesAStatus) {
  testing::CountingMemoryManager memory;
  {
    TokenStream tokens(memory.manager());
    memory.FailFromAllocation(2);
    // Holding 5000 tokens takes eight allocations, 64 doubled up to 8192, so the failure strikes
    // while tokens are already stored.
    for (uint32_t i = 0; i < 5000; ++i) tokens.emplace_back(0, i & 15);
    EXPECT_TRUE(tokens.failed());
    EXPECT_NE(tokens.status(), STATUS_OK);
    EXPECT_EQ(tokens.size(), 0u);
    // The failing growth also releases the block the stream held before.
    EXPECT_EQ(memory.num_live(), 0u);
    memory.FailFromAllocation(-1);
    // Allocation works again, yet the token is dropped because the stream remembers its failure.
    tokens.emplace_back(0, 1);
    EXPECT_TRUE(tokens.empty());
    const TokenStream copy = tokens;
    EXPECT_TRUE(copy.failed());

    // A good stream comes first, so the build must notice the failed one behind it.
    std::vector<TokenStream> streams = {TokenStream({Token(0, 1), Token(0, 2)}), tokens};
    EntropyEncodingOptions options;
    EntropyEncodingTables tables;
    std::vector<uint8_t> context_map;
    BitWriter writer(memory.manager());
    EXPECT_FALSE(BuildEntropyCode(memory.manager(), options, 1, &streams, &tables, &context_map,
                                  &writer, 0, nullptr)
                     .ok());
    // Without the failed stream the same build succeeds, which gives valid tables for the emit
    // checks below.
    streams.pop_back();
    ASSERT_TRUE(BuildEntropyCode(memory.manager(), options, 1, &streams, &tables, &context_map,
                                 &writer, 0, nullptr)
                    .ok());
    // The tables are good here, so the refusal is due to the stream's own status.
    EXPECT_NE(EmitTokenStream(tokens, tables, context_map, 0, &writer, 0, nullptr), STATUS_OK);
    EXPECT_EQ(EmitTokenStream(streams[0], tables, context_map, 0, &writer, 0, nullptr),
              STATUS_OK);
  }
  EXPECT_EQ(memory.num_live(), 0u);
}

}  // namespace
}  // namespace vog
