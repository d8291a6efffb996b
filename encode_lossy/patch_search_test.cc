// SPDX-License-Identifier: BSD-3-Clause
// The patch search on small screenshots made here: screenshot-like cells
// derived by hand, the candidates and their positions, the dictionary and
// its reference image, what is never a candidate, and hostile samples.
#include "encode_lossy/patch_finder.h"

#include <math.h>

#include <vector>

#include <gtest/gtest.h>
#include "encode_lossy/patch_search.h"
#include "testing/screenshot_pictures.h"

namespace vog {
namespace {

using testing::DrawGlyph;
using testing::FlatPicture;
using testing::Glyph;
using testing::kInk;
using testing::kPaper;

// Its top-left pixel is paper, so its quantised content sorts before B's.
const Glyph kGlyphA = {".####.", "#....#", "#....#", "######",
                       "#....#", "#....#", "#....#", "#....#"};
const Glyph kGlyphB = {"#####.", "#....#", "#....#", "#####.",
                       "#....#", "#....#", "#....#", "#####."};
const Glyph kGlyphC = {".#####", "#.....", "#.....", "#.....",
                       "#.....", "#.....", "#.....", ".#####"};

// A three times on the row at y = 8, B twice and C once on the row at 24.
ThreePlaneImage ThreeGlyphs() {
  ThreePlaneImage image = FlatPicture(80, 48, kPaper);
  for (size_t x : {8, 24, 40}) DrawGlyph(kGlyphA, x, 8, kInk, &image);
  DrawGlyph(kGlyphB, 8, 24, kInk, &image);
  DrawGlyph(kGlyphC, 24, 24, kInk, &image);
  DrawGlyph(kGlyphB, 56, 24, kInk, &image);
  return image;
}

PatchSearchOptions Options() {
  PatchSearchOptions options;
  options.speed_tier = 3;
  options.distance = 1.0f;  // dots only from distance 3
  return options;
}

TEST(ScreenshotCellsTest, FlatCellsAndTheirSurroundings) {
  // Left 16 columns one colour, right 16 another. A cell's window runs from
  // 4 before to 7 after its corner: the cells at x = 12 and 16 see 4 of 12
  // columns of the other colour and are not marked; those at 0, 4, 8, 20,
  // 24 and 28 see none. Every row of cells alike.
  ThreePlaneImage image = FlatPicture(32, 8, kPaper);
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 16; x < 32; ++x) image.Row<float>(1, y)[x] = 0.5f;
  }
  ScreenshotCells cells = FindScreenshotCells(image, ParallelRunnerHandle()).value();
  ASSERT_EQ(cells.marks.xsize(), 8u);
  ASSERT_EQ(cells.marks.ysize(), 2u);
  EXPECT_TRUE(cells.any);
  const uint8_t expected[8] = {1, 1, 1, 0, 0, 1, 1, 1};
  for (size_t cy = 0; cy < 2; ++cy) {
    for (size_t cx = 0; cx < 8; ++cx) {
      EXPECT_EQ(cells.marks.Row<uint8_t>(cy)[cx], expected[cx]) << cx << "," << cy;
    }
  }

  // 10 × 9: the partial cells of the last column and row are not tested. One
  // pixel off by 2e-4 (more than the 1e-4 of "the same") unmarks its cell
  // only: it is 1 of the 100 or fewer pixels of the other windows.
  ThreePlaneImage small = FlatPicture(10, 9, kPaper);
  small.Row<float>(2, 5)[6] += 2e-4f;
  cells = FindScreenshotCells(small, ParallelRunnerHandle()).value();
  ASSERT_EQ(cells.marks.xsize(), 3u);
  ASSERT_EQ(cells.marks.ysize(), 3u);
  const uint8_t expected_small[3][3] = {{1, 1, 0}, {1, 0, 0}, {0, 0, 0}};
  for (size_t cy = 0; cy < 3; ++cy) {
    for (size_t cx = 0; cx < 3; ++cx) {
      EXPECT_EQ(cells.marks.Row<uint8_t>(cy)[cx], expected_small[cy][cx]) << cx << "," << cy;
    }
  }
  // Within 1e-4 is the same.
  small.Row<float>(2, 5)[6] = kPaper[2] + 5e-5f;
  cells = FindScreenshotCells(small, ParallelRunnerHandle()).value();
  EXPECT_EQ(cells.marks.Row<uint8_t>(1)[1], 1);

  // A photo has no flat cell.
  cells = FindScreenshotCells(testing::PhotoPicture(64, 64, 3), ParallelRunnerHandle()).value();
  EXPECT_FALSE(cells.any);
}

