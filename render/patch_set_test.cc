// Tests of the patch dictionary reader, its row index, the drawing of rows
// from the reference slots and the patches stage.
#include "render/patch_set.h"

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include "render/stage_factories.h"
#include "testing/bundle_bits.h"
#include "testing/counting_memory_manager.h"
#include "testing/feature_stream_writer.h"
#include "testing/feature_test_streams.h"

namespace vog {
namespace {

using testing::Heap;

using testing::DictPatch;
using testing::WriteDictionary;

ImageMetadata& TestMetadata() {
  static ImageMetadata* metadata = new ImageMetadata();
  return *metadata;
}

// A reference frame whose sample (x, y) of channel c is c + x / 16 + y / 4
// (extra channels: 0.2 + x / 32 + c).
ReferenceSlot MakeSlot(uint32_t xsize, uint32_t ysize, size_t num_extra,
                       bool before_colour_transform = true, bool colour = true) {
  ReferenceSlot slot;
  slot.image.reset(new ImagePack(Heap(), &TestMetadata()));
  slot.saved_before_colour_transform = before_colour_transform;
  if (colour) slot.image->colour() = CreateThreePlaneImage(Heap(), xsize, ysize).value();
  for (size_t i = 0; i < num_extra; ++i) {
    slot.image->extra_channels().push_back(CreateFloatPlane(Heap(), xsize, ysize).value());
  }
  for (uint32_t y = 0; y < ysize; ++y) {
    for (uint32_t x = 0; x < xsize; ++x) {
      for (size_t c = 0; colour && c < 3; ++c) {
        slot.image->colour().Row<float>(c, y)[x] = c + x / 16.0f + y / 4.0f;
      }
      for (size_t i = 0; i < num_extra; ++i) {
        slot.image->extra_channels()[i].Row<float>(y)[x] = 0.2f + x / 32.0f + i;
      }
    }
  }
  return slot;
}

struct PatchFixture {
  ReferenceSlots slots;
  PatchSet set;
  bool uses_extra = false;
  PatchFixture() { set.SetReferenceSlots(&slots); }

