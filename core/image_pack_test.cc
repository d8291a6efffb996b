// SPDX-License-Identifier: BSD-3-Clause
// Image packs: the grey check, the size rules with and without JPEG data, and
// the alpha and black channel lookups.
#include "core/image_pack.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/icc_profile.h"
#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

// Checks how an image pack accepts colour and extra-channel planes, which source decides its size,
// and how it finds channels by type. The two helpers create planes and hand them over by move,
// since planes cannot be copied. In each test the memory manager and the metadata are declared
// before the pack, so they outlive it: the pack only borrows the metadata, and its planes came
// from that manager.
ImagePlane Plane(const VogMemoryManager* manager, uint32_t xs, uint32_t ys) {
  ValueOrStatus<ImagePlane> plane = CreateFloatPlane(manager, xs, ys, 0);
  EXPECT_TRUE(plane.ok());
  return std::move(plane).value();
}

ThreePlaneImage Colour(const VogMemoryManager* manager, uint32_t xs, uint32_t ys) {
  ValueOrStatus<ThreePlaneImage> image = CreateThreePlaneImage(manager, xs, ys);
  EXPECT_TRUE(image.ok());
  return std::move(image).value();
}

TEST(ImagePackTest, ConstructedEmptyWithItsDefaults) {
  testing::CountingMemoryManager counting;
  ImageMetadata metadata;
  ImagePack pack(counting.manager(), &metadata);
  EXPECT_EQ(pack.colour_transform, ColourTransform::kNone);
  EXPECT_EQ(pack.blend_mode, BlendMode::kBlend);
  EXPECT_FALSE(pack.HasColour());
  EXPECT_EQ(pack.xsize(), 0u);
  EXPECT_TRUE(pack.colour_encoding().IsSrgb());
  EXPECT_TRUE(pack.VerifySizes().ok());  // nothing to compare yet
  // No planes are stored, so the lookup gives null whatever the metadata lists.
  EXPECT_EQ(pack.AlphaChannel(), nullptr);
}

TEST(ImagePackTest, ColourImageMustMatchTheMetadataGreyness) {
  testing::CountingMemoryManager counting;
  ImageMetadata rgb;
  ImagePack pack(counting.manager(), &rgb);
  // The default metadata is not grey, so a grey encoding is refused before the image is moved in.
  EXPECT_EQ(pack.SetColourImage(Colour(counting.manager(), 4, 4), SrgbColourEncodings(true)),
            STATUS_ERROR);
  EXPECT_FALSE(pack.HasColour());  // unchanged on failure
  // The encoding matches this time; the missing size alone causes the failure.
  EXPECT_EQ(pack.SetColourImage(ThreePlaneImage(), SrgbColourEncodings(false)), STATUS_ERROR);
  ColourEncoding p3;
  p3.primaries = Primaries::kP3;
  ASSERT_TRUE(CreateIccProfile(&p3).ok());
  // Width and height differ, so an accessor returning the wrong one of them would show.
  ASSERT_TRUE(pack.SetColourImage(Colour(counting.manager(), 4, 3), p3).ok());
  EXPECT_EQ(pack.xsize(), 4u);
  EXPECT_EQ(pack.ysize(), 3u);
  EXPECT_EQ(pack.colour_encoding().primaries, Primaries::kP3);
  EXPECT_EQ(pack.colour_encoding().icc, p3.icc);

  ImageMetadata grey;
  grey.colour_encoding = SrgbColourEncodings(true);
  ImagePack grey_pack(counting.manager(), &grey);
  // The opposite mix: grey metadata with a colour encoding.
  EXPECT_EQ(grey_pack.SetColourImage(Colour(counting.manager(), 4, 4), p3), STATUS_ERROR);
  EXPECT_TRUE(
      grey_pack.SetColourImage(Colour(counting.manager(), 4, 4), SrgbColourEncodings(true)).ok());
}

