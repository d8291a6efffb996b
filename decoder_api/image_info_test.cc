// SPDX-License-Identifier: BSD-3-Clause
// The image-information event and the queries that follow it, for headers
// written by the codestream header writer and decoded through the public
// interface, whole and at every cut, bare and inside containers.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>
#include <vog/decode.h>

#include "core/allocator.h"
#include "core/bit_writer.h"
#include "core/image_headers.h"
#include "testing/container_builder.h"

namespace vog {
namespace {

using testing::Bytes;
using testing::ContainerBuilder;

// Builds image metadata, writes it as codestream headers, decodes them through the public
// interface and compares the reported information with what was set. DecodeInfo carries most
// tests: it repeats the decode for many input splits, bare and in a container, and requires one
// identical answer. Other tests drive a decoder by hand, for per-channel queries and for damaged
// headers that must fail. The memory manager here is set up once, on first use, and is static so
// that its pointer stays valid for each writer.
const VogMemoryManager* Heap() {
  static VogMemoryManager manager = [] {
    VogMemoryManager m;
    (void)InitMemoryManager(&m, nullptr);
    return m;
  }();
  return &manager;
}

// The codestream headers of `metadata`, then bytes standing for the rest of
// the codestream.
Bytes WriteHeaders(CodestreamMetadata* metadata) {
  BitWriter writer(Heap());
  EXPECT_TRUE(WriteCodestreamHeaders(metadata, &writer, nullptr).ok());
  Bytes bytes(writer.data(), writer.data() + writer.WrittenBytes());
  bytes.insert(bytes.end(), 8, 0x00);
  return bytes;
}

// Fields not set here keep the defaults of ExtraChannelInfo.
ExtraChannelInfo AlphaChannel(uint32_t bits, bool premultiplied) {
  ExtraChannelInfo alpha;
  alpha.type = ExtraChannelType::kAlpha;
  alpha.bit_depth.bits_per_sample = bits;
  alpha.alpha_associated = premultiplied;
  return alpha;
}

// Decodes the headers at every cut, bare and split over three "jxlp" boxes,
// expects the same image information each time, and returns it.
VogBasicInfo DecodeInfo(CodestreamMetadata* metadata, bool keep_orientation = false,
                        float desired_intensity_target = 0) {
  const Bytes cs = WriteHeaders(metadata);
  // Rounded down, so the last box takes the remainder: 20 bytes split into 6, 6 and 8.
  const size_t third = cs.size() / 3;
  // The Exif box between the first two parts makes the decoder step over a foreign box in the
  // middle of the codestream and still join the parts.
  const Bytes boxed = ContainerBuilder()
                          .Signature()
                          .Ftyp()
                          .Jxlp(0, false, Bytes(cs.begin(), cs.begin() + third))
                          .Box("Exif", Bytes(20, 1))
                          .Jxlp(1, false, Bytes(cs.begin() + third, cs.begin() + 2 * third))
                          .Jxlp(2, true, Bytes(cs.begin() + 2 * third, cs.end()))
                          .bytes();
  VogBasicInfo first = {};
  bool have_first = false;
  // The bare file goes first, so its first result becomes the reference that the boxed decodes
  // must match too.
  for (const Bytes* file : {&cs, &boxed}) {
    for (size_t cut = 0; cut < file->size(); ++cut) {
      // A new decoder for each cut keeps state from one split out of the next.
      VogDecoder* dec = VogDecoderCreate(nullptr);
      EXPECT_EQ(VOG_DECODER_OK, VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO));
      EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetKeepOrientation(dec, keep_orientation));
      EXPECT_EQ(VOG_DECODER_OK,
                VogDecoderSetDesiredIntensityTarget(dec, desired_intensity_target));
      // Cut 0 stands for the whole file in one piece; an empty first input is not tried.
      size_t given = cut == 0 ? file->size() : cut;
      EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, file->data(), given));
      VogDecoderStatus status = VogDecoderProcessInput(dec);
      // A cut beyond the headers yields the event on the first call and skips this branch.
      // Otherwise the information must still be unavailable, and the remaining bytes are supplied.
      if (status == VOG_DECODER_WANTS_INPUT) {
        VogBasicInfo none;
        EXPECT_EQ(VOG_DECODER_WANTS_INPUT, VogDecoderGetBasicInfo(dec, &none));
        // Bytes the decoder did not consume have to be given again. With a 40-byte file, 10 given
        // and 3 unconsumed, the second input starts at offset 7 and holds 40 - 10 + 3 = 33 bytes.
        const size_t unconsumed = VogDecoderReleaseInput(dec);
        EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, file->data() + given - unconsumed,
                                                     file->size() - given + unconsumed));
        status = VogDecoderProcessInput(dec);
      }
      VogDecoderCloseInput(dec);
      EXPECT_EQ(VOG_EVENT_IMAGE_INFO, status) << "cut " << cut;
      VogBasicInfo info;
      // The pattern makes a byte the getter leaves unwritten read as 0x77 instead of a chance
      // zero, which the reserved-bytes check in DefaultHeaders would catch.
      memset(&info, 0x77, sizeof(info));
      EXPECT_EQ(VOG_DECODER_OK, VogDecoderGetBasicInfo(dec, &info));
      // A null output is accepted once the information is known, so a caller can ask only whether
      // it is there.
      EXPECT_EQ(VOG_DECODER_OK, VogDecoderGetBasicInfo(dec, nullptr));
      // The one subscribed event has been delivered, so the next call is expected to finish with
      // OK.
      EXPECT_EQ(VOG_DECODER_OK, VogDecoderProcessInput(dec));
      VogDecoderDestroy(dec);
      // The container flag is the one field that should differ between the two files. It is
      // checked here and then cleared, so that memcmp can compare the whole struct; the returned
      // copy therefore has it cleared as well.
      EXPECT_EQ(file == &boxed, info.have_container == VOG_TRUE);
      info.have_container = VOG_FALSE;
      if (!have_first) {
        first = info;
        have_first = true;
      }
      EXPECT_EQ(0, memcmp(&first, &info, sizeof(info))) << "cut " << cut;
    }
  }
  return first;
}

