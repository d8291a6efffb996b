// SPDX-License-Identifier: BSD-3-Clause
// Tests of Lehmer-code and permutation decoding.
#include "decode/permutation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "testing/counting_memory_manager.h"
#include "testing/entropy_test_writer.h"

namespace vog {
namespace {

using ::vog::testing::BitBuilder;
using ::vog::testing::TestCode;

TEST(PermutationTest, PermutationContext) {
  const uint32_t values[] = {0, 1, 2, 3, 4, 63, 64, 65, 1000, 0xFFFFFFFF};
  const uint32_t contexts[] = {0, 1, 2, 2, 3, 6, 7, 7, 7, 7};
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(contexts[i], PermutationContext(values[i]));
}

TEST(PermutationTest, DecodeLehmerCode) {
  std::vector<uint32_t> scratch(6);
  std::vector<uint32_t> perm(3, 99);
  const uint32_t code[3] = {1, 0, 0};
  ASSERT_TRUE(DecodeLehmerCode(code, scratch.data(), 3, perm.data()).ok());
  EXPECT_EQ((std::vector<uint32_t>{1, 0, 2}), perm);
  const uint32_t bad[3] = {0, 2, 0};  // entry 1 must be below 3 - 1
  EXPECT_FALSE(DecodeLehmerCode(bad, scratch.data(), 3, perm.data()).ok());
  EXPECT_FALSE(DecodeLehmerCode(code, scratch.data(), 0, perm.data()).ok());
}

// Random permutations: their Lehmer codes (computed the plain way) decode
// back to them, for sizes around powers of two.
TEST(PermutationTest, LehmerCodesOfRandomPermutationsDecode) {
  std::mt19937 rng(5);
  for (size_t size : {1, 2, 5, 8, 9, 100, 1024, 1025}) {
    std::vector<uint32_t> perm(size);
    std::iota(perm.begin(), perm.end(), 0);
    std::shuffle(perm.begin(), perm.end(), rng);
    std::vector<uint32_t> code(size);
    std::vector<uint32_t> remaining(size);
    std::iota(remaining.begin(), remaining.end(), 0);
    for (size_t i = 0; i < size; ++i) {
      const auto it = std::find(remaining.begin(), remaining.end(), perm[i]);
      code[i] = static_cast<uint32_t>(it - remaining.begin());
      remaining.erase(it);
    }
    std::vector<uint32_t> decoded(size), scratch(2 * size);
    ASSERT_TRUE(DecodeLehmerCode(code.data(), scratch.data(), size, decoded.data()).ok());
    EXPECT_EQ(perm, decoded) << size;
  }
}

// A standalone permutation stream: one prefix-coded histogram over 0..15
// (all lengths 4, values direct), 8 contexts mapped to it.
TestCode PermutationCode() {
  TestCode code;
  code.context_map.assign(8, 0);
  code.histograms.resize(1);
  code.histograms[0].lengths.assign(16, 4);
  code.histograms[0].e = 4;
  return code;
}

Status DecodeStandalone(const std::vector<uint32_t>& symbols, size_t skip, size_t size,
                        std::vector<uint32_t>* perm, const TestCode& code = PermutationCode()) {
  ::vog::testing::CountingMemoryManager manager;
  BitBuilder bits;
  // 8 contexts: a simple map of 3-bit entries, all 0.
  testing::WriteTestCodeHeader(code, &bits);
  std::vector<testing::TestSymbol> tokens;
  for (uint32_t v : symbols) tokens.push_back(testing::ValueSymbol(code, 0, v));
  testing::WriteTestSymbols(code, tokens, {}, &bits);
  BitReader reader(bits.bytes().data(), bits.bytes().size());
  perm->assign(size, 77);
  const Status status =
      DecodePermutationStandalone(manager.manager(), skip, size, perm->data(), &reader);
  reader.Close().IgnoreError();
  return status;
}

TEST(PermutationTest, Standalone) {
  std::vector<uint32_t> perm;
  // Size 4: 3 coded entries 2, 0, 1 (the last one stays 0): 2, 0, 3, 1.
  ASSERT_TRUE(DecodeStandalone({3, 2, 0, 1}, 0, 4, &perm).ok());
  EXPECT_EQ((std::vector<uint32_t>{2, 0, 3, 1}), perm);
  // end = skip: only the end symbol, the identity.
  ASSERT_TRUE(DecodeStandalone({0}, 2, 5, &perm).ok());
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4}), perm);
  // Skip 2 of 5 and code 2 entries after them: entries 2, 3 get codes 2, 0.
  ASSERT_TRUE(DecodeStandalone({2, 2, 0}, 2, 5, &perm).ok());
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 4, 2, 3}), perm);
  // end 6 > size 5.
  EXPECT_EQ(STATUS_ERROR, DecodeStandalone({6}, 0, 5, &perm).code());
  // An entry equal to size - i.
  EXPECT_EQ(STATUS_ERROR, DecodeStandalone({2, 1, 3}, 0, 4, &perm).code());
}

TEST(PermutationTest, EndNearTwoToTheThirtyTwoFails) {
  // skip 3 + end symbol 2^32 - 2: wraps to 1 in 32 bits, which would pass
  // the end check. Direct values through a (0, 0, 0) configuration.
  TestCode code = PermutationCode();
  code.histograms[0].e = 0;
  code.histograms[0].m = 0;
  code.histograms[0].lengths.assign(64, 6);
  std::vector<uint32_t> perm;
  EXPECT_EQ(STATUS_ERROR, DecodeStandalone({0xFFFFFFFEu}, 3, 8, &perm, code).code());
}

TEST(PermutationTest, StandaloneChecksTheFinalAnsState) {
  // An ANS code whose stream starts in state 0x130001: the single-symbol
  // histogram keeps it, so the permutation decodes but the state is wrong.
  ::vog::testing::CountingMemoryManager manager;
  TestCode code;
  code.prefix = false;
  code.log_alpha_size = 5;
  code.context_map.assign(8, 0);
  code.histograms.resize(1);
  code.histograms[0].counts = {4096};
  for (uint32_t state : {0x130000u, 0x130001u}) {
    BitBuilder bits;
    testing::WriteTestCodeHeader(code, &bits);
    bits.Bits(32, state);
    BitReader reader(bits.bytes().data(), bits.bytes().size());
    std::vector<uint32_t> perm(3);
    const Status status =
        DecodePermutationStandalone(manager.manager(), 0, 3, perm.data(), &reader);
    EXPECT_EQ(state == 0x130000u, status.ok());
    reader.Close().IgnoreError();
  }
}

}  // namespace
}  // namespace vog
