// SPDX-License-Identifier: BSD-3-Clause
// Lossless frames and boxes through the encoder's public functions: the
// bytes written, the container layout, and the frames read back with the
// decoder's header, TOC and modular stream readers.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <vog/encode.h>

#include "encoder_api/container_boxes.h"
#include "encoder_api/encoder_test_helpers.h"
#include "testing/lossless_encode_helpers.h"
#include "encoder_api/pixel_input.h"
#include "testing/codestream_reader.h"
#include "testing/pixel_decode.h"

namespace vog {
namespace {

using testing::BasicInfo;
using testing::Heap;
using testing::DecodedCodestream;
using testing::DecodeModularCodestream;
using testing::EncoderPtr;
using testing::ExtractCodestream;
using testing::NewEncoder;
using testing::ParseBoxes;
using testing::ParsedBox;
using testing::EncodeOneFrame;
using testing::ExpectSamples;
using testing::FormatOf;
using testing::ImageSpec;
using testing::LosslessEncoder;
using testing::MakeLosslessEncoder;
using testing::MakeSamples;
using testing::PackSamples;
using testing::PullAll;
using testing::PullOutput;

struct RoundTripCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  ImageSpec shape;
};

// Sizes past one group in both directions (256-pixel groups above 400
// pixels), grey and colour, with and without alpha, 8 and 16 bits.
const RoundTripCase kRoundTrips[] = {
    {"rgb8", {64, 48, 3, false, 8, VOG_DATA_TYPE_UINT8, 7, false}},
    {"rgba8_container", {33, 17, 3, true, 8, VOG_DATA_TYPE_UINT8, 3, true}},
    {"grey16", {40, 40, 1, false, 16, VOG_DATA_TYPE_UINT16, 9, false}},
    {"grey_alpha12", {30, 20, 1, true, 12, VOG_DATA_TYPE_UINT16, 2, false}},
    {"rgb8_groups", {600, 520, 3, false, 8, VOG_DATA_TYPE_UINT8, 1, false}},
    {"rgba10_groups", {530, 300, 3, true, 10, VOG_DATA_TYPE_UINT16, 3, true}},
};

// GoogleTest finds this overload by argument-dependent lookup when it describes a parameter;
// without it, the struct would be printed as raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class EncodeRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(EncodeRoundTripTest, DecodesExactly) {
  const ImageSpec& shape = GetParam().shape;
  // Alpha is interleaved after the colour samples as one more channel, so colour with alpha makes
  // 4 and grey with alpha makes 2.
  const size_t channels = shape.colour_channels + (shape.alpha ? 1 : 0);
  const std::vector<uint16_t> samples =
      MakeSamples(shape.xsize, shape.ysize, channels, shape.bits, 3);
  const std::vector<uint8_t> file = EncodeOneFrame(shape, samples);
  // The first byte is read next, so an empty file has to stop the test here. A bare codestream
  // starts with 0xFF and a container with 0; the grey16 case asks for no container but must still
  // start with 0, because of its 16 bits.
  ASSERT_FALSE(file.empty());
  // Images of more than 12 bits need level 10, which takes a container.
  EXPECT_EQ(file[0] == 0xFF, !shape.container && shape.bits <= 12);
  DecodedCodestream decoded;
  // ExtractCodestream lets bare and boxed files go through the same reader, so the checks below
  // need no case for the container.
  ASSERT_TRUE(DecodeModularCodestream(ExtractCodestream(file), &decoded).ok());
  ASSERT_EQ(decoded.frames.size(), 1u);
  EXPECT_EQ(decoded.metadata->xsize(), shape.xsize);
  EXPECT_EQ(decoded.metadata->ysize(), shape.ysize);
  EXPECT_TRUE(decoded.frames[0].header->is_last);
  ExpectSamples(decoded, 0, samples, channels);
  // With 256-pixel groups, 600 by 520 takes 3 by 3 groups and 530 by 300 takes 3 by 2, so both
  // large cases must have more than 4 sections.
  if (shape.xsize > 400) {
    EXPECT_GT(decoded.frames[0].num_sections, 4u);
  }
  // The whole file through the public decoder, in the format it was given in
  // (samples that fill their type exactly: the decoder scales to the type).
  if (shape.bits == 8 || shape.bits == 16) {
    // The 10 and 12-bit cases do not get here: a 12-bit peak of 4095 would come back from the
    // public decoder as 65535, and the bytes would differ from the input although nothing was
    // lost.
    testing::PixelDecodeOptions options;
    options.format = FormatOf(shape);
    const testing::PixelDecodeResult result = testing::DecodePixels(file, options);
    ASSERT_FALSE(result.events.empty());
    // The last event has to be VOG_DECODER_OK, so a decode that delivers the pixels and then fails
    // does not pass.
    EXPECT_EQ(result.events.back(), VOG_DECODER_OK);
    ASSERT_EQ(result.frames.size(), 1u);
    EXPECT_TRUE(result.frames[0].pixels == PackSamples(samples, shape.type));
  }
}