// Only the size is set, so the other expectations pin down the defaults a header carries when
// nothing else is stored.
TEST(ImageInfoTest, DefaultHeaders) {
  CodestreamMetadata metadata;
  ASSERT_TRUE(metadata.size.Set(1920, 1080).ok());
  const VogBasicInfo info = DecodeInfo(&metadata);
  EXPECT_EQ(1920u, info.xsize);
  EXPECT_EQ(1080u, info.ysize);
  EXPECT_EQ(8u, info.bits_per_sample);
  EXPECT_EQ(0u, info.exponent_bits_per_sample);
  EXPECT_EQ(255.0f, info.intensity_target);
  EXPECT_EQ(VOG_FALSE, info.uses_stored_profile);
  EXPECT_EQ(VOG_ORIENTATION_UPRIGHT, info.orientation);
  EXPECT_EQ(3u, info.num_color_channels);
  EXPECT_EQ(0u, info.num_extra_channels);
  EXPECT_EQ(0u, info.alpha_bits);
  EXPECT_EQ(VOG_FALSE, info.have_preview);
  EXPECT_EQ(VOG_FALSE, info.have_animation);
  // Without a stored intrinsic size, the image size is reported in its place.
  EXPECT_EQ(1920u, info.intrinsic_xsize);
  EXPECT_EQ(1080u, info.intrinsic_ysize);
  for (uint8_t byte : info.reserved) EXPECT_EQ(0, byte);
}

