// SPDX-License-Identifier: BSD-3-Clause
// The patch dictionary's stream against token lists derived by hand and
// read back by the decoder; the subtraction of patches undone by the
// decoder's drawing of them.
#include "encode_lossy/patch_set_writer.h"

#include <math.h>

#include <vector>

#include <gtest/gtest.h>
#include "core/bit_reader.h"
#include "encode_lossy/patch_finder.h"
#include "encode_lossy/patch_search.h"
#include "frame_decode/feature_readers.h"
#include "testing/feature_test_streams.h"
#include "testing/screenshot_pictures.h"

namespace vog {
namespace {

using testing::Heap;

// Builds patch sets by hand, or has the patch search find them in a generated screenshot, and
// checks the integers the encoder lists, the bits it writes as the decoder reads them, and the
// image left once the patches are taken out. SetFixture holds the hand-made sets and SearchedFrame
// the found ones; in both, the set draws from an array of reference slots kept beside it. A
// hand-made set has its dictionary started first, then gets references and positions, and needs a
// row index before its patches are subtracted.
constexpr PatchBlending kAdd = {PATCH_BLEND_ADD, 0, false};
constexpr PatchBlending kNone = {PATCH_BLEND_NONE, 0, false};

// EXPECT rather than ASSERT, because an ASSERT cannot return from a function that gives back a
// value. After a failure the tokens listed so far still reach the caller's comparison.
std::vector<Token> Tokens(const PatchSet& set) {
  TokenStream stream;
  EXPECT_TRUE(MakePatchSetTokens(set, &stream).ok());
  return std::vector<Token>(stream.begin(), stream.end());
}

// The set gets the address of the slots while they are still empty. Tests that need reference
// samples fill a slot afterwards, and the set sees them there.
struct SetFixture {
  ReferenceSlots slots;
  PatchSet set;
  // The stride is the number of blendings per position: one for the colour and one for each extra
  // channel, so 2 stands for a frame with one extra channel.
  explicit SetFixture(size_t stride) {
    set.SetReferenceSlots(&slots);
    set.StartDictionary(Heap(), stride);
  }
  // A failed ASSERT leaves only this helper; the test that called it goes on.
  void Reference(uint64_t slot, uint64_t x0, uint64_t y0, uint64_t w, uint64_t h) {
    ASSERT_TRUE(set.mutable_reference_positions()->PushBack({slot, x0, y0, w, h}).ok());
  }
  // `reference` is an index into the rectangles added by Reference, not a slot number. The
  // blendings go into one flat list with no mark where a position ends, so a caller must pass
  // exactly as many as the stride, or later positions would pick up the wrong ones.
  void Position(uint64_t x, uint64_t y, uint64_t reference,
                const std::vector<PatchBlending>& blendings) {
    ASSERT_TRUE(set.mutable_positions()->PushBack({x, y, reference}).ok());
    for (const PatchBlending& b : blendings) ASSERT_TRUE(set.mutable_blendings()->PushBack(b).ok());
  }
};

// Sizes and run lengths are listed less one: 6 × 8 gives 5 and 7, and a run of two positions gives
// 1. Offsets have their sign folded in, so that −2 gives 3 and 2 gives 4.
TEST(PatchTokensTest, RunsOfOneReferenceByHand) {
  SetFixture f(2);
  f.Reference(3, 4, 0, 6, 8);
  f.Reference(1, 0, 2, 1, 3);
  f.Position(5, 7, 0, {kAdd, kNone});
  f.Position(3, 9, 0, {kAdd, kNone});
  f.Position(10, 2, 1, {{PATCH_BLEND_MUL, 0, true}, kNone});
  // Going back to reference 0 after reference 1 opens a third run instead of extending the first,
  // so the rectangle is listed again and the position is given in full, not as an offset.
  f.Position(1, 1, 0, {kAdd, kNone});
  const std::vector<Token> expected = {
      {kPatchContextNumRefPatches, 3},  // runs: 0 0 | 1 | 0
      {kPatchContextReferenceSlot, 3},
      {kPatchContextReferencePosition, 4},
      {kPatchContextReferencePosition, 0},
      {kPatchContextSize, 5},
      {kPatchContextSize, 7},
      {kPatchContextCount, 1},
      {kPatchContextPosition, 5},
      {kPatchContextPosition, 7},
      {kPatchContextBlendMode, 2},
      {kPatchContextBlendMode, 0},
      {kPatchContextOffset, 3},  // 3 − 5 = −2
      {kPatchContextOffset, 4},  // 9 − 7 = 2
      {kPatchContextBlendMode, 2},
      {kPatchContextBlendMode, 0},
      {kPatchContextReferenceSlot, 1},
      {kPatchContextReferencePosition, 0},
      {kPatchContextReferencePosition, 2},
      {kPatchContextSize, 0},
      {kPatchContextSize, 2},
      {kPatchContextCount, 0},
      {kPatchContextPosition, 10},
      {kPatchContextPosition, 2},
      {kPatchContextBlendMode, 3},
      {kPatchContextClamp, 1},  // multiply has a clamp, no alpha channel
      {kPatchContextBlendMode, 0},
      {kPatchContextReferenceSlot, 3},
      {kPatchContextReferencePosition, 4},
      {kPatchContextReferencePosition, 0},
      {kPatchContextSize, 5},
      {kPatchContextSize, 7},
      {kPatchContextCount, 0},
      {kPatchContextPosition, 1},
      {kPatchContextPosition, 1},
      {kPatchContextBlendMode, 2},
      {kPatchContextBlendMode, 0},
  };
  EXPECT_EQ(Tokens(f.set), expected);
}

TEST(PatchTokensTest, AlphaChannelOnlyWithAChoiceOfOne) {
  // Blend above (4) names its alpha channel when there are two extra
  // channels (3 blendings per position), not with one.
  const PatchBlending above = {PATCH_BLEND_BLEND_ABOVE, 1, false};
  SetFixture two(3);
  two.Reference(0, 0, 0, 2, 2);
  two.Position(0, 0, 0, {above, kNone, kNone});
  const std::vector<Token> tokens = Tokens(two.set);
  const std::vector<Token> tail = {{kPatchContextBlendMode, 4},
                                   {kPatchContextAlphaChannel, 1},
                                   {kPatchContextClamp, 0},
                                   {kPatchContextBlendMode, 0},
                                   {kPatchContextBlendMode, 0}};
  // The last five tokens are the blendings of the only position: three for the first, whose mode
  // brings an alpha channel and a clamp, and one for each of the two that are none.
  EXPECT_EQ(std::vector<Token>(tokens.end() - 5, tokens.end()), tail);
  SetFixture one(2);
  one.Reference(0, 0, 0, 2, 2);
  one.Position(0, 0, 0, {{PATCH_BLEND_BLEND_ABOVE, 0, false}, kNone});
  const std::vector<Token> short_tail = {
      {kPatchContextBlendMode, 4}, {kPatchContextClamp, 0}, {kPatchContextBlendMode, 0}};
  const std::vector<Token> one_tokens = Tokens(one.set);
  EXPECT_EQ(std::vector<Token>(one_tokens.end() - 3, one_tokens.end()), short_tail);
}

TEST(PatchTokensTest, RefusesWhatCannotBeCoded) {
  {
    SetFixture f(1);
    BitWriter writer(Heap());
    // The refusal has to come before any output, so the writer must still be at 0 bits.
    EXPECT_EQ(WritePatchSet(f.set, &writer, 0, nullptr).code(), STATUS_ERROR);
    EXPECT_EQ(writer.BitsWritten(), 0u);
  }
  {
    SetFixture f(1);
    f.Reference(0, 0, 0, 1, 1);
    f.Position(0, 0, 1, {kAdd});  // no reference 1
    TokenStream tokens;
    EXPECT_EQ(MakePatchSetTokens(f.set, &tokens).code(), STATUS_ERROR);
  }
  {
    SetFixture f(1);
    f.Reference(0, 0, 0, 1, 1);
    // 2^32 is the first value that needs a 33rd bit.
    f.Position(uint64_t{1} << 32, 0, 0, {kAdd});
    TokenStream tokens;
    EXPECT_EQ(MakePatchSetTokens(f.set, &tokens).code(), STATUS_ERROR);
  }
  {
    // An offset of 2^31 does not fit; −2^31 does.
    SetFixture f(1);
    f.Reference(0, 0, 0, 1, 1);
    f.Position(uint64_t{1} << 31, 0, 0, {kAdd});
    // The x offset is 0 − 2^31, the lowest signed 32-bit value, which folds to 2 · 2^31 − 1 = 2^32
    // − 1.
    f.Position(0, 0, 0, {kAdd});
    TokenStream tokens;
    ASSERT_TRUE(MakePatchSetTokens(f.set, &tokens).ok());
    // With one blending per position the list ends in x offset, y offset and blend mode, which
    // puts the x offset third from the end.
    EXPECT_EQ(tokens[tokens.size() - 3].value, UINT32_MAX);
    // Offsets run from the position just before. From the first position this one would be 0 and
    // pass; from the second it is +2^31, one more than a signed 32-bit value holds.
    f.Position(uint64_t{1} << 31, 0, 0, {kAdd});
    EXPECT_EQ(MakePatchSetTokens(f.set, &tokens).code(), STATUS_ERROR);
  }
  {
    SetFixture f(1);
    f.Reference(0, 0, 0, 1, 1);
    f.Position(0, 0, 0, {{static_cast<PatchBlendMode>(8), 0, false}});
    TokenStream tokens;
    EXPECT_EQ(MakePatchSetTokens(f.set, &tokens).code(), STATUS_ERROR);
  }
}

// The patch search of a small screenshot with its reference kept in slot 3
// as it stands: what a frame with these patches draws from.
struct SearchedFrame {
  ImageMetadata metadata;
  ReferenceSlots slots;
  PatchSet set;
  ThreePlaneImage image;

