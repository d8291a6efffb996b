// SPDX-License-Identifier: BSD-3-Clause
// The box content copier and the Exif and XMP collection, driven directly.
#include <string.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "decoder_api/box_contents.h"
#include "decoder_api/decoder.h"
#include "decoder_api/metadata_collector.h"
#include "testing/container_builder.h"
#include "testing/counting_memory_manager.h"
#include "testing/decode_recorder.h"

namespace vog {
namespace {

using testing::Bytes;

// A "brob" payload (inner type, then Brotli) that inflates to 8 MiB of
// zeros: 128 times what an Exif or XMP segment can hold. Compressed once.
const Bytes& BombStream() {
  static const Bytes stream = testing::BrotliCompress(Bytes(8 << 20, 0));
  return stream;
}

Bytes Iota(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// A result of BoxContentDecompressor::Process, with a failure as a value of
// its own.
enum class Got { kComplete, kNeedInput, kOutputFull, kFailed };

Got Process(BoxContentDecompressor* decompressor, const uint8_t* in, size_t size,
            uint64_t offset, uint8_t** out, size_t* room) {
  const ValueOrStatus<BoxContentResult> result =
      decompressor->Process(in, size, offset, out, room);
  if (!result.ok()) return Got::kFailed;
  switch (result.value()) {
    case BoxContentResult::kComplete:
      return Got::kComplete;
    case BoxContentResult::kNeedInput:
      return Got::kNeedInput;
    case BoxContentResult::kOutputFull:
      return Got::kOutputFull;
  }
  return Got::kFailed;
}

TEST(BoxContentDecompressorTest, PlainBoxAcrossSpansAndFullOutput) {
  const Bytes contents = Iota(100);
  BoxContentDecompressor copier;
  copier.Reset(/*compressed=*/false, /*runs_to_end=*/false, contents.size());
  Bytes out(100, 0x88);
  uint8_t* next = out.data();
  size_t room = 60;
  // The first span holds 70 bytes of the box; the output takes 60 of them.
  EXPECT_EQ(Got::kOutputFull, Process(&copier, contents.data(), 70, 0, &next, &room));
  EXPECT_EQ(60u, copier.consumed());
  room = 40;
  // The same span again: the 60 bytes taken are skipped.
  EXPECT_EQ(Got::kNeedInput, Process(&copier, contents.data(), 70, 0, &next, &room));
  EXPECT_EQ(30u, room);
  // The walk consumed 70 bytes; the next span starts there and runs on past
  // the box, which must not be copied.
  Bytes rest(contents.begin() + 70, contents.end());
  rest.insert(rest.end(), {0xEE, 0xEE, 0xEE});
  EXPECT_EQ(Got::kComplete, Process(&copier, rest.data(), rest.size(), 70, &next, &room));
  EXPECT_EQ(0u, room);
  EXPECT_EQ(contents, out);
}

TEST(BoxContentDecompressorTest, SpansThatDoNotMeetWhatWasTaken) {
  const Bytes contents = Iota(40);
  Bytes out(40);
  for (bool passed_over : {true, false}) {
    SCOPED_TRACE(passed_over);
    BoxContentDecompressor copier;
    copier.Reset(false, false, contents.size());
    uint8_t* next = out.data();
    size_t room = out.size();
    if (passed_over) {
      // Offset 10 with nothing taken: bytes 0..9 were passed over. Skipping
      // "taken − offset" would step before the span.
      EXPECT_EQ(Got::kFailed, Process(&copier, contents.data() + 10, 30, 10, &next, &room));
      EXPECT_EQ(40u, room);
    } else {
      EXPECT_EQ(Got::kNeedInput, Process(&copier, contents.data(), 20, 0, &next, &room));
      // The same start, but only 5 bytes: nothing new to take.
      EXPECT_EQ(Got::kNeedInput, Process(&copier, contents.data(), 5, 0, &next, &room));
      EXPECT_EQ(20u, room);
    }
  }
}

TEST(BoxContentDecompressorTest, BrotliReadsOnlyItsBox) {
  const Bytes plain = Iota(300);
  Bytes payload = {'E', 'x', 'i', 'f'};
  const Bytes compressed = testing::BrotliCompress(plain);
  payload.insert(payload.end(), compressed.begin(), compressed.end());
  // The span holds the box and then the start of another Brotli stream of the
  // same data; a decoder given the whole span could read into it.
  Bytes span = payload;
  span.insert(span.end(), compressed.begin(), compressed.end());
  BoxContentDecompressor decompressor;
  decompressor.Reset(/*compressed=*/true, false, payload.size());
  Bytes out(400, 0x88);
  uint8_t* next = out.data();
  size_t room = out.size();
  EXPECT_EQ(Got::kComplete, Process(&decompressor, span.data(), span.size(), 0, &next, &room));
  EXPECT_EQ(payload.size(), decompressor.consumed());
  EXPECT_EQ(plain.size(), out.size() - room);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
}

TEST(BoxContentDecompressorTest, BrotliStreamCutAtTheBoxEndFails) {
  const Bytes plain = Iota(300);
  Bytes payload = {'x', 'm', 'l', ' '};
  const Bytes compressed = testing::BrotliCompress(plain);
  payload.insert(payload.end(), compressed.begin(), compressed.end() - 3);
  Bytes span = payload;
  span.insert(span.end(), compressed.end() - 3, compressed.end());
  BoxContentDecompressor decompressor;
  decompressor.Reset(true, false, payload.size());
  Bytes out(400);
  uint8_t* next = out.data();
  size_t room = out.size();
  // The stream would continue in the bytes after the box; inside the box it
  // is incomplete.
  EXPECT_EQ(Got::kFailed, Process(&decompressor, span.data(), span.size(), 0, &next, &room));
}

TEST(BoxContentDecompressorTest, BrobShorterThanItsInnerType) {
  const Bytes span = {'E', 'x', 'i', 'A', 'B', 'C', 'D', 'E'};
  BoxContentDecompressor decompressor;
  decompressor.Reset(true, false, 3);
  Bytes out(8);
  uint8_t* next = out.data();
  size_t room = out.size();
  EXPECT_EQ(Got::kFailed, Process(&decompressor, span.data(), span.size(), 0, &next, &room));
}

// A collector, with its byte arrays from a counting manager, fed one box
// whose contents are the whole span.
class MetadataCollectionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    collector_.reset();
    EXPECT_EQ(0u, counting_.num_live());
  }

