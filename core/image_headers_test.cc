// SPDX-License-Identifier: BSD-3-Clause
// Image-wide headers: hand-derived codestream starts, size forms, the checks
// of every bundle, extra-channel lists and random round trips.
#include "core/image_headers.h"

#include <gtest/gtest.h>

#include <math.h>

#include <random>
#include <vector>

#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "testing/bundle_bits.h"

namespace vog {
namespace {

using testing::Heap;

// Copies out the written bytes, a partly filled last byte included: 27 bits come back as 4 bytes.
// The result owns its memory, so it can be compared or read after the writer has moved on.
std::vector<uint8_t> Bytes(const BitWriter& writer) {
  return std::vector<uint8_t>(writer.data(), writer.data() + writer.WrittenBytes());
}

TEST(CodestreamHeadersTest, DefaultSquareImageIs27Bits) {
  // FF 0A; size header: small 1, ysize_div8_minus_1 31 (11111), ratio 1
  // (001); image metadata all_default 1; transform data all_default 1.
  // Bits 16..26 = 1 11111 100 1 1: bytes 7F 06.
  CodestreamMetadata metadata;
  ASSERT_TRUE(metadata.size.Set(256, 256).ok());
  BitWriter writer(Heap());
  ASSERT_TRUE(WriteCodestreamHeaders(&metadata, &writer, nullptr).ok());
  EXPECT_EQ(writer.BitsWritten(), 27u);
  EXPECT_EQ(Bytes(writer), (std::vector<uint8_t>{0xFF, 0x0A, 0x7F, 0x06}));

  const std::vector<uint8_t> bytes = Bytes(writer);
  BitReader reader(bytes.data(), bytes.size());
  // Bits are taken from the low end of each byte first, so the stream bytes FF 0A read as one
  // 16-bit value come out as 0x0AFF.
  EXPECT_EQ(reader.ReadBits(16), 0x0AFFu);
  CodestreamMetadata read;
  ASSERT_TRUE(ReadBundle(&reader, &read.size).ok());
  ASSERT_TRUE(ReadBundle(&reader, &read.image_metadata).ok());
  // The transform data does not code this flag itself, yet its layout depends on it. It has to be
  // copied from the metadata already read and before the next read, or the reader could look for
  // an inverse matrix that was never written.
  read.transform_data.xyb_encoded = read.image_metadata.xyb_encoded;
  ASSERT_TRUE(ReadBundle(&reader, &read.transform_data).ok());
  // 16 signature bits, 9 for the size and one all_default bit for each of the two bundles make 27,
  // so nothing is left unread.
  EXPECT_EQ(reader.TotalBitsConsumed(), 27u);
  EXPECT_EQ(read.xsize(), 256u);
  EXPECT_EQ(read.ysize(), 256u);
  const ImageMetadata& m = read.image_metadata;
  EXPECT_FALSE(m.bit_depth.floating_point_sample);
  EXPECT_EQ(m.bit_depth.bits_per_sample, 8u);
  EXPECT_EQ(m.orientation, 1u);
  EXPECT_TRUE(m.extra_channel_info.empty());
  EXPECT_TRUE(m.xyb_encoded);
  EXPECT_TRUE(m.colour_encoding.IsSrgb());
  // No profile bytes are in the stream; the profile comes with the default encoding.
  EXPECT_FALSE(m.colour_encoding.icc.empty());
  EXPECT_EQ(m.IntensityTarget(), 255.0f);
}

TEST(SizeHeaderTest, ChoosesTheShortestForm) {
  struct Case {
    uint32_t width, height;
    bool small;
    uint32_t ratio;
    uint64_t bits;
  };
  // Height is coded before width, and a ratio other than 0 replaces the width. The small form
  // needs a height divisible by 8, and a width that is too unless a ratio gives it: 257x8 fails on
  // the width and pays for two full fields, while 64x8 fits in 14 bits.
  const Case cases[] = {
      {256, 256, true, 1, 9},      // 1 + 5 + 3
      {1920, 1080, false, 5, 19},  // 1 + (2 + 13) + 3, width from 16/9
      {257, 8, false, 0, 26},      // 1 + (2 + 9) + 3 + (2 + 9)
      {64, 8, true, 0, 14},        // 1 + 5 + 3 + 5
      {10, 5, false, 7, 15},       // 2/1; 1 + (2 + 9) + 3
      {6, 5, false, 2, 15},        // 12/10 of 5 is 6
      {1, 1u << 30, false, 0, 1 + 32 + 3 + 11},  // the largest coded size
      {1u << 30, 1, false, 0, 1 + 11 + 3 + 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    SizeHeader size;
    ASSERT_TRUE(size.Set(c.width, c.height).ok());
    EXPECT_EQ(size.small, c.small);
    EXPECT_EQ(size.ratio, c.ratio);
    uint64_t bits = 0;
    // BundleBytes both serialises the header and reports the exact bit count, which the byte
    // vector alone cannot give because its last byte may be partly used.
    const std::vector<uint8_t> bytes = testing::BundleBytes(&size, &bits);
    EXPECT_EQ(bits, c.bits);
    SizeHeader read;
    BitReader reader(bytes.data(), bytes.size());
    ASSERT_TRUE(ReadBundle(&reader, &read).ok());
    // For a case with a ratio the width is not in the stream, so this checks that it is rebuilt
    // from the height: 1080 * 16 / 9 = 1920, and 5 * 12 / 10 = 6.
    EXPECT_EQ(read.XSize(), c.width);
    EXPECT_EQ(read.YSize(), c.height);
  }
  // 1920×1080 by hand: small 0, selector 1 with 1079 in 13 bits, ratio 5.
  SizeHeader hd;
  ASSERT_TRUE(hd.Set(1920, 1080).ok());
  uint64_t bits = 0;
  EXPECT_EQ(testing::BundleBytes(&hd, &bits), testing::BitStream([](BitWriter* w) {
              w->Write(1, 0);
              w->Write(2, 1);
              // Sizes are stored minus one, which lets 13 bits reach 8192 and leaves no code for a
              // height of 0. No width follows the ratio.
              w->Write(13, 1079);
              w->Write(3, 5);
            }));
  SizeHeader bad;
  EXPECT_FALSE(bad.Set(0, 5).ok());
  EXPECT_FALSE(bad.Set(5, 0).ok());
  // The shift is done in 64 bits because shifting a 32-bit value by 32 is undefined. Cut down to
  // 32 bits, this size would turn into 0.
  EXPECT_FALSE(bad.Set(uint64_t{1} << 32, 5).ok());
  EXPECT_FALSE(bad.Set(5, uint64_t{1} << 32).ok());
  EXPECT_FALSE(bad.Set(5, (1u << 30) + 1).ok());  // beyond the largest form
  EXPECT_FALSE(bad.Set((1u << 30) + 1, 3).ok());
}

TEST(PreviewHeaderTest, SizesFollowTheirForms) {
  // div8 1, ysize_div8 Val(32) (selector 1), ratio 0, xsize_div8
  // BitsOffset(9, 33) selector 3 with 100 - 33 = 67: 32×8 high, 800 wide.
  const std::vector<uint8_t> bytes = testing::BitStream([](BitWriter* w) {
    w->Write(1, 1);
    w->Write(2, 1);
    w->Write(3, 0);
    w->Write(2, 3);
    // Both sides are coded in units of 8 here, so 67 + 33 = 100 units give the 800 samples
    // expected below, and the 32 of the height selector gives 256.
    w->Write(9, 67);
  });
  PreviewHeader preview;
  BitReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(ReadBundle(&reader, &preview).ok());
  EXPECT_EQ(preview.YSize(), 256u);
  EXPECT_EQ(preview.XSize(), 800u);
  // Changing the field by hand shows that XSize() is worked out from the current ratio and height
  // on each call. The stored width is then ignored, and the division rounds down: 256 * 4 / 3 =
  // 341.33 becomes 341.
  preview.ratio = 3;  // 4/3 of the height
  EXPECT_EQ(preview.XSize(), 341u);
}

TEST(BitDepthTest, ChecksFloatAndIntegerLayouts) {
  struct Case {
    const char* what;
    bool is_float;
    uint32_t bits;
    uint32_t exponent;
    bool valid;
  };
  // For floats the mantissa is what remains after the sign and the exponent: half has 16 - 5 - 1 =
  // 10 bits and single 32 - 8 - 1 = 23. The refused mantissa cases give 33 - 8 - 1 = 24 and 5 - 3
  // - 1 = 1. Integers stop at 31 bits.
  const Case cases[] = {
      {"half", true, 16, 5, true},
      {"single", true, 32, 8, true},
      {"exponent above 8", true, 16, 14, false},
      {"one exponent bit", true, 16, 1, false},
      {"mantissa of 24 bits", true, 33, 8, false},
      {"mantissa of 1 bit", true, 5, 3, false},
      {"16-bit integer", false, 16, 0, true},
      {"31-bit integer", false, 31, 0, true},
      {"32-bit integer", false, 32, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Hand-coded stream: the flag, bits per sample in the offset form, then
    // the exponent bits minus one.
    const std::vector<uint8_t> bytes = testing::BitStream([&](BitWriter* w) {
      w->Write(1, c.is_float);
      w->Write(2, 3);
      // Six bits holding the value minus one reach 64, so the stream can express depths that the
      // check must turn down, such as the 32-bit integer.
      w->Write(6, c.bits - 1);
      // An integer layout has no exponent field at all; the reader must then report an exponent of
      // 0, as the valid integer rows expect.
      if (c.is_float) w->Write(4, c.exponent - 1);
    });
    BitDepth depth;
    BitReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(ReadBundle(&reader, &depth).ok(), c.valid);
    // After a refused read the field values mean nothing, so they are not compared.
    if (!c.valid) continue;
    EXPECT_EQ(depth.bits_per_sample, c.bits);
    EXPECT_EQ(depth.exponent_bits_per_sample, c.exponent);
    uint64_t bits = 0;
    testing::BundleBytes(&depth, &bits);
  }
  BitDepth invalid;
  // The writing side applies the same limit: counting the bits of a 32-bit integer depth already
  // fails. This is why the refused layouts above are built bit by bit and not with the bundle
  // writer.
  invalid.bits_per_sample = 32;
  uint64_t extension_bits = 0, total = 0;
  EXPECT_FALSE(CountBundleBits(&invalid, &extension_bits, &total).ok());
}

TEST(ExtraChannelInfoTest, TypeChecksComeWhereTheyBelong) {
  // all_default 0, type 15 (enum selector 2, 4 bits 13), bit depth integer
  // 8 (flag 0, selector 0), dim_shift 0 (selector 0), name length 0.
  const std::vector<uint8_t> type15 = testing::BitStream([](BitWriter* w) {
    w->Write(1, 0);
    w->Write(2, 2);
    // Selector 2 adds an offset of 2 to its four bits, so 13 stands for type 15, and the 5 in the
    // next stream for type 7.
    w->Write(4, 13);
    w->Write(1, 0);
    w->Write(2, 0);
    w->Write(2, 0);
    w->Write(2, 0);
  });
  ExtraChannelInfo info;
  BitReader reader(type15.data(), type15.size());
  // Type 15 passes the enum check but is refused once the visit is over, after 1 + 2 + 4 + 1 + 2 +
  // 2 + 2 = 14 bits. The status must be STATUS_ERROR, since running out of input is reported with
  // a different one.
  EXPECT_EQ(ReadBundle(&reader, &info), STATUS_ERROR);
  EXPECT_EQ(reader.TotalBitsConsumed(), 14u);  // every field was read first
  // Type 7 is no member: the visit stops right after the type.
  const std::vector<uint8_t> type7 = testing::BitStream([](BitWriter* w) {
    w->Write(1, 0);
    w->Write(2, 2);
    w->Write(4, 5);
    // Spare bits, so that a reader which wrongly went on past the type would find input. The
    // position of 7 bits (1 + 2 + 4) then proves that it stopped.
    w->Write(16, 0);
  });
  BitReader reader7(type7.data(), type7.size());
  EXPECT_EQ(ReadBundle(&reader7, &info), STATUS_ERROR);
  EXPECT_EQ(reader7.TotalBitsConsumed(), 7u);
  // dim_shift 4 is refused.
  const std::vector<uint8_t> shift4 = testing::BitStream([](BitWriter* w) {
    w->Write(1, 0);
    w->Write(2, 0);  // alpha
    w->Write(1, 0);
    w->Write(2, 0);
    w->Write(2, 2);  // Val(4)
    // Zeros for the fields after dim_shift keep the stream long enough, so the error can come from
    // the shift value and not from missing bits.
    w->Write(8, 0);
  });
  BitReader reader4(shift4.data(), shift4.size());
  EXPECT_EQ(ReadBundle(&reader4, &info), STATUS_ERROR);
}

TEST(ExtraChannelInfoTest, ConditionalFieldsRoundTrip) {
  ExtraChannelInfo spot;
  spot.type = ExtraChannelType::kSpotColour;
  // 0.5 and 1.0 are exact in 16-bit floats, which is what allows the exact comparison after the
  // round trip.
  spot.spot_color[0] = 0.5f;
  spot.spot_color[3] = 1.0f;
  spot.name = "varnish";
  spot.dim_shift = 2;
  ExtraChannelInfo cfa;
  cfa.type = ExtraChannelType::kCfa;
  cfa.cfa_channel = 40;
  ExtraChannelInfo alpha;
  alpha.alpha_associated = true;
  alpha.bit_depth.bits_per_sample = 16;
  // The three channels share one loop that compares the common fields. The type-specific ones are
  // compared just for the channel that sets them.
  for (ExtraChannelInfo* info : {&spot, &cfa, &alpha}) {
    uint64_t bits = 0;
    const std::vector<uint8_t> bytes = testing::BundleBytes(info, &bits);
    ExtraChannelInfo read;
    BitReader reader(bytes.data(), bytes.size());
    ASSERT_TRUE(ReadBundle(&reader, &read).ok());
    // Reader and writer must agree on which conditional fields are present. One field too many or
    // too few on either side would show up as a different bit position.
    EXPECT_EQ(reader.TotalBitsConsumed(), bits);
    EXPECT_EQ(read.type, info->type);
    EXPECT_EQ(read.name, info->name);
    EXPECT_EQ(read.dim_shift, info->dim_shift);
    EXPECT_EQ(read.alpha_associated, info->alpha_associated);
    EXPECT_EQ(read.bit_depth.bits_per_sample, info->bit_depth.bits_per_sample);
    if (info->type == ExtraChannelType::kSpotColour) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(read.spot_color[i], info->spot_color[i]);
    }
    if (info->type == ExtraChannelType::kCfa) {
      EXPECT_EQ(read.cfa_channel, 40u);
    }
  }
}

TEST(ToneMappingTest, RefusesInconsistentLuminances) {
  struct Case {
    const char* what;
    float target, min_nits;
    bool relative;
    float linear_below;
    bool valid;
  };
  // The target must be above zero and the minimum between zero and the target. linear_below is
  // judged by the flag: as an absolute level 2 is fine, but relative to the display maximum it is
  // a fraction, so 2 is refused and 0.5 accepted.
  const Case cases[] = {
      {"HDR", 4000, 0.05f, false, 0, true},
      {"min above target", 100, 200, false, 0, false},
      {"zero target", 0, 0, false, 0, false},
      {"negative min", 255, -1, false, 0, false},
      {"absolute linear_below 2", 255, 0, false, 2, true},
      {"relative linear_below 2", 255, 0, true, 2, false},
      {"relative linear_below 0.5", 255, 0, true, 0.5f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = testing::BitStream([&](BitWriter* w) {
      // all_default must be 0, or the values after it would not be read at all.
      w->Write(1, 0);
      EXPECT_TRUE(WriteF16(c.target, w).ok());
      EXPECT_TRUE(WriteF16(c.min_nits, w).ok());
      w->Write(1, c.relative);
      EXPECT_TRUE(WriteF16(c.linear_below, w).ok());
    });
    ToneMapping tm;
    BitReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(ReadBundle(&reader, &tm).ok(), c.valid);
  }
}

TEST(ImageMetadataTest, DefaultIsOneBit) {
  ImageMetadata metadata;
  uint64_t extension_bits = 0, total = 0;
  ASSERT_TRUE(CountBundleBits(&metadata, &extension_bits, &total).ok());
  EXPECT_EQ(total, 1u);
  // Orientation alone turns on the extra fields.
  metadata.orientation = 6;
  uint64_t bits = 0;
  const std::vector<uint8_t> bytes = testing::BundleBytes(&metadata, &bits);
  // all_default 0, extra_fields 1, orientation 101, three flags 000, bit
  // depth 0 + 00, 16-bit buffers 1, no extra channels 00, xyb 1, colour
  // encoding all default 1, tone mapping all default 1, extensions 00.
  EXPECT_EQ(bytes, testing::BitStream([](BitWriter* w) {
              w->Write(1, 0);
              w->Write(1, 1);
              // The orientation is stored minus one: 6 becomes 5, which is 101 in stream order.
              w->Write(3, 5);
              w->Write(3, 0);
              w->Write(1, 0);
              w->Write(2, 0);
              w->Write(1, 1);
              w->Write(2, 0);
              w->Write(1, 1);
              w->Write(1, 1);
              w->Write(1, 1);
              w->Write(2, 0);
            }));
  // The total follows from the widths above: 1 + 1 + 3 + 3 + 1 + 2 + 1 + 2 + 1 + 1 + 1 + 2 = 19.
  EXPECT_EQ(bits, 19u);
}

TEST(ImageMetadataTest, AllDefaultMetadataReplacesAnIccOnlyColour) {
  ImageMetadata reused;
  // Puts the colour encoding into a state that differs from the default, so that the read has
  // something to undo. With a fresh object, a reader that left old values in place would pass
  // unnoticed.
  ASSERT_TRUE(reused.colour_encoding.SetIccProfileUnparsed({1, 2, 3}).ok());
  // The lowest bit of the byte is read first, so the value 1 is a complete stream with all_default
  // set.
  const uint8_t one = 1;
  BitReader reader(&one, 1);
  ASSERT_TRUE(ReadBundle(&reader, &reused).ok());
  EXPECT_FALSE(reused.colour_encoding.want_icc);
  EXPECT_TRUE(reused.colour_encoding.have_fields);
  EXPECT_TRUE(reused.colour_encoding.IsSrgb());
  // The three bytes set above must be gone; the flags alone would not show a stale profile.
  EXPECT_EQ(reused.colour_encoding.icc, SrgbColourEncodings(false).icc);
}

TEST(ImageMetadataTest, ExtraChannelListFollowsTheCountRead) {
  // A reused header with two channels reads a stream with none: the list
  // must be emptied, not kept.
  ImageMetadata with_channels;
  // The list is resized and num_extra_channels is left alone. The read below still finds two
  // channels, so the writer takes the count from the list.
  with_channels.extra_channel_info.resize(2);
  with_channels.bit_depth.bits_per_sample = 10;
  uint64_t bits = 0;
  const std::vector<uint8_t> two = testing::BundleBytes(&with_channels, &bits);
  ImageMetadata none;
  none.bit_depth.bits_per_sample = 10;  // keeps the metadata from being all default
  const std::vector<uint8_t> zero = testing::BundleBytes(&none, &bits);

  ImageMetadata reused;
  BitReader r1(two.data(), two.size());
  ASSERT_TRUE(ReadBundle(&r1, &reused).ok());
  EXPECT_EQ(reused.extra_channel_info.size(), 2u);
  BitReader r2(zero.data(), zero.size());
  // Reads into the same object on purpose: the two entries of the first read are still in it when
  // the count of 0 arrives.
  ASSERT_TRUE(ReadBundle(&r2, &reused).ok());
  EXPECT_EQ(reused.num_extra_channels, 0u);
  EXPECT_TRUE(reused.extra_channel_info.empty());
  EXPECT_FALSE(reused.HasAlpha());

  // A count of 4096 is checked against the bits left before the list is
  // built, each entry taking at least its all_default bit: a stream too short
  // for that runs out with no entry built; one that holds 4096 all-default
  // entries gets them all, and runs out after them.
  for (size_t entries_given : {1, 4096}) {
    SCOPED_TRACE(entries_given);
    const std::vector<uint8_t> many = testing::BitStream(
        [&](BitWriter* w) {
          w->Write(1, 0);   // all_default
          w->Write(1, 0);   // extra_fields
          w->Write(1, 0);   // bit depth: integer
          w->Write(2, 0);   // 8 bits
          w->Write(1, 1);   // 16-bit buffers
          w->Write(2, 3);   // BitsOffset(12, 1)
          // 4095 plus the offset of 1 is the count of 4096. The header up to here takes 20 bits.
          w->Write(12, 4095);
          for (size_t i = 0; i < entries_given; ++i) w->Write(1, 1);  // all default
        },
        nullptr, 8192);
    ImageMetadata big;
    BitReader r3(many.data(), many.size());
    // Both streams end with this status, so the list size below is what tells them apart. With
    // 4096 entries the stream has 20 + 4096 = 4116 bits in 515 bytes, which leaves just 4 bits for
    // the fields after the list, too few to finish.
    EXPECT_EQ(ReadBundle(&r3, &big), STATUS_INPUT_EXHAUSTED);
    EXPECT_EQ(big.extra_channel_info.size(), entries_given == 1 ? 0u : 4096u);
  }
}

// Fills a header with random values that stay within the limits the bundles check, so that writing
// it must succeed. It returns void because ASSERT_TRUE needs that; a failed assertion leaves just
// this function and the caller runs on.
void RandomMetadata(std::mt19937* rng, ImageMetadata* m) {
  auto coin = [&] { return ((*rng)() & 1) != 0; };
  m->orientation = 1 + (*rng)() % 8;
  m->have_intrinsic_size = coin();
  if (m->have_intrinsic_size) {
    // The order in which the two arguments draw from the generator is up to the compiler, so width
    // and height may swap between builds. The test compares with the header it made and not with
    // fixed numbers, so this does not matter.
    ASSERT_TRUE(m->intrinsic_size.Set(1 + (*rng)() % 5000, 1 + (*rng)() % 5000).ok());
  }
  m->have_preview = coin();
  if (m->have_preview) {
    // Without div8 the plain ysize and xsize are in use. When the drawn ratio is not 0, XSize()
    // comes from the height and the xsize drawn below has no effect, so the test compares XSize()
    // and not the field.
    m->preview_size.div8 = false;
    m->preview_size.ysize = 1 + (*rng)() % 4000;
    m->preview_size.ratio = (*rng)() % 8;
    m->preview_size.xsize = 1 + (*rng)() % 4000;
  }
  m->have_animation = coin();
  if (m->have_animation) {
    m->animation.tps_numerator = 1 + (*rng)() % 100000;
    m->animation.tps_denominator = 1 + (*rng)() % 1024;
    m->animation.num_loops = (*rng)() % 70000;
    m->animation.have_timecodes = coin();
  }
  m->bit_depth.floating_point_sample = coin();
  if (m->bit_depth.floating_point_sample) {
    m->bit_depth.bits_per_sample = coin() ? 16 : 32;
    // Pairs each sample size with an exponent that passes the float check: 16 with 5 and 32 with
    // 8. Independent draws could give a mantissa that is refused.
    m->bit_depth.exponent_bits_per_sample = m->bit_depth.bits_per_sample == 16 ? 5 : 8;
  } else {
    m->bit_depth.bits_per_sample = 1 + (*rng)() % 31;
  }
  m->modular_16_bit_buffer_sufficient = coin();
  m->extra_channel_info.resize((*rng)() % 4);
  for (ExtraChannelInfo& info : m->extra_channel_info) {
    const ExtraChannelType types[] = {ExtraChannelType::kAlpha, ExtraChannelType::kDepth,
                                      ExtraChannelType::kSpotColour, ExtraChannelType::kBlack,
                                      ExtraChannelType::kCfa, ExtraChannelType::kOptional};
    info.type = types[(*rng)() % 6];
    // Stays within 0 to 3, because a shift of 4 is refused.
    info.dim_shift = (*rng)() % 4;
    info.name.assign((*rng)() % 20, 'n');
    // The next three fields are set whatever the type is. Those that do not belong to the type
    // drawn are not compared after the round trip.
    info.alpha_associated = coin();
    info.spot_color[1] = 0.25f * ((*rng)() % 4);
    info.cfa_channel = (*rng)() % 200;
  }
  m->xyb_encoded = coin();
  if (coin()) {
    // The values run from 256 to 9984 in steps of 256 and stay above the min_nits of 0.5 set next.
    // Exact 16-bit floats come back unchanged, so the test can compare them for equality.
    m->tone_mapping.intensity_target = 256.0f * (1 + (*rng)() % 39);  // exact halves
    m->tone_mapping.min_nits = 0.5f;
    m->tone_mapping.relative_to_max_display = coin();
    // At most 1, so it is valid whether or not the relative flag was drawn.
    m->tone_mapping.linear_below = 0.25f;
  }
}

TEST(ImageMetadataTest, RandomHeadersRoundTripAndTruncateCleanly) {
  // A fixed seed gives the same generator sequence on each run, so a failing iteration number can
  // be used to reproduce the case.
  std::mt19937 rng(42);
  for (int iteration = 0; iteration < 60; ++iteration) {
    SCOPED_TRACE(iteration);
    ImageMetadata m;
    RandomMetadata(&rng, &m);
    uint64_t extension_bits = 0, total = 0;
    ASSERT_TRUE(CountBundleBits(&m, &extension_bits, &total).ok());
    uint64_t bits = 0;
    const std::vector<uint8_t> bytes = testing::BundleBytes(&m, &bits);
    // Counting and writing are separate passes over the header and must arrive at the same size.
    EXPECT_EQ(bits, total);
    ImageMetadata read;
    BitReader reader(bytes.data(), bytes.size());
    ASSERT_TRUE(ReadBundle(&reader, &read).ok());
    EXPECT_EQ(reader.TotalBitsConsumed(), bits);
    EXPECT_EQ(read.orientation, m.orientation);
    EXPECT_EQ(read.have_intrinsic_size, m.have_intrinsic_size);
    // The size is coded just when its flag is set; otherwise there is nothing to compare.
    if (m.have_intrinsic_size) {
      EXPECT_EQ(read.intrinsic_size.XSize(), m.intrinsic_size.XSize());
    }
    EXPECT_EQ(read.have_preview, m.have_preview);
    if (m.have_preview) {
      EXPECT_EQ(read.preview_size.XSize(), m.preview_size.XSize());
    }
    EXPECT_EQ(read.have_animation, m.have_animation);
    if (m.have_animation) {
      EXPECT_EQ(read.animation.tps_numerator, m.animation.tps_numerator);
      EXPECT_EQ(read.animation.num_loops, m.animation.num_loops);
    }
    EXPECT_EQ(read.bit_depth.bits_per_sample, m.bit_depth.bits_per_sample);
    EXPECT_EQ(read.bit_depth.exponent_bits_per_sample, m.bit_depth.exponent_bits_per_sample);
    EXPECT_EQ(read.modular_16_bit_buffer_sufficient, m.modular_16_bit_buffer_sufficient);
    // An assertion and not an expectation: the loop below indexes both lists and would run past
    // the shorter one.
    ASSERT_EQ(read.extra_channel_info.size(), m.extra_channel_info.size());
    for (size_t i = 0; i < m.extra_channel_info.size(); ++i) {
      EXPECT_EQ(read.extra_channel_info[i].type, m.extra_channel_info[i].type);
      EXPECT_EQ(read.extra_channel_info[i].name, m.extra_channel_info[i].name);
      EXPECT_EQ(read.extra_channel_info[i].dim_shift, m.extra_channel_info[i].dim_shift);
    }
    EXPECT_EQ(read.xyb_encoded, m.xyb_encoded);
    EXPECT_EQ(read.tone_mapping.intensity_target, m.tone_mapping.intensity_target);
    EXPECT_EQ(read.tone_mapping.relative_to_max_display, m.tone_mapping.relative_to_max_display);
    // Tries each shorter length from 0 up, with a fresh object each time. Losing even the last
    // byte loses at least one header bit, so no prefix may be reported as readable. This also
    // covers a cut inside nested bundles and names.
    for (size_t size = 0; size < bytes.size(); ++size) {
      BitReader probe(bytes.data(), size);
      ImageMetadata scratch;
      ASSERT_FALSE(CanReadBundle(&probe, &scratch)) << size;
    }
  }
}

TEST(CustomTransformDataTest, DefaultTwoTimesKernelIsANormalisedSymmetricMatrix) {
  const float* w = DefaultUpsampling2Weights();
  // The 15 values are the upper triangle of a 5×5 matrix; all 25 sum to 1.
  double sum = 0.0;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const int lo = i < j ? i : j;
      const int hi = i < j ? j : i;
      // Position of (lo, hi) in the triangle stored row by row. Rows shrink by one entry each, so
      // the centre (2, 2) is at 10 - 3 + 2 = 9 and the last corner (4, 4) at 20 - 10 + 4 = 14.
      // Ordering the indices first makes (i, j) and (j, i) share an entry, so off-diagonal weights
      // count twice.
      sum += w[lo * 5 - lo * (lo + 1) / 2 + hi];
    }
  }
  EXPECT_NEAR(sum, 1.0, 1e-5);
  EXPECT_EQ(w[0], -0.017162000760436058f);
  EXPECT_EQ(w[9], 0.5666155f);  // the centre weight
  EXPECT_EQ(w[14], -0.0021353899501264095f);

  CustomTransformData data;
  const float* weights = nullptr;
  size_t count = 0;
  // Factor 2 is served from the default weights with nothing coded; 15 is 5 * 6 / 2, the size of
  // the triangle.
  ASSERT_TRUE(data.UpsamplingWeights(2, &weights, &count).ok());
  EXPECT_EQ(count, 15u);
  EXPECT_EQ(weights[9], 0.5666155f);
  // Without coded weights, 4× and 8× cannot be served.
  EXPECT_EQ(data.UpsamplingWeights(4, &weights, &count), STATUS_ERROR);
  EXPECT_EQ(data.UpsamplingWeights(8, &weights, &count), STATUS_ERROR);
  // 3 is not an upsampling factor here, with or without coded weights.
  EXPECT_EQ(data.UpsamplingWeights(3, &weights, &count), STATUS_ERROR);
}

TEST(CustomTransformDataTest, CodedWeightsRoundTrip) {
  CustomTransformData data;
  data.xyb_encoded = false;
  // Bit 1 of the mask brings in the weights for 4×; the last test uses bit 0 for 2×.
  data.custom_weights_mask = 2;
  // Multiples of 1/64 up to 54/64 are exact in 16-bit floats and survive the coding unchanged.
  for (size_t i = 0; i < kUpsampling4Weights; ++i) data.upsampling4_weights[i] = i / 64.0f;
  uint64_t bits = 0;
  const std::vector<uint8_t> bytes = testing::BundleBytes(&data, &bits);
  // One all_default bit, three mask bits and 55 weights of 16 bits: 884 in total.
  EXPECT_EQ(bits, 1u + 3 + 55 * 16);
  CustomTransformData read;
  // The flag is not part of this bundle, so the reading side must be given the same value as the
  // writing side. Otherwise it would take the mask and weights for the inverse matrix.
  read.xyb_encoded = false;
  BitReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(ReadBundle(&reader, &read).ok());
  const float* weights = nullptr;
  size_t count = 0;
  ASSERT_TRUE(read.UpsamplingWeights(4, &weights, &count).ok());
  EXPECT_EQ(weights[54], 54 / 64.0f);
  // The XYB flag brings the inverse matrix in.
  CustomTransformData xyb;
  // One changed entry is enough to stop both the matrix and the bundle around it from being all
  // default.
  xyb.opsin_inverse_matrix.inverse_matrix[0] = 10.0f;
  const std::vector<uint8_t> with_matrix = testing::BundleBytes(&xyb, &bits);
  // An all_default bit for the bundle and one for the matrix, 16 floats of 16 bits, then the three
  // mask bits with no weights: 261 bits.
  EXPECT_EQ(bits, 1u + 1 + 16 * 16 + 3);
  CustomTransformData xyb_read;
  BitReader xyb_reader(with_matrix.data(), with_matrix.size());
  ASSERT_TRUE(ReadBundle(&xyb_reader, &xyb_read).ok());
  EXPECT_EQ(xyb_read.opsin_inverse_matrix.inverse_matrix[0], 10.0f);
}

TEST(ImageMetadataTest, DefaultIntensityTargetFollowsTheTransferFunction) {
  ImageMetadata m;
  DefaultIntensityTarget(&m);
  EXPECT_EQ(m.IntensityTarget(), 255.0f);
  m.colour_encoding.tf.transfer_function = TransferFunctionType::kPq;
  DefaultIntensityTarget(&m);
  EXPECT_EQ(m.IntensityTarget(), 10000.0f);
  m.colour_encoding.tf.transfer_function = TransferFunctionType::kHlg;
  DefaultIntensityTarget(&m);
  EXPECT_EQ(m.IntensityTarget(), 1000.0f);
  // The transfer function is still kHlg here, so this shows that a gamma takes precedence over it
  // and brings back 255.
  m.colour_encoding.tf.have_gamma = true;
  DefaultIntensityTarget(&m);
  EXPECT_EQ(m.IntensityTarget(), 255.0f);
  float scaled[36];
  // The factor is 255 divided by the target, 0.5 for 510. Each of the 9 matrix values is written
  // four times in a row, hence 36 floats: entries 0 to 3 hold the first value and 32 to 35 the
  // last.
  ScaleOpsinInverseMatrix(DefaultOpsinInverseMatrix(), scaled, 510.0f);
  EXPECT_EQ(scaled[0], DefaultOpsinInverseMatrix()[0] * 0.5f);
  EXPECT_EQ(scaled[3], scaled[0]);
  EXPECT_EQ(scaled[35], DefaultOpsinInverseMatrix()[8] * 0.5f);
}

TEST(CodestreamHeadersTest, TransformDataTakesTheXybFlagOfTheMetadata) {
  CodestreamMetadata metadata;
  ASSERT_TRUE(metadata.size.Set(8, 8).ok());
  metadata.image_metadata.xyb_encoded = false;
  metadata.transform_data.custom_weights_mask = 1;
  BitWriter writer(Heap());
  ASSERT_TRUE(WriteCodestreamHeaders(&metadata, &writer, nullptr).ok());
  // Writing the headers changes the metadata passed in: the flag of the image metadata is copied
  // into the transform data.
  EXPECT_FALSE(metadata.transform_data.xyb_encoded);
  // 16 + size (1 + 5 + 3) + metadata; the transform data has no inverse
  // matrix: 1 + 3 + 15 × 16 bits.
  uint64_t extension_bits = 0, metadata_bits = 0, transform_bits = 0;
  ASSERT_TRUE(CountBundleBits(&metadata.image_metadata, &extension_bits, &metadata_bits).ok());
  // Must come after the headers are written. The count depends on the flag copied there; with the
  // flag still set it would include an inverse matrix that is not in the stream.
  ASSERT_TRUE(CountBundleBits(&metadata.transform_data, &extension_bits, &transform_bits).ok());
  EXPECT_EQ(transform_bits, 1u + 3 + 15 * 16);
  EXPECT_EQ(writer.BitsWritten(), 16 + 9 + metadata_bits + transform_bits);
}

}  // namespace
}  // namespace vog