  explicit SearchedFrame(size_t num_extra) {
    // Must come before the search, since the callback hands this metadata on while FindPatches
    // runs.
    metadata.extra_channel_info.resize(num_extra);
    image = testing::ScreenshotPicture(160, 96, 11, 8);
    set.SetReferenceSlots(&slots);
    PatchSearchOptions options;
    // Captures `this`, so the reference lands in the slots of this very object, the ones the set
    // was pointed at above.
    const PatchReferenceEncoder keep = [this](ThreePlaneImage* reference) {
      return StorePatchReference(reference, Heap(), &metadata, &slots[kPatchReferenceSlot]);
    };
    EXPECT_TRUE(
        FindPatches(image, true, num_extra, options, ParallelRunnerHandle(), keep, &set).ok());
  }
};

TEST(PatchSetWriterTest, DecoderReadsTheSameDictionary) {
  // These counts give 1, 2 and 3 blendings per position; two extra channels is the first case with
  // a choice of alpha channel.
  for (size_t num_extra : {0, 1, 2}) {
    SCOPED_TRACE(num_extra);
    SearchedFrame frame(num_extra);
    ASSERT_FALSE(frame.set.empty());
    ASSERT_GT(frame.set.reference_positions().size(), 3u);

    BitWriter writer(Heap());
    EncoderStats stats;
    ASSERT_TRUE(WritePatchSet(frame.set, &writer, 6, &stats).ok());
    // The two agree because the writer was empty before the call, so its total is the dictionary
    // alone.
    EXPECT_EQ(stats.layers[6].total_bits, writer.BitsWritten());
    // Taken before the padding, which is not part of the dictionary and is charged to no
    // statistics.
    const uint64_t bits = writer.BitsWritten();
    ASSERT_TRUE(writer.ZeroPadToByte(6, nullptr).ok());
    PaddedBytes bytes = std::move(writer).TakeBytes();
    std::vector<uint8_t> data(bytes.data(), bytes.data() + bytes.size());
    // Puts zero bytes behind the stream; the bound on consumed bits below shows that reading the
    // dictionary did not run on into them.
    data.resize(data.size() + 16, 0);

    PatchSet read;
    read.SetReferenceSlots(&frame.slots);
    BitReader reader(data.data(), data.size());
    // Starts as the opposite of the expected answer, so a decoder that left it untouched would
    // fail the check.
    bool uses_extra = true;
    ASSERT_TRUE(DecodePatchSet(Heap(), &reader, 160, 96, num_extra, &read, &uses_extra).ok());
    EXPECT_FALSE(uses_extra);
    // Padding to a byte adds at most 7 bits: 1001 written bits would end at 1008.
    EXPECT_LE(reader.TotalBitsConsumed(), bits + 7);
    ASSERT_TRUE(reader.Close().ok());

    ASSERT_EQ(read.stride(), frame.set.stride());
    ASSERT_EQ(read.positions().size(), frame.set.positions().size());
    for (size_t i = 0; i < read.positions().size(); ++i) {
      const PatchPosition& a = frame.set.positions()[i];
      const PatchPosition& b = read.positions()[i];
      EXPECT_EQ(std::vector<uint64_t>({a.x, a.y, a.reference}),
                std::vector<uint64_t>({b.x, b.y, b.reference}));
    }
    ASSERT_EQ(read.reference_positions().size(), frame.set.reference_positions().size());
    for (size_t i = 0; i < read.reference_positions().size(); ++i) {
      const PatchReferencePosition& a = frame.set.reference_positions()[i];
      const PatchReferencePosition& b = read.reference_positions()[i];
      EXPECT_EQ(std::vector<uint64_t>({a.slot, a.x0, a.y0, a.xsize, a.ysize}),
                std::vector<uint64_t>({b.slot, b.x0, b.y0, b.xsize, b.ysize}));
    }
    ASSERT_EQ(read.blendings().size(), frame.set.blendings().size());
    for (size_t i = 0; i < read.blendings().size(); ++i) {
      EXPECT_EQ(read.blendings()[i].mode, frame.set.blendings()[i].mode);
      EXPECT_EQ(read.blendings()[i].alpha_channel, frame.set.blendings()[i].alpha_channel);
      EXPECT_EQ(read.blendings()[i].clamp, frame.set.blendings()[i].clamp);
    }
  }
}

TEST(SubtractPatchesTest, TheDecodersPatchesPutTheImageBack) {
  SearchedFrame frame(1);
  ASSERT_FALSE(frame.set.empty());
  // Made with the same arguments as the picture SearchedFrame searched, so that frame.image stays
  // whole for the comparisons.
  ThreePlaneImage image = testing::ScreenshotPicture(160, 96, 11, 8);
  ASSERT_TRUE(SubtractPatches(frame.set, &image).ok());
  // Every glyph that repeats is gone: what is left off the paper colour are
  // the glyphs that occur once.
  size_t inked_before = 0, inked_after = 0;
  for (size_t y = 0; y < 96; ++y) {
    for (size_t x = 0; x < 160; ++x) {
      inked_before += frame.image.Row<float>(1, y)[x] != testing::kPaper[1];
      // Needs a tolerance where the count before does not: subtracting a reference sample from the
      // picture may leave a rounding remainder instead of the exact paper value.
      inked_after += fabsf(image.Row<float>(1, y)[x] - testing::kPaper[1]) > 1e-6f;
    }
  }
  EXPECT_GT(inked_before, 400u);
  EXPECT_LT(inked_after, inked_before / 4);

  // The decoder's patch drawing (colour and one extra channel) adds them back.
  std::vector<ExtraChannelInfo> extra(1);
  ImagePlane alpha = CreateFloatPlane(Heap(), 160, 96).value();
  PatchRowScratch scratch;
  ASSERT_TRUE(frame.set.PrepareScratch(extra, &scratch).ok());
  for (size_t y = 0; y < 96; ++y) {
    // A constant extra channel shows whether drawing touches it: every sample is compared with
    // 0.25 again at the end.
    std::fill_n(alpha.Row<float>(y), 160, 0.25f);
    // One row pointer per channel, the three colour planes first and the extra channel after them.
    float* rows[4] = {image.Row<float>(0, y), image.Row<float>(1, y), image.Row<float>(2, y),
                      alpha.Row<float>(y)};
    ASSERT_TRUE(frame.set.DrawRow(rows, y, 0, 160, extra, &scratch).ok());
  }
  float worst = 0.0f;
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < 96; ++y) {
      for (size_t x = 0; x < 160; ++x) {
        worst = std::max(worst, fabsf(image.Row<float>(c, y)[x] - frame.image.Row<float>(c, y)[x]));
      }
      for (size_t x = 0; x < 160; ++x) ASSERT_EQ(alpha.Row<float>(y)[x], 0.25f);
    }
  }
  // a − b + b differs from a by at most an ulp or so.
  EXPECT_LT(worst, 1e-6f);
}

