// SPDX-License-Identifier: BSD-3-Clause
// Tests of the patch dictionary's row index, the drawing of rows from the
// reference slots and the patches stage.
#include "render/patch_set.h"

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include "render/stage_factories.h"
#include "testing/feature_stream_writer.h"
#include "testing/feature_test_streams.h"

namespace vog {
namespace {

using testing::Heap;

using testing::DictPatch;
using testing::MakeReferenceSlot;

// The set is given the address of the slots, not their contents, so a test can fill a slot before
// Fill and swap or empty it afterwards, and drawing sees the change. The slots are declared first,
// so they are destroyed after the set that points to them.
struct PatchFixture {
  ReferenceSlots slots;
  PatchSet set;
  PatchFixture() { set.SetReferenceSlots(&slots); }

  // The set the dictionary of `patches` reads into.
  Status Fill(const std::vector<DictPatch>& patches, size_t num_extra) {
    return testing::FillPatchSet(patches, num_extra, &set);
  }
};

// The fields are the mode, the alpha channel and the clamp flag, in that order.
constexpr PatchBlending kReplace = {PATCH_BLEND_REPLACE, 0, false};
constexpr PatchBlending kAdd = {PATCH_BLEND_ADD, 0, false};
constexpr PatchBlending kNone = {PATCH_BLEND_NONE, 0, false};

TEST(PatchSetTest, RowIndexFindsExactlyThePatchesOfEachRow) {
  std::mt19937 rng(7);
  // Rounds 4 to 7 repeat the layouts with the tree alone.
  for (int round = 0; round < 8; ++round) {
    std::vector<DictPatch> patches;
    for (int r = 0; r < 6; ++r) {
      DictPatch p;
      p.xsize = 1 + rng() % 4;
      // Rounds 0 and 4 use patches of 1 or 2 rows, the others of 1 to 20 rows. Both ranges fit the
      // 24 rows of the reference slot made below.
      p.ysize = 1 + rng() % (round % 4 == 0 ? 2 : 20);
      const size_t n = 1 + rng() % 40;
      for (size_t i = 0; i < n; ++i) {
        // The top row is at most 99 - ysize, so a patch ends at row 98 at the latest. The rows
        // from 99 to 109 checked below must therefore come back empty.
        p.positions.push_back({rng() % 60, rng() % (100 - p.ysize)});
      }
      p.blendings = {{kAdd}};
      patches.push_back(p);
    }
    PatchFixture f;
    f.slots[0] = MakeReferenceSlot(8, 24, 0);
    // A limit of 0 keeps the row lists and a limit of 1 leaves them out. The assertion after Fill
    // makes sure that each round really takes the lookup path it is meant to test.
    f.set.set_row_list_limit(round < 4 ? 0 : 1);
    ASSERT_TRUE(f.Fill(patches, 0).ok());
    ASSERT_EQ(f.set.has_row_lists(), round < 4);
    // One vector serves all rows, so PatchesOnRow has to replace its contents: rows left over from
    // the previous call would fail the comparison.
    std::vector<size_t> on_row;
    for (size_t y = 0; y < 110; ++y) {
      std::vector<size_t> expected;
      // The index counts positions across the whole dictionary, not patches. If the first patch
      // has 3 positions, the first position of the second patch is 3. The vectors are compared in
      // order, so the result must also be ascending, which is the order of drawing.
      size_t index = 0;
      for (const DictPatch& p : patches) {
        for (const auto& position : p.positions) {
          const uint64_t top = static_cast<uint64_t>(position.second);
          if (y >= top && y < top + p.ysize) {
            expected.push_back(index);
          }
          ++index;
        }
      }
      ASSERT_TRUE(f.set.PatchesOnRow(y, &on_row).ok());
      ASSERT_EQ(on_row, expected) << "row " << y;
    }
  }
}

// A frame of planes the tests draw into: 3 colour channels and the extras.
struct TestFrame {
  size_t xsize, ysize, channels;
  std::vector<std::vector<float>> planes;
  TestFrame(size_t x, size_t y, size_t c) : xsize(x), ysize(y), channels(c) {
    for (size_t i = 0; i < c; ++i) {
      std::vector<float> plane(x * y);
      // The start values depend only on the size and the channel, so two frames of equal size
      // begin identical and can be compared after drawing. Channel i lies between 0.5 + i and 0.62
      // + i, so mixed-up channels show: sample 14 of channel 1 is 0.5 + 0.01 + 1 = 1.51.
      for (size_t k = 0; k < plane.size(); ++k) plane[k] = 0.5f + 0.01f * (k % 13) + i;
      planes.push_back(plane);
    }
  }
  float& At(size_t c, size_t x, size_t y) { return planes[c][y * xsize + x]; }
};

// Draws every row in spans [0, split) and [split, xsize).
Status DrawFrame(const PatchSet& set, const std::vector<ExtraChannelInfo>& extra, TestFrame* frame,
                 size_t split) {
  // The scratch is prepared once for this list of extra channels and then reused by every span of
  // every row.
  PatchRowScratch scratch;
  VOG_RETURN_IF_ERROR(set.PrepareScratch(extra, &scratch));
  for (size_t y = 0; y < frame->ysize; ++y) {
    for (size_t part = 0; part < 2; ++part) {
      const size_t x0 = part == 0 ? 0 : split;
      const size_t width = part == 0 ? split : frame->xsize - split;
      // A split equal to the frame width leaves the second span empty, so each row is drawn in one
      // call.
      if (width == 0) continue;
      std::vector<float*> rows;
      // Each pointer addresses the sample at column x0, not at column 0 of the frame; DrawRow is
      // told x0 separately to place the patches.
      for (size_t c = 0; c < frame->channels; ++c) rows.push_back(&frame->At(c, x0, y));
      VOG_RETURN_IF_ERROR(set.DrawRow(rows.data(), y, x0, width, extra, &scratch));
    }
  }
  return STATUS_OK;
}

TEST(PatchSetTest, DrawsEveryBlendModeFromTheRightReferencePixels) {
  std::vector<ExtraChannelInfo> extra(2);
  extra[0].type = ExtraChannelType::kAlpha;
  extra[1].type = ExtraChannelType::kAlpha;
  extra[1].alpha_associated = true;
  for (uint32_t mode = 0; mode <= 7; ++mode) {
    for (size_t slot : {0, 2}) {
      for (bool clamp : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode << " slot " << slot << " clamp "
                                          << clamp);
        PatchFixture f;
        f.slots[slot] = MakeReferenceSlot(12, 10, 2);
        // Alpha above 1 in the reference, so clamping shows.
        for (size_t y = 0; y < 10; ++y) {
          // The patch reads reference columns 3 to 9, where this alpha runs from 0.9 to 2.7.
          // Colour blending uses it through alpha channel 1.
          for (size_t x = 0; x < 12; ++x) f.slots[slot].image->extra_channels()[1].Row<float>(y)[x] = 0.3f * x;
        }
        DictPatch p;
        p.slot = static_cast<uint32_t>(slot);
        p.x0 = 3;
        p.y0 = 2;
        p.xsize = 7;
        p.ysize = 5;
        // At the frame's right and bottom edges, and overlapping itself.
        p.positions = {{9, 3}, {12, 7}, {0, 0}};
        const PatchBlending colour = {static_cast<PatchBlendMode>(mode), 1, clamp};
        // The entries are for colour, extra channel 0 and extra channel 1. This single list serves
        // all three positions, which is why the loop below uses blendings[0] throughout.
        p.blendings = {{colour, {PATCH_BLEND_ADD, 0, false}, {PATCH_BLEND_BLEND_ABOVE, 0, clamp}}};
        ASSERT_TRUE(f.Fill({p}, 2).ok());

        // In a frame of 19 by 12 the position (12, 7) ends exactly at both edges, as 12 + 7 = 19
        // and 7 + 5 = 12. It shares columns 12 to 15 of row 7 with the position (9, 3), so the
        // order of blending can matter there.
        TestFrame frame(19, 12, 5), expected(19, 12, 5);
        const ImagePack& ref = *f.slots[slot].image;
        // One pixel at a time, in dictionary order, through BlendRows.
        for (const auto& position : p.positions) {
          for (size_t dy = 0; dy < p.ysize; ++dy) {
            for (size_t dx = 0; dx < p.xsize; ++dx) {
              const size_t x = position.first + dx, y = position.second + dy;
              // All five background samples are copied before blending. Colour may depend on an
              // alpha sample that the same call overwrites, and the copy keeps the old value
              // whatever order the channels are written in.
              float bg[5], fg[5];
              const float* bgp[5];
              const float* fgp[5];
              float* outp[5];
              for (size_t c = 0; c < 5; ++c) {
                bg[c] = expected.At(c, x, y);
                fg[c] = c < 3 ? ref.colour().Row<float>(c, p.y0 + dy)[p.x0 + dx]
                              : ref.extra_channels()[c - 3].Row<float>(p.y0 + dy)[p.x0 + dx];
                bgp[c] = &bg[c];
                fgp[c] = &fg[c];
                outp[c] = &expected.At(c, x, y);
              }
              ASSERT_TRUE(BlendRows(bgp, fgp, outp, 0, 1, colour,
                                    {p.blendings[0][1], p.blendings[0][2]}, extra)
                              .ok());
            }
          }
        }
        // 19 draws whole rows; 10 and 1 cut a patch after its first column. With the split at 10,
        // the patch at column 9 must resume at reference column 3 + 1 = 4 in the second span.
        for (size_t split : {19, 10, 1}) {
          TestFrame drawn(19, 12, 5);
          ASSERT_TRUE(DrawFrame(f.set, extra, &drawn, split).ok());
          for (size_t c = 0; c < 5; ++c) {
            for (size_t y = 0; y < 12; ++y) {
              for (size_t x = 0; x < 19; ++x) {
                ASSERT_EQ(drawn.At(c, x, y), expected.At(c, x, y))
                    << "c " << c << " x " << x << " y " << y << " split " << split;
              }
            }
          }
        }
      }
    }
  }
}

// Many overlapping patches per row in every blend mode, drawn in spans
// through the row lists and through the tree, against blending the
// positions one by one, whole patch rows at a time, in dictionary order.
TEST(PatchSetTest, ManyPositionsPerRowDrawAsOneByOne) {
  std::vector<ExtraChannelInfo> extra(2);
  extra[0].type = ExtraChannelType::kAlpha;
  extra[1].type = ExtraChannelType::kAlpha;
  extra[1].alpha_associated = true;
  constexpr size_t kXsize = 48, kYsize = 40;
  for (bool channel_local_only : {true, false}) {
    std::mt19937 rng(channel_local_only ? 3 : 4);
    std::vector<DictPatch> patches;
    for (int r = 0; r < 5; ++r) {
      DictPatch p;
      // An offset of at most 7 plus a size of at most 12 ends at 19, well inside the 32 by 32
      // slot.
      p.x0 = rng() % 8;
      p.y0 = rng() % 8;
      p.xsize = 1 + rng() % 12;
      p.ysize = 1 + rng() % 12;
      const size_t n = 20 + rng() % 40;
      for (size_t i = 0; i < n; ++i) {
        // The + 1 lets a patch touch the right and bottom edges: a width of 12 allows columns 0 to
        // 36, and 36 + 12 = 48.
        p.positions.push_back({rng() % (kXsize - p.xsize + 1), rng() % (kYsize - p.ysize + 1)});
        std::vector<PatchBlending> entries(3);
        for (PatchBlending& b : entries) {
          // The first pass takes only modes 0 to 3, the second modes 0 to 7.
          b.mode = static_cast<PatchBlendMode>(rng() % (channel_local_only ? 4 : 8));
          b.alpha_channel = b.mode >= PATCH_BLEND_BLEND_ABOVE ? rng() % 2 : 0;
          b.clamp = b.mode >= PATCH_BLEND_MUL && rng() % 2 == 1;
        }
        // Here each position gets its own list of three entries, so neighbouring positions can
        // differ in mode.
        p.blendings.push_back(entries);
      }
      patches.push_back(p);
    }
    for (uint64_t limit : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "channel-local " << channel_local_only << " limit "
                                        << limit);
      PatchFixture f;
      f.slots[0] = MakeReferenceSlot(32, 32, 2);
      f.set.set_row_list_limit(limit);
      ASSERT_TRUE(f.Fill(patches, 2).ok());
      ASSERT_EQ(f.set.has_row_lists(), limit == 0);
      TestFrame drawn(kXsize, kYsize, 5);
      // The copy has to be taken before drawing, so that both frames start from the same
      // background.
      TestFrame expected = drawn;
      ASSERT_TRUE(DrawFrame(f.set, extra, &drawn, 13).ok());

      const ImagePack& pack = *f.slots[0].image;
      for (size_t i = 0; i < f.set.num_positions(); ++i) {
        const PatchPosition& pos = f.set.positions()[i];
        const PatchReferencePosition& ref = f.set.reference_positions()[pos.reference];
        // The blendings lie flat, three per position: colour, then the two extra channels.
        // Position 4 owns entries 12, 13 and 14.
        const PatchBlending* b = &f.set.blendings()[i * 3];
        const std::vector<PatchBlending> extra_blendings = {b[1], b[2]};
        for (size_t row = 0; row < ref.ysize; ++row) {
          float* out[5];
          const float* in[5];
          for (size_t c = 0; c < 5; ++c) {
            out[c] = &expected.At(c, pos.x, pos.y + row);
            const ImagePlane& plane =
                c < 3 ? pack.colour().Plane(c) : pack.extra_channels()[c - 3];
            in[c] = plane.Row<float>(ref.y0 + row) + ref.x0;
          }
          // Background and output are the same rows here, so this reference result also relies on
          // BlendRows working in place.
          ASSERT_TRUE(
              BlendRows(out, in, out, 0, ref.xsize, b[0], extra_blendings, extra).ok());
        }
      }
      for (size_t c = 0; c < 5; ++c) {
        for (size_t y = 0; y < kYsize; ++y) {
          for (size_t x = 0; x < kXsize; ++x) {
            ASSERT_EQ(drawn.At(c, x, y), expected.At(c, x, y))
                << "channel " << c << " at " << x << ", " << y;
          }
        }
      }
    }
  }
}