  Status Collect(const char* type, bool brob, const Bytes& contents) {
    ContainerBox box;
    memcpy(box.type, brob ? "brob" : type, 4);
    memcpy(box.decoded_type, type, 4);
    box.runs_to_end = false;
    box.contents_begin = 100;
    box.contents_size = contents.size();
    box.end = box.contents_begin + contents.size();
    InputSpan input;
    input.next = contents.data();
    input.available = contents.size();
    input.file_position = 100;
    collector_->StartBox(box);
    return collector_->Collect(input, box);
  }

  testing::CountingMemoryManager counting_;
  std::unique_ptr<MetadataCollector> collector_ =
      std::make_unique<MetadataCollector>(counting_.manager());
};

TEST_F(MetadataCollectionTest, CollectsDecompressedExif) {
  const Bytes plain = Iota(5000);
  Bytes payload = {'E', 'x', 'i', 'f'};
  const Bytes compressed = testing::BrotliCompress(plain);
  payload.insert(payload.end(), compressed.begin(), compressed.end());
  EXPECT_TRUE(Collect("Exif", true, payload).ok());
  const CollectedMetadata& exif = collector_->exif();
  EXPECT_EQ(METADATA_COMPLETE, exif.state);
  EXPECT_FALSE(exif.oversized);
  ASSERT_EQ(plain.size(), exif.bytes.size());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), exif.bytes.begin()));
}

TEST_F(MetadataCollectionTest, DecompressionBombIsCappedNotGrown) {
  Bytes payload = {'x', 'm', 'l', ' '};
  payload.insert(payload.end(), BombStream().begin(), BombStream().end());

  // Without an expected size the box can never be used: its bytes are dropped.
  EXPECT_TRUE(Collect("xml ", true, payload).ok());
  EXPECT_EQ(METADATA_COMPLETE, collector_->xmp().state);
  EXPECT_TRUE(collector_->xmp().oversized);
  EXPECT_LT(counting_.live_bytes(), size_t{1} << 20);

  // With an expected size, more bytes than expected fail at once.
  collector_ = std::make_unique<MetadataCollector>(counting_.manager());
  collector_->ExpectSizes(0, 1000);
  EXPECT_FALSE(Collect("xml ", true, payload).ok());
  EXPECT_LT(counting_.live_bytes(), size_t{1} << 20);
}

