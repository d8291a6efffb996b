// SPDX-License-Identifier: BSD-3-Clause
// The container walk through the public interface: box events, joined
// codestream parts, the ending rules and size hints, with every file fed
// whole, byte by byte and cut at every offset.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vog/decode.h>

#include "testing/container_builder.h"
#include "testing/decode_recorder.h"

namespace vog {
namespace {

using testing::BoxSize;
using testing::Bytes;
using testing::ContainerBuilder;
using testing::DecodeOptions;
using testing::DecodeRecord;

// FF 0A, then the size header of an 8×8 image (small = 1, ysize_div8_minus_1
// = 0, ratio = 1 for 1:1) and image metadata with all_default = 1: bits 0 and
// 6 of the first byte, bit 1 of the second. Then bytes standing for frames,
// which the image information does not need.
Bytes TinyCodestream() { return {0xFF, 0x0A, 0x41, 0x02, 0x00, 0x11, 0x22, 0x33}; }

Bytes Text(const char* text) { return Bytes(text, text + strlen(text)); }

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

// Feeds `file` whole, byte by byte, in 7-byte spans and cut once at every
// offset, and expects the same record each time.
DecodeRecord ExpectSameRecordAtEveryCut(const Bytes& file, const DecodeOptions& options) {
  const DecodeRecord whole = testing::DecodeWithCuts(file, {}, options);
  const DecodeRecord bytewise = testing::DecodeInChunks(file, 1, options);
  EXPECT_TRUE(testing::SameOutcome(whole, bytewise)) << whole << "\nbyte by byte:\n" << bytewise;
  const DecodeRecord sevens = testing::DecodeInChunks(file, 7, options);
  EXPECT_TRUE(testing::SameOutcome(whole, sevens)) << whole << "\nin 7s:\n" << sevens;
  for (size_t cut = 1; cut < file.size(); ++cut) {
    const DecodeRecord split = testing::DecodeWithCuts(file, {cut}, options);
    const bool same = testing::SameOutcome(whole, split);
    EXPECT_TRUE(same) << whole << "\ncut at " << cut << ":\n" << split;
    if (!same) break;
  }
  return whole;
}

// A container with everything the walk meets: the codestream in three parts
// with other boxes between them (the image information straddles the first
// two), metadata boxes plain and compressed, a 64-bit size, an empty box and
// a last box that runs to the end of the file.
Bytes RichContainer() {
  const Bytes cs = TinyCodestream();
  return ContainerBuilder()
      .Signature()
      .Ftyp()
      .Box("Exif", Pattern(100, 1))
      .Jxlp(0, false, Bytes(cs.begin(), cs.begin() + 3))
      .Box("abcd", Pattern(5, 2))
      .Jxlp(1, false, Bytes(cs.begin() + 3, cs.begin() + 5))
      .Brob("xml ", Text("<x:xmpmeta>a compressed XMP packet, repeated, repeated</x:xmpmeta>"))
      .Jxlp(2, true, Bytes(cs.begin() + 5, cs.end()))
      .Box("jumb", Pattern(40, 3), BoxSize::kLarge)
      .Box("empt", {}, BoxSize::kLarge)
      .Box("tail", Pattern(30, 4), BoxSize::kToEnd)
      .bytes();
}

TEST(BoxWalkTest, RichContainerGivesTheSameEventsAndContentsAtEveryCut) {
  const Bytes file = RichContainer();
  for (bool decompress : {false, true}) {
    SCOPED_TRACE(decompress);
    DecodeOptions options;
    options.events = VOG_EVENT_BOX_START | VOG_EVENT_BOX_END | VOG_EVENT_IMAGE_INFO;
    options.decompress_boxes = decompress;
    options.box_buffer_size = 9;
    const DecodeRecord record = ExpectSameRecordAtEveryCut(file, options);

    constexpr int kStart = VOG_EVENT_BOX_START, kEnd = VOG_EVENT_BOX_END;
    const std::vector<int> expected_events = {
        kStart, kEnd,                  // "JXL "
        kStart, kEnd,                  // "ftyp"
        kStart, kEnd,                  // "Exif"
        kStart,                        // "jxlp" 0 (no buffer taken)
        kStart, kEnd,                  // "abcd"
        kStart, VOG_EVENT_IMAGE_INFO,  // "jxlp" 1 completes the headers
        kStart, kEnd,                  // "brob"
        kStart,                        // "jxlp" 2
        kStart, kEnd,                  // "jumb"
        kStart, kEnd,                  // "empt"
        kStart, kEnd,                  // "tail"
        VOG_DECODER_OK};
    EXPECT_EQ(expected_events, record.events) << testing::DescribeRecord(record);

    ASSERT_EQ(11u, record.boxes.size());
    const char* types[] = {"JXL ", "ftyp", "Exif", "jxlp", "abcd", "jxlp",
                           "brob", "jxlp", "jumb", "empt", "tail"};
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(types[i], record.boxes[i].type) << i;
    EXPECT_EQ((Bytes{0x0D, 0x0A, 0x87, 0x0A}), record.boxes[0].contents);
    EXPECT_EQ(12u, record.boxes[1].size_contents);
    EXPECT_EQ(20u, record.boxes[1].size_raw);
    EXPECT_EQ((Bytes{'j', 'x', 'l', ' ', 0, 0, 0, 0, 'j', 'x', 'l', ' '}), record.boxes[1].contents);
    EXPECT_EQ(Pattern(100, 1), record.boxes[2].contents);
    EXPECT_EQ(Pattern(5, 2), record.boxes[4].contents);
    // The compressed box: inner type as the decoded type, and the contents
    // decompressed only when asked.
    const testing::RecordedBox& brob = record.boxes[6];
    EXPECT_EQ("xml ", brob.decoded_type);
    const Bytes xmp = Text("<x:xmpmeta>a compressed XMP packet, repeated, repeated</x:xmpmeta>");
    if (decompress) {
      EXPECT_EQ(xmp, brob.contents);
    } else {
      Bytes stored = {'x', 'm', 'l', ' '};
      const Bytes compressed = testing::BrotliCompress(xmp);
      stored.insert(stored.end(), compressed.begin(), compressed.end());
      EXPECT_EQ(stored, brob.contents);
      EXPECT_EQ(stored.size(), brob.size_contents);
    }
    // 64-bit sizes count the 16-byte header.
    EXPECT_EQ(56u, record.boxes[8].size_raw);
    EXPECT_EQ(40u, record.boxes[8].size_contents);
    EXPECT_EQ(Pattern(40, 3), record.boxes[8].contents);
    EXPECT_EQ(16u, record.boxes[9].size_raw);
    EXPECT_EQ(0u, record.boxes[9].size_contents);
    // A box that runs to the end reports size 0 and gets everything.
    EXPECT_EQ(0u, record.boxes[10].size_raw);
    EXPECT_EQ(0u, record.boxes[10].size_contents);
    EXPECT_EQ(Pattern(30, 4), record.boxes[10].contents);
    ASSERT_TRUE(record.have_basic_info);
    EXPECT_EQ(8u, record.info.xsize);
    EXPECT_EQ(8u, record.info.ysize);
    EXPECT_TRUE(record.info.have_container);
  }
}

TEST(BoxWalkTest, WithoutBoxEventsTrailingBoxesAreNotRead) {
  // After the codestream comes a box shorter than its own header.
  const Bytes file = ContainerBuilder()
                         .Signature()
                         .Ftyp()
                         .Jxlc(TinyCodestream())
                         .Raw({0x00, 0x00, 0x00, 0x04, 'b', 'a', 'd', '!'})
                         .bytes();
  DecodeOptions info_only;
  info_only.events = VOG_EVENT_IMAGE_INFO;
  EXPECT_EQ((std::vector<int>{VOG_EVENT_IMAGE_INFO, VOG_DECODER_OK}),
            ExpectSameRecordAtEveryCut(file, info_only).events);
  DecodeOptions with_boxes;
  with_boxes.events = VOG_EVENT_IMAGE_INFO | VOG_EVENT_BOX_START;
  EXPECT_EQ(VOG_DECODER_FAILED, ExpectSameRecordAtEveryCut(file, with_boxes).events.back());
}

TEST(BoxWalkTest, BareCodestreamHasNoBoxEvents) {
  DecodeOptions options;
  options.events = VOG_EVENT_IMAGE_INFO | VOG_EVENT_BOX_START | VOG_EVENT_BOX_END;
  const DecodeRecord record = ExpectSameRecordAtEveryCut(TinyCodestream(), options);
  EXPECT_EQ((std::vector<int>{VOG_EVENT_IMAGE_INFO, VOG_DECODER_OK}), record.events);
  EXPECT_FALSE(record.info.have_container);
}

TEST(BoxWalkTest, SubscribingNothingFinishesAfterTheHeaders) {
  DecodeOptions options;
  options.events = 0;
  const Bytes file = ContainerBuilder().Signature().Ftyp().Jxlc(TinyCodestream()).bytes();
  EXPECT_EQ((std::vector<int>{VOG_DECODER_OK}), ExpectSameRecordAtEveryCut(file, options).events);
}

TEST(BoxWalkTest, MalformedContainersFail) {
  const Bytes cs = TinyCodestream();
  struct Case {
    const char* why;
    Bytes file;
  };
  const Case cases[] = {
      {"no ftyp", ContainerBuilder().Signature().Jxlc(cs).bytes()},
      {"second ftyp", ContainerBuilder().Signature().Ftyp().Ftyp().Jxlc(cs).bytes()},
      {"ftyp later", ContainerBuilder().Signature().Box("abcd", {}).Ftyp().Jxlc(cs).bytes()},
      {"wrong brand", ContainerBuilder().Signature().Ftyp("jxm ").Jxlc(cs).bytes()},
      {"ftyp of 4 bytes", ContainerBuilder().Signature().Box("ftyp", Text("jxl ")).Jxlc(cs).bytes()},
      {"box shorter than its header",
       ContainerBuilder().Signature().Ftyp().Raw({0, 0, 0, 7, 'a', 'b', 'c', 'd', 0}).bytes()},
      {"64-bit size shorter than its header",
       ContainerBuilder().Signature().Ftyp()
           .Raw({0, 0, 0, 1, 'a', 'b', 'c', 'd', 0, 0, 0, 0, 0, 0, 0, 15}).bytes()},
      {"size overflows the file position",
       ContainerBuilder().Signature().Ftyp()
           .Raw({0, 0, 0, 1, 'a', 'b', 'c', 'd', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0})
           .bytes()},
      {"second jxlc", ContainerBuilder().Signature().Ftyp().Jxlc(Bytes(cs.begin(), cs.begin() + 3))
                          .Jxlc(Bytes(cs.begin() + 3, cs.end())).bytes()},
      {"jxlp after jxlc", ContainerBuilder().Signature().Ftyp().Jxlc(Bytes(cs.begin(), cs.begin() + 3))
                              .Jxlp(0, true, Bytes(cs.begin() + 3, cs.end())).bytes()},
      {"jxlc after the last jxlp",
       ContainerBuilder().Signature().Ftyp().Jxlp(0, true, Bytes(cs.begin(), cs.begin() + 3))
           .Jxlc(Bytes(cs.begin() + 3, cs.end())).bytes()},
      {"jxlp after the last jxlp",
       ContainerBuilder().Signature().Ftyp().Jxlp(0, true, Bytes(cs.begin(), cs.begin() + 3))
           .Jxlp(1, true, Bytes(cs.begin() + 3, cs.end())).bytes()},
      {"jxlp shorter than its index",
       ContainerBuilder().Signature().Ftyp().Box("jxlp", {0, 0, 0}).Jxlp(1, true, cs).bytes()},
      {"brob shorter than its inner type",
       ContainerBuilder().Signature().Ftyp().Box("brob", Text("Exi")).Jxlc(cs).bytes()},
      {"codestream without its signature",
       ContainerBuilder().Signature().Ftyp().Jxlc({0xFF, 0x0B, 0x41, 0x02}).bytes()},
      {"codestream cut short", ContainerBuilder().Signature().Ftyp().Jxlc({0xFF, 0x0A, 0x41}).bytes()},
      {"box to the end before the codestream",
       ContainerBuilder().Signature().Ftyp().Box("Exif", Pattern(20, 5), BoxSize::kToEnd).bytes()},
      {"signature box cut", ContainerBuilder().Raw({0, 0, 0, 0x0C, 'J', 'X', 'L'}).bytes()},
      {"not this format", Text("\x89PNG\r\n\x1a\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (int events : {int{VOG_EVENT_IMAGE_INFO}, VOG_EVENT_IMAGE_INFO | VOG_EVENT_BOX_START}) {
      DecodeOptions options;
      options.events = events;
      EXPECT_EQ(VOG_DECODER_FAILED, ExpectSameRecordAtEveryCut(c.file, options).events.back());
    }
  }
}

TEST(BoxWalkTest, OpenInputWaitsForMoreBoxes) {
  const Bytes file = ContainerBuilder().Signature().Ftyp().Jxlc(TinyCodestream()).bytes();
  VogDecoder* dec = VogDecoderCreate(nullptr);
  ASSERT_NE(nullptr, dec);
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSubscribeEvents(dec, VOG_EVENT_BOX_START));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, file.data(), file.size()));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(VOG_EVENT_BOX_START, VogDecoderProcessInput(dec));
  // The codestream is complete, but more boxes may come.
  EXPECT_EQ(VOG_DECODER_WANTS_INPUT, VogDecoderProcessInput(dec));
  EXPECT_EQ(0u, VogDecoderReleaseInput(dec));
  VogDecoderCloseInput(dec);
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderProcessInput(dec));
  VogDecoderDestroy(dec);
}

