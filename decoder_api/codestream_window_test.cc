// The codestream window over hand-made spans and box bounds: borrowed views,
// the copy that joins spans and boxes, and skips into input not given yet.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "decoder_api/codestream_window.h"
#include "decoder_api/input_span.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

using Bytes = std::vector<uint8_t>;

// A caller over `file` that gives spans as VogDecoderSetInput and
// VogDecoderReleaseInput would: each new span starts at the first byte not
// consumed and ends at `end`.
class WindowTest : public ::testing::Test {
 protected:
  WindowTest() : window_(testing::Heap(), &input_) {
    for (size_t i = 0; i < 64; ++i) file_.push_back(static_cast<uint8_t>(100 + i));
  }

  void GiveUpTo(size_t end) {
    input_.next = file_.data() + input_.file_position;
    input_.available = end - input_.file_position;
  }

  Bytes View() {
    CodestreamView view;
    EXPECT_TRUE(window_.GetView(&view).ok());
    last_ = view;
    return Bytes(view.data, view.data + view.size);
  }

  Bytes FileBytes(size_t begin, size_t end) {
    return Bytes(file_.begin() + begin, file_.begin() + end);
  }

  Bytes file_;
  InputSpan input_;
  CodestreamWindow window_;
  CodestreamView last_;
};

TEST_F(WindowTest, ViewsAreBorrowedUntilAReadMustWait) {
  GiveUpTo(10);
  EXPECT_EQ(FileBytes(0, 10), View());
  EXPECT_EQ(file_.data(), last_.data);
  ASSERT_TRUE(window_.Advance(4).ok());
  EXPECT_EQ(FileBytes(4, 10), View());
  EXPECT_EQ(file_.data() + 4, last_.data);
  // A read needs more: the rest of the span goes into the copy.
  EXPECT_TRUE(window_.RequestMore().IsInputExhausted());
  EXPECT_EQ(0u, input_.available);
  GiveUpTo(20);
  EXPECT_EQ(FileBytes(4, 20), View());
  // Past the copied bytes the window goes back to the span.
  ASSERT_TRUE(window_.Advance(9).ok());
  EXPECT_EQ(FileBytes(13, 20), View());
  EXPECT_EQ(file_.data() + 13, last_.data);
  EXPECT_EQ(13u, input_.file_position);
}

TEST_F(WindowTest, CopyJoinsTheContentsOfTwoBoxes) {
  // Box one holds codestream bytes 0..5; bytes 6..13 stand for the next
  // box's header; box two's contents start at 14 and run to the end.
  window_.SetBox(BoxBounds{false, 6});
  GiveUpTo(30);
  EXPECT_EQ(FileBytes(0, 6), View());
  EXPECT_TRUE(window_.RequestMore().IsInputExhausted());
  EXPECT_EQ(6u, input_.file_position);
  // The walk passes the next header and bounds the window to that box.
  ASSERT_TRUE(input_.Consume(8).ok());
  window_.SetBox(BoxBounds{true, 0});
  Bytes joined = FileBytes(0, 6);
  const Bytes second = FileBytes(14, 30);
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_EQ(joined, View());
  ASSERT_TRUE(window_.AdvanceBits(8 * 7 + 3).ok());
  EXPECT_EQ(3u, window_.bits_ahead());
  EXPECT_EQ(FileBytes(15, 30), View());
}

TEST_F(WindowTest, SkipReachesIntoInputNotGivenYet) {
  GiveUpTo(10);
  EXPECT_EQ(FileBytes(0, 10), View());
  // Passing over 25 bytes when 10 are there leaves 15 to skip later.
  ASSERT_TRUE(window_.Advance(25).ok());
  EXPECT_EQ(10u, input_.file_position);
  GiveUpTo(20);
  CodestreamView view;
  EXPECT_TRUE(window_.GetView(&view).IsInputExhausted());
  EXPECT_EQ(20u, input_.file_position);
  GiveUpTo(40);
  EXPECT_EQ(FileBytes(25, 40), View());
}

}  // namespace
}  // namespace vog
