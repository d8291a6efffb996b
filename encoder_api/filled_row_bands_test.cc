// SPDX-License-Identifier: BSD-3-Clause
#include "encoder_api/filled_row_bands.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "core/image_ops.h"
#include "core/image_plane.h"
#include "core/rect.h"
#include "encoder_api/frame_input_planes.h"
#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

constexpr size_t kXsize = 37, kYsize = 61;

// Random colours under an alpha plane with a tall invisible region (whose
// fill runs from row to row down the picture), invisible columns at the
// left edge and invisible pixels scattered over the rest.
struct Picture {
  ThreePlaneImage colour;
  ImagePlane alpha;
};

Picture MakePicture(const VogMemoryManager* m) {
  Picture p;
  p.colour = std::move(CreateThreePlaneImage(m, kXsize, kYsize).value());
  p.alpha = std::move(CreateFloatPlane(m, kXsize, kYsize).value());
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-1.0f, 2.0f);
  for (size_t y = 0; y < kYsize; ++y) {
    for (size_t x = 0; x < kXsize; ++x) {
      for (size_t c = 0; c < 3; ++c) p.colour.Row<float>(c, y)[x] = value(rng);
      const bool hole = x >= 10 && x < 30 && y >= 3 && y < 50;
      const bool edge = x < 3;
      const bool dot = rng() % 5 == 0;
      p.alpha.Row<float>(y)[x] = hole || edge || dot ? 0.0f : 0.5f;
    }
  }
  return p;
}

// Rows of `picture` as read, counting the rows asked for per call.
UnfilledRowReader ReaderOf(const Picture& picture, std::vector<uint64_t>* read_sizes) {
  return [&picture, read_sizes](const VogMemoryManager* m, uint64_t y0, uint64_t ysize,
                                ThreePlaneImage* rows, ImagePlane* alpha) -> Status {
    read_sizes->push_back(ysize);
    const Rect band{0, y0, kXsize, ysize};
    const Rect to{0, 0, kXsize, ysize};
    VOG_ASSIGN_OR_RETURN(*rows, CreateThreePlaneImage(m, kXsize, ysize));
    VOG_RETURN_IF_ERROR(CopyThreePlaneImageRect(picture.colour, band, rows, to));
    VOG_ASSIGN_OR_RETURN(*alpha, CreateFloatPlane(m, kXsize, ysize));
    return CopyPlaneRect(picture.alpha, band, alpha, to);
  };
}

void ExpectSamePixels(const ThreePlaneImage& whole, const Rect& rect,
                      const ThreePlaneImage& pixels) {
  ASSERT_EQ(pixels.xsize(), rect.xsize);
  ASSERT_EQ(pixels.ysize(), rect.ysize);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t y = 0; y < rect.ysize; ++y) {
      ASSERT_EQ(memcmp(whole.Row<float>(c, rect.y0 + y) + rect.x0, pixels.Row<float>(c, y),
                       rect.xsize * sizeof(float)),
                0)
          << "plane " << c << " row " << rect.y0 + y;
    }
  }
}

// Bands asked for as the trials and the sharpness search ask for them (top
// down, passes over columns each from the top again, the first rows of a
// pass skipped) give the whole picture's fill bit for bit, and a band that
// goes on from the last reads no more than its rows and the two around it.
TEST(FilledRowBandsTest, BandsInOrderGiveTheWholePicturesFill) {
  testing::CountingMemoryManager counting;
  const VogMemoryManager* m = counting.manager();
  const Picture picture = MakePicture(m);
  for (const bool zero_only : {false, true}) {
    SCOPED_TRACE(zero_only);
    ThreePlaneImage whole = std::move(CreateThreePlaneImage(m, kXsize, kYsize).value());
    ASSERT_TRUE(CopyThreePlaneImage(picture.colour, &whole).ok());
    FillInvisiblePixels(&whole, picture.alpha, zero_only);
    std::vector<uint64_t> read_sizes;
    const UnfilledRowReader read = ReaderOf(picture, &read_sizes);
    FilledRowBands bands(m, kXsize, kYsize, zero_only, read);
    const std::vector<Rect> asks = {
        {0, 0, kXsize, 8},   {0, 8, kXsize, 1},   {0, 9, kXsize, 20},  {0, 29, kXsize, 32},
        {5, 0, 20, 16},      {5, 16, 20, 16},     {5, 32, 20, 29},     {20, 40, 17, 5},
        {0, 45, kXsize, 16}, {30, 1, 7, kYsize - 1}, {0, 60, 1, 1}};
    uint64_t end = 0;
    for (const Rect& ask : asks) {
      SCOPED_TRACE(::testing::Message() << ask.x0 << "," << ask.y0 << " " << ask.xsize << "x"
                                      << ask.ysize);
      read_sizes.clear();
      ValueOrStatus<ThreePlaneImage> pixels = bands.Rows(m, ask);
      ASSERT_TRUE(pixels.ok());
      ExpectSamePixels(whole, ask, pixels.value());
      // An ask that goes on from the last reads its own rows and the two
      // around them.
      if (ask.y0 == end) {
        for (uint64_t rows : read_sizes) EXPECT_LE(rows, ask.ysize + 2);
      }
      end = ask.y0 + ask.ysize;
    }
  }
}

TEST(FilledRowBandsTest, FailsOutsideThePictureAndOnShortReads) {
  testing::CountingMemoryManager counting;
  const VogMemoryManager* m = counting.manager();
  const Picture picture = MakePicture(m);
  std::vector<uint64_t> read_sizes;
  const UnfilledRowReader read = ReaderOf(picture, &read_sizes);
  FilledRowBands bands(m, kXsize, kYsize, false, read);
  EXPECT_FALSE(bands.Rows(m, Rect{0, kYsize - 4, kXsize, 5}).ok());
  EXPECT_FALSE(bands.Rows(m, Rect{1, 0, kXsize, 4}).ok());
  EXPECT_FALSE(bands.Rows(m, Rect{0, 0, 0, 4}).ok());
  // A reader that gives fewer columns than the picture has.
  const UnfilledRowReader narrow = [&](const VogMemoryManager* mm, uint64_t y0, uint64_t ysize,
                                       ThreePlaneImage* rows, ImagePlane* alpha) -> Status {
    VOG_RETURN_IF_ERROR(read(mm, y0, ysize, rows, alpha));
    for (ImagePlane& plane : rows->planes) {
      VOG_RETURN_IF_ERROR(plane.ShrinkTo(kXsize - 1, static_cast<uint32_t>(ysize)));
    }
    return STATUS_OK;
  };
  FilledRowBands short_bands(m, kXsize, kYsize, false, narrow);
  EXPECT_FALSE(short_bands.Rows(m, Rect{0, 0, 4, 4}).ok());
}

}  // namespace
}  // namespace vog