TEST(PatchSearchTest, RepeatedGlyphsBecomeOneReferenceEach) {
  const ThreePlaneImage image = ThreeGlyphs();
  const PatchDictionary dictionary =
      SearchPatchDictionary(image, true, 1, Options(), ParallelRunnerHandle()).value();
  // C occurs once and is dropped. A sorts before B (its first byte is
  // paper); both have 48 pixels and keep that order when packed by area.
  // Packing: total 96, sqrt 9.8, sides start at 9 and grow to 10, 11, 12;
  // B fits beside A only at 12 wide (x0 = 6), 8 rows used.
  ASSERT_EQ(dictionary.reference_positions.size(), 2u);
  const PatchReferencePosition& a = dictionary.reference_positions[0];
  const PatchReferencePosition& b = dictionary.reference_positions[1];
  EXPECT_EQ(a.slot, 3u);
  EXPECT_EQ(b.slot, 3u);
  EXPECT_EQ(std::vector<uint64_t>({a.x0, a.y0, a.xsize, a.ysize}),
            std::vector<uint64_t>({0, 0, 6, 8}));
  EXPECT_EQ(std::vector<uint64_t>({b.x0, b.y0, b.xsize, b.ysize}),
            std::vector<uint64_t>({6, 0, 6, 8}));
  EXPECT_EQ(dictionary.reference.xsize(), 12u);
  EXPECT_EQ(dictionary.reference.ysize(), 8u);

  // Positions in the order the glyphs were found (raster order of their
  // first pixels).
  const std::vector<std::vector<uint64_t>> expected = {
      {8, 8, 0}, {24, 8, 0}, {40, 8, 0}, {8, 24, 1}, {56, 24, 1}};
  ASSERT_EQ(dictionary.positions.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const PatchPosition& p = dictionary.positions[i];
    EXPECT_EQ(std::vector<uint64_t>({p.x, p.y, p.reference}), expected[i]) << i;
  }
  // One extra channel: add for the colour, none for the extra channel.
  ASSERT_EQ(dictionary.blendings_per_position, 2u);
  ASSERT_EQ(dictionary.blendings.size(), 10u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(dictionary.blendings[2 * i].mode, PATCH_BLEND_ADD);
    EXPECT_EQ(dictionary.blendings[2 * i + 1].mode, PATCH_BLEND_NONE);
  }
  // The reference holds ink − paper at the glyphs' ink and 0 elsewhere.
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 12; ++x) {
      const Glyph& glyph = x < 6 ? kGlyphA : kGlyphB;
      const bool ink = glyph[y][x % 6] == '#';
      for (size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(dictionary.reference.Row<float>(c, y)[x], ink ? kInk[c] - kPaper[c] : 0.0f);
      }
    }
  }
}

