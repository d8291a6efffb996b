// SPDX-License-Identifier: BSD-3-Clause
// Lehmer-coded permutations read back by the decoder.
#include "encode_entropy/permutation_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "core/allocator.h"
#include "core/bit_reader.h"
#include "decode/permutation.h"

namespace vog {
namespace {

// Checks the Lehmer code against a hand-computed case, its rejection of repeated and out-of-range
// entries, and the full path from writer to decoder. The round trip uses a fixed seed, so a
// failing size and skip can be reproduced.
TEST(PermutationWriterTest, LehmerCode) {
  const uint32_t permutation[3] = {1, 0, 2};
  uint32_t code[3];
  ASSERT_EQ(ComputeLehmerCode(permutation, 3, code), STATUS_OK);
  EXPECT_EQ(std::vector<uint32_t>(code, code + 3), (std::vector<uint32_t>{1, 0, 0}));
  const uint32_t repeated[3] = {1, 1, 2};
  EXPECT_EQ(ComputeLehmerCode(repeated, 3, code), STATUS_ERROR);
  const uint32_t out_of_range[3] = {0, 1, 3};
  EXPECT_EQ(ComputeLehmerCode(out_of_range, 3, code), STATUS_ERROR);
}

TEST(PermutationWriterTest, PermutationsRoundTrip) {
  VogMemoryManager mm;
  ASSERT_EQ(InitMemoryManager(&mm, nullptr), STATUS_OK);
  std::mt19937 rng(51);
  for (size_t size : {1, 2, 3, 10, 64, 1000}) {
    // For sizes 1 and 2 the second skip is also 0.
    for (size_t skip : {size_t{0}, size / 3}) {
      SCOPED_TRACE(::testing::Message() << size << " skip " << skip);
      std::vector<uint32_t> permutation(size);
      std::iota(permutation.begin(), permutation.end(), 0);
      // The skipped prefix must stay in identity order, because its entries are not among the
      // tokens and the decoder gets only the skip count.
      std::shuffle(permutation.begin() + skip, permutation.end(), rng);
      // The identity has an all-zero code, so this covers a stream with a count of 0 and no
      // entries.
      if (size == 64) std::iota(permutation.begin(), permutation.end(), 0);  // identity
      BitWriter writer(&mm);
      ASSERT_EQ(WritePermutation(permutation.data(), skip, size, &writer, 0, nullptr), STATUS_OK);
      BitReader reader(writer.data(), writer.WrittenBytes());
      std::vector<uint32_t> read(size);
      ASSERT_EQ(DecodePermutationStandalone(&mm, skip, size, read.data(), &reader), STATUS_OK);
      EXPECT_EQ(read, permutation);
      EXPECT_EQ(reader.Close(), STATUS_OK);
    }
  }
}

}  // namespace
}  // namespace vog
