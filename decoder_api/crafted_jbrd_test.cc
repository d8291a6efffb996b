// SPDX-License-Identifier: BSD-3-Clause
// "jbrd" boxes written field by field rather than by the encoder: boxes for
// real cjpeg files rebuild those files byte for byte, and hostile boxes
// (Huffman tables the format cannot hold, marker lists and sizes that
// disagree, segment sizes past the data, claims the data does not back,
// huge counts) end in a status without allocating what they claim.
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/jpeg_data.h"
#include "decoder_api/jpeg_reconstruction.h"
#include "testing/bundle_bits.h"
#include "testing/container_builder.h"
#include "testing/counting_memory_manager.h"
#include "testing/crafted_jbrd.h"
#include "testing/jpeg_codec.h"
#include "testing/jpeg_output_decode.h"
#include "testing/jpeg_recompressed_file.h"
#include "testing/jpeg_tools.h"

namespace vog {
namespace {

using testing::CraftedJbrd;
using testing::Heap;
using Bytes = std::vector<uint8_t>;

// The segment an APP or COM payload of `length` bytes holds: marker byte,
// length field, then filler.
Bytes Payload(uint8_t marker, size_t length) {
  Bytes payload(length, 0x5A);
  payload[0] = marker;
  payload[1] = static_cast<uint8_t>((length - 1) >> 8);
  payload[2] = static_cast<uint8_t>(length - 1);
  return payload;
}

// Decodes `box`, gives the model a blank 8 × 8 frame and writes the JPEG
// file: the first failure, or success.
Status DecodeAndWrite(const Bytes& box, JpegData* decoded) {
  VOG_RETURN_IF_ERROR(DecodeJpegData(box.data(), box.size(), decoded));
  decoded->width = decoded->height = 8;
  for (JpegComponent& c : decoded->components) {
    c.width_in_blocks = c.height_in_blocks = 1;
    VOG_RETURN_IF_ERROR(c.AllocateCoefficients(Heap()));
  }
  for (JpegQuantTable& table : decoded->quant) table.values.fill(1);
  Status written = STATUS_OK;
  testing::WriteJpegBytes(*decoded, &written);
  return written;
}

TEST(CraftedJbrdTest, GreyBaselineBoxWritesAFileDjpegReads) {
  JpegData decoded(Heap());
  ASSERT_EQ(DecodeAndWrite(testing::WriteCraftedJbrd(testing::GreyBaselineJbrd()), &decoded), STATUS_OK);
  Status status = STATUS_ERROR;
  const Bytes file = testing::WriteJpegBytes(decoded, &status);
  ASSERT_EQ(status, STATUS_OK);
  // An independent reader decodes it to 8 × 8 grey samples.
  const Bytes pgm = testing::RunDjpeg("-pnm", file);
  const std::string header = "P5\n8 8\n255\n";
  ASSERT_EQ(pgm.size(), header.size() + 64);
  EXPECT_EQ(std::string(pgm.begin(), pgm.begin() + header.size()), header);
}

// Boxes for real files, written from the file's own model by the crafted
// writer: read back and given the file's coefficients they rebuild the file;
// through the public decoder, paired with a frame of those coefficients,
// they give the file back too.
TEST(CraftedJbrdTest, BoxesOfCjpegFilesRebuildThemByteForByte) {
  struct FileCase {
    const char* name;
    bool grey;
    const char* cjpeg;
  };
  const FileCase cases[] = {
      {"baseline 4:2:0", false, "-quality 75"},
      {"progressive", false, "-progressive -quality 85"},
      {"restarts", false, "-restart 2B -sample 1x1,1x1,1x1"},
      {"grey optimised", true, "-optimize -quality 60"},
      {"rgb", false, "-rgb -sample 1x1,1x1,1x1"},
  };
  size_t through_decoder = 0;
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = testing::RunCjpeg(c.cjpeg, testing::MakeTestPnm(45, 37, c.grey, 5));
    ASSERT_FALSE(file.empty()) << "cjpeg is needed";
    // A comment and bytes after the end, so that the stream carries more
    // than the JFIF segment.
    file = testing::InsertAfterSoi(file, testing::JpegSegment(0xFE, Bytes(40, 'c')), true);
    for (uint8_t b : {0x00, 0x11, 0xFF}) file.push_back(b);
    JpegData original(Heap());
    ASSERT_EQ(testing::ReadJpegBytes(file, &original), STATUS_OK);
    const Bytes box = testing::WriteCraftedJbrd(testing::CraftedJbrdFromJpeg(original));

    JpegData decoded(Heap());
    ASSERT_EQ(DecodeJpegData(box.data(), box.size(), &decoded), STATUS_OK);
    ASSERT_EQ(testing::GiveFrame(original, &decoded), STATUS_OK);
    Status status = STATUS_ERROR;
    EXPECT_TRUE(testing::WriteJpegBytes(decoded, &status) == file);
    EXPECT_EQ(status, STATUS_OK);

    // The same box with Huffman lengths no JPEG file can hold: refused by
    // the reader or, given the frame, by the writer.
    for (const CraftedJbrd& variant :
         testing::UnwritableHuffmanVariants(testing::CraftedJbrdFromJpeg(original))) {
      const Bytes bad = testing::WriteCraftedJbrd(variant);
      JpegData model(Heap());
      Status refused = DecodeJpegData(bad.data(), bad.size(), &model);
      if (refused.ok()) refused = testing::GiveFrame(original, &model);
      if (refused.ok()) testing::WriteJpegBytes(model, &refused);
      EXPECT_EQ(refused, STATUS_ERROR);
    }

    testing::RecompressedJpeg recompressed;
    if (!testing::RecompressJpegForTest(file, testing::RecompressOptions(), &recompressed)) {
      continue;  // a layout the test frame writer does not cover
    }
    testing::ContainerBuilder builder;
    builder.Signature().Ftyp().Box("jbrd", box).Jxlc(recompressed.codestream);
    ++through_decoder;
    testing::JpegOutputRun run;
    const testing::JpegOutputResult result = testing::DecodeToJpeg(builder.bytes(), run);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.jpeg == file);
  }
  EXPECT_GE(through_decoder, 3u);
}

