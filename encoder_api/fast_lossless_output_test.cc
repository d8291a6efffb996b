// SPDX-License-Identifier: BSD-3-Clause
// Fast lossless frames written through the encoder's output wrapper.
#include "encoder_api/fast_lossless_output.h"

#include <gtest/gtest.h>

#include "core/padded_bytes.h"
#include "testing/fast_lossless_harness.h"

namespace vog {
namespace {

// Streamed (several groups) and single-group frames come out of the wrapper
// as the harness output has them.
TEST(FastLosslessOutputTest, WrapperReceivesTheSameBytes) {
  // With groups 256 pixels wide, 40 columns fit in one group, while 17 * 256 + 3 = 4355 columns
  // need 18, the last of them 3 pixels wide.
  for (size_t xsize : {40, 17 * 256 + 3}) {
    const testing::FastLosslessTestImage image = testing::MakeFastLosslessImage(
        xsize, 20, 3, 8, testing::FastLosslessContent::kGradient);
    std::vector<uint8_t> expected, got;
    // The plain output runs first and fills `expected`, then the wrapper fills `got`. Each pass
    // prepares its own state from the same image, so neither depends on what processing did to the
    // other's.
    for (bool through_wrapper : {false, true}) {
      testing::FastLosslessTestSource source(&image);
      auto state = FastLosslessPrepareFrame(testing::Heap(), source.Record(), image.xsize,
                                            image.ysize, 3, 8, false, 2, true);
      ASSERT_TRUE(state.ok());
      if (through_wrapper) {
        OutputProcessorWrapper wrapper(testing::Heap());
        PaddedBytes bytes(testing::Heap());
        // The buffer starts with 16 bytes; CopyOutputToVector gets the vector along with `next`
        // and `avail`, and the size `bytes` has afterwards is taken as the length of the output.
        ASSERT_TRUE(bytes.Resize(16).ok());
        uint8_t* next = bytes.data();
        size_t avail = bytes.size();
        ASSERT_TRUE(wrapper.SetAvailOut(&next, &avail).ok());
        FastLosslessWrapperOutput output(&wrapper);
        ASSERT_TRUE(FastLosslessProcessFrame(state.value(), true, nullptr, nullptr, &output).ok());
        // The position is finalized before the copy, so that everything the frame wrote counts as
        // finished output.
        ASSERT_TRUE(wrapper.FinalizePosition().ok());
        ASSERT_TRUE(wrapper.CopyOutputToVector(&bytes, &next, &avail).ok());
        got.assign(bytes.data(), bytes.data() + bytes.size());
      } else {
        testing::FastLosslessTestOutput output;
        ASSERT_TRUE(FastLosslessProcessFrame(state.value(), true, nullptr, nullptr, &output).ok());
        expected = output.bytes;
      }
      FastLosslessFreeFrameState(state.value());
    }
    EXPECT_EQ(got, expected) << xsize;
  }
}

}  // namespace
}  // namespace vog
