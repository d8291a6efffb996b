// SPDX-License-Identifier: BSD-3-Clause
// Image planes, three-plane images, coefficient images and their operations.
#include "core/image_plane.h"

#include <gtest/gtest.h>

#include "core/ac_coefficient_image.h"
#include "core/image_ops.h"
#include "core/row_stride.h"
#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

// Tests the creation of planes, the copying, padding and downsampling of their samples, and the
// coefficient images built on three planes. Many expected values come from a ramp that stores y ×
// 100 + x, so that a sample tells which row and column it came from. The counting memory manager
// makes chosen allocations fail and reports what is still allocated. It is declared before the
// planes in each test and so is destroyed after them.
ImagePlane MakeFloatPlane(const VogMemoryManager* mm, size_t xsize, size_t ysize) {
  auto plane = CreateFloatPlane(mm, xsize, ysize);
  EXPECT_TRUE(plane.ok());
  return std::move(plane).value();
}

// Only the current size is filled, so a plane has to be shrunk before this call if its spare
// columns and rows are to stay unset. Columns below 100 keep the values unique: 302 can only be
// row 3, column 2.
void FillRamp(ImagePlane* plane) {
  for (size_t y = 0; y < plane->ysize(); ++y) {
    for (size_t x = 0; x < plane->xsize(); ++x) plane->Row<float>(y)[x] = y * 100 + x;
  }
}

TEST(ImagePlaneTest, CreationRules) {
  testing::CountingMemoryManager counting;
  // Zero width or height allocates nothing and succeeds.
  auto empty = CreateFloatPlane(counting.manager(), 0, 10);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty.value().HasStorage());
  EXPECT_EQ(counting.num_allocations(), 0u);
  // Widths of 2^32 and more are refused.
  EXPECT_FALSE(CreateFloatPlane(counting.manager(), uint64_t{1} << 32, 1).ok());
  // Pre-padding is limited to what the buffer window allows (2048 bytes).
  EXPECT_TRUE(CreateFloatPlane(counting.manager(), 4, 4, 512).ok());
  // One sample more than the line above: 513 × 4 = 2052 bytes, past the limit of 2048.
  EXPECT_FALSE(CreateFloatPlane(counting.manager(), 4, 4, 513).ok());
  // Rows are RowStride apart and aligned.
  auto plane = CreateBytePlane(counting.manager(), 2033, 3);
  ASSERT_TRUE(plane.ok());
  EXPECT_EQ(plane.value().bytes_per_row(), RowStride(2033, 1));
  // Row 1 rather than row 0, so the stride has to keep the alignment as well as the start of the
  // storage.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(plane.value().ByteRow(1)) % 128, 0u);
}

TEST(ImagePlaneTest, FailedThreePlaneCreationFreesWhatItMade) {
  testing::CountingMemoryManager counting;
  // The planes are made one after another, so a later failure point leaves more finished planes to
  // be freed.
  for (int fail_at = 0; fail_at < 3; ++fail_at) {
    counting.FailFromAllocation(fail_at);
    EXPECT_FALSE(CreateThreePlaneImage(counting.manager(), 8, 8).ok());
    EXPECT_EQ(counting.num_live(), 0u);
  }
  counting.FailFromAllocation(-1);
  EXPECT_TRUE(CreateThreePlaneImage(counting.manager(), 8, 8).ok());
  // The image above was a temporary, destroyed at the end of its statement, so its planes must be
  // gone by now.
  EXPECT_EQ(counting.num_live(), 0u);
  EXPECT_EQ(counting.num_foreign_frees(), 0u);
}

TEST(ImagePlaneTest, CopyPlaneCopiesWholeRowsOfAnySampleSize) {
  testing::CountingMemoryManager counting;
  for (size_t element : {1, 2, 4}) {
    SCOPED_TRACE(element);
    auto a = CreatePlane(counting.manager(), 37, 3, element, 0);
    auto b = CreatePlane(counting.manager(), 37, 3, element, 0);
    ASSERT_TRUE(a.ok() && b.ok());
    for (size_t y = 0; y < 3; ++y) {
      // The largest value is 2 × 37 + 147 = 221, so nothing wraps in a byte, and each row starts
      // with a different value.
      for (size_t i = 0; i < 37 * element; ++i) a.value().ByteRow(y)[i] = uint8_t(y * 37 + i);
      // The whole stride is marked, padding included, so that a write past the samples can be
      // noticed below.
      memset(b.value().ByteRow(y), 0x88, b.value().bytes_per_row());
    }
    ASSERT_TRUE(CopyPlane(a.value(), &b.value()).ok());
    for (size_t y = 0; y < 3; ++y) {
      EXPECT_EQ(memcmp(a.value().ByteRow(y), b.value().ByteRow(y), 37 * element), 0);
      // Nothing past the row's samples is written.
      EXPECT_EQ(b.value().ByteRow(y)[37 * element], 0x88);
    }
  }
  auto floats = CreateFloatPlane(counting.manager(), 4, 4);
  auto bytes = CreateBytePlane(counting.manager(), 4, 4);
  // Both planes are 4×4; only the sample sizes of 4 and 1 bytes differ.
  EXPECT_FALSE(CopyPlane(floats.value(), &bytes.value()).ok());
}

