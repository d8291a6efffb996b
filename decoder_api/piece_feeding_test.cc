// SPDX-License-Identifier: BSD-3-Clause
// Input given one byte at a time against input given whole: the same events
// and pixels, with the work of the header readers and the section feed
// counted by the decoder itself and bounded by a small multiple of the
// one-piece work (machine speed plays no part).
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vog/decode.h>
#include <vog/encode.h>

#include "core/frame_header.h"
#include "decoder_api/decoder.h"
#include "testing/bundle_bits.h"
#include "testing/container_builder.h"
#include "testing/icc_test_profiles.h"
#include "testing/icc_test_stream.h"
#include "testing/modular_test_frame.h"
#include "testing/pam_file.h"
#include "testing/read_file.h"
#include "testing/test_codestream.h"
#include "testing/vardct_test_frame.h"

namespace vog {
namespace {

using testing::Bytes;

struct PieceRun {
  std::vector<int> statuses;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::string> frame_names;
  // Bytes given when the first rows reached the output callback (0: never).
  size_t first_rows_at = 0;
  DriverWork work;
  uint64_t info_bits_read = 0;
  uint64_t info_attempts = 0;
  // Calls of VogDecoderProcessInput, those the wait for stated bytes served
  // without running a reader, and the codestream bytes put in the copy.
  uint64_t calls = 0;
  uint64_t calls_held = 0;
  uint64_t bytes_copied = 0;
  // The original ICC profile, when the colour encoding event was subscribed.
  std::vector<uint8_t> icc;
  // Calls that ran the readers.
  uint64_t ReaderCalls() const { return calls - calls_held; }
};

struct RowSink {
  const size_t* given;
  size_t first_rows_at = 0;
  std::vector<uint8_t>* pixels = nullptr;
  size_t xsize = 0;
};

void TakeRows(void* opaque, size_t x, size_t y, size_t num_pixels, const void* pixels) {
  RowSink* sink = static_cast<RowSink*>(opaque);
  if (sink->first_rows_at == 0) sink->first_rows_at = *sink->given;
  const uint8_t* bytes = static_cast<const uint8_t*>(pixels);
  std::copy(bytes, bytes + num_pixels * 3, sink->pixels->begin() + (y * sink->xsize + x) * 3);
}

// Everything the encoder writes after its input was closed, in `file`.
VogEncoderStatus PullEncoderOutput(VogEncoder* enc, Bytes* file) {
  file->assign(1 << 16, 0);
  size_t used = 0;
  VogEncoderStatus encoded = VOG_ENCODER_NEED_MORE_OUTPUT;
  while (encoded == VOG_ENCODER_NEED_MORE_OUTPUT) {
    if (used == file->size()) file->resize(file->size() * 2);
    uint8_t* next = file->data() + used;
    size_t avail = file->size() - used;
    encoded = VogEncoderProcessOutput(enc, &next, &avail);
    used = file->size() - avail;
  }
  file->resize(used);
  return encoded;
}

// Decodes `file` given `piece` bytes at a time (0: whole) with `events`
// subscribed, RGB8 pixels through the row callback; the input is closed
// after the last piece when `close` is set.
PieceRun DecodeInPieces(const Bytes& file, size_t piece, int events, bool close = true) {
  PieceRun run;
  VogDecoder* dec = VogDecoderCreate(nullptr);
  EXPECT_EQ(VOG_DECODER_OK, VogDecoderSubscribeEvents(dec, events));
  size_t given = 0;
  RowSink sink = {&given};
  const VogPixelFormat format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  for (;;) {
    const VogDecoderStatus status = VogDecoderProcessInput(dec);
    run.calls++;
    if (status == VOG_DECODER_WANTS_INPUT && given < file.size()) {
      const size_t unconsumed = VogDecoderReleaseInput(dec);
      const size_t end = piece == 0 ? file.size() : std::min(file.size(), given + piece);
      EXPECT_EQ(VOG_DECODER_OK,
                VogDecoderSetInput(dec, file.data() + given - unconsumed, end - given + unconsumed));
      given = end;
      if (given == file.size() && close) VogDecoderCloseInput(dec);
      continue;
    }
    run.statuses.push_back(status);
    if (status == VOG_DECODER_WANTS_IMAGE_BUFFER) {
      VogBasicInfo info;
      EXPECT_EQ(VOG_DECODER_OK, VogDecoderGetBasicInfo(dec, &info));
      run.frames.emplace_back(size_t{info.xsize} * info.ysize * 3, 0);
      sink.pixels = &run.frames.back();
      sink.xsize = info.xsize;
      EXPECT_EQ(VOG_DECODER_OK, VogDecoderSetImageOutCallback(dec, &format, TakeRows, &sink));
      continue;
    }
    if (status == VOG_EVENT_FRAME_START) {
      VogFrameHeader header;
      EXPECT_EQ(VOG_DECODER_OK, VogDecoderGetFrameHeader(dec, &header));
      std::string name(header.name_length + 1, '\0');
      EXPECT_EQ(VOG_DECODER_OK, VogDecoderGetFrameName(dec, &name[0], name.size()));
      name.pop_back();
      run.frame_names.push_back(name);
      continue;
    }
    if (status == VOG_EVENT_COLOUR_INFO) {
      size_t size = 0;
      EXPECT_EQ(VOG_DECODER_OK,
                VogDecoderGetICCProfileSize(dec, VOG_COLOR_PROFILE_TARGET_ORIGINAL, &size));
      run.icc.assign(size, 0);
      EXPECT_EQ(VOG_DECODER_OK, VogDecoderGetColorAsICCProfile(
                                    dec, VOG_COLOR_PROFILE_TARGET_ORIGINAL, run.icc.data(), size));
      continue;
    }
    if (status == VOG_EVENT_IMAGE_INFO || status == VOG_EVENT_IMAGE_READY) continue;
    break;
  }
  run.first_rows_at = sink.first_rows_at;
  run.work = dec->driver.work();
  run.info_bits_read = dec->driver.image_info_progress().bits_read();
  run.info_attempts = dec->driver.image_info_progress().attempts();
  run.calls_held = dec->window.rounds_held();
  run.bytes_copied = dec->window.bytes_copied();
  VogDecoderDestroy(dec);
  return run;
}

// Extra channels with names of the longest length: each name is read once
// whatever the split, not again for every byte of it.
TEST(PieceFeedingTest, LongChannelNamesAreReadOnce) {
  uint64_t header_bits = 0;
  Bytes file = testing::DepthChannelHeaders(40, 1071, &header_bits);
  ASSERT_FALSE(file.empty());
  file.insert(file.end(), 16, 0);
  const PieceRun whole = DecodeInPieces(file, 0, VOG_EVENT_IMAGE_INFO);
  ASSERT_EQ((std::vector<int>{VOG_EVENT_IMAGE_INFO, VOG_DECODER_OK}), whole.statuses);
  EXPECT_EQ(1u, whole.info_attempts);
  const PieceRun bytes = DecodeInPieces(file, 1, VOG_EVENT_IMAGE_INFO);
  EXPECT_EQ(whole.statuses, bytes.statuses);
  // Some 43000 calls; a handful of attempts per channel, and the bits read
  // by all of them together within twice the header.
  EXPECT_LT(bytes.info_attempts, 5u * 40);
  EXPECT_LT(bytes.info_bits_read, 2 * header_bits);
  // The calls while a name comes in only keep its bytes: few run a reader,
  // and no held byte is copied again.
  EXPECT_LT(bytes.ReaderCalls(), 5u * 40);
  EXPECT_LE(bytes.bytes_copied, file.size());
  // Every wait is for bytes the header states: with all of them given and
  // the input left open, the image information still comes.
  const PieceRun open = DecodeInPieces(file, 1, VOG_EVENT_IMAGE_INFO, /*close=*/false);
  EXPECT_EQ(whole.statuses, open.statuses);
}

// Animation frames named by 1071 bytes each, and one of two groups: the
// frame headers and TOCs given a byte at a time are read with bounded
// attempts, and the frames come out as from one piece.
TEST(PieceFeedingTest, NamedFrameHeadersInBytePieces) {
  testing::TestImageShape shape;
  shape.xsize = 160;
  shape.ysize = 8;
  shape.animation = true;
  CodestreamMetadata metadata = testing::TestMetadata(shape);
  std::vector<testing::TestFrame> frames(6);
  std::vector<const testing::TestFrame*> list;
  for (size_t i = 0; i < frames.size(); ++i) {
    FrameHeader header = testing::TestFrameHeader(&metadata, i + 1 == frames.size());
    header.animation_frame.duration = 1;
    header.name.assign(i % 2 == 0 ? 1071 : 40, static_cast<char>('a' + i));
    testing::TestFrameOptions options;
    options.seed = static_cast<uint32_t>(i + 3);
    ASSERT_TRUE(testing::MakeModularTestFrame(header, options, &frames[i]));
    list.push_back(&frames[i]);
  }
  const Bytes file = testing::TestCodestream(&metadata, list);
  const int events = VOG_EVENT_FRAME_START | VOG_EVENT_IMAGE_READY;
  const PieceRun whole = DecodeInPieces(file, 0, events);
  ASSERT_EQ(VOG_DECODER_OK, whole.statuses.back());
  ASSERT_EQ(6u, whole.frames.size());
  EXPECT_EQ(std::string(1071, 'e'), whole.frame_names[4]);
  // Each frame header is probed, then read with its TOC.
  EXPECT_EQ(12u, whole.work.frame_header_attempts);
  // The same codestream in two "jxlp" boxes with another box between: the
  // first ends inside the third frame's name, so a wait for the name's
  // bytes crosses the box headers.
  const size_t split = 2600;
  const Bytes boxed = testing::ContainerBuilder()
                          .Signature()
                          .Ftyp()
                          .Jxlp(0, false, Bytes(file.begin(), file.begin() + split))
                          .Box("jumb", Bytes(9, 2))
                          .Jxlp(1, true, Bytes(file.begin() + split, file.end()))
                          .bytes();
  for (const Bytes* input : {&file, &boxed}) {
    for (size_t piece : {1, 13}) {
      SCOPED_TRACE(piece);
      SCOPED_TRACE(input->size());
      const PieceRun run = DecodeInPieces(*input, piece, events);
      EXPECT_EQ(whole.statuses, run.statuses);
      EXPECT_EQ(whole.frame_names, run.frame_names);
      EXPECT_EQ(whole.frames, run.frames);
      EXPECT_LE(run.work.frame_header_bits_read, 2 * whole.work.frame_header_bits_read);
      // The TOC entries are looked at once each, and each section is given
      // once more at most than it is done (a group waits for the DC).
      EXPECT_EQ(whole.work.toc_entries_walked, run.work.toc_entries_walked);
      EXPECT_LE(run.work.sections_given, 2 * whole.work.sections_given);
      // Calls that bring a name's or a section's bytes run no reader (the
      // walk takes the 73 bytes of boxes around the codestream as they
      // come).
      EXPECT_LT(run.ReaderCalls(), 30 * frames.size() + (input == &boxed ? 73 : 0));
    }
  }
  // Frames whose pixels nobody wants are passed over as their bytes come,
  // without a reader.
  const PieceRun starts_whole = DecodeInPieces(file, 0, VOG_EVENT_FRAME_START);
  const PieceRun starts = DecodeInPieces(file, 1, VOG_EVENT_FRAME_START);
  EXPECT_EQ(starts_whole.statuses, starts.statuses);
  EXPECT_EQ(whole.frame_names, starts.frame_names);
  EXPECT_LT(starts.ReaderCalls(), 30 * frames.size());
  // Every wait is for bytes the headers need: with all bytes given and the
  // input left open, the last frame still comes out.
  const PieceRun open = DecodeInPieces(file, 1, events, /*close=*/false);
  EXPECT_EQ(whole.statuses, open.statuses);
}

// A lossless picture wider than 2048 pixels, which the encoder writes DC
// group by DC group with the empty AC global section last: rows come out
// once the last DC group is in, long before the last byte, and a byte at a
// time gives each section to the frame decoder a bounded number of times.
TEST(PieceFeedingTest, ChunkedLosslessFileShowsRowsEarly) {
  const uint32_t xsize = 2304, ysize = 40;
  std::vector<uint8_t> samples(size_t{xsize} * ysize * 3);
  uint32_t state = 1;
  for (size_t i = 0; i < samples.size(); ++i) {
    state = state * 1103515245u + 12345u;
    samples[i] = static_cast<uint8_t>((i / 3) % xsize / 9 + (state >> 28));
  }
  VogEncoder* enc = VogEncoderCreate(nullptr);
  VogBasicInfo info;
  VogEncoderInitBasicInfo(&info);
  info.xsize = xsize;
  info.ysize = ysize;
  info.uses_stored_profile = VOG_TRUE;
  ASSERT_EQ(VOG_ENCODER_SUCCESS, VogEncoderSetBasicInfo(enc, &info));
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc, nullptr);
  ASSERT_EQ(VOG_ENCODER_SUCCESS, VogEncoderSetFrameLossless(settings, VOG_TRUE));
  ASSERT_EQ(VOG_ENCODER_SUCCESS, VogEncoderFrameSettingsSetOption(settings, VOG_OPTION_EFFORT, 3));
  const VogPixelFormat format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  ASSERT_EQ(VOG_ENCODER_SUCCESS,
            VogEncoderAddImageFrame(settings, &format, samples.data(), samples.size()));
  VogEncoderCloseInput(enc);
  Bytes file;
  const VogEncoderStatus encoded = PullEncoderOutput(enc, &file);
  VogEncoderDestroy(enc);
  ASSERT_EQ(VOG_ENCODER_SUCCESS, encoded);