TEST(PatchSetTest, LaterPatchesGoOnTopAndHandValues) {
  PatchFixture f;
  f.slots[1] = MakeReferenceSlot(8, 8, 0);
  DictPatch first, second;
  first.slot = second.slot = 1;
  first.xsize = second.xsize = 2;
  first.ysize = second.ysize = 1;
  first.x0 = 0;
  second.x0 = 4;
  first.positions = {{1, 0}};
  second.positions = {{2, 0}};
  first.blendings = {{kReplace}};
  second.blendings = {{kAdd}};
  ASSERT_TRUE(f.Fill({first, second}, 0).ok());
  TestFrame frame(6, 1, 3);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t x = 0; x < 6; ++x) frame.At(c, x, 0) = 10.0f;
  }
  ASSERT_TRUE(DrawFrame(f.set, {}, &frame, 6).ok());
  // Reference row 0 of channel 0: x / 16. Column 1 replaced by ref x 0,
  // column 2 by ref x 1 then ref x 4 added, column 3 = 10 + ref x 5.
  EXPECT_EQ(frame.At(0, 0, 0), 10.0f);
  EXPECT_EQ(frame.At(0, 1, 0), 0.0f);
  // Both patches cover column 2. In the opposite order the replacement would wipe out the addition
  // and leave 1 / 16 instead of 5 / 16.
  EXPECT_EQ(frame.At(0, 2, 0), 1.0f / 16 + 4.0f / 16);
  EXPECT_EQ(frame.At(0, 3, 0), 10.0f + 5.0f / 16);
  // Reference channel 2 holds 2 at column 0, so this value shows that the channel reads its own
  // plane.
  EXPECT_EQ(frame.At(2, 1, 0), 2.0f);
}

