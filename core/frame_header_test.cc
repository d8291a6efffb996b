// SPDX-License-Identifier: BSD-3-Clause
// Frame header: hand-derived streams, conditional groups, every check, random
// round trips, and the frame geometry examples.
#include "core/frame_header.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/frame_grid.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

using testing::Heap;

// Pins down the header's bit layout, its checks and the frame geometry. Some tests compare against
// streams derived by hand, some write a header and read it back, and some set bad values that must
// be refused while counting or reading. Round trips build writer and reader headers on the same
// metadata, since it is not coded in the frame header yet decides which fields exist. BitAt and
// BitsAt pick single fields out of the written bytes, with the lowest bit of each byte first.
int BitAt(const std::vector<uint8_t>& bytes, size_t i) { return (bytes[i / 8] >> (i % 8)) & 1; }
// The first stream bit becomes the lowest bit of the result, so the stream bits 1, 0, 0, 1 read as
// 9. n may be at most 32, the width of the result.
uint32_t BitsAt(const std::vector<uint8_t>& bytes, size_t start, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(BitAt(bytes, start + i)) << i;
  return v;
}

// A size that cannot be set is reported with EXPECT, because the ASSERT macros need a function
// returning void. Headers keep a pointer to the metadata, so each test holds the result in a local
// variable that outlives its headers.
CodestreamMetadata MakeMetadata(bool xyb, uint32_t width, uint32_t height) {
  CodestreamMetadata m;
  EXPECT_TRUE(m.size.Set(width, height).ok());
  m.image_metadata.xyb_encoded = xyb;
  return m;
}

TEST(FrameHeaderTest, DefaultHeaderIsOneBitAndReadsBackAsARegularLastFrame) {
  for (bool xyb : {true, false}) {
    SCOPED_TRACE(xyb);
    CodestreamMetadata metadata = MakeMetadata(xyb, 100, 100);
    FrameHeader header(&metadata);
    uint64_t bits = 0;
    // The lone bit is all_default = 1. Padding to a whole byte gives 0x01.
    EXPECT_EQ(testing::BundleBytes(&header, &bits), std::vector<uint8_t>{0x01});
    EXPECT_EQ(bits, 1u);
    FrameHeader read(&metadata);
    // These values differ from the defaults on purpose: reading the single bit must overwrite
    // them, not merely leave a fresh header as it was.
    read.frame_type = FrameType::kLfFrame;
    read.lf_level = 3;
    read.is_last = false;
    const uint8_t one = 1;
    BitReader reader(&one, 1);
    ASSERT_TRUE(ReadFrameHeader(&reader, &read).ok());
    EXPECT_EQ(read.frame_type, FrameType::kRegular);
    EXPECT_EQ(read.encoding, FrameEncoding::kVarDct);
    EXPECT_TRUE(read.is_last);
    EXPECT_EQ(read.blending_info.mode, BlendMode::kReplace);
    EXPECT_EQ(read.lf_level, 0u);  // only LF frames have a level
    EXPECT_EQ(read.upsampling, 1u);
    EXPECT_EQ(read.colour_transform, xyb ? ColourTransform::kXyb : ColourTransform::kNone);
    EXPECT_FALSE(read.CanBeReferenced());
  }
}

TEST(FrameHeaderTest, ColourTransformBitIsCodedOnlyWithoutXyb) {
  // A modular last frame: all_default 0, type 00, modular 1, flags 00,
  // [colour transform 0], upsampling 00, group_size_shift 01, one pass 00,
  // no crop 0, replace 00, is_last 1, name 00, restoration default 1,
  // extensions 00.
  for (bool xyb : {true, false}) {
    SCOPED_TRACE(xyb);
    const std::vector<uint8_t> expected = testing::BitStream([&](BitWriter* w) {
      w->Write(1, 0);
      w->Write(2, 0);
      w->Write(1, 1);
      w->Write(2, 0);
      // The only difference between the two streams. An XYB image implies its transform, so
      // upsampling follows the flags directly.
      if (!xyb) w->Write(1, 0);
      w->Write(2, 0);
      w->Write(2, 1);
      w->Write(2, 0);
      w->Write(1, 0);
      w->Write(2, 0);
      w->Write(1, 1);
      w->Write(2, 0);
      w->Write(1, 1);
      w->Write(2, 0);
    });
    CodestreamMetadata metadata = MakeMetadata(xyb, 64, 64);
    FrameHeader header(&metadata);
    header.encoding = FrameEncoding::kModular;
    uint64_t bits = 0;
    EXPECT_EQ(testing::BundleBytes(&header, &bits), expected);
    // The XYB fields add up to 1 + 2 + 1 + 2 + 2 + 2 + 2 + 1 + 2 + 1 + 2 + 1 + 2 = 21 bits; the
    // colour transform bit makes it 22.
    EXPECT_EQ(bits, xyb ? 21u : 22u);
    FrameHeader read(&metadata);
    BitReader reader(expected.data(), expected.size());
    ASSERT_TRUE(ReadFrameHeader(&reader, &read).ok());
    EXPECT_TRUE(read.IsModular());
    // The visit assigns 2 here, while a coded field would default to 3, so this tells the two
    // paths apart.
    EXPECT_EQ(read.x_qm_scale, 2u);  // not coded for modular frames
    EXPECT_EQ(read.colour_transform, xyb ? ColourTransform::kXyb : ColourTransform::kNone);
  }
}

