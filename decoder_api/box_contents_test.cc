// SPDX-License-Identifier: BSD-3-Clause
// Box contents through the public interface: spans that fill up, stored and
// decompressed "brob" boxes, boxes that run to the end, and the rules of the
// box buffer.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>
#include <vog/decode.h>

#include "testing/container_builder.h"

namespace vog {
namespace {

using testing::BoxSize;
using testing::Bytes;
using testing::ContainerBuilder;

// Builds small container files in memory, walks them with VogDecoderProcessInput, and checks the
// returned events, the bytes that land in the box buffer and the unwritten count that its release
// reports. A buffer is set once the start event of its box has come, filled by the next process
// call, and released before another can be set or the walk can leave the box. BoxDecoder brings a
// decoder to a chosen box and closes the input. Tests that split the input drive the decoder
// themselves, because they must give more bytes later.
Bytes TinyCodestream() { return {0xFF, 0x0A, 0x41, 0x02, 0x00, 0x11, 0x22, 0x33}; }

// Byte i is seed + 13 * i modulo 256, so Pattern(100, 9) starts 9, 22, 35 and wraps to 0 at index
// 19. As 13 is odd, values repeat only after 256 bytes, so a lost or doubled piece of a shorter
// box shows up in a comparison.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

// A decoder over a whole, closed file, subscribed to box starts and ends,
// advanced to the start of box number `box` (0 is the signature box).
class BoxDecoder {
 public:
  // Uses EXPECT throughout because the fatal ASSERT macros return from the function, which a
  // constructor does not allow.
  BoxDecoder(const Bytes& file, int box, bool decompress = false) {
    dec_ = VogDecoderCreate(nullptr);
    EXPECT_EQ(VOG_DECODER_OK,
              VogDecoderSubscribeEvents(dec_, VOG_EVENT_BOX_START | VOG_EVENT_BOX_END));
    EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetDecompressBoxes(dec_, decompress));
    EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec_, file.data(), file.size()));
    VogDecoderCloseInput(dec_);
    // Box 2 takes three start events: signature, ftyp, then the wanted box. No end events come
    // between them, since no box buffer is set yet.
    for (int i = 0; i <= box; ++i) EXPECT_EQ(VOG_EVENT_BOX_START, VogDecoderProcessInput(dec_));
  }
  ~BoxDecoder() { VogDecoderDestroy(dec_); }
  VogDecoder* get() { return dec_; }

 private:
  VogDecoder* dec_;
};

TEST(BoxContentsTest, SpanThatFillsUpContinuesInTheNext) {
  const Bytes exif = Pattern(100, 9);
  const Bytes file =
      ContainerBuilder().Signature().Ftyp().Box("Exif", exif).Jxlc(TinyCodestream()).bytes();
  BoxDecoder dec(file, 2);
  Bytes out(100, 0x88);
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetBoxBuffer(dec.get(), out.data(), 60));
  // A second span while one is set is refused.
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetBoxBuffer(dec.get(), out.data(), 60));
  EXPECT_EQ(VOG_DECODER_BOX_BUFFER_FULL, VogDecoderProcessInput(dec.get()));
  // The release forgets the span but not how much of the box was taken, so the copier still stands
  // at contents byte 60.
  EXPECT_EQ(0u, VogDecoderReleaseBoxBuffer(dec.get()));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetBoxBuffer(dec.get(), out.data() + 60, 40));
  // The 40 bytes left fit the 40 bytes of room exactly. That counts as complete, not as a full
  // buffer, because no contents remain.
  EXPECT_EQ(VOG_EVENT_BOX_END, VogDecoderProcessInput(dec.get()));
  // The event repeats while the span stays set.
  EXPECT_EQ(VOG_EVENT_BOX_END, VogDecoderProcessInput(dec.get()));
  EXPECT_EQ(0u, VogDecoderReleaseBoxBuffer(dec.get()));
  EXPECT_EQ(exif, out);
  EXPECT_EQ(VOG_EVENT_BOX_START, VogDecoderProcessInput(dec.get()));
  // Four characters with no terminator, hence memcmp and not a string comparison.
  char type[4];
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderGetBoxType(dec.get(), type, VOG_FALSE));
  EXPECT_EQ(0, memcmp(type, "jxlc", 4));
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderProcessInput(dec.get()));
}

TEST(BoxContentsTest, BrobStoredOrDecompressed) {
  const Bytes xml = Pattern(3000, 1);
  const Bytes file =
      ContainerBuilder().Signature().Ftyp().Brob("xml ", xml).Jxlc(TinyCodestream()).bytes();
  // The contents as they lie in the file: inner type, then Brotli stream. The comparison holds
  // only while Brob() compresses exactly as BrotliCompress() does.
  Bytes stored = {'x', 'm', 'l', ' '};
  const Bytes compressed = testing::BrotliCompress(xml);
  stored.insert(stored.end(), compressed.begin(), compressed.end());
  for (bool decompress : {false, true}) {
    SCOPED_TRACE(decompress);
    BoxDecoder dec(file, 2, decompress);
    char type[4];
    ASSERT_EQ(VOG_DECODER_OK, VogDecoderGetBoxType(dec.get(), type, VOG_FALSE));
    EXPECT_EQ(0, memcmp(type, "brob", 4));
    ASSERT_EQ(VOG_DECODER_OK, VogDecoderGetBoxType(dec.get(), type, VOG_TRUE));
    EXPECT_EQ(0, memcmp(type, "xml ", 4));
    uint64_t size = 0;
    ASSERT_EQ(VOG_DECODER_OK, VogDecoderGetBoxSizeContents(dec.get(), &size));
    // The reported size is that of the stored contents in both passes, so it does not tell how
    // much decompressed output to expect.
    EXPECT_EQ(stored.size(), size);
    // Output in 1000-byte spans.
    Bytes got;
    Bytes span(1000);
    // Ten spans hold 10000 bytes, more than either form needs; the limit stops the loop if the end
    // event never comes.
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetBoxBuffer(dec.get(), span.data(), span.size()));
      const VogDecoderStatus status = VogDecoderProcessInput(dec.get());
      const size_t unwritten = VogDecoderReleaseBoxBuffer(dec.get());
      // Appended before the status is looked at, so that the part delivered along with the end
      // event is kept too.
      got.insert(got.end(), span.begin(), span.end() - unwritten);
      if (status == VOG_EVENT_BOX_END) break;
      ASSERT_EQ(VOG_DECODER_BOX_BUFFER_FULL, status);
    }
    EXPECT_EQ(decompress ? xml : stored, got);
    EXPECT_EQ(VOG_EVENT_BOX_START, VogDecoderProcessInput(dec.get()));
    EXPECT_EQ(VOG_DECODER_OK, VogDecoderProcessInput(dec.get()));
  }
}

