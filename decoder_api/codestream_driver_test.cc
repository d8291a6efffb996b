// SPDX-License-Identifier: BSD-3-Clause
// The codestream driver's reads of the image information when the input
// comes in pieces: the same results as one piece, with work proportional to
// the header's size however it is split.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vog/decode.h>

#include "core/bit_writer.h"
#include "decoder_api/decoder.h"
#include "testing/bundle_bits.h"
#include "testing/container_builder.h"
#include "testing/decode_recorder.h"

namespace vog {
namespace {

using testing::Bytes;

// What a decode up to the image information gave, and the work it took.
struct InfoRun {
  std::vector<int> statuses;
  VogBasicInfo info = {};
  std::vector<std::string> channel_names;
  std::vector<uint32_t> channel_types;
  // Calls of VogDecoderProcessInput that returned VOG_DECODER_WANTS_INPUT.
  size_t calls_wanting_input = 0;
  uint64_t attempts = 0;
  uint64_t nested_reads = 0;
  uint64_t bits_read = 0;
  // Attempts made and extra-channel records built once the first
  // `watch_bytes` bytes had been given.
  uint64_t attempts_at_watch = 0;
  size_t channels_built_at_watch = 0;
};

// Decodes `file` given in pieces of `piece` bytes (the whole file for 0)
// until the image information, an end or a failure.
InfoRun ReadInfo(const Bytes& file, size_t piece, size_t watch_bytes = 0) {
  InfoRun run;
  VogDecoder* dec = VogDecoderCreate(nullptr);
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderSubscribeEvents(dec, VOG_EVENT_IMAGE_INFO));
  size_t given = 0;
  for (;;) {
    const size_t unconsumed = VogDecoderReleaseInput(dec);
    const size_t end = piece == 0 ? file.size() : std::min(file.size(), given + piece);
    EXPECT_EQ(VOG_DECODER_OK,
              VogDecoderSetInput(dec, file.data() + given - unconsumed, end - given + unconsumed));
    given = end;
    if (given == file.size()) VogDecoderCloseInput(dec);
    const VogDecoderStatus status = VogDecoderProcessInput(dec);
    if (given <= watch_bytes) {
      run.attempts_at_watch = dec->driver.image_info_progress().attempts();
      run.channels_built_at_watch = dec->driver.metadata().image_metadata.extra_channel_info.size();
    }
    if (status == VOG_DECODER_WANTS_INPUT && given < file.size()) {
      run.calls_wanting_input++;
      continue;
    }
    run.statuses.push_back(status);
    break;
  }
  if (run.statuses.back() == VOG_EVENT_IMAGE_INFO) {
    EXPECT_EQ(VOG_DECODER_OK, VogDecoderGetBasicInfo(dec, &run.info));
    for (uint32_t i = 0; i < run.info.num_extra_channels; ++i) {
      VogExtraChannelInfo channel;
      EXPECT_EQ(VOG_DECODER_OK, VogDecoderGetExtraChannelInfo(dec, i, &channel));
      run.channel_types.push_back(channel.type);
      std::string name(channel.name_length + 1, '\0');
      EXPECT_EQ(VOG_DECODER_OK, VogDecoderGetExtraChannelName(dec, i, &name[0], name.size()));
      name.pop_back();
      run.channel_names.push_back(name);
    }
    run.statuses.push_back(VogDecoderProcessInput(dec));
  }
  const ResumableHeaderRead& progress = dec->driver.image_info_progress();
  run.attempts = progress.attempts();
  run.nested_reads = progress.nested_reads();
  run.bits_read = progress.bits_read();
  VogDecoderDestroy(dec);
  return run;
}

void ExpectSameResults(const InfoRun& expected, const InfoRun& run) {
  EXPECT_EQ(expected.statuses, run.statuses);
  EXPECT_EQ(0, memcmp(&expected.info, &run.info, sizeof(run.info)));
  EXPECT_EQ(expected.channel_types, run.channel_types);
  EXPECT_EQ(expected.channel_names, run.channel_names);
}

// 4096 extra channels with 8-byte names: about 40 KB of header, which a
// read from the start at every 13-byte piece would read some 3000 times
// over, building all 4096 records each time.
TEST(ImageInfoRetryTest, ManyChannelsInSmallPiecesAreReadOnce) {
  uint64_t header_bits = 0;
  Bytes file = testing::DepthChannelHeaders(4096, 8, &header_bits);
  ASSERT_FALSE(file.empty());
  file.insert(file.end(), 16, 0);
  const InfoRun whole = ReadInfo(file, 0);
  ASSERT_EQ((std::vector<int>{VOG_EVENT_IMAGE_INFO, VOG_DECODER_OK}), whole.statuses);
  EXPECT_EQ(4096u, whole.info.num_extra_channels);
  EXPECT_EQ("abcdefgh", whole.channel_names[4095]);
  EXPECT_EQ(uint32_t{VOG_EXTRA_CHANNEL_DEPTH}, whole.channel_types[0]);
  EXPECT_EQ(1u, whole.attempts);
  // Bit depth, the 4096 channels and the colour encoding.
  EXPECT_EQ(4098u, whole.nested_reads);

  // The count of 4096 channels stands 37 bits in and needs 4096 more bits
  // before any record is built: the first 500 bytes allow one attempt only.
  const InfoRun pieces = ReadInfo(file, 13, 500);
  ExpectSameResults(whole, pieces);
  EXPECT_EQ(1u, pieces.attempts_at_watch);
  EXPECT_EQ(0u, pieces.channels_built_at_watch);
  EXPECT_GT(pieces.calls_wanting_input, 3000u);
  EXPECT_LE(pieces.attempts, pieces.calls_wanting_input + 1);
  // Every nested bundle is read completely once, and the bits read by all
  // attempts together stay within a small multiple of the header.
  EXPECT_EQ(whole.nested_reads, pieces.nested_reads);
  EXPECT_LT(pieces.bits_read, 2 * header_bits);
  // The same results through the recorder, and in the container.
  testing::DecodeOptions options;
  options.events = VOG_EVENT_IMAGE_INFO;
  EXPECT_EQ(testing::DecodeWithCuts(file, {}, options), testing::DecodeInChunks(file, 13, options));
}

// Named channels given in pieces of every size, bare and over two "jxlp"
// boxes: the reads resume in every place (inside the count, a name, a
// channel, the colour encoding), and all give the one-piece results.
TEST(ImageInfoRetryTest, EveryCutGivesTheSameChannels) {
  Bytes cs = testing::DepthChannelHeaders(12, 3);
  cs.insert(cs.end(), 8, 0);
  // The first part ends inside the size header, the second in a name.
  const Bytes boxed = testing::ContainerBuilder()
                          .Signature()
                          .Ftyp()
                          .Jxlp(0, false, Bytes(cs.begin(), cs.begin() + 3))
                          .Box("jumb", Bytes(9, 2))
                          .Jxlp(1, true, Bytes(cs.begin() + 3, cs.end()), testing::BoxSize::kLarge)
                          .bytes();
  for (const Bytes* file : {static_cast<const Bytes*>(&cs), &boxed}) {
    const InfoRun whole = ReadInfo(*file, 0);
    ASSERT_EQ(12u, whole.channel_names.size());
    EXPECT_EQ("abc", whole.channel_names[11]);
    for (size_t piece = 1; piece < file->size(); ++piece) {
      SCOPED_TRACE(piece);
      InfoRun run = ReadInfo(*file, piece);
      run.info.have_container = whole.info.have_container;
      ExpectSameResults(whole, run);
      EXPECT_EQ(whole.nested_reads, run.nested_reads);
    }
  }
}

// A refused field (an infinite spot-colour component) inside a channel that
// an earlier attempt read completely must still fail the header, however the
// input is split.
TEST(ImageInfoRetryTest, RefusedFieldFailsWhereverTheInputIsCut) {
  const Bytes cs = testing::BitStream([](BitWriter* w) {
    w->Write(8, 0xFF);
    w->Write(8, 0x0A);
    w->Write(9, 0x103);  // small 8×8, ratio 1
    w->Write(2, 0);      // not all default, no extra fields
    w->Write(3, 0);      // 8-bit integer samples
    w->Write(1, 1);      // 16-bit buffers suffice
    w->Write(2, 2);      // BitsOffset(4, 2) channels:
    w->Write(4, 0);      // 2
    w->Write(1, 0);      // channel 0: not all default
    w->Write(2, 2);      // type BitsOffset(4, 2):
    w->Write(4, 0);      // 2, spot colour
    w->Write(3, 0);      // 8-bit integer samples
    w->Write(2, 0);      // dim_shift 0
    w->Write(2, 0);      // no name
    w->Write(16, 0x3C00);  // red 1.0
    w->Write(16, 0x7C00);  // green: infinity, refused
    w->Write(16, 0x0000);
    w->Write(16, 0x3C00);
    w->Write(1, 0);        // channel 1: not all default
    w->Write(2, 1);        // type Val(1), depth
    w->Write(3, 0);        // 8-bit integer samples
    w->Write(2, 0);        // dim_shift 0
    w->Write(2, 1);        // name of Bits(4):
    w->Write(4, 4);        // 4 bytes, which put cuts after channel 0
    w->Write(32, 0x64636261);
    w->Write(1, 1);        // xyb_encoded
    w->Write(1, 1);        // colour encoding all default
    w->Write(2, 0);        // no extensions
  });
  ASSERT_FALSE(cs.empty());
  for (size_t piece = 0; piece < cs.size(); ++piece) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(std::vector<int>{VOG_DECODER_FAILED}, ReadInfo(cs, piece).statuses);
  }
}

}  // namespace
}  // namespace vog