TEST(FrameHeaderTest, CropOriginIsCodedInZigZagForm) {
  // XYB, VarDCT: all_default 0, type 00, VarDCT 0, flags 00, upsampling 00,
  // x_qm 3 bits, b_qm 3 bits, passes 00, custom 1: x0 starts at bit 17.
  CodestreamMetadata metadata = MakeMetadata(true, 100, 100);
  FrameHeader header(&metadata);
  header.custom_size_or_origin = true;
  // One negative and one positive offset, so both halves of the signed mapping are exercised.
  header.x0 = -5;
  header.y0 = 3;
  header.frame_xsize = 50;
  header.frame_ysize = 40;
  uint64_t bits = 0;
  const std::vector<uint8_t> bytes = testing::BundleBytes(&header, &bits);
  // Each coordinate is a 2-bit selector followed by its value: x0 has its selector at bits 17 and
  // 18 and its value at 19 to 26, then y0 has its selector at 27 and 28 and its value from 29.
  EXPECT_EQ(BitAt(bytes, 16), 1);             // custom_size_or_origin
  EXPECT_EQ(BitsAt(bytes, 17, 2), 0u);        // Bits(8) form
  EXPECT_EQ(BitsAt(bytes, 19, 8), 9u);        // -5 as 9
  EXPECT_EQ(BitsAt(bytes, 29, 8), 6u);        // 3 as 6
  FrameHeader read(&metadata);
  BitReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(ReadFrameHeader(&reader, &read).ok());
  EXPECT_EQ(read.x0, -5);
  EXPECT_EQ(read.y0, 3);
  EXPECT_EQ(read.frame_xsize, 50u);
  // The crop is partial, so the blending source is coded too.
  EXPECT_EQ(reader.TotalBitsConsumed(), bits);
  // The crop size wins over the 100×100 image size, because FrameGridFromHeader falls back to the
  // image only when a frame dimension is 0.
  const FrameGrid grid = FrameGridFromHeader(read);
  EXPECT_EQ(grid.xsize, 50u);
  EXPECT_EQ(grid.ysize, 40u);

  // Zero width together with the crop flag is an error for the counting visitor too, so such a
  // header is stopped before anything is written.
  header.frame_xsize = 0;  // a crop of no width
  uint64_t extension_bits = 0, total = 0;
  EXPECT_EQ(CountBundleBits(&header, &extension_bits, &total), STATUS_ERROR);
}

TEST(FrameHeaderTest, UseLfFrameFlagSkipsSubsamplingAndUpsampling) {
  CodestreamMetadata metadata = MakeMetadata(false, 64, 64);
  FrameHeader header(&metadata);
  // With this flag neither the subsampling modes nor the upsampling take bits, so the values set
  // below must not reach the reader. The image is not XYB, as YCbCr could not be coded otherwise.
  header.flags = kFrameFlagUseLfFrame;
  header.colour_transform = ColourTransform::kYCbCr;
  header.chroma_subsampling.channel_mode[0] = 1;
  header.upsampling = 2;
  uint64_t bits = 0;
  const std::vector<uint8_t> bytes = testing::BundleBytes(&header, &bits);
  FrameHeader read(&metadata);
  BitReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(ReadFrameHeader(&reader, &read).ok());
  EXPECT_EQ(read.colour_transform, ColourTransform::kYCbCr);
  EXPECT_EQ(read.upsampling, 1u);  // not coded: the constructed value
  EXPECT_EQ(read.chroma_subsampling.channel_mode[0], 0u);
  // Without the flag both are coded and come back.
  header.flags = 0;
  const std::vector<uint8_t> coded = testing::BundleBytes(&header, &bits);
  FrameHeader read2(&metadata);
  BitReader reader2(coded.data(), coded.size());
  ASSERT_TRUE(ReadFrameHeader(&reader2, &read2).ok());
  EXPECT_EQ(read2.upsampling, 2u);
  EXPECT_EQ(read2.chroma_subsampling.channel_mode[0], 1u);
  // Mode 1 on channel 0 shifts in both directions, so the maximum becomes 1. HShift then yields 1
  // - 0 = 1 for channel 1 and 1 - 1 = 0 for channel 0.
  EXPECT_EQ(read2.chroma_subsampling.max_hshift, 1u);
  EXPECT_EQ(read2.chroma_subsampling.HShift(1), 1u);  // channel 1 is at full size
  EXPECT_EQ(read2.chroma_subsampling.HShift(0), 0u);
  EXPECT_FALSE(HasNoChromaSubsampling(read2.chroma_subsampling));
}

