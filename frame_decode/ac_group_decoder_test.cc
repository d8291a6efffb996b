// SPDX-License-Identifier: BSD-3-Clause
// The bound on the coefficient values of an AC pass that chooses the
// frame's coefficient storage.
#include "frame_decode/ac_group_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/bit_reader.h"
#include "decode/ac_context.h"
#include "testing/bundle_bits.h"
#include "testing/entropy_test_writer.h"

namespace vog {
namespace {

// Two histograms: one decoding only 3 (2 bits), one only 40 (11 bits with
// the 4/2/0 configuration: a top bit, 2 bits in the token, 8 raw bits).
EntropyCodeSet SmallAndLargeCode(bool lz77) {
  testing::TestCode code;
  code.lz77 = lz77;
  code.context_map = lz77 ? std::vector<uint8_t>{0, 1, 0} : std::vector<uint8_t>{0, 1};
  code.histograms.resize(2);
  code.histograms[0].lengths.assign(4, 0);
  code.histograms[0].lengths[3] = 1;
  code.histograms[1].lengths.assign(41, 0);
  code.histograms[1].lengths[40] = 1;
  testing::BitBuilder bits;
  testing::WriteTestCodeHeader(code, &bits);
  BitReader reader(bits.bytes().data(), bits.bytes().size());
  EntropyCodeSet set;
  ContextMap map;
  EXPECT_TRUE(ReadEntropyCodeSet(testing::Heap(), &reader, 2, &set, &map).ok());
  reader.Close().IgnoreError();
  return set;
}

TEST(AcPassValueBitsTest, CoefficientContextsBoundTheValues) {
  constexpr size_t kBlockContexts = 15;
  constexpr size_t kPerSet = kBlockContexts * kAcContextsPerBlockContext;
  constexpr size_t kCountContexts = kBlockContexts * kNonZeroCountClasses;
  const EntropyCodeSet code = SmallAndLargeCode(false);
  // Non-zero counts in the large histogram, coefficients in the small one:
  // counts never land in a coefficient.
  ContextMap map(2 * kPerSet + 16, 0);
  std::fill_n(map.begin(), kCountContexts, 1);
  std::fill_n(map.begin() + kPerSet, kCountContexts, 1);
  EXPECT_EQ(AcPassValueBits(code, map, 2, kBlockContexts), 2u);
  // One coefficient context of the second set in the large one.
  map[kPerSet + kCountContexts + 100] = 1;
  EXPECT_EQ(AcPassValueBits(code, map, 1, kBlockContexts), 2u);
  EXPECT_EQ(AcPassValueBits(code, map, 2, kBlockContexts), 11u);
  // With LZ77 a copy may bring a count into a coefficient.
  std::fill(map.begin() + kPerSet, map.end(), 0);
  EXPECT_EQ(AcPassValueBits(SmallAndLargeCode(true), map, 2, kBlockContexts), 11u);
}

}  // namespace
}  // namespace vog