TEST(ImagePackTest, ExtraChannelsMustHaveThePackSize) {
  testing::CountingMemoryManager counting;
  const VogMemoryManager* mm = counting.manager();
  ImageMetadata metadata;
  metadata.extra_channel_info.resize(2);
  metadata.extra_channel_info[1].type = ExtraChannelType::kBlack;
  ImagePack pack(mm, &metadata);
  ASSERT_TRUE(pack.SetColourImage(Colour(mm, 6, 5), SrgbColourEncodings(false)).ok());
  std::vector<ImagePlane> good;
  good.push_back(Plane(mm, 6, 5));
  good.push_back(Plane(mm, 6, 5));
  // Moving a vector hands over its buffer, so the first plane keeps this address inside the pack.
  // The alpha lookup below can therefore be compared with it.
  const ImagePlane* first = &good[0];
  ASSERT_TRUE(pack.SetExtraChannels(std::move(good)).ok());
  EXPECT_EQ(pack.AlphaChannel(), first);
  EXPECT_EQ(pack.BlackChannel(), &pack.extra_channels()[1]);

  std::vector<ImagePlane> wrong;
  wrong.push_back(Plane(mm, 6, 5));
  // This plane has as many samples as a 6×5 one, but with the sides swapped. The first plane fits,
  // so the check has to go past it to fail.
  wrong.push_back(Plane(mm, 5, 6));
  EXPECT_EQ(pack.SetExtraChannels(std::move(wrong)), STATUS_ERROR);
  std::vector<ImagePlane> empty;
  // A default plane has no size and is refused before the list is moved into the pack.
  empty.push_back(ImagePlane());
  EXPECT_EQ(pack.SetExtraChannels(std::move(empty)), STATUS_ERROR);

  // Without colour planes the first extra channel gives the size.
  ImagePack channels_only(mm, &metadata);
  std::vector<ImagePlane> two;
  two.push_back(Plane(mm, 3, 2));
  two.push_back(Plane(mm, 3, 2));
  ASSERT_TRUE(channels_only.SetExtraChannels(std::move(two)).ok());
  EXPECT_EQ(channels_only.xsize(), 3u);
  EXPECT_EQ(channels_only.ysize(), 2u);
}

TEST(ImagePackTest, JpegDataDecidesTheSize) {
  testing::CountingMemoryManager counting;
  const VogMemoryManager* mm = counting.manager();
  ImageMetadata metadata;
  metadata.extra_channel_info.resize(1);
  ImagePack pack(mm, &metadata);
  pack.jpeg_data = std::make_unique<JpegData>();
  pack.jpeg_data->width = 16;
  pack.jpeg_data->height = 8;
  // The pack has no extra channels yet, so this call compares no sizes; the colour size is never
  // measured against the JPEG size.
  ASSERT_TRUE(pack.SetColourImage(Colour(mm, 16, 8), SrgbColourEncodings(false)).ok());
  std::vector<ImagePlane> planes;
  planes.push_back(Plane(mm, 16, 8));
  ASSERT_TRUE(pack.SetExtraChannels(std::move(planes)).ok());
  pack.jpeg_data->width = 17;  // the JPEG size wins over the planes
  EXPECT_EQ(pack.xsize(), 17u);
  EXPECT_EQ(pack.VerifySizes(), STATUS_ERROR);
  // The JPEG data still decides when its width is 0: there is no fallback to the 16 columns of the
  // colour image, and a pack with extra channels but no size fails.
  pack.jpeg_data->width = 0;
  EXPECT_EQ(pack.VerifySizes(), STATUS_ERROR);
  // Moving the pack keeps its planes and data.
  pack.jpeg_data->width = 16;
  ImagePack moved = std::move(pack);
  EXPECT_TRUE(moved.VerifySizes().ok());
  EXPECT_EQ(moved.extra_channels().size(), 1u);
}

}  // namespace
}  // namespace vog