  Status Decode(const std::vector<uint8_t>& bytes, uint64_t xsize, uint64_t ysize,
                size_t num_extra, const VogMemoryManager* manager = Heap()) {
    BitReader reader(bytes.data(), bytes.size());
    Status status = set.Decode(manager, &reader, xsize, ysize, num_extra, &uses_extra);
    (void)reader.Close();
    return status;
  }
};

constexpr PatchBlending kReplace = {PATCH_BLEND_REPLACE, 0, false};
constexpr PatchBlending kAdd = {PATCH_BLEND_ADD, 0, false};
constexpr PatchBlending kNone = {PATCH_BLEND_NONE, 0, false};

TEST(PatchSetTest, ReadsPositionsReferencesAndBlendings) {
  PatchFixture f;
  f.slots[0] = MakeSlot(32, 32, 2);
  f.slots[3] = MakeSlot(32, 32, 2);
  DictPatch a;
  a.slot = 3;
  a.x0 = 4;
  a.y0 = 5;
  a.xsize = 6;
  a.ysize = 2;
  a.positions = {{10, 20}, {3, 21}, {9, 0}};
  a.blendings = {{kReplace, {PATCH_BLEND_BLEND_ABOVE, 1, true}, kNone},
                 {{PATCH_BLEND_MUL, 0, true}, kNone, kNone},
                 {kAdd, kNone, {PATCH_BLEND_ALPHA_WEIGHTED_ADD_BELOW, 0, false}}};
  DictPatch b;
  b.slot = 0;
  b.positions = {{0, 0}};
  b.blendings = {{kNone, kNone, kNone}};
  ASSERT_TRUE(f.Decode(WriteDictionary({a, b}, 2), 40, 30, 2).ok());
  EXPECT_TRUE(f.uses_extra);
  EXPECT_EQ(f.set.stride(), 3u);
  EXPECT_EQ(f.set.ReferenceMask(), 0x9u);
  ASSERT_EQ(f.set.num_positions(), 4u);
  const uint64_t expected[4][3] = {{10, 20, 0}, {3, 21, 0}, {9, 0, 0}, {0, 0, 1}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(f.set.positions()[i].x, expected[i][0]);
    EXPECT_EQ(f.set.positions()[i].y, expected[i][1]);
    EXPECT_EQ(f.set.positions()[i].reference, expected[i][2]);
  }
  const PatchReferencePosition& r = f.set.reference_positions()[0];
  EXPECT_EQ(r.slot, 3u);
  EXPECT_EQ(r.x0, 4u);
  EXPECT_EQ(r.y0, 5u);
  EXPECT_EQ(r.xsize, 6u);
  EXPECT_EQ(r.ysize, 2u);
  ASSERT_EQ(f.set.blendings().size(), 12u);
  EXPECT_EQ(f.set.blendings()[1].mode, PATCH_BLEND_BLEND_ABOVE);
  EXPECT_EQ(f.set.blendings()[1].alpha_channel, 1u);
  EXPECT_TRUE(f.set.blendings()[1].clamp);
  EXPECT_EQ(f.set.blendings()[3].mode, PATCH_BLEND_MUL);
  EXPECT_TRUE(f.set.blendings()[3].clamp);
  EXPECT_EQ(f.set.blendings()[8].mode, PATCH_BLEND_ALPHA_WEIGHTED_ADD_BELOW);
  // Rows 20 and 21 hold positions 0 and 1 (21 only the ones reaching it).
  std::vector<size_t> on_row;
  ASSERT_TRUE(f.set.PatchesOnRow(21, &on_row).ok());
  EXPECT_EQ(on_row, (std::vector<size_t>{0, 1}));
  ASSERT_TRUE(f.set.PatchesOnRow(0, &on_row).ok());
  EXPECT_EQ(on_row, (std::vector<size_t>{2, 3}));
  ASSERT_TRUE(f.set.PatchesOnRow(29, &on_row).ok());
  EXPECT_TRUE(on_row.empty());
}

TEST(PatchSetTest, ColourOnlyModesLeaveExtraChannelsAloneAndOneExtraChannelReadsNoAlpha) {
  PatchFixture f;
  f.slots[1] = MakeSlot(8, 8, 1);
  DictPatch p;
  p.slot = 1;
  p.positions = {{0, 0}};
  p.blendings = {{kAdd, kNone}};
  ASSERT_TRUE(f.Decode(WriteDictionary({p}, 1), 8, 8, 1).ok());
  EXPECT_FALSE(f.uses_extra);
  // Mode 4 with one extra channel: no alpha field, so the next field is the
  // clamp flag.
  p.blendings = {{{PATCH_BLEND_BLEND_ABOVE, 0, true}, kNone}};
  ASSERT_TRUE(f.Decode(WriteDictionary({p}, 1), 8, 8, 1).ok());
  EXPECT_TRUE(f.uses_extra);
  EXPECT_EQ(f.set.blendings()[0].alpha_channel, 0u);
  EXPECT_TRUE(f.set.blendings()[0].clamp);
  // Zero reference patches: valid and empty.
  ASSERT_TRUE(f.Decode(WriteDictionary({}, 1), 8, 8, 1).ok());
  EXPECT_TRUE(f.set.empty());
  std::vector<size_t> on_row;
  ASSERT_TRUE(f.set.PatchesOnRow(0, &on_row).ok());
  EXPECT_TRUE(on_row.empty());
}

TEST(PatchSetTest, MalformedDictionariesFail) {
  struct Case {
    const char* name;
    DictPatch patch;
    bool ok;
  };
  DictPatch base;
  base.slot = 0;
  base.x0 = 2;
  base.y0 = 1;
  base.xsize = 4;
  base.ysize = 3;
  base.positions = {{5, 5}};
  base.blendings = {{kReplace, kNone, kNone}};
  auto with = [&base](auto change) {
    DictPatch p = base;
    change(&p);
    return p;
  };
  const Case cases[] = {
      {"valid", base, true},
      {"slot 4", with([](DictPatch* p) { p->slot = 4; }), false},
      {"empty slot", with([](DictPatch* p) { p->slot = 1; }), false},
      {"after colour transform", with([](DictPatch* p) { p->slot = 2; }), false},
      {"extra channels only", with([](DictPatch* p) { p->slot = 3; }), false},
      {"reference right edge", with([](DictPatch* p) { p->x0 = 12; }), true},
      {"past reference right", with([](DictPatch* p) { p->x0 = 13; }), false},
      {"past reference bottom", with([](DictPatch* p) { p->y0 = 14; }), false},
      {"frame right edge", with([](DictPatch* p) { p->positions = {{5, 5}, {12, 5}}; }), true},
      {"past frame right", with([](DictPatch* p) { p->positions = {{5, 5}, {13, 5}}; }), false},
      {"past frame bottom", with([](DictPatch* p) { p->positions = {{5, 10}}; }), false},
      {"delta before column 0", with([](DictPatch* p) { p->positions = {{5, 5}, {-1, 5}}; }),
       false},
      {"delta to column 0", with([](DictPatch* p) { p->positions = {{5, 5}, {0, 0}}; }), true},
      {"blend mode 8",
       with([](DictPatch* p) { p->blendings = {{{PatchBlendMode(8), 0, false}, kNone, kNone}}; }),
       false},
      {"alpha channel 2",
       with([](DictPatch* p) {
         p->blendings = {{{PATCH_BLEND_BLEND_BELOW, 2, false}, kNone, kNone}};
       }),
       false},
      {"alpha channel 1",
       with([](DictPatch* p) {
         p->blendings = {{{PATCH_BLEND_BLEND_BELOW, 1, false}, kNone, kNone}};
       }),
       true},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    PatchFixture f;
    f.slots[0] = MakeSlot(16, 16, 2);
    f.slots[2] = MakeSlot(16, 16, 2, /*before_colour_transform=*/false);
    f.slots[3] = MakeSlot(16, 16, 2, true, /*colour=*/false);
    const Status status = f.Decode(WriteDictionary({t.patch}, 2), 16, 12, 2);
    EXPECT_EQ(status.ok(), t.ok);
    if (!t.ok) {
      EXPECT_EQ(status.code(), STATUS_ERROR);
    }
  }
  // A reference frame with fewer extra channels than the image cannot feed
  // the extra-channel rows.
  PatchFixture f;
  f.slots[0] = MakeSlot(16, 16, 1);
  EXPECT_FALSE(f.Decode(WriteDictionary({base}, 2), 16, 12, 2).ok());
}

TEST(PatchSetTest, HugeCountsFailInBoundedMemory) {
  // 64 × 64: at most 64·64/4 + 1024 = 2048 reference patches and 8192
  // occurrences.
  struct Case {
    const char* name;
    uint32_t count, repeats;
    bool ok;
  };
  const Case cases[] = {
      {"2049 reference patches", 2049, 0, false},
      {"8193 occurrences", 1, 8192, false},
      {"a million occurrences", 1, 1000000, false},
      {"8192 occurrences the stream does not hold", 1, 8191, false},
      {"2048 reference patches the stream does not hold", 2048, 0, false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    testing::FeatureStreamWriter w(kNumPatchContexts);
    w.Value(kPatchContextNumRefPatches, t.count);
    for (uint32_t v : {0u, 0u, 0u, 0u, 0u}) w.Value(0, v);
    w.Value(kPatchContextCount, t.repeats);
    const std::vector<uint8_t> bytes = w.Bytes();
    testing::CountingMemoryManager memory;
    {
      PatchFixture f;
      f.slots[0] = MakeSlot(4, 4, 0);
      EXPECT_FALSE(f.Decode(bytes, 64, 64, 0, memory.manager()).ok());
    }
    EXPECT_LT(memory.peak_bytes(), 1u << 20);
    EXPECT_EQ(memory.num_live(), 0u);
  }
  // Allocation failures anywhere give a status.
  DictPatch p;
  p.xsize = 2;
  p.ysize = 2;
  for (int i = 0; i < 40; ++i) p.positions.push_back({i % 7, i % 5});
  p.blendings = {{kAdd}};
  const std::vector<uint8_t> bytes = WriteDictionary({p}, 0);
  for (int64_t fail = 0;; ++fail) {
    testing::CountingMemoryManager memory;
    memory.FailFromAllocation(fail);
    PatchFixture f;
    f.slots[0] = MakeSlot(4, 4, 0);
    if (f.Decode(bytes, 16, 16, 0, memory.manager()).ok()) break;
    ASSERT_LT(fail, 200);
  }
}

TEST(PatchSetTest, RowIndexFindsExactlyThePatchesOfEachRow) {
  std::mt19937 rng(7);
  // Rounds 4 to 7 repeat the layouts with the tree alone.
  for (int round = 0; round < 8; ++round) {
    std::vector<DictPatch> patches;
    for (int r = 0; r < 6; ++r) {
      DictPatch p;
      p.xsize = 1 + rng() % 4;
      p.ysize = 1 + rng() % (round % 4 == 0 ? 2 : 20);
      const size_t n = 1 + rng() % 40;
      for (size_t i = 0; i < n; ++i) {
        p.positions.push_back({rng() % 60, rng() % (100 - p.ysize)});
      }
      p.blendings = {{kAdd}};
      patches.push_back(p);
    }
    PatchFixture f;
    f.slots[0] = MakeSlot(8, 24, 0);
    f.set.set_row_list_limit(round < 4 ? 0 : 1);
    ASSERT_TRUE(f.Decode(WriteDictionary(patches, 0), 64, 100, 0).ok());
    ASSERT_EQ(f.set.has_row_lists(), round < 4);
    std::vector<size_t> on_row;
    for (size_t y = 0; y < 110; ++y) {
      std::vector<size_t> expected;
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
      for (size_t k = 0; k < plane.size(); ++k) plane[k] = 0.5f + 0.01f * (k % 13) + i;
      planes.push_back(plane);
    }
  }
  float& At(size_t c, size_t x, size_t y) { return planes[c][y * xsize + x]; }
};

// Draws every row in spans [0, split) and [split, xsize).
Status DrawFrame(const PatchSet& set, const std::vector<ExtraChannelInfo>& extra, TestFrame* frame,
                 size_t split) {
  PatchRowScratch scratch;
  VOG_RETURN_IF_ERROR(set.PrepareScratch(extra, &scratch));
  for (size_t y = 0; y < frame->ysize; ++y) {
    for (size_t part = 0; part < 2; ++part) {
      const size_t x0 = part == 0 ? 0 : split;
      const size_t width = part == 0 ? split : frame->xsize - split;
      if (width == 0) continue;
      std::vector<float*> rows;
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
        f.slots[slot] = MakeSlot(12, 10, 2);
        // Alpha above 1 in the reference, so clamping shows.
        for (size_t y = 0; y < 10; ++y) {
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
        p.blendings = {{colour, {PATCH_BLEND_ADD, 0, false}, {PATCH_BLEND_BLEND_ABOVE, 0, clamp}}};
        ASSERT_TRUE(f.Decode(WriteDictionary({p}, 2), 19, 12, 2).ok());

        TestFrame frame(19, 12, 5), expected(19, 12, 5);
        const ImagePack& ref = *f.slots[slot].image;
        // One pixel at a time, in dictionary order, through BlendRows.
        for (const auto& position : p.positions) {
          for (size_t dy = 0; dy < p.ysize; ++dy) {
            for (size_t dx = 0; dx < p.xsize; ++dx) {
              const size_t x = position.first + dx, y = position.second + dy;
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
      p.x0 = rng() % 8;
      p.y0 = rng() % 8;
      p.xsize = 1 + rng() % 12;
      p.ysize = 1 + rng() % 12;
      const size_t n = 20 + rng() % 40;
      for (size_t i = 0; i < n; ++i) {
        p.positions.push_back({rng() % (kXsize - p.xsize + 1), rng() % (kYsize - p.ysize + 1)});
        std::vector<PatchBlending> entries(3);
        for (PatchBlending& b : entries) {
          b.mode = static_cast<PatchBlendMode>(rng() % (channel_local_only ? 4 : 8));
          b.alpha_channel = b.mode >= PATCH_BLEND_BLEND_ABOVE ? rng() % 2 : 0;
          b.clamp = b.mode >= PATCH_BLEND_MUL && rng() % 2 == 1;
        }
        p.blendings.push_back(entries);
      }
      patches.push_back(p);
    }
    const std::vector<uint8_t> bytes = WriteDictionary(patches, 2);
    for (uint64_t limit : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "channel-local " << channel_local_only << " limit "
                                        << limit);
      PatchFixture f;
      f.slots[0] = MakeSlot(32, 32, 2);
      f.set.set_row_list_limit(limit);
      ASSERT_TRUE(f.Decode(bytes, kXsize, kYsize, 2).ok());
      ASSERT_EQ(f.set.has_row_lists(), limit == 0);
      TestFrame drawn(kXsize, kYsize, 5);
      TestFrame expected = drawn;
      ASSERT_TRUE(DrawFrame(f.set, extra, &drawn, 13).ok());

      const ImagePack& pack = *f.slots[0].image;
      for (size_t i = 0; i < f.set.num_positions(); ++i) {
        const PatchPosition& pos = f.set.positions()[i];
        const PatchReferencePosition& ref = f.set.reference_positions()[pos.reference];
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
  f.slots[1] = MakeSlot(8, 8, 0);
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
  ASSERT_TRUE(f.Decode(WriteDictionary({first, second}, 0), 6, 1, 0).ok());
  TestFrame frame(6, 1, 3);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t x = 0; x < 6; ++x) frame.At(c, x, 0) = 10.0f;
  }
  ASSERT_TRUE(DrawFrame(f.set, {}, &frame, 6).ok());
  // Reference row 0 of channel 0: x / 16. Column 1 replaced by ref x 0,
  // column 2 by ref x 1 then ref x 4 added, column 3 = 10 + ref x 5.
  EXPECT_EQ(frame.At(0, 0, 0), 10.0f);
  EXPECT_EQ(frame.At(0, 1, 0), 0.0f);
  EXPECT_EQ(frame.At(0, 2, 0), 1.0f / 16 + 4.0f / 16);
  EXPECT_EQ(frame.At(0, 3, 0), 10.0f + 5.0f / 16);
  EXPECT_EQ(frame.At(2, 1, 0), 2.0f);
}

TEST(PatchSetTest, DrawingChecksStrideAndSlotsAsTheyAreNow) {
  PatchFixture f;
  f.slots[0] = MakeSlot(8, 8, 1);
  DictPatch p;
  p.xsize = p.ysize = 4;
  p.positions = {{0, 0}};
  p.blendings = {{kReplace, kNone}};
  ASSERT_TRUE(f.Decode(WriteDictionary({p}, 1), 8, 8, 1).ok());
  TestFrame frame(8, 8, 5);
  std::vector<ExtraChannelInfo> two(2);
  EXPECT_FALSE(DrawFrame(f.set, two, &frame, 8).ok());
  // The slot shrank after the dictionary was read: drawing fails instead of
  // reading outside its planes.
  f.slots[0] = MakeSlot(2, 2, 1);
  std::vector<ExtraChannelInfo> one(1);
  EXPECT_FALSE(DrawFrame(f.set, one, &frame, 8).ok());
  f.slots[0].image.reset();
  EXPECT_FALSE(DrawFrame(f.set, one, &frame, 8).ok());
}

TEST(PatchesStageTest, SpansAndChannels) {
  PatchFixture f;
  f.slots[0] = MakeSlot(64, 4, 1);
  DictPatch p;
  p.xsize = 40;
  p.positions = {{0, 0}};
  p.blendings = {{kReplace, kReplace}};
  ASSERT_TRUE(f.Decode(WriteDictionary({p}, 1), 40, 1, 1).ok());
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
      for (int64_t x = -16; x < static_cast<int64_t>(t.xsize) + 16; ++x) rows.At(c, 0, x) = -1;
    }
    ASSERT_TRUE(s.ProcessRow(rows.rows(), StageRows(), t.xextra, t.xsize, t.xpos, 0, 0).ok());
    for (int64_t x = -16; x < static_cast<int64_t>(t.xsize) + 16; ++x) {
      const int64_t frame_x = static_cast<int64_t>(t.xpos) + x;
      const bool drawn = frame_x >= t.first && frame_x <= t.last;
      EXPECT_EQ(rows.At(0, 0, x), drawn ? frame_x / 16.0f : -1.0f) << frame_x;
      EXPECT_EQ(rows.At(3, 0, x), drawn ? 0.2f + frame_x / 32.0f : -1.0f) << frame_x;
      EXPECT_EQ(rows.At(4, 0, x), -1.0f);
    }
  }
  testing::StageRowSet rows(7, 1, 8);
  const Status status = s.ProcessRow(rows.rows(), StageRows(), 4, 8, 2, 0, 0);
  EXPECT_EQ(status.code(), STATUS_ERROR);
}

}  // namespace
}  // namespace vog
