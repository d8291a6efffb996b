// SPDX-License-Identifier: BSD-3-Clause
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

bool Held(CodestreamWindow* window, const BoxBounds& box) {
  ValueOrStatus<bool> held = window->HoldWhileWaiting(box);
  EXPECT_TRUE(held.ok());
  return held.ok() && held.value();
}

// A reader that needs 10 view bytes: every piece that leaves the view short
// of them is kept without a view being asked for; the piece that completes
// them, and every piece after a view was read, goes to the readers.
TEST_F(WindowTest, WaitKeepsPiecesUntilTheStatedBytesAreIn) {
  const BoxBounds whole_input{true, 0};
  GiveUpTo(4);
  EXPECT_EQ(FileBytes(0, 4), View());
  EXPECT_TRUE(window_.RequestAtLeast(10).IsInputExhausted());
  EXPECT_EQ(4u, input_.file_position);
  for (size_t end : {5, 5, 9}) {
    GiveUpTo(end);
    EXPECT_TRUE(Held(&window_, whole_input)) << end;
    EXPECT_EQ(end, input_.file_position);
    EXPECT_EQ(0u, input_.available);
  }
  GiveUpTo(10);
  EXPECT_FALSE(Held(&window_, whole_input));
  EXPECT_EQ(9u, input_.file_position);
  EXPECT_EQ(FileBytes(0, 10), View());
  // The view ended the wait.
  EXPECT_TRUE(window_.RequestMore().IsInputExhausted());
  GiveUpTo(11);
  EXPECT_FALSE(Held(&window_, whole_input));
  EXPECT_EQ(3u, window_.rounds_held());
  EXPECT_EQ(10u, window_.bytes_copied());
}

// Bytes that reach the end of the codestream box belong to the walk, which
// reads the next box header: the readers run, however short the view.
TEST_F(WindowTest, WaitStopsAtTheBoxEnd) {
  const BoxBounds box{false, 8};
  window_.SetBox(box);
  GiveUpTo(4);
  EXPECT_EQ(FileBytes(0, 4), View());
  EXPECT_TRUE(window_.RequestAtLeast(20).IsInputExhausted());
  GiveUpTo(7);
  EXPECT_TRUE(Held(&window_, box));
  GiveUpTo(8);
  EXPECT_FALSE(Held(&window_, box));
  GiveUpTo(12);
  EXPECT_FALSE(Held(&window_, box));
  EXPECT_EQ(7u, input_.file_position);
}

// A skip into input not given yet is passed over piece by piece once a view
// has waited for it, up to the piece that reaches its end.
TEST_F(WindowTest, SkipIsPassedOverWithoutTheReaders) {
  const BoxBounds whole_input{true, 0};
  GiveUpTo(10);
  EXPECT_EQ(FileBytes(0, 10), View());
  ASSERT_TRUE(window_.Advance(25).ok());
  // Nobody has asked for a view since the skip: the readers run first.
  GiveUpTo(12);
  EXPECT_FALSE(Held(&window_, whole_input));
  CodestreamView view;
  EXPECT_TRUE(window_.GetView(&view).IsInputExhausted());
  EXPECT_EQ(12u, input_.file_position);
  GiveUpTo(24);
  EXPECT_TRUE(Held(&window_, whole_input));
  EXPECT_EQ(24u, input_.file_position);
  GiveUpTo(25);
  EXPECT_FALSE(Held(&window_, whole_input));
  GiveUpTo(30);
  EXPECT_EQ(FileBytes(25, 30), View());
  EXPECT_EQ(0u, window_.bytes_copied());
}

}  // namespace
}  // namespace vog