TEST(ImageInfoTest, OrientationExchangesSizesUnlessKept) {
  CodestreamMetadata metadata;
  ASSERT_TRUE(metadata.size.Set(300, 200).ok());
  // Orientation 6 is a quarter turn, so undoing it shows the 300×200 image as 200×300.
  metadata.image_metadata.orientation = 6;
  VogBasicInfo info = DecodeInfo(&metadata);
  EXPECT_EQ(200u, info.xsize);
  EXPECT_EQ(300u, info.ysize);
  // The decoder undoes the turn itself, so it reports upright; reporting 6 would make a caller
  // turn the image twice.
  EXPECT_EQ(VOG_ORIENTATION_UPRIGHT, info.orientation);
  // The substitute for a missing intrinsic size follows the displayed size, exchange included.
  EXPECT_EQ(200u, info.intrinsic_xsize);
  info = DecodeInfo(&metadata, /*keep_orientation=*/true);
  EXPECT_EQ(300u, info.xsize);
  EXPECT_EQ(200u, info.ysize);
  // With the orientation kept, the sizes stay as stored and the caller learns which turn is left
  // to apply.
  EXPECT_EQ(VOG_ORIENTATION_ROTATED_90_CW, info.orientation);

  // A stored intrinsic size is reported as stored, never exchanged.
  ASSERT_TRUE(metadata.size.Set(600, 400).ok());
  metadata.image_metadata.have_intrinsic_size = true;
  ASSERT_TRUE(metadata.image_metadata.intrinsic_size.Set(300, 200).ok());
  // The metadata still has orientation 6, so the image's own width changes from 600 to 400 when
  // the turn is undone while the intrinsic size stays 300×200.
  for (bool keep : {false, true}) {
    info = DecodeInfo(&metadata, keep);
    EXPECT_EQ(300u, info.intrinsic_xsize);
    EXPECT_EQ(200u, info.intrinsic_ysize);
    EXPECT_EQ(keep ? 600u : 400u, info.xsize);
  }
}

TEST(ImageInfoTest, GreyFloatWithToneMappingAndDesiredTarget) {
  CodestreamMetadata metadata;
  ASSERT_TRUE(metadata.size.Set(8, 8).ok());
  ImageMetadata& m = metadata.image_metadata;
  m.colour_encoding.colour_space = ColourSpace::kGrey;
  m.bit_depth.floating_point_sample = true;
  // Sixteen bits with five exponent bits is the half-float layout.
  m.bit_depth.bits_per_sample = 16;
  m.bit_depth.exponent_bits_per_sample = 5;
  // This is what turns uses_stored_profile on below; the default headers report it as false.
  m.xyb_encoded = false;
  m.tone_mapping.intensity_target = 1000;
  m.tone_mapping.min_nits = 0.5f;
  VogBasicInfo info = DecodeInfo(&metadata);
  EXPECT_EQ(1u, info.num_color_channels);
  EXPECT_EQ(16u, info.bits_per_sample);
  EXPECT_EQ(5u, info.exponent_bits_per_sample);
  EXPECT_EQ(VOG_TRUE, info.uses_stored_profile);
  // The desired target defaults to 0 in DecodeInfo, which leaves the stored 1000 in place.
  EXPECT_EQ(1000.0f, info.intensity_target);
  EXPECT_EQ(0.5f, info.min_nits);
  // A nonzero desired target replaces the stored one in the reported information.
  info = DecodeInfo(&metadata, false, 300.0f);
  EXPECT_EQ(300.0f, info.intensity_target);
}