TEST(FrameHeaderTest, ExtraChannelUpsamplingIsRelativeToTheChannelResolution) {
  CodestreamMetadata metadata = MakeMetadata(true, 64, 64);
  metadata.image_metadata.extra_channel_info.resize(1);
  // A dim_shift of 2 means a factor of 4, which is taken out before coding and put back after
  // reading: 8 >> 2 = 2, then 2 << 2 = 8.
  metadata.image_metadata.extra_channel_info[0].dim_shift = 2;
  FrameHeader header(&metadata);
  header.extra_channel_upsampling = {8};  // coded as 2
  uint64_t bits = 0;
  const std::vector<uint8_t> bytes = testing::BundleBytes(&header, &bits);
  // all_default 0, type 00, VarDCT 0, flags 00, upsampling 00, then the
  // channel's upsampling: selector 1 (Val(2)).
  EXPECT_EQ(BitsAt(bytes, 8, 2), 1u);
  FrameHeader read(&metadata);
  BitReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(ReadFrameHeader(&reader, &read).ok());
  ASSERT_EQ(read.extra_channel_upsampling.size(), 1u);
  EXPECT_EQ(read.extra_channel_upsampling[0], 8u);
  // Coded 4 at dim_shift 2 is 16: refused when read.
  std::vector<uint8_t> bad = bytes;
  // Stream bits 8 and 9 are the two lowest bits of byte 1. Changing them from 1 to 2 picks Val(4),
  // and 4 << 2 = 16 is above the limit of 8.
  bad[1] = static_cast<uint8_t>((bad[1] & ~0x03) | 0x02);
  FrameHeader refused(&metadata);
  BitReader bad_reader(bad.data(), bad.size());
  EXPECT_EQ(ReadFrameHeader(&bad_reader, &refused), STATUS_ERROR);
  // Below the colour channels' upsampling is refused too.
  header.upsampling = 8;
  // 4 can be coded at this dim_shift, as 4 >> 2 = 1, so the refusal comes from the comparison with
  // the upsampling of 8.
  header.extra_channel_upsampling = {4};
  uint64_t extension_bits = 0, total = 0;
  EXPECT_EQ(CountBundleBits(&header, &extension_bits, &total), STATUS_ERROR);
}

TEST(FrameHeaderTest, RestorationFilterExtensionsRoundTrip) {
  // The restoration filter's extension block ends inside the frame header,
  // which still has its own (empty) extension mask to write.
  CodestreamMetadata metadata = MakeMetadata(true, 64, 64);
  FrameHeader header(&metadata);
  header.restoration_filter.extensions = 1;
  // Starts at 9 so that the expected 0 proves that the count stores a result rather than leaving
  // the variable alone.
  uint64_t extension_bits = 9, total = 0;
  ASSERT_EQ(CountBundleBits(&header, &extension_bits, &total), STATUS_OK);
  EXPECT_EQ(extension_bits, 0u);
  BitWriter writer(Heap());
  ASSERT_EQ(WriteBundle(&header, &writer, 0, nullptr), STATUS_OK);
  // The counted and the written length have to agree while one bundle with extensions sits inside
  // another. The reader must then stop at the same bit.
  EXPECT_EQ(writer.BitsWritten(), total);
  ASSERT_EQ(writer.ZeroPadToByte(0, nullptr), STATUS_OK);
  FrameHeader read(&metadata);
  BitReader reader(writer.data(), writer.WrittenBytes());
  ASSERT_EQ(ReadFrameHeader(&reader, &read), STATUS_OK);
  EXPECT_EQ(reader.TotalBitsConsumed(), total);
  EXPECT_EQ(read.restoration_filter.extensions, 1u);
  EXPECT_EQ(read.extensions, 0u);
}