  const int events = VOG_EVENT_IMAGE_READY;
  const PieceRun whole = DecodeInPieces(file, 0, events);
  ASSERT_EQ((std::vector<int>{VOG_DECODER_WANTS_IMAGE_BUFFER, VOG_EVENT_IMAGE_READY,
                              VOG_DECODER_OK}),
            whole.statuses);
  ASSERT_EQ(samples, whole.frames[0]);
  // DC global, 2 DC groups, AC global and the groups, each looked at once.
  ASSERT_GE(whole.work.toc_entries_walked, 6u);
  const PieceRun bytes = DecodeInPieces(file, 1, events);
  EXPECT_EQ(whole.statuses, bytes.statuses);
  EXPECT_EQ(whole.frames, bytes.frames);
  EXPECT_GT(bytes.first_rows_at, 0u);
  EXPECT_LT(bytes.first_rows_at, file.size() / 4);
  EXPECT_EQ(whole.work.toc_entries_walked, bytes.work.toc_entries_walked);
  EXPECT_LE(bytes.work.sections_given, 2 * whole.work.toc_entries_walked);
  EXPECT_LE(bytes.work.section_calls, whole.work.toc_entries_walked + 2);
  // Calls that bring a section's bytes run no reader; each byte is copied
  // once at most.
  EXPECT_LT(bytes.ReaderCalls(), 100u);
  EXPECT_LE(bytes.bytes_copied, file.size());
  // The last section ends at the last byte: all of it given, the input left
  // open, the frame still comes out.
  const PieceRun open = DecodeInPieces(file, 1, events, /*close=*/false);
  EXPECT_EQ(whole.statuses, open.statuses);
  EXPECT_EQ(whole.frames, open.frames);
}

// A small lossless picture carrying the large profile.
Bytes LargeProfileFile(const Bytes& icc) {
  const uint32_t xsize = 8, ysize = 8;
  std::vector<uint8_t> samples(size_t{xsize} * ysize * 3);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 5);
  VogEncoder* enc = VogEncoderCreate(nullptr);
  VogBasicInfo info;
  VogEncoderInitBasicInfo(&info);
  info.xsize = xsize;
  info.ysize = ysize;
  info.uses_stored_profile = VOG_TRUE;
  Bytes file;
  if (VogEncoderSetBasicInfo(enc, &info) != VOG_ENCODER_SUCCESS ||
      VogEncoderSetICCProfile(enc, icc.data(), icc.size()) != VOG_ENCODER_SUCCESS) {
    VogEncoderDestroy(enc);
    return file;
  }
  VogEncoderFrameSettings* settings = VogEncoderFrameSettingsCreate(enc, nullptr);
  const VogPixelFormat format = {3, VOG_DATA_TYPE_UINT8, VOG_ENDIAN_NATIVE, 0};
  VogEncoderSetFrameLossless(settings, VOG_TRUE);
  const bool added = VogEncoderAddImageFrame(settings, &format, samples.data(), samples.size()) ==
                     VOG_ENCODER_SUCCESS;
  VogEncoderCloseInput(enc);
  if (!added || PullEncoderOutput(enc, &file) != VOG_ENCODER_SUCCESS) file.clear();
  VogEncoderDestroy(enc);
  return file;
}