TEST(BoxContentsTest, CorruptBrobFailsOnlyWhenDecompressed) {
  // A whole inner type gets the payload past the length check, so the failure has to come from the
  // Brotli stream itself.
  Bytes payload = {'E', 'x', 'i', 'f'};
  const Bytes garbage = Pattern(50, 77);
  payload.insert(payload.end(), garbage.begin(), garbage.end());
  const Bytes file =
      ContainerBuilder().Signature().Ftyp().Box("brob", payload).Jxlc(TinyCodestream()).bytes();
  for (bool decompress : {false, true}) {
    BoxDecoder dec(file, 2, decompress);
    Bytes span(200);
    // Larger than the 54 payload bytes, so the stored copy ends in a single call.
    ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetBoxBuffer(dec.get(), span.data(), span.size()));
    EXPECT_EQ(decompress ? VOG_DECODER_FAILED : VOG_EVENT_BOX_END,
              VogDecoderProcessInput(dec.get()));
  }
}

TEST(BoxContentsTest, BoxToTheEndEndsAfterEachCall) {
  const Bytes tail = Pattern(50, 3);
  const Bytes file = ContainerBuilder()
                         .Signature()
                         .Ftyp()
                         .Jxlc(TinyCodestream())
                         .Box("tail", tail, BoxSize::kToEnd)
                         .bytes();
  VogDecoder* dec = VogDecoderCreate(nullptr);
  ASSERT_NE(nullptr, dec);
  ASSERT_EQ(VOG_DECODER_OK,
            VogDecoderSubscribeEvents(dec, VOG_EVENT_BOX_START | VOG_EVENT_BOX_END));
  // Holds back the last 20 bytes, leaving 30 of the 50 tail bytes in the first input.
  const size_t first = file.size() - 20;
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, file.data(), first));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(VOG_EVENT_BOX_START, VogDecoderProcessInput(dec));
  Bytes out(100, 0x88);
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetBoxBuffer(dec, out.data(), out.size()));
  // Everything given so far is delivered.
  EXPECT_EQ(VOG_EVENT_BOX_END, VogDecoderProcessInput(dec));
  // The walk left the bytes in the span: give them again with the rest.
  const size_t unconsumed = VogDecoderReleaseInput(dec);
  EXPECT_EQ(30u, unconsumed);
  // Starts again at the first tail byte, file.size() - 50, and gives all 50. The copier skips the
  // 30 it already took and appends 20.
  ASSERT_EQ(VOG_DECODER_OK,
            VogDecoderSetInput(dec, file.data() + first - unconsumed, 20 + unconsumed));
  VogDecoderCloseInput(dec);
  EXPECT_EQ(VOG_EVENT_BOX_END, VogDecoderProcessInput(dec));
  // One buffer served both calls. Copying the repeated 30 bytes again would make this 80.
  EXPECT_EQ(50u, out.size() - VogDecoderReleaseBoxBuffer(dec));
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), out.begin()));
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderProcessInput(dec));
  VogDecoderDestroy(dec);
}

TEST(BoxContentsTest, BufferSetAfterContentsWerePassedOverIsRefused) {
  const Bytes file = ContainerBuilder()
                         .Signature()
                         .Ftyp()
                         .Box("Exif", Pattern(100, 1))
                         .Jxlc(TinyCodestream())
                         .bytes();
  VogDecoder* dec = VogDecoderCreate(nullptr);
  ASSERT_NE(nullptr, dec);
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSubscribeEvents(dec, VOG_EVENT_BOX_START));
  // The file up to the middle of the Exif contents.
  const size_t given = 12 + 20 + 8 + 50;
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, file.data(), given));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(VOG_EVENT_BOX_START, VogDecoderProcessInput(dec));
  // Without a span the walk skips the 50 bytes it has.
  EXPECT_EQ(VOG_DECODER_WANTS_INPUT, VogDecoderProcessInput(dec));
  EXPECT_EQ(0u, VogDecoderReleaseInput(dec));
  Bytes out(100);
  // The input stands 50 bytes into the contents while the copier has taken none, so the buffer
  // would miss the first half.
  EXPECT_EQ(VOG_DECODER_FAILED, VogDecoderSetBoxBuffer(dec, out.data(), out.size()));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, file.data() + given, file.size() - given));
  VogDecoderCloseInput(dec);
  // The refused buffer leaves the walk intact: it skips the other 50 bytes and reaches the jxlc
  // box.
  EXPECT_EQ(VOG_EVENT_BOX_START, VogDecoderProcessInput(dec));
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderProcessInput(dec));
  VogDecoderDestroy(dec);
}

}  // namespace
}  // namespace vog
