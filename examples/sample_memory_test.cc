// SPDX-License-Identifier: BSD-3-Clause
// Sample buffers of the example programs: large ones aligned for huge pages,
// every size usable and freed through its allocator.
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include "examples/example_image.h"

namespace vog_examples {
namespace {

TEST(SampleMemoryTest, LargeBlocksAreAlignedToHugePages) {
  for (size_t bytes : {size_t{1}, size_t{4095}, (size_t{4} << 20) - 1, size_t{4} << 20,
                       (size_t{12} << 20) + 12345}) {
    SCOPED_TRACE(bytes);
    void* block = AllocateSampleMemory(bytes);
    ASSERT_NE(block, nullptr);
    if (bytes >= (size_t{4} << 20)) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (size_t{2} << 20), 0u);
    }
    memset(block, 0x5A, bytes);
    EXPECT_EQ(static_cast<uint8_t*>(block)[bytes - 1], 0x5A);
    FreeSampleMemory(block, bytes);
  }
}

TEST(SampleMemoryTest, SampleVectorsGrowAndKeepTheirBytes) {
  SampleBytes samples(100, 7);
  samples.resize(size_t{5} << 20);
  EXPECT_EQ(samples[99], 7);
  samples[samples.size() - 1] = 9;
  SampleBytes copy = samples;
  EXPECT_EQ(copy[copy.size() - 1], 9);
  copy.resize(10);
  copy.shrink_to_fit();
  EXPECT_EQ(copy[0], 7);
}

}  // namespace
}  // namespace vog_examples