// A 105 kB profile whose ICC stream, given in pieces, is read on from the
// last symbol read whole: every call that runs the reader adds one undone
// symbol to the one-piece work (not the hundreds a coarse checkpoint
// would), few calls run it, and the profile comes out as from one piece,
// also with the input left open after its last byte.
TEST(PieceFeedingTest, LargeIccProfileInPiecesReadsEachSymbolOnce) {
  const Bytes icc = testing::MakeLargeTableProfile(26);
  const Bytes file = LargeProfileFile(icc);
  ASSERT_FALSE(file.empty());
  const int events = VOG_EVENT_COLOUR_INFO | VOG_EVENT_IMAGE_READY;
  const PieceRun whole = DecodeInPieces(file, 0, events);
  ASSERT_EQ(VOG_DECODER_OK, whole.statuses.back());
  ASSERT_EQ(icc, whole.icc);
  EXPECT_EQ(1u, whole.work.icc_calls);
  // The encoded profile takes at least a byte per symbol of the table.
  ASSERT_GT(whole.work.icc_symbols_read, icc.size() / 2);
  for (size_t piece : {1, 13, 64}) {
    SCOPED_TRACE(piece);
    const PieceRun run = DecodeInPieces(file, piece, events, /*close=*/piece != 13);
    EXPECT_EQ(whole.statuses, run.statuses);
    EXPECT_EQ(icc, run.icc);
    EXPECT_EQ(whole.frames, run.frames);
    // Besides, each attempt whose input ends in the 22 symbols that start
    // the encoded profile (130 bytes at most) reads them again.
    EXPECT_LE(run.work.icc_symbols_read,
              whole.work.icc_symbols_read + run.work.icc_calls + 22 * 130);
    EXPECT_LE(run.work.icc_symbols_read, 2 * whole.work.icc_symbols_read);
    if (piece == 1) {
      EXPECT_LE(run.bytes_copied, file.size());
      // The encoder codes this profile with prefix codes and LZ77 copies of
      // a few dozen bytes at most: the bytes the profile still needs at the
      // least are a fortieth of what is left or so, and the decoder holds
      // pieces without running the ICC reader until they are in.
      EXPECT_LT(run.work.icc_calls, file.size() / 20);
    }
  }
}