INSTANTIATE_TEST_SUITE_P(Images, EncodeRoundTripTest, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                           return std::string(info.param.name);
                         });

// Spelled out here instead of using kContainerSignatureAndFtyp, so the test notices a change to
// that table. The two big-endian sizes, 12 and 20, add up to the 32 bytes.
const uint8_t kSignatureAndFtyp[32] = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A,
                                       0, 0, 0, 20, 'f', 't', 'y', 'p', 'j',  'x',  'l',  ' ',
                                       0, 0, 0, 0,  'j', 'x', 'l', ' '};

TEST(EncodeContainerTest, ContainerWrapsTheBareCodestreamInOneBox) {
  ImageSpec shape;
  const std::vector<uint16_t> samples = MakeSamples(shape.xsize, shape.ysize, 3, 8, 1);
  const std::vector<uint8_t> bare = EncodeOneFrame(shape, samples);
  shape.container = true;
  const std::vector<uint8_t> file = EncodeOneFrame(shape, samples);
  // The 32 leading bytes and an 8-byte box header make 40; the reads below rely on all of them
  // being there.
  ASSERT_GE(file.size(), 40u);
  EXPECT_EQ(0, memcmp(file.data(), kSignatureAndFtyp, 32));
  const uint32_t box_size = testing::LoadBE32(&file[32]);
  // A box size includes its own 8-byte header. With a bare codestream of 100 bytes the file has
  // 140 and this field holds 108, which also shows that no other box follows.
  EXPECT_EQ(box_size, file.size() - 32);
  EXPECT_EQ(0, memcmp(&file[36], "jxlc", 4));
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 40, file.end()), bare);
}

