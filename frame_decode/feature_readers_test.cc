// SPDX-License-Identifier: BSD-3-Clause
// Tests of the feature readers: the patch dictionary, the splines and the
// noise curve read from streams written field by field, malformed streams
// refused, and huge counts refused in bounded memory.
#include "frame_decode/feature_readers.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/bundle_bits.h"
#include "testing/counting_memory_manager.h"
#include "testing/feature_stream_writer.h"
#include "testing/feature_test_streams.h"

namespace vog {
namespace {

using testing::DictPatch;
using testing::Heap;
using testing::MakeReferenceSlot;
using testing::TestSpline;
using testing::WriteDictionary;
using testing::WriteSplines;

// Builds small coded streams with the writers of the testing library, decodes them and checks the
// resulting records or the status. The fixture holds the reference slots together with the set
// that refers to them, so a test fills the slots after construction and before decoding. The
// tables of malformed streams change one thing at a time in a valid base, which ties each refusal
// to a single rule. The memory tests decode through a counting manager and look at its figures
// after the decoded objects are gone.
struct PatchFixture {
  ReferenceSlots slots;
  PatchSet set;
  bool uses_extra = false;
  PatchFixture() { set.SetReferenceSlots(&slots); }

  Status Decode(const std::vector<uint8_t>& bytes, uint64_t xsize, uint64_t ysize,
                size_t num_extra, const VogMemoryManager* manager = Heap()) {
    BitReader reader(bytes.data(), bytes.size());
    // The status is taken before the reader is closed and the result of closing is dropped, so a
    // test sees the outcome of the decoding alone.
    Status status = DecodePatchSet(manager, &reader, xsize, ysize, num_extra, &set, &uses_extra);
    (void)reader.Close();
    return status;
  }
};

// The three values are the mode, the alpha channel and the clamp flag.
constexpr PatchBlending kReplace = {PATCH_BLEND_REPLACE, 0, false};
constexpr PatchBlending kAdd = {PATCH_BLEND_ADD, 0, false};
constexpr PatchBlending kNone = {PATCH_BLEND_NONE, 0, false};

TEST(DecodePatchSetTest, ReadsPositionsReferencesAndBlendings) {
  PatchFixture f;
  f.slots[0] = MakeReferenceSlot(32, 32, 2);
  f.slots[3] = MakeReferenceSlot(32, 32, 2);
  DictPatch a;
  a.slot = 3;
  a.x0 = 4;
  a.y0 = 5;
  a.xsize = 6;
  a.ysize = 2;
  // These are absolute positions. The reader has to arrive at the second one, (3, 21), from (10,
  // 20) by the offsets -7 and +1, so both signs are covered.
  a.positions = {{10, 20}, {3, 21}, {9, 0}};
  // One row per occurrence, with the colour blending first and then the two extra channels.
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
  // Slots 0 and 3 are in use: 1 + 8 = 9.
  EXPECT_EQ(f.set.ReferenceMask(), 0x9u);
  ASSERT_EQ(f.set.num_positions(), 4u);
  // Columns are x, y and the index of the reference patch; the first three occurrences share
  // reference 0.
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
  // Four occurrences with a stride of 3 give 12 entries. Entry 3 × i + c belongs to occurrence i
  // and channel c, so 1 is the first extra channel of occurrence 0 and 8 the second of occurrence
  // 2.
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
  // Row 0 is reached by occurrence 2, at y = 0, and by the one of the second reference patch. The
  // result comes in occurrence order and replaces the list of the call before.
  ASSERT_TRUE(f.set.PatchesOnRow(0, &on_row).ok());
  EXPECT_EQ(on_row, (std::vector<size_t>{2, 3}));
  ASSERT_TRUE(f.set.PatchesOnRow(29, &on_row).ok());
  EXPECT_TRUE(on_row.empty());
}

TEST(DecodePatchSetTest, ColourOnlyModesLeaveExtraChannelsAloneAndOneExtraChannelReadsNoAlpha) {
  PatchFixture f;
  f.slots[1] = MakeReferenceSlot(8, 8, 1);
  DictPatch p;
  p.slot = 1;
  p.positions = {{0, 0}};
  p.blendings = {{kAdd, kNone}};
  ASSERT_TRUE(f.Decode(WriteDictionary({p}, 1), 8, 8, 1).ok());
  // Adding to colour with no blending of the extra channel touches no extra channel, so the flag
  // stays clear.
  EXPECT_FALSE(f.uses_extra);
  // Mode 4 with one extra channel: no alpha field, so the next field is the
  // clamp flag.
  p.blendings = {{{PATCH_BLEND_BLEND_ABOVE, 0, true}, kNone}};
  // The same fixture is decoded into again, which also checks that the set and the flag start
  // afresh and keep nothing from the first dictionary.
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

TEST(DecodePatchSetTest, MalformedDictionariesFail) {
  struct Case {
    const char* name;
    DictPatch patch;
    bool ok;
  };
  // The base reference covers columns 2 to 5 and rows 1 to 3 of a 16 × 16 slot, and the patch
  // lands at (5, 5) in a 16 × 12 frame.
  DictPatch base;
  base.slot = 0;
  base.x0 = 2;
  base.y0 = 1;
  base.xsize = 4;
  base.ysize = 3;
  base.positions = {{5, 5}};
  base.blendings = {{kReplace, kNone, kNone}};
  // Works on a copy, so a change made for one case does not reach the next.
  auto with = [&base](auto change) {
    DictPatch p = base;
    change(&p);
    return p;
  };
  // The edge cases come in pairs around the last value that fits: x0 = 12 ends at 12 + 4 = 16, the
  // slot's width, while 13 ends at 17. At the bottom of the frame, y = 10 ends at 13, past its 12
  // rows.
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
         // With two extra channels the alpha index may be 0 or 1, so 2 is the first value out of
         // range.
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
    // Slot 1 is left empty on purpose for the "empty slot" case; slots 2 and 3 hold images of
    // kinds that patches must refuse.
    f.slots[0] = MakeReferenceSlot(16, 16, 2);
    f.slots[2] = MakeReferenceSlot(16, 16, 2, /*before_colour_transform=*/false);
    f.slots[3] = MakeReferenceSlot(16, 16, 2, true, /*colour=*/false);
    const Status status = f.Decode(WriteDictionary({t.patch}, 2), 16, 12, 2);
    EXPECT_EQ(status.ok(), t.ok);
    if (!t.ok) {
      // The code must be the plain error, not exhausted input, since more bytes would not mend
      // these streams.
      EXPECT_EQ(status.code(), STATUS_ERROR);
    }
  }
  // A reference frame with fewer extra channels than the image cannot feed
  // the extra-channel rows.
  PatchFixture f;
  f.slots[0] = MakeReferenceSlot(16, 16, 1);
  EXPECT_FALSE(f.Decode(WriteDictionary({base}, 2), 16, 12, 2).ok());
}

TEST(DecodePatchSetTest, HugeCountsFailInBoundedMemory) {
  // 64 × 64: at most 64·64/4 + 1024 = 2048 reference patches and 8192
  // occurrences.
  struct Case {
    const char* name;
    uint32_t count, repeats;
    bool ok;
  };
  // The first three cases break a limit by count alone. The last two stay within the limits, 8191
  // repeats making exactly 8192 occurrences, so they can fail only while entries are read.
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
    // Five zeros for the slot, the corner and the size: a one-pixel patch at the corner of slot 0,
    // which is valid, so the counts are what is tested.
    for (uint32_t v : {0u, 0u, 0u, 0u, 0u}) w.Value(0, v);
    w.Value(kPatchContextCount, t.repeats);
    const std::vector<uint8_t> bytes = w.Bytes();
    testing::CountingMemoryManager memory;
    {
      // The inner block destroys the set before the live allocations are counted; otherwise its
      // lists would still be among them.
      PatchFixture f;
      f.slots[0] = MakeReferenceSlot(4, 4, 0);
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
  // Each round lets allocations succeed a little longer before they fail. The loop ends with the
  // first round that decodes everything, and the bound of 200 stops it should that not happen.
  for (int64_t fail = 0;; ++fail) {
    testing::CountingMemoryManager memory;
    memory.FailFromAllocation(fail);
    PatchFixture f;
    f.slots[0] = MakeReferenceSlot(4, 4, 0);
    if (f.Decode(bytes, 16, 16, 0, memory.manager()).ok()) break;
    ASSERT_LT(fail, 200);
  }
}

Status DecodeSplines(const std::vector<uint8_t>& bytes, uint64_t pixels, SplineSet* set,
                     const VogMemoryManager* manager = Heap()) {
  BitReader reader(bytes.data(), bytes.size());
  Status status = DecodeSplineSet(manager, &reader, pixels, set);
  (void)reader.Close();
  return status;
}

TEST(DecodeSplineSetTest, ReadsStartingPointsDeltasAndCoefficients) {
  TestSpline a, b;
  a.start_x = 100;
  a.start_y = 7;
  a.double_deltas = {{3, -4}, {-1, 0}};
  a.colour[0][0] = -5;
  a.colour[2][31] = 123456;
  a.sigma[3] = INT32_MAX;
  b.start_x = 90;
  // A start to the left of the first spline's needs a negative step, -10 in x.
  b.start_y = 20;
  b.colour[1][1] = INT32_MIN + 1;
  SplineSet set;
  ASSERT_TRUE(DecodeSplines(WriteSplines({a, b}, -9), 64 * 64, &set).ok());
  ASSERT_EQ(set.splines().size(), 2u);
  EXPECT_EQ(set.quant_adjustment(), -9);
  EXPECT_EQ(set.starting_points()[0].x, 100.0f);
  EXPECT_EQ(set.starting_points()[1].x, 90.0f);
  EXPECT_EQ(set.starting_points()[1].y, 20.0f);
  // Deltas are found through `first_delta`, not by the spline's own index.
  const QuantizedSpline& qa = set.splines()[0];
  ASSERT_EQ(qa.num_deltas, 2u);
  EXPECT_EQ(set.deltas()[qa.first_delta].dx, 3);
  EXPECT_EQ(set.deltas()[qa.first_delta].dy, -4);
  EXPECT_EQ(set.deltas()[qa.first_delta + 1].dx, -1);
  EXPECT_EQ(qa.colour_dct[0][0], -5);
  EXPECT_EQ(qa.colour_dct[2][31], 123456);
  EXPECT_EQ(qa.sigma_dct[3], INT32_MAX);
  // A spline may have no control points besides its starting point.
  EXPECT_EQ(set.splines()[1].num_deltas, 0u);
  EXPECT_EQ(set.splines()[1].colour_dct[1][1], INT32_MIN + 1);
}

// The first magnitude refused for a double delta, with either sign.
constexpr int64_t kBig = int64_t{1} << 30;

TEST(DecodeSplineSetTest, MalformedSplinesFail) {
  struct Case {
    const char* name;
    TestSpline spline;
    uint64_t pixels;
    bool ok;
  };
  auto with = [](auto change) {
    TestSpline s;
    s.start_x = s.start_y = 5;
    s.double_deltas = {{1, 1}};
    change(&s);
    return s;
  };
  // 64 pixels give a limit of 32 points, far above what these cases use, so the range cases are
  // not refused for their counts.
  const Case cases[] = {
      {"valid", with([](TestSpline*) {}), 64, true},
      {"delta 2^30 - 1", with([](TestSpline* s) { s->double_deltas = {{kBig - 1, 0}}; }), 64,
       true},
      {"delta 2^30", with([](TestSpline* s) { s->double_deltas = {{kBig, 0}}; }), 64, false},
      {"delta -2^30", with([](TestSpline* s) { s->double_deltas = {{0, -kBig}}; }), 64, false},
      {"coefficient -2^31", with([](TestSpline* s) { s->sigma[7] = INT32_MIN; }), 64, false},
      {"start 2^23 - 1", with([](TestSpline* s) { s->start_x = (1 << 23) - 1; }), 64, true},
      {"start 2^23", with([](TestSpline* s) { s->start_y = 1 << 23; }), 64, false},
      // L = min(2^20, pixels / 2) = 2: one spline of one spline count plus
      // two control points is 3 > 2.
      {"too many control points",
       with([](TestSpline* s) { s->double_deltas = {{1, 1}, {1, 1}}; }), 4, false},
      {"spline count at the limit", with([](TestSpline*) {}), 2, false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    SplineSet set;
    const Status status = DecodeSplines(WriteSplines({t.spline}, 0), t.pixels, &set);
    EXPECT_EQ(status.ok(), t.ok);
    if (!t.ok) {
      EXPECT_EQ(status.code(), STATUS_ERROR);
    }
  }
  // A count past the limit, and a count the stream cannot hold, in bounded
  // memory.
  for (uint32_t count : {1u << 20, (1u << 20) - 2}) {
    // With 2^40 pixels the limit is its fixed cap of 2^20 and no longer follows the frame size.
    testing::CountingMemoryManager memory;
    {
      SplineSet set;
      EXPECT_FALSE(
          DecodeSplines(WriteSplines({with([](TestSpline*) {})}, 0, count), uint64_t{1} << 40,
                        &set, memory.manager())
              .ok());
    }
    EXPECT_LT(memory.peak_bytes(), 64u << 20);
    EXPECT_EQ(memory.num_live(), 0u);
  }
}

TEST(ReadNoiseCurveTest, TenBitFieldsOverTenTwentyFour) {
  testing::BitBuilder bits;
  const uint32_t fields[8] = {0, 1, 512, 1023, 7, 100, 1000, 3};
  for (uint32_t v : fields) bits.Bits(10, v);
  std::vector<uint8_t> bytes = bits.bytes();
  // The eight spare bytes lie behind the 80 bits of the curve; the count of consumed bits shows
  // that they are left alone.
  bytes.resize(bytes.size() + 8);
  BitReader reader(bytes.data(), bytes.size());
  NoiseCurve curve;
  ASSERT_TRUE(ReadNoiseCurve(&reader, &curve).ok());
  EXPECT_EQ(reader.TotalBitsConsumed(), 80u);
  EXPECT_EQ(curve.lut[3], 0.9990234375f);
  // Division by 1024 is exact in a float for these integers, so equality is the right test.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(curve.lut[i], fields[i] / 1024.0f);
  EXPECT_TRUE(reader.Close().ok());
}

}  // namespace
}  // namespace vog