// An 8 x 8 codestream whose ICC stream is written field by field, every
// byte of the encoded profile an 8-bit prefix code: the bits the profile
// still needs are then known exactly at every point.
Bytes HandWrittenProfileFile(const Bytes& icc) {
  testing::TestImageShape shape;
  shape.xsize = 8;
  shape.ysize = 8;
  CodestreamMetadata metadata = testing::TestMetadata(shape);
  metadata.image_metadata.colour_encoding.want_icc = true;
  BitWriter writer(testing::Heap());
  if (!WriteCodestreamHeaders(&metadata, &writer, nullptr).ok()) return Bytes();
  const uint64_t header_bits = writer.BitsWritten();
  if (!writer.ZeroPadToByte(0, nullptr).ok()) return Bytes();
  testing::BitBuilder bits;
  for (uint64_t i = 0; i < header_bits; ++i) bits.Bits(1, (writer.data()[i / 8] >> (i % 8)) & 1);
  if (!testing::AppendTestIccStream(testing::PredictedIccProfile(icc), &bits)) return Bytes();
  bits.ZeroPadToByte();
  Bytes file = bits.bytes();
  testing::TestFrame frame;
  if (!testing::MakeModularTestFrame(testing::TestFrameHeader(&metadata), {}, &frame)) {
    return Bytes();
  }
  file.insert(file.end(), frame.bytes.begin(), frame.bytes.end());
  return file;
}