// Box queued first, then two frames: the headers get their own part so the
// box can precede the first frame, and the parts count up to the last one.
TEST(EncodeContainerTest, BoxesAndPartialCodestreamBoxes) {
  ImageSpec shape;
  LosslessEncoder e = MakeLosslessEncoder(shape);
  VogEncoder* enc = e.enc.get();
  // Must come before the first VogEncoderAddBox, which is refused until boxes are switched on.
  ASSERT_EQ(VogEncoderUseBoxes(enc), VOG_ENCODER_SUCCESS);
  const uint8_t exif[] = {0, 0, 0, 0, 'M', 'M', 0, 42};
  ASSERT_EQ(VogEncoderAddBox(enc, "Exif", exif, sizeof(exif), VOG_FALSE), VOG_ENCODER_SUCCESS);
  std::vector<uint8_t> xml(3000);
  // The pattern has 12 characters, so the modulus leaves out the terminating zero. 250 repeats
  // make the contents compress very well, which the size check further down depends on.
  for (size_t i = 0; i < xml.size(); ++i) xml[i] = "<x:xmpmeta/>"[i % 12];
  ASSERT_EQ(VogEncoderAddBox(enc, "xml ", xml.data(), xml.size(), VOG_TRUE), VOG_ENCODER_SUCCESS);
  const VogPixelFormat format = FormatOf(shape);
  const std::vector<uint16_t> first = MakeSamples(shape.xsize, shape.ysize, 3, 8, 1);
  const std::vector<uint16_t> second = MakeSamples(shape.xsize, shape.ysize, 3, 8, 2);
  for (const auto* samples : {&first, &second}) {
    const std::vector<uint8_t> bytes = PackSamples(*samples, shape.type);
    ASSERT_EQ(VogEncoderAddImageFrame(e.settings, &format, bytes.data(), bytes.size()),
              VOG_ENCODER_SUCCESS);
  }
  // Closing the input marks the end of the frames. Both were queued with the same settings, so
  // nothing in those settings tells the second one apart as the last.
  VogEncoderCloseInput(enc);
  std::vector<uint8_t> file;
  ASSERT_EQ(PullAll(enc, &file), VOG_ENCODER_SUCCESS);

  std::vector<ParsedBox> boxes;
  ASSERT_TRUE(ParseBoxes(file, &boxes));
  std::vector<std::string> types;
  for (const ParsedBox& box : boxes) types.push_back(box.type);
  // The metadata box queued with compression appears as "brob", while the uncompressed "Exif" box
  // keeps its own type.
  EXPECT_EQ(types, (std::vector<std::string>{"JXL ", "ftyp", "jxlp", "Exif", "brob", "jxlp",
                                             "jxlp"}));
  // The comparison above does not stop the test when it fails, so the count is asserted before the
  // boxes are indexed.
  ASSERT_EQ(types.size(), 7u);
  // Each "jxlp" box starts with a big-endian counter whose top bit marks the final part: 0, then
  // 1, then 2 with that bit set, 0x80000002.
  EXPECT_EQ(testing::LoadBE32(boxes[2].contents.data()), 0u);
  EXPECT_EQ(testing::LoadBE32(boxes[5].contents.data()), 1u);
  EXPECT_EQ(testing::LoadBE32(boxes[6].contents.data()), 0x80000002u);
  EXPECT_EQ(boxes[3].contents, std::vector<uint8_t>(exif, exif + sizeof(exif)));
  // "brob": the wrapped type, then a Brotli stream of the contents.
  const std::vector<uint8_t>& brob = boxes[4].contents;
  ASSERT_GT(brob.size(), 4u);
  EXPECT_EQ(0, memcmp(brob.data(), "xml ", 4));
  EXPECT_LT(brob.size(), xml.size() / 4);
  // The spare 16 bytes let a stream that inflates to slightly too much decode anyway, so the
  // mistake shows up in the comparison of the contents.
  std::vector<uint8_t> inflated(xml.size() + 16);
  size_t inflated_size = inflated.size();
  // inflated_size goes in as the capacity and comes out as the number of bytes written, which is
  // why the vector is cut to it afterwards. The 4 bytes skipped are the wrapped type.
  ASSERT_EQ(BrotliDecoderDecompress(brob.size() - 4, brob.data() + 4, &inflated_size,
                                    inflated.data()),
            BROTLI_DECODER_RESULT_SUCCESS);
  inflated.resize(inflated_size);
  EXPECT_EQ(inflated, xml);

  DecodedCodestream decoded;
  ASSERT_TRUE(DecodeModularCodestream(ExtractCodestream(file), &decoded).ok());
  ASSERT_EQ(decoded.frames.size(), 2u);
  // Both frames came from one settings object, so the differing is_last flags show that the
  // encoder works them out from the queue when it writes.
  EXPECT_FALSE(decoded.frames[0].header->is_last);
  EXPECT_TRUE(decoded.frames[1].header->is_last);
  ExpectSamples(decoded, 0, first, 3);
  ExpectSamples(decoded, 1, second, 3);
}

TEST(EncodeContainerTest, LevelBoxFollowsFtyp) {
  ImageSpec shape;
  LosslessEncoder e = MakeLosslessEncoder(shape);
  // An 8-bit image would otherwise be written as a bare codestream; asking for level 10 is what
  // brings in the container and the level box here.
  ASSERT_EQ(VogEncoderSetCodestreamLevel(e.enc.get(), 10), VOG_ENCODER_SUCCESS);
  const VogPixelFormat format = FormatOf(shape);
  const std::vector<uint8_t> bytes = PackSamples(MakeSamples(shape.xsize, shape.ysize, 3, 8, 1), shape.type);
  ASSERT_EQ(VogEncoderAddImageFrame(e.settings, &format, bytes.data(), bytes.size()),
            VOG_ENCODER_SUCCESS);
  VogEncoderCloseInput(e.enc.get());
  std::vector<uint8_t> file;
  ASSERT_EQ(PullAll(e.enc.get(), &file), VOG_ENCODER_SUCCESS);
  ASSERT_GT(file.size(), 41u);
  EXPECT_EQ(0, memcmp(file.data(), kSignatureAndFtyp, 32));
  // The size of 9 is the 8-byte header plus one byte of contents, the level itself.
  const uint8_t level_box[] = {0, 0, 0, 9, 'j', 'x', 'l', 'l', 10};
  EXPECT_EQ(0, memcmp(file.data() + 32, level_box, sizeof(level_box)));
  // The level box ends at 32 + 9 = 41, and the next box's type follows its 4 size bytes, at 45.
  EXPECT_EQ(0, memcmp(file.data() + 45, "jxlc", 4));
}

