// The box content copier and the Exif and XMP collection, driven directly.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "decoder_api/box_contents.h"
#include "decoder_api/decoder.h"
#include "testing/container_builder.h"
#include "testing/counting_memory_manager.h"

namespace vog {
namespace {

using testing::Bytes;

Bytes Iota(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

TEST(BoxContentDecompressorTest, PlainBoxAcrossSpansAndFullOutput) {
  const Bytes contents = Iota(100);
  BoxContentDecompressor copier;
  copier.Reset(/*compressed=*/false, /*runs_to_end=*/false, contents.size());
  Bytes out(100, 0x88);
  uint8_t* next = out.data();
  size_t room = 60;
  // The first span holds 70 bytes of the box; the output takes 60 of them.
  EXPECT_EQ(VOG_DECODER_BOX_BUFFER_FULL, copier.Process(contents.data(), 70, 0, &next, &room));
  EXPECT_EQ(60u, copier.consumed());
  room = 40;
  // The same span again: the 60 bytes taken are skipped.
  EXPECT_EQ(VOG_DECODER_WANTS_INPUT, copier.Process(contents.data(), 70, 0, &next, &room));
  EXPECT_EQ(30u, room);
  // The walk consumed 70 bytes; the next span starts there and runs on past
  // the box, which must not be copied.
  Bytes rest(contents.begin() + 70, contents.end());
  rest.insert(rest.end(), {0xEE, 0xEE, 0xEE});
  EXPECT_EQ(VOG_EVENT_BOX_END, copier.Process(rest.data(), rest.size(), 70, &next, &room));
  EXPECT_EQ(0u, room);
  EXPECT_EQ(contents, out);
}

TEST(BoxContentDecompressorTest, InputStartingAfterUntakenContentsFails) {
  const Bytes contents = Iota(40);
  BoxContentDecompressor copier;
  copier.Reset(false, false, contents.size());
  Bytes out(40);
  uint8_t* next = out.data();
  size_t room = out.size();
  // Offset 10 with nothing taken: bytes 0..9 were passed over. Skipping
  // "taken − offset" would step before the span.
  EXPECT_EQ(VOG_DECODER_FAILED, copier.Process(contents.data() + 10, 30, 10, &next, &room));
  EXPECT_EQ(40u, room);
}

TEST(BoxContentDecompressorTest, SpanShorterThanWhatWasTakenWaits) {
  const Bytes contents = Iota(40);
  BoxContentDecompressor copier;
  copier.Reset(false, false, contents.size());
  Bytes out(40);
  uint8_t* next = out.data();
  size_t room = out.size();
  EXPECT_EQ(VOG_DECODER_WANTS_INPUT, copier.Process(contents.data(), 20, 0, &next, &room));
  // The same start, but only 5 bytes: nothing new to take.
  EXPECT_EQ(VOG_DECODER_WANTS_INPUT, copier.Process(contents.data(), 5, 0, &next, &room));
  EXPECT_EQ(20u, room);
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
  EXPECT_EQ(VOG_EVENT_BOX_END, decompressor.Process(span.data(), span.size(), 0, &next, &room));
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
  EXPECT_EQ(VOG_DECODER_FAILED, decompressor.Process(span.data(), span.size(), 0, &next, &room));
}

TEST(BoxContentDecompressorTest, BrobShorterThanItsInnerType) {
  const Bytes span = {'E', 'x', 'i', 'A', 'B', 'C', 'D', 'E'};
  BoxContentDecompressor decompressor;
  decompressor.Reset(true, false, 3);
  Bytes out(8);
  uint8_t* next = out.data();
  size_t room = out.size();
  EXPECT_EQ(VOG_DECODER_FAILED, decompressor.Process(span.data(), span.size(), 0, &next, &room));
}

// A decoder positioned at the contents of a box that is being collected.
class MetadataCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dec_ = VogDecoderCreate(counting_.manager());
    ASSERT_NE(nullptr, dec_);
  }
  void TearDown() override {
    VogDecoderDestroy(dec_);
    EXPECT_EQ(0u, counting_.num_live());
  }

  void StartBox(const char* type, bool brob, const Bytes& contents) {
    memcpy(dec_->decoded_box_type, type, 4);
    dec_->box_runs_to_end = false;
    dec_->box_contents_begin = 100;
    dec_->file_position = 100;
    dec_->box_contents_size = contents.size();
    dec_->metadata_collected = 0;
    dec_->metadata_decompressor.Reset(brob, false, contents.size());
    dec_->next_in = contents.data();
    dec_->avail_in = contents.size();
  }

  testing::CountingMemoryManager counting_;
  VogDecoder* dec_ = nullptr;
};

TEST_F(MetadataCollectionTest, CollectsDecompressedExif) {
  const Bytes plain = Iota(5000);
  Bytes payload = {'E', 'x', 'i', 'f'};
  const Bytes compressed = testing::BrotliCompress(plain);
  payload.insert(payload.end(), compressed.begin(), compressed.end());
  dec_->exif_state = METADATA_COLLECTING;
  StartBox("Exif", true, payload);
  EXPECT_EQ(VOG_DECODER_OK, CollectMetadataBox(dec_));
  EXPECT_EQ(METADATA_COMPLETE, dec_->exif_state);
  EXPECT_FALSE(dec_->exif_oversized);
  ASSERT_EQ(plain.size(), dec_->exif.size());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), dec_->exif.begin()));
}

TEST_F(MetadataCollectionTest, DecompressionBombIsCappedNotGrown) {
  // 64 MiB of zeros compress to a few hundred bytes.
  const Bytes zeros(64 << 20, 0);
  Bytes payload = {'x', 'm', 'l', ' '};
  const Bytes compressed = testing::BrotliCompress(zeros);
  ASSERT_LT(compressed.size(), 100000u);
  payload.insert(payload.end(), compressed.begin(), compressed.end());

  // Without an expected size the box can never be used: its bytes are dropped.
  dec_->xmp_state = METADATA_COLLECTING;
  StartBox("xml ", true, payload);
  EXPECT_EQ(VOG_DECODER_OK, CollectMetadataBox(dec_));
  EXPECT_EQ(METADATA_COMPLETE, dec_->xmp_state);
  EXPECT_TRUE(dec_->xmp_oversized);
  EXPECT_LT(counting_.live_bytes(), size_t{1} << 20);

  // With an expected size, more bytes than expected fail at once.
  dec_->xmp_state = METADATA_COLLECTING;
  dec_->xmp_oversized = false;
  dec_->expected_xmp_size = 1000;
  StartBox("xml ", true, payload);
  EXPECT_EQ(VOG_DECODER_FAILED, CollectMetadataBox(dec_));
  EXPECT_LT(counting_.live_bytes(), size_t{1} << 20);
}

TEST_F(MetadataCollectionTest, BoxOfExactlyTheLargestSegmentFits) {
  const Bytes plain = Iota(kMaxMetadataBoxBytes);
  dec_->exif_state = METADATA_COLLECTING;
  StartBox("Exif", false, plain);
  EXPECT_EQ(VOG_DECODER_OK, CollectMetadataBox(dec_));
  EXPECT_EQ(METADATA_COMPLETE, dec_->exif_state);
  EXPECT_FALSE(dec_->exif_oversized);
  EXPECT_EQ(plain.size(), dec_->exif.size());
}

}  // namespace
}  // namespace vog