// With the bits still needed known, input in pieces is kept without running
// the ICC reader until the whole stream can be in: it runs for the entropy
// code's header (read again while that is cut off) and then about once,
// not once a piece; the profile still comes out when the input is left
// open after its last byte.
TEST(PieceFeedingTest, IccStreamOfKnownLengthWaitsForItsEnd) {
  const Bytes icc = testing::MakeLargeTableProfile(8);
  const Bytes file = HandWrittenProfileFile(icc);
  ASSERT_FALSE(file.empty());
  // One byte per encoded byte, after the code's header.
  const size_t encoded_size = testing::PredictedIccProfile(icc).size();
  const size_t stream_size = testing::WriteTestIccStream(testing::PredictedIccProfile(icc)).size();
  ASSERT_GT(encoded_size, 2000u);
  const size_t header_size = stream_size - encoded_size;
  const int events = VOG_EVENT_COLOUR_INFO | VOG_EVENT_IMAGE_READY;
  const PieceRun whole = DecodeInPieces(file, 0, events);
  ASSERT_EQ(VOG_DECODER_OK, whole.statuses.back());
  ASSERT_EQ(icc, whole.icc);
  for (bool close : {true, false}) {
    SCOPED_TRACE(close);
    const PieceRun run = DecodeInPieces(file, 1, events, close);
    EXPECT_EQ(whole.statuses, run.statuses);
    EXPECT_EQ(icc, run.icc);
    EXPECT_EQ(whole.frames, run.frames);
    // A call per byte of the code's header and of the 22 bytes that start
    // the profile (read again until they are all in), then one or two.
    EXPECT_LE(run.work.icc_calls, header_size + 22 + 3);
    EXPECT_LE(run.work.icc_symbols_read,
              whole.work.icc_symbols_read + 22 * 22 + run.work.icc_calls);
  }
}