TEST(BoxWalkTest, SizeHints) {
  // Signature (12) and "ftyp" (20), then a skipped box of 1000 contents
  // bytes whose header ends at 40, then the codestream.
  const Bytes file = ContainerBuilder()
                         .Signature()
                         .Ftyp()
                         .Box("abcd", Pattern(1000, 6))
                         .Jxlc(TinyCodestream())
                         .bytes();
  struct Case {
    size_t given;
    size_t hint;
  };
  const Case cases[] = {
      {0, 98},
      // Too short for the signature: nothing is read yet.
      {5, 98},
      // "ftyp" header incomplete at position 12.
      {16, 94},
      // Skipping: 98 + the bytes still to skip.
      {40, 98 + 1000},
      {540, 98 + 500},
      // The "jxlc" header incomplete at position 1040, past 106: what the
      // header misses plus 98, never a wrapped value.
      {1043, 5 + 98},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    VogDecoder* dec = VogDecoderCreate(nullptr);
    ASSERT_NE(nullptr, dec);
    ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, file.data(), c.given));
    EXPECT_EQ(VOG_DECODER_WANTS_INPUT, VogDecoderProcessInput(dec));
    EXPECT_EQ(c.hint, VogDecoderSizeHintBasicInfo(dec));
    VogDecoderDestroy(dec);
  }
  // Once the image information is read the hint is 0.
  VogDecoder* dec = VogDecoderCreate(nullptr);
  ASSERT_NE(nullptr, dec);
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, file.data(), file.size()));
  EXPECT_EQ(VOG_EVENT_IMAGE_INFO, VogDecoderProcessInput(dec));
  EXPECT_EQ(0u, VogDecoderSizeHintBasicInfo(dec));
  VogDecoderDestroy(dec);
}

TEST(BoxWalkTest, RewindStartsAgain) {
  const Bytes file = RichContainer();
  VogDecoder* dec = VogDecoderCreate(nullptr);
  ASSERT_NE(nullptr, dec);
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO));
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, file.data(), file.size()));
    VogDecoderCloseInput(dec);
    EXPECT_EQ(VOG_EVENT_IMAGE_INFO, VogDecoderProcessInput(dec));
    EXPECT_EQ(VOG_DECODER_OK, VogDecoderProcessInput(dec));
    VogDecoderRewind(dec);
  }
  VogDecoderDestroy(dec);
}

}  // namespace
}  // namespace vog