TEST(SubtractPatchesTest, ReplaceClearsNoneKeepsOthersFail) {
  struct Case {
    PatchBlendMode mode;
    bool ok;
    float expected;  // at the patch, the picture being 0.5 and the reference c + x/16 + y/4
  };
  const Case cases[] = {
      {PATCH_BLEND_NONE, true, 0.5f},
      {PATCH_BLEND_REPLACE, true, 0.0f},
      // Reference sample (1, 2) of channel 0 of MakeReferenceSlot: 1/16 + 2/4.
      {PATCH_BLEND_ADD, true, 0.5f - (1.0f / 16 + 0.5f)},
      {PATCH_BLEND_MUL, false, 0.0f},
      {PATCH_BLEND_BLEND_ABOVE, false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    SetFixture f(1);
    f.slots[2] = testing::MakeReferenceSlot(8, 8, 0);
    // The rectangle starts at (1, 2), so the patch's first sample takes 0.0625 + 0.5 = 0.5625 from
    // plane 0 and add leaves 0.5 − 0.5625 = −0.0625. These values are exact in binary, which is
    // why the checks below can ask for equality.
    f.Reference(2, 1, 2, 3, 2);
    // With a 3 × 2 rectangle the patch covers columns 4 to 6 and rows 5 and 6.
    f.Position(4, 5, 0, {{c.mode, 0, false}});
    // Comes after the last position is added, because SubtractPatches finds the patches of a row
    // through this index.
    ASSERT_TRUE(f.set.BuildRowIndex().ok());
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    ThreePlaneImage image = testing::FlatPicture(12, 10, grey);
    EXPECT_EQ(SubtractPatches(f.set, &image).ok(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(image.Row<float>(0, 5)[4], c.expected);
    // Column 3 lies just left of the patch and row 7 just below it; both must keep the grey.
    EXPECT_EQ(image.Row<float>(0, 5)[3], 0.5f);
    EXPECT_EQ(image.Row<float>(0, 7)[4], 0.5f);
  }
  // A patch past the image's right edge, past its bottom edge (whose rows
  // beyond the image are never visited), wholly below it, and one from a
  // slot without image; a patch that leaves the image fails whatever its
  // blending.
  struct Bad {
    uint64_t slot, x, y;
    PatchBlending blending;
  };
  // The image is 12 × 10 and the patch 3 × 2: at x = 10 it reaches column 12, and at y = 9 it
  // reaches row 10, each one past the last.
  const Bad bad[] = {{2, 10, 0, kAdd},
                     {2, 0, 9, kAdd},
                     {2, 0, 12, kAdd},
                     {2, 0, 9, kNone},
                     {1, 0, 0, kAdd}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(::testing::Message() << b.x << ", " << b.y);
    SetFixture f(1);
    // Only slot 2 gets an image, so the case that names slot 1 has nothing to subtract.
    f.slots[2] = testing::MakeReferenceSlot(8, 8, 0);
    f.Reference(b.slot, 0, 0, 3, 2);
    f.Position(b.x, b.y, 0, {b.blending});
    ASSERT_TRUE(f.set.BuildRowIndex().ok());
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    ThreePlaneImage image = testing::FlatPicture(12, 10, grey);
    EXPECT_EQ(SubtractPatches(f.set, &image).code(), STATUS_ERROR);
  }
}

}  // namespace
}  // namespace vog