// Lossy files written field by field, not by our encoder, given in pieces
// of many sizes from single bytes on, with the input closed after the last
// piece and left open: the same events and pixels as from one piece. In
// the fixture and in the first test stream the AC groups are empty and wait
// for the AC global section, the frame's last bytes: once it is done they
// need no byte more, and the decoder gives them on an empty view instead
// of asking for input that never comes, also when the codestream box ends
// there and another box follows (where even one piece meets that empty
// view). The second test stream has its sections in reverse order, the DC
// global section last. (The fixture's 520 x 270 pixels take a third of a
// second to decode under the sanitizers: it gets the piece sizes that once
// failed, the small streams all the others.)
TEST(PieceFeedingTest, LossyFilesWrittenElsewhereDecodeInAnyPieces) {
  testing::PamPicture source;
  ASSERT_TRUE(testing::ReadPamFile(testing::FixturePath("lossy_dct8_520x270_source.pam"), &source));
  const Bytes fixture =
      testing::ReadFileBytes(testing::FixturePath("lossy_dct8_520x270_pieces.vog"));
  ASSERT_EQ(2715u, fixture.size());
  const Bytes boxed = testing::ContainerBuilder()
                          .Signature()
                          .Ftyp()
                          .Jxlp(0, false, Bytes(fixture.begin(), fixture.begin() + 1000))
                          .Jxlp(1, true, Bytes(fixture.begin() + 1000, fixture.end()))
                          .Box("xml ", Bytes(40, 'x'))
                          .bytes();
  // Two groups of 256 pixels.
  testing::TestImageShape shape;
  shape.xsize = 264;
  shape.ysize = 16;
  testing::VarDctTestOptions empty_groups;
  empty_groups.max_type = DCT8;
  empty_groups.density = 0;
  empty_groups.prefix_codes = true;
  testing::VarDctTestOptions reversed;
  reversed.seed = 5;
  // DC global, DC group, AC global and two AC groups, last to first.
  reversed.permutation = {4, 3, 2, 1, 0};
  const std::vector<size_t> many = {1, 2, 3, 5, 8, 13, 21, 64, 100, 255, 1000};
  struct Case {
    Bytes file;
    std::vector<size_t> pieces;
    bool from_fixture;
  };
  const Case cases[] = {
      {fixture, {1, 997, 1000}, true},
      {boxed, {1}, true},
      {testing::VarDctTestCodestream(shape, empty_groups), many, false},
      {testing::VarDctTestCodestream(shape, reversed), many, false},
  };
  const int events = VOG_EVENT_IMAGE_READY;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.size());
    ASSERT_FALSE(c.file.empty());
    const PieceRun whole = DecodeInPieces(c.file, 0, events);
    ASSERT_EQ((std::vector<int>{VOG_DECODER_WANTS_IMAGE_BUFFER, VOG_EVENT_IMAGE_READY,
                                VOG_DECODER_OK}),
              whole.statuses);
    if (c.from_fixture) {
      // The fixture's picture is smooth: its DC alone gives it back within
      // a level or so.
      ASSERT_EQ(source.samples.size(), whole.frames[0].size());
      int worst = 0;
      for (size_t i = 0; i < source.samples.size(); ++i) {
        worst = std::max(worst, std::abs(int{source.samples[i]} - int{whole.frames[0][i]}));
      }
      EXPECT_LE(worst, 2);
    }
    for (size_t piece : c.pieces) {
      for (bool close : {true, false}) {
        SCOPED_TRACE(::testing::Message() << piece << (close ? " closed" : " open"));
        const PieceRun run = DecodeInPieces(c.file, piece, events, close);
        EXPECT_EQ(whole.statuses, run.statuses);
        EXPECT_EQ(whole.frames, run.frames);
      }
    }
  }
}

}  // namespace
}  // namespace vog