TEST_F(MetadataCollectionTest, BoxOfExactlyTheLargestSegmentFits) {
  const Bytes plain = Iota(kMaxMetadataBoxBytes);
  EXPECT_TRUE(Collect("Exif", false, plain).ok());
  EXPECT_EQ(METADATA_COMPLETE, collector_->exif().state);
  EXPECT_FALSE(collector_->exif().oversized);
  EXPECT_EQ(plain.size(), collector_->exif().bytes.size());
}

// Every allocation of a decode fails in turn: the decode fails cleanly or
// succeeds, and everything is freed.
TEST(DecoderMemoryTest, FailedAllocationsAreCleanFailures) {
  const Bytes cs = {0xFF, 0x0A, 0x41, 0x02, 0x00, 0x11};
  const Bytes file = testing::ContainerBuilder()
                         .Signature()
                         .Ftyp()
                         .Jxlp(0, false, Bytes(cs.begin(), cs.begin() + 3))
                         .Brob("Exif", Iota(3000))
                         .Jxlp(1, true, Bytes(cs.begin() + 3, cs.end()))
                         .Brob("xml ", Iota(2000))
                         .bytes();
  testing::DecodeOptions options;
  options.events = VOG_EVENT_BOX_START | VOG_EVENT_IMAGE_INFO | VOG_EVENT_JPEG_READY;
  const testing::DecodeRecord expected = testing::DecodeInChunks(file, 2, options);
  ASSERT_EQ(VOG_DECODER_OK, expected.events.back());
  bool reached_success = false;
  for (int64_t n = 0; n < 40 && !reached_success; ++n) {
    SCOPED_TRACE(n);
    testing::CountingMemoryManager counting;
    counting.FailFromAllocation(n);
    options.memory_manager = counting.manager();
    const testing::DecodeRecord record = testing::DecodeInChunks(file, 2, options);
    ASSERT_FALSE(record.events.empty());
    if (record.events.back() == VOG_DECODER_OK) {
      EXPECT_EQ(expected, record);
      reached_success = true;
      EXPECT_GT(n, 2) << "the decode allocates through the manager more than this";
    } else {
      EXPECT_EQ(record.events.back(), n == 0 ? -1 : VOG_DECODER_FAILED);
    }
    EXPECT_EQ(0u, counting.num_live());
    EXPECT_EQ(0u, counting.num_foreign_frees());
  }
  EXPECT_TRUE(reached_success);
}

// The collection through the whole walk: with the JPEG event subscribed, a
// compressed Exif box that inflates to 8 MiB is collected no further than a
// JPEG segment could use, and the rest of the file decodes.
TEST(DecoderMemoryTest, CompressedExifBombDuringTheWalk) {
  Bytes payload = {'E', 'x', 'i', 'f'};
  payload.insert(payload.end(), BombStream().begin(), BombStream().end());
  const Bytes file = testing::ContainerBuilder()
                         .Signature()
                         .Ftyp()
                         .Box("brob", payload)
                         .Jxlc({0xFF, 0x0A, 0x41, 0x02})
                         .bytes();
  testing::CountingMemoryManager counting;
  VogDecoder* dec = VogDecoderCreate(counting.manager());
  ASSERT_NE(nullptr, dec);
  ASSERT_EQ(VOG_DECODER_OK,
            VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO | VOG_EVENT_JPEG_READY));
  ASSERT_EQ(VOG_DECODER_OK, VogDecoderSetInput(dec, file.data(), file.size()));
  VogDecoderCloseInput(dec);
  EXPECT_EQ(VOG_EVENT_IMAGE_INFO, VogDecoderProcessInput(dec));
  EXPECT_TRUE(dec->metadata_boxes.exif().oversized);
  EXPECT_EQ(METADATA_COMPLETE, dec->metadata_boxes.exif().state);
  EXPECT_LT(counting.live_bytes(), size_t{1} << 20);
  VogDecoderDestroy(dec);
}

}  // namespace
}  // namespace vog