TEST(FrameHeaderTest, UseLfFrameFlagResetsUpsamplingToNone) {
  // A header object reused for a frame that takes its LF image from an LF
  // frame must not keep the previous frame's upsampling: the frame codes
  // none, so it and every extra channel are at full resolution (one entry
  // per channel, which the channels' readers need).
  CodestreamMetadata metadata = MakeMetadata(true, 64, 64);
  metadata.image_metadata.extra_channel_info.resize(2);
  FrameHeader previous(&metadata);
  // Both entries are at least the frame's upsampling of 2 and at most 8, as the checks demand; the
  // dim_shift of the channels is left as constructed.
  previous.extra_channel_upsampling = {2, 4};
  previous.upsampling = 2;
  FrameHeader next(&metadata);
  next.flags = kFrameFlagUseLfFrame;
  uint64_t bits = 0;
  const std::vector<uint8_t> bytes = testing::BundleBytes(&next, &bits);
  FrameHeader reused(&metadata);
  const std::vector<uint8_t> first = testing::BundleBytes(&previous, &bits);
  BitReader first_reader(first.data(), first.size());
  // First read: it fills `reused` with {2, 4}, so the second read below has old values to get rid
  // of. A fresh header could not show that they are replaced.
  ASSERT_EQ(ReadFrameHeader(&first_reader, &reused), STATUS_OK);
  ASSERT_EQ(reused.extra_channel_upsampling, (std::vector<uint32_t>{2, 4}));
  BitReader reader(bytes.data(), bytes.size());
  ASSERT_EQ(ReadFrameHeader(&reader, &reused), STATUS_OK);
  // Two entries of 1 rather than an empty list: the length still follows the number of extra
  // channels although nothing was coded for them.
  EXPECT_EQ(reused.extra_channel_upsampling, (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(reused.upsampling, 1u);
}

TEST(PassesTest, ChecksCountsAndOrders) {
  struct Case {
    const char* what;
    uint32_t num_passes, num_downsample;
    uint32_t downsample[4];
    uint32_t last_pass[4];
    bool valid;
  };
  const Case cases[] = {
      {"three passes, 4x after the first", 3, 1, {4}, {0}, true},
      {"two steps", 4, 2, {4, 2}, {0, 2}, true},
      {"more steps than passes", 3, 4, {8, 4, 2, 1}, {0, 1, 2, 2}, false},
      {"factors not decreasing", 3, 2, {4, 4}, {0, 1}, false},
      {"last passes not increasing", 3, 2, {4, 2}, {1, 1}, false},
      {"last pass beyond the passes", 3, 1, {4}, {3}, false},
      {"twelve passes", 12, 0, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Passes passes;
    passes.num_passes = c.num_passes;
    passes.num_downsample = c.num_downsample;
    for (int i = 0; i < 4; ++i) {
      // The table leaves unused factors at 0, which none of the coded forms 1, 2, 4 and 8 can
      // express, so they are replaced by 1.
      passes.downsample[i] = c.downsample[i] == 0 ? 1 : c.downsample[i];
      passes.last_pass[i] = c.last_pass[i];
    }
    uint64_t extension_bits = 0, total = 0;
    // Counting runs the same field checks as writing and reading, so a bad combination shows up
    // without a stream. Cases that fail here have no bytes to read back and end with the
    // `continue` below.
    EXPECT_EQ(CountBundleBits(&passes, &extension_bits, &total).ok(), c.valid);
    if (!c.valid) continue;
    uint64_t bits = 0;
    const std::vector<uint8_t> bytes = testing::BundleBytes(&passes, &bits);
    Passes read;
    BitReader reader(bytes.data(), bytes.size());
    ASSERT_TRUE(ReadBundle(&reader, &read).ok());
    EXPECT_EQ(read.num_downsample, c.num_downsample);
    EXPECT_EQ(read.downsample[0], c.downsample[0]);
  }
  // The same refusal while reading: 3 passes (Val(3)), 4 downsample steps
  // (BitsOffset(1, 3) with bit 1).
  const std::vector<uint8_t> stream = testing::BitStream([](BitWriter* w) {
    // Selector 2 means Val(3) passes and selector 3 means BitsOffset(1, 3), whose extra bit gives
    // 3 + 1 = 4 steps. As 4 is more than 3, reading is refused after these five bits.
    w->Write(2, 2);
    w->Write(2, 3);
    w->Write(1, 1);
    w->Write(16, 0);
  });
  Passes read;
  BitReader reader(stream.data(), stream.size());
  EXPECT_EQ(ReadBundle(&reader, &read), STATUS_ERROR);
}

TEST(PassesTest, DownsamplingShiftsPerPass) {
  Passes passes;
  passes.num_passes = 3;
  passes.num_downsample = 1;
  passes.downsample[0] = 4;
  passes.last_pass[0] = 0;
  struct Case {
    uint32_t pass;
    int min, max;
  };
  // Pass 0 completes 4× (shifts 2 and up); pass 1 completes nothing new
  // (its minimum lies above its maximum); the last pass takes the rest.
  const Case cases[] = {{0, 2, 2}, {1, 2, 1}, {2, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pass);
    // -9 is outside anything the function can return, so an output it failed to set would be
    // noticed.
    int min = -9, max = -9;
    PassDownsamplingShifts(passes, c.pass, &min, &max);
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(max, c.max);
  }
  Passes single;
  int min = -9, max = -9;
  // A default Passes object has one pass, which is also the last: the minimum drops to 0 and the
  // maximum stays at its starting value of 2.
  PassDownsamplingShifts(single, 0, &min, &max);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 2);
  // The walk stops at the last pass, so asking for pass 7 of one pass ends and returns the result
  // for pass 0.
  PassDownsamplingShifts(single, 7, &min, &max);  // beyond the last pass
  EXPECT_EQ(min, 0);
}

TEST(FrameHeaderTest, ReferenceAndPreviewRules) {
  CodestreamMetadata metadata = MakeMetadata(true, 64, 64);
  // A reference-only frame cropped smaller than the image must be saved
  // before the colour transform.
  FrameHeader reference(&metadata);
  reference.frame_type = FrameType::kReferenceOnly;
  reference.custom_size_or_origin = true;
  reference.frame_xsize = 32;
  reference.frame_ysize = 64;
  // Reference-only frames code this flag with a default of true, so it has to be cleared for the
  // size check to apply. 32 is less than the image width of 64, and the header is refused.
  reference.save_before_colour_transform = false;
  uint64_t extension_bits = 0, total = 0;
  EXPECT_EQ(CountBundleBits(&reference, &extension_bits, &total), STATUS_ERROR);
  reference.save_before_colour_transform = true;
  uint64_t bits = 0;
  const std::vector<uint8_t> ref_bytes = testing::BundleBytes(&reference, &bits);
  FrameHeader ref_read(&metadata);
  BitReader ref_reader(ref_bytes.data(), ref_bytes.size());
  ASSERT_TRUE(ReadFrameHeader(&ref_reader, &ref_read).ok());
  // `reference` was constructed as a last frame and never changed by the test, but its type codes
  // no is_last bit and the visit sets false.
  EXPECT_FALSE(ref_read.is_last);
  EXPECT_TRUE(ref_read.save_before_colour_transform);

  // A preview frame must be regular and may neither blend nor crop.
  FrameHeader lf(&metadata);
  lf.frame_type = FrameType::kLfFrame;
  lf.lf_level = 2;
  const std::vector<uint8_t> lf_bytes = testing::BundleBytes(&lf, &bits);
  FrameHeader preview(&metadata);
  // is_preview is not part of the stream. The same bytes can thus be accepted for an ordinary
  // frame and refused for a preview, as the kAdd bytes below show.
  preview.is_preview = true;
  BitReader preview_reader(lf_bytes.data(), lf_bytes.size());
  // Refused because of the frame type, right after the type is read and before the level.
  EXPECT_EQ(ReadFrameHeader(&preview_reader, &preview), STATUS_ERROR);
  FrameHeader added(&metadata);
  added.blending_info.mode = BlendMode::kAdd;
  const std::vector<uint8_t> add_bytes = testing::BundleBytes(&added, &bits);
  FrameHeader preview2(&metadata);
  preview2.is_preview = true;
  BitReader add_reader(add_bytes.data(), add_bytes.size());
  EXPECT_EQ(ReadFrameHeader(&add_reader, &preview2), STATUS_ERROR);
  // The control case: without is_preview the same bytes are read successfully, so the refusal
  // above stems from the preview rule and not from a malformed stream.
  FrameHeader not_preview(&metadata);
  BitReader add_reader3(add_bytes.data(), add_bytes.size());
  EXPECT_TRUE(ReadFrameHeader(&add_reader3, &not_preview).ok());
  EXPECT_EQ(not_preview.blending_info.mode, BlendMode::kAdd);
}

TEST(FrameHeaderTest, BlendingAlphaChannelMustExist) {
  CodestreamMetadata metadata = MakeMetadata(true, 64, 64);
  metadata.image_metadata.extra_channel_info.resize(1);
  FrameHeader header(&metadata);
  header.blending_info.mode = BlendMode::kBlend;
  // The index must be below the number of extra channels. That is checked only while decoding,
  // which is why BundleBytes can still produce this stream and the error appears in
  // ReadFrameHeader.
  header.blending_info.alpha_channel = 1;  // only channel 0 exists
  header.extra_channel_blending_info.resize(1);
  uint64_t bits = 0;
  const std::vector<uint8_t> bytes = testing::BundleBytes(&header, &bits);
  FrameHeader read(&metadata);
  BitReader reader(bytes.data(), bytes.size());
  EXPECT_EQ(ReadFrameHeader(&reader, &read), STATUS_ERROR);
  header.blending_info.alpha_channel = 0;
  const std::vector<uint8_t> good = testing::BundleBytes(&header, &bits);
  FrameHeader read_good(&metadata);
  BitReader good_reader(good.data(), good.size());
  ASSERT_TRUE(ReadFrameHeader(&good_reader, &read_good).ok());
  EXPECT_EQ(read_good.blending_info.mode, BlendMode::kBlend);
}

TEST(RestorationFilterTest, RefusesDegenerateWeightsAndSigma) {
  RestorationFilter filter;
  // Gabor filtering is on by default, so this flag alone is enough to have all six weights visited
  // and checked.
  filter.gab_custom = true;
  filter.gab_y_weight1 = -0.125f;
  filter.gab_y_weight2 = -0.125f;  // 1 + 4 × (-0.25) = 0
  uint64_t extension_bits = 0, total = 0;
  EXPECT_EQ(CountBundleBits(&filter, &extension_bits, &total), STATUS_ERROR);
  RestorationFilter modular;
  // With is_modular set and the default of 2 EPF iterations, epf_sigma_for_modular is coded and
  // therefore checked. 0 lies below the limit of 1e-8.
  modular.is_modular = true;
  modular.epf_sigma_for_modular = 0.0f;
  EXPECT_EQ(CountBundleBits(&modular, &extension_bits, &total), STATUS_ERROR);
  modular.epf_sigma_for_modular = 2.0f;
  modular.epf_weight_custom = true;
  // 7 and 2 are exactly representable as 16-bit floats, so the values read back can be compared
  // for equality.
  modular.epf_channel_scale[1] = 7.0f;
  uint64_t bits = 0;
  const std::vector<uint8_t> bytes = testing::BundleBytes(&modular, &bits);
  RestorationFilter read;
  // Has to match the writer. Otherwise the reader would look for the epf_sharp_custom bit, which
  // modular frames do not code, and every later field would be shifted.
  read.is_modular = true;
  BitReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(ReadBundle(&reader, &read).ok());
  EXPECT_EQ(read.epf_sigma_for_modular, 2.0f);
  EXPECT_EQ(read.epf_channel_scale[1], 7.0f);
  EXPECT_EQ(read.epf_sharp_lut[7], 1.0f);  // a default, not coded for modular
}

// Draws values that pass every check, so that each generated header can be written. Fields that
// the drawn type or encoding does not code are filled as well; they must not disturb the round
// trip. h->metadata has to be set, because it gives the number of extra channels.
void RandomHeader(std::mt19937* rng, FrameHeader* h) {
  auto coin = [&] { return ((*rng)() & 1) != 0; };
  const FrameType types[] = {FrameType::kRegular, FrameType::kLfFrame,
                             FrameType::kReferenceOnly, FrameType::kSkipProgressive};
  h->frame_type = types[(*rng)() % 4];
  h->encoding = coin() ? FrameEncoding::kModular : FrameEncoding::kVarDct;
  // Half of the headers have no flags. The others draw any of the low eight bits, among them
  // kFrameFlagUseLfFrame, so the branch without upsampling is taken too.
  h->flags = coin() ? 0 : (*rng)() % 256;
  h->colour_transform = coin() ? ColourTransform::kYCbCr : ColourTransform::kNone;
  for (uint32_t& mode : h->chroma_subsampling.channel_mode) mode = (*rng)() % 4;
  const uint32_t ups[] = {1, 2, 4, 8};
  // Only 1 or 2 is drawn, which keeps the colour upsampling below the 4 given to each extra
  // channel on the next line. A larger one, such as 8, would fail the check.
  h->upsampling = ups[(*rng)() % 2];
  h->extra_channel_upsampling.assign(h->metadata->image_metadata.extra_channel_info.size(), 4);
  h->group_size_shift = (*rng)() % 4;
  h->x_qm_scale = (*rng)() % 8;
  h->passes.num_passes = 1 + (*rng)() % 3;
  h->lf_level = 1 + (*rng)() % 4;
  h->custom_size_or_origin = coin();
  h->x0 = static_cast<int32_t>((*rng)() % 2000) - 1000;
  h->y0 = static_cast<int32_t>((*rng)() % 2000) - 1000;
  // At least 1, since a crop with an empty side is refused.
  h->frame_xsize = 1 + (*rng)() % 3000;
  h->frame_ysize = 1 + (*rng)() % 3000;
  h->blending_info.mode = static_cast<BlendMode>((*rng)() % 5);
  h->blending_info.source = (*rng)() % 4;
  h->blending_info.clamp = coin();
  h->extra_channel_blending_info.resize(h->metadata->image_metadata.extra_channel_info.size());
  // A duration of 0 is drawn in at least a third of the cases, because it decides whether a frame
  // in slot 0 can be referenced and so whether save_before_colour_transform is coded.
  h->animation_frame.duration = (*rng)() % 3 == 0 ? 0 : (*rng)() % 1000;
  h->animation_frame.timecode = (*rng)();
  h->is_last = coin();
  h->save_as_reference = (*rng)() % 4;
  // Fixed at true: a reference-only frame with a random crop would be refused if it were false and
  // the crop smaller than the image.
  h->save_before_colour_transform = true;
  h->name.assign((*rng)() % 8, 'f');
  h->restoration_filter.gab = coin();
  h->restoration_filter.epf_iters = (*rng)() % 4;
  h->restoration_filter.epf_sigma_custom = coin();
}

TEST(FrameHeaderTest, RandomHeadersRoundTripAndTruncateCleanly) {
  // The fixed seed repeats the same headers on each run of a build, so the iteration number in a
  // failure message is enough to find the case again.
  std::mt19937 rng(7);
  for (int iteration = 0; iteration < 200; ++iteration) {
    SCOPED_TRACE(iteration);
    CodestreamMetadata metadata = MakeMetadata(rng() % 2 == 0, 1 + rng() % 4000, 1 + rng() % 4000);
    metadata.image_metadata.have_animation = rng() % 2 == 0;
    metadata.image_metadata.animation.have_timecodes = rng() % 2 == 0;
    // 0, 1 or 2 extra channels. This happens before the header is built, because RandomHeader
    // sizes its per-channel lists from it.
    metadata.image_metadata.extra_channel_info.resize(rng() % 3);
    FrameHeader h(&metadata);
    RandomHeader(&rng, &h);
    uint64_t extension_bits = 0, total = 0;
    ASSERT_TRUE(CountBundleBits(&h, &extension_bits, &total).ok());
    uint64_t bits = 0;
    const std::vector<uint8_t> bytes = testing::BundleBytes(&h, &bits);
    EXPECT_EQ(bits, total);
    FrameHeader read(&metadata);
    BitReader reader(bytes.data(), bytes.size());
    ASSERT_TRUE(ReadFrameHeader(&reader, &read).ok());
    // Equal bit counts show that writer and reader chose the same fields; a field skipped by one
    // side alone would show up here.
    EXPECT_EQ(reader.TotalBitsConsumed(), bits);
    // Writing what was read gives the same bits.
    uint64_t bits2 = 0;
    // Catches values that were changed or lost in reading, including members that are not compared
    // one by one below.
    EXPECT_EQ(testing::BundleBytes(&read, &bits2), bytes);
    EXPECT_EQ(read.frame_type, h.frame_type);
    EXPECT_EQ(read.encoding, h.encoding);
    EXPECT_EQ(read.flags, h.flags);
    // Only regular and skip-progressive frames code is_last. For the other two types the expected
    // value is false, even when the coin gave true.
    EXPECT_EQ(read.is_last, h.frame_type == FrameType::kRegular ||
                                    h.frame_type == FrameType::kSkipProgressive
                                ? h.is_last
                                : false);
    EXPECT_EQ(read.name, h.name);
    // Padding is shorter than a byte, so removing even one byte cuts off coded bits. Each shorter
    // prefix, down to the empty one, must therefore be reported as unreadable.
    for (size_t size = 0; size < bytes.size(); ++size) {
      BitReader probe(bytes.data(), size);
      FrameHeader scratch(&metadata);
      ASSERT_FALSE(CanReadBundle(&probe, &scratch)) << size;
    }
  }
}

TEST(FrameGridTest, GeometryExamples) {
  struct Case {
    const char* what;
    uint64_t xs, ys;
    uint32_t shift, hs, vs;
    bool modular;
    uint32_t up;
    uint64_t blocks_x, blocks_y, groups_x, groups_y, dc_x, dc_y, group_dim;
  };
  const Case cases[] = {
      {"1000x1000 VarDCT", 1000, 1000, 1, 0, 0, false, 1, 125, 125, 4, 4, 1, 1, 256},
      {"4:2:0 rounds blocks up to even", 1000, 1000, 1, 1, 1, false, 1, 126, 126, 4, 4, 1, 1,
       256},
      {"2x upsampled", 1001, 17, 0, 0, 0, false, 2, 63, 2, 4, 1, 1, 1, 128},
      {"large modular", 70000, 3, 3, 0, 0, true, 1, 8750, 1, 69, 1, 9, 1, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameGrid g;
    // In the upsampled case 1001×17 becomes ceil(1001 / 2) = 501 by 9 coded pixels, which take
    // 63×2 blocks and 4×1 groups of 128. In the large case 8750 blocks need ceil(8750 / 1024) = 9
    // DC groups.
    g.Set(c.xs, c.ys, c.shift, c.hs, c.vs, c.modular, c.up);
    EXPECT_EQ(g.xsize_blocks, c.blocks_x);
    EXPECT_EQ(g.ysize_blocks, c.blocks_y);
    EXPECT_EQ(g.xsize_groups, c.groups_x);
    EXPECT_EQ(g.ysize_groups, c.groups_y);
    EXPECT_EQ(g.xsize_dc_groups, c.dc_x);
    EXPECT_EQ(g.ysize_dc_groups, c.dc_y);
    EXPECT_EQ(g.group_dim, c.group_dim);
    // DC groups are counted in blocks of 8 pixels, so their side in pixels is 8 times group_dim.
    EXPECT_EQ(g.dc_group_dim, c.group_dim * 8);
    EXPECT_EQ(g.num_groups, c.groups_x * c.groups_y);
    EXPECT_EQ(g.xsize_padded, c.modular ? g.xsize : 8 * c.blocks_x);
    EXPECT_EQ(g.xsize_upsampled_padded, c.up * g.xsize_padded);
    EXPECT_EQ(g.xsize_upsampled, c.xs);
  }
  CodestreamMetadata metadata = MakeMetadata(true, 5000, 3000);
  FrameHeader lf(&metadata);
  lf.frame_type = FrameType::kLfFrame;
  // Used without a visit: FrameGridFromHeader looks at the members directly, and level 2 divides
  // by 1 << 6 = 64.
  lf.lf_level = 2;
  const FrameGrid grid = FrameGridFromHeader(lf);
  EXPECT_EQ(grid.xsize, 79u);  // ceil(5000 / 64)
  EXPECT_EQ(grid.ysize, 47u);  // ceil(3000 / 64)
  FrameHeader preview(&metadata);
  // Changing the metadata after the header was constructed still works, because the header keeps a
  // pointer and asks for the size when the grid is built.
  metadata.image_metadata.have_preview = true;
  metadata.image_metadata.preview_size.ysize = 30;
  metadata.image_metadata.preview_size.ratio = 1;
  preview.is_preview = true;
  // The width comes from the preview's ratio and height, not from the 5000×3000 image, which
  // is_preview makes DefaultXSize ignore.
  EXPECT_EQ(FrameGridFromHeader(preview).xsize, 30u);
}

}  // namespace
}  // namespace vog

namespace vog {
namespace {

// Values of fields that are not coded must not change which fields follow,
// or the writer emits fields the reader never reads.
TEST(FrameHeaderTest, UncodedFlagsDoNotSteerTheLayout) {
  // Sets the custom flags while switching off the features they belong to. If a group tested only
  // its own flag, this filter would write weights that no reader expects.
  RestorationFilter stale;
  stale.epf_iters = 0;
  stale.epf_sigma_custom = true;  // not coded without EPF iterations
  stale.epf_weight_custom = true;
  stale.gab = false;
  stale.gab_custom = true;        // not coded without the Gabor filter
  RestorationFilter clean;
  clean.epf_iters = 0;
  clean.gab = false;
  uint64_t stale_bits = 0, clean_bits = 0;
  // Identical bytes alone could hide a difference within the padding, so the bit counts are
  // compared as well.
  EXPECT_EQ(testing::BundleBytes(&stale, &stale_bits), testing::BundleBytes(&clean, &clean_bits));
  EXPECT_EQ(stale_bits, clean_bits);

  // Without animation the duration is not coded; a leftover one must not
  // decide whether save_before_colour_transform is coded.
  CodestreamMetadata metadata = MakeMetadata(true, 64, 64);
  FrameHeader header(&metadata);
  header.is_last = false;
  // In slot 0 a non-zero duration makes a frame unreferable. If this 7 counted, the writer would
  // leave out the bit for save_before_colour_transform, while the reader, whose duration is 0,
  // would still read it.
  header.animation_frame.duration = 7;
  uint64_t bits = 0;
  const std::vector<uint8_t> bytes = testing::BundleBytes(&header, &bits);
  FrameHeader read(&metadata);
  BitReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(ReadFrameHeader(&reader, &read).ok());
  EXPECT_EQ(reader.TotalBitsConsumed(), bits);
  // Both sides must agree: the writer still holds 7 in the member and the reader 0, yet
  // CodedDuration returns 0 for each.
  EXPECT_TRUE(header.CanBeReferenced());
  EXPECT_TRUE(read.CanBeReferenced());
}

}  // namespace
}  // namespace vog