// Three key frames of an animation: each index record holds the offset from
// the previous indexed frame, the ticks up to the next one and the frame
// count up to it.
TEST(EncodeContainerTest, FrameIndexRecordsDurationsUntilTheNextIndexedFrame) {
  ImageSpec shape;
  shape.container = true;
  LosslessEncoder e = MakeLosslessEncoder(shape, VOG_TRUE);
  ASSERT_EQ(VogEncoderFrameSettingsSetOption(e.settings, VOG_OPTION_FRAME_INDEX, 1),
            VOG_ENCODER_SUCCESS);
  const VogPixelFormat format = FormatOf(shape);
  // The last duration is above 127 so that the index has to hold a tick count of two varint bytes.
  const uint32_t durations[] = {3, 5, 200};
  for (uint32_t d : durations) {
    VogFrameHeader header;
    VogEncoderInitFrameHeader(&header);
    header.duration = d;
    // Setting the header replaces the previous one whole, so the same settings object can serve
    // all three frames with a new duration each time.
    ASSERT_EQ(VogEncoderSetFrameHeader(e.settings, &header), VOG_ENCODER_SUCCESS);
    const std::vector<uint8_t> bytes =
        PackSamples(MakeSamples(shape.xsize, shape.ysize, 3, 8, d), shape.type);
    ASSERT_EQ(VogEncoderAddImageFrame(e.settings, &format, bytes.data(), bytes.size()),
              VOG_ENCODER_SUCCESS);
  }
  VogEncoderCloseInput(e.enc.get());
  std::vector<uint8_t> file;
  ASSERT_EQ(PullAll(e.enc.get(), &file), VOG_ENCODER_SUCCESS);
  std::vector<ParsedBox> boxes;
  ASSERT_TRUE(ParseBoxes(file, &boxes));
  ASSERT_FALSE(boxes.empty());
  ASSERT_EQ(boxes.back().type, "jxli");
  DecodedCodestream decoded;
  ASSERT_TRUE(DecodeModularCodestream(ExtractCodestream(file), &decoded).ok());
  ASSERT_EQ(decoded.frames.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(decoded.frames[i].header->animation_frame.duration, durations[i]);
  }
  // Offsets count bytes of the extracted codestream, without box headers. Frames at 40, 900 and
  // 2100 would be stored as 40, 860 and 1200.
  const uint64_t off0 = decoded.frames[0].codestream_offset;
  const uint64_t off1 = decoded.frames[1].codestream_offset - off0;
  const uint64_t off2 = decoded.frames[2].codestream_offset - decoded.frames[1].codestream_offset;
  ASSERT_LT(off0, 128u);
  ASSERT_LT(off1, 128u * 128u);
  ASSERT_LT(off2, 128u * 128u);
  // Varints by hand: values below 128 are one byte, below 16384 two.
  auto varint = [](uint64_t v) {
    std::vector<uint8_t> out;
    // Seven bits go out at a time, lowest first, and a set top bit says that more follow: 200
    // gives 0xC8 and then 1, 300 gives 0xAC and then 2.
    while (v >= 0x80) {
      out.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
    return out;
  };
  // Three indexed frames, then the tick fraction as two 4-byte big-endian numbers: 1 and 1000,
  // which is 0x03E8.
  std::vector<uint8_t> expected = {3, 0, 0, 0, 1, 0, 0, 0x03, 0xE8};
  // Every record is offset, ticks, frame count. All three frames are key frames, so each count is
  // 1 and each tick value is just that frame's duration; the last record runs to the end of the
  // animation.
  for (const auto& part : {varint(off0), varint(3), varint(1), varint(off1), varint(5), varint(1),
                           varint(off2), std::vector<uint8_t>{0xC8, 0x01}, varint(1)}) {
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(boxes.back().contents, expected);
}

TEST(FrameIndexBoxTest, NonKeyFramesAddToTheTicksAndCountOfTheirIndexedFrame) {
  FrameIndexState state;
  // Not a key frame, yet it gets a record because the first frame is indexed regardless. The
  // second entry gets none and only adds to the first one's totals.
  AddFrameIndexEntry(&state, 10, 4, false);
  AddFrameIndexEntry(&state, 50, 6, false);
  AddFrameIndexEntry(&state, 90, 7, true);
  AddFrameIndexEntry(&state, 130, 1, false);
  std::vector<uint8_t> box;
  ASSERT_TRUE(WriteFrameIndexBox(state, &box).ok());
  // Two of the four entries are indexed, hence the leading 2. The second record's offset is 90 -
  // 10 = 80, measured from the previous indexed frame and not from the unindexed one at 50.
  const std::vector<uint8_t> expected = {2, 0, 0, 0, 1, 0, 0, 0x03, 0xE8,
                                         10, 10, 2,  // first frame: 4 + 6 ticks, 2 frames
                                         80, 8, 2};  // key frame at 90: 7 + 1 ticks
  EXPECT_EQ(box, expected);
  // The entries are still intact, so the refusal below can come only from this flag.
  state.failed = true;
  EXPECT_FALSE(WriteFrameIndexBox(state, &box).ok());
}

// The same frames give the same bytes whatever the output buffers are.
TEST(EncodeOutputTest, OutputIsIndependentOfBufferSizes) {
  ImageSpec shape;
  shape.xsize = 300;
  shape.ysize = 270;
  shape.alpha = true;
  shape.effort = 2;
  const std::vector<uint16_t> samples = MakeSamples(shape.xsize, shape.ysize, 4, 8, 9);
  const std::vector<uint8_t> bytes = PackSamples(samples, shape.type);
  const VogPixelFormat format = FormatOf(shape);
  // ASSERT macros return from the enclosing function and need it to return void, so the file is
  // handed back through a pointer. A failure leaves only this lambda, and the comparisons after
  // the three calls still run.
  auto encode = [&](int mode, std::vector<uint8_t>* file) {
    LosslessEncoder e = MakeLosslessEncoder(shape);
    ASSERT_EQ(VogEncoderUseBoxes(e.enc.get()), VOG_ENCODER_SUCCESS);
    ASSERT_EQ(VogEncoderAddImageFrame(e.settings, &format, bytes.data(), bytes.size()),
              VOG_ENCODER_SUCCESS);
    const uint8_t contents[] = {1, 2, 3};
    ASSERT_EQ(VogEncoderAddBox(e.enc.get(), "abcd", contents, 3, VOG_TRUE), VOG_ENCODER_SUCCESS);
    ASSERT_EQ(VogEncoderAddImageFrame(e.settings, &format, bytes.data(), bytes.size()),
              VOG_ENCODER_SUCCESS);
    VogEncoderCloseInput(e.enc.get());
    // A fixed seed gives the same sequence of buffer sizes on every run, so a failure can be
    // repeated.
    std::mt19937 rng(5);
    if (mode == 0) {
      ASSERT_EQ(PullAll(e.enc.get(), file), VOG_ENCODER_SUCCESS);
    } else if (mode == 1) {
      ASSERT_EQ(PullOutput(e.enc.get(), file, [] { return size_t{1}; }), VOG_ENCODER_SUCCESS);
    } else {
      // Sizes range from 0 to 699, so a buffer may offer no room at all and the encoder has to
      // carry on with the next one.
      ASSERT_EQ(PullOutput(e.enc.get(), file, [&] { return size_t{rng() % 700}; }),
                VOG_ENCODER_SUCCESS);
    }
  };
  std::vector<uint8_t> reference, one_byte, random;
  encode(0, &reference);
  encode(1, &one_byte);
  encode(2, &random);
  EXPECT_EQ(one_byte, reference);
  EXPECT_EQ(random, reference);
  DecodedCodestream decoded;
  // Three equal files could still be equally wrong, so the reference is decoded as well. The frame
  // compared is the second, the one written after the box.
  ASSERT_TRUE(DecodeModularCodestream(ExtractCodestream(reference), &decoded).ok());
  ExpectSamples(decoded, 1, samples, 4);
}

// Bad formats and buffers are refused at once and leave nothing queued.
TEST(EncodeInputTest, RefusesBadPixelFormatsAndBuffers) {
  ImageSpec shape;
  const VogPixelFormat good = FormatOf(shape);
  // Large enough for 4 one-byte channels, so the grey and the alpha cases cannot be refused merely
  // for a short buffer.
  const std::vector<uint8_t> bytes(shape.xsize * shape.ysize * 4 + 64);
  struct Case {
    const char* name;
    VogPixelFormat format;
    size_t size;
  };
  // Starts from the good format and changes a single field, so each refusal can be traced to that
  // field.
  auto with = [&](auto change) {
    VogPixelFormat f = good;
    change(&f);
    return f;
  };
  const size_t exact = shape.xsize * shape.ysize * 3;
  const Case cases[] = {
      {"no channels", with([](VogPixelFormat* f) { f->num_channels = 0; }), bytes.size()},
      {"five channels", with([](VogPixelFormat* f) { f->num_channels = 5; }), bytes.size()},
      {"data type 1", with([](VogPixelFormat* f) { f->data_type = static_cast<VogDataType>(1); }),
       bytes.size()},
      {"data type 4", with([](VogPixelFormat* f) { f->data_type = static_cast<VogDataType>(4); }),
       bytes.size()},
      {"byte order 3",
       with([](VogPixelFormat* f) { f->endianness = static_cast<VogEndianness>(3); }),
       bytes.size()},
      {"short by one", good, exact - 1},
      {"padded rows, unpadded size", with([](VogPixelFormat* f) { f->row_alignment = 128; }),
       exact},
      {"alignment overflows",
       with([](VogPixelFormat* f) { f->row_alignment = SIZE_MAX; }), bytes.size()},
      {"grey for a colour image", with([](VogPixelFormat* f) { f->num_channels = 1; }),
       bytes.size()},
      {"alpha without an alpha channel", with([](VogPixelFormat* f) { f->num_channels = 4; }),
       bytes.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new encoder for each case starts without a recorded error, so the code checked below
    // cannot be left over from the case before.
    LosslessEncoder e = MakeLosslessEncoder(shape);
    EXPECT_EQ(VogEncoderAddImageFrame(e.settings, &c.format, bytes.data(), c.size),
              VOG_ENCODER_ERROR);
    EXPECT_EQ(VogEncoderGetError(e.enc.get()), VOG_ENCODER_ERROR_API_USAGE);
    // No frame was queued: closed, the input makes no file.
    VogEncoderCloseInput(e.enc.get());
    std::vector<uint8_t> file;
    EXPECT_EQ(PullAll(e.enc.get(), &file), VOG_ENCODER_ERROR);
    EXPECT_EQ(VogEncoderGetError(e.enc.get()), VOG_ENCODER_ERROR_API_USAGE);
    EXPECT_TRUE(file.empty());
  }
  // The exact size is enough.
  LosslessEncoder e = MakeLosslessEncoder(shape);
  // Together with the "short by one" case this pins the limit: one byte less is refused, and no
  // trailing bytes are demanded.
  EXPECT_EQ(VogEncoderAddImageFrame(e.settings, &good, bytes.data(), exact), VOG_ENCODER_SUCCESS);
}

TEST(EncodeInputTest, CallsOutOfOrderAreRefused) {
  ImageSpec shape;
  const VogPixelFormat format = FormatOf(shape);
  const std::vector<uint8_t> bytes(shape.xsize * shape.ysize * 3);
  {
    // Made without MakeLosslessEncoder, so no image size has been set. The settings belong to the
    // encoder and are released with it.
    EncoderPtr enc = NewEncoder();
    VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc.get(), nullptr);
    // No basic info: the frame has no size.
    EXPECT_EQ(VogEncoderAddImageFrame(settings, &format, bytes.data(), bytes.size()),
              VOG_ENCODER_ERROR);
  }
  {
    LosslessEncoder e = MakeLosslessEncoder(shape);
    VogEncoderCloseFrames(e.enc.get());
    EXPECT_EQ(VogEncoderAddImageFrame(e.settings, &format, bytes.data(), bytes.size()),
              VOG_ENCODER_ERROR);
    EXPECT_EQ(VogEncoderGetError(e.enc.get()), VOG_ENCODER_ERROR_API_USAGE);
  }
  {
    LosslessEncoder e = MakeLosslessEncoder(shape);
    const uint8_t contents[] = {1};
    // Boxes need VogEncoderUseBoxes.
    EXPECT_EQ(VogEncoderAddBox(e.enc.get(), "Exif", contents, 1, VOG_FALSE), VOG_ENCODER_ERROR);
    ASSERT_EQ(VogEncoderUseBoxes(e.enc.get()), VOG_ENCODER_SUCCESS);
    // These types are refused even uncompressed. A refusal does not disable the encoder, as the
    // accepted box further down shows.
    for (const char* type : {"jxlc", "jxlp", "ftyp", "JXL ", "jxli", "jxll"}) {
      SCOPED_TRACE(type);
      EXPECT_EQ(VogEncoderAddBox(e.enc.get(), type, contents, 1, VOG_FALSE), VOG_ENCODER_ERROR);
    }
    // Here compression is asked for. "jbrd" is refused in this form but accepted uncompressed just
    // below.
    for (const char* type : {"brob", "jbrd", "jxlx"}) {
      SCOPED_TRACE(type);
      EXPECT_EQ(VogEncoderAddBox(e.enc.get(), type, contents, 1, VOG_TRUE), VOG_ENCODER_ERROR);
    }
    EXPECT_EQ(VogEncoderAddBox(e.enc.get(), "jbrd", contents, 1, VOG_FALSE), VOG_ENCODER_SUCCESS);
    VogEncoderCloseBoxes(e.enc.get());
    // The type and contents are acceptable and boxes were switched on, so it is the closing that
    // makes this call fail.
    EXPECT_EQ(VogEncoderAddBox(e.enc.get(), "Exif", contents, 1, VOG_FALSE), VOG_ENCODER_ERROR);
    // No output processor.
    EXPECT_EQ(VogEncoderFlushInput(e.enc.get()), VOG_ENCODER_ERROR);
  }
}

TEST(EncodeInputTest, ProcessingFailuresAreReported) {
  ImageSpec shape;
  shape.alpha = true;
  VogPixelFormat rgb = FormatOf(shape);
  // The image has four channels but the buffer brings only the three colour ones. Queueing such a
  // frame succeeds, because the alpha samples may still be supplied separately; the gap is
  // reported when output is pulled.
  rgb.num_channels = 3;
  const std::vector<uint8_t> bytes(shape.xsize * shape.ysize * 3);
  // The alpha channel's samples never come.
  LosslessEncoder e = MakeLosslessEncoder(shape);
  ASSERT_EQ(VogEncoderAddImageFrame(e.settings, &rgb, bytes.data(), bytes.size()),
            VOG_ENCODER_SUCCESS);
  VogEncoderCloseInput(e.enc.get());
  std::vector<uint8_t> file;
  EXPECT_EQ(PullAll(e.enc.get(), &file), VOG_ENCODER_ERROR);
  EXPECT_EQ(VogEncoderGetError(e.enc.get()), VOG_ENCODER_ERROR_API_USAGE);
}

// An alpha channel given in its own buffer, a frame name and a crop.
TEST(EncodeInputTest, ExtraChannelBufferNameAndCrop) {
  ImageSpec shape;
  shape.alpha = true;
  LosslessEncoder e = MakeLosslessEncoder(shape);
  VogFrameHeader header;
  VogEncoderInitFrameHeader(&header);
  // The frame covers 20 by 10 pixels placed at (-3, 5), partly left of the image. The sample
  // buffers below follow the crop's size, not the image's.
  header.layer_info.have_crop = VOG_TRUE;
  header.layer_info.crop_x0 = -3;
  header.layer_info.crop_y0 = 5;
  header.layer_info.xsize = 20;
  header.layer_info.ysize = 10;
  ASSERT_EQ(VogEncoderSetFrameHeader(e.settings, &header), VOG_ENCODER_SUCCESS);
  // Has to follow VogEncoderSetFrameHeader, which clears the name.
  ASSERT_EQ(VogEncoderSetFrameName(e.settings, "layer one"), VOG_ENCODER_SUCCESS);
  VogColorEncoding srgb;
  VogColorEncodingSetToSRGB(&srgb, VOG_FALSE);
  ASSERT_EQ(VogEncoderSetColorEncoding(e.enc.get(), &srgb), VOG_ENCODER_SUCCESS);
  const std::vector<uint16_t> colour = MakeSamples(20, 10, 3, 8, 4);
  const std::vector<uint16_t> alpha = MakeSamples(20, 10, 1, 8, 5);
  VogPixelFormat rgb = FormatOf(shape);
  rgb.num_channels = 3;
  const std::vector<uint8_t> colour_bytes = PackSamples(colour, shape.type);
  const std::vector<uint8_t> alpha_bytes = PackSamples(alpha, shape.type);
  ASSERT_EQ(VogEncoderAddImageFrame(e.settings, &rgb, colour_bytes.data(), colour_bytes.size()),
            VOG_ENCODER_SUCCESS);
  // One byte too few, and then an index beyond the only extra channel. Neither refusal may spoil
  // the queued frame, since the correct call after them has to succeed.
  EXPECT_EQ(VogEncoderSetExtraChannelBuffer(e.settings, &rgb, alpha_bytes.data(),
                                            alpha_bytes.size() - 1, 0),
            VOG_ENCODER_ERROR);
  EXPECT_EQ(VogEncoderSetExtraChannelBuffer(e.settings, &rgb, alpha_bytes.data(),
                                            alpha_bytes.size(), 1),
            VOG_ENCODER_ERROR);
  // The format still says 3 channels, yet 200 bytes are enough for 20 by 10 pixels: an
  // extra-channel buffer holds one sample per pixel whatever num_channels says.
  ASSERT_EQ(VogEncoderSetExtraChannelBuffer(e.settings, &rgb, alpha_bytes.data(),
                                            alpha_bytes.size(), 0),
            VOG_ENCODER_SUCCESS);
  VogEncoderCloseInput(e.enc.get());
  std::vector<uint8_t> file;
  ASSERT_EQ(PullAll(e.enc.get(), &file), VOG_ENCODER_SUCCESS);
  DecodedCodestream decoded;
  ASSERT_TRUE(DecodeModularCodestream(file, &decoded).ok());
  ASSERT_EQ(decoded.frames.size(), 1u);
  const FrameHeader& fh = *decoded.frames[0].header;
  EXPECT_EQ(fh.name, "layer one");
  EXPECT_EQ(fh.x0, -3);
  EXPECT_EQ(fh.y0, 5);
  EXPECT_EQ(fh.frame_xsize, 20u);
  EXPECT_EQ(fh.frame_ysize, 10u);
  std::vector<uint16_t> expected;
  // Rebuilds the interleaved order the decoder is compared in: pixel 2 takes colour samples 6 to 8
  // and then alpha sample 2.
  for (size_t i = 0; i < 200; ++i) {
    expected.insert(expected.end(), colour.begin() + 3 * i, colour.begin() + 3 * i + 3);
    expected.push_back(alpha[i]);
  }
  ExpectSamples(decoded, 0, expected, 4);
}

TEST(PixelInputTest, ConversionOfSampleTypes) {
  EXPECT_EQ(HalfToFloat(0x7C00), 65536.0f);  // all exponent bits: large, finite
  // Exponent field 15 with no mantissa is 2 to the power 0. The next value has the sign and only
  // the lowest mantissa bit set, the smallest subnormal: minus 2 to the power -24, written as
  // 1/1024/16384.
  EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
  EXPECT_EQ(HalfToFloat(0x8001), -1.0f / 1024 / 16384);
  ChannelBuffer buffer(Heap());
  VogPixelFormat format = {1, VOG_DATA_TYPE_UINT16, VOG_ENDIAN_BIG, 0};
  // Read as big-endian this is 255; a swapped read would give 65280 and miss the expected
  // 255/65535.
  const uint8_t big[] = {0x00, 0xFF};
  ASSERT_TRUE(SetChannelBuffer(format, big, 2, 1, 1, false, &buffer).ok());
  ImagePlane plane = std::move(CreateFloatPlane(Heap(), 1, 1).value());
  ASSERT_TRUE(ConvertChannelToFloat(buffer, 0, 16, nullptr, &plane).ok());
  EXPECT_EQ(plane.Row<float>(0)[0], 255.0f / 65535.0f);
  // The buffer that converts at 16 bits is refused at 8, so the stated depth has to suit the
  // sample type as well as the values.
  EXPECT_FALSE(ConvertChannelToFloat(buffer, 0, 8, nullptr, &plane).ok());
  format.data_type = VOG_DATA_TYPE_UINT8;
  ASSERT_TRUE(SetChannelBuffer(format, big, 2, 1, 1, false, &buffer).ok());
  // A one-byte sample cannot hold 9 bits, so the depth is refused for the buffer just refilled as
  // 8-bit.
  EXPECT_FALSE(ConvertChannelToFloat(buffer, 0, 9, nullptr, &plane).ok());
}

}  // namespace
}  // namespace vog