TEST(PatchSearchTest, WhatIsNeverACandidate) {
  const Glyph ring = {"####", "#..#", "#..#", "####"};
  struct Case {
    const char* what;
    std::vector<std::pair<const Glyph*, std::pair<size_t, size_t>>> glyphs;
    int32_t patches;
    size_t expected_references;
  };
  Glyph bar32(2, std::string(32, '#'));
  Glyph bar33(2, std::string(33, '#'));
  const Case cases[] = {
      {"a glyph that occurs once", {{&kGlyphA, {8, 8}}}, -1, 0},
      {"16-pixel glyphs: under 20 pixels", {{&ring, {8, 8}}, {&ring, {24, 8}}}, -1, 0},
      {"a 33-wide shape", {{&bar33, {4, 8}}, {&bar33, {4, 30}}}, -1, 0},
      {"a 32-wide shape", {{&bar32, {4, 8}}, {&bar32, {4, 30}}}, -1, 1},
      {"no glyph", {}, -1, 0},
      {"patches off", {{&kGlyphA, {8, 8}}, {&kGlyphA, {24, 8}}}, 0, 0},
      {"patches on", {{&kGlyphA, {8, 8}}, {&kGlyphA, {24, 8}}}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThreePlaneImage image = FlatPicture(48, 48, kPaper);
    for (const auto& g : c.glyphs) DrawGlyph(*g.first, g.second.first, g.second.second, kInk, &image);
    PatchSearchOptions options = Options();
    options.patches = c.patches;
    const PatchDictionary dictionary =
        SearchPatchDictionary(image, true, 0, options, ParallelRunnerHandle()).value();
    EXPECT_EQ(dictionary.reference_positions.size(), c.expected_references);
    EXPECT_EQ(dictionary.empty(), c.expected_references == 0);
  }
  // A photo: no flat cell ends the search at once; with the search forced on
  // it finds no background to stand shapes on.
  const ThreePlaneImage photo = testing::PhotoPicture(96, 80, 4);
  for (int32_t patches : {-1, 1}) {
    PatchSearchOptions options = Options();
    options.patches = patches;
    EXPECT_TRUE(
        SearchPatchDictionary(photo, true, 0, options, ParallelRunnerHandle()).value().empty());
  }
}

TEST(PatchPackingTest, OneTenByTenCandidate) {
  // max(10, sqrt(100)) · 1.05 + 1 = 11.5: 11 × 11, of which 10 rows used.
  std::vector<PatchCandidate> candidates(1);
  candidates[0].Reset(10, 10);
  candidates[0].positions = {{0, 0}, {20, 0}};
  const PatchPacking packing = PackPatchCandidates(testing::Heap(), candidates).value();
  EXPECT_EQ(packing.width, 11u);
  EXPECT_EQ(packing.height, 10u);
  const PatchDictionary dictionary =
      BuildPatchDictionary(testing::Heap(), std::move(candidates), 0).value();
  EXPECT_EQ(dictionary.reference.xsize(), 11u);
  EXPECT_EQ(dictionary.reference.ysize(), 10u);
  EXPECT_EQ(dictionary.positions.size(), 2u);
  EXPECT_FALSE(PackPatchCandidates(testing::Heap(), {}).ok());
}

TEST(PatchPackingTest, FirstFitResumesPastTheLastRowsObstacle) {
  // In this order (packing keeps it): 6×6, 2×9, 4×4, 3×3; total 79, sqrt
  // 8.89: the sides start at 8 and 9 and grow to 9 × 10, 10 × 11, 11 × 12.
  // At 9 wide: 6×6 at (0, 0); 2×9 at x0 = 6 after x0 = 0 (its last row free
  // to 2: resume at 3) and 3 (free to 5: resume at 6); 4×4 finds no room
  // beside them and goes to (0, 6); 3×3 then fits nowhere (beside the 4×4
  // the scan stops at the 2×9's column 6 and resumes at 7, too far right).
  // At 10 wide the 3×3 still stops at column 7 of the 2×9. At 11 wide it
  // fits at (8, 0). Rows used: the 4×4's 6 + 4.
  std::vector<PatchCandidate> candidates(4);
  candidates[0].Reset(6, 6);
  candidates[1].Reset(2, 9);
  candidates[2].Reset(4, 4);
  candidates[3].Reset(3, 3);
  const PatchPacking packing = PackPatchCandidates(testing::Heap(), candidates).value();
  std::vector<std::vector<uint32_t>> spots;
  for (const PatchCandidatePosition& spot : packing.spots) spots.push_back({spot.x, spot.y});
  EXPECT_EQ(packing.width, 11u);
  EXPECT_EQ(spots, (std::vector<std::vector<uint32_t>>{{0, 0}, {6, 0}, {0, 6}, {8, 0}}));
  EXPECT_EQ(packing.height, 10u);
}

TEST(PatchSearchTest, NanAndInfiniteSamplesAreNeverPatches) {
  ThreePlaneImage image = ThreeGlyphs();
  // Inside the second A, in a paper pixel, and inside C.
  image.Row<float>(1, 11)[24] = NAN;
  image.Row<float>(0, 40)[70] = NAN;
  image.Row<float>(2, 26)[24] = INFINITY;
  const PatchDictionary dictionary =
      SearchPatchDictionary(image, true, 0, Options(), ParallelRunnerHandle()).value();
  // A keeps its two clean copies, B its two.
  ASSERT_EQ(dictionary.reference_positions.size(), 2u);
  std::vector<std::vector<uint64_t>> positions;
  for (const PatchPosition& p : dictionary.positions) positions.push_back({p.x, p.y, p.reference});
  EXPECT_EQ(positions, (std::vector<std::vector<uint64_t>>{
                           {8, 8, 0}, {40, 8, 0}, {8, 24, 1}, {56, 24, 1}}));
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < dictionary.reference.ysize(); ++y) {
      for (size_t x = 0; x < dictionary.reference.xsize(); ++x) {
        EXPECT_TRUE(std::isfinite(dictionary.reference.Row<float>(c, y)[x]));
      }
    }
  }
  // All NaN, and all infinite: nothing, and no failure.
  for (float bad : {NAN, INFINITY}) {
    const float colour[3] = {bad, bad, bad};
    const ThreePlaneImage hostile = FlatPicture(40, 40, colour);
    PatchSearchOptions options = Options();
    options.patches = 1;
    options.dots = 1;
    EXPECT_TRUE(
        SearchPatchDictionary(hostile, true, 0, options, ParallelRunnerHandle()).value().empty());
  }
}

TEST(PatchSearchTest, ModularColourSpacesUseTheirOwnSteps) {
  // In 0..1 RGB the ink differs from the paper by 0.6 / (22 / 255) = 6.9
  // steps in the second channel: the same glyphs are found.
  const ThreePlaneImage image = ThreeGlyphs();
  const PatchDictionary dictionary =
      SearchPatchDictionary(image, false, 0, Options(), ParallelRunnerHandle()).value();
  EXPECT_EQ(dictionary.reference_positions.size(), 2u);
  EXPECT_EQ(dictionary.positions.size(), 5u);
}

}  // namespace
}  // namespace vog