TEST(PatchSetTest, DrawingChecksStrideAndSlotsAsTheyAreNow) {
  PatchFixture f;
  f.slots[0] = MakeReferenceSlot(8, 8, 1);
  DictPatch p;
  p.xsize = p.ysize = 4;
  p.positions = {{0, 0}};
  p.blendings = {{kReplace, kNone}};
  ASSERT_TRUE(f.Fill({p}, 1).ok());
  TestFrame frame(8, 8, 5);
  // The dictionary was read for one extra channel, which makes two blendings per position. Two
  // extra channels would need three, so drawing must refuse although the slot still fits.
  std::vector<ExtraChannelInfo> two(2);
  EXPECT_FALSE(DrawFrame(f.set, two, &frame, 8).ok());
  // The slot shrank after the dictionary was read: drawing fails instead of
  // reading outside its planes.
  f.slots[0] = MakeReferenceSlot(2, 2, 1);
  // The count matches the dictionary again, so the two failures below come from the slot: first 2
  // by 2 pixels for a 4 by 4 patch, then no image at all.
  std::vector<ExtraChannelInfo> one(1);
  EXPECT_FALSE(DrawFrame(f.set, one, &frame, 8).ok());
  f.slots[0].image.reset();
  EXPECT_FALSE(DrawFrame(f.set, one, &frame, 8).ok());
}