TEST(ImagePlaneTest, CopyPlaneRectChecksBounds) {
  testing::CountingMemoryManager counting;
  ImagePlane source = MakeFloatPlane(counting.manager(), 8, 8);
  ImagePlane dest = MakeFloatPlane(counting.manager(), 8, 8);
  FillRamp(&source);
  // The samples around the copied rectangle are later expected to be 0, so the destination needs
  // known contents.
  ZeroFillPlane(&dest);
  EXPECT_FALSE(CopyPlaneRect(source, {6, 0, 4, 4}, &dest, {0, 0, 4, 4}).ok());  // 6 + 4 > 8
  EXPECT_FALSE(CopyPlaneRect(source, {0, 0, 4, 4}, &dest, {0, 0, 4, 3}).ok());  // sizes differ
  // The sum of offset and width would wrap to 1 here and seem to fit in 8 columns, so the bounds
  // check must not rely on that sum.
  EXPECT_FALSE(CopyPlaneRect(source, {UINT64_MAX, 0, 2, 2}, &dest, {0, 0, 2, 2}).ok());
  ASSERT_TRUE(CopyPlaneRect(source, {2, 3, 4, 2}, &dest, {1, 5, 4, 2}).ok());
  // The rectangle's first sample: source row 3, column 2 lands in row 5, column 1.
  EXPECT_EQ(dest.Row<float>(5)[1], 302.0f);
  // The last sample of the 4×2 rectangle, from source row 4, column 5.
  EXPECT_EQ(dest.Row<float>(6)[4], 405.0f);
  // The neighbours to the left of and above the rectangle must be untouched.
  EXPECT_EQ(dest.Row<float>(5)[0], 0.0f);
  EXPECT_EQ(dest.Row<float>(4)[1], 0.0f);
}

TEST(ImagePlaneTest, PadToBlockMultipleReplicatesEdges) {
  testing::CountingMemoryManager counting;
  auto made = CreateThreePlaneImage(counting.manager(), 16, 16);
  ASSERT_TRUE(made.ok());
  ThreePlaneImage image = std::move(made).value();
  for (ImagePlane& plane : image.planes) {
    // Shrinking leaves 3 spare columns and 7 spare rows inside the allocation, which is the room
    // the padding needs to reach 16×16.
    ASSERT_TRUE(plane.ShrinkTo(13, 9).ok());
    FillRamp(&plane);
  }
  ASSERT_TRUE(PadImageToBlockMultiple(&image, 8).ok());
  EXPECT_EQ(image.xsize(), 16u);
  EXPECT_EQ(image.ysize(), 16u);
  const ImagePlane& p = image.Plane(2);
  EXPECT_EQ(p.Row<float>(0)[15], 12.0f);    // last column of row 0 repeated
  EXPECT_EQ(p.Row<float>(15)[3], 803.0f);   // last row (8) repeated
  // The corner lies outside the old size in both directions and has to repeat row 8, column 12.
  EXPECT_EQ(p.Row<float>(15)[15], 812.0f);  // the corner
  EXPECT_FALSE(PadImageToBlockMultiple(&image, 0).ok());

  // Allocated at exactly 13×9, so growing to 16×16 would go past the storage and has to fail.
  auto tight = CreateThreePlaneImage(counting.manager(), 13, 9);
  ASSERT_TRUE(tight.ok());
  EXPECT_FALSE(PadImageToBlockMultiple(&tight.value(), 8).ok());
}

TEST(ImagePlaneTest, DownsampleAveragesPartialEdgeBlocks) {
  testing::CountingMemoryManager counting;
  ImagePlane source = MakeFloatPlane(counting.manager(), 4, 4);
  FillRamp(&source);
  auto down = DownsamplePlane(source, 3);
  ASSERT_TRUE(down.ok());
  const ImagePlane& d = down.value();
  // Four samples in blocks of three make two blocks, the second holding a single column or row.
  ASSERT_EQ(d.xsize(), 2u);
  ASSERT_EQ(d.ysize(), 2u);
  // The 2 columns in use plus 8 spare ones.
  EXPECT_EQ(d.allocated_xsize(), 10u);
  // On the ramp a block's average is the value at its centre. Rows 0 to 2 and columns 0 to 2 give
  // 100 + 1.
  EXPECT_FLOAT_EQ(d.Row<float>(0)[0], 101.0f);  // 3 × 3 block around (1, 1)
  EXPECT_FLOAT_EQ(d.Row<float>(0)[1], 103.0f);  // 1 column × 3 rows
  EXPECT_FLOAT_EQ(d.Row<float>(1)[0], 301.0f);  // 3 columns × 1 row
  EXPECT_FLOAT_EQ(d.Row<float>(1)[1], 303.0f);  // the single corner sample
  for (size_t factor : {0, 1}) {
    EXPECT_FALSE(DownsamplePlane(source, factor).ok());
    // Large enough even for a factor of 1, so the factor itself has to be the reason for the
    // refusal.
    ImagePlane dest = MakeFloatPlane(counting.manager(), 4, 4);
    EXPECT_FALSE(DownsamplePlaneInto(source, factor, &dest).ok());
  }
  auto image = CreateThreePlaneImage(counting.manager(), 5, 5);
  ASSERT_TRUE(image.ok());
  EXPECT_FALSE(DownsampleThreePlaneImage(image.value(), 0).ok());
  auto halved = DownsampleThreePlaneImage(image.value(), 2);
  ASSERT_TRUE(halved.ok());
  // Five columns halved round up to 3, the last block being one column wide.
  EXPECT_EQ(halved.value().xsize(), 3u);
}