TEST(ImageInfoTest, PreviewAndAnimation) {
  CodestreamMetadata metadata;
  ASSERT_TRUE(metadata.size.Set(640, 480).ok());
  ImageMetadata& m = metadata.image_metadata;
  m.have_preview = true;
  m.preview_size.div8 = false;
  m.preview_size.ysize = 48;
  // With ratio 0 the width is stored on its own instead of being derived from the height, so xsize
  // has to be set.
  m.preview_size.ratio = 0;
  m.preview_size.xsize = 64;
  m.have_animation = true;
  // A rate of 1000/1001 is not a whole number, so both terms have to survive the round trip
  // separately.
  m.animation.tps_numerator = 1000;
  m.animation.tps_denominator = 1001;
  m.animation.num_loops = 3;
  m.animation.have_timecodes = true;
  const VogBasicInfo info = DecodeInfo(&metadata);
  EXPECT_EQ(VOG_TRUE, info.have_preview);
  EXPECT_EQ(64u, info.preview.xsize);
  EXPECT_EQ(48u, info.preview.ysize);
  EXPECT_EQ(VOG_TRUE, info.have_animation);
  EXPECT_EQ(1000u, info.animation.tps_numerator);
  EXPECT_EQ(1001u, info.animation.tps_denominator);
  EXPECT_EQ(3u, info.animation.num_loops);
  EXPECT_EQ(VOG_TRUE, info.animation.have_timecodes);
}

TEST(ImageInfoTest, ExtraChannels) {
  CodestreamMetadata metadata;
  ASSERT_TRUE(metadata.size.Set(16, 16).ok());
  ImageMetadata& m = metadata.image_metadata;
  ExtraChannelInfo depth;
  depth.type = ExtraChannelType::kDepth;
  depth.bit_depth.bits_per_sample = 12;
  depth.dim_shift = 1;
  ExtraChannelInfo spot;
  spot.type = ExtraChannelType::kSpotColour;
  spot.name = "gold";
  spot.spot_color[0] = 1.0f;
  spot.spot_color[1] = 0.75f;
  spot.spot_color[2] = 0.0f;
  spot.spot_color[3] = 0.5f;
  // Alpha sits between two other types, so a lookup that simply took the first channel would
  // report 12 bits instead of 10.
  m.extra_channel_info = {depth, AlphaChannel(10, true), spot};
  const VogBasicInfo info = DecodeInfo(&metadata);
  EXPECT_EQ(3u, info.num_extra_channels);
  // The first alpha channel, wherever it is in the list.
  EXPECT_EQ(10u, info.alpha_bits);
  EXPECT_EQ(VOG_TRUE, info.alpha_premultiplied);

  // DecodeInfo destroys its decoders, so the headers are written again for one that stays open for
  // the channel queries.
  const Bytes cs = WriteHeaders(&metadata);
  VogDecoder* dec = VogDecoderCreate(nullptr);
  ASSERT_NE(nullptr, dec);
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO));
  VogExtraChannelInfo channel;
  // Before the headers are decoded, the query asks for input instead of failing, even though index
  // 0 will turn out to be valid.
  EXPECT_EQ(VOG_DECODER_WANTS_INPUT, VogDecoderGetExtraChannelInfo(dec, 0, &channel));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, cs.data(), cs.size()));
  ASSERT_EQ(VOG_EVENT_IMAGE_INFO, VogDecoderProcessInput(dec));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderGetExtraChannelInfo(dec, 0, &channel));
  EXPECT_EQ(VOG_EXTRA_CHANNEL_DEPTH, channel.type);
  EXPECT_EQ(12u, channel.bits_per_sample);
  EXPECT_EQ(1u, channel.dim_shift);
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderGetExtraChannelInfo(dec, 2, &channel));
  EXPECT_EQ(VOG_EXTRA_CHANNEL_SPOT_COLOR, channel.type);
  EXPECT_EQ(4u, channel.name_length);
  EXPECT_EQ(0.75f, channel.spot_color[1]);
  EXPECT_EQ(0.5f, channel.spot_color[3]);
  // Index 3 is one past the last of the three channels.
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderGetExtraChannelInfo(dec, 3, &channel));
  // The name needs its length plus a terminator.
  char name[5];
  // The filler shows that the refused call below leaves the buffer's first byte alone.
  memset(name, 'x', sizeof(name));
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderGetExtraChannelName(dec, 2, name, 4));
  EXPECT_EQ('x', name[0]);
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderGetExtraChannelName(dec, 2, name, 5));
  EXPECT_STREQ("gold", name);
  // An unnamed channel still needs one byte, for the terminator.
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderGetExtraChannelName(dec, 0, name, 1));
  EXPECT_STREQ("", name);
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderGetExtraChannelName(dec, 3, name, 5));
  VogDecoderDestroy(dec);
}