TEST(PatchesStageTest, SpansAndChannels) {
  PatchFixture f;
  f.slots[0] = MakeReferenceSlot(64, 4, 1);
  DictPatch p;
  // The patch is wider than the last column drawn below, 19, so samples left untouched mark the
  // end of the span and not of the patch.
  p.xsize = 40;
  p.positions = {{0, 0}};
  p.blendings = {{kReplace, kReplace}};
  ASSERT_TRUE(f.Fill({p}, 1).ok());
  std::vector<ExtraChannelInfo> extra(1);
  auto stage = CreatePatchesStage(f.set, extra);
  ASSERT_TRUE(stage.ok());
  RenderStage& s = *stage.value();
  EXPECT_STREQ(s.GetName(), "Patches");
  // Rows are drawn only on the threads the stage was prepared for.
  testing::StageRowSet unprepared(7, 1, 8);
  EXPECT_FALSE(s.ProcessRow(unprepared.rows(), StageRows(), 0, 8, 0, 0, 0).ok());
  ASSERT_TRUE(s.PrepareForThreads(1).ok());
  for (size_t c = 0; c < 4; ++c) EXPECT_EQ(s.ChannelMode(c), CHANNEL_IN_PLACE);
  for (size_t c = 4; c < 7; ++c) EXPECT_EQ(s.ChannelMode(c), CHANNEL_IGNORED);
  struct Case {
    size_t xpos, xextra, xsize;
    int64_t first, last;  // frame columns drawn
  };
  // xpos 0, xextra 4: columns 0 … xsize + 3; xpos 8, xextra 4: 4 … xsize + 11.
  for (const Case& t : {Case{0, 4, 8, 0, 11}, Case{8, 4, 8, 4, 19}}) {
    testing::StageRowSet rows(7, 1, t.xsize);
    for (size_t c = 0; c < 7; ++c) {
      // The reference samples expected below are 0 or more, so -1 marks what was not drawn. The 16
      // columns on each side reach well past the 4 extra ones.
      for (int64_t x = -16; x < static_cast<int64_t>(t.xsize) + 16; ++x) rows.At(c, 0, x) = -1;
    }
    ASSERT_TRUE(s.ProcessRow(rows.rows(), StageRows(), t.xextra, t.xsize, t.xpos, 0, 0).ok());
    for (int64_t x = -16; x < static_cast<int64_t>(t.xsize) + 16; ++x) {
      // Row position 0 stands for frame column xpos. With xpos 8, x = -4 is frame column 4, which
      // gives 4 / 16 = 0.25 in channel 0.
      const int64_t frame_x = static_cast<int64_t>(t.xpos) + x;
      const bool drawn = frame_x >= t.first && frame_x <= t.last;
      EXPECT_EQ(rows.At(0, 0, x), drawn ? frame_x / 16.0f : -1.0f) << frame_x;
      EXPECT_EQ(rows.At(3, 0, x), drawn ? 0.2f + frame_x / 32.0f : -1.0f) << frame_x;
      EXPECT_EQ(rows.At(4, 0, x), -1.0f);
    }
  }
  testing::StageRowSet rows(7, 1, 8);
  // With xpos 2 and 4 extra columns the span would start at frame column -2. Only an xpos of 0 was
  // seen above to drop the columns on the left; this one must be reported as an error.
  const Status status = s.ProcessRow(rows.rows(), StageRows(), 4, 8, 2, 0, 0);
  EXPECT_EQ(status.code(), STATUS_ERROR);
}

}  // namespace
}  // namespace vog
