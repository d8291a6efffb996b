// SPDX-License-Identifier: BSD-3-Clause
// Row strides, computed from the vector size of the target that runs.
#include "core/row_stride.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

namespace vog {
namespace {

TEST(RowStrideTest, TableForSixteenByteVectors) {
  struct Case {
    size_t xsize, bytes_per_sample, stride;
  };
  const Case cases[] = {
      {0, 4, 0},       // no row at all
      {1, 4, 128},     // 4 + 12 bytes of vector slack, rounded up to 128
      {29, 4, 128},    // 116 + 12 = 128 exactly
      {30, 4, 256},    // 132 rounds up to 256
      {509, 4, 2176},  // 2048 would alias: one more 128
      {512, 4, 2176},  // 2060 rounds to 2176
      {1024, 4, 4224}, // 4108 rounds to 4224
      {2033, 1, 2176}, // 2048 again bumped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.xsize << " x " << c.bytes_per_sample);
    EXPECT_EQ(RowStrideForVectorSize(c.xsize, c.bytes_per_sample, 16), c.stride);
  }
}

TEST(RowStrideTest, EveryTargetGivesAlignedRowsWithVectorSlack) {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    const size_t v = MaxVectorSize();
    ASSERT_GE(v, 1u);
    for (size_t xsize : {1, 7, 29, 30, 509, 512, 1000}) {
      const size_t stride = RowStride(xsize, 4);
      EXPECT_EQ(stride, RowStrideForVectorSize(xsize, 4, v));
      EXPECT_EQ(stride % 128, 0u);
      EXPECT_NE(stride % 2048, 0u);
      // A whole vector can be loaded at the last sample.
      EXPECT_GE(stride, (xsize - 1) * 4 + std::max<size_t>(v, 4));
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
}  // namespace vog