TEST(ImageInfoTest, DamagedHeadersFail) {
  CodestreamMetadata metadata;
  ASSERT_TRUE(metadata.size.Set(64, 64).ok());
  // The alpha channel keeps the image metadata from being all default, so the headers hold more
  // than a size.
  metadata.image_metadata.extra_channel_info = {AlphaChannel(8, false)};
  Bytes cs = WriteHeaders(&metadata);
  // The wrong second signature byte.
  Bytes wrong_signature = cs;
  // The valid signature is FF 0A, so this changes a single byte and leaves the rest of the headers
  // intact.
  wrong_signature[1] = 0x0B;
  for (const Bytes& file : {wrong_signature}) {
    VogDecoder* dec = VogDecoderCreate(nullptr);
    ASSERT_EQ(VOG_DECODER_OK, VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO));
    ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, file.data(), file.size()));
    EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderProcessInput(dec));
    VogDecoderDestroy(dec);
  }
  // A codestream cut inside its headers needs input, and fails once closed.
  const Bytes cut(cs.begin(), cs.begin() + 3);
  VogDecoder* dec = VogDecoderCreate(nullptr);
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, cut.data(), cut.size()));
  EXPECT_EQ(VOG_DECODER_WANTS_INPUT, VogDecoderProcessInput(dec));
  VogDecoderCloseInput(dec);
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderProcessInput(dec));
  VogDecoderDestroy(dec);
}

TEST(ImageInfoTest, InvalidBitDepthFails) {
  // Hand-built, least significant bit first: FF 0A, a small 8×8 size
  // header, then image metadata that is not all default, without extra
  // fields, whose float bit depth has 1 bit per sample and 8 exponent bits:
  // fewer bits than the exponent needs.
  Bytes cs = {0xFF, 0x0A};
  uint64_t bits = 0;
  size_t n = 0;
  // Appends a value above the bits already placed. Nothing is masked, so a value must fit its
  // count or it would spill into the next field. The calls below add up to 24 bits and give the
  // bytes 41 38 70.
  auto put = [&](uint64_t value, size_t count) {
    bits |= value << n;
    n += count;
  };
  put(1, 1);   // small
  // The height is (0 + 1) × 8 = 8.
  put(0, 5);   // ysize_div8_minus_1
  put(1, 3);   // ratio 1:1
  put(0, 1);   // all_default
  put(0, 1);   // extra_fields
  put(1, 1);   // floating_point_sample
  // Selector 3 reads six more bits and adds 1, so the zero that follows means 1 bit per sample.
  put(3, 2);   // bits_per_sample selector: BitsOffset(6, 1)
  put(0, 6);   // bits_per_sample = 1
  // Stored less one: 7 stands for 8 exponent bits.
  put(7, 4);   // exponent_bits_per_sample = 8
  // The fields fill the first three bytes; the five zero bytes after them keep the decoder from
  // merely running out of input, so the failure comes from the bit depth.
  for (size_t i = 0; i < 8; ++i) cs.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  VogDecoder* dec = VogDecoderCreate(nullptr);
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, cs.data(), cs.size()));
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderProcessInput(dec));
  VogBasicInfo info;
  // The rejected headers are not exposed: the query answers as if they had not been decoded yet.
  EXPECT_EQ(VOG_DECODER_WANTS_INPUT, VogDecoderGetBasicInfo(dec, &info));
  VogDecoderDestroy(dec);
}

}  // namespace
}  // namespace vog
