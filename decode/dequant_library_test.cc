// SPDX-License-Identifier: BSD-3-Clause
// The built-in dequantization encodings are ready on first use even when no
// allocation can succeed. This program replaces the global operator new so
// that every allocation fails on demand; nothing else in it may touch the
// built-in encodings first.
#include <gtest/gtest.h>

#include "decode/dequant_tables.h"
#include "testing/failing_operator_new.h"

namespace vog {
namespace {

TEST(DequantLibraryTest, FirstUseNeedsNoAllocation) {
  testing::SetOperatorNewAllocationsLeft(0);
  const bool dct8 = LibraryEncodingAvailable(0);
  const uint32_t dct8_mode = LibraryQuantEncoding(0).mode;
  const bool afv = LibraryEncodingAvailable(10);
  testing::SetOperatorNewAllocationsLeft(-1);
  EXPECT_TRUE(dct8);
  EXPECT_EQ(dct8_mode, QUANT_MODE_DCT);
  // The afv defaults are incomplete, so they are marked unavailable.
  EXPECT_FALSE(afv);
}

}  // namespace
}  // namespace vog