TEST(AcCoefficientImageTest, ThirtyTwoBitRowsAndZeroing) {
  testing::CountingMemoryManager counting;
  auto made = CreateAcCoefficientImage(counting.manager(), 64, 8);
  ASSERT_TRUE(made.ok());
  AcCoefficientImage& image = *made.value();
  EXPECT_EQ(image.SampleType(), AcCoefficientImage::kInt32Samples);
  EXPECT_FALSE(image.IsEmpty());
  EXPECT_EQ(image.PixelsPerRow(), RowStride(64, 4) / 4);
  int32_t* row = static_cast<int32_t*>(image.MutableRow(1, 2, 3));
  row[0] = -7;
  // The row was taken from column 3, so its element 0 is element 3 when counted from column 0.
  EXPECT_EQ(static_cast<const int32_t*>(image.ConstRow(1, 2, 0))[3], -7);
  image.ZeroFillPlane(0);
  // Clearing plane 0 must not reach the value in plane 1.
  EXPECT_EQ(static_cast<const int32_t*>(image.ConstRow(1, 2, 3))[0], -7);
  image.ZeroFill();
  EXPECT_EQ(static_cast<const int32_t*>(image.ConstRow(1, 2, 3))[0], 0);
  counting.FailFromAllocation(1);
  EXPECT_FALSE(CreateAcCoefficientImage(counting.manager(), 64, 8).ok());
}

TEST(AcCoefficientImageTest, SixteenBitRowsAndZeroing) {
  testing::CountingMemoryManager counting;
  auto made = CreateAcCoefficientImage16(counting.manager(), 64, 8);
  ASSERT_TRUE(made.ok());
  AcCoefficientImage& image = *made.value();
  EXPECT_EQ(image.SampleType(), AcCoefficientImage::kInt16Samples);
  EXPECT_FALSE(image.IsEmpty());
  EXPECT_EQ(image.PixelsPerRow(), RowStride(64, 2) / 2);
  // Samples two bytes apart, rows PixelsPerRow samples apart.
  const char* start = static_cast<const char*>(image.ConstRow(2, 0, 0));
  EXPECT_EQ(static_cast<const char*>(image.ConstRow(2, 3, 5)) - start,
            static_cast<ptrdiff_t>(3 * RowStride(64, 2) + 10));
  static_cast<int16_t*>(image.MutableRow(1, 2, 3))[0] = -7;
  // The last sample of a 64×8 plane, so the check after clearing shows that the zeroing reaches
  // the plane's end.
  static_cast<int16_t*>(image.MutableRow(0, 7, 63))[0] = 32767;
  EXPECT_EQ(static_cast<const int16_t*>(image.ConstRow(1, 2, 0))[3], -7);
  image.ZeroFillPlane(0);
  EXPECT_EQ(static_cast<const int16_t*>(image.ConstRow(0, 7, 63))[0], 0);
  EXPECT_EQ(static_cast<const int16_t*>(image.ConstRow(1, 2, 3))[0], -7);
  image.ZeroFill();
  EXPECT_EQ(static_cast<const int16_t*>(image.ConstRow(1, 2, 3))[0], 0);
  // An image without samples is created successfully and reports itself as empty.
  EXPECT_TRUE(CreateAcCoefficientImage16(counting.manager(), 0, 0).value()->IsEmpty());
  counting.FailFromAllocation(1);
  EXPECT_FALSE(CreateAcCoefficientImage16(counting.manager(), 64, 8).ok());
}

TEST(AcCoefficientImageTest, TheObjectComesFromTheManagerToo) {
  // Three planes and the object holding them: a failure at any of the four
  // leaves nothing allocated, and destroying the image frees all four.
  for (int64_t fail_at = 0; fail_at < 4; ++fail_at) {
    // A new manager in each round starts its count at zero, so fail_at refers to this image's own
    // allocations.
    testing::CountingMemoryManager counting;
    counting.FailFromAllocation(fail_at);
    EXPECT_FALSE(CreateAcCoefficientImage(counting.manager(), 16, 16).ok());
    EXPECT_EQ(counting.num_live(), 0u);
  }
  testing::CountingMemoryManager counting;
  {
    // The inner block ends the image's life before the live allocations are counted.
    auto made = CreateAcCoefficientImage(counting.manager(), 16, 16);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(counting.num_allocations(), 4u);
  }
  EXPECT_EQ(counting.num_live(), 0u);
  EXPECT_EQ(counting.num_foreign_frees(), 0u);
}

}  // namespace
}  // namespace vog