struct HostileCase {
  const char* name;
  std::function<void(CraftedJbrd*)> change;
  // After decoding: the ICC profile, Exif box or XMP box given, if any.
  std::function<Status(JpegData*)> fill;
  Status expected;
  // Bytes of the box kept (0: all).
  size_t keep_bytes = 0;
};

Status FillIcc(JpegData* jpeg, size_t profile_size) {
  return SetIccIntoJpegMarkers(Bytes(profile_size, 7), jpeg);
}

TEST(CraftedJbrdTest, HostileBoxesEndInAStatus) {
  auto huffman = [](CraftedJbrd* box, std::vector<std::pair<int, uint32_t>> counts,
                    std::vector<uint32_t> values) {
    box->huffman[0].counts = {};
    for (const auto& count : counts) box->huffman[0].counts[count.first] = count.second;
    box->huffman[0].values = values;
  };
  auto app = [](CraftedJbrd* box, uint32_t type, uint32_t length) {
    box->marker_order.insert(box->marker_order.begin(), type == 0 ? 0xE0 : 0xE1);
    box->apps.push_back({type, length});
  };
  const HostileCase cases[] = {
      // Huffman tables.
      {"over-subscribed code", [&](CraftedJbrd* b) { huffman(b, {{1, 3}}, {0, 1, 256}); },
       nullptr, STATUS_ERROR},
      {"code of length 0 counted",
       [&](CraftedJbrd* b) { huffman(b, {{0, 1}, {2, 2}}, {1, 0, 256}); }, nullptr, STATUS_ERROR},
      {"no symbols", [&](CraftedJbrd* b) { huffman(b, {}, {}); }, nullptr, STATUS_ERROR},
      {"DC code with symbol 12", [&](CraftedJbrd* b) { huffman(b, {{2, 2}}, {12, 256}); }, nullptr,
       STATUS_ERROR},
      {"placeholder not last", [&](CraftedJbrd* b) { huffman(b, {{2, 2}}, {256, 0}); }, nullptr,
       STATUS_ERROR},
      {"symbol twice", [&](CraftedJbrd* b) { huffman(b, {{2, 3}}, {1, 1, 256}); }, nullptr,
       STATUS_ERROR},
      {"AC slot used before its table",
       [](CraftedJbrd* b) {
         b->huffman[1].ac = false;
         b->huffman[1].slot = 1;
       },
       nullptr, STATUS_ERROR},
      // Marker lists and the sizes and lists that follow them.
      {"scan before the tables",
       [](CraftedJbrd* b) { b->marker_order = {0xDB, 0xC0, 0xDA, 0xC4, 0xD9}; }, nullptr,
       STATUS_ERROR},
      // The box ends 7 bits after the fourth marker.
      {"no end marker", [](CraftedJbrd* b) { b->marker_order.pop_back(); }, nullptr,
       STATUS_INPUT_EXHAUSTED, 4},
      {"16385 markers",
       [](CraftedJbrd* b) { b->marker_order.insert(b->marker_order.begin(), 16380, 0xDB); },
       nullptr, STATUS_ERROR},
      {"APP length field disagrees with its size",
       [&](CraftedJbrd* b) {
         app(b, 0, 16);
         b->stream_content = Payload(0xE0, 20);
         b->stream_content.resize(16);
       },
       nullptr, STATUS_ERROR},
      {"APP payload of 2 bytes", [&](CraftedJbrd* b) { app(b, 0, 2); }, nullptr, STATUS_ERROR},
      {"COM size past the stream",
       [](CraftedJbrd* b) {
         b->marker_order.insert(b->marker_order.begin(), 0xFE);
         b->com_lengths = {3000};
         b->stream_content = Payload(0xFE, 3000);
         b->stream_content.resize(100);
       },
       nullptr, STATUS_ERROR},
      {"inter-marker block past the stream",
       [](CraftedJbrd* b) {
         b->marker_order.insert(b->marker_order.begin(), 0xFF);
         b->inter_marker_sizes = {65535};
       },
       nullptr, STATUS_ERROR},
      {"stream longer than the sizes", [](CraftedJbrd* b) { b->stream_content = Bytes(5, 1); },
       nullptr, STATUS_ERROR},
      {"stream not Brotli", [](CraftedJbrd* b) { b->raw_stream = Bytes{0xFF, 0xFF, 0xFF, 0xFF}; },
       nullptr, STATUS_ERROR},
      // Segments rebuilt from the codestream's boxes.
      {"ICC payload shorter than its header", [&](CraftedJbrd* b) { app(b, 1, 16); }, nullptr,
       STATUS_ERROR},
      {"Exif payload shorter than its header", [&](CraftedJbrd* b) { app(b, 2, 8); }, nullptr,
       STATUS_ERROR},
      {"XMP payload shorter than its header", [&](CraftedJbrd* b) { app(b, 3, 31); }, nullptr,
       STATUS_ERROR},
      {"ICC payloads past the profile", [&](CraftedJbrd* b) { app(b, 1, 517); },
       [](JpegData* j) { return FillIcc(j, 499); }, STATUS_ERROR},
      {"profile past the ICC payloads", [&](CraftedJbrd* b) { app(b, 1, 517); },
       [](JpegData* j) { return FillIcc(j, 501); }, STATUS_ERROR},
      {"Exif box shorter than its payload", [&](CraftedJbrd* b) { app(b, 2, 100); },
       [](JpegData* j) {
         const Bytes exif(94, 1);
         return FillExifMarker(exif.data(), exif.size(), j);
       },
       STATUS_ERROR},
      {"XMP box longer than its payload", [&](CraftedJbrd* b) { app(b, 3, 100); },
       [](JpegData* j) {
         const Bytes xmp(69, 1);
         return FillXmpMarker(xmp.data(), xmp.size(), j);
       },
       STATUS_ERROR},
      // Claims the data does not back.
      {"tail past the stream",
       [](CraftedJbrd* b) {
         b->tail_size = 1000;
         b->stream_content = Bytes(10, 3);
       },
       nullptr, STATUS_ERROR},
      {"largest tail, no data", [](CraftedJbrd* b) { b->tail_size = kMaxJpegTailBytes; }, nullptr,
       STATUS_ERROR},
      {"largest padding bit count, no bits",
       [](CraftedJbrd* b) {
         b->has_padding_bits = true;
         b->padding_bit_count = (1u << 24) - 1;
         b->raw_stream = Bytes();
       },
       nullptr, STATUS_INPUT_EXHAUSTED},
      // Counts and indices.
      {"largest reset point count, no points",
       [](CraftedJbrd* b) {
         b->scans[0].reset_point_count = 20 + 65535;
         b->raw_stream = Bytes();
       },
       nullptr, STATUS_INPUT_EXHAUSTED},
      {"reset point past the limit",
       [](CraftedJbrd* b) { b->scans[0].reset_points = {3u << 26}; }, nullptr, STATUS_ERROR},
      {"zero-run block past the limit",
       [](CraftedJbrd* b) { b->scans[0].extra_zero_runs = {{(3u << 26) + 1, 1}}; }, nullptr,
       STATUS_ERROR},
      {"four quantization tables",
       [](CraftedJbrd* b) {
         b->quant = {{0, 0, true}, {0, 1, true}, {0, 2, true}, {0, 3, true}};
       },
       nullptr, STATUS_ERROR},
      {"component table past the tables", [](CraftedJbrd* b) { b->component_quant = {1}; },
       nullptr, STATUS_ERROR},
      {"unused first table",
       [](CraftedJbrd* b) {
         b->quant = {{0, 0, false}, {0, 1, true}};
         b->component_quant = {1};
       },
       nullptr, STATUS_ERROR},
      {"two components",
       [](CraftedJbrd* b) {
         b->grey = false;
         b->component_type = 3;
         b->component_count = 2;
         b->component_ids = {1, 2};
         b->component_quant = {0, 0};
       },
       nullptr, STATUS_ERROR},
      {"scan of four components",
       [](CraftedJbrd* b) {
         b->scans[0].num_components = 4;
         b->scans[0].components.assign(4, {0, 0, 0});
       },
       nullptr, STATUS_ERROR},
      {"scan component past the components",
       [](CraftedJbrd* b) { b->scans[0].components = {{1, 0, 0}}; }, nullptr, STATUS_ERROR},
      {"application type past 3", [&](CraftedJbrd* b) { app(b, 5, 40); }, nullptr, STATUS_ERROR},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    CraftedJbrd description = testing::GreyBaselineJbrd();
    c.change(&description);
    Bytes box = testing::WriteCraftedJbrd(description);
    if (c.keep_bytes != 0) box.resize(c.keep_bytes);
    testing::CountingMemoryManager memory;
    Status status = STATUS_OK;
    {
      JpegData decoded(memory.manager());
      status = DecodeJpegData(box.data(), box.size(), &decoded);
      if (status.ok() && c.fill) status = c.fill(&decoded);
      if (status.ok()) {
        JpegData again(Heap());
        status = DecodeAndWrite(box, &again);
      }
      // Nothing near what the box claims is allocated.
      EXPECT_LT(memory.peak_bytes(), size_t{1} << 20);
    }
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(memory.num_live(), 0u);
  }
}

}  // namespace
}  // namespace vog
